// The settings dialogs as a program reaches them: the driver library loaded by name, probed in
// simulation mode, its dialog exports bound by name and called on a thread of their own while
// the test finds the windows, sets controls and presses buttons.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <prsht.h>

#include <atomic>
#include <map>
#include <string>

#include "dialog_driver.h"
#include "driver_dll.h"
#include "export_table.h"
#include "test_wait.h"
#include "text_convert.h"

namespace {

// The record a program hands to `dialogEx`, declared again here because the export is bound by
// name. Field order and types must match what the library reads. The tests zero it first, so a
// callback they leave unset is null.
struct DialogInfo {
  DWORD dwReserved;
  // Filled in by the library. The modeless tests test it for null before using it in their message
  // loops, and compare it with the window they found by title.
  HWND hwndSheet;
  // TRUE keeps `dialogEx` from returning until the sheet is closed. With FALSE it returns while
  // the sheet is still open, and the calling thread must then run a message loop for it.
  BOOL bModal;
  BOOL bKeepOkCaption;
  DWORD dwFlags;
  // The callbacks are untyped since their signatures differ: OK and Cancel take the user value,
  // About takes the user value and a window. The compiler checks none of the casts, so a changed
  // signature has to be matched by hand.
  void* pfnOnOK;
  void* pfnOnCancel;
  LONG_PTR lUserData;
  void* pfnAbout;
};

// The calling convention has to be spelled out: in a 32-bit build a __stdcall function removes its
// own arguments from the stack, and a pointer type that says otherwise would unbalance it.
typedef int(__stdcall* FnSetDialog)(HINSTANCE, HWND);
typedef int(__stdcall* FnDialog)(HINSTANCE, HWND, int);
typedef int(__stdcall* FnDialogEx)(HINSTANCE, HWND, int, DialogInfo*);
typedef int(__stdcall* FnDialogExV1)(HINSTANCE, HWND, unsigned);

const char kSheetTitle[] = "Brenvik KT-40 / 70 / S1";

std::string Text(HWND window) {
  // For a window of the same process the text is fetched with a message, so the thread that owns
  // the window must be handling messages. A text longer than 255 characters is cut.
  char text[256] = "";
  GetWindowTextA(window, text, sizeof text);
  return text;
}

std::vector<std::string> TabTitles(HWND frame) {
  HWND tabs = reinterpret_cast<HWND>(SendMessageA(frame, PSM_GETTABCONTROL, 0, 0));
  std::vector<std::string> titles;
  // Without a tab control the loop does not start and the result is empty. The address of a local
  // buffer can go into the message because the sheet lives in this process.
  for (LRESULT i = 0; tabs && i < SendMessageA(tabs, TCM_GETITEMCOUNT, 0, 0); ++i) {
    char text[128] = "";
    TCITEMA item = {};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = sizeof text;
    SendMessageA(tabs, TCM_GETITEMA, WPARAM(i), reinterpret_cast<LPARAM>(&item));
    titles.push_back(text);
  }
  return titles;
}

// The control after the label whose text is `label`, in z-order.
HWND AfterLabel(HWND page, const char* label) {
  // The comparison is exact, so `label` carries its ampersand, as in "Dots pe&r inch :". The
  // result is null when no direct child has that text, and also when the label is the last child.
  for (HWND child = GetWindow(page, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    if (Text(child) == label) return GetWindow(child, GW_HWNDNEXT);
  return nullptr;
}

// Chooses the item of a list by its text, as the user does.
bool Choose(HWND page, HWND list, const char* item) {
  // The start index -1 searches the list from its beginning.
  LRESULT index = SendMessageA(list, CB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>(item));
  if (index == CB_ERR) return false;
  SendMessageA(list, CB_SETCURSEL, WPARAM(index), 0);
  // CB_SETCURSEL changes the selection without telling the parent, so the notification is sent by
  // hand: control id in the low word, CBN_SELENDOK in the high word. As it is sent and not posted,
  // the page has handled the choice when this returns, and a caller can read the parameter at
  // once.
  SendMessageA(page, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(list), CBN_SELENDOK), reinterpret_cast<LPARAM>(list));
  return true;
}

// GoogleTest builds a new fixture object for each test, so the members start from their initial
// values again. The probe is left to the tests, because one of them needs the state before it.
class DialogExports : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dll.Loaded());
    setDialog = reinterpret_cast<FnSetDialog>(dll.Proc("VdxDrvSetDialog"));
    dialog = reinterpret_cast<FnDialog>(dll.Proc("VdxDrvDialog"));
    dialogEx = reinterpret_cast<FnDialogEx>(dll.Proc("VdxDrvDialogEx"));
    // A fatal failure in SetUp keeps the test body from running, so the tests call these pointers
    // without checking them again. TearDown still runs.
    ASSERT_TRUE(setDialog && dialog && dialogEx);
  }
  void TearDown() override {
    // The thread object goes first: its thread runs code of the library and writes to members of
    // this fixture, so the library is not terminated ahead of it.
    ui.reset();
    dll.VdxTerminate();
  }
  void Probe() {
    // A failed assertion leaves this helper but not the test that called it; the test goes on with
    // the failure recorded.
    ASSERT_EQ(dll.VdxParSet(20003, 1), 0);  // simulation mode
    ASSERT_EQ(dll.VdxProbe(), 0);
  }
  // Runs `call` on a thread of its own; the sheet's frame once shown.
  HWND Run(std::function<int()> call, const char* title = kSheetTitle) {
    // `call` is copied into the thread's function, as the thread goes on after Run has returned.
    // The last error is read on that same thread directly after the call. Both values are
    // meaningful once `ui->Joined()` has succeeded, and not while the sheet is open.
    ui.reset(new kt_test::UiThread([this, call] {
      result = call();
      lastError = dll.VdxGetLastError();
    }));
    HWND window = nullptr;
    // A window that never comes is recorded here and gives null, so callers assert on the handle
    // before they use it.
    EXPECT_TRUE(kt_test::AwaitedWindow(ui->Id(), title, &window));
    return window;
  }
  int Long(int id) {
    // Recognisable in a failure message as a value that was never filled in.
    int value = -12345;
    EXPECT_EQ(dll.VdxParGet(id, &value), 0);
    return value;
  }

  DriverDll dll;
  FnSetDialog setDialog = nullptr;
  FnDialog dialog = nullptr;
  FnDialogEx dialogEx = nullptr;
  std::unique_ptr<kt_test::UiThread> ui;
  // Written by the dialog's thread and read by the test's, hence atomic. -100 is none of the
  // results the tests expect (0, 27, 29), so a call that never finished cannot pass for one that
  // did.
  std::atomic<int> result{-100};
  std::atomic<int> lastError{-100};
};

