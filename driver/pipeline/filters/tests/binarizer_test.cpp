#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "binarizers.h"
#include "filter_test_util.h"
#include "hang_guard.h"
#include "test_wait.h"

using namespace filter_test;

namespace {

TEST(BinarizerFormulas, NitThresholdAndAteLevel) {
  struct {
    int32_t slice, brightness, threshold;
  } nit[] = {{200, 128, 200}, {200, 0, 245}, {0, 255, 79}, {0, 128, 128}, {5, 128, 10}, {250, 60, 245}};
  for (const auto& c : nit) EXPECT_EQ(c.threshold, CBinalizeNIT::ThresholdOf(c.slice, c.brightness)) << c.slice;
  struct {
    int32_t brightness, level;
  } ate[] = {{0, 50}, {1, 50}, {128, 0}, {255, -50}, {400, -50}};
  for (const auto& c : ate) EXPECT_EQ(c.level, CBinalizeATE::LevelOf(c.brightness)) << c.brightness;
}

TEST(SimpleThreshold, PacksEightPixelsPerByteAndClearsTheRest) {
  CImage im;
  Grey(im, 10, 2, 200, 300);
  const uint8_t line0[10] = {0, 200, 127, 128, 5, 255, 99, 100, 0, 0};
  std::memcpy(im.GetLinePointer(0), line0, 10);
  CBinalizeSimple f;
  f.SetThreshold(128);
  ASSERT_EQ(0, f.IpFunc(im));
  EXPECT_EQ(1, im.GetBitsPerSample());
  EXPECT_EQ(1, im.GetMinIsWhite());
  EXPECT_EQ(4, im.GetSync());  // padded to 32 bits
  EXPECT_EQ(300, im.GetXResolution());
  EXPECT_EQ(0xAB, im.GetLinePointer(0)[0]);  // 1010 1011
  EXPECT_EQ(0xC0, im.GetLinePointer(0)[1]);  // the last two pixels black, the low six bits clear
  EXPECT_EQ(0, im.GetLinePointer(0)[2] | im.GetLinePointer(0)[3]);
  EXPECT_EQ(0, im.GetLinePointer(1)[0] | im.GetLinePointer(1)[1]);

  CImage colour;
  colour.CreateSamples(4, 4, 8, 3);
  EXPECT_EQ(VDX_SOFTWARE, CBinalizeSimple().IpFunc(colour));
}

TEST(NitBinarizer, SliceComesFromTheGivenHistogramOrTheImageWithoutItsMargin) {
  // Two values a little apart: the page's own split falls between them (122); a handed-over
  // histogram with peaks at 100 and 200 puts the threshold at 150.
  CImage im;
  Grey(im, 20, 20, 118, 25);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 10; x < 20; ++x) im.GetLinePointer(y)[x] = 125;
  CImage copy;
  copy.CopyFrom(im);
  CBinalizeNIT own;
  own.SetBrightness(128);
  ASSERT_EQ(0, own.IpFunc(im));
  EXPECT_TRUE(Bit(im, 5, 2));
  EXPECT_FALSE(Bit(im, 15, 2));

  uint32_t histogram[256] = {};
  histogram[100] = 100;
  histogram[200] = 100;
  CBinalizeNIT given;
  given.SetBrightness(128);
  given.SetHistogram(histogram);
  ASSERT_EQ(0, given.IpFunc(copy));
  EXPECT_TRUE(Bit(copy, 5, 2));
  EXPECT_TRUE(Bit(copy, 15, 2));

  // A black 4-pixel border (5 mm at 25 dpi) does not take part: the inside splits 100 | 200.
  CImage bordered;
  Grey(bordered, 20, 20, 0, 25);
  for (int32_t y = 4; y < 16; ++y)
    for (int32_t x = 4; x < 16; ++x) bordered.GetLinePointer(y)[x] = x < 10 ? 100 : 200;
  uint32_t counted[256];
  CBinalizeNIT::MarginHistogram(bordered, counted);
  EXPECT_EQ(0u, counted[0]);
  EXPECT_EQ(72u, counted[100]);
  CBinalizeNIT border;
  border.SetBrightness(128);
  ASSERT_EQ(0, border.IpFunc(bordered));
  EXPECT_TRUE(Bit(bordered, 5, 10));
  EXPECT_FALSE(Bit(bordered, 12, 10));
}

