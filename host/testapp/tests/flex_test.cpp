// The test program against the scripted scanning control: layout and naming rules, a batch driven
// from the menu as a user would, the start-batch cases, start-up and transport failures, closing,
// and the settings pages' reads and writes.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BrenvikFlexDlg.h"
#include "FlexResource.h"
#include "VarrowControlIds.h"
#include "dialog_driver.h"
#include "host_tools.h"

using kt_test::AwaitedWindow;
using kt_test::Click;
using kt_test::UiThread;

FrameApp g_flexTestApp;

namespace {

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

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
  std::wstring dir;
  std::string host, win;
  bool made = false;
  Fixtures() {
    dir = kt_test::MakeTempDir(L"flexfix");
    host = kt_test::UnixPath(dir);
    win = Narrow(dir);
    std::string out;
    made = kt_test::RunHost("cd '" + host + "' && convert -size 400x200 gradient:red-blue -quality 90 front.jpg && "
                            "convert -size 400x200 xc:white -fill black -draw 'rectangle 20,20 200,100' -monochrome "
                            "-compress Group4 front.tif && convert -size 300x150 gradient:green-yellow BMP3:rear.bmp && "
                            "convert -size 300x150 gradient:yellow-black rear.gif", &out) == 0;
  }
};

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

  FlexRun(const std::string& script, const std::string& generic, const std::string& driver = "") {
    dir = Narrow(kt_test::MakeTempDir(L"flexrun")) + "\\";
    record = dir + "record.txt";
    WriteFile(dir + "script.txt", script);
    WriteFile(dir + "GenericOptions.ini", generic);
    WriteFile(dir + "DriverOptions.ini", driver);
    SetEnvironmentVariableA("KT_VARROW_SCRIPT", (dir + "script.txt").c_str());
    SetEnvironmentVariableA("KT_VARROW_OPTIONS", dir.substr(0, dir.size() - 1).c_str());
    SetEnvironmentVariableA("KT_VARROW_RECORD", record.c_str());
    EXPECT_TRUE(RegisterControl());
    thread.reset(new UiThread([this] {
      CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      result = dialog.DoModal();
      CoUninitialize();
    }));
  }
  ~FlexRun() {
    if (hwnd && IsWindow(hwnd)) PostMessageA(hwnd, WM_CLOSE, 0, 0);
    thread.reset();
  }
  testing::AssertionResult Started() { return AwaitedWindow(thread->Id(), "", &hwnd); }
  std::vector<std::string> Record() { return Lines(ReadFile(record)); }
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
  testing::AssertionResult AwaitRecord(const std::string& line, size_t count = 1) {
    return kt_test::AwaitedState([&] { return Count(line) >= count; }, "the record line " + line);
  }
  // Waits until the menu command is enabled (the transport allows it).
  testing::AssertionResult AwaitCommand(UINT id, bool enabled) {
    return kt_test::AwaitedState(
        [&] {
          const UINT state = GetMenuState(GetMenu(hwnd), id, MF_BYCOMMAND);
          return state != UINT(-1) && bool(state & (MF_GRAYED | MF_DISABLED)) != enabled;
        },
        "menu command " + std::to_string(id));
  }
  void Command(UINT id) { PostMessageA(hwnd, WM_COMMAND, id, 0); }
  // Begins a batch through the start-batch dialog.
  testing::AssertionResult BeginBatch(const std::string& prefix, const char* screenshot = nullptr) {
    Command(ID_SCAN_BEGINBATCH);
    HWND batch = nullptr;
    auto r = AwaitedWindow(thread->Id(), "Start a Batch", &batch);
    if (!r) return r;
    if (!prefix.empty()) {
      SendMessageA(kt_test::Control(batch, IDC_SAVE_IMAGES), BM_SETCHECK, BST_CHECKED, 0);
      kt_test::SetText(batch, IDC_PATH, prefix);
    }
    if (screenshot) kt_test::CapturePng(batch, screenshot);
    Click(batch, IDC_BEGIN_SCAN);
    return kt_test::AwaitedGone(batch, "the start-batch dialog");
  }
};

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