TEST_F(DialogExports, AreExportedUnderTheirNamesAndOrdinals) {
  // The export tables are read from the files themselves, so the 32-bit library can be checked
  // from a 64-bit test process that could not load it.
  for (const std::wstring& path : {kt_test::BinPath(L"VeskOsprin.dll"), kt_test::X86BinPath(L"VeskOsprin.dll")}) {
    if (path.empty()) continue;
    std::vector<kt_test::ExportEntry> entries;
    ASSERT_TRUE(kt_test::ReadExportTable(path, entries));
    std::map<std::string, uint16_t> byName = kt_test::ExportsByName(entries);
    // A program can import by number instead of by name, so renumbering one of these would break
    // it even though the name is still there.
    const std::map<std::string, uint16_t> ordinals = {
        {"VdxDrvSetDialog", 60}, {"VdxDrvDialog", 61}, {"?VdxDrvDialog2@@YGHPAUHINSTANCE__@@PAUHWND__@@H@Z", 9},
        {"GammaDlgFunc", 80},    {"ImpSpecialFunc", 81}};
    for (const auto& e : ordinals) {
      // Asserted before the lookup below, since operator[] would add a missing name with ordinal
      // 0.
      ASSERT_TRUE(byName.count(e.first)) << e.first;
      EXPECT_EQ(byName[e.first], e.second) << e.first;
    }
  }
  // These are looked up by name alone, without a fixed ordinal. The suffix of a decorated
  // __stdcall name is the size of its arguments in bytes: in "_VdxDrvDialog@12" an instance, a
  // window and an int take 4 bytes each in 32-bit code, 12 together.
  for (const char* name :
       {"_VdxDrvDialog@12", "VdxDrvDialogEx", "?VdxDrvDialogExV1@@YGHPAUHINSTANCE__@@PAUHWND__@@I@Z",
        "?VdxDrvDialogExV2@@YGHPAUHINSTANCE__@@PAUHWND__@@IPAUtagDRVDIALOGINFO@@@Z", "_TagSetAllDefaultFunc@12",
        "_TagSetDefaultFunc@12", "_TagSetAllDefaultChildrenFunc@12", "_TagSetDefaultChildrenFunc@12",
        "_AboutDialog@12", "_AddonSpecialFunc@12", "_TagSetStrImpBmpFileDialog@12", "_IMPRINTERDIALOG_OnOK@12",
        "_IMPRINTERPAGE_OnOK@12", "_ADDONDIALOG_OnOK@12", "_ADDONPAGE_OnOK@12", "_ADDONDIALOG_OnCancel@12",
        "_ABOUTDIALOG_OnInitDialog@12", "_SETDIALOG_OnInitDialog@12", "_SETDIALOG_OnHelp@12", "_SETPAGE_OnHelp@12",
        "_MICRPAGE_OnHelp@12", "_IMPRINTERPAGE_OnHelp@12", "_ADDONPAGE_OnHelp@12", "_OCRPAGE_OnHelp@12",
        "_OTHERPAGE_OnHelp@12"})
    EXPECT_NE(dll.Proc(name), nullptr) << name;
  // The decorated second name is the same function as VdxDrvDialog.
  EXPECT_EQ(dll.Proc("?VdxDrvDialog2@@YGHPAUHINSTANCE__@@PAUHWND__@@H@Z"), dll.Proc("VdxDrvDialog"));
  // Comes last because the macro leaves the test at once: the checks that need no 32-bit build
  // have run by now, and the test is still reported as skipped.
  if (kt_test::X86BinPath(L"VeskOsprin.dll").empty()) GTEST_SKIP() << kt_test::kNoX86Build;
}

