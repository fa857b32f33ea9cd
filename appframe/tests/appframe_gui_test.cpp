// The framework layer's dialogs driven as a user would, under a display.
#include <gtest/gtest.h>
#include <windows.h>

#include <commctrl.h>
#include <prsht.h>

#include <string>
#include <vector>

#include "appframe.h"
#include "dialog_driver.h"
#include "export_table.h"
#include "host_tools.h"
#include "text_convert.h"
#include "registry_guard.h"
#include "sample_dialogs.h"
#include "sample_resource.h"
#include "test_wait.h"
#include "process_start.h"

using kt_test::AwaitedWindow;
using kt_test::Click;
using kt_test::Control;
using kt_test::UiThread;

// Kept out of the unnamed namespace because the core tests declare it extern and use the same
// object.
FrameApp g_testApp;

namespace {

// What the sample dialogs' handlers reported, in order.
kt_test::Monitor g_monitor;
// Handlers append on the dialogs' UI threads while the tests read on their own, so the list is
// touched only through g_monitor.
std::vector<std::string> g_lines;

// SetUp installs this as the sample dialogs' log function; it runs on whichever thread the handler
// runs on.
void RecordLine(const std::string& line) {
  g_monitor.Update([&] { g_lines.push_back(line); });
}

// Returns a copy, so the caller can loop over it or compare it while handlers go on adding lines.
std::vector<std::string> Lines() {
  std::vector<std::string> copy;
  g_monitor.Update([&] { copy = g_lines; });
  return copy;
}

// Succeeds if the line has appeared at any time since SetUp, not only after the call. Waiting for
// a repeated line therefore needs a count, as the tests for a second "cancel" and a second ping
// do.
testing::AssertionResult AwaitLine(const std::string& line) {
  const testing::AssertionResult r = g_monitor.Await(
      [&] {
        for (const std::string& l : g_lines)
          if (l == line) return true;
        return false;
      },
      "the handler line \"" + line + "\"");
  // A timeout alone says little, so the failure text lists the lines that did arrive.
  if (!r) {
    std::string seen;
    for (const std::string& l : Lines()) seen += "\n  " + l;
    return testing::AssertionFailure() << r.message() << "; seen:" << seen;
  }
  return r;
}

class GuiTest : public testing::Test {
 protected:
  void SetUp() override {
    // Lines of the previous test would satisfy AwaitLine at once, so the list is emptied before a
    // dialog can log.
    g_monitor.Update([] { g_lines.clear(); });
    g_sampleLog = RecordLine;
    FrameApp::InitCommonControls();
  }
  // A test may have pointed this at a dialog that lives in its own body; the shared application
  // object must not carry that pointer into the next test.
  void TearDown() override { g_testApp.m_mainWnd = nullptr; }
};

// The sample dialog on a UI thread of its own.
struct SampleRun {
  // The member order matters: the thread comes last because its function uses dialog and result,
  // which have to be initialised before it can start. Destruction runs backwards, so the thread
  // member goes before the dialog it works on.
  SampleDlg dialog;
  // A value the tests never expect from DoModal, so a result that was never written shows up. Read
  // it only after the thread has been joined.
  INT_PTR result = -99;
  HWND hwnd = nullptr;
  UiThread thread{[this] { result = dialog.DoModal(); }};
};

TEST_F(GuiTest, MessagesReachTheirHandlersPostedOnesInOrder) {
  SampleRun run;
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "Framework Sample", &run.hwnd));
  const HWND dlg = run.hwnd;
  ASSERT_TRUE(AwaitLine("init"));
  ASSERT_TRUE(AwaitLine("timer 7"));
  ASSERT_TRUE(AwaitLine("paint"));
  kt_test::CapturePng(dlg, "sample_dialog");

  Click(dlg, IDC_GO);
  ASSERT_TRUE(AwaitLine("go"));
  // The handler reports the offset from the first id, 0 to 2, so one handler serves the whole
  // range. Waiting for the last line is enough, as the final comparison checks the others and
  // their order.
  for (int id = IDC_RANGE_FIRST; id <= IDC_RANGE_LAST; ++id) Click(dlg, id);
  ASSERT_TRUE(AwaitLine("range 2"));
  kt_test::Select(dlg, IDC_CHOICE, 2);
  ASSERT_TRUE(AwaitLine("choice 2"));
  kt_test::Key(Control(dlg, IDC_SPIN_EDIT), VK_UP);
  ASSERT_TRUE(AwaitLine("spin 10+1"));

  // The windows posted to from here on belong to one UI thread, so the messages share its queue
  // and are handled in posting order. Waiting for the last one, the click on the bound control,
  // means the earlier ones are done. The -6 checks that lParam keeps its sign.
  PostMessageA(dlg, WM_SAMPLE_USER, 1, 2);
  PostMessageA(dlg, WM_SAMPLE_APP, 3, 4);
  PostMessageA(dlg, WM_SAMPLE_USER, 5, -6);
  PostMessageA(dlg, WM_SAMPLE_PRIVATE, 4, 0);
  PostMessageA(dlg, WM_SAMPLE_BASE, 9, 0);
  PostMessageA(dlg, WM_SAMPLE_OVERRIDDEN, 0, 0);
  PostMessageA(dlg, WM_DEVICECHANGE, 7, 0);
  PostMessageA(dlg, WM_SYSCOMMAND, 16, 0);
  // Windows uses the low four bits of a system command itself, and masking them off would turn 19
  // (0x13) into 16 (0x10). The two expected lines show that the handler gets the value unmasked.
  PostMessageA(dlg, WM_SYSCOMMAND, 19, 0);
  // SB_LINERIGHT has the value 1, hence "hscroll 1".
  PostMessageA(dlg, WM_HSCROLL, SB_LINERIGHT, 0);
  const HWND canvas = Control(dlg, IDC_CANVAS);
  ASSERT_TRUE(canvas);
  PostMessageA(canvas, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 6));
  PostMessageA(Control(dlg, IDC_BOUND), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 4));
  ASSERT_TRUE(AwaitLine("bound click 3,4"));
  // A size message is sent, not queued, so moving the canvas earlier could have put its line
  // before those of posted messages still waiting.
  MoveWindow(canvas, 0, 0, 50, 40, TRUE);
  ASSERT_TRUE(AwaitLine("size 50x40"));

  const std::vector<std::string> lines = Lines();
  const std::vector<std::string> expected = {"go", "range 0", "range 1", "range 2", "choice 2", "spin 10+1",
                                             "user 1 2", "app 3 4", "user 5 -6", "window procedure 4", "base 9",
                                             "overridden in derived", "device change 7",
                                             "system command 16", "system command 19", "hscroll 1",
                                             "canvas click 5,6", "bound click 3,4", "size 50x40"};
  std::vector<std::string> seen;
  // Start, timer and paint lines come when the system gets to them, so they have no fixed place
  // and are left out, as are size lines, which layout may also cause. The size already awaited is
  // put back at the end to complete the list.
  for (const std::string& l : lines)
    if (l != "init" && l != "timer 7" && l != "paint" && l.rfind("size ", 0) != 0) seen.push_back(l);
  seen.push_back("size 50x40");
  EXPECT_EQ(expected, seen);
  EXPECT_EQ(&run.dialog.m_canvas, CWnd::FromHandle(canvas));  // the map answers another thread

  Click(dlg, IDCANCEL);
  ASSERT_TRUE(run.thread.Joined());
  // Joining first makes the result final and lets the window's destruction finish; afterwards
  // neither the canvas object nor the handle map may still know the window.
  EXPECT_EQ(IDCANCEL, run.result);
  EXPECT_EQ(nullptr, run.dialog.m_canvas.m_hWnd);
  EXPECT_EQ(nullptr, CWnd::FromHandle(canvas));
}

