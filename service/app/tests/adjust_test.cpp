// The line graph's picture pixel by pixel, the double-feed adjustment's feed loops against
// scripted sensor words, and the adjustment progress dialog run against the emulator.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "adjust_progress_dlg.h"
#include "graph_wnd.h"
#include "adjust_data_check.h"
#include "tool_dialogs.h"
#include "device_line.h"
#include "emulator_units.h"
#include "host_tools.h"
#include "sensor_model.h"
#include "tool_fixture.h"

using kt_test::Click;
using kt_test::Control;
using kt_test::UiThread;
using tool_test::DialogRun;
using tool_test::ToolTest;

namespace {

const COLORREF kBlack = RGB(0, 0, 0), kWhite = RGB(255, 255, 255), kRed = RGB(255, 0, 0),
               kYellow = RGB(255, 255, 0), kGreen = RGB(0, 255, 0), kBlue = RGB(0, 0, 255);

// A graph on a hidden window of W x H client pixels; its picture read back through a DIB.
struct GraphHost {
  GraphHost(int width, int height) : width(width), height(height) {
    parent = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, width + 40, height + 40, nullptr, nullptr, nullptr, nullptr);
    HWND child = CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE, 0, 0, width, height, parent,
                                 reinterpret_cast<HMENU>(1088), nullptr, nullptr);
    graph.Attach(child);
    graph.CreateBuffer();
  }
  ~GraphHost() {
    graph.DestroyWindow();
    DestroyWindow(parent);
  }
  // The picture as RGB colours, row by row from the top.
  std::vector<COLORREF> Picture() {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, dib);
    std::vector<COLORREF> pixels;
    if (graph.CopyPicture(dc)) {
      GdiFlush();
      const uint32_t* p = static_cast<const uint32_t*>(bits);
      for (int i = 0; i < width * height; ++i) pixels.push_back(RGB(p[i] >> 16 & 0xFF, p[i] >> 8 & 0xFF, p[i] & 0xFF));
    }
    SelectObject(dc, old);
    DeleteObject(dib);
    DeleteDC(dc);
    return pixels;
  }
  int width, height;
  HWND parent = nullptr;
  CGraphWnd graph;
};

CLineProfile Line(std::vector<uint32_t> values) {
  CLineProfile line(values.size());
  for (size_t i = 0; i < values.size(); ++i) line[i] = values[i];
  return line;
}

// Columns of a picture holding this colour in row y.
std::vector<int> ColumnsOf(const std::vector<COLORREF>& picture, int width, int y, COLORREF colour) {
  std::vector<int> columns;
  for (int x = 0; x < width; ++x)
    if (picture[size_t(y * width + x)] == colour) columns.push_back(x);
  return columns;
}

std::vector<int> Range(int first, int last) {
  std::vector<int> r;
  for (int i = first; i <= last; ++i) r.push_back(i);
  return r;
}

}  // namespace

TEST(GraphWnd, BackgroundFrameAndGridColumns) {
  struct Case {
    int width, divisions;
    std::vector<int> grid;
  } cases[] = {{40, 4, {10, 20, 30}}, {45, 4, {11, 22, 33}}, {40, 2, {20}}, {40, 1, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width * 100 + c.divisions);
    GraphHost host(c.width, 20);
    host.graph.m_nGridDivisions = uint32_t(c.divisions);
    host.graph.m_nFullScale = 20;
    host.graph.SetProfile(CLineProfile(), 3, 0);
    const std::vector<COLORREF> p = host.Picture();
    ASSERT_EQ(size_t(c.width * 20), p.size());
    // An inner row: the frame at both ends, the grid, black elsewhere.
    std::vector<int> expectedRed = c.grid;
    EXPECT_EQ(expectedRed, ColumnsOf(p, c.width, 7, kRed));
    EXPECT_EQ((std::vector<int>{0, c.width - 1}), ColumnsOf(p, c.width, 7, kWhite));
    EXPECT_EQ(size_t(c.width) - 2 - c.grid.size(), ColumnsOf(p, c.width, 7, kBlack).size());
    // The top and bottom rows are the frame, crossed by the grid from top to bottom.
    for (int y : {0, 19}) EXPECT_EQ(expectedRed, ColumnsOf(p, c.width, y, kRed));
  }
}

TEST(GraphWnd, ValuesFromTheBottomRowUpAndClippedAtFullScale) {
  const int w = 40, h = 20;
  GraphHost host(w, h);
  host.graph.m_nGridDivisions = 4;
  host.graph.m_nFullScale = 200;  // a value of 10 per row
  // 0 on the bottom row, 100 in the middle row, the full scale (and above it) outside the window.
  std::vector<uint32_t> values(w, 0);
  for (int x = 20; x < 30; ++x) values[size_t(x)] = 100;
  for (int x = 30; x < 35; ++x) values[size_t(x)] = 200;
  for (int x = 35; x < 40; ++x) values[size_t(x)] = 5000;
  host.graph.SetProfile(Line(values), 3, 0);
  const std::vector<COLORREF> p = host.Picture();
  ASSERT_EQ(size_t(w * h), p.size());
  // The polyline ends before its last point; each point's row is h - v - 1.
  EXPECT_EQ(Range(0, 19), ColumnsOf(p, w, h - 1, kYellow));
  EXPECT_EQ(Range(20, 29), ColumnsOf(p, w, h - 10 - 1, kYellow));  // to the next point, above
  for (int y = 0; y < h; ++y) {
    for (int x = 31; x < w - 1; ++x) {
      EXPECT_NE(kYellow, p[size_t(y * w + x)]) << x << "," << y;
    }
  }
  EXPECT_EQ(kWhite, p[size_t(0 * w + 32)]);  // the frame under a clipped value
  EXPECT_EQ(host.graph.m_Profile.GetSize(), size_t(w));
}

TEST(GraphWnd, LinesResampledToTheWidthAndThreeColours) {
  const int w = 40, h = 20;
  GraphHost host(w, h);
  host.graph.m_nGridDivisions = 1;
  host.graph.m_nFullScale = 20;
  // Twice the width: each group of two becomes its smaller value (method 3).
  std::vector<uint32_t> wide(2 * w, 9);
  wide[10] = 2;
  host.graph.SetProfile(Line(wide), 3, 0);
  std::vector<COLORREF> p = host.Picture();
  EXPECT_EQ(kYellow, p[size_t((h - 2 - 1) * w + 5)]);   // value 2 at x 5
  EXPECT_EQ(kYellow, p[size_t((h - 9 - 1) * w + 20)]);  // 9 elsewhere

  // One line among three empty ones is yellow; three lines are red, green and blue.
  host.graph.SetProfiles(Line(std::vector<uint32_t>(w, 3)), CLineProfile(), CLineProfile(), 3);
  p = host.Picture();
  EXPECT_EQ(Range(0, w - 2), ColumnsOf(p, w, h - 3 - 1, kYellow));
  host.graph.SetProfiles(Line(std::vector<uint32_t>(w, 3)), Line(std::vector<uint32_t>(w, 6)),
                         Line(std::vector<uint32_t>(w, 9)), 3);
  p = host.Picture();
  EXPECT_EQ(Range(0, w - 2), ColumnsOf(p, w, h - 3 - 1, kRed));
  EXPECT_EQ(Range(0, w - 2), ColumnsOf(p, w, h - 6 - 1, kGreen));
  EXPECT_EQ(Range(0, w - 2), ColumnsOf(p, w, h - 9 - 1, kBlue));
  EXPECT_TRUE(ColumnsOf(p, w, h - 3 - 1, kYellow).empty());
}

