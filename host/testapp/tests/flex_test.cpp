// The test program against the scripted scanning control: layout and naming rules, a batch driven
// from the menu as a user would, the start-batch cases, start-up and transport failures, closing,
// and the settings pages' reads and writes.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "api_files.h"
#include "brenvik_flex_dlg.h"
#include "flex_resource.h"
#include "qv_image_format.h"
#include "varrow_control_ids.h"
#include "dialog_driver.h"
#include "emulator_env.h"
#include "export_table.h"
#include "host_tools.h"
#include "text_convert.h"

using kt_test::AwaitedWindow;
using kt_test::Click;
using kt_test::UiThread;

FrameApp g_flexTestApp;

namespace {

using kt_test::Narrow;

// A file that cannot be opened reads as an empty string, which the tests use to show that an image
// was not saved. Binary mode keeps the bytes as they are, so saved images can be compared exactly.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Binary mode matters here: the option texts already carry "\r\n", and text mode would turn that
// into "\r\r\n".
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Splits at "\n" and gives no empty entry for the newline that ends the text. A last line without
// a newline still counts, so a record read while it is being written can end in a partial line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// Registers the control through its own DllRegisterServer, the standard COM entry point. The
// outcome, good or bad, is kept in a static, so the work is done once per program however many
// runs ask for it.
bool RegisterControl() {
  static const bool registered = [] {
    HMODULE control = LoadLibraryA("KtVarrowControl.dll");
    if (!control) return false;
    auto reg = reinterpret_cast<HRESULT(WINAPI*)()>(GetProcAddress(control, "DllRegisterServer"));
    return reg && SUCCEEDED(reg());
  }();
  return registered;
}

// The fixture images, made once per program by ImageMagick.
struct Fixtures {
  // One folder in three spellings: wide for the Windows calls, the host's path for the shell
  // command, and narrow for the lines of the script.
  std::wstring dir;
  std::string host, win;
  bool made = false;
  Fixtures() {
    dir = kt_test::MakeTempDir(L"flexfix");
    host = kt_test::UnixPath(dir);
    win = Narrow(dir);
    std::string out;
    // The commands are joined with "&&", so the exit code is 0 only if the cd and all four
    // conversions succeed. Fronts are 400 by 200 and rears 300 by 150, which lets a test tell the
    // sides apart by size alone.
    made = kt_test::RunHost("cd '" + host + "' && convert -size 400x200 gradient:red-blue -quality 90 front.jpg && "
                            "convert -size 400x200 xc:white -fill black -draw 'rectangle 20,20 200,100' -monochrome "
                            "-compress Group4 front.tif && convert -size 300x150 gradient:green-yellow BMP3:rear.bmp && "
                            "convert -size 300x150 gradient:yellow-black rear.gif", &out) == 0;
  }
};

// Built on the first call, so a test that uses no fixture image does not start ImageMagick. Tests
// assert `made` before they rely on the files.
Fixtures& Images() {
  static Fixtures f;
  return f;
}

// One run of the main dialog against a script, with its options, record and answered boxes.
struct FlexRun {
  std::string dir, record;
  CBrenvikFlexDlg dialog;
  kt_test::ScriptedDialogs boxes;
  HWND hwnd = nullptr;
  INT_PTR result = -99;
  std::unique_ptr<UiThread> thread;

  // The files and variables must be in place before the thread starts, because the dialog and its
  // control come up on that thread at once. The variables belong to the whole process, so runs
  // must follow one another and not overlap.
  FlexRun(const std::string& script, const std::string& generic, const std::string& driver = "", bool scripted = true) {
    dir = Narrow(kt_test::MakeTempDir(L"flexrun")) + "\\";
    record = dir + "record.txt";
    WriteFile(dir + "script.txt", script);
    WriteFile(dir + "GenericOptions.ini", generic);
    WriteFile(dir + "DriverOptions.ini", driver);
    // A null value removes the variable, so an unscripted run does not inherit the script of an
    // earlier test. The temporary path string lives until the call has returned.
    SetEnvironmentVariableA("KT_VARROW_SCRIPT", scripted ? (dir + "script.txt").c_str() : nullptr);
    // The folder is passed without its closing backslash: "C:\t\" becomes "C:\t".
    SetEnvironmentVariableA("KT_VARROW_OPTIONS", dir.substr(0, dir.size() - 1).c_str());
    SetEnvironmentVariableA("KT_VARROW_RECORD", record.c_str());
    EXPECT_TRUE(RegisterControl());
    // COM is set up on the thread that shows the dialog, since an ActiveX control needs a
    // single-threaded apartment with a message loop. It is released only after DoModal has
    // returned and the dialog is gone.
    thread.reset(new UiThread([this] {
      CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      result = dialog.DoModal();
      CoUninitialize();
    }));
  }
  // The window may be gone already when a test closed it itself, hence the IsWindow check. The
  // thread object is destroyed explicitly here, ahead of the members, because its function uses
  // the dialog and writes `result`.
  ~FlexRun() {
    if (hwnd && IsWindow(hwnd)) PostMessageA(hwnd, WM_CLOSE, 0, 0);
    thread.reset();
  }
  // Fills `hwnd`, which Command, AwaitCommand and the destructor depend on, so a test calls this
  // before it touches the menu.
  testing::AssertionResult Started() { return AwaitedWindow(thread->Id(), "", &hwnd); }
  // Reads the file afresh at each call, so a later call can return more lines than an earlier one.
  // Take a copy when several checks must see the same state.
  std::vector<std::string> Record() { return Lines(ReadFile(record)); }
  // Compares whole lines, so the expected text must include the result after "->"; a call that was
  // made but answered differently does not match.
  bool Recorded(const std::string& line) {
    for (const std::string& l : Record())
      if (l == line) return true;
    return false;
  }
  size_t Count(const std::string& line) {
    size_t n = 0;
    for (const std::string& l : Record()) n += l == line;
    return n;
  }
  // The count runs from the start of the run, not from this call. To wait for the end of a second
  // batch a test therefore asks for 2 of "call 50 -> 1"; asking for 1 would return at once on the
  // line of the first batch.
  testing::AssertionResult AwaitRecord(const std::string& line, size_t count = 1) {
    return kt_test::AwaitedState([&] { return Count(line) >= count; }, "the record line " + line);
  }
  // Waits until the menu command is enabled (the transport allows it).
  testing::AssertionResult AwaitCommand(UINT id, bool enabled) {
    return kt_test::AwaitedState(
        [&] {
          const UINT state = GetMenuState(GetMenu(hwnd), id, MF_BYCOMMAND);
          // GetMenuState answers -1 for an item that does not exist, which satisfies neither
          // expectation. Otherwise either flag means the command is off: state 0 gives false,
          // which differs from `enabled` = true, so the wait for an enabled command ends.
          return state != UINT(-1) && bool(state & (MF_GRAYED | MF_DISABLED)) != enabled;
        },
        "menu command " + std::to_string(id));
  }
  // Posted, not sent: a command that opens a modal dialog would hold a sent message until that
  // dialog closes, and the test could not go on to drive it.
  void Command(UINT id) { PostMessageA(hwnd, WM_COMMAND, id, 0); }
  // Begins a batch through the start-batch dialog.
  testing::AssertionResult BeginBatch(const std::string& prefix, const char* screenshot = nullptr) {
    Command(ID_SCAN_BEGINBATCH);
    HWND batch = nullptr;
    auto r = AwaitedWindow(thread->Id(), "Start a Batch", &batch);
    if (!r) return r;
    // An empty prefix leaves the save box and the path as the dialog shows them. The dialog
    // remembers the prefix of an earlier batch in the same run, so "" does not switch saving off.
    if (!prefix.empty()) {
      SendMessageA(kt_test::Control(batch, IDC_SAVE_IMAGES), BM_SETCHECK, BST_CHECKED, 0);
      kt_test::SetText(batch, IDC_PATH, prefix);
    }
    if (screenshot) kt_test::CapturePng(batch, screenshot);
    Click(batch, IDC_BEGIN_SCAN);
    // Success means the dialog has closed, not that the batch is over. Callers wait for "call 50
    // -> 1" or the menu before they look at the results.
    return kt_test::AwaitedGone(batch, "the start-batch dialog");
  }
};

// In an image line the first number is the side (0 front, 1 rear) and the second the kind (0
// bitonal, 1 grayscale, 2 colour). The files deliberately differ in format. The thickness numbers
// are average, maximum and minimum, in that order.
const char kAllImagesScript[] =
    "item\n"
    "  micr c000001c d123456780d 9876543210c\n"
    "  thickness 0.10 0.12 0.09\n"
    "  image 0 0 front.tif\n"
    "  image 1 0 rear.bmp\n"
    "  image 0 1 front.jpg\n"
    "  image 1 1 rear.gif\n"
    "  image 0 2 front.jpg\n"
    "  image 1 2 rear.bmp\n";

// Puts the fixture folder in front of the file name in the script's image lines. Other text in a
// script must not contain "image " with the space, since it would be taken for such a line;
// "images " does not match.
std::string WithImages(const std::string& script) {
  std::string s = script;
  size_t at = 0;
  while ((at = s.find("image ", at)) != std::string::npos) {
    // Skips the two numbers by looking for the spaces behind them. In "image 1 0 rear.bmp",
    // counting from `at`, the spaces are found at 7 and 9, so the file name starts at 10 and the
    // folder is inserted there.
    const size_t file = s.find(' ', s.find(' ', at + 6) + 1) + 1;
    s.insert(file, Images().win + "\\");
    // Resumes behind the word just handled; staying at `at` would find the same line again without
    // end.
    at = file;
  }
  return s;
}

}  // namespace