TEST_F(GuiTest, DataExchangeOfEachKindAndANonNumberKeepsTheDialogOpen) {
  kt_test::ScriptedDialogs boxes;
  // Queued before the dialog exists, so the answer is ready when the failing OK opens its message
  // box on the UI thread.
  boxes.AnswerMessageBox(IDOK);
  SampleRun run;
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "Framework Sample", &run.hwnd));
  const HWND dlg = run.hwnd;
  ASSERT_TRUE(AwaitLine("init"));
  // The message box takes its owner from the main window, so this has to be set before the first
  // OK.
  g_testApp.m_mainWnd = &run.dialog;
  // Inward at the start.
  EXPECT_EQ("Alice", kt_test::Text(dlg, IDC_NAME));
  EXPECT_EQ("42", kt_test::Text(dlg, IDC_COUNT));
  EXPECT_EQ(BST_CHECKED, kt_test::Checked(dlg, IDC_FLAG));
  // The radio group is bound to one index: the third button is checked at the start, and choosing
  // the first gives 0 at the end.
  EXPECT_EQ(BST_UNCHECKED, kt_test::Checked(dlg, IDC_RADIO1));
  EXPECT_EQ(BST_CHECKED, kt_test::Checked(dlg, IDC_RADIO3));
  EXPECT_EQ(&run.dialog.m_bound, CWnd::FromHandle(Control(dlg, IDC_BOUND)));

  kt_test::SetText(dlg, IDC_NAME, "Bob");
  // "12x" starts with digits but is no integer as a whole. The exchange has to reject it, show the
  // box and leave the dialog open.
  kt_test::SetText(dlg, IDC_COUNT, "12x");
  Click(dlg, IDOK);
  ASSERT_TRUE(boxes.AwaitRequests(1));
  const auto request = boxes.Requests()[0];
  EXPECT_TRUE(request.messageBox);
  EXPECT_EQ("Please enter an integer.", request.text);
  EXPECT_EQ("appframe_tests", request.caption);  // the application's name
  EXPECT_EQ(dlg, request.owner);                  // the main window's last active popup
  EXPECT_FALSE(request.unscripted);
  // The OK handler logs its call although the exchange fails, which is why m_okCalls reaches 2
  // below.
  ASSERT_TRUE(AwaitLine("ok"));
  EXPECT_TRUE(IsWindowVisible(dlg));
  // The focus moves on the UI thread after the box has been answered, so it is polled for instead
  // of read once.
  EXPECT_TRUE(kt_test::AwaitedState([&] { return kt_test::Focus(dlg) == Control(dlg, IDC_COUNT); },
                                    "the focus on the field that failed"));

  // Blanks around the number are accepted, unlike trailing letters. The flag starts checked, so
  // one click clears it.
  kt_test::SetText(dlg, IDC_COUNT, " -17 ");
  Click(dlg, IDC_FLAG);
  Click(dlg, IDC_RADIO1);
  Click(dlg, IDOK);
  ASSERT_TRUE(run.thread.Joined());
  EXPECT_EQ(IDOK, run.result);
  EXPECT_EQ(2, run.dialog.m_okCalls);
  EXPECT_EQ("Bob", std::string(run.dialog.m_name));
  EXPECT_EQ(-17, run.dialog.m_count);
  EXPECT_EQ(0, run.dialog.m_flag);
  EXPECT_EQ(0, run.dialog.m_radio);
  // The second OK passed without another message.
  EXPECT_EQ(1u, boxes.Requests().size());
}