TEST(GraphWnd, WithoutFullScaleOnlyTheBackground) {
  const int w = 30, h = 12;
  GraphHost host(w, h);
  host.graph.m_nGridDivisions = 3;
  host.graph.SetProfile(Line(std::vector<uint32_t>(w, 0)), 3, 0);
  std::vector<COLORREF> p = host.Picture();
  ASSERT_EQ(size_t(w * h), p.size());
  for (COLORREF c : p) EXPECT_NE(kYellow, c);
  EXPECT_EQ((std::vector<int>{10, 20}), ColumnsOf(p, w, 5, kRed));
  host.graph.SetProfiles(Line(std::vector<uint32_t>(w, 0)), Line(std::vector<uint32_t>(w, 0)), CLineProfile(), 3);
  p = host.Picture();
  for (COLORREF c : p) EXPECT_TRUE(c == kBlack || c == kWhite || c == kRed);
}

// ---- feed loops ---------------------------------------------------------------------------------

namespace {

// The progress dialog's feed routines and its wait for the sheet's removal with the sensor word
// taken from a script: each read takes the next word (the last one repeats), and an action may run
// at a read.
class ScriptedFeed : public CAdjustProgressDlg {
 public:
  std::deque<uint32_t> words;
  std::function<void(int read)> atRead;
  int reads = 0;
  uint32_t SensorState() override {
    ++reads;
    if (atRead) atRead(reads);
    const uint32_t word = words.front();
    if (words.size() > 1) words.pop_front();
    return word;
  }
};

std::deque<uint32_t> Words(std::initializer_list<std::pair<uint32_t, int>> runs) {
  std::deque<uint32_t> words;
  for (const auto& run : runs)
    for (int i = 0; i < run.second; ++i) words.push_back(run.first);
  return words;
}

}  // namespace

class FeedLoopTest : public ToolTest {};

TEST_F(FeedLoopTest, FeedInStopsTheMotorsOnTheEleventhSheetPollAndEndsOnTheTwentieth) {
  kt_test::ScriptedDialogs boxes;
  ScriptedFeed feed;
  const uint32_t feeder = 0x1000000, loop = 0x100;
  feed.words = Words({{feeder, 1}, {feeder, 3}, {feeder | loop, 25}});
  int stoppedAt = 0;
  feed.atRead = [&](int read) {
    if (!stoppedAt && read > 1 && device->Switches().motor == std::array<uint8_t, 3>{})
      stoppedAt = read;
  };
  EXPECT_EQ(1, feed.DFDPaperFeedIn(5000, 0x100));
  EXPECT_EQ(1 + 3 + 20, feed.reads);
  EXPECT_EQ(1 + 3 + 11 + 1, stoppedAt);  // the read after the eleventh finds them stopped
  EXPECT_EQ((std::array<uint8_t, 3>{}), device->Switches().pickMotor);
  EXPECT_TRUE(boxes.Requests().empty());
}