TEST(ErrorDiffusion, ThresholdLightensACopyBeforeTheEngine) {
  // Uniform 110: at 128 directly 57 % of the pixels come out black; with threshold 100 the copy
  // is lightened to 138, which gives 46 %.
  struct {
    int32_t threshold;
    double black;
  } cases[] = {{128, (255 - 110) / 255.0}, {100, (255 - 138) / 255.0}, {228, (255 - 10) / 255.0}};
  for (const auto& c : cases) {
    CImage im;
    Grey(im, 64, 64, 110);
    CBinalizeED ed;
    ed.SetThreshold(c.threshold);
    ASSERT_EQ(0, ed.IpFunc(im));
    EXPECT_EQ(c.threshold, ed.GetThreshold());
    EXPECT_NEAR(c.black, CountBlack(im) / 4096.0, 0.03) << c.threshold;
  }
}

TEST(EngineBinarizers, RecordsCarryTheBrightnessAndEdgeValues) {
  struct {
    int32_t brightness, tk, sobel;
  } cases[] = {{0, 128, 128}, {200, 56, 200}, {128, 128, 128}};
  for (const auto& c : cases) {
    CImage a, b;
    Grey(a, 16, 16, 200);
    Grey(b, 16, 16, 200);
    CBinalizeTkBkg tk;
    tk.SetBrightness(c.brightness);
    ASSERT_EQ(0, tk.IpFunc(a));
    EXPECT_EQ(c.tk, tk.GetRecord().threshold1);
    EXPECT_EQ(7, tk.GetRecord().mode);
    CBinalizeSobelEdge sobel;
    sobel.SetBrightness(c.brightness);
    sobel.SetEdgeThreshold(c.brightness ? 160 : 0);
    ASSERT_EQ(0, sobel.IpFunc(b));
    EXPECT_EQ(c.sobel, sobel.GetRecord().threshold1);
    EXPECT_EQ(c.brightness ? 160 : 128, sobel.GetRecord().threshold2);
    EXPECT_EQ(9, sobel.GetRecord().mode);
  }
}

// Dark strokes on a light page: every engine binarizer finds the strokes and leaves the paper
// white.
const std::vector<const char*> kStrokes = {
    "................................................",
    "................................................",
    "....######..............######..................",
    "....######..............######..................",
    "......##..................##....................",
    "......##..................##....................",
    "......##..................##....................",
    "......##..................##....................",
    "................................................",
    "................................................",
};

TEST(EngineBinarizers, FindStrokes) {
  CBinalizeTkBkg tk;
  CBinalizeSobelEdge sobel;
  CBinalizeATE ate;
  CBinalizeCC cc;
  for (CBinalizeFilter* f : {static_cast<CBinalizeFilter*>(&tk), static_cast<CBinalizeFilter*>(&sobel),
                             static_cast<CBinalizeFilter*>(&ate), static_cast<CBinalizeFilter*>(&cc)}) {
    f->SetBrightness(128);
    CImage im;
    FromRows(im, kStrokes);
    ASSERT_EQ(0, f->IpFunc(im)) << typeid(*f).name();
    ASSERT_EQ(1, im.GetBitsPerSample());
    EXPECT_EQ(1, im.GetMinIsWhite());
    SCOPED_TRACE(typeid(*f).name());
    for (int32_t y = 0; y < im.GetHeight(); ++y)
      for (int32_t x = 0; x < im.GetWidth(); ++x)
        EXPECT_EQ(kStrokes[size_t(y)][x] == '#', Bit(im, x, y)) << x << "," << y;
  }
}

TEST(EngineBinarizers, AteBrightnessLightensAndItsGammaNeedsTheSmoothingBit) {
  int64_t black[3];
  const int32_t brightness[3] = {1, 128, 255};
  for (int i = 0; i < 3; ++i) {
    CImage im;
    Grey(im, 40, 40, 0);
    for (int32_t y = 0; y < 40; ++y)
      for (int32_t x = 0; x < 40; ++x) im.GetLinePointer(y)[x] = uint8_t(100 + ((x * 7 + y * 13) % 41));
    CBinalizeATE ate;
    ate.SetBrightness(brightness[i]);
    ASSERT_EQ(0, ate.IpFunc(im));
    black[i] = CountBlack(im);
  }
  EXPECT_GT(black[0], black[1]);
  EXPECT_GT(black[1], black[2]);


  // The gamma table (2.2 unless set) is applied to the source only with the smoothing bit:
  // 64 becomes 256 (64 / 256)^(1 / 2.2) = 136.3, truncated.
  struct {
    bool smoothing;
    float gamma;
    uint8_t expect;
  } cases[] = {{false, 2.2f, 64}, {true, 2.2f, 136}, {true, 0.0f, 64}, {true, 1.0f, 64}};
  for (const auto& c : cases) {
    CImage source, target;
    Grey(source, 30, 30, 64);
    target.CreateEx(30, 4, 30, 1, 1, LINE_ORDER);
    CBinalizeATE ate;
    ate.SetSmoothing(c.smoothing);
    ate.SetGamma(c.gamma);
    ASSERT_EQ(0, ate.IpFuncEx(target, source));
    EXPECT_EQ(32, source.GetSync());  // re-packed to 4-byte lines
    EXPECT_EQ(c.expect, At(source, 7, 7)) << c.smoothing << " " << c.gamma;
  }
}