TEST_F(GuiTest, EnterEscAndCloseReachOverridableHandlers) {
  SampleRun run;
  // With this set the cancel handler logs its call but leaves the dialog open, so Esc and closing
  // can both be tried on one dialog.
  run.dialog.m_refuseCancel = true;
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "Framework Sample", &run.hwnd));
  const HWND dlg = run.hwnd;
  ASSERT_TRUE(AwaitLine("init"));
  HWND focus = kt_test::Focus(dlg);
  // Dialog keys work through the control that has the focus; if none has it, the dialog itself
  // gets the key.
  kt_test::Key(focus ? focus : dlg, VK_ESCAPE);
  ASSERT_TRUE(AwaitLine("cancel"));
  PostMessageA(dlg, WM_CLOSE, 0, 0);
  // "cancel" is already in the list from Esc, so AwaitLine would return at once. The count also
  // makes sure that the close message was handled while cancelling was still refused; otherwise
  // clearing the flag could let it end the dialog.
  ASSERT_TRUE(g_monitor.Await([] { int n = 0; for (auto& l : g_lines) n += l == "cancel"; return n == 2; },
                              "a second cancel"));
  EXPECT_TRUE(IsWindowVisible(dlg));
  run.dialog.m_refuseCancel = false;
  focus = kt_test::Focus(dlg);
  kt_test::Key(focus ? focus : dlg, VK_RETURN);
  ASSERT_TRUE(run.thread.Joined());
  EXPECT_EQ(IDOK, run.result);
  EXPECT_EQ(1, run.dialog.m_okCalls);
  EXPECT_EQ(2, run.dialog.m_cancelCalls);
}