TEST_F(FeedLoopTest, FeedInFailures) {
  struct Case {
    const char* name;
    std::deque<uint32_t> words;
    int timeoutAtRead;  // 0: none
    const char* text;
    int reads;
  } cases[] = {
      {"no paper", Words({{0, 1}}), 0, "Not Paper", 1},
      {"cover", Words({{0x1000000, 3}, {0x1000000 | 0x4000000, 1}}), 0, " Cover Open.", 4},
      {"sensor cover", Words({{0x1000000, 2}, {0x1000004, 1}}), 0, " Cover Open.", 3},
      {"time-out", Words({{0x1000000, 1}}), 6, " Not Paper or Jam Error or Too Short.", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kt_test::ScriptedDialogs boxes;
    ScriptedFeed feed;
    feed.words = c.words;
    if (c.timeoutAtRead)
      feed.atRead = [&](int read) {
        if (read == c.timeoutAtRead) feed.OnTimer(300);
      };
    EXPECT_EQ(0, feed.DFDPaperFeedIn(5000, 0x100));
    EXPECT_EQ(c.reads, feed.reads);
    ASSERT_EQ(1u, boxes.Requests().size());
    EXPECT_EQ(c.text, boxes.Requests()[0].text);
    EXPECT_EQ("", boxes.Requests()[0].caption);
    EXPECT_EQ((std::array<uint8_t, 3>{}), device->Switches().motor);
    EXPECT_EQ((std::array<uint8_t, 3>{}), device->Switches().pickMotor);
  }
}

TEST_F(FeedLoopTest, FeedOutNeedsTwentyOneClearPollsWhicheverCameBetween) {
  kt_test::ScriptedDialogs boxes;
  ScriptedFeed feed;
  const uint32_t regist = 0x2000000;
  feed.words = Words({{regist, 5}, {0, 15}, {regist, 4}, {0, 30}});
  EXPECT_EQ(1, feed.DFDPaperFeedOut(20000, 0x2000100));
  EXPECT_EQ(5 + 15 + 4 + 6, feed.reads);
  EXPECT_EQ((std::array<uint8_t, 3>{}), device->Switches().motor);
  EXPECT_TRUE(boxes.Requests().empty());

  ScriptedFeed timeout;
  timeout.words = Words({{0x100, 1}});
  timeout.atRead = [&](int read) {
    if (read == 9) timeout.OnTimer(300);
  };
  EXPECT_EQ(0, timeout.DFDPaperFeedOut(20000, 0x2000100));
  ASSERT_EQ(1u, boxes.Requests().size());
  EXPECT_EQ(" Not Paper or Jam Error or Too Short.", boxes.Requests()[0].text);
}

// After the restart the wait for the sheet's removal polls until the path has been clear 128
// times; a scanner error on the way asks Retry or Cancel. Retry goes on with what is left of the
// 128, Cancel ends the wait there.
TEST_F(FeedLoopTest, SheetRemovalRetryKeepsTheRemainingPolls) {
  struct Case {
    int answer;
    int reads;
  } cases[] = {{IDRETRY, 3 + 129}, {IDCANCEL, 3 + 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    kt_test::ScriptedDialogs boxes;
    boxes.AnswerMessageBox(c.answer);
    ScriptedFeed wait;
    wait.words = Words({{0x2000000, 3}, {0, 1}});  // the sheet at the regist sensor, then gone
    // The inquiry after the hundredth clear poll fails.
    wait.atRead = [&](int read) {
      if (read == 3 + 100) device->InjectSenseOnOpcode(0x12, kt_emu::Sense::Make(0x04, 0x44, 0x00));
    };
    wait.ReTryConnectProcCore();  // without the dialog's events nothing holds it before the polls
    EXPECT_EQ(c.reads, wait.reads);
    ASSERT_EQ(1u, boxes.Requests().size());
    EXPECT_EQ(UINT(MB_RETRYCANCEL), boxes.Requests()[0].type & 0xF);
  }
}

// ---- the progress dialog against the emulator -------------------------------------------------------

namespace {

// The progress dialog of a main-dialog button, on a UI thread of its own.
struct AdjustRun {
  explicit AdjustRun(int sensor, int regist, int dfd) {
    params.sensorAdjust = sensor;
    params.registAdjust = regist;
    params.dfdAdjust = dfd;
  }
  AdjustRunParameters params;
  INT_PTR result = -99;
  UiThread thread{[this] { result = OpenAdjustProgress(nullptr, &params); }};
};

// The film adjustment as the Dcon Check runs it.
struct FilmDialog : CAdjustProgressDlg {
  FilmDialog() {
    m_bDfdAdjust = 1;
    m_bFilm = 1;
  }
};

// A paper DFD adjustment whose scanner never comes to rest.
struct BusyScannerDialog : CAdjustProgressDlg {
  BusyScannerDialog() { m_bDfdAdjust = 1; }
  bool ScannerReady() override { return false; }
};

// A progress dialog whose worker thread cannot be made.
struct NoWorkerDialog : CAdjustProgressDlg {
  bool StartWorker() override {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
};

// A scanner object that runs an action right after the restart command (FF 00 C7) went out,
// before anything else can reach the device.
class RestartHookScanner : public CScanner {
 public:
  std::function<void()> afterRestart;
  int ExecNone(const CCdb& cdb) override {
    const int result = CScanner::ExecNone(cdb);
    if (afterRestart && cdb.GetSize() > 2 && cdb.GetByte(0) == 0xFF && cdb.GetByte(2) == 0xC7) afterRestart();
    return result;
  }
};

// The system's text of an error code, as FormatMessage gives it.
std::string SystemText(DWORD code) {
  char text[512] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof text,
                           nullptr);
  while (n && (text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
  return std::string(text, n);
}

}  // namespace

class AdjustDialogTest : public ToolTest {
 protected:
  void TearDown() override {
    if (device) {
      device->SetSensorBits(0);
      device->LoadHopper({});
      // A sheet a scan left in the path goes out with the unload.
      try {
        scanner->ObjectPosition(0);
      } catch (CCmdError* error) {
        delete error;
      }
    }
    ToolTest::TearDown();
  }
};

TEST_F(AdjustDialogTest, DfdRunsThatFailLeaveTheUnitNotDone) {
  struct Case {
    const char* name;
    bool paper;
    uint32_t sensorBits;
    const char* text;
  } cases[] = {
      {"no paper", false, 0, "Not Paper"},
      {"cover", true, 1u << 26, " Cover Open."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kt_test::ScriptedDialogs boxes;
    boxes.AnswerMessageBox(IDOK);
    device->LoadHopper(c.paper ? kt_emu::DefaultBatch() : std::vector<kt_emu::DocumentSpec>());
    device->SetSensorBits(c.sensorBits);
    device->Recorder().Clear();
    AdjustRun run(0, 0, 1);
    ASSERT_TRUE(run.thread.Joined());
    EXPECT_EQ(1, run.result);
    EXPECT_EQ(0, run.params.done);
    ASSERT_EQ(1u, boxes.Requests().size());
    EXPECT_EQ(c.text, boxes.Requests()[0].text);
    EXPECT_EQ("", boxes.Requests()[0].caption);
    // The defaults went to the scanner before the feed: coefficient 150 x 107, thickness 100, target 176.
    const auto blocks = device->Recorder().WithOpcode(0xFF, 0x21);
    ASSERT_EQ(1u, blocks.size());
    EXPECT_EQ(0x0000u, uint32_t(blocks[0].dataOut[0] << 8 | blocks[0].dataOut[1]));
    EXPECT_EQ(16050u, uint32_t(blocks[0].dataOut[2] << 8 | blocks[0].dataOut[3]));
    EXPECT_EQ(100u, uint32_t(blocks[0].dataOut[4] << 8 | blocks[0].dataOut[5]));
    EXPECT_EQ(176u, uint32_t(blocks[0].dataOut[6] << 8 | blocks[0].dataOut[7]));
    EXPECT_EQ((std::array<uint8_t, 3>{}), device->Switches().motor);
    EXPECT_EQ((std::array<uint8_t, 3>{}), device->Switches().pickMotor);
  }
}

namespace {

// The double-feed block targets the adjustment wrote, in order.
std::vector<int> WrittenTargets(kt_emu::ScannerDevice& device) {
  std::vector<int> targets;
  for (const auto& block : device.Recorder().WithOpcode(0xFF, 0x21))
    targets.push_back(block.dataOut[6] << 8 | block.dataOut[7]);
  return targets;
}

std::vector<kt_emu::DocumentSpec> Sheets(size_t count, int thickness) {
  std::vector<kt_emu::DocumentSpec> sheets(count);
  for (auto& sheet : sheets) sheet.thickness = thickness;
  return sheets;
}

}  // namespace

// Sheets that read far above the receive light: the first correction (doubled) would take the
// target past a byte; it is held at 255 on every pass, and the last pass reports "NG".
TEST_F(AdjustDialogTest, PaperTargetHeldWithinAByte) {
  kt_test::ScriptedDialogs boxes;
  boxes.AnswerMessageBox(IDOK);
  const int thickness = 300;
  ASSERT_GT(kt_emu::DfdThicknessReading(thickness, 176) + (255 - 176) / 2, 107 + 2) << "out of reach";
  device->LoadHopper(Sheets(5, thickness));
  device->Recorder().Clear();
  AdjustRun run(0, 0, 1);
  ASSERT_TRUE(run.thread.Joined());
  EXPECT_EQ(1, run.result);
  EXPECT_EQ(0, run.params.done);
  ASSERT_EQ(1u, boxes.Requests().size());
  EXPECT_EQ("NG   " + std::to_string(kt_emu::DfdThicknessReading(thickness, 255)), boxes.Requests()[0].text);
  // The defaults, the target read back after the light, then one per pass (held at 255).
  EXPECT_EQ((std::vector<int>{176, 176, 255, 255, 255, 255}), WrittenTargets(*device));
  EXPECT_EQ(4u, device->Recorder().WithOpcode(0x28, 0x99).size());
}

// Sheets whose reading at the default target is out of the receive light's range, above and
// below it, the default paper among them: the first pass moves the target by twice the
// difference, and the second pass's reading is within range; the unit is done.
TEST_F(AdjustDialogTest, PaperLoopConvergesFromASheetOutOfRange) {
  for (int thickness : {100, 150, 70}) {
    SCOPED_TRACE(thickness);
    const int first = kt_emu::DfdThicknessReading(thickness, 176);
    ASSERT_GT(std::abs(first - 107), 2) << "a sheet already in range";
    const int target = 176 + 2 * (first - 107);
    ASSERT_TRUE(target >= 0 && target <= 255);
    kt_test::ScriptedDialogs boxes;
    device->LoadHopper(Sheets(5, thickness));
    device->Recorder().Clear();
    AdjustRun run(0, 0, 1);
    ASSERT_TRUE(run.thread.Joined());
    EXPECT_EQ(1, run.result);
    EXPECT_EQ(1, run.params.done);
    EXPECT_TRUE(boxes.Requests().empty());
    EXPECT_EQ((std::vector<int>{176, 176, target}), WrittenTargets(*device));
    EXPECT_EQ(2u, device->Recorder().WithOpcode(0x28, 0x99).size());
    EXPECT_EQ(target, kt_emu::DfdTargetInForce(device->State()));
    device->LoadHopper({});
    try {
      scanner->ObjectPosition(0);  // the sheet of the last measurement goes out
    } catch (CCmdError* error) {
      delete error;
    }
  }
}

TEST_F(AdjustDialogTest, FilmAdjustmentCancelledOrOutOfReach) {
  {
    kt_test::ScriptedDialogs boxes;
    boxes.AnswerMessageBox(IDCANCEL);
    DialogRun<FilmDialog> run(IDD_ADJUSTPROGRESS);
    ASSERT_TRUE(run.thread.Joined());
    EXPECT_EQ(1, run.result);
    EXPECT_EQ(0, run.dialog.m_bDone);
    ASSERT_EQ(1u, boxes.Requests().size());
    EXPECT_EQ("Please Input Film", boxes.Requests()[0].text);
    EXPECT_EQ("TarnTool", boxes.Requests()[0].caption);
    EXPECT_EQ(UINT(MB_OKCANCEL), boxes.Requests()[0].type & 0xF);
  }
  // A receive light the sensor cannot give: 256 tries, DA held at its bounds, then the fault.
  scanner->Profile().dfdReceiveLight.Set(1000);
  kt_test::ScriptedDialogs boxes;
  boxes.AnswerMessageBox(IDOK);
  boxes.AnswerMessageBox(IDOK);
  device->Recorder().Clear();
  DialogRun<FilmDialog> run(IDD_ADJUSTPROGRESS);
  ASSERT_TRUE(run.thread.Joined());
  EXPECT_EQ(0, run.dialog.m_bDone);
  ASSERT_EQ(2u, boxes.Requests().size());
  EXPECT_EQ("DFD Adjustment Fault.", boxes.Requests()[1].text);
  const auto settings = device->Recorder().WithOpcode(0xFF, 0x80);
  size_t lights = 0;
  for (const auto& s : settings)
    if (s.cdb.size() > 5 && s.cdb[5] == 81 && !s.dataOut.empty()) {
      ++lights;
      EXPECT_EQ(0, s.dataOut[0]);
    }
  EXPECT_EQ(256u, lights);
  scanner->Profile().dfdReceiveLight.Set(107);
}

// The scanner stays in motion: the wait before the first DFD block ends after its time limit with
// its own message, and the adjustment with it, nothing written.
TEST_F(AdjustDialogTest, DfdAdjustmentEndsWhenTheScannerDoesNotGetReady) {
  // The ready limit (a minute) shortened as the periods are, for this case only.
  tool_test::ShortLimits shortLimits;
  kt_test::ScriptedDialogs boxes;
  boxes.AnswerMessageBox(IDOK);
  device->Recorder().Clear();
  DialogRun<BusyScannerDialog> run(IDD_ADJUSTPROGRESS);
  ASSERT_TRUE(run.thread.Joined());
  EXPECT_EQ(1, run.result);
  EXPECT_EQ(0, run.dialog.m_bDone);
  ASSERT_EQ(1u, boxes.Requests().size());
  EXPECT_EQ("The scanner did not get ready.", boxes.Requests()[0].text);
  EXPECT_TRUE(device->Recorder().WithOpcode(0xFF, 0x21).empty());
}

// A worker thread that cannot be made: the system's text of the error, and the dialog ends with 0.
TEST_F(AdjustDialogTest, AWorkerThatCannotStartEndsTheDialog) {
  kt_test::ScriptedDialogs boxes;
  boxes.AnswerMessageBox(IDOK);
  DialogRun<NoWorkerDialog> run(IDD_ADJUSTPROGRESS);
  ASSERT_TRUE(run.thread.Joined());
  EXPECT_EQ(0, run.result);
  ASSERT_EQ(1u, boxes.Requests().size());
  const std::string text = SystemText(ERROR_NOT_ENOUGH_MEMORY);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text, boxes.Requests()[0].text);
}

// ---- zoom window ---------------------------------------------------------------------------------------

namespace {

// A small window of its own thread owning a graph (zoom option on).
struct GraphOwner {
  GraphOwner() {
    ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    thread.reset(new UiThread([this] {
      host = CreateWindowExA(0, "STATIC", "Graph owner", WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, 10, 10, 300, 200,
                             nullptr, nullptr, nullptr, nullptr);
      HWND child = CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE, 5, 5, 200, 100, host,
                                   reinterpret_cast<HMENU>(1088), nullptr, nullptr);
      graph.Attach(child);
      graph.CreateBuffer();
      graph.m_nGridDivisions = 10;
      graph.m_nFullScale = 100;
      graph.SetProfile(Line(std::vector<uint32_t>(200, 20)), 3, 0);
      SetEvent(ready);
      MSG msg;
      while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (CWnd::PreTranslateTree(&msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
      graph.DestroyWindow();
      DestroyWindow(host);
    }));
  }
  ~GraphOwner() {
    PostThreadMessageA(thread->Id(), WM_QUIT, 0, 0);
    thread.reset();
    CloseHandle(ready);
  }
  HANDLE ready = nullptr;
  HWND host = nullptr;
  CGraphWnd graph;
  std::unique_ptr<UiThread> thread;
};

struct OtherWindow {
  HWND other, found;
};

BOOL CALLBACK MatchZoom(HWND w, LPARAM p) {
  OtherWindow* s = reinterpret_cast<OtherWindow*>(p);
  if (w != s->other && IsWindowVisible(w) && GetDlgItem(w, 1088)) {
    s->found = w;
    return FALSE;
  }
  return TRUE;
}

// The zoom window: the thread's visible top-level window other than the owner.
testing::AssertionResult AwaitedZoom(DWORD threadId, HWND owner, HWND* zoom) {
  OtherWindow search{owner, nullptr};
  return kt_test::AwaitedState(
      [&] {
        search.found = nullptr;
        EnumThreadWindows(threadId, MatchZoom, reinterpret_cast<LPARAM>(&search));
        *zoom = search.found;
        return search.found != nullptr;
      },
      "the zoom window");
}

// Puts the cursor at a screen point. The cursor is the display's, shared with every program on it:
// a move can be refused while another program holds the pointer, so the move is repeated until
// the system reports the cursor there.
testing::AssertionResult CursorMovedTo(int x, int y) {
  return kt_test::AwaitedState(
      [&] {
        POINT at{};
        SetCursorPos(x, y);
        return GetCursorPos(&at) && at.x == x && at.y == y;
      },
      "the cursor at its place");
}

}  // namespace

TEST(GraphZoom, FollowsTheLineDragsAndCloses) {
  GraphOwner owner;
  ASSERT_TRUE(kt_test::Awaited(owner.ready, "the graph owner"));
  const HWND graph = owner.graph.m_hWnd;
  PostMessageA(graph, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(10, 10));
  HWND zoom = nullptr;
  ASSERT_TRUE(AwaitedZoom(owner.thread->Id(), owner.host, &zoom));
  CGraphWnd* zoomGraph = static_cast<CGraphWnd*>(CWnd::FromHandle(GetDlgItem(zoom, 1088)));
  ASSERT_NE(nullptr, zoomGraph);
  EXPECT_EQ(10u, zoomGraph->m_nGridDivisions);
  EXPECT_EQ(100u, zoomGraph->m_nFullScale);
  ASSERT_TRUE(kt_test::AwaitedState([&] { return zoomGraph->CurrentLine().GetSize() > 0 && zoomGraph->CurrentLine()[0] == 20; },
                                    "the first line"));
  // A new line in the owner's graph shows in the zoom window.
  owner.graph.SetProfile(Line(std::vector<uint32_t>(200, 70)), 3, 0);
  ASSERT_TRUE(kt_test::AwaitedState([&] { return zoomGraph->CurrentLine()[0] == 70; }, "the changed line"));
  kt_test::CapturePng(zoom, "tool_graph_zoom");

  // Dragging moves it by the cursor's way and keeps its size.
  RECT before;
  GetWindowRect(zoom, &before);
  ASSERT_TRUE(CursorMovedTo(before.left + 50, before.top + 50));
  SendMessageA(GetDlgItem(zoom, 1088), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(45, 45));
  ASSERT_TRUE(CursorMovedTo(before.left + 80, before.top + 70));
  SendMessageA(zoom, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(75, 65));
  SendMessageA(zoom, WM_LBUTTONUP, 0, MAKELPARAM(75, 65));
  RECT after;
  GetWindowRect(zoom, &after);
  EXPECT_EQ(before.left + 30, after.left);
  EXPECT_EQ(before.top + 20, after.top);
  EXPECT_EQ(before.right - before.left, after.right - after.left);
  EXPECT_EQ(before.bottom - before.top, after.bottom - after.top);
  SendMessageA(zoom, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));  // released: no more moving
  GetWindowRect(zoom, &before);
  EXPECT_EQ(after.left, before.left);

  // Esc closes it, and the owner's graph opens a new one on the next double-click; a double-click
  // on the zoom graph closes that one.
  kt_test::Key(zoom, VK_ESCAPE);
  ASSERT_TRUE(kt_test::AwaitedGone(zoom, "the zoom window by Esc"));
  PostMessageA(graph, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(10, 10));
  ASSERT_TRUE(AwaitedZoom(owner.thread->Id(), owner.host, &zoom));
  PostMessageA(GetDlgItem(zoom, 1088), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(10, 10));
  ASSERT_TRUE(kt_test::AwaitedGone(zoom, "the zoom window by a double-click"));
}

// ---- sensor adjustment with the restart ---------------------------------------------------------------

namespace {

// White sheets of the default thickness for the registration and the DFD adjustment. The
// registration's measurement scan (all LEDs at 1000, gain 150, offset 128) shows a white sheet
// just above the middle on the typical unit; a tinted cheque's measured column stays below it, so
// that the column sees no sheet and the registration fails.
std::string WhiteSheetFile() {
  char temp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  return std::string(temp) + "kt_white_sheet_" + std::to_string(GetCurrentProcessId()) + ".bmp";
}

std::vector<kt_emu::DocumentSpec> WhiteSheets(size_t count) {
  const std::string file = WhiteSheetFile();
  kt_emu::Raster white(1200, 550, 3, 255);
  white.dpiX = white.dpiY = 200;
  const std::vector<uint8_t> bytes = kt_emu::WriteBmp(white);
  HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  const bool ok = h != INVALID_HANDLE_VALUE && WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  EXPECT_TRUE(ok) << file;
  std::vector<kt_emu::DocumentSpec> sheets(count);
  for (auto& sheet : sheets) sheet.frontFile = sheet.backFile = file;
  return sheets;
}

std::string ReadFileText(const std::string& path) {
  std::string text;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return text;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n) text.append(buffer, n);
  CloseHandle(file);
  return text;
}

// The dialog of the thread with the caption "Adjustment".
testing::AssertionResult AwaitedProgress(DWORD threadId, HWND* dialog) {
  return kt_test::AwaitedWindow(threadId, "Adjustment", dialog);
}

// The log's lines in this order (others between them).
testing::AssertionResult LogHasInOrder(const std::string& text, std::initializer_list<const char*> lines) {
  size_t at = 0;
  for (const char* line : lines) {
    const size_t found = text.find(line, at);
    if (found == std::string::npos) return testing::AssertionFailure() << "no \"" << line << "\" after offset " << at;
    at = found;
  }
  return testing::AssertionSuccess();
}

// The flash's adjust data block at 0x80000 holds the adjust data file's bytes.
testing::AssertionResult FlashHoldsTheFile(kt_emu::ScannerDevice* device, const std::string& file) {
  const std::vector<uint8_t> flash = device->FlashContents(0x80000, file.size());
  if (std::equal(file.begin(), file.end(), flash.begin(), flash.end(),
                 [](char a, uint8_t b) { return uint8_t(a) == b; }))
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "the flash's adjust data block differs from the file";
}

// Cheques numbered from 1, as a technician puts ordinary ones into the feeder.
std::vector<kt_emu::DocumentSpec> NumberedCheques(size_t count) {
  std::vector<kt_emu::DocumentSpec> cheques(count);
  for (size_t i = 0; i < cheques.size(); ++i) cheques[i].number = int(i + 1);
  return cheques;
}

}  // namespace

class SensorRunTest : public AdjustDialogTest {
 protected:
  void SetUp() override {
    AdjustDialogTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NE(nullptr, device->Sensor());
    // The emulator's typical unit, whatever an earlier case left.
    device->Sensor()->unit = kt_emu::SensorUnit();
    device->Sensor()->faults = kt_emu::SensorFaults();
  }
  void TearDown() override {
    if (device && device->Sensor()) device->Sensor()->unit = kt_emu::SensorUnit();
    AdjustDialogTest::TearDown();
    DeleteFileA(WhiteSheetFile().c_str());
  }
};

// The scanner never takes the connection again: the 47th failed attempt ends the dialog with
// "Unknown Error", both threads end without another command, and the next adjustment runs.
TEST_F(SensorRunTest, TheConnectionRetryLimitEndsTheDialogAndItsThreads) {
  // The period between two attempts (12 s in the program) a thousandth of it: the case counts
  // the attempts, and the limit of their time stays whole.
  ToolTimeScale quickAttempts = GetToolTimeScale();
  quickAttempts.periodDivisor = 1000;
  tool_test::ScopedTimeScale attempts(quickAttempts);
  // From the restart on, every INQUIRY fails (the attempts start by themselves after it).
  RestartHookScanner* hooked = new RestartHookScanner;
  hooked->afterRestart = [this] {
    device->Recorder().Clear();
    device->InjectSenseOnOpcode(0x12, kt_emu::Sense::Make(0x04, 0x44, 0x00), 1000);
  };
  ASSERT_NO_FATAL_FAILURE(ReplaceScanner(hooked));
  kt_test::ScriptedDialogs boxes;
  boxes.AnswerMessageBox(IDOK);
  AdjustRun run(1, 1, 1);
  ASSERT_TRUE(run.thread.Joined());
  EXPECT_EQ(0, run.result);
  EXPECT_EQ(0, run.params.done);
  ASSERT_EQ(1u, boxes.Requests().size());
  EXPECT_EQ("Unknown Error", boxes.Requests()[0].text);
  EXPECT_EQ(47u, device->Recorder().WithOpcode(0x12).size());
  EXPECT_EQ(0, CAdjustProgressDlg::RunningThreads());
  device->ClearFaults();
  // The tool goes on.
  ASSERT_EQ(1, scanner->OpenDevice(0));
  device->LoadHopper({});
  boxes.AnswerMessageBox(IDOK);
  AdjustRun next(0, 0, 1);
  ASSERT_TRUE(next.thread.Joined());
  EXPECT_EQ(1, next.result);
  ASSERT_EQ(2u, boxes.Requests().size());
  EXPECT_EQ("Not Paper", boxes.Requests()[1].text);
}

// The scanner refuses the restart after the sensor adjustment: its error is shown, the dialog ends
// with 0, and both threads end without the registration or the DFD adjustment.
TEST_F(SensorRunTest, ARefusedRestartEndsTheDialogAndItsThreads) {
  kt_test::ScriptedDialogs boxes;
  boxes.AnswerMessageBox(IDOK);
  device->Recorder().Clear();
  device->InjectSenseOnOpcode(0xFF, kt_emu::Sense::Make(0x04, 0x44, 0x00), 1, 0xC7);
  AdjustRun run(1, 1, 1);
  ASSERT_TRUE(run.thread.Joined());
  EXPECT_EQ(0, run.result);
  EXPECT_EQ(0, run.params.done);
  ASSERT_EQ(1u, boxes.Requests().size());
  EXPECT_EQ("Scanner hardware problem.", boxes.Requests()[0].text);
  EXPECT_EQ(0, CAdjustProgressDlg::RunningThreads());
  EXPECT_EQ(1u, device->Recorder().WithOpcode(0xFF, 0xC7).size());
  EXPECT_TRUE(device->Recorder().WithOpcode(0xFF, 0x21).empty());
  // The restart the dialog could not give, so that the next test finds the scanner as after one.
  scanner->ServiceReset();
}

// All Adjustment by F1 in the main dialog: the sensor adjustment, the restart with the scanner
// away and back, the sheet's removal, the registration and the DFD adjustment on thin sheets.
TEST_F(SensorRunTest, AllAdjustmentByF1) {
  RegisterToolDialogs();
  char folder[MAX_PATH] = {};
  ASSERT_TRUE(GetEnvironmentVariableA("KT_EMULATOR_STATE", folder, MAX_PATH));
  const std::wstring state(folder, folder + std::strlen(folder));
  char temp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  const std::string log = std::string(temp) + "kt_adjust_log_" + std::to_string(GetCurrentProcessId()) + ".log";
  SetLogFile(log.c_str());
  const std::string adjustFile = std::string(temp) + "TarnData.dat";
  struct Restore {
    std::wstring state;
    std::string adjustFile;
    ~Restore() {
      DeleteFileW(kt_emu::LineFile(state).c_str());
      SetLogFile("");
      SetFileAttributesA(adjustFile.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileA(adjustFile.c_str());
    }
  } restore{state, adjustFile};
  SetFileAttributesA(adjustFile.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileA(adjustFile.c_str());
  device->LoadHopper(WhiteSheets(6));
  // The shading sheet in the path; the scanner away for a moment after its restart.
  kt_emu::LineState line = kt_emu::ReadLineState(state);
  line.absenceMs = 300;
  line.sensorBits = 0x100;
  ASSERT_TRUE(kt_emu::WriteLineState(state, line));
  kt_test::ScriptedDialogs boxes;
  boxes.AnswerMessageBox(IDOK);
  UiThread mainThread([] {
    CServiceToolDlg dialog;
    DoModalLocalized(dialog, IDD_SERVICETOOL);
  });
  HWND mainWindow = nullptr;
  ASSERT_TRUE(kt_test::AwaitedWindow(mainThread.Id(), "KT-40/70Tool", &mainWindow));
  kt_test::Key(mainWindow, VK_F1);
  HWND progress = nullptr;
  ASSERT_TRUE(AwaitedProgress(mainThread.Id(), &progress));
  ASSERT_TRUE(kt_test::AwaitedState([&] { return !kt_test::Text(progress, 1110).empty(); }, "a progress text"));
  kt_test::CapturePng(progress, "tool_adjust_progress");
  ASSERT_TRUE(kt_test::AwaitedState([&] { return IsWindowVisible(Control(progress, 2600)) != FALSE; }, "the sheet picture"));
  EXPECT_FALSE(IsWindowVisible(Control(progress, 1110)));
  kt_test::CapturePng(progress, "tool_adjust_progress_sheet");
  EXPECT_FALSE(device->Recorder().WithOpcode(0xFF, 0xC7).empty());
  line.sensorBits = 0;
  ASSERT_TRUE(kt_emu::WriteLineState(state, line));
  ASSERT_TRUE(kt_test::AwaitedGone(progress, "the progress dialog"));
  for (const auto& request : boxes.Requests()) ADD_FAILURE() << request.text;
  // The adjust data file of the sensor adjustment is what the flash holds at 0x80000.
  const std::string file = ReadFileText(adjustFile);
  ASSERT_GT(file.size(), 100u);
  EXPECT_TRUE(IsAdjustDataFile(reinterpret_cast<const uint8_t*>(file.data()), file.size()));
  EXPECT_TRUE(FlashHoldsTheFile(device, file));
  // The double-feed block as the emulator's tool reads it from the device's state: the
  // coefficient 150 x 107, thickness 100 and the target after the thickness loop (the sheet's
  // reading at the target read back after the light, 176, is out of range; the first pass moves
  // the target by twice the difference).
  const int target = 176 + 2 * (kt_emu::DfdThicknessReading(100, 176) - 107);
  std::string dfd;
  ASSERT_EQ(0, kt_test::RunProgram(L"ktemu.exe dfd", &dfd));
  dfd.erase(std::remove(dfd.begin(), dfd.end(), '\r'), dfd.end());
  EXPECT_EQ("light 0\ncoefficient 16050\nthickness 100\ntarget " + std::to_string(target) + "\n", dfd);
  const std::string text = ReadFileText(log);
  EXPECT_TRUE(LogHasInOrder(text, {"Begin Thread : ReTryConnectProc", "Transfer Reset Command",
                                   "Try Connect : Connect Device", "Get ResetEnableEvent", "Anapro Adjustment End",
                                   "Get Anapro Adjustment Event", "DFD Adjustment Start", "DFDPaperFeedIn",
                                   "DFDPaperFeedOut"}));
  EXPECT_NE(std::string::npos, text.find("Wait Anapro Adjustment"));
  Click(mainWindow, 8);
  ASSERT_TRUE(mainThread.Joined());
}

namespace {

// The tool's log in a file of this process for one test, removed afterwards with the adjust data
// file and the emulator's line file.
struct AdjustRunFiles {
  AdjustRunFiles() {
    char folder[MAX_PATH] = {};
    GetEnvironmentVariableA("KT_EMULATOR_STATE", folder, MAX_PATH);
    state.assign(folder, folder + std::strlen(folder));
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    log = std::string(temp) + "kt_adjust_log_" + std::to_string(GetCurrentProcessId()) + ".log";
    adjustFile = std::string(temp) + "TarnData.dat";
    DeleteFileW(kt_emu::LineFile(state).c_str());  // the device as plugged in, never away
    SetFileAttributesA(adjustFile.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(adjustFile.c_str());
    SetLogFile(log.c_str());
  }
  ~AdjustRunFiles() {
    DeleteFileW(kt_emu::LineFile(state).c_str());
    SetLogFile("");
    SetFileAttributesA(adjustFile.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(adjustFile.c_str());
  }
  std::wstring state;
  std::string log, adjustFile;
};

// The main dialog on a UI thread of its own.
struct MainDialogRun {
  HWND window = nullptr;
  UiThread thread{[] {
    CServiceToolDlg dialog;
    DoModalLocalized(dialog, IDD_SERVICETOOL);
  }};
};

// F1 on the main dialog of `main`, then its progress dialog until it closes by itself.
void PressF1UntilTheProgressEnds(MainDialogRun& main) {
  ASSERT_TRUE(kt_test::AwaitedWindow(main.thread.Id(), "KT-40/70Tool", &main.window));
  kt_test::Key(main.window, VK_F1);
  HWND progress = nullptr;
  ASSERT_TRUE(AwaitedProgress(main.thread.Id(), &progress));
  ASSERT_TRUE(kt_test::AwaitedGone(progress, "the progress dialog"));
}

// A scanner whose n-th flash write (0x2D) ends with the hardware error 4/44/00.
class FailingFlashScanner : public CScanner {
 public:
  int failAt = 0;
  int Write(const CCdb& cdb, const void* data, size_t length) override {
    if (cdb.GetSize() && cdb.GetByte(0) == 0x2D && ++m_writes == failAt)
      tool_test::Emulated()->InjectSenseOnOpcode(0x2D, kt_emu::Sense::Make(0x04, 0x44, 0x00));
    return CScanner::Write(cdb, data, length);
  }

 private:
  int m_writes = 0;
};

}  // namespace

// All Adjustment by F1 as the tool starts by default: the scanner restarts without leaving the
// bus, so no device change is announced; the retry cycle finds it by itself. The registration
// sees the edges of an ordinary cheque on the emulator's typical unit, and the dialog closes by
// itself with the adjust data file in the flash.
TEST_F(SensorRunTest, AllAdjustmentByF1FromTheDefaultStart) {
  RegisterToolDialogs();
  AdjustRunFiles files;
  device->LoadHopper(NumberedCheques(6));
  kt_test::ScriptedDialogs boxes;
  boxes.AnswerMessageBox(IDOK);
  device->Recorder().Clear();
  MainDialogRun main;
  ASSERT_NO_FATAL_FAILURE(PressF1UntilTheProgressEnds(main));
  for (const auto& request : boxes.Requests()) ADD_FAILURE() << request.text;
  const std::string file = ReadFileText(files.adjustFile);
  ASSERT_GT(file.size(), 100u);
  EXPECT_TRUE(FlashHoldsTheFile(device, file));
  // The registration values cancel backdrop that was seen: both are less than the margin.
  const auto regist = device->Recorder().WithOpcode(0xFF, 0x48);
  ASSERT_EQ(2u, regist.size());
  const int off = int16_t(regist[1].dataOut[0] << 8 | regist[1].dataOut[1]);
  const int on = -int16_t(regist[1].dataOut[2] << 8 | regist[1].dataOut[3]);
  EXPECT_LT(off, 300);
  EXPECT_LT(on, 300);
  const std::string text = ReadFileText(files.log);
  EXPECT_TRUE(LogHasInOrder(text, {"Transfer Reset Command", "Try Connect : Connect Device", "Anapro Adjustment End",
                                   "Regist Adjustment", "DFD Adjustment Start"}));
  EXPECT_EQ(std::string::npos, text.find("Detect Device Change"));
  Click(main.window, 8);
  ASSERT_TRUE(main.thread.Joined());
}

namespace {

kt_emu::SensorUnit NamedUnit(const char* text) {
  kt_emu::SensorUnit unit;
  std::string why;
  EXPECT_TRUE(kt_emu::ParseSensorUnit(text, unit, &why)) << why;
  return unit;
}

}  // namespace

// All Adjustment by F1 on the emulator's other units (emulator/units), as the tool starts by
// default with ordinary cheques in the feeder.
class OtherUnitRunTest : public SensorRunTest {
 protected:
  // F1 with `unitText` as the device's sensors: the adjustment passes and its dialog closes by
  // itself, the flash at 0x80000 holds the adjust data file, the registration values cancel the
  // unit's registration errors, and the log tells the steps in order.
  void PassesAllAdjustmentByF1(const char* unitText) {
    const kt_emu::SensorUnit unit = NamedUnit(unitText);
    device->Sensor()->unit = unit;
    RegisterToolDialogs();
    AdjustRunFiles files;
    device->LoadHopper(NumberedCheques(6));
    kt_test::ScriptedDialogs boxes;
    boxes.AnswerMessageBox(IDOK);
    device->Recorder().Clear();
    MainDialogRun main;
    ASSERT_NO_FATAL_FAILURE(PressF1UntilTheProgressEnds(main));
    for (const auto& request : boxes.Requests()) ADD_FAILURE() << request.text;
    const std::string file = ReadFileText(files.adjustFile);
    ASSERT_GT(file.size(), 100u);
    EXPECT_TRUE(IsAdjustDataFile(reinterpret_cast<const uint8_t*>(file.data()), file.size()));
    EXPECT_TRUE(FlashHoldsTheFile(device, file));
    // Value 2 moves the leading edge by the unit's error; value 1 the trailing edge, less the
    // clear padding (up to 7 lines of 200 dpi) of the measured column's last byte.
    const auto regist = device->Recorder().WithOpcode(0xFF, 0x48);
    ASSERT_EQ(2u, regist.size());
    const int off = int16_t(regist[1].dataOut[0] << 8 | regist[1].dataOut[1]);
    const int on = int16_t(regist[1].dataOut[2] << 8 | regist[1].dataOut[3]);
    EXPECT_NEAR(unit.leadingError, on, 2);
    EXPECT_LE(off, -unit.trailingError + 2);
    EXPECT_GE(off, -unit.trailingError - 21 - 2);
    const std::string text = ReadFileText(files.log);
    EXPECT_TRUE(LogHasInOrder(text, {"OffsetAdjsutment", "SaturateLevel : ", "GainAdjsutment", "Gain Adjustment Front(",
                                     "Transfer Reset Command", "Try Connect : Connect Device", "Anapro Adjustment End",
                                     "Regist Adjustment", "DFD Adjustment Start", "DFDPaperFeedOut"}))
        << text;
    EXPECT_EQ(std::string::npos, text.find("failed")) << text;
    Click(main.window, 8);
    ASSERT_TRUE(main.thread.Joined());
  }
};

// A back head lit by weaker LEDs.
TEST_F(OtherUnitRunTest, AllAdjustmentByF1OnAUnitWithADimBackHead) { PassesAllAdjustmentByF1(kUnitDimBack); }

// Higher, more uneven dark levels, and the sheet's edges late and early.
TEST_F(OtherUnitRunTest, AllAdjustmentByF1OnAUnitWithHighDarkLevels) { PassesAllAdjustmentByF1(kUnitHighDark); }

// The emulator's first unit: its opposite LEDs, an eighth as bright as its LEDs, light the
// shading sheet at their full intensity below the level the connection check asks of every
// sensor (its dark levels, the darkest below the offset window at the lowest offset, would fail
// the first offset step next). F1 stops at the check with its message; the dialog closes by
// itself, nothing is adjusted or written to the flash and the scanner is not restarted.
TEST_F(OtherUnitRunTest, AllAdjustmentByF1OnTheOriginalUnitStopsAtTheConnectionCheck) {
  device->Sensor()->unit = NamedUnit(kUnitOriginal);
  RegisterToolDialogs();
  AdjustRunFiles files;
  const std::vector<uint8_t> before = device->FlashContents(0x80000, 0x10000);
  kt_test::ScriptedDialogs boxes;
  boxes.AnswerMessageBox(IDOK);
  device->Recorder().Clear();
  MainDialogRun main;
  ASSERT_NO_FATAL_FAILURE(PressF1UntilTheProgressEnds(main));
  ASSERT_EQ(1u, boxes.Requests().size());
  EXPECT_EQ("Image sensor connect check error.\n Please check connector and shading paper.", boxes.Requests()[0].text);
  EXPECT_TRUE(before == device->FlashContents(0x80000, 0x10000)) << "the adjust block was written";
  EXPECT_TRUE(device->Recorder().WithOpcode(0xFF, 0xC7).empty());
  EXPECT_TRUE(device->Recorder().WithOpcode(0xFF, 0x48).empty());
  const std::string text = ReadFileText(files.log);
  EXPECT_EQ(std::string::npos, text.find("OffsetAdjsutment")) << text;
  EXPECT_EQ(std::string::npos, text.find("Transfer Reset Command")) << text;
  Click(main.window, 8);
  ASSERT_TRUE(main.thread.Joined());
}

// A scanner that never comes back after its restart: the dialog gives up after its limit with
// its message, and its threads end.
TEST_F(SensorRunTest, AScannerThatStaysAwayEndsTheWait) {
  AdjustRunFiles files;
  // The limit (two minutes) shortened as the periods are, for this case only.
  tool_test::ShortLimits limits;
  // Gone from the restart on, until the test brings it back.
  RestartHookScanner* hooked = new RestartHookScanner;
  hooked->afterRestart = [this] { device->SetGone(true); };
  ASSERT_NO_FATAL_FAILURE(ReplaceScanner(hooked));
  struct BackAgain {
    kt_emu::ScannerDevice* device;
    ~BackAgain() { device->SetGone(false); }
  } back{device};
  kt_test::ScriptedDialogs boxes;
  boxes.AnswerMessageBox(IDOK);
  AdjustRun run(1, 1, 1);
  ASSERT_TRUE(run.thread.Joined());
  EXPECT_EQ(0, run.result);
  EXPECT_EQ(0, run.params.done);
  ASSERT_EQ(1u, boxes.Requests().size());
  EXPECT_EQ("The scanner did not come back after its restart.", boxes.Requests()[0].text);
  EXPECT_EQ(0, CAdjustProgressDlg::RunningThreads());
  EXPECT_TRUE(LogHasInOrder(ReadFileText(files.log),
                            {"Transfer Reset Command", "Try Connect : ", "Try Connect : The scanner did not come back"}));
  hooked->afterRestart = nullptr;
  device->SetGone(false);
  ASSERT_EQ(1, hooked->OpenDevice(0));
}

// The fifth flash write of the adjust data fails: the block holds the calibration it held
// before, the scanner is restarted and runs its application again, the status line says so,
// and the log tells what happened.
TEST_F(SensorRunTest, AFailedFlashWriteKeepsTheCalibrationAndRestartsTheScanner) {
  RegisterToolDialogs();
  AdjustRunFiles files;
  // The calibration the scanner holds: a block written through the loader.
  std::vector<uint8_t> before(0x10000, 0xFF);
  for (size_t i = 0; i < 3000; ++i) before[i] = uint8_t(i * 7 + 1);
  scanner->ChangeBootMode();
  scanner->ReadDeviceInformation(0);
  scanner->EraseFlashBlock(8);
  scanner->WriteFlash(0x80000, before.data(), 3000);
  scanner->ServiceReset();
  FailingFlashScanner* failing = new FailingFlashScanner;
  failing->failAt = 5;
  ASSERT_NO_FATAL_FAILURE(ReplaceScanner(failing));
  ASSERT_EQ(0, failing->GetBootFlag());
  ASSERT_EQ(before, device->FlashContents(0x80000, 0x10000));
  kt_test::ScriptedDialogs boxes;
  boxes.AnswerMessageBox(IDOK);
  MainDialogRun main;
  ASSERT_TRUE(kt_test::AwaitedWindow(main.thread.Id(), "KT-40/70Tool", &main.window));
  const std::string revision = device->Profile().revision;
  ASSERT_NE(std::string::npos, kt_test::Text(main.window, 1119).find(revision));
  Click(main.window, 1165);  // Anapro Adjustment
  HWND progress = nullptr;
  ASSERT_TRUE(AwaitedProgress(main.thread.Id(), &progress));
  ASSERT_TRUE(kt_test::AwaitedGone(progress, "the progress dialog"));
  ASSERT_EQ(1u, boxes.Requests().size());
  EXPECT_EQ("Scanner hardware problem.", boxes.Requests()[0].text);
  EXPECT_TRUE(before == device->FlashContents(0x80000, 0x10000)) << "the adjust block is not the one before";
  EXPECT_FALSE(device->LoaderMode());
  SendMessageA(main.window, WM_NULL, 0, 0);  // the main dialog has gone on from the adjustment
  const std::string status = kt_test::Text(main.window, 1119);
  EXPECT_NE(std::string::npos, status.find(revision)) << status;
  EXPECT_EQ(std::string::npos, status.find("BOOT")) << status;
  EXPECT_TRUE(LogHasInOrder(ReadFileText(files.log),
                            {"write AdjData NG", "restore AdjData OK", "Adjust data not written : Scanner hardware problem.",
                             "Transfer Reset Command", "Try Connect : Connect Device", "Anapro Adjustment End"}));
  Click(main.window, 8);
  ASSERT_TRUE(main.thread.Joined());
}

// The factory menu's steps 3 and 4: the registration marks its step done; the shading step whose
// DFD adjustment finds no paper marks nothing.
TEST_F(SensorRunTest, FactoryStepsMarkOnlyGoodRuns) {
  RegisterToolDialogs();
  SetToolUserLevel(4);
  char folder[MAX_PATH] = {};
  ASSERT_TRUE(GetEnvironmentVariableA("KT_EMULATOR_STATE", folder, MAX_PATH));
  const std::wstring state(folder, folder + std::strlen(folder));
  struct Restore {
    std::wstring state;
    ~Restore() { DeleteFileW(kt_emu::LineFile(state).c_str()); }
  } restore{state};
  kt_emu::LineState line = kt_emu::ReadLineState(state);
  line.absenceMs = 300;
  ASSERT_TRUE(kt_emu::WriteLineState(state, line));
  device->LoadHopper(WhiteSheets(2));
  kt_test::ScriptedDialogs boxes;
  boxes.AnswerMessageBox(IDOK);
  CFactoryMenuDlg menu;
  UiThread thread([&] { menu.DoModal(); });
  HWND window = nullptr;
  ASSERT_TRUE(kt_test::AwaitedWindow(thread.Id(), "KT40/70 Tool", &window));
  Click(window, 1314);
  HWND progress = nullptr;
  ASSERT_TRUE(AwaitedProgress(thread.Id(), &progress));
  ASSERT_TRUE(kt_test::AwaitedGone(progress, "the registration"));
  ASSERT_TRUE(kt_test::AwaitedState([&] { return IsWindowVisible(Control(window, 1316)) != FALSE; }, "done mark 4"));
  EXPECT_TRUE(boxes.Requests().empty());
  device->LoadHopper({});
  Click(window, 1299);
  ASSERT_TRUE(AwaitedProgress(thread.Id(), &progress));
  ASSERT_TRUE(boxes.AwaitRequests(1));
  EXPECT_EQ("Not Paper", boxes.Requests()[0].text);
  ASSERT_TRUE(kt_test::AwaitedGone(progress, "the shading step"));
  SendMessageA(window, WM_NULL, 0, 0);  // the menu has gone on from the step
  EXPECT_FALSE(IsWindowVisible(Control(window, 1310)));
  PostMessageA(window, WM_COMMAND, 1306, 0);
  ASSERT_TRUE(thread.Joined());
}