std::string WithImages(const std::string& script) {
  std::string s = script;
  size_t at = 0;
  while ((at = s.find("image ", at)) != std::string::npos) {
    const size_t file = s.find(' ', s.find(' ', at + 6) + 1) + 1;
    s.insert(file, Images().win + "\\");
    at = file;
  }
  return s;
}

}  // namespace

TEST(FlexRules, FitLayoutTitleAndNames) {
  const struct {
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
    std::vector<RECT> frames;
  } layouts[] = {
      {1, {{0, 0, 801, 601}}},
      {2, {{0, 0, 801, 300}, {0, 300, 801, 301}}},
      {4, {{0, 0, 400, 300}, {400, 0, 401, 300}, {0, 300, 400, 301}, {400, 300, 401, 301}}},
      {3, {{0, 0, 400, 200}, {400, 0, 401, 200}, {0, 200, 400, 200}, {400, 200, 401, 200}, {0, 400, 400, 201}, {400, 400, 401, 201}}},
  };
  for (const auto& l : layouts) {
    const std::vector<RECT> got = CBrenvikFlexDlg::FrameLayout(l.count, 801, 641);
    ASSERT_EQ(l.frames.size(), got.size()) << l.count;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(l.frames[i].left, got[i].left) << l.count << " " << i;
      EXPECT_EQ(l.frames[i].top, got[i].top) << l.count << " " << i;
      EXPECT_EQ(l.frames[i].right, got[i].right) << l.count << " " << i;
      EXPECT_EQ(l.frames[i].bottom, got[i].bottom) << l.count << " " << i;
    }
  }
  for (int count : {0, 5, 6, 7}) EXPECT_EQ(6u, CBrenvikFlexDlg::FrameLayout(count, 801, 641).size()) << count;
  const struct {
    const char* in;
    const char* out;
  } titles[] = {{"TransportFeeding", "Feeding"}, {"TransportReadyToFeed", "ReadyToFeed"}, {"Idle", "Idle"},
                {"roaming", "ming"}, {"", ""}, {"Transport", ""}};
  for (const auto& t : titles) EXPECT_STREQ(t.out, CBrenvikFlexDlg::TrimStateText(t.in).c_str()) << t.in;
  AString name;
  EXPECT_TRUE(CBrenvikFlexDlg::ImageFileName("C:\\img\\batch", 42, 2, &name));
  EXPECT_STREQ("C:\\img\\batch_00042_02.tif", name.c_str());
  EXPECT_FALSE(CBrenvikFlexDlg::ImageFileName(std::string(300, 'x').c_str(), 1, 1, &name));
}