TEST_F(GuiTest, NestedModalWithAcceleratorBesideModelessAndChildDialogs) {
  SampleRun run;
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "Framework Sample", &run.hwnd));
  const HWND dlg = run.hwnd;
  ASSERT_TRUE(AwaitLine("init"));

  Click(dlg, IDC_MODELESS);
  HWND modeless = nullptr;
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "Modeless Dialog", &modeless));
  Click(modeless, IDC_PING);
  ASSERT_TRUE(AwaitLine("modeless ping"));
  // The child dialog is a member of the sample dialog and sits inside its window, so it has no
  // title to search for; its handle is read from the object.
  const HWND child = run.dialog.m_child.m_hWnd;
  ASSERT_TRUE(child);
  EXPECT_EQ(dlg, GetParent(child));
  Click(child, IDC_CHILD_CHECK);
  ASSERT_TRUE(AwaitLine("child check 1"));

  Click(dlg, IDC_NESTED);
  HWND nested = nullptr;
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "Nested Dialog", &nested));
  ASSERT_TRUE(AwaitLine("nested open"));
  // A modal dialog disables its owner only: the modeless dialog of the same thread still answers
  // clicks below.
  EXPECT_FALSE(IsWindowEnabled(dlg));  // the owner is disabled
  EXPECT_EQ(dlg, GetWindow(nested, GW_OWNER));
  HWND focus = kt_test::Focus(nested);
  // F5 goes to whichever control has the focus, so the nested loop has to translate accelerators
  // before the control sees the key.
  kt_test::Key(focus ? focus : nested, VK_F5);
  ASSERT_TRUE(AwaitLine("nested hotkey"));
  // Other windows of the thread keep their posted messages while the nested loop runs.
  PostMessageA(dlg, WM_SAMPLE_USER, 7, 8);
  // The sample dialog is disabled, yet its posted messages must still be dispatched. A nested loop
  // that fetched messages for its own window alone would leave this one in the queue.
  ASSERT_TRUE(AwaitLine("user 7 8"));
  Click(modeless, IDC_PING);
  ASSERT_TRUE(g_monitor.Await([] { int n = 0; for (auto& l : g_lines) n += l == "modeless ping"; return n == 2; },
                              "a second ping"));
  kt_test::CapturePng(nested, "nested_dialog");
  kt_test::Key(Control(nested, IDC_NESTED_EDIT), VK_ESCAPE);
  // IDCANCEL is 2, so the line shows that Esc in the edit field ended the nested dialog as a
  // cancel. By then the owner is enabled again.
  ASSERT_TRUE(AwaitLine("nested closed 2"));
  EXPECT_TRUE(IsWindowEnabled(dlg));
  EXPECT_FALSE(IsWindow(nested));
  EXPECT_TRUE(IsWindow(modeless));

  Click(dlg, IDCANCEL);
  ASSERT_TRUE(run.thread.Joined());
  EXPECT_EQ(IDCANCEL, run.result);
  EXPECT_FALSE(IsWindow(modeless));  // destroyed with its owner
}

TEST_F(GuiTest, FileDialogThroughTheSeamChangesTheCurrentFolder) {
  const std::wstring dir = kt_test::MakeTempDir(L"appframe_file");
  ASSERT_FALSE(dir.empty());
  const std::string folder = kt_test::Narrow(dir);
  // The current folder belongs to the whole process and the file dialog changes it, so it is noted
  // here and put back before the results are checked.
  char before[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, before);
  kt_test::ScriptedDialogs boxes;
  // Answers are used in the order they are queued: the first save gets a path, the second is
  // reported as cancelled.
  boxes.AnswerFileDialog(folder + "\\out.dat");
  boxes.AnswerFileDialog("");
  SampleRun run;
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "Framework Sample", &run.hwnd));
  Click(run.hwnd, IDC_SAVE_AS);
  ASSERT_TRUE(AwaitLine("saved out.dat"));
  char now[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, now);
  // Windows ignores case in paths, so the comparison does too.
  EXPECT_EQ(0, lstrcmpiA(folder.c_str(), now));
  Click(run.hwnd, IDC_SAVE_AS);
  ASSERT_TRUE(AwaitLine("save cancelled"));
  Click(run.hwnd, IDCANCEL);
  ASSERT_TRUE(run.thread.Joined());
  SetCurrentDirectoryA(before);
  const auto requests = boxes.Requests();
  // Stops the test before the elements are indexed. The recorded request reuses its fields for
  // file dialogs: text is the suggested name, caption the filter and type the option flags.
  ASSERT_EQ(2u, requests.size());
  EXPECT_FALSE(requests[0].messageBox);
  EXPECT_FALSE(requests[0].open);
  EXPECT_EQ("dat", requests[0].defaultExtension);
  EXPECT_EQ("counts.dat", requests[0].text);
  EXPECT_EQ("Dat File(*.dat)|*.dat|All Files(*.*)|*.*||", requests[0].caption);
  EXPECT_EQ(UINT(OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT), requests[0].type);
  EXPECT_EQ(run.hwnd, requests[0].owner);
  EXPECT_EQ(folder + "\\out.dat", std::string(run.dialog.m_savedPath));
}