void EndCompanion(DWORD id) {
  if (HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id)) {
    TerminateProcess(h, 0);
    WaitForSingleObject(h, kt_test::HangGuardMs());
    CloseHandle(h);
  }
}

// The companion a binarizer of these tests started is ended with them.
class CompanionEnd : public ::testing::Environment {
 public:
  void TearDown() override {
    if (DWORD id = CBinalizeCC::CompanionProcessId()) EndCompanion(id);
  }
};
::testing::Environment* const g_companionEnd = ::testing::AddGlobalTestEnvironment(new CompanionEnd);

int CountProcesses(const char* exe) {
  int n = 0;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32 e = {};
  e.dwSize = sizeof e;
  for (BOOL ok = Process32First(snap, &e); ok; ok = Process32Next(snap, &e))
    if (lstrcmpiA(e.szExeFile, exe) == 0) ++n;
  CloseHandle(snap);
  return n;
}

// The top-level windows of the companion's class and title, shown or hidden; of one process only
// when `process` is given.
std::vector<HWND> CompanionWindows(DWORD process = 0) {
  std::vector<HWND> found;
  HWND window = nullptr;
  while ((window = FindWindowExA(nullptr, window, TRSL_COMPANION_CLASS, TRSL_COMPANION_TITLE)) != nullptr) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (process == 0 || owner == process) found.push_back(window);
  }
  return found;
}

TEST(TextEnhancedBinarizer, StartsItsCompanionOnceAndHidesItsWindow) {
  // A companion an earlier case started goes first: the first page here starts it, so that its
  // time tells whether the companion was ready within the driver's wait.
  if (DWORD earlier = CBinalizeCC::CompanionProcessId()) EndCompanion(earlier);
  DWORD first = 0;
  ULONGLONG startMs = 0;  // how long the first page took, the companion's start included
  for (int page = 0; page < 3; ++page) {
    CImage im;
    FromRows(im, kStrokes);
    CBinalizeCC cc;
    const ULONGLONG t0 = GetTickCount64();
    ASSERT_EQ(0, cc.IpFunc(im));
    if (page == 0) startMs = GetTickCount64() - t0;
    EXPECT_TRUE(Bit(im, 4, 2));
    DWORD id = CBinalizeCC::CompanionProcessId();
    ASSERT_NE(0u, id);
    if (page == 0) first = id;
    EXPECT_EQ(first, id) << "the running companion is reused";
  }
  EXPECT_EQ(1, CountProcesses(TRSL_COMPANION));
  // Its window (of its process: another program's companion would have one of the same name)
  // comes when the companion gets to it, which may be after its first answer.
  HWND tray = nullptr;
  ASSERT_TRUE(kt_test::AwaitedState(
      [&] {
        const std::vector<HWND> own = CompanionWindows(first);
        tray = own.empty() ? nullptr : own.front();
        return tray != nullptr;
      },
      "the companion's window"));
  // The driver waits at most 5 s for the companion to be ready before it hides the window; on a
  // machine too loaded for that the window stays as the companion made it.
  if (startMs < 5000) {
    EXPECT_FALSE(IsWindowVisible(tray)) << "first page " << startMs << " ms; companion processes "
                                        << CountProcesses(TRSL_COMPANION) << ", windows of that name "
                                        << CompanionWindows().size();
  } else {
    std::printf("the companion took %llu ms to start: its window's hiding is not checked\n", startMs);
  }

  // The test started it (through the binarizer): end it by its id; the next page starts another.
  EndCompanion(first);
  CImage im;
  FromRows(im, kStrokes);
  ASSERT_EQ(0, CBinalizeCC().IpFunc(im));
  DWORD second = CBinalizeCC::CompanionProcessId();
  EXPECT_NE(0u, second);
  EXPECT_NE(first, second);
}

}  // namespace