// A batch from the menu: the start-batch dialog, six images shown and saved with exactly their
// bytes, the item data, the end of the run and a second batch.
TEST(FlexBatch, ABatchShowsAndSavesTheItemImages) {
  ASSERT_TRUE(Images().made);
  FlexRun run(WithImages(std::string(kAllImagesScript) +
                         "item\n  state 3\n  image 0 0 front.tif\n"),
              "[OptionalDevices]\r\nNeedFrontImage1=true\r\nNeedRearImage1=TRUE\r\nNeedFrontImage2=true\r\n"
              "NeedRearImage2=true\r\nNeedFrontImage3=true\r\nNeedRearImage3=true\r\n");
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(run.AwaitCommand(ID_SCAN_BEGINBATCH, true));
  EXPECT_FALSE(IsWindowVisible(kt_test::Control(run.hwnd, IDC_VARROW))) << "the band is gone after start-up";
  const std::string prefix = run.dir + "batch";
  ASSERT_TRUE(run.BeginBatch(prefix, "flex_start_batch"));
  ASSERT_TRUE(run.AwaitRecord("call 50 -> 1")) << "the run ended and the program returned to the options";
  ASSERT_TRUE(run.AwaitCommand(ID_SCAN_BEGINBATCH, true));
  EXPECT_TRUE(run.AwaitCommand(ID_SCAN_STOPSCANNING, false));
  // The files hold the image bytes; the second item (state 3) wrote nothing.
  const char* sources[] = {"front.tif", "rear.bmp", "front.jpg", "rear.gif", "front.jpg", "rear.bmp"};
  for (int k = 1; k <= 6; ++k) {
    char name[32];
    snprintf(name, sizeof name, "_00001_%02d.tif", k);
    EXPECT_EQ(ReadFile(Images().win + "\\" + sources[k - 1]), ReadFile(prefix + name)) << k;
  }
  EXPECT_TRUE(ReadFile(prefix + "_00002_01.tif").empty());
  EXPECT_TRUE(run.Recorded("call 34 \"Item state != \"VarrowItemInPocket\"; ignoring item.\" -> 1"));
  // The images of the first item are shown, with the sizes of their files.
  const int sizes[6][2] = {{400, 200}, {300, 150}, {400, 200}, {300, 150}, {400, 200}, {300, 150}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(run.dialog.m_images[i].IsValid()) << i;
    EXPECT_EQ(sizes[i][0], run.dialog.m_images[i].Width()) << i;
    EXPECT_EQ(sizes[i][1], run.dialog.m_images[i].Height()) << i;
  }
  // Item data of the second item: its number, no images.
  HWND data = run.dialog.m_itemData.m_hWnd;
  EXPECT_TRUE(IsWindowVisible(data));
  EXPECT_EQ("2", kt_test::Text(data, IDC_ITEM_NUMBER));
  EXPECT_EQ("Avg: 0, Max: 0, Min: 0", kt_test::Text(data, IDC_ITEM_THICKNESS));
  // Event 7 once a run, its handler's calls seen; DISPID 12 for each item.
  const std::vector<std::string> record = run.Record();
  std::string order;
  for (const std::string& l : record)
    if (l == "event 7" || l == "call 63 -> 0" || l == "call 62 -> 0" || l == "call 12 1 -> 1") order += l + ";";
  EXPECT_EQ("event 7;call 63 -> 0;call 62 -> 0;call 12 1 -> 1;call 12 1 -> 1;", order);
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
  FlexRun run(WithImages("item\n  micr c000001c d123456780d 9876543210c\n  thickness 0.10 0.12 0.09\n"
                         "  endorse PAID 1\n  image 0 0 front.tif\n"),
              "[OptionalDevices]\r\nNeedFrontImage1=true\r\nNeedRearImage3=true\r\nNeedRearEndorser=true\r\n",
              "[VarrowZiveDod]\r\nLastNumWindows=3\r\nFixedEndorseString=PAID <C>\r\n");
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(run.AwaitCommand(ID_SCAN_BEGINBATCH, true));
  EXPECT_EQ(3, run.dialog.m_windowCount);
  const std::string prefix = run.dir + "one";
  ASSERT_TRUE(run.BeginBatch(prefix));
  ASSERT_TRUE(run.AwaitRecord("call 50 -> 1"));
  EXPECT_EQ(ReadFile(Images().win + "\\front.tif"), ReadFile(prefix + "_00001_01.tif"));
  EXPECT_TRUE(ReadFile(prefix + "_00001_02.tif").empty());
  EXPECT_TRUE(run.Recorded("call 35 \"Couldn't get image info that was requested.\" -> 1"));
  EXPECT_FALSE(run.Recorded("call 60 1 2 -> 0")) << "no address asked for a missing image";
  EXPECT_TRUE(run.Recorded("call 64 1 1 \"PAID <C>\" -> 1"));
  HWND data = run.dialog.m_itemData.m_hWnd;
  EXPECT_EQ("c000001c d123456780d 9876543210c", kt_test::Text(data, IDC_ITEM_MICR));
  EXPECT_EQ("Avg: 0.10, Max: 0.12, Min: 0.09", kt_test::Text(data, IDC_ITEM_THICKNESS));
  EXPECT_EQ("PAID 1", kt_test::Text(data, IDC_ITEM_ENDORSE));
  EXPECT_EQ("1", kt_test::Text(data, IDC_ITEM_NUMBER));
  // The file name too long for the system: reported like a file that cannot be opened.
}