TEST_F(GuiTest, WindowObjectsOwnTheirWindowsAndDetachAndAttachAgain) {
  RECT r = {0, 0, 20, 20};
  HWND hwnd = nullptr;
  {
    CWnd wnd;
    ASSERT_TRUE(wnd.Create("owned", WS_POPUP, r, nullptr, 0));
    // An object holds one window at a time; a second Create is refused and the first window stays.
    EXPECT_FALSE(wnd.Create("again", WS_POPUP, r, nullptr, 0));
    hwnd = wnd.m_hWnd;
    EXPECT_EQ(&wnd, CWnd::FromHandle(hwnd));
    // Detach cuts the link both ways: the handle map forgets the object, and the window lives on
    // without it. Attach makes the object the owner again, so the end of this scope destroys the
    // window.
    EXPECT_EQ(hwnd, wnd.Detach());
    EXPECT_EQ(nullptr, CWnd::FromHandle(hwnd));
    EXPECT_TRUE(IsWindow(hwnd));
    ASSERT_TRUE(wnd.Attach(hwnd));
    EXPECT_EQ("owned", std::string(wnd.GetText()));  // messages still reach the window's own handling
    wnd.SetText("renamed");
    EXPECT_EQ("renamed", kt_test::Text(hwnd));
  }
  EXPECT_FALSE(IsWindow(hwnd));  // the object's death destroyed it

  // A hidden child of a window that has no object, as a plug-in makes under its host's window.
  CWnd host, child;
  ASSERT_TRUE(host.Create("host", WS_POPUP, r, nullptr, 0));
  // After Detach the object no longer destroys this window, so the test does it by hand below.
  const HWND hostHwnd = host.Detach();
  RECT none = {0, 0, 0, 0};
  ASSERT_TRUE(child.CreateWithParent("PluginWindow", WS_CHILD, none, hostHwnd, 1));
  EXPECT_EQ(hostHwnd, GetParent(child.m_hWnd));
  EXPECT_EQ(1, GetDlgCtrlID(child.m_hWnd));
  EXPECT_FALSE(IsWindowVisible(child.m_hWnd));
  // Windows destroys the child along with its parent. The child object has to notice that and drop
  // its handle, or it would go on using a dead one.
  DestroyWindow(hostHwnd);
  EXPECT_EQ(nullptr, child.m_hWnd);  // gone with its parent

  CDialog missing(4242);
  // No resource has this number, so the modal call reports -1 and the modeless one false; neither
  // opens a window.
  EXPECT_EQ(-1, missing.DoModal());
  EXPECT_FALSE(missing.Create(4242));
}

// ---- the page sheet ----

struct SheetRun {
  // The pages are members and the sheet is local to the thread function: the sheet is given only
  // their addresses, so they have to outlive it. They are also declared before the thread that
  // uses them.
  SamplePage first{IDD_PAGE1, 1}, second{IDD_PAGE2, 2}, third{IDD_PAGE3, 3};
  INT_PTR result = -99;
  UiThread thread{[this] {
    PageSheet sheet("Sample Sheet");
    sheet.AddPage(&first);
    sheet.AddPage(&second);
    sheet.AddPage(&third);
    // Buttons are named by control id and chosen before DoModal, when the sheet has no window yet.
    sheet.HideButton(9);
    sheet.HideButton(12321);
    result = sheet.DoModal();
  }};
};