TEST_F(DialogExports, RefuseBeforeAProbeAndUnknownTypes) {
  // These calls run on the test's own thread: a refused call opens no window, so nothing has to be
  // found or closed.
  EXPECT_EQ(setDialog(nullptr, nullptr), 18);
  EXPECT_EQ(dll.VdxGetLastError(), 18);
  EXPECT_EQ(dialog(nullptr, nullptr, 1), 18);
  Probe();
  // The last error is still 18 from the refusals above. Clearing it ties the 5 read below to the
  // call with type 2.
  dll.VdxSetLastError(0);
  EXPECT_EQ(dialog(nullptr, nullptr, 2), 5);
  EXPECT_EQ(dll.VdxGetLastError(), 5);
  DialogInfo info = {};
  info.bModal = TRUE;
  EXPECT_EQ(dialogEx(nullptr, nullptr, 3, &info), 5);
  auto v1 = reinterpret_cast<FnDialogExV1>(dll.Proc("?VdxDrvDialogExV1@@YGHPAUHINSTANCE__@@PAUHWND__@@I@Z"));
  ASSERT_NE(v1, nullptr);
  EXPECT_EQ(v1(nullptr, nullptr, 7), 5);
}

TEST_F(DialogExports, TypeAllShowsResourceCannotFindAndGives27) {
  Probe();
  // The call stays inside its message box, so the window to wait for is titled "Error" and not
  // with the sheet's title.
  HWND box = Run([this] { return dialog(nullptr, nullptr, 99); }, "Error");
  ASSERT_NE(box, nullptr);
  bool found = false;
  // The message is one of the box's child windows, so each child's text is compared and no control
  // id is relied on.
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    found = found || Text(child) == "Resource cannot find.";
  EXPECT_TRUE(found);
  PostMessageA(box, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(ui->Joined());
  EXPECT_EQ(result, 27);
  EXPECT_EQ(lastError, 27);
}

TEST_F(DialogExports, SheetsShowSixPagesOrFiveWithoutTheBasicPage) {
  Probe();
  const std::vector<std::string> all = {"Basic", "MICR Settings", "Imprinter Settings", "Addon", "OCR Settings", "Others"};
  struct Case {
    // Types 0 and 1 give the full list. For type 4 the expected list starts at `all.begin() + 1`,
    // which drops "Basic" and makes "MICR Settings" the first tab.
    int type;
    std::vector<std::string> tabs;
  } cases[] = {{0, all}, {1, all}, {4, std::vector<std::string>(all.begin() + 1, all.end())}};
  for (const Case& c : cases) {
    HWND frame = Run([this, &c] { return dialog(nullptr, nullptr, c.type); });
    ASSERT_NE(frame, nullptr) << c.type;
    EXPECT_EQ(TabTitles(frame), c.tabs) << c.type;
    EXPECT_EQ(Text(GetDlgItem(frame, 12321)), "&Default");
    EXPECT_EQ(Text(GetDlgItem(frame, IDOK)), "OK");
    PostMessageA(frame, WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(ui->Joined());
    EXPECT_EQ(result, 29) << c.type;
  }
}

TEST_F(DialogExports, ResolutionChosenOnBasicIsKeptByOkAndUndoneByCancel) {
  Probe();
  const int before = Long(6);
  // If the resolution were 300 already, choosing 300 would change nothing and the check after
  // Cancel would prove nothing.
  ASSERT_NE(before, 300);
  // Cancel comes first because it leaves the value at `before`, so the second round starts from
  // the same state. OK leaves 300 behind.
  for (bool ok : {false, true}) {
    HWND frame = Run([this] { return setDialog(nullptr, nullptr); });
    ASSERT_NE(frame, nullptr);
    // The labels and lists are children of the page, not of the frame, so the page has to be asked
    // for before AfterLabel can search.
    HWND page = reinterpret_cast<HWND>(SendMessageA(frame, PSM_GETCURRENTPAGEHWND, 0, 0));
    HWND list = AfterLabel(page, "Dots pe&r inch :");
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(Choose(page, list, "300 dpi"));
    EXPECT_EQ(Long(6), 300);  // applied at once, while the sheet is open
    PostMessageA(frame, WM_COMMAND, ok ? IDOK : IDCANCEL, 0);
    ASSERT_TRUE(ui->Joined());
    EXPECT_EQ(result, ok ? 0 : 29);
    EXPECT_EQ(Long(6), ok ? 300 : before);
  }
}

TEST_F(DialogExports, AValueSetByTheProgramShowsInTheReopenedPage) {
  Probe();
  ASSERT_EQ(dll.VdxParSet(6, 200), 0);
  HWND frame = Run([this] { return setDialog(nullptr, nullptr); });
  ASSERT_NE(frame, nullptr);
  HWND page = reinterpret_cast<HWND>(SendMessageA(frame, PSM_GETCURRENTPAGEHWND, 0, 0));
  HWND list = AfterLabel(page, "Dots pe&r inch :");
  ASSERT_NE(list, nullptr);
  char text[64] = "";
  // With nothing selected CB_GETCURSEL gives -1, no text is copied, and the comparison fails on
  // the empty buffer.
  SendMessageA(list, CB_GETLBTEXT, SendMessageA(list, CB_GETCURSEL, 0, 0), reinterpret_cast<LPARAM>(text));
  EXPECT_EQ(std::string(text), "200 dpi");
  PostMessageA(frame, WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(ui->Joined());
}

// The callbacks are plain function pointers and cannot capture a test's locals, so they report
// through globals. They run on the sheet's thread. The counters keep their values between tests,
// so a test that uses them sets them to 0 first.
std::atomic<int> g_okCalls{0}, g_cancelCalls{0};
std::atomic<LONG_PTR> g_user{0};
void __stdcall OnOk(LONG_PTR user) {
  // Stored before the count goes up: a test that waits for the count and then reads `g_user` finds
  // the value of that call.
  g_user = user;
  ++g_okCalls;
}
void __stdcall OnCancel(LONG_PTR user) {
  g_user = user;
  ++g_cancelCalls;
}

TEST_F(DialogExports, AModelessSheetScansOnOkAndStaysOnCloseUntilItsOwnerDestroysIt) {
  Probe();
  g_okCalls = g_cancelCalls = 0;
  const int before = Long(6);
  DialogInfo info = {};
  info.bModal = FALSE;
  info.bKeepOkCaption = FALSE;
  info.pfnOnOK = reinterpret_cast<void*>(&OnOk);
  info.pfnOnCancel = reinterpret_cast<void*>(&OnCancel);
  info.lUserData = 4711;
  // A manual-reset event stays signalled once set, so the loop sees it however late it looks.
  HANDLE destroy = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> gone{false};
  // The thread's function uses `info`, `destroy` and `gone` by reference, so they have to live
  // until the thread is joined. The sheet is created on this thread, and its messages arrive in
  // this thread's queue.
  ui.reset(new kt_test::UiThread([&] {
    result = dialogEx(nullptr, nullptr, 1, &info);
    // The caller's loop, forwarding dialog messages to the sheet, until the test asks it to
    // destroy the sheet.
    while (true) {
      // One handle is waited on, so WAIT_OBJECT_0 is the event and WAIT_OBJECT_0 + 1 means that
      // messages have arrived.
      DWORD w = MsgWaitForMultipleObjects(1, &destroy, FALSE, INFINITE, QS_ALLINPUT);
      if (w == WAIT_OBJECT_0) break;
      MSG msg;
      // The queue is emptied before the next wait: the wait reports new input, and a message
      // already seen but left in the queue would not wake it.
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // True means the sheet has dealt with the message, Tab and Enter among them; dispatching
        // it again would handle it twice.
        if (info.hwndSheet && PropSheet_IsDialogMessage(info.hwndSheet, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
    }
    // DestroyWindow works only on the thread that created the window, so the test signals an event
    // instead of destroying the sheet itself.
    DestroyWindow(info.hwndSheet);
    gone = !IsWindow(info.hwndSheet);
  }));
  HWND frame = nullptr;
  ASSERT_TRUE(kt_test::AwaitedWindow(ui->Id(), kSheetTitle, &frame));
  EXPECT_EQ(Text(GetDlgItem(frame, IDOK)), "Scan");
  // The close box: the values are restored, the caller is told, the window stays.
  HWND page = reinterpret_cast<HWND>(SendMessageA(frame, PSM_GETCURRENTPAGEHWND, 0, 0));
  ASSERT_TRUE(Choose(page, AfterLabel(page, "Dots pe&r inch :"), "300 dpi"));
  // Sent, so the sheet has finished with the close request when the call returns and the count and
  // the parameter can be checked without waiting.
  SendMessageA(frame, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_EQ(g_cancelCalls, 1);
  EXPECT_EQ(g_user, 4711);
  EXPECT_TRUE(IsWindowVisible(frame));
  EXPECT_EQ(Long(6), before);
  SetEvent(destroy);
  ASSERT_TRUE(ui->Joined());
  EXPECT_TRUE(gone);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(info.hwndSheet, frame);
  CloseHandle(destroy);
}

}  // namespace

namespace {

HWND Button(HWND page, const char* text) {
  // The texts are compared exactly, ampersand included. A button carries its own text, so the
  // match itself is returned and not its neighbour as in AfterLabel.
  for (HWND child = GetWindow(page, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    if (Text(child) == text) return child;
  return nullptr;
}

// "&Default" clicked as a user does, once the sheet has enabled it: shown and enabled.
testing::AssertionResult PressDefault(HWND frame) {
  HWND button = GetDlgItem(frame, 12321);
  testing::AssertionResult enabled =
      kt_test::AwaitedState([button] { return IsWindowEnabled(button) != FALSE; }, "\"&Default\" enabled");
  // Passing the failed result on, rather than asserting here, lets the caller's assertion show
  // which step failed and end the test.
  if (!enabled) return enabled;
  return kt_test::ClickAsUser(button);
}

// A click on the sheet's tab of that page, as a user makes it; the page once it shows.
HWND ClickTab(HWND frame, int index) {
  HWND tabs = reinterpret_cast<HWND>(SendMessageA(frame, PSM_GETTABCONTROL, 0, 0));
  RECT r = {};
  // The rectangle is in the tab control's client coordinates, which are also those of a mouse
  // message. Its middle can be used as it is: left 40 and right 100 give x = 70. Indexes count
  // from 0, so 2 is "Imprinter Settings" when the basic page is present.
  if (!tabs || !SendMessageA(tabs, TCM_GETITEMRECT, WPARAM(index), reinterpret_cast<LPARAM>(&r))) return nullptr;
  const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  PostMessageA(tabs, WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessageA(tabs, WM_LBUTTONUP, 0, at);
  HWND page = nullptr;
  kt_test::AwaitedState(
      [&] {
        page = reinterpret_cast<HWND>(SendMessageA(frame, PSM_GETCURRENTPAGEHWND, 0, 0));
        // The index and the visibility are both checked, because the clicks are only posted and
        // the earlier page may still be the current one on the first tries.
        return page && SendMessageA(frame, PSM_HWNDTOINDEX, WPARAM(page), 0) == index && IsWindowVisible(page);
      },
      "the page of tab " + std::to_string(index));
  return page;
}

// On the imprinter page: the imprinter switched on and a text typed that is too long for a line,
// with clicks and keys.
void EnterAWrongImprintText(HWND page) {
  HWND enable = Button(page, "&Enable");
  ASSERT_TRUE(kt_test::ClickAsUser(enable));
  ASSERT_TRUE(kt_test::AwaitedState([enable] { return SendMessageA(enable, BM_GETCHECK, 0, 0) == BST_CHECKED; },
                                    "the imprinter switched on"));
  HWND edit = AfterLabel(page, "&Text :");
  ASSERT_NE(edit, nullptr);
  // Checked after the wait for the check mark, since the text can be typed only while the edit is
  // enabled.
  ASSERT_TRUE(IsWindowEnabled(edit));
  PostMessageA(edit, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
  PostMessageA(edit, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
  kt_test::Type(edit, std::string(80, 'W'));
  // Waits for the 80th character, so that the OK pressed next meets the whole text and not a
  // beginning that might still fit.
  ASSERT_TRUE(kt_test::AwaitedState([edit] { return Text(edit).size() >= 80; }, "the typed text"));
}

// The message box of the imprint check, answered with its OK button.
testing::AssertionResult AnswerTheImprintMessage(DWORD thread) {
  HWND box = nullptr;
  testing::AssertionResult shown = kt_test::AwaitedWindow(thread, "Error", &box);
  if (!shown) return shown;
  testing::AssertionResult clicked = kt_test::ClickAsUser(box, IDOK);
  if (!clicked) return clicked;
  // Returning once the box has gone lets the caller turn to the sheet without the message in front
  // of it.
  return kt_test::AwaitedGone(box, "the message");
}

// After an OK that the imprinter page refused, closing the sheet with its close box or Alt+F4 is
// Cancel: nothing of the sheet's edits is kept.
TEST_F(DialogExports, ClosingAModalSheetAfterARefusedOkIsCancel) {
  Probe();
  // The starting value matters: ticking "&Enable" makes this parameter 1, so the 0 read after
  // closing shows that the edit was undone. It also gives the second round the same start.
  ASSERT_EQ(dll.VdxParSet(60, 0), 0);  // imprinter off
  for (bool closeBox : {false, true}) {
    SCOPED_TRACE(closeBox ? "close box" : "Alt+F4");
    HWND frame = Run([this] { return dialog(nullptr, nullptr, 1); });
    ASSERT_NE(frame, nullptr);
    HWND page = ClickTab(frame, 2);
    ASSERT_NE(page, nullptr);
    EnterAWrongImprintText(page);
    ASSERT_TRUE(kt_test::ClickAsUser(frame, IDOK));
    ASSERT_TRUE(AnswerTheImprintMessage(ui->Id()));
    EXPECT_TRUE(IsWindowVisible(frame));  // the OK was refused
    EXPECT_EQ(Long(60), 1);               // the edits are there while the sheet is open
    if (closeBox) {
      ASSERT_TRUE(kt_test::ClickCloseBox(frame));
    } else {
      // The keys go to the control that has the focus, where a keyboard's would arrive.
      HWND focus = kt_test::Focus(frame);
      ASSERT_NE(focus, nullptr);
      kt_test::AltKey(focus, VK_F4);
    }
    ASSERT_TRUE(ui->Joined());
    EXPECT_EQ(result, 29);
    EXPECT_EQ(Long(60), 0);
  }
}

TEST_F(DialogExports, DefaultResetsTheParametersAndCancelBringsThemBack) {
  Probe();
  int defaultResolution = 0;
  ASSERT_EQ(dll.VdxParGetDefault(6, &defaultResolution), 0);
  // Chosen to differ from the default, so that both the reset and the restoring are visible: a
  // default of 300 gives 200, a default of 200 gives 300.
  const int chosen = defaultResolution == 300 ? 200 : 300;
  ASSERT_EQ(dll.VdxParSet(6, chosen), 0);
  HWND frame = Run([this] { return setDialog(nullptr, nullptr); });
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(PressDefault(frame));
  EXPECT_TRUE(kt_test::AwaitedState([&] { return Long(6) == defaultResolution; }, "the default resolution"));
  HWND page = reinterpret_cast<HWND>(SendMessageA(frame, PSM_GETCURRENTPAGEHWND, 0, 0));
  HWND list = AfterLabel(page, "Dots pe&r inch :");
  // A wait of its own, because the parameter can have its new value before the page shows it.
  EXPECT_TRUE(kt_test::AwaitedState(
      [&] {
        char text[64] = "";
        SendMessageA(list, CB_GETLBTEXT, SendMessageA(list, CB_GETCURSEL, 0, 0), reinterpret_cast<LPARAM>(text));
        return std::string(text) == std::to_string(defaultResolution) + " dpi";
      },
      "the page showing the default"));
  PostMessageA(frame, WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(ui->Joined());
  // Cancel goes back to the value from before the sheet was opened, not to the default loaded in
  // between.
  EXPECT_EQ(Long(6), chosen);
}

// "&Default" also loads the "Default" section of the INI file beside the driver, after the
// parameters' own defaults, for every window.
TEST_F(DialogExports, DefaultLoadsTheIniFilesDefaultSectionLast) {
  Probe();
  int defaultResolution = 0;
  ASSERT_EQ(dll.VdxParGetDefault(6, &defaultResolution), 0);
  const int fromIni = defaultResolution == 300 ? 200 : 300;
  // Three different values tell the sources apart. A default of 300 gives 200 from the INI file
  // and 100 as the chosen value; a default of 100 gives 300 and 150.
  const int chosen = defaultResolution == 100 ? 150 : 100;
  ASSERT_EQ(dll.VdxParSet(6, chosen), 0);
  // The full path is needed: the profile functions look for a bare file name in the Windows
  // directory.
  const std::wstring ini = dll.folder + L"\\VeskOsprin.INI";
  for (int window = -1; window <= 2; ++window) {
    // Gives the keys "wXResolution(-1)" to "wXResolution(2)", so the expected value does not
    // depend on which window parameter 6 is read for.
    const std::string key = "wXResolution(" + std::to_string(window) + ")";
    ASSERT_TRUE(WritePrivateProfileStringA("Default", key.c_str(), std::to_string(fromIni).c_str(),
                                           kt_test::Narrow(ini).c_str()));
  }
  HWND frame = Run([this] { return setDialog(nullptr, nullptr); });
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(PressDefault(frame));
  EXPECT_TRUE(kt_test::AwaitedState([&] { return Long(6) == fromIni; }, "the INI file's resolution"));

  PostMessageA(frame, WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(ui->Joined());
  EXPECT_EQ(Long(6), chosen);
  // Left behind, the file would change what "&Default" loads for a later test that uses the same
  // folder.
  DeleteFileW(ini.c_str());
}

std::atomic<int> g_aboutCalls{0};
std::atomic<LONG_PTR> g_aboutUser{0};
std::atomic<HWND> g_aboutWindow{nullptr};
void __stdcall OnAbout(LONG_PTR user, HWND window) {
  g_aboutUser = user;
  g_aboutWindow = window;
  ++g_aboutCalls;
}

TEST_F(DialogExports, TheAboutCallbackOfAnEarlierModalSheetServesLaterSheetsToo) {
  Probe();
  g_aboutCalls = 0;
  DialogInfo info = {};
  info.bModal = TRUE;
  info.lUserData = 99;
  info.pfnAbout = reinterpret_cast<void*>(&OnAbout);
  // The order carries the test. The first round hands over the callback in a record; the second
  // opens the sheet through an export that takes no record, and must still reach the same callback
  // with the same user value 99.
  for (bool withRecord : {true, false}) {
    HWND frame = Run([&] { return withRecord ? dialogEx(nullptr, nullptr, 1, &info) : setDialog(nullptr, nullptr); });
    ASSERT_NE(frame, nullptr);
    HWND page = reinterpret_cast<HWND>(SendMessageA(frame, PSM_GETCURRENTPAGEHWND, 0, 0));
    HWND about = Button(page, "Abo&ut...");
    ASSERT_NE(about, nullptr);
    SendMessageA(page, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(about), BN_CLICKED), reinterpret_cast<LPARAM>(about));
    EXPECT_EQ(g_aboutCalls, withRecord ? 1 : 2);
    EXPECT_EQ(g_aboutUser, 99);
    EXPECT_EQ(g_aboutWindow, page);
    PostMessageA(frame, WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(ui->Joined());
  }
}

TEST_F(DialogExports, AWrongImprintTextKeepsTheImprinterPageActive) {
  Probe();
  ASSERT_EQ(dll.VdxParSet(60, 1), 0);  // imprinter on
  const std::string wrong(80, 'W');    // longer than a line
  HWND frame = Run([this] { return dialog(nullptr, nullptr, 1); });
  ASSERT_NE(frame, nullptr);
  SendMessageA(frame, PSM_SETCURSEL, 2, 0);
  HWND page = reinterpret_cast<HWND>(SendMessageA(frame, PSM_GETCURRENTPAGEHWND, 0, 0));
  HWND edit = AfterLabel(page, "&Text :");
  ASSERT_NE(edit, nullptr);
  // Moves the focus the way the dialog manager does; TRUE says that the first parameter is a
  // window handle. SetFocus from the test's thread would not work on another thread's window.
  SendMessageA(page, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(edit), TRUE);
  SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wrong.c_str()));
  // The tab switch asks the page first: its check shows the converter's message.
  PostMessageA(frame, PSM_SETCURSEL, 3, 0);
  // The switch was posted because the page's check opens its message inside it: a sent message
  // would not return until that box was answered, and this thread is the one to answer it.
  HWND box = nullptr;
  ASSERT_TRUE(kt_test::AwaitedWindow(ui->Id(), "Error", &box));
  PostMessageA(box, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(kt_test::AwaitedGone(box, "the message"));
  // Page 2 is still the current one, although page 3 was asked for.
  EXPECT_EQ(SendMessageA(frame, PSM_HWNDTOINDEX, WPARAM(SendMessageA(frame, PSM_GETCURRENTPAGEHWND, 0, 0)), 0), 2);
  PostMessageA(frame, WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(ui->Joined());
  EXPECT_EQ(result, 29);
}

// The thread's visible window of that title, or null.
struct TitleSearch {
  const char* title;
  HWND found;
};
BOOL CALLBACK MatchTitle(HWND w, LPARAM p) {
  auto* s = reinterpret_cast<TitleSearch*>(p);
  if (IsWindowVisible(w) && Text(w) == s->title) s->found = w;
  // FALSE ends the enumeration, so the first match is kept.
  return s->found == nullptr;
}
HWND ShownWindow(DWORD thread, const char* title) {
  // Looks once and does not wait, so it can be used inside a polled condition.
  TitleSearch search = {title, nullptr};
  EnumThreadWindows(thread, MatchTitle, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// One OK with a wrong imprint text in the modeless sheet: its message once, the sheet stays with
// the edits, and the caller is not told OK.
TEST_F(DialogExports, AModelessSheetChecksAWrongImprintTextOnce) {
  Probe();
  ASSERT_EQ(dll.VdxParSet(60, 0), 0);
  g_okCalls = g_cancelCalls = 0;
  DialogInfo info = {};
  info.bModal = FALSE;
  info.bKeepOkCaption = TRUE;
  info.pfnOnOK = reinterpret_cast<void*>(&OnOk);
  info.pfnOnCancel = reinterpret_cast<void*>(&OnCancel);
  // `destroy` stays signalled once set. `idle` resets itself when a wait has seen it, so one
  // signal answers one question.
  HANDLE destroy = CreateEventA(nullptr, TRUE, FALSE, nullptr), idle = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ui.reset(new kt_test::UiThread([&] {
    result = dialogEx(nullptr, nullptr, 1, &info);
    while (MsgWaitForMultipleObjects(1, &destroy, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // A message posted to the thread has no window, and DispatchMessage could not deliver it.
        // It shows where the thread is: this loop answers it, whereas the loop inside a message
        // box would take it without setting `idle`.
        if (!msg.hwnd && msg.message == WM_APP) {  // the test asks whether the loop comes round
          SetEvent(idle);
          continue;
        }
        if (info.hwndSheet && PropSheet_IsDialogMessage(info.hwndSheet, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
    }
    DestroyWindow(info.hwndSheet);
  }));
  HWND frame = nullptr;
  ASSERT_TRUE(kt_test::AwaitedWindow(ui->Id(), kSheetTitle, &frame));
  HWND page = ClickTab(frame, 2);
  ASSERT_NE(page, nullptr);
  EnterAWrongImprintText(page);
  ASSERT_TRUE(kt_test::ClickAsUser(frame, IDOK));
  ASSERT_TRUE(AnswerTheImprintMessage(ui->Id()));
  // The caller's loop comes round again, unless the check shows its message a second time.
  PostThreadMessageA(ui->Id(), WM_APP, 0, 0);
  // Two outcomes end the wait below: a second box has appeared, or the caller's loop has answered.
  // Without the second one the test could only conclude from a timeout that no box came.
  HWND again = nullptr;
  ASSERT_TRUE(kt_test::AwaitedState(
      [&] {
        again = ShownWindow(ui->Id(), "Error");
        return again || WaitForSingleObject(idle, 0) == WAIT_OBJECT_0;
      },
      "the sheet's loop, or a second message"));
  EXPECT_EQ(again, nullptr) << "the wrong text was reported twice";
  // An unexpected second box is still answered, as its loop would otherwise keep the thread from
  // seeing `destroy`.
  if (again) {
    EXPECT_TRUE(AnswerTheImprintMessage(ui->Id()));
  }
  EXPECT_EQ(g_okCalls, 0);
  EXPECT_TRUE(IsWindowVisible(frame));
  EXPECT_EQ(Long(60), 1);
  // Cancel then undoes the edits.
  ASSERT_TRUE(kt_test::ClickAsUser(frame, IDCANCEL));
  ASSERT_TRUE(kt_test::AwaitedState([] { return g_cancelCalls.load() == 1; }, "the Cancel callback"));
  EXPECT_EQ(Long(60), 0);
  SetEvent(destroy);
  ASSERT_TRUE(ui->Joined());
  CloseHandle(destroy);
  CloseHandle(idle);
}

// The lists of the basic page show texts, never a localisation key (the window list's sides
// among them).
TEST_F(DialogExports, ListsShowTextsNotKeys) {
  Probe();
  HWND frame = Run([this] { return setDialog(nullptr, nullptr); });
  ASSERT_NE(frame, nullptr);
  HWND page = reinterpret_cast<HWND>(SendMessageA(frame, PSM_GETCURRENTPAGEHWND, 0, 0));
  auto items = [](HWND list) {
    std::vector<std::string> out;
    for (LRESULT i = 0; i < SendMessageA(list, CB_GETCOUNT, 0, 0); ++i) {
      char text[256] = "";
      SendMessageA(list, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
      out.push_back(text);
    }
    return out;
  };
  int lists = 0;
  for (HWND child = GetWindow(page, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    char cls[32] = "";
    GetClassNameA(child, cls, sizeof cls);
    if (lstrcmpiA(cls, "ComboBox") != 0) continue;
    ++lists;
    // A '~' in an item is taken as the sign of a key that was not replaced by its text.
    for (const std::string& item : items(child)) EXPECT_EQ(item.find('~'), std::string::npos) << item;
  }
  // Guards the loop above, which would pass without checking anything if it found no lists.
  EXPECT_GE(lists, 4);
  const std::vector<std::string> windows = items(AfterLabel(page, "&Window :"));
  ASSERT_GE(windows.size(), 2u);
  EXPECT_EQ(windows[0], "Both");
  EXPECT_EQ(windows[1], "Front");
  ASSERT_TRUE(kt_test::ClickAsUser(frame, IDCANCEL));
  ASSERT_TRUE(ui->Joined());
}

TEST_F(DialogExports, AModalAndAModelessSheetRunAtOnce) {
  Probe();
  g_okCalls = g_cancelCalls = 0;
  DialogInfo info = {};
  info.bModal = FALSE;
  info.bKeepOkCaption = TRUE;
  info.pfnOnOK = reinterpret_cast<void*>(&OnOk);
  info.lUserData = 5;
  HANDLE destroy = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> modelessResult{-1};
  // A thread of its own beside `ui`, which Run replaces when it opens the modal sheet. Both sheets
  // have the same title, so they are told apart by the thread they belong to.
  kt_test::UiThread modeless([&] {
    modelessResult = dialogEx(nullptr, nullptr, 4, &info);
    while (MsgWaitForMultipleObjects(1, &destroy, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (info.hwndSheet && PropSheet_IsDialogMessage(info.hwndSheet, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
    }
    DestroyWindow(info.hwndSheet);
  });
  HWND sheet = nullptr;
  ASSERT_TRUE(kt_test::AwaitedWindow(modeless.Id(), kSheetTitle, &sheet));
  EXPECT_EQ(Text(GetDlgItem(sheet, IDOK)), "OK");  // bKeepOkCaption
  EXPECT_EQ(TabTitles(sheet).front(), "MICR Settings");
  HWND frame = Run([this] { return dialog(nullptr, nullptr, 1); });
  ASSERT_NE(frame, nullptr);
  PostMessageA(frame, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(ui->Joined());
  EXPECT_EQ(result, 0);
  // A second modeless request while the sheet is open gives the same window.
  DialogInfo again = info;
  // Cleared in the copy, so the handle compared below must have been written by the second call.
  again.hwndSheet = nullptr;
  // No message loop follows here: the open sheet belongs to the first thread, and this one can end
  // as soon as the call returns.
  ui.reset(new kt_test::UiThread([&] { result = dialogEx(nullptr, nullptr, 4, &again); }));
  ASSERT_TRUE(ui->Joined());
  EXPECT_EQ(result, 0);
  EXPECT_EQ(again.hwndSheet, sheet);
  PostMessageA(sheet, WM_COMMAND, IDOK, 0);
  // The count of 1 belongs to this sheet: the modal sheet's OK above passed no record and is not
  // counted.
  ASSERT_TRUE(kt_test::AwaitedState([] { return g_okCalls.load() == 1; }, "the OK callback"));
  EXPECT_EQ(g_user, 5);
  SetEvent(destroy);
  ASSERT_TRUE(modeless.Joined());
  EXPECT_EQ(modelessResult, 0);
  CloseHandle(destroy);
}

}  // namespace