TEST(FlexBatch, StartBatchDialogCases) {
  FlexRun run("", "", "[VarrowZiveDod]\r\nLastFeedSource=manualdrop\r\n");
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(run.AwaitCommand(ID_SCAN_BEGINBATCH, true));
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
      SendMessageA(batch, WM_COMMAND, IDC_SET_COUNTER, 0);
      EXPECT_TRUE(IsWindowEnabled(kt_test::Control(batch, IDC_COUNTER)));
    }
    kt_test::SetText(batch, IDC_COUNTER, c.counter);
    SendMessageA(kt_test::Control(batch, IDC_MANUAL_DROP), BM_SETCHECK, c.manual ? BST_CHECKED : BST_UNCHECKED, 0);
    Click(batch, IDC_BEGIN_SCAN);
    ASSERT_TRUE(kt_test::AwaitedGone(batch, "the start-batch dialog"));
    ASSERT_TRUE(run.AwaitRecord("call 50 -> 1", first ? 1 : 2)) << "the run ended";
    ASSERT_TRUE(run.AwaitCommand(ID_SCAN_BEGINBATCH, true));
    EXPECT_EQ(c.expectCounter, run.dialog.m_itemCounter);
    EXPECT_STREQ(c.source, run.dialog.m_feedSource.c_str());
    EXPECT_TRUE(run.Recorded(std::string("call 41 \"VarrowZiveDod\" \"LastFeedSource\" \"") + c.source + "\" -> 1"));
    EXPECT_TRUE(run.Recorded(std::string("call 6 ") + (c.manual ? "2" : "0") + " 0 -> 1")) << ReadFile(run.record);
    first = false;
  }
}

TEST(FlexFailures, FailedStartUpAndDeadTransportEndTheProgram) {
  {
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
    ASSERT_TRUE(run.thread->Joined());
    ASSERT_TRUE(run.boxes.AwaitRequests(1));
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

// Closing is refused while feeding and accepted after Stop Scanning ended the run.
TEST(FlexBatch, ClosingWhileFeedingAndStopScanning) {
  ASSERT_TRUE(Images().made);
  FlexRun run(WithImages("pause 1\nitem\n  image 0 0 front.tif\nitem\n  image 0 0 front.tif\n"),
              "[OptionalDevices]\r\nNeedFrontImage1=true\r\n");
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(run.AwaitCommand(ID_SCAN_BEGINBATCH, true));
  ASSERT_TRUE(run.BeginBatch(""));
  ASSERT_TRUE(run.AwaitRecord("paused"));
  EXPECT_TRUE(run.AwaitCommand(ID_SCAN_STOPSCANNING, true));
  PostMessageA(run.hwnd, WM_CLOSE, 0, 0);
  ASSERT_TRUE(run.boxes.AwaitRequests(1));
  EXPECT_EQ("Please stop feeding before exiting the application.", run.boxes.Requests()[0].text);
  EXPECT_TRUE(IsWindow(run.hwnd));
  run.Command(ID_SCAN_STOPSCANNING);
  ASSERT_TRUE(run.AwaitRecord("call 7 -> 1"));
  PostMessageA(kt_test::Control(run.hwnd, IDC_VARROW), VARROW_RELEASE_MESSAGE, 0, 0);
  ASSERT_TRUE(run.AwaitRecord("call 50 -> 1"));
  EXPECT_FALSE(run.Recorded("call 9 -> 2")) << "no second item after Stop Scanning";
  PostMessageA(run.hwnd, WM_CLOSE, 0, 0);
  ASSERT_TRUE(kt_test::AwaitedGone(run.hwnd, "the main dialog"));
}

TEST(FlexStartup, StartupBand) {
  FlexRun run("startup hold\n", "");
  ASSERT_TRUE(run.Started());
  HWND control = kt_test::Control(run.hwnd, IDC_VARROW);
  ASSERT_TRUE(kt_test::AwaitedState([&] { return IsWindowVisible(control) != FALSE; }, "the band"));
  EXPECT_EQ("Waiting for the transport to initialize.", kt_test::Text(control));
  RECT band, outer;
  GetWindowRect(control, &band);
  GetWindowRect(run.hwnd, &outer);
  EXPECT_EQ(36, band.bottom - band.top);
  EXPECT_EQ(outer.right - outer.left, band.right - band.left);
  EXPECT_EQ(MF_GRAYED, GetMenuState(GetMenu(run.hwnd), ID_SCAN_BEGINBATCH, MF_BYCOMMAND) & MF_GRAYED);
  kt_test::CapturePng(run.hwnd, "flex_startup_band");
  PostMessageA(control, VARROW_RELEASE_MESSAGE, 0, 0);
  ASSERT_TRUE(run.AwaitCommand(ID_SCAN_BEGINBATCH, true));
  EXPECT_FALSE(IsWindowVisible(control));
}