TEST_F(GuiTest, SheetOkRunsTheCreatedPagesInOrderAndHidesButtons) {
  SheetRun run;
  HWND sheet = nullptr;
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "Sample Sheet", &sheet));
  // The sheet's window can be found before its first page exists, hence the polling.
  ASSERT_TRUE(kt_test::AwaitedState([&] { return run.first.m_hWnd != nullptr; }, "the first page"));
  EXPECT_EQ(nullptr, run.second.m_hWnd);  // made when first shown
  EXPECT_EQ(nullptr, run.third.m_hWnd);
  // The button must exist and be invisible; a missing control would pass the visibility check for
  // the wrong reason.
  ASSERT_TRUE(Control(sheet, 12321));
  EXPECT_FALSE(IsWindowVisible(Control(sheet, 12321)));
  EXPECT_FALSE(IsWindowVisible(Control(sheet, 9)));
  EXPECT_TRUE(IsWindowVisible(Control(sheet, IDOK)));
  // SendMessage returns only when the sheet's thread has handled it, so the page's window can be
  // checked straight away. The index counts from 0, which makes 1 the second page.
  SendMessageA(sheet, PSM_SETCURSEL, 1, 0);
  ASSERT_TRUE(run.second.m_hWnd);
  EXPECT_EQ(nullptr, run.third.m_hWnd);
  kt_test::SetText(run.second.m_hWnd, IDC_PAGE_EDIT, "two");
  kt_test::CapturePng(sheet, "page_sheet");
  Click(sheet, IDOK);
  ASSERT_TRUE(run.thread.Joined());
  EXPECT_EQ(IDOK, run.result);
  // The third page was never shown, so it has no window and its OK handler is not called. The line
  // of page 1 ends in a blank because its edit field is empty.
  EXPECT_EQ((std::vector<std::string>{"page 1 ok ", "page 2 ok two"}), Lines());
}

TEST_F(GuiTest, SheetCancelRunsNoPage) {
  SheetRun run;
  HWND sheet = nullptr;
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "Sample Sheet", &sheet));
  // Shows the third page without visiting the second; cancelling must then skip even the pages
  // that have windows.
  SendMessageA(sheet, PSM_SETCURSEL, 2, 0);
  ASSERT_TRUE(run.third.m_hWnd);
  Click(sheet, IDCANCEL);
  ASSERT_TRUE(run.thread.Joined());
  EXPECT_EQ(IDCANCEL, run.result);
  EXPECT_TRUE(Lines().empty());
}

// ---- templates ----

struct TemplateCase {
  UINT id;
  const char* caption;
  // Whether the resource uses the extended dialog format, the one that can store weight and
  // italics.
  bool extended;
  bool hadFont;
  // Compared for extended templates only.
  int weight;
  bool italic;
};

// Derives from GuiTest so that its SetUp, with the common controls, runs for each case.
class TemplateTest : public GuiTest, public testing::WithParamInterface<TemplateCase> {};

TEST_P(TemplateTest, NewFaceAndSizeControlsKeepIdTextAndRectangle) {
  const TemplateCase c = GetParam();
  CDialogTemplate tpl;
  ASSERT_TRUE(tpl.Load(c.id));
  EXPECT_EQ(c.extended, tpl.IsExtended());
  AString face;
  WORD size = 0;
  // Reads the font before the change: the result says whether the resource named one at all.
  // SetFont then has to work in both cases, replacing a font or inserting one, without damaging
  // the controls stored behind it.
  EXPECT_EQ(c.hadFont, tpl.GetFont(&face, &size));
  ASSERT_TRUE(tpl.SetFont("Tahoma", 12));
  ASSERT_TRUE(tpl.GetFont(&face, &size));
  EXPECT_EQ("Tahoma", std::string(face));
  EXPECT_EQ(12, size);

  CDialog dialog;
  ASSERT_TRUE(dialog.CreateFromTemplate(tpl.Data()));
  EXPECT_EQ(c.caption, std::string(dialog.GetText()));
  // The font is taken from the running dialog, which shows that Windows could parse the rewritten
  // template.
  const HFONT font = reinterpret_cast<HFONT>(SendMessageA(dialog.m_hWnd, WM_GETFONT, 0, 0));
  ASSERT_TRUE(font);
  LOGFONTA lf = {};
  ASSERT_TRUE(GetObjectA(font, sizeof lf, &lf));
  EXPECT_STREQ("Tahoma", lf.lfFaceName);
  HDC dc = GetDC(nullptr);
  // Points become pixels at 72 to the inch, negative because the height is that of the characters
  // without leading. At 96 dots per inch, 12 points give -16.
  EXPECT_EQ(-MulDiv(12, GetDeviceCaps(dc, LOGPIXELSY), 72), lf.lfHeight);
  ReleaseDC(nullptr, dc);
  if (c.extended) {  // a plain template has no weight
    EXPECT_EQ(c.weight, lf.lfWeight);
  }
  EXPECT_EQ(c.italic, lf.lfItalic != 0);

  struct Item {
    int id;
    const char* text;
    // Left, top, right and bottom in dialog units, which Windows scales by the dialog's font; the
    // pixels change with the new font while the units must not.
    RECT units;
  };
  const Item items[] = {{IDC_TPL_LABEL, "Label", {7, 9, 47, 17}},
                        {IDC_TPL_EDIT, "", {50, 7, 140, 21}},
                        {IDOK, "OK", {50, 40, 100, 54}}};
  for (const Item& item : items) {
    SCOPED_TRACE(item.id);
    const HWND control = dialog.Item(item.id);
    ASSERT_TRUE(control);
    EXPECT_EQ(item.text, kt_test::Text(control));
    // Position and size are converted apart, as when the dialog is made.
    RECT expected = {item.units.left, item.units.top, item.units.right - item.units.left,
                     item.units.bottom - item.units.top}, actual;
    // Expected holds a position and a size here, not two corners; the size is added to the
    // position afterwards. Converting the right edge directly could miss by a pixel: with a base
    // width of 7, the edit field's 50 and 90 units are 87.5 and 157.5 pixels, each rounded, while
    // its right edge at 140 is exactly 245.
    MapDialogRect(dialog.m_hWnd, &expected);
    expected.right += expected.left;
    expected.bottom += expected.top;
    GetWindowRect(control, &actual);
    // Turns the two corners from screen into client coordinates, the ones the template uses.
    MapWindowPoints(nullptr, dialog.m_hWnd, reinterpret_cast<POINT*>(&actual), 2);
    EXPECT_EQ(expected.left, actual.left);
    EXPECT_EQ(expected.top, actual.top);
    EXPECT_EQ(expected.right, actual.right);
    EXPECT_EQ(expected.bottom, actual.bottom);
  }
  dialog.DestroyWindow();
  EXPECT_EQ(nullptr, dialog.m_hWnd);
}