TEST(FlexRules, FitLayoutTitleAndNames) {
  const struct {
    // Image size, room to fit it in, and the expected size. The side that is derived from the
    // other comes out one pixel below the exact proportion: 2000 by 1000 in 400 by 300 is 400
    // wide, and 400 * 1000 / 2000 = 200 gives 199. A square image in a square room becomes 50 by
    // 49 in the same way.
    int w, h, rw, rh, ew, eh;
  } fits[] = {{2000, 1000, 400, 300, 400, 199}, {2000, 1000, 100, 300, 100, 49}, {1000, 2000, 400, 300, 149, 300},
              {100, 100, 50, 50, 50, 49}};
  for (const auto& f : fits) {
    const SIZE s = CBrenvikFlexDlg::FitImage(f.w, f.h, f.rw, f.rh);
    EXPECT_EQ(f.ew, s.cx) << f.w << "x" << f.h << " in " << f.rw << "x" << f.rh;
    EXPECT_EQ(f.eh, s.cy) << f.w << "x" << f.h << " in " << f.rw << "x" << f.rh;
  }
  // Frames as x, y, width, height in an outer size of 801 by 641 (C = 601).
  const struct {
    int count;
    // The RECTs are used as plain quadruples here: `right` holds a width and `bottom` a height.
    // Where a size does not divide evenly, the last column and row take the rest, so 801 splits
    // into 400 and 401, and 601 into 200, 200 and 201.
    std::vector<RECT> frames;
  } layouts[] = {
      {1, {{0, 0, 801, 601}}},
      {2, {{0, 0, 801, 300}, {0, 300, 801, 301}}},
      {4, {{0, 0, 400, 300}, {400, 0, 401, 300}, {0, 300, 400, 301}, {400, 300, 401, 301}}},
      {3, {{0, 0, 400, 200}, {400, 0, 401, 200}, {0, 200, 400, 200}, {400, 200, 401, 200}, {0, 400, 400, 201}, {400, 400, 401, 201}}},
  };
  for (const auto& l : layouts) {
    const std::vector<RECT> got = CBrenvikFlexDlg::FrameLayout(l.count, 801, 641);
    // Stops the test on a wrong number of frames, because the loop below indexes the expected list
    // by the size of the result.
    ASSERT_EQ(l.frames.size(), got.size()) << l.count;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(l.frames[i].left, got[i].left) << l.count << " " << i;
      EXPECT_EQ(l.frames[i].top, got[i].top) << l.count << " " << i;
      EXPECT_EQ(l.frames[i].right, got[i].right) << l.count << " " << i;
      EXPECT_EQ(l.frames[i].bottom, got[i].bottom) << l.count << " " << i;
    }
  }
  // Counts without a layout of their own, including 0 and 5, fall back to the six frames.
  for (int count : {0, 5, 6, 7}) EXPECT_EQ(6u, CBrenvikFlexDlg::FrameLayout(count, 801, 641).size()) << count;
  const struct {
    const char* stored;
    // Text that is empty, not a number, or outside 1 to 6 gives six windows; 3 is kept as it
    // stands.
    int count;
  } counts[] = {{"", 6}, {"0", 6}, {"1", 1}, {"3", 3}, {"6", 6}, {"7", 6}, {"-2", 6}, {"x", 6}};
  for (const auto& c : counts) EXPECT_EQ(c.count, CBrenvikFlexDlg::WindowCountFromOption(c.stored)) << c.stored;
  const struct {
    const char* in;
    // The trim removes leading characters found among the letters of "Transport", not the word
    // itself. "roaming" loses r, o and a and stops at m, which leaves "ming";
    // "TransportReadyToFeed" stops at the capital R, which is not among those letters.
    const char* out;
  } titles[] = {{"TransportFeeding", "Feeding"}, {"TransportReadyToFeed", "ReadyToFeed"}, {"Idle", "Idle"},
                {"roaming", "ming"}, {"", ""}, {"Transport", ""}};
  for (const auto& t : titles) EXPECT_STREQ(t.out, CBrenvikFlexDlg::TrimStateText(t.in).c_str()) << t.in;
  AString name;
  // The item number is padded to five digits and the image number to two. The call below it fails
  // because a prefix of 300 characters exceeds the system's path limit of 260.
  EXPECT_TRUE(CBrenvikFlexDlg::ImageFileName("C:\\img\\batch", 42, 2, &name));
  EXPECT_STREQ("C:\\img\\batch_00042_02.tif", name.c_str());
  EXPECT_FALSE(CBrenvikFlexDlg::ImageFileName(std::string(300, 'x').c_str(), 1, 1, &name));
}