// Picks the name by position, so the list has to keep the order of the cases below. Test names
// must be unique, and the remainder would repeat one for a fifth case.
std::string TemplateCaseName(const testing::TestParamInfo<TemplateCase>& info) {
  static const char* const names[] = {"PlainFont", "PlainNoFont", "ExtendedFont", "ExtendedNoFont"};
  return names[info.index % 4];
}

// The four cases pair each template format with and without a font of its own.
INSTANTIATE_TEST_SUITE_P(Forms, TemplateTest,
                         testing::Values(TemplateCase{IDD_PLAIN_FONT, "Plain with font", false, true, FW_NORMAL, false},
                                         TemplateCase{IDD_PLAIN_NOFONT, "Plain without font", false, false, FW_NORMAL, false},
                                         TemplateCase{IDD_EX_FONT, "Extended with font", true, true, FW_BOLD, true},
                                         TemplateCase{IDD_EX_NOFONT, "Extended without font", true, false, FW_NORMAL, false}),
                         TemplateCaseName);

TEST_F(GuiTest, TemplateRunsModally) {
  CDialogTemplate tpl;
  ASSERT_TRUE(tpl.Load(IDD_EX_FONT));
  ASSERT_TRUE(tpl.SetFont("Tahoma", 10));
  CDialog dialog;
  INT_PTR result = -99;
  // The lambda uses the template, the dialog and the result by reference, so the thread has to end
  // before they leave scope.
  UiThread thread([&] { result = tpl.DoModal(dialog); });
  HWND hwnd = nullptr;
  ASSERT_TRUE(AwaitedWindow(thread.Id(), "Extended with font", &hwnd));
  Click(hwnd, IDOK);
  ASSERT_TRUE(thread.Joined());
  EXPECT_EQ(IDOK, result);
  EXPECT_FALSE(tpl.Load(4242));  // no such template
}

// ---- the module switch ----

TEST_F(GuiTest, ModuleSwitchShowsTheDllsOwnDialog) {
  HMODULE dll = LoadLibraryA("appframe_module.dll");
  ASSERT_TRUE(dll);
  auto show = reinterpret_cast<INT_PTR (*)(bool)>(GetProcAddress(dll, "ShowModuleDialog"));
  auto appName = reinterpret_cast<void (*)(bool, char*, int)>(GetProcAddress(dll, "CurrentAppName"));
  auto started = reinterpret_cast<BOOL (*)()>(GetProcAddress(dll, "ModuleAppStarted"));
  auto classModule = reinterpret_cast<HINSTANCE (*)()>(GetProcAddress(dll, "WindowClassModule"));
  ASSERT_TRUE(show && appName && started && classModule);
  EXPECT_TRUE(started());  // the DLL's application object started at load
  char name[64];
  appName(true, name, sizeof name);
  EXPECT_STREQ("appframe_module", name);
  // Without the switch the DLL's code sees the host program's name. Coming after the switched
  // call, this also shows that the switch ended with it.
  appName(false, name, sizeof name);
  EXPECT_STREQ("appframe_tests", name);
  EXPECT_EQ(dll, classModule());

  // The same exported function opens a different dialog each time: with the switch the DLL's own,
  // without it the test program's sample dialog. The title awaited tells which one was found.
  for (bool switched : {true, false}) {
    SCOPED_TRACE(switched);
    INT_PTR result = -99;
    UiThread thread([&] { result = show(switched); });
    HWND hwnd = nullptr;
    ASSERT_TRUE(AwaitedWindow(thread.Id(), switched ? "Module Dialog" : "Framework Sample", &hwnd));
    if (switched) kt_test::CapturePng(hwnd, "module_dialog");
    Click(hwnd, IDCANCEL);
    if (switched) Click(hwnd, IDOK);  // the DLL's dialog has no Cancel button
    ASSERT_TRUE(thread.Joined());
    EXPECT_EQ(switched ? IDOK : IDCANCEL, result);
  }
  // Both UI threads have been joined, so no thread is still running the DLL's code when it is
  // unloaded.
  FreeLibrary(dll);
}

// ---- the program entry ----

}  // namespace

// Runs reg.exe with its output and errors going into a pipe and returns what it printed. The
// result is empty if the pipe can't be made or the process doesn't start; for a missing key it
// holds the tool's error text.
std::string RegQueryText(const std::string& key) {
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!CreatePipe(&read, &write, &sa, 0)) return {};
  // Both ends were made inheritable. The child needs only the write end, so the read end is kept
  // out of it.
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA si = {sizeof si};
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = write;
  si.hStdError = write;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi = {};
  std::string command = "reg.exe query \"" + key + "\"";
  std::string out;
  if (kt_test::StartProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
    // The read loop ends when the last write handle closes. If this copy stayed open, ReadFile
    // would block for ever after the child's exit. Null marks it as closed for the cleanup below.
    CloseHandle(write);
    write = nullptr;
    char buffer[4096];
    DWORD got;
    while (ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got) out.append(buffer, got);
    // Waiting comes after reading: a child whose output filled the pipe would block in its write
    // and never end.
    WaitForSingleObject(pi.hProcess, kt_test::HangGuardMs());
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  if (write) CloseHandle(write);
  CloseHandle(read);
  return out;
}

namespace {

TEST_F(GuiTest, SampleProgramRunsItsDialogFromTheEntryAndEnds) {
  kt_test::FreshRegistryKey samples(HKEY_CURRENT_USER, "Software\\KtAppFrame Samples");
  const std::string exe = kt_test::BinFolder() + "sample_app.exe";
  // Modal: Start runs the dialog and answers false. Modeless: Start answers true and the
  // program's loop (with the dialog keys) runs until the dialog ends.
  for (const char* mode : {"", " /modeless"}) {
    SCOPED_TRACE(mode);
    std::string command = "sample_app.exe" + std::string(mode);
    STARTUPINFOA si = {sizeof si};
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(kt_test::StartProcessA(exe.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    HWND hwnd = nullptr;
    ASSERT_TRUE(kt_test::AwaitedProcessWindow(pi.dwProcessId, "Framework Sample", &hwnd));
    // Enter in the name field ends the dialog only if the program's own loop translates dialog
    // keys, so the modeless run uses it. The modal run has DoModal's loop and needs just a click.
    if (*mode)
      kt_test::Key(Control(hwnd, IDC_NAME), VK_RETURN);
    else
      Click(hwnd, IDOK);
    ASSERT_TRUE(kt_test::Awaited(pi.hProcess, "the sample program's end"));
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    // A modal run exits with the dialog's result, IDOK or 1; the modeless run exits with 11, so
    // the code tells which path through the entry was taken.
    EXPECT_EQ(*mode ? 11u : DWORD(IDOK), code);
  }
  // Read after the programs have ended, so the value was really stored under the program's own
  // name. 0x1 is IDOK.
  const std::string listing = RegQueryText("HKCU\\Software\\KtAppFrame Samples\\sample_app");
  EXPECT_NE(std::string::npos, listing.find("LastResult")) << listing;
  EXPECT_NE(std::string::npos, listing.find("0x1")) << listing;
}

}  // namespace