// A batch from the menu: the start-batch dialog, six images shown and saved with exactly their
// bytes, the item data, the end of the run and a second batch.
TEST(FlexBatch, ABatchShowsAndSavesTheItemImages) {
  ASSERT_TRUE(Images().made);
  // The second item has state 3, so the program must count it and show its number but neither save
  // nor show its image. That makes it possible to check at the end that the images of the first
  // item are still in the windows.
  FlexRun run(WithImages(std::string(kAllImagesScript) +
                         "item\n  state 3\n  image 0 0 front.tif\n"),
              "[OptionalDevices]\r\nNeedFrontImage1=true\r\nNeedRearImage1=TRUE\r\nNeedFrontImage2=true\r\n"
              "NeedRearImage2=true\r\nNeedFrontImage3=true\r\nNeedRearImage3=true\r\n");
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(run.AwaitCommand(ID_SCAN_BEGINBATCH, true));
  EXPECT_FALSE(IsWindowVisible(kt_test::Control(run.hwnd, IDC_VARROW))) << "the band is gone after start-up";
  const std::string prefix = run.dir + "batch";
  ASSERT_TRUE(run.BeginBatch(prefix, "flex_start_batch"));
  // This line comes after the run has ended, so the files, the images and the item data no longer
  // change while the checks below read them from the test's thread.
  ASSERT_TRUE(run.AwaitRecord("call 50 -> 1")) << "the run ended and the program returned to the options";
  ASSERT_TRUE(run.AwaitCommand(ID_SCAN_BEGINBATCH, true));
  EXPECT_TRUE(run.AwaitCommand(ID_SCAN_STOPSCANNING, false));
  // The files hold the image bytes; the second item (state 3) wrote nothing.
  const char* sources[] = {"front.tif", "rear.bmp", "front.jpg", "rear.gif", "front.jpg", "rear.bmp"};
  // Files are numbered in the order of the requested images, front before rear within a kind. The
  // name ends in .tif whatever the format, so the bytes are compared with the source and not
  // judged by the extension.
  for (int k = 1; k <= 6; ++k) {
    char name[32];
    snprintf(name, sizeof name, "_00001_%02d.tif", k);
    EXPECT_EQ(ReadFile(Images().win + "\\" + sources[k - 1]), ReadFile(prefix + name)) << k;
  }
  EXPECT_TRUE(ReadFile(prefix + "_00002_01.tif").empty());
  // The record does not escape quotes inside a text, so the expected line has quotes within
  // quotes.
  EXPECT_TRUE(run.Recorded("call 34 \"Item state != \"VarrowItemInPocket\"; ignoring item.\" -> 1"));
  // The images of the first item are shown, with the sizes of their files.
  const int sizes[6][2] = {{400, 200}, {300, 150}, {400, 200}, {300, 150}, {400, 200}, {300, 150}};
  for (int i = 0; i < 6; ++i) {
    // The dialog's members are read directly from another thread, which is sound here because the
    // batch has ended and nothing has been asked of the program since.
    EXPECT_TRUE(run.dialog.m_images[i].IsValid()) << i;
    EXPECT_EQ(sizes[i][0], run.dialog.m_images[i].Width()) << i;
    EXPECT_EQ(sizes[i][1], run.dialog.m_images[i].Height()) << i;
  }
  // Item data of the second item: its number, no images.
  HWND data = run.dialog.m_itemData.m_hWnd;
  EXPECT_TRUE(IsWindowVisible(data));
  EXPECT_EQ("2", kt_test::Text(data, IDC_ITEM_NUMBER));
  // The second item has no thickness line in the script, and the three values then read as 0
  // instead of keeping those of the first item.
  EXPECT_EQ("Avg: 0, Max: 0, Min: 0", kt_test::Text(data, IDC_ITEM_THICKNESS));
  // Event 7 once a run, its handler's calls seen; DISPID 12 for each item.
  const std::vector<std::string> record = run.Record();
  // Keeps only these four kinds of line and drops the rest, so the comparison is about their
  // relative order and number. Both items appear as "call 12 1 -> 1", the ignored one included.
  std::string order;
  for (const std::string& l : record)
    if (l == "event 7" || l == "call 63 -> 0" || l == "call 62 -> 0" || l == "call 12 1 -> 1") order += l + ";";
  EXPECT_EQ("event 7;call 63 -> 0;call 62 -> 0;call 12 1 -> 1;call 12 1 -> 1;", order);
  // Repaints at once, before the picture is taken; otherwise the capture could show the window
  // before its pending paint.
  RedrawWindow(run.hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  kt_test::CapturePng(run.hwnd, "flex_main_six_images");
  kt_test::CapturePng(data, "flex_item_data");
  // Closing in TransportChangeOptions shuts the transport down and ends.
  PostMessageA(run.hwnd, WM_CLOSE, 0, 0);
  ASSERT_TRUE(kt_test::AwaitedGone(run.hwnd, "the main dialog"));
  EXPECT_TRUE(run.Recorded("call 2 -> 1"));
}

TEST(FlexBatch, MissingImageAndItemData) {
  ASSERT_TRUE(Images().made);
  // The item carries a front bitonal image only, while the options also ask for a rear colour one,
  // so the second request of the run finds nothing.
  FlexRun run(WithImages("item\n  micr c000001c d123456780d 9876543210c\n  thickness 0.10 0.12 0.09\n"
                         "  endorse PAID 1\n  image 0 0 front.tif\n"),
              "[OptionalDevices]\r\nNeedFrontImage1=true\r\nNeedRearImage3=true\r\nNeedRearEndorser=true\r\n",
              "[VarrowZiveDod]\r\nLastNumWindows=3\r\nFixedEndorseString=PAID <C>\r\n");
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(run.AwaitCommand(ID_SCAN_BEGINBATCH, true));
  // The stored window count of 3 is kept, although the frame layout for three windows has six
  // frames.
  EXPECT_EQ(3, run.dialog.m_windowCount);
  const std::string prefix = run.dir + "one";
  ASSERT_TRUE(run.BeginBatch(prefix));
  ASSERT_TRUE(run.AwaitRecord("call 50 -> 1"));
  EXPECT_EQ(ReadFile(Images().win + "\\front.tif"), ReadFile(prefix + "_00001_01.tif"));
  // The number follows the requests, not the kind: the rear colour image is the second one asked
  // for, so its file would have been _02.
  EXPECT_TRUE(ReadFile(prefix + "_00001_02.tif").empty());
  EXPECT_TRUE(run.Recorded("call 35 \"Couldn't get image info that was requested.\" -> 1"));
  EXPECT_FALSE(run.Recorded("call 60 1 2 -> 0")) << "no address asked for a missing image";
  // The stored endorsement goes to the host with its token untouched; what the item data shows
  // further down is the text from the script's own endorse line.
  EXPECT_TRUE(run.Recorded("call 64 1 1 \"PAID <C>\" -> 1"));
  HWND data = run.dialog.m_itemData.m_hWnd;
  EXPECT_EQ("c000001c d123456780d 9876543210c", kt_test::Text(data, IDC_ITEM_MICR));
  EXPECT_EQ("Avg: 0.10, Max: 0.12, Min: 0.09", kt_test::Text(data, IDC_ITEM_THICKNESS));
  EXPECT_EQ("PAID 1", kt_test::Text(data, IDC_ITEM_ENDORSE));
  EXPECT_EQ("1", kt_test::Text(data, IDC_ITEM_NUMBER));
  // The file name too long for the system: reported like a file that cannot be opened.
}

TEST(FlexBatch, StartBatchDialogCases) {
  // The script is empty, so both batches end without an item and the counter keeps the value that
  // the dialog gave it. The feed source is stored in lower case and must still tick the manual
  // drop box on the first opening.
  FlexRun run("", "", "[VarrowZiveDod]\r\nLastFeedSource=manualdrop\r\n");
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(run.AwaitCommand(ID_SCAN_BEGINBATCH, true));
  // The first case ticks the counter box and types "000000012", which is read as 12. The second
  // types "5" but leaves the box unticked, so the number is ignored and the counter is -1. The
  // sources alternate, so that the second opening shows what the first batch stored.
  struct Case {
    bool tick;
    const char* counter;
    bool manual;
    int expectCounter;
    const char* source;
  } cases[] = {{true, "000000012", false, 12, "MainHopper"}, {false, "5", true, -1, "ManualDrop"}};
  bool first = true;
  for (const Case& c : cases) {
    run.Command(ID_SCAN_BEGINBATCH);
    HWND batch = nullptr;
    ASSERT_TRUE(AwaitedWindow(run.thread->Id(), "Start a Batch", &batch));
    EXPECT_EQ("0", kt_test::Text(batch, IDC_COUNTER)) << "the counter starts at 0 each time";
    EXPECT_EQ(BST_UNCHECKED, kt_test::Checked(batch, IDC_SET_COUNTER));
    // The first opening follows the option file; the second follows the first batch, which ran
    // from the main hopper.
    EXPECT_EQ(first ? BST_CHECKED : BST_UNCHECKED, kt_test::Checked(batch, IDC_MANUAL_DROP));
    if (!first) {
      EXPECT_EQ(BST_CHECKED, kt_test::Checked(batch, IDC_SAVE_IMAGES)) << "the prefix of the first run";
      EXPECT_EQ("C:\\x\\p", kt_test::Text(batch, IDC_PATH));
    } else {
      SendMessageA(kt_test::Control(batch, IDC_SAVE_IMAGES), BM_SETCHECK, BST_CHECKED, 0);
      kt_test::SetText(batch, IDC_PATH, "C:\\x\\p");
    }
    if (c.tick) {
      SendMessageA(kt_test::Control(batch, IDC_SET_COUNTER), BM_SETCHECK, BST_CHECKED, 0);
      // BM_SETCHECK changes the box without notifying its parent, so the click's command is sent
      // by hand. Without it the dialog would not enable the counter field.
      SendMessageA(batch, WM_COMMAND, IDC_SET_COUNTER, 0);
      EXPECT_TRUE(IsWindowEnabled(kt_test::Control(batch, IDC_COUNTER)));
    }
    // Setting the text works on a disabled field as well, which is how the second case gets a
    // number that must not be used.
    kt_test::SetText(batch, IDC_COUNTER, c.counter);
    SendMessageA(kt_test::Control(batch, IDC_MANUAL_DROP), BM_SETCHECK, c.manual ? BST_CHECKED : BST_UNCHECKED, 0);
    Click(batch, IDC_BEGIN_SCAN);
    ASSERT_TRUE(kt_test::AwaitedGone(batch, "the start-batch dialog"));
    // The second round has to wait for two such lines, as the one from the first batch is still in
    // the record.
    ASSERT_TRUE(run.AwaitRecord("call 50 -> 1", first ? 1 : 2)) << "the run ended";
    ASSERT_TRUE(run.AwaitCommand(ID_SCAN_BEGINBATCH, true));
    EXPECT_EQ(c.expectCounter, run.dialog.m_itemCounter);
    EXPECT_STREQ(c.source, run.dialog.m_feedSource.c_str());
    EXPECT_TRUE(run.Recorded(std::string("call 41 \"VarrowZiveDod\" \"LastFeedSource\" \"") + c.source + "\" -> 1"));
    // The first argument is the feed source: 2 for the manual drop, 0 for the main hopper.
    EXPECT_TRUE(run.Recorded(std::string("call 6 ") + (c.manual ? "2" : "0") + " 0 -> 1")) << ReadFile(run.record);
    first = false;
  }
}

TEST(FlexFailures, FailedStartUpAndDeadTransportEndTheProgram) {
  {
    // Each run sits in its own block so that it is destroyed before the next one changes the
    // shared environment variables. This one waits for the end of the thread and not for a window,
    // because a failed start-up ends the program by itself.
    FlexRun run("init fail\n", "");
    ASSERT_TRUE(run.thread->Joined());
    ASSERT_TRUE(run.boxes.AwaitRequests(1));
    EXPECT_EQ("Couldn't initialize Varrow.", run.boxes.Requests()[0].text);
  }
  {
    ASSERT_TRUE(Images().made);
    FlexRun run(WithImages("dead 1\nitem\n  image 0 0 front.tif\nitem\n"), "[OptionalDevices]\r\nNeedFrontImage1=true\r\n");
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(run.AwaitCommand(ID_SCAN_BEGINBATCH, true));
    run.Command(ID_SCAN_BEGINBATCH);
    HWND batch = nullptr;
    ASSERT_TRUE(AwaitedWindow(run.thread->Id(), "Start a Batch", &batch));
    Click(batch, IDC_BEGIN_SCAN);
    // Nobody closes the window here: the thread ends because the program ends itself once the
    // transport is dead.
    ASSERT_TRUE(run.thread->Joined());
    ASSERT_TRUE(run.boxes.AwaitRequests(1));
    // Looks at the last box, the one shown before the program ended.
    EXPECT_EQ("The transport is dead.", run.boxes.Requests().back().text);
  }
  {
    // A failing automation call is shown and answers empty; the program goes on.
    FlexRun run("fail 4\n", "");
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(run.boxes.AwaitRequests(1));
    EXPECT_NE(std::string::npos, run.boxes.Requests()[0].text.find("failed the call 4")) << run.boxes.Requests()[0].text;
    ASSERT_TRUE(run.AwaitCommand(ID_SCAN_BEGINBATCH, true));
  }
}

// A run that ends in an exception or delivers no item is told to the user: the exception's text
// with the driver's status, in the item data window, to the host and in the program's output.
TEST(FlexFailures, ARunEndingInAnExceptionOrWithoutItemsIsTold) {
  ASSERT_TRUE(Images().made);
  // The text is given to the script and must come back unchanged, with the status at its end, in
  // the item data window and in the host's record.
  const std::string jam = "Document jam. Open the scanner and take the document out. (driver status VDX_JAM 7)";
  FlexRun run(WithImages("exception 1 " + jam + "\nitem\n  image 0 0 front.tif\n"),
              "[OptionalDevices]\r\nNeedFrontImage1=true\r\n");
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(run.AwaitCommand(ID_SCAN_BEGINBATCH, true));
  ASSERT_TRUE(run.BeginBatch(""));
  const std::string told = "The batch ended in an exception: " + jam;
  // Waits for the host's record of the message first, as the batch runs on another thread and the
  // status window would otherwise be read too early.
  ASSERT_TRUE(run.AwaitRecord("call 35 \"" + told + "\" -> 1"));
  HWND data = run.dialog.m_itemData.m_hWnd;
  EXPECT_EQ(told, kt_test::Text(data, IDC_ITEM_STATUS));
  EXPECT_TRUE(IsWindowVisible(data));
  // The second batch finds no document left.
  ASSERT_TRUE(run.AwaitCommand(ID_SCAN_BEGINBATCH, true));
  ASSERT_TRUE(run.BeginBatch(""));
  ASSERT_TRUE(run.AwaitRecord("call 35 \"The batch delivered no item.\" -> 1"));
  EXPECT_EQ("The batch delivered no item.", kt_test::Text(data, IDC_ITEM_STATUS));
  // One end-of-run line for each batch: the exception must not keep the first from returning to
  // the state in which a new batch can begin.
  ASSERT_TRUE(run.AwaitRecord("call 50 -> 1", 2));
  EXPECT_TRUE(run.boxes.Requests().empty()) << "nothing waits for an answer";
}

// The control's script may begin a batch and close the program once it has ended, as a user
// would: the program runs it like any other.
TEST(FlexBatch, TheControlsScriptBeginsABatchAndClosesTheProgram) {
  ASSERT_TRUE(Images().made);
  // "startup hold" keeps the transport from becoming ready until the release message arrives.
  // Without it the program could run the batch and close before Started had found its window.
  FlexRun run(WithImages("startup hold\nbatch\nclose\nitem\n  image 0 0 front.tif\nitem\n  image 0 0 front.tif\n"),
              "[OptionalDevices]\r\nNeedFrontImage1=true\r\n");
  ASSERT_TRUE(run.Started());
  PostMessageA(kt_test::Control(run.hwnd, IDC_VARROW), VARROW_RELEASE_MESSAGE, 0, 0);
  ASSERT_TRUE(kt_test::AwaitedGone(run.hwnd, "the main dialog"));
  // The arguments 0 0 are the main hopper, the feed source that is used when nothing is stored.
  EXPECT_EQ(1u, run.Count("call 6 0 0 -> 1")) << "one batch, started by the program";
  // One for each of the two items in the script, so the program did not close before the batch was
  // through.
  EXPECT_EQ(2u, run.Count("event 13"));
  EXPECT_TRUE(run.Recorded("call 2 -> 1")) << "closed in TransportChangeOptions: the transport shut down";
}

// Closing is refused while feeding and accepted after Stop Scanning ended the run.
TEST(FlexBatch, ClosingWhileFeedingAndStopScanning) {
  ASSERT_TRUE(Images().made);
  FlexRun run(WithImages("pause 1\nitem\n  image 0 0 front.tif\nitem\n  image 0 0 front.tif\n"),
              "[OptionalDevices]\r\nNeedFrontImage1=true\r\n");
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(run.AwaitCommand(ID_SCAN_BEGINBATCH, true));
  ASSERT_TRUE(run.BeginBatch(""));
  // The script now holds the batch open between its two items, so the program is certain to be
  // feeding when the close message arrives.
  ASSERT_TRUE(run.AwaitRecord("paused"));
  EXPECT_TRUE(run.AwaitCommand(ID_SCAN_STOPSCANNING, true));
  PostMessageA(run.hwnd, WM_CLOSE, 0, 0);
  ASSERT_TRUE(run.boxes.AwaitRequests(1));
  EXPECT_EQ("Please stop feeding before exiting the application.", run.boxes.Requests()[0].text);
  EXPECT_TRUE(IsWindow(run.hwnd));
  run.Command(ID_SCAN_STOPSCANNING);
  // The stop must be in the record before the control is released. The other way round, the second
  // item could be fed before the stop took effect, and the check for it below would depend on
  // timing.
  ASSERT_TRUE(run.AwaitRecord("call 7 -> 1"));
  PostMessageA(kt_test::Control(run.hwnd, IDC_VARROW), VARROW_RELEASE_MESSAGE, 0, 0);
  ASSERT_TRUE(run.AwaitRecord("call 50 -> 1"));
  EXPECT_FALSE(run.Recorded("call 9 -> 2")) << "no second item after Stop Scanning";
  // The same message that was refused before is accepted now that the run has ended.
  PostMessageA(run.hwnd, WM_CLOSE, 0, 0);
  ASSERT_TRUE(kt_test::AwaitedGone(run.hwnd, "the main dialog"));
}

TEST(FlexStartup, StartupBand) {
  FlexRun run("startup hold\n", "");
  ASSERT_TRUE(run.Started());
  HWND control = kt_test::Control(run.hwnd, IDC_VARROW);
  // The band is shown by the program's own thread, some time after the window exists, so its
  // visibility is awaited and not checked once.
  ASSERT_TRUE(kt_test::AwaitedState([&] { return IsWindowVisible(control) != FALSE; }, "the band"));
  EXPECT_EQ("Waiting for the transport to initialize.", kt_test::Text(control));
  RECT band, outer;
  GetWindowRect(control, &band);
  GetWindowRect(run.hwnd, &outer);
  // The control itself serves as the band: 36 pixels high and as wide as the main window with its
  // borders.
  EXPECT_EQ(36, band.bottom - band.top);
  EXPECT_EQ(outer.right - outer.left, band.right - band.left);
  EXPECT_EQ(MF_GRAYED, GetMenuState(GetMenu(run.hwnd), ID_SCAN_BEGINBATCH, MF_BYCOMMAND) & MF_GRAYED);
  kt_test::CapturePng(run.hwnd, "flex_startup_band");
  PostMessageA(control, VARROW_RELEASE_MESSAGE, 0, 0);
  ASSERT_TRUE(run.AwaitCommand(ID_SCAN_BEGINBATCH, true));
  // No wait is needed here: by the time the menu command is enabled the band must already be
  // hidden.
  EXPECT_FALSE(IsWindowVisible(control));
}

namespace {

// The settings sheet of a started run, opened from the menu.
struct SheetRun {
  // Refers to the run and does not own it, so the FlexRun must be declared first and outlive this
  // object.
  FlexRun& run;
  HWND sheet = nullptr;
  explicit SheetRun(FlexRun& r) : run(r) {}
  // The settings command is sent only once a batch could begin, which shows that start-up is over.
  testing::AssertionResult Open() {
    auto started = run.Started();
    if (!started) return started;
    auto ready = run.AwaitCommand(ID_SCAN_BEGINBATCH, true);
    if (!ready) return ready;
    run.Command(ID_OPTIONS_SETTINGS);
    return AwaitedWindow(run.thread->Id(), "KT-40/KT-70 Setup", &sheet);
  }
  // Selecting a page creates it if it has not been shown yet, and that is when it reads its
  // options. Since pages that were not opened write nothing on OK, the calls to this method also
  // decide which writes a test will see.
  HWND Page(int index) {
    SendMessageA(sheet, PSM_SETCURSEL, WPARAM(index), 0);
    return reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
  }
  // The option writes recorded from the given line on, as "gen|drv SECTION KEY VALUE -> result".
  std::vector<std::string> Writes(size_t from = 0) {
    // Call 38 writes a generic option and call 41 a driver option; both prefixes are 8 characters
    // long with their closing space. Tests pass the length of the record just before OK as `from`,
    // which leaves out writes made earlier in the run.
    std::vector<std::string> out;
    const std::vector<std::string> record = run.Record();
    for (size_t i = from; i < record.size(); ++i) {
      const std::string& l = record[i];
      if (l.compare(0, 8, "call 38 ") == 0) out.push_back("gen " + l.substr(8));
      if (l.compare(0, 8, "call 41 ") == 0) out.push_back("drv " + l.substr(8));
    }
    return out;
  }
  // The pages write while the sheet is closing, so the record is complete once the sheet is gone.
  testing::AssertionResult Ok() {
    Click(sheet, IDOK);
    return kt_test::AwaitedGone(sheet, "the settings sheet");
  }
};

// Comparing two joined texts makes a failure show the differing lines, which a comparison of
// vectors would not do as clearly.
std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

}  // namespace

// The imaging page reads with its clamps and writes in its order; the other pages are opened too.
TEST(FlexSettings, ImagingReadsClampsAndWritesInOrder) {
  // Several stored values are outside their range or spelled differently on purpose, so that the
  // reads below show the correction and the writes show what is kept. The script makes the MICR
  // sensitivity available and gives the fonts for the OCR page.
  FlexRun run("reply IsMICRSensitivityAvailable 1\ninfo OcrReader1 Fonts OCR A,,E13B\n",
              "[OptionalDevices]\r\nNeedFrontImage1=true\r\nNeedIQA=true\r\nNeedIQAUpstream=TRUE\r\n"
              "[OcrReader1]\r\nFont=\"ocr\"\r\nRight=12\r\n",
              "[Imaging]\r\nJpegQuality=0\r\nFrontContrast=9\r\nBackBrightness=300\r\nEdgeEmphasis=7\r\n"
              "[FrontBitonalImage]\r\nImageMode=dither\r\nResolution=150\r\nTextEnhancedBrightness=-4\r\n"
              "[RearGrayscaleImage]\r\nImageMode=8bit\r\nResolution=300\r\n"
              "[MICR]\r\nSensitivity=300\r\nPlurality=17\r\n[Endorser]\r\nPrintSide=TrailEdge\r\nYPosition=200\r\n");
  SheetRun s(run);
  ASSERT_TRUE(s.Open());
  HWND page = s.Page(0);
  // Out-of-range numbers move to the nearest limit: quality 0 becomes 1, contrast 9 becomes 7 and
  // brightness 300 becomes 255. The rear contrast is not stored and shows its default of 4.
  EXPECT_EQ("1", kt_test::Text(page, IDC_IMG_JPEG));
  EXPECT_EQ("7", kt_test::Text(page, IDC_IMG_FCONTRAST));
  EXPECT_EQ("4", kt_test::Text(page, IDC_IMG_RCONTRAST));
  EXPECT_EQ("255", kt_test::Text(page, IDC_IMG_RBRIGHT));
  // The stored 7 matches no entry of the list, and CB_GETCURSEL answers -1 when nothing is
  // selected.
  EXPECT_EQ(-1, int(SendMessageA(kt_test::Control(page, IDC_IMG_EDGE), CB_GETCURSEL, 0, 0)));
  EXPECT_EQ(BST_CHECKED, kt_test::Checked(page, IDC_IMG_IQA));
  EXPECT_EQ(BST_CHECKED, kt_test::Checked(page, IDC_IMG_AUTOSIZE));
  // The first entry (sorted) is Front Bitonal, enabled, with its mode read as "Dither".
  EXPECT_EQ("Front Bitonal Settings", kt_test::Text(page, IDC_IMG_GROUP));
  EXPECT_EQ("Dither", kt_test::Text(page, IDC_IMG_BITONAL_MODE));
  // The stored 150 is not kept; the page shows 100. An option that is not stored shows 200
  // instead, as the test of the unset options checks.
  EXPECT_EQ("100", kt_test::Text(page, IDC_IMG_RESOLUTION));
  EXPECT_FALSE(IsWindowEnabled(kt_test::Control(page, IDC_IMG_BRIGHT))) << "only FineTextFiltering has a brightness";
  kt_test::CapturePng(s.sheet, "flex_settings_imaging");
  HWND endorsing = s.Page(1);
  EXPECT_EQ("80", kt_test::Text(endorsing, IDC_END_OFFSET)) << "200 on the trailing edge";
  EXPECT_EQ(BST_CHECKED, kt_test::Checked(endorsing, IDC_END_SMALL));
  kt_test::CapturePng(s.sheet, "flex_settings_endorsing");
  HWND ocr = s.Page(2);
  const HWND fonts = kt_test::Control(ocr, IDC_OCR_FONT);
  // The host's list "OCR A,,E13B" gives three entries, a blank one at the top among them.
  ASSERT_EQ(3, int(SendMessageA(fonts, CB_GETCOUNT, 0, 0)));
  char first[32] = {};
  SendMessageA(fonts, CB_GETLBTEXT, 0, LPARAM(first));
  EXPECT_STREQ("", first);
  char chosen[32] = {};
  SendMessageA(fonts, CB_GETLBTEXT, WPARAM(SendMessageA(fonts, CB_GETCURSEL, 0, 0)), LPARAM(chosen));
  // The stored font is "ocr", which selects "OCR A": the beginning of the name is enough, in any
  // case. OK then writes the full name back.
  EXPECT_STREQ("OCR A", chosen);
  EXPECT_EQ("12", kt_test::Text(ocr, IDC_OCR_RIGHT));
  kt_test::CapturePng(s.sheet, "flex_settings_ocr");
  HWND micr = s.Page(3);
  // A sensitivity of 300 does not move to the nearest limit but becomes 0, while the plurality of
  // 17 is kept.
  EXPECT_EQ("0", kt_test::Text(micr, IDC_MICR_SENSITIVITY));
  EXPECT_EQ("17", kt_test::Text(micr, IDC_MICR_PLURALITY));
  kt_test::CapturePng(s.sheet, "flex_settings_micr");
  // Marks the place in the record, so that only the writes caused by OK are compared.
  const size_t before = run.Record().size();
  ASSERT_TRUE(s.Ok());
  const std::vector<std::string> writes = s.Writes(before);
  // The pages write in their order in the sheet. For each image the need key comes first, then the
  // resolution, then the mode for bitonal and grayscale, and a brightness for bitonal alone.
  // NeedImaging follows the six images and is true here because one of them is wanted. The stored
  // brightness of -4 is written back as 128.
  const std::vector<std::string> expected = {
      "drv \"Imaging\" \"EdgeEmphasis\" \"-1\" -> 1",
      "drv \"Imaging\" \"JpegQuality\" \"1\" -> 1",
      "drv \"Imaging\" \"FrontBrightness\" \"128\" -> 1",
      "drv \"Imaging\" \"BackBrightness\" \"255\" -> 1",
      "drv \"Imaging\" \"FrontContrast\" \"7\" -> 1",
      "drv \"Imaging\" \"BackContrast\" \"4\" -> 1",
      "drv \"Imaging\" \"Autosize\" \"true\" -> 1",
      "drv \"Imaging\" \"BackgroundErase\" \"false\" -> 1",
      "drv \"Imaging\" \"Negative\" \"false\" -> 1",
      "drv \"Imaging\" \"Deskew\" \"false\" -> 1",
      "gen \"OptionalDevices\" \"NeedIQA\" \"true\" -> 1",
      "gen \"OptionalDevices\" \"NeedIQAUpstream\" \"true\" -> 1",
      "gen \"OptionalDevices\" \"NeedFrontImage1\" \"true\" -> 1",
      "drv \"FrontBitonalImage\" \"Resolution\" \"100\" -> 1",
      "drv \"FrontBitonalImage\" \"ImageMode\" \"Dither\" -> 1",
      "drv \"FrontBitonalImage\" \"TextEnhancedBrightness\" \"128\" -> 1",
      "gen \"OptionalDevices\" \"NeedRearImage1\" \"false\" -> 1",
      "drv \"RearBitonalImage\" \"Resolution\" \"200\" -> 1",
      "drv \"RearBitonalImage\" \"ImageMode\" \"FineTextFiltering\" -> 1",
      "drv \"RearBitonalImage\" \"TextEnhancedBrightness\" \"128\" -> 1",
      "gen \"OptionalDevices\" \"NeedFrontImage2\" \"false\" -> 1",
      "drv \"FrontGrayscaleImage\" \"Resolution\" \"200\" -> 1",
      "drv \"FrontGrayscaleImage\" \"ImageMode\" \"8Bit\" -> 1",
      "gen \"OptionalDevices\" \"NeedRearImage2\" \"false\" -> 1",
      "drv \"RearGrayscaleImage\" \"Resolution\" \"300\" -> 1",
      "drv \"RearGrayscaleImage\" \"ImageMode\" \"8Bit\" -> 1",
      "gen \"OptionalDevices\" \"NeedFrontImage3\" \"false\" -> 1",
      "drv \"FrontColorImage\" \"Resolution\" \"200\" -> 1",
      "gen \"OptionalDevices\" \"NeedRearImage3\" \"false\" -> 1",
      "drv \"RearColorImage\" \"Resolution\" \"200\" -> 1",
      "gen \"OptionalDevices\" \"NeedImaging\" \"true\" -> 1",
      // endorsing
      "gen \"OptionalDevices\" \"NeedRearEndorser\" \"false\" -> 1",
      "drv \"VarrowZiveDod\" \"FixedEndorseString\" \"\" -> 1",
      "drv \"Endorser\" \"PrintSide\" \"TrailEdge\" -> 1",
      "drv \"Endorser\" \"YPosition\" \"80\" -> 1",
      "drv \"Endorser\" \"Font\" \"Small\" -> 1",
      // OCR
      "gen \"OptionalDevices\" \"NeedOcr\" \"false\" -> 1",
      "gen \"OptionalDevices\" \"NeedOcrReader1\" \"false\" -> 1",
      "gen \"OcrReader1\" \"Right\" \"12\" -> 1",
      "gen \"OcrReader1\" \"Width\" \"\" -> 1",
      "gen \"OcrReader1\" \"Height\" \"\" -> 1",
      "gen \"OcrReader1\" \"VerticalCenter\" \"\" -> 1",
      "gen \"OcrReader1\" \"Font\" \"OCR A\" -> 1",
      // MICR
      "gen \"OptionalDevices\" \"NeedDoubleDocDetection\" \"false\" -> 1",
      "drv \"MICR\" \"Sensitivity\" \"0\" -> 1",
      "drv \"MICR\" \"Plurality\" \"17\" -> 1",
      "drv \"General\" \"DFDThicknessReference\" \"0\" -> 1",
      "drv \"General\" \"DFDThicknessReferenceMin\" \"0\" -> 1",
  };
  // Compares the whole list, so an extra write or a changed order fails just like a wrong value. A
  // new option on a page has to be added here at its place.
  EXPECT_EQ(Joined(expected), Joined(writes));
}

// A generic option file that cannot be written: the imaging page stops at the first need key, with the host's
// explanation; without sensitivity support the MICR page writes neither value.
TEST(FlexSettings, AFailingWriteStopsThePage) {
  FlexRun run("", "[OptionalDevices]\r\nNeedFrontImage1=true\r\n", "[MICR]\r\nSensitivity=40\r\n");
  SheetRun s(run);
  ASSERT_TRUE(s.Open());
  // Opens the first page and the last, and leaves out endorsing and OCR, so that the boxes counted
  // below can come from these two alone.
  s.Page(0);
  HWND micr = s.Page(3);
  EXPECT_EQ("N/A", kt_test::Text(micr, IDC_MICR_SENSITIVITY));
  EXPECT_FALSE(IsWindowEnabled(kt_test::Control(micr, IDC_MICR_SENSITIVITY)));
  // The generic option file cannot be written while another program holds it.
  HANDLE held = CreateFileA((run.dir + "GenericOptions.ini").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  const size_t before = run.Record().size();
  // The sheet closes even though writes fail; the failures are told in boxes, which are answered
  // without the test's help.
  ASSERT_TRUE(s.Ok());
  CloseHandle(held);
  const std::string writes = Joined(s.Writes(before));
  EXPECT_NE(std::string::npos, writes.find("gen \"OptionalDevices\" \"NeedFrontImage1\" \"true\" -> 0")) << writes;
  // These keys come after the failed one in the page's order, so their absence shows that the page
  // stopped there.
  EXPECT_EQ(std::string::npos, writes.find("FrontBitonalImage")) << writes;
  EXPECT_EQ(std::string::npos, writes.find("NeedImaging")) << writes;
  EXPECT_EQ(std::string::npos, writes.find("\"MICR\"")) << writes;
  // The MICR page behaves differently from the imaging page: its own generic key fails too, yet it
  // goes on to the driver options that follow.
  EXPECT_NE(std::string::npos, writes.find("DFDThicknessReferenceMin")) << writes;
  const std::vector<kt_test::ScriptedDialogs::Request> boxes = run.boxes.Requests();
  ASSERT_EQ(2u, boxes.size());  // the imaging page's need key, the MICR page's double-feed key
  // The text must begin with the program's sentence, followed by the host's explanation; the rest
  // of that is left open because it depends on the path.
  EXPECT_EQ(0u, boxes[0].text.find("Couldn't set a generic option.  Is your file read-only?\r\nThe option file "))
      << boxes[0].text;
}

// With nothing stored, the pages show what the plug-in does with an unset option: images as
// scanned (no negative, no deskew, background kept, the driver's middle contrast), 200 dpi, 256
// grey levels, and the endorsement 40 from the leading edge.
TEST(FlexSettings, UnsetOptionsShowThePluginsDefaults) {
  // Both option files are empty, so the values below are the pages' own defaults and not something
  // read from the host.
  FlexRun run("", "");
  SheetRun s(run);
  ASSERT_TRUE(s.Open());
  HWND imaging = s.Page(0);
  const struct {
    int control;
    const char* text;
  } texts[] = {{IDC_IMG_EDGE, "3"},      {IDC_IMG_JPEG, "75"},     {IDC_IMG_FCONTRAST, "4"},
               {IDC_IMG_RCONTRAST, "4"}, {IDC_IMG_FBRIGHT, "128"}, {IDC_IMG_RBRIGHT, "128"}};
  for (const auto& t : texts) EXPECT_EQ(t.text, kt_test::Text(imaging, t.control)) << t.control;
  const struct {
    int control;
    int state;
  } checks[] = {{IDC_IMG_AUTOSIZE, BST_CHECKED},
                {IDC_IMG_NEGATIVE, BST_UNCHECKED},
                {IDC_IMG_DESKEW, BST_UNCHECKED},
                {IDC_IMG_BGERASE, BST_UNCHECKED}};
  for (const auto& c : checks) EXPECT_EQ(c.state, kt_test::Checked(imaging, c.control)) << c.control;
  // The first image (Front Bitonal): 200 dpi, text enhancement at 128.
  EXPECT_EQ("200", kt_test::Text(imaging, IDC_IMG_RESOLUTION));
  EXPECT_EQ("FineTextFiltering", kt_test::Text(imaging, IDC_IMG_BITONAL_MODE));
  EXPECT_EQ("128", kt_test::Text(imaging, IDC_IMG_BRIGHT));
  HWND endorsing = s.Page(1);
  EXPECT_EQ("40", kt_test::Text(endorsing, IDC_END_OFFSET));
  const size_t before = run.Record().size();
  ASSERT_TRUE(s.Ok());
  const std::string writes = Joined(s.Writes(before));
  // Looks for single lines and not for the full list, since the order is covered by the imaging
  // test. OK writes the defaults out, so after it they are stored options.
  for (const char* write : {"drv \"Imaging\" \"Negative\" \"false\" -> 1", "drv \"Imaging\" \"Deskew\" \"false\" -> 1",
                            "drv \"Imaging\" \"BackgroundErase\" \"false\" -> 1", "drv \"Imaging\" \"FrontContrast\" \"4\" -> 1",
                            "drv \"FrontGrayscaleImage\" \"Resolution\" \"200\" -> 1",
                            "drv \"FrontGrayscaleImage\" \"ImageMode\" \"8Bit\" -> 1",
                            "drv \"RearColorImage\" \"Resolution\" \"200\" -> 1",
                            "drv \"Endorser\" \"YPosition\" \"40\" -> 1"})
    EXPECT_NE(std::string::npos, writes.find(write)) << write << "\n" << writes;
}

TEST(FlexSettings, SpecialCharactersAndPositionRule) {
  FlexRun run("", "[OptionalDevices]\r\nNeedRearEndorser=true\r\n", "[Endorser]\r\nYPosition=200\r\n");
  SheetRun s(run);
  ASSERT_TRUE(s.Open());
  HWND page = s.Page(1);
  EXPECT_EQ("200", kt_test::Text(page, IDC_END_OFFSET)) << "200 on the leading edge";
  // Trail edge: the offset falls to 80.
  SendMessageA(kt_test::Control(page, IDC_END_POSITION), CB_SETCURSEL, 1, 0);
  // CB_SETCURSEL does not notify the parent, so the selection change is sent by hand; it is this
  // message that makes the page apply the limit to the offset.
  SendMessageA(page, WM_COMMAND, MAKEWPARAM(IDC_END_POSITION, CBN_SELCHANGE), LPARAM(kt_test::Control(page, IDC_END_POSITION)));
  EXPECT_EQ("80", kt_test::Text(page, IDC_END_OFFSET));
  // The popup, then a token into the selection.
  Click(page, IDC_END_SPECIAL);
  HWND popup = nullptr;
  // "#32768" is the window class of Windows menus. The popup appears on the program's thread, so
  // the search is repeated until it is found and visible.
  ASSERT_TRUE(kt_test::AwaitedState([&] { return (popup = FindWindowA("#32768", nullptr)) && IsWindowVisible(popup); },
                                    "the special characters popup"));
  kt_test::CapturePng(popup, "flex_special_characters");
  // Ends the menu without choosing an entry. The token is sent as a command below, so the test
  // does not depend on where the popup lies on the screen.
  PostMessageA(page, WM_CANCELMODE, 0, 0);
  ASSERT_TRUE(kt_test::AwaitedState([&] { return !IsWindowVisible(popup); }, "the popup's end"));
  kt_test::SetText(page, IDC_END_STRING, "PAID ");
  // Puts the caret behind the fifth character, the space after "PAID", since the token replaces
  // the selection and an empty selection makes it an insertion.
  SendMessageA(kt_test::Control(page, IDC_END_STRING), EM_SETSEL, 5, 5);
  SendMessageA(page, WM_COMMAND, 32790, 0);
  EXPECT_EQ("PAID <DMY>", kt_test::Text(page, IDC_END_STRING));
  const size_t before = run.Record().size();
  ASSERT_TRUE(s.Ok());
  const std::string writes = Joined(s.Writes(before));
  EXPECT_NE(std::string::npos, writes.find("drv \"VarrowZiveDod\" \"FixedEndorseString\" \"PAID <DMY>\" -> 1")) << writes;
  EXPECT_NE(std::string::npos, writes.find("drv \"Endorser\" \"Font\" \"Small\" -> 1")) << writes;
  EXPECT_EQ(std::string::npos, writes.find("NeedOcr")) << "pages never opened write nothing";
}

namespace {

// The host's program folder for the real road: the plug-in, and the driver with both scanner
// layers in its "API Files"; empty when a file could not be copied.
std::wstring RoadProgram() {
  const std::wstring program = kt_test::MakeTempDir(L"flexroad");
  const bool copied = CopyFileW(kt_test::BinPath(L"Brenvik-KT40KT70KTS1.dll").c_str(),
                                (program + L"\\Brenvik-KT40KT70KTS1.dll").c_str(), FALSE) &&
                      kt_test::CopyApiFiles(program);
  return copied ? program : std::wstring();
}

// The emulated scanner's hopper holds `count` documents, numbered from 1 in their code lines.
bool LoadHopper(int count) {
  kt_emu::ScannerDevice* device = ServiceDevice(L"sti.dll");
  if (!device) return false;
  std::vector<kt_emu::DocumentSpec> documents(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    documents[size_t(i)].number = i + 1;
    documents[size_t(i)].codeLine = kt_emu::DefaultCodeLine(i + 1);
  }
  device->LoadHopper(documents);
  return true;
}

}  // namespace

// The real road: the control's host stand-in runs the current plug-in, which drives the driver and
// the scanner layer against the emulated KT-70 and three cheques. The program is driven as a
// user would; the saved files hold exactly the images, which tiffinfo and djpeg read.
TEST(FlexRoad, ABatchThroughThePluginAndTheEmulator) {
  ASSERT_TRUE(LoadHopper(3));
  const std::wstring program = RoadProgram();
  ASSERT_FALSE(program.empty());
  // Set before the run is constructed, since the constructor starts the program's thread and the
  // control looks for the plug-in from there.
  SetEnvironmentVariableW(L"KT_VARROW_PROGRAM", program.c_str());
  // The last argument is false, so no script is set and the items come from the plug-in. One image
  // of each kind is asked for, from different sides, and these three requests give the file
  // numbers 01 to 03.
  FlexRun run("",
              "[OptionalDevices]\r\nNeedImaging=true\r\nNeedFrontImage1=true\r\nNeedRearImage2=true\r\n"
              "NeedRearImage3=true\r\n",
              "[FrontBitonalImage]\r\nImageFormat=TIFF\r\nResolution=200\r\n"
              "[RearGrayscaleImage]\r\nImageFormat=JPEG\r\nResolution=100\r\n"
              "[RearColorImage]\r\nImageFormat=TIFF\r\nResolution=100\r\n",
              false);
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(run.AwaitCommand(ID_SCAN_BEGINBATCH, true)) << ReadFile(run.record);
  const std::string prefix = run.dir + "road";
  ASSERT_TRUE(run.BeginBatch(prefix));
  ASSERT_TRUE(run.AwaitRecord("call 50 -> 1")) << ReadFile(run.record);
  // Cleared again so that later tests in this process go back to the scripted control without a
  // plug-in folder.
  SetEnvironmentVariableW(L"KT_VARROW_PROGRAM", nullptr);
  // Three items, three files each: the front TIFF, the rear JPEG and the rear colour page as the
  // driver's JPEG-compressed TIFF, read by the outside tools.
  for (int item = 1; item <= 3; ++item) {
    char name[32];
    snprintf(name, sizeof name, "_%05d_01.tif", item);
    const std::string tiff = prefix + name;
    snprintf(name, sizeof name, "_%05d_02.tif", item);
    const std::string jpeg = prefix + name;
    snprintf(name, sizeof name, "_%05d_03.tif", item);
    const std::string jpegTiff = prefix + name;
    const auto itemAndRecord = [&] { return std::to_string(item) + "\n" + ReadFile(run.record); };
    // "II*" begins a little-endian TIFF and FF D8 a JPEG. The formats are checked before the
    // outside tools run, so a wrong or empty file stops the test with the record in the message.
    ASSERT_EQ("II*", ReadFile(tiff).substr(0, 3)) << itemAndRecord();
    ASSERT_EQ("\xFF\xD8", ReadFile(jpeg).substr(0, 2)) << itemAndRecord();
    ASSERT_EQ("II*", ReadFile(jpegTiff).substr(0, 3)) << itemAndRecord();
    std::string out;
    for (const std::string& file : {tiff, jpegTiff}) {
      EXPECT_EQ(0, kt_test::RunHost("tiffinfo '" + kt_test::UnixPath(kt_test::Widen(file)) + "'", &out)) << out;
    }
    EXPECT_EQ(0, kt_test::RunHost("djpeg '" + kt_test::UnixPath(kt_test::Widen(jpeg)) + "' > /dev/null", &out)) << out;
  }
  // The last colour page shown is the JPEG put together from the driver's TIFF page: djpeg decodes
  // that block to the same pixels, at the page's size.
  {
    const std::string page = ReadFile(prefix + "_00003_03.tif");
    QvTiffImage reader;
    // Goes in as the size of the file and comes back as the size of the JPEG block, which is what
    // is written out for djpeg.
    size_t length = page.size();
    const uint8_t* block = reader.GetJpegData(reinterpret_cast<const uint8_t*>(page.data()), &length, 0);
    ASSERT_NE(nullptr, block);
    WriteFile(run.dir + "page.jpg", std::string(reinterpret_cast<const char*>(block), length));
    std::wstring folder = kt_test::Widen(run.dir);
    std::string out;
    ASSERT_EQ(0, kt_test::RunHost("cd '" + kt_test::UnixPath(folder) + "' && djpeg -pnm page.jpg > page.ppm", &out)) << out;
    const std::string ppm = ReadFile(run.dir + "page.ppm");
    int width = 0, height = 0, max = 0, used = 0;
    // The "%n" is not counted in the result, so 3 means that width, height and maximum were read.
    // `used` is then the offset just past the maximum. The literal "P6" also makes sure that djpeg
    // produced colour and not grey.
    ASSERT_EQ(3, sscanf(ppm.c_str(), "P6 %d %d %d%n", &width, &height, &max, &used)) << ppm.substr(0, 20);
    const FlexImage& shown = run.dialog.m_images[2];
    ASSERT_EQ(width, shown.Width());
    ASSERT_EQ(height, shown.Height());
    // One whitespace character separates the header from the pixels, hence the + 1. With "P6 2 1
    // 255" `used` is 10, the pixels start at 11, and two pixels of 3 bytes make 17 in all. The
    // size is asserted first so that the loops below stay inside the buffer.
    ASSERT_EQ(size_t(used) + 1 + size_t(width) * height * 3, ppm.size());
    const uint8_t* pixels = reinterpret_cast<const uint8_t*>(ppm.data()) + used + 1;
    // Counts the differences and checks once, so a wrong image gives one failure and not one per
    // pixel.
    int differing = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const uint8_t* q = pixels + (size_t(y) * width + x) * 3;
        // Joins the three bytes with red highest, as Pixel returns them: 1, 2, 3 becomes 0x010203.
        differing += shown.Pixel(x, y) != (uint32_t(q[0]) << 16 | uint32_t(q[1]) << 8 | q[2]);
      }
    EXPECT_EQ(0, differing);
  }
  EXPECT_TRUE(ReadFile(prefix + "_00004_01.tif").empty());
  // The last item's data: the emulator's code line in the host's letters, the thickness.
  HWND data = run.dialog.m_itemData.m_hWnd;
  EXPECT_EQ("3", kt_test::Text(data, IDC_ITEM_NUMBER));
  EXPECT_EQ("c000003c d123456780d 9876543210c", kt_test::Text(data, IDC_ITEM_MICR));
  // Checks only how the text starts, because the numbers come from the emulated scanner and not
  // from the test.
  EXPECT_EQ(0u, kt_test::Text(data, IDC_ITEM_THICKNESS).find("Avg: ")) << kt_test::Text(data, IDC_ITEM_THICKNESS);
  EXPECT_TRUE(run.dialog.m_images[0].IsValid());
  EXPECT_TRUE(run.dialog.m_images[1].IsValid());
  EXPECT_TRUE(run.dialog.m_images[2].IsValid());
  RedrawWindow(run.hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  kt_test::CapturePng(run.hwnd, "flex_main_emulated_batch");
  kt_test::CapturePng(data, "flex_item_data_emulated");
  PostMessageA(run.hwnd, WM_CLOSE, 0, 0);
  ASSERT_TRUE(kt_test::AwaitedGone(run.hwnd, "the main dialog"));
}

// On the real road too, closing is refused while the scanner feeds, and Stop Scanning ends the
// batch before the hopper is empty; then the program closes.
TEST(FlexRoad, ClosingWhileTheScannerFeedsAndStopScanning) {
  // Large enough that the scanner is still feeding when the close message and then the stop
  // arrive; with a few documents the batch could end first and the close would be accepted.
  const int documents = 500;
  ASSERT_TRUE(LoadHopper(documents));
  const std::wstring program = RoadProgram();
  ASSERT_FALSE(program.empty());
  SetEnvironmentVariableW(L"KT_VARROW_PROGRAM", program.c_str());
  FlexRun run("", "[OptionalDevices]\r\nNeedImaging=true\r\nNeedFrontImage1=true\r\n",
              "[FrontBitonalImage]\r\nImageFormat=TIFF\r\nResolution=200\r\n", false);
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(run.AwaitCommand(ID_SCAN_BEGINBATCH, true)) << ReadFile(run.record);
  ASSERT_TRUE(run.BeginBatch(""));
  SetEnvironmentVariableW(L"KT_VARROW_PROGRAM", nullptr);
  HWND data = run.dialog.m_itemData.m_hWnd;
  // An empty field gives 0 through atoi, so the wait ends when the number of a real item is shown.
  ASSERT_TRUE(kt_test::AwaitedState([&] { return atoi(kt_test::Text(data, IDC_ITEM_NUMBER).c_str()) >= 1; },
                                    "the first item"));
  PostMessageA(run.hwnd, WM_CLOSE, 0, 0);
  ASSERT_TRUE(run.boxes.AwaitRequests(1));
  EXPECT_EQ("Please stop feeding before exiting the application.", run.boxes.Requests()[0].text);
  EXPECT_TRUE(IsWindow(run.hwnd));
  run.Command(ID_SCAN_STOPSCANNING);
  // The command becomes available again when the run is over, so the item number read next is
  // final.
  ASSERT_TRUE(run.AwaitCommand(ID_SCAN_BEGINBATCH, true)) << ReadFile(run.record);
  const int items = atoi(kt_test::Text(data, IDC_ITEM_NUMBER).c_str());
  EXPECT_GE(items, 1);
  // Fewer items than documents shows that the stop ended the batch and not an empty hopper.
  EXPECT_LT(items, documents);
  PostMessageA(run.hwnd, WM_CLOSE, 0, 0);
  ASSERT_TRUE(kt_test::AwaitedGone(run.hwnd, "the main dialog"));
  // Still one box, so the second close was accepted without a refusal.
  EXPECT_EQ(1u, run.boxes.Requests().size());
}

// The control's script may have every image the plug-in hands over written into a folder: with a
// folder it can write, each image is there and the batch ends as any other; with one it cannot
// (a path that is no folder of this system), the batch's end tells the user so, on the screen and
// in the control's record, as a failure.
TEST(FlexRoad, TheScriptsImagesFolderIsWrittenOrTheFailureIsTold) {
  const std::wstring program = RoadProgram();
  ASSERT_FALSE(program.empty());
  for (bool writable : {true, false}) {
    SCOPED_TRACE(writable ? "a folder it can write" : "a folder it cannot write");
    // Loaded anew in each round, as the batch of the round before has used up its documents.
    ASSERT_TRUE(LoadHopper(2));
    // For the second round the path leads through a folder that does not exist, so the images
    // cannot be written there.
    const std::string folder = Narrow(kt_test::MakeTempDir(L"flex-images")) + (writable ? "" : "\\missing\\images");
    SetEnvironmentVariableW(L"KT_VARROW_PROGRAM", program.c_str());
    // This run has a script and still uses the plug-in: the "plugin" line takes the items from
    // there, and the "images" line names the folder for the copies.
    FlexRun run("plugin\nimages " + folder + "\n", "[OptionalDevices]\r\nNeedImaging=true\r\nNeedFrontImage1=true\r\n",
                "[FrontBitonalImage]\r\nImageFormat=TIFF\r\nResolution=200\r\n");
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(run.AwaitCommand(ID_SCAN_BEGINBATCH, true)) << ReadFile(run.record);
    ASSERT_TRUE(run.BeginBatch(""));
    SetEnvironmentVariableW(L"KT_VARROW_PROGRAM", nullptr);
    ASSERT_TRUE(run.AwaitRecord("call 50 -> 1")) << ReadFile(run.record);
    HWND data = run.dialog.m_itemData.m_hWnd;
    const std::string status = kt_test::Text(data, IDC_ITEM_STATUS);
    if (writable) {
      // Both items' front images, each TIFF as the plug-in handed it over.
      std::set<std::string> items;
      WIN32_FIND_DATAA found;
      HANDLE find = FindFirstFileA((folder + "\\image-*.tif").c_str(), &found);
      ASSERT_NE(INVALID_HANDLE_VALUE, find);
      do {
        EXPECT_EQ("II*", ReadFile(folder + "\\" + found.cFileName).substr(0, 3)) << found.cFileName;
        const std::string name = found.cFileName;
        // Cuts the item number out of the name. In "image-1-item-1-front-bitonal.tif", "-item-" is
        // at 7 and "-front-" at 14, so the number starts at 13 and is 14 - 7 - 6 = 1 character
        // long.
        items.insert(name.substr(name.find("-item-") + 6, name.find("-front-") - name.find("-item-") - 6));
      } while (FindNextFileA(find, &found));
      FindClose(find);
      // A set, so the order in which the folder is listed does not matter; a lost item or an
      // unexpected number does.
      EXPECT_EQ(std::set<std::string>({"1", "2"}), items);
      EXPECT_EQ(std::string::npos, status.find("could not be written")) << status;
    } else {
      const std::string told = "The batch ended in an exception: ";
      // Starts with a space because a count stands in front of it. The name of the first image is
      // fixed, while the system's reason after the colon is left open.
      const std::string what = " images could not be written into " + folder + " (the first, image-1-item-1-front-bitonal.tif: ";
      EXPECT_EQ(0u, status.find(told)) << status;
      EXPECT_NE(std::string::npos, status.find(what)) << status;
      EXPECT_TRUE(IsWindowVisible(data));
      bool recorded = false;
      for (const std::string& line : run.Record())
        recorded |= line.find("call 35 \"" + told) == 0 && line.find(what) != std::string::npos;
      EXPECT_TRUE(recorded) << ReadFile(run.record);
    }
    PostMessageA(run.hwnd, WM_CLOSE, 0, 0);
    ASSERT_TRUE(kt_test::AwaitedGone(run.hwnd, "the main dialog"));
  }
}

// On the real road the endorsement the program sets before a batch reaches the plug-in: the
// scanner's endorser prints it, and each item's "Last Endorse" shows it.
TEST(FlexRoad, TheFixedEndorsementIsPrinted) {
  ASSERT_TRUE(LoadHopper(2));
  const std::wstring program = RoadProgram();
  ASSERT_FALSE(program.empty());
  SetEnvironmentVariableW(L"KT_VARROW_PROGRAM", program.c_str());
  // The endorsement is a stored driver option and the endorser is set to Physical in the generic
  // ones. The text has no token, so it must come out exactly as it was stored.
  FlexRun run("",
              "[OptionalDevices]\r\nNeedImaging=true\r\nNeedFrontImage1=true\r\nNeedRearEndorser=true\r\n"
              "[RearEndorser]\r\nType=Physical\r\n",
              "[FrontBitonalImage]\r\nImageFormat=TIFF\r\nResolution=200\r\n"
              "[VarrowZiveDod]\r\nFixedEndorseString=PAID 0042\r\n",
              false);
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(run.AwaitCommand(ID_SCAN_BEGINBATCH, true)) << ReadFile(run.record);
  ASSERT_TRUE(run.BeginBatch(""));
  ASSERT_TRUE(run.AwaitRecord("call 50 -> 1")) << ReadFile(run.record);
  SetEnvironmentVariableW(L"KT_VARROW_PROGRAM", nullptr);
  // Shows the program handing the text to the host; the item data below shows that it came back
  // from the plug-in with the last of the two items.
  EXPECT_TRUE(run.Recorded("call 64 1 1 \"PAID 0042\" -> 1")) << ReadFile(run.record);
  HWND data = run.dialog.m_itemData.m_hWnd;
  EXPECT_EQ("2", kt_test::Text(data, IDC_ITEM_NUMBER));
  EXPECT_EQ("PAID 0042", kt_test::Text(data, IDC_ITEM_ENDORSE));
  PostMessageA(run.hwnd, WM_CLOSE, 0, 0);
  ASSERT_TRUE(kt_test::AwaitedGone(run.hwnd, "the main dialog"));
}
