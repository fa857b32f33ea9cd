// The LED, analog and shading adjustments against the emulated KT-70, judged on the emulator's
// sensor model at the settings the engine ends with, on units with different sensors.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "led_target_table.h"
#include "line_profile.h"
#include "message.h"
#include "scanner.h"
#include "service_text.h"
#include "device.h"
#include "emulated_sti.h"
#include "emulator_units.h"
#include "sensor_model.h"
#include "test_files.h"
#include "host_tools.h"
#include "text_convert.h"
#include "ktsvc_run.h"

using kt_emu::HeadSettings;
using kt_emu::ScannerDevice;
using kt_emu::SensorModel;
using kt_emu::SensorUnit;

namespace {

const char kSection[] = "AdjustTest";

std::string ErrorText(CCmdError* e) {
  std::unique_ptr<CCmdError> hold(e);
  return e->GetMessageText().empty() ? "(a command error)" : e->GetMessageText();
}

// Units: a typical one, a dark and uneven one, a bright one with a low saturation.
SensorUnit Unit(const char* text) {
  SensorUnit u;
  std::string why;
  EXPECT_TRUE(kt_emu::ParseSensorUnit(text, u, &why)) << why;
  return u;
}

const char kTypical[] =
    "grey_mean = 1\n"
    "both.dark_base = 150\nboth.dark_spread = 150\n"
    "both.saturation = 3900\n"
    "both.efficiency = 1500 1450 1400 1200 1150 1100\n";
const char kUneven[] =
    "grey_mean = 1\n"
    "front.dark_base = 220\nfront.dark_spread = 80\nback.dark_base = 160\nback.dark_spread = 40\n"
    "front.white_base = 600\nfront.white_spread = 150\nback.white_seed = 31\n"
    "both.saturation = 3600\n"
    "front.efficiency = 1100 1150 1200 700 650 600\nback.efficiency = 1800 1700 1600 1300 1250 1200\n";
const char kBright[] =
    "grey_mean = 1\n"
    "both.dark_base = 170\nboth.dark_spread = 60\nboth.dark_seed = 5\n"
    "both.white_base = 900\nboth.white_spread = 40\n"
    "front.saturation = 3300\nback.saturation = 3450\n"
    "both.efficiency = 1300 1350 1250 1100 1150 1050\n";

struct AdjustTest : ::testing::Test {
  CScanner scanner;
  ScannerDevice* device = nullptr;
  void SetUp() override {
    scanner.AddDeviceName("STI\\BRENVIK KT-70 USB");
    ASSERT_EQ(1, scanner.OpenDevice(0));
    device = kt_test::EmulatedStiDevice();
    ASSERT_NE(nullptr, device);
    ASSERT_NE(nullptr, device->Sensor());
    scanner.SetProfileSection(kSection);
    SetMode(200, 1);
  }
  void TearDown() override {
    if (device) {
      device->Sensor()->faults = kt_emu::SensorFaults();
      device->Sensor()->unit = SensorUnit();
      device->LoadHopper(kt_emu::DefaultBatch());
    }
    RegDeleteTreeA(HKEY_CURRENT_USER,
                   "Software\\Brenvik Electronics Inc.\\KT-40/70-ServiceTool\\svc_engine_tests\\AdjustTest");
  }
  void SetMode(int resolution, int samples) {
    SettingRecord& s = scanner.Record();
    s.dataFormat = 16;
    s.samplesPerPixel = uint16_t(samples);
    s.composition = samples == 3 ? 5 : 2;
    s.xResolution = s.yResolution = uint16_t(resolution);
  }
  static void Profile(const char* key, int value) { WriteProfileIntValue(kSection, key, value); }
  std::string Run(void (CScanner::*step)()) {
    return Run([&] { (scanner.*step)(); });
  }
  template <typename F>
  std::string Run(F call) {
    try {
      call();
    } catch (CCmdError* e) {
      return ErrorText(e);
    }
    return std::string();
  }

  // The model's rounded mean of 8 capture lines of every element of a head over the window at
  // the given settings: per plane (3) or the grey line.
  std::vector<int> Line(const HeadSettings& head, int side, int plane, bool lit) {
    const int width = int(scanner.Record().pixelWidth);
    std::vector<int> v(size_t(width), 0);
    for (int e = 0; e < width; ++e) {
      int sum = 0;
      for (int y = 0; y < 8; ++y) sum += device->Sensor()->LevelAt(head, side, plane, e, 255, lit, y);
      v[size_t(e)] = (sum + 4) / 8;
    }
    return v;
  }
  std::vector<int> Side(const HeadSettings& head, int side, bool lit) {
    if (scanner.Record().samplesPerPixel != 3) return Line(head, side, kt_emu::kGreyLine, lit);
    std::vector<int> all;
    for (int p = 0; p < 3; ++p) {
      const std::vector<int> one = Line(head, side, p, lit);
      all.insert(all.end(), one.begin(), one.end());
    }
    return all;
  }
  // The head as the setting's triple 0 and LED words drive it.
  HeadSettings Head(int side, const uint16_t* leds) const {
    const SettingRecord& s = scanner.Record();
    HeadSettings h;
    h.gain = s.gains[0][side];
    h.offset = s.offsets[0][side];
    for (int c = 0; c < 3; ++c) h.led[c] = leds[c], h.opposite[c] = leds[3 + c];
    return h;
  }
};

// The LED adjustment ends a side within the tolerance (3 %), or below 3 % more once its step has
// come down to 1.
const int kLedTolerance = 5;

std::vector<int> Sorted(std::vector<int> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// One side's values of a data format 16 capture line: the half, or with three planes the
// plane's halves in plane order.
std::vector<int> SideOf(const CLineProfile& line, int side, int planes) {
  std::vector<int> v;
  const size_t plane = line.GetSize() / size_t(planes), half = plane / 2;
  for (int p = 0; p < planes; ++p)
    for (size_t i = 0; i < half; ++i) v.push_back(int(line[size_t(p) * plane + size_t(side) * half + i]));
  return v;
}

int Min(const std::vector<int>& v) { return *std::min_element(v.begin(), v.end()); }
int Max(const std::vector<int>& v) { return *std::max_element(v.begin(), v.end()); }

TEST(AdjustTables, LedTargetTableAndMerge) {
  CLedTargetTable t;
  t.Fill(499, 520, true);
  const uint32_t ids[6][2] = {{23, 24}, {25, 26}, {27, 28}, {29, 30}, {31, 32}, {33, 34}};
  for (int r = 0; r < 6; ++r) {
    EXPECT_EQ(ids[r][0], t.GetFrontParameter(r));
    EXPECT_EQ(ids[r][1], t.GetBackParameter(r));
    const bool blue = r == 2 || r == 5;
    EXPECT_EQ(blue ? 1u : 499u, t.GetTargetFront(r)) << r;
    EXPECT_EQ(blue ? 1u : 520u, t.GetTargetBack(r)) << r;
  }
  for (int r : {6, 7, -1}) EXPECT_EQ(0u, t.GetTargetFront(r) | t.GetTargetBack(r) | t.GetFrontParameter(r) | t.GetBackParameter(r));
  t.Fill(1875, 1800, false);
  EXPECT_EQ(1875u, t.GetTargetFront(5));
  EXPECT_EQ(1800u, t.GetTargetBack(2));

  uint16_t savedFront[7] = {1, 2, 3, 4, 5, 6, 7}, savedBack[7] = {11, 12, 13, 14, 15, 16, 17};
  const uint16_t front[7] = {0, 900, 0, 0, 0, 800, 99}, back[7] = {700, 0, 0, 0, 0, 0, 99};
  MergeLedResults(savedFront, savedBack, front, back);
  const uint16_t wantFront[7] = {1, 900, 3, 4, 5, 800, 7}, wantBack[7] = {700, 12, 13, 14, 15, 16, 17};
  EXPECT_TRUE(std::equal(savedFront, savedFront + 7, wantFront));
  EXPECT_TRUE(std::equal(savedBack, savedBack + 7, wantBack));
}

TEST(AdjustTables, CheckLevelRange) {
  CLineProfile p(6);
  const uint32_t v[6] = {0, 5, 100, 200, 150, 8190};
  for (int i = 0; i < 6; ++i) p[size_t(i)] = v[i];
  struct Case {
    uint32_t lo, hi;
    size_t start;
    long long count;
    int result;
  } cases[] = {
      {1, 8190, 0, -1, 0},     // 0 below the lowest
      {1, 8190, 1, -1, 1},     // skipping the first value; limits themselves pass
      {5, 8189, 1, -1, 0},     // 8190 above the highest
      {100, 200, 2, 3, 1},     // a window of three
      {101, 200, 2, 3, 0},
      {0, 0, 6, -1, 1},        // a start at the end checks nothing
      {0, 0, 60, -1, 1},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 1},  // count 0
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.result, CheckLevelRange(p, c.lo, c.hi, c.start, c.count)) << c.lo << " " << c.hi << " " << c.start;
}

TEST_F(AdjustTest, GainTargetLevel) {
  EXPECT_EQ(3685u, scanner.GetGainTargetLevel());
  scanner.Record().dataFormat = 32;
  EXPECT_EQ(4000u, scanner.GetGainTargetLevel());
}

// LED, analog and shading adjustments in a row, as the sensor procedure runs them.
TEST_F(AdjustTest, ConvergesOnUnits) {
  struct Mode {
    int resolution, samples;
  } modes[] = {{100, 1}, {200, 1}, {300, 1}, {100, 3}, {200, 3}};
  const char* units[] = {kTypical, kUneven, kBright};
  std::vector<std::vector<int>> results;
  for (const char* text : units) {
    device->Sensor()->unit = Unit(text);
    for (const Mode& m : modes) {
      SCOPED_TRACE(std::string(text == kTypical ? "typical" : text == kUneven ? "uneven" : "bright") + " at " +
                   std::to_string(m.resolution) + (m.samples == 3 ? " colour" : " grey"));
      SetMode(m.resolution, m.samples);
      SettingRecord& s = scanner.Record();
      std::memset(s.savedLed, 0, sizeof s.savedLed);
      // A colour plane is lit by its LED and its opposite LED together: at the default rate (each
      // at half the saturation level) their sum saturates the sensor, so colour aims lower.
      const int colourRate = 45;
      Profile("SensorSaturateRateColorFront", colourRate);
      Profile("SensorSaturateRateColorBack", colourRate);
      ASSERT_EQ("", Run(&CScanner::AdjustLed));

      // Each LED alone, at gain 1 and the offsets the LED adjustment used, within the tolerance
      // of its side's target (or at the end of its range).
      const bool colour = m.samples == 3;
      const uint16_t none[6] = {0, 0, 0, 0, 0, 0}, all[6] = {8191, 8191, 8191, 8191, 8191, 8191};
      for (int side = 0; side < 2; ++side) {
        HeadSettings dark = Head(side, none), sat = Head(side, all);
        dark.gain = sat.gain = 1;
        const int black = Min(Side(dark, side, false));
        const int saturation = Min(Side(sat, side, true));
        const int target = colour ? colourRate * saturation / 200 : 80 * saturation / 600;
        for (int led = 0; led < 6; ++led) {
          const uint16_t value = s.savedLed[side][led];
          if (!colour && (led == 2 || led == 5)) continue;  // grey aims them at 1 above black
          uint16_t alone[6] = {0, 0, 0, 0, 0, 0};
          alone[led] = value;
          HeadSettings lit = Head(side, alone);
          lit.gain = 1;
          const int level = Max(Side(lit, side, true)) - black;
          // At an end of the range only where the unit puts the target out of reach.
          if (value == 8191) {
            EXPECT_LT(level * 100, target * (100 + kLedTolerance)) << "side " << side << " LED " << led;
            continue;
          }
          if (value == 1) {
            EXPECT_GT(level * 100, target * (100 - kLedTolerance)) << "side " << side << " LED " << led;
            continue;
          }
          const int base = level > target ? target : std::max(level, 1);
          EXPECT_LE(std::abs(level - target) * 100 / base, kLedTolerance)
              << "side " << side << " LED " << led << " at " << value << ": " << level << " for " << target;
        }
      }

      for (int side = 0; side < 2; ++side)
        for (int w = 1; w < 6; ++w) EXPECT_EQ(0, s.led[side][w]) << "only the red LEDs stay lit";

      ASSERT_EQ("", Run(&CScanner::AdjustGainOffset));
      for (int side = 0; side < 2; ++side) {
        // Blacks inside the offset window at the final settings.
        HeadSettings h = Head(side, s.savedLed[side]);
        const int black = Min(Side(h, side, false));
        EXPECT_GE(black, 10);
        EXPECT_LE(black, 200);
        // The white maximum near 3685 at the offset the gains were found with (the first offset
        // step's, at gain 0), within one gain step; the last offset step then moves the white
        // as much as the black.
        HeadSettings first = h;
        first.gain = 0;
        first.offset = 10;
        const int firstBlack = Min(Side(first, side, false));
        h.offset = uint8_t(firstBlack >= 10 && firstBlack <= 200 ? 10 : 335 * (firstBlack - 10) * 2000 / (335 * 8190));
        const int gainStep = 3685 / (335 - h.gain) + 2;
        EXPECT_NEAR(3685, Max(Side(h, side, true)), gainStep)
            << "side " << side << " gain " << int(h.gain) << " offset " << int(h.offset);
      }
      results.push_back({s.gains[0][0], s.gains[0][1], s.offsets[0][0], s.offsets[0][1], s.savedLed[0][0],
                         s.savedLed[1][1]});

      ASSERT_EQ("", Run(&CScanner::AdjustShading));
      // The white and black lines are the model's at the final settings (pixel order aside) ...
      const CLineProfile& white = scanner.GetLineProfile(10);
      const CLineProfile& black = scanner.GetLineProfile(11);
      for (int side = 0; side < 2; ++side) {
        const HeadSettings h = Head(side, s.savedLed[side]);
        EXPECT_EQ(Sorted(Side(h, side, true)), Sorted(SideOf(white, side, m.samples)));
        EXPECT_EQ(Sorted(Side(h, side, false)), Sorted(SideOf(black, side, m.samples)));
      }
      // ... and gain x (white - black) = 4094 x 256 on every pixel, within the gain's rounding.
      const CLineProfile& gains = scanner.GetLineProfile(9);
      ASSERT_EQ(size_t(2) * s.pixelWidth * size_t(m.samples), gains.GetSize());
      for (size_t i = 0; i < gains.GetSize(); ++i) {
        const long long diff = static_cast<long long>(white[i]) - static_cast<long long>(black[i]);
        ASSERT_GT(diff, 0) << i;
        ASSERT_NEAR(4094.0 * 256, double(gains[i]) * double(diff), double(diff)) << i;
      }
    }
  }
  // The units' differences show in their results.
  EXPECT_NE(results[1], results[6]);
  EXPECT_NE(results[6], results[11]);
}

// A colour plane lit by two LEDs that each bring it to half the saturation level: together they
// take it past the gain target even at the lowest gain. The gain the last pass computes below
// "RedGainMin" fails the adjustment and is not kept.
TEST_F(AdjustTest, AColourGainBelowItsLowestFails) {
  device->Sensor()->unit = Unit(kTypical);
  SetMode(100, 3);
  ASSERT_EQ("", Run(&CScanner::AdjustLed));
  SettingRecord& s = scanner.Record();
  std::memset(s.gains[1], 99, 3);
  const std::string text = Run(&CScanner::RunGainAdjustment);
  EXPECT_EQ(0u, text.find("Adjustment failed: gain ")) << text;
  EXPECT_NE(std::string::npos, text.find(" is outside its limits 35 - 255.")) << text;
  for (int c = 0; c < 3; ++c) EXPECT_EQ(99, s.gains[1][c]) << c;
}

TEST_F(AdjustTest, FailuresEndAsTheyShould) {
  SettingRecord& s = scanner.Record();
  // The emulator's original unit reads its darkest pixel below 10 at the first offset (at a low
  // gain): the offset step fails, triple 0 holds the offset tried, triple 1 stays.
  device->Sensor()->unit = Unit(kUnitOriginal);
  std::memset(s.offsets, 77, sizeof s.offsets);
  std::memset(s.gains[0], 1, 3);
  EXPECT_EQ("Adjustment failed.", Run(&CScanner::RunOffsetAdjustment));
  EXPECT_EQ(10, s.offsets[0][0]);
  EXPECT_EQ(10, s.offsets[0][1]);
  EXPECT_EQ(10, s.offsets[0][2]);
  EXPECT_EQ(77, s.offsets[1][0]);
  EXPECT_EQ(77, s.offsets[1][1]);
  EXPECT_EQ("Adjustment failed.", Run(&CScanner::AdjustLed));
  EXPECT_EQ("Adjustment failed.", Run(&CScanner::AdjustGainOffset));

  // A lowest gain above "Gain Max" never settles: 32 captures, then the failure.
  device->Sensor()->unit = Unit(kTypical);
  Profile("GrayGainMin", 300);
  for (int side = 0; side < 2; ++side)
    for (int w = 0; w < 6; ++w) s.savedLed[side][w] = 800;
  std::memset(s.offsets[1], 10, 3);
  device->Recorder().Clear();
  EXPECT_EQ("Adjustment failed.", Run(&CScanner::RunGainAdjustment));
  EXPECT_EQ(32u, device->Recorder().WithOpcode(0x1B).size());
  Profile("GrayGainMin", 35);
  EXPECT_EQ("", Run(&CScanner::RunGainAdjustment));

  // Data format 32: the LED adjustment sends nothing.
  s.dataFormat = 32;
  device->Recorder().Clear();
  EXPECT_EQ("", Run(&CScanner::AdjustLed));
  EXPECT_TRUE(device->Recorder().Size() == 0);
}

// The black and white checks of the shading adjustment, per data format and side.
TEST_F(AdjustTest, LevelChecks) {
  SettingRecord& s = scanner.Record();
  device->Sensor()->unit = Unit(
      "front.dark_base = 100\nfront.dark_spread = 2\nback.dark_base = 300\nback.dark_spread = 30\n"
      "front.efficiency = 1500 1500 1500 1200 1200 1200\nback.efficiency = 300 300 300 200 200 200\n");
  std::memset(s.gains, 0, sizeof s.gains);
  std::memset(s.offsets, 0, sizeof s.offsets);
  for (int side = 0; side < 2; ++side)
    for (int w = 0; w < 6; ++w) s.savedLed[side][w] = 1000;
  struct Case {
    int dataFormat;
    std::vector<std::pair<const char*, int>> profile;
    const char* text;
    size_t scans;  // the white capture is not made after a black failure
  } cases[] = {
      {16, {}, "", 2},
      {16, {{"BlackDataLevelCheckMax", 99}}, "Black Level Error - Front", 1},
      {16, {{"BlackDataLevelCheckMax", 200}}, "Black Level Error - Back", 1},
      {16, {{"BlackDataLevelCheckMin", 101}}, "Black Level Error - Front", 1},
      {16, {{"BlackDataLevelCheckMin", 101}, {"BlackDataLevelCheck", 0}}, "", 2},
      {16, {{"WhiteDataLevelCheckMin", 400}}, "White Level Error - Back", 2},
      {16, {{"WhiteDataLevelCheckMax", 1000}}, "White Level Error - Front", 2},
      {16, {{"WhiteDataLevelCheckMin", 400}, {"IgnorePixelsBack", 850}}, "", 2},
      {16, {{"WhiteDataLevelCheckMax", 1000}, {"WhiteDataLevelCheck", 0}}, "", 2},
      // Data format 32, grey: the front's even elements read 100 and odd ones 101 in the dark;
      // the line of 850 arrives mirrored, so its even samples are the odd elements.
      {32, {{"BlackDataLevelCheckMin", 101}}, "Black Level Error - Odd", 1},
      {32, {{"BlackDataLevelCheckMax", 100}}, "Black Level Error - Even", 1},
      {32, {{"BlackDataLevelCheckMax", 100}, {"IgnorePixelsFront", 100000}}, "", 2},
      {32, {{"WhiteDataLevelCheckMax", 1000}}, "White Level Error - Front", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dataFormat) + " " + c.text);
    RegDeleteTreeA(HKEY_CURRENT_USER,
                   "Software\\Brenvik Electronics Inc.\\KT-40/70-ServiceTool\\svc_engine_tests\\AdjustTest");
    for (const auto& p : c.profile) Profile(p.first, p.second);
    SetMode(200, 1);
    s.dataFormat = uint32_t(c.dataFormat);
    device->Recorder().Clear();
    EXPECT_EQ(c.text, Run(&CScanner::AdjustShading));
    EXPECT_EQ(c.scans, device->Recorder().WithOpcode(0x1B).size());
    if (c.scans == 2 && *c.text) {
      // After a white failure profile 9 holds white minus black, not the gains.
      const CLineProfile& p9 = scanner.GetLineProfile(9);
      for (size_t i = 0; i < p9.GetSize(); ++i)
        ASSERT_EQ(scanner.GetLineProfile(10)[i] - scanner.GetLineProfile(11)[i], p9[i]) << i;
    }
  }

  // A capture without a whole line gives zeros: the black check fails.
  s.dataFormat = 16;
  RegDeleteTreeA(HKEY_CURRENT_USER,
                 "Software\\Brenvik Electronics Inc.\\KT-40/70-ServiceTool\\svc_engine_tests\\AdjustTest");
  device->Sensor()->faults.calibrationLines = 0;
  EXPECT_EQ("Black Level Error - Front", Run(&CScanner::AdjustShading));
  EXPECT_EQ(0u, scanner.GetLineProfile(8).GetMax());
}

// The raw test scan's files, read by independent tools; the page 0x32 word by the scan length.
TEST_F(AdjustTest, RawScanFiles) {
  SettingRecord& s = scanner.Record();
  device->Sensor()->unit = Unit(kTypical);
  for (int side = 0; side < 2; ++side)
    for (int w = 0; w < 6; ++w) s.savedLed[side][w] = 300;
  std::memset(s.gains[1], 150, 3);
  std::memset(s.offsets[1], 20, 3);
  svc_test::Scratch dir(L"rawscan");
  char cwd[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, cwd);
  ASSERT_TRUE(SetCurrentDirectoryA(dir.win.c_str()));
  struct RestoreDirectory {
    const char* to;
    ~RestoreDirectory() { SetCurrentDirectoryA(to); }
  } restore{cwd};
  char temp[MAX_PATH + 1] = {};
  const std::string nama = std::string(temp, GetTempPathA(MAX_PATH + 1, temp)) + "nama.tif";
  const std::string namaHost = "'" + kt_test::UnixPath(kt_test::Widen(nama)) + "'";
  // The page 0x32 byte of the last DEFINE SCAN MODE of page 0x32.
  auto pageFlags = [&]() {
    int flags = -1;
    for (const auto& c : device->Recorder().WithOpcode(0xD6))
      if (c.dataOut.size() > 10 && c.dataOut[4] == 0x32) flags = c.dataOut[10];
    return flags;
  };
  struct Case {
    int samples, length, lines;
  } cases[] = {{1, 500, 500}, {3, 0, -1}, {1, 100000, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.samples) + " " + std::to_string(c.length));
    SetMode(200, c.samples);
    device->LoadHopper(kt_emu::DefaultBatch());
    Profile("GetRawImage", 1);
    Profile("Scan Length", c.length);
    device->Recorder().Clear();
    ASSERT_EQ("", Run([&] { scanner.ScanRawImage(dir.W("shade.tif").c_str()); }));
    EXPECT_EQ(c.lines > 0 ? 0 : 0x20, pageFlags() & 0x20);
    EXPECT_EQ(uint32_t(c.lines > 0 ? c.lines : scanner.GetWindowLineCount()), s.lineCount);
    // The files hold the lines the device sent (the later head's distance adds lines of its own).
    size_t bytes = 0;
    for (const auto& r : device->Recorder().WithOpcode(0x28)) bytes += r.dataIn;
    const int lines = int(bytes / scanner.GetBytesPerLine());
    EXPECT_GE(lines, int(s.lineCount));
    const int width = 2 * 850;  // both sides in a line
    std::string out;
    for (const std::string& file : {dir.H("shade.tif"), namaHost}) {
      ASSERT_EQ(0, kt_test::RunHost("tiffinfo " + file, &out)) << out;
      EXPECT_NE(std::string::npos, out.find("Image Width: " + std::to_string(width) + " Image Length: " +
                                            std::to_string(lines)))
          << out;
      EXPECT_NE(std::string::npos, out.find("Bits/Sample: 16")) << out;
      EXPECT_NE(std::string::npos, out.find("Samples/Pixel: " + std::to_string(c.samples))) << out;
      EXPECT_NE(std::string::npos, out.find("Resolution: 200, 200")) << out;
    }
    // The BMP files hold the top 8 of the 12 bits of the same samples.
    for (const char* bmp : {"nama.bmp", "shading.bmp"}) {
      ASSERT_EQ(0, kt_test::RunHost("identify -format '%w %h %[channels]' " + dir.H(bmp), &out)) << out;
      EXPECT_EQ(std::to_string(width) + " " + std::to_string(lines), out.substr(0, out.find(' ', out.find(' ') + 1)));
    }
    if (c.samples != 1) continue;
    ASSERT_EQ(0, kt_test::RunHost("cd " + dir.H("") + " && convert shade.tif -depth 16 gray:- | od -An -tu2 -w2 -v | "
                                  "head -3000 | awk '{printf \"%d \", int($1 / 16)}' > a.txt && convert shading.bmp "
                                  "-depth 8 gray:- | od -An -tu1 -w1 -v | head -3000 | awk '{printf \"%d \", $1}' > b.txt"
                                  " && cmp a.txt b.txt",
                                  &out))
        << out;
  }
  // A file that cannot be written is reported (the others are still written).
  SetMode(200, 1);
  Profile("GetRawImage", 0);
  Profile("Scan Length", 8);
  const std::string missing = dir.W("missing\\shade.tif");
  device->LoadHopper(kt_emu::DefaultBatch());
  DeleteFileA("shading.bmp");
  EXPECT_EQ("The file could not be written:\n" + missing, Run([&] { scanner.ScanRawImage(missing.c_str()); }));
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA("shading.bmp"));

  // Data format 32: only the box.
  std::string box;
  scanner.SetMessageBoxFunction([&](const char* text) { return box = text, 1; });
  s.dataFormat = 32;
  device->Recorder().Clear();
  ASSERT_EQ("", Run([&] { scanner.ScanRawImage(dir.W("none.tif").c_str()); }));
  EXPECT_EQ("not line order", box);
  EXPECT_EQ(0u, device->Recorder().WithOpcode(0x1B).size());
  EXPECT_EQ(0u, device->Recorder().WithOpcode(0xD6).size());
}

TEST_F(AdjustTest, MonitorLine) {
  SettingRecord& s = scanner.Record();
  for (auto& pair : s.optionBytes) pair[0] = pair[1] = 1;
  s.sideCode = 254;
  CLineProfile line;
  device->Recorder().Clear();
  scanner.ReadMonitorLine(line);
  EXPECT_EQ(1700u, line.GetSize());
  EXPECT_EQ(1u, device->Recorder().WithOpcode(0x24).size() / 2);  // prepared: both windows
  EXPECT_EQ(254u, s.sideCode);  // the caller's
  EXPECT_EQ(8u, s.lineCount);
  EXPECT_EQ(0, s.optionBytes[0][0] | s.optionBytes[0][1] | s.optionBytes[1][0] | s.optionBytes[1][1] |
                   s.optionBytes[2][0]);
  EXPECT_EQ(1, s.optionBytes[2][1]);
  CLineProfile front, back;
  line.SplitHalves(front, back);
  EXPECT_GT(front.GetMin(), 0u);  // lit
}

// The harness runs the adjustments on the emulator's default unit, and on the unit that
// KT_EMULATOR_SENSOR names: the original unit fails at the offset step.
TEST(AdjustHarness, AdjustmentsOnANamedUnit) {
  svc_test::Scratch dir(L"adjharness");
  ASSERT_TRUE(svc_test::WriteBytes(dir.W("original.sensor"), kUnitOriginal, sizeof kUnitOriginal - 1));
  const std::string monitor = dir.W("line.txt");
  EXPECT_EQ(0u, svc_test::RunKtsvc("connect-check adjust sensor --dpi 100 monitor-line \"" + monitor + "\""));
  ASSERT_TRUE(SetEnvironmentVariableA("KT_EMULATOR_SENSOR", dir.W("original.sensor").c_str()));
  const DWORD code = svc_test::RunKtsvc("adjust led");
  SetEnvironmentVariableA("KT_EMULATOR_SENSOR", nullptr);
  EXPECT_EQ(1u, code);
  const std::vector<uint8_t> text = svc_test::ReadBytes(monitor);
  EXPECT_EQ(850, std::count(text.begin(), text.end(), '\n'));  // both heads at 100 dpi
}

// The registration adjustment on a fed sheet: the values follow from the backdrop in the measured
// column of the debug bitmap (read by ImageMagick); a failure restores the old values; the
// measurement scan alone touches no registration data.
TEST_F(AdjustTest, Registration) {
  char temp[MAX_PATH + 1] = {};
  const std::string folder(temp, GetTempPathA(MAX_PATH + 1, temp));
  const std::string bmp = folder + "DebugAdjust_Reg.bmp";
  DeleteFileA(bmp.c_str());
  Profile("DebugRegistAdjust", 1);
  // A unit on which the measurement's fixed LEDs, offset and gain show the sheet above the middle.
  device->Sensor()->unit = Unit((std::string(kTypical) + "both.efficiency = 2500 2500 2500 2000 2000 2000\n").c_str());
  uint16_t r1 = 0, r2 = 0;
  scanner.SetResistData(0x0011, 0x0022);
  device->Recorder().Clear();
  ASSERT_EQ("", Run(&CScanner::AdjustRegist));
  EXPECT_EQ(1u, device->Recorder().WithOpcode(0xFF, 0x47).size());
  const auto sets = device->Recorder().WithOpcode(0xFF, 0x48);
  ASSERT_EQ(2u, sets.size());
  auto value = [](const std::vector<uint8_t>& d, int at) { return int16_t(d[size_t(at)] << 8 | d[size_t(at) + 1]); };
  EXPECT_EQ(300, value(sets[0].dataOut, 0));  // "Resist Max" 100 at 200 dpi
  EXPECT_EQ(-300, value(sets[0].dataOut, 2));

  // The column 10 mm (79 pixels) from the edge, as the bitmap holds it.
  std::string out;
  const std::string host = "'" + kt_test::UnixPath(kt_test::Widen(bmp)) + "'";
  ASSERT_EQ(0, kt_test::RunHost("identify -format '%h' " + host, &out)) << out;
  const int height = std::atoi(out.c_str());
  ASSERT_EQ(0, kt_test::RunHost("convert " + host + " -crop 1x" + std::to_string(height) +
                                    "+79+0 -depth 8 gray:- | od -An -tu1 -w1 -v",
                                &out))
      << out;
  std::vector<int> column;
  for (const char* p = out.c_str(); *p;) {
    char* end = nullptr;
    const long v = std::strtol(p, &end, 10);
    if (end == p) break;
    column.push_back(int(v));
    p = end;
  }
  ASSERT_EQ(size_t(height), column.size());
  int leading = 0, trailing = 0;
  while (leading < height && column[size_t(leading)] < 128) ++leading;
  while (trailing < height && column[size_t(height - 1 - trailing)] < 128) ++trailing;
  ASSERT_LT(leading, height) << "a sheet in the column";
  trailing += (8 - height % 8) % 8;  // the clear padding of the bit line's last byte
  EXPECT_EQ(300 - trailing * 3, value(sets[1].dataOut, 0));
  EXPECT_EQ(-(300 - leading * 3), value(sets[1].dataOut, 2));
  scanner.GetResistData(r1, r2);
  EXPECT_EQ(uint16_t(300 - trailing * 3), r1);

  // A failure after the old values were read writes them back.
  scanner.SetResistData(0x0011, 0x0022);
  device->InjectSenseOnOpcode(0x28, kt_emu::Sense::Make(0x04, 0x44, 0x00));
  EXPECT_NE("", Run(&CScanner::AdjustRegist));
  device->ClearFaults();
  scanner.GetResistData(r1, r2);
  EXPECT_EQ(0x0011, r1);
  EXPECT_EQ(0x0022, r2);

  // A column that sees no sheet (100 mm from the edge, beyond the cheque) measured nothing.
  scanner.Profile().resistDetectHeight.Set(100);
  device->LoadHopper(kt_emu::DefaultBatch());
  EXPECT_EQ("Adjustment failed: no sheet edge was seen.", Run(&CScanner::AdjustRegist));
  scanner.GetResistData(r1, r2);
  EXPECT_EQ(0x0011, r1);
  EXPECT_EQ(0x0022, r2);
  scanner.Profile().resistDetectHeight.Set(10);

  // The measurement scan alone.
  device->LoadHopper(kt_emu::DefaultBatch());
  device->Recorder().Clear();
  ASSERT_EQ("", Run([&] { scanner.AdjustRegistAndDfd(0); }));
  EXPECT_TRUE(device->Recorder().WithOpcode(0xFF, 0x47).empty());
  EXPECT_TRUE(device->Recorder().WithOpcode(0xFF, 0x48).empty());
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((folder + "DebugAdjust.bmp").c_str()));
  scanner.GetResistData(r1, r2);
  EXPECT_EQ(0x0011, r1);
}

// A scanner whose scan job ends without an image piece: its scan thread takes the requests up
// to the end, then ends the job, after a page end when `pageEnd` is set.
class NoPageScanner : public CScanner {
 public:
  explicit NoPageScanner(bool pageEnd) : m_pageEnd(pageEnd) {}
  ~NoPageScanner() override { WaitForThreads(); }

 protected:
  void RunScanThread() override {
    for (;;) {
      std::unique_ptr<CMessage> m(GetRequestQueue().Get(true));
      if (m->GetMessageType() == kMsgEnd) break;
    }
    if (m_pageEnd) GetScanDataQueue().Post(new CPageEndMessage);
    GetScanDataQueue().Post(new CEndMessage);
  }

 private:
  const bool m_pageEnd;
};

// A measurement scan that brings no image measured nothing: the adjustment fails with
// "Adjustment failed." (not a memory error), the registration's old values are written back,
// and the measurement scan alone touches no registration data. The workers have ended.
TEST(AdjustRegistration, AScanWithoutAnImageFails) {
  const struct Case {
    bool pageEnd;
    int regist;
  } cases[] = {{false, 1}, {true, 1}, {false, 0}, {true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pageEnd ? "an empty page" : "no page") + (c.regist ? ", registration" : ", measurement"));
    NoPageScanner scanner(c.pageEnd);
    scanner.AddDeviceName("STI\\BRENVIK KT-70 USB");
    ASSERT_EQ(1, scanner.OpenDevice(0));
    ScannerDevice* device = kt_test::EmulatedStiDevice();
    ASSERT_NE(nullptr, device);
    scanner.SetProfileSection(kSection);
    device->LoadHopper(kt_emu::DefaultBatch());
    scanner.SetResistData(0x0011, 0x0022);
    device->Recorder().Clear();
    std::string text = "(no error)";
    try {
      scanner.AdjustRegistAndDfd(c.regist);
    } catch (CCmdError* e) {
      text = ErrorText(e);
    }
    EXPECT_EQ("Adjustment failed.", text);
    EXPECT_EQ(0, scanner.IsBusy());
    const auto sets = device->Recorder().WithOpcode(0xFF, 0x48);
    if (c.regist) {
      EXPECT_EQ(1u, device->Recorder().WithOpcode(0xFF, 0x47).size());
      ASSERT_EQ(2u, sets.size());
      EXPECT_EQ((std::vector<uint8_t>{0x01, 0x2C, 0xFE, 0xD4}), sets[0].dataOut);  // 300, -300
      EXPECT_EQ((std::vector<uint8_t>{0x00, 0x11, 0x00, 0x22}), sets[1].dataOut);  // the old values
    } else {
      EXPECT_TRUE(device->Recorder().WithOpcode(0xFF, 0x47).empty());
      EXPECT_TRUE(sets.empty());
    }
    uint16_t r1 = 0, r2 = 0;
    scanner.GetResistData(r1, r2);
    EXPECT_EQ(0x0011, r1);
    EXPECT_EQ(0x0022, r2);
    scanner.EjectPaper();  // the sheet the operation loaded
    device->LoadHopper(kt_emu::DefaultBatch());
  }
}

// Units with their own registration errors: the values written cancel them (value 1 = -trailing
// error, value 2 = leading error, to the 3-line step of 200 dpi, padding bits aside), and the
// next measurement scan shows no backdrop at either end.
TEST_F(AdjustTest, RegistrationCancelsTheUnitsErrors) {
  char temp[MAX_PATH + 1] = {};
  const std::string folder(temp, GetTempPathA(MAX_PATH + 1, temp));
  Profile("DebugRegistAdjust", 1);
  // The column 79 of a debug bitmap, top to bottom.
  auto column = [&](const char* name) {
    const std::string path = folder + name;
    const std::string host = "'" + kt_test::UnixPath(kt_test::Widen(path)) + "'";
    std::string out;
    std::vector<int> v;
    if (kt_test::RunHost("convert " + host + " -crop 1x100000+79+0 -depth 8 gray:- | od -An -tu1 -w1 -v", &out) != 0)
      return v;
    for (const char* p = out.c_str(); *p;) {
      char* end = nullptr;
      const long value = std::strtol(p, &end, 10);
      if (end == p) break;
      v.push_back(int(value));
      p = end;
    }
    return v;
  };
  struct Case {
    int leading, trailing;
  } cases[] = {{-240, -192}, {0, 0}, {90, -30}, {150, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.leading) + " " + std::to_string(c.trailing));
    SensorUnit unit = Unit((std::string(kTypical) + "both.efficiency = 2500 2500 2500 2000 2000 2000\n").c_str());
    unit.leadingError = c.leading;
    unit.trailingError = c.trailing;
    device->Sensor()->unit = unit;
    device->LoadHopper(kt_emu::DefaultBatch());
    ASSERT_EQ("", Run(&CScanner::AdjustRegist));
    const std::vector<int> measured = column("DebugAdjust_Reg.bmp");
    ASSERT_FALSE(measured.empty());
    const int padding = int((8 - measured.size() % 8) % 8) * 3;
    uint16_t off = 0, on = 0;
    scanner.GetResistData(off, on);
    EXPECT_NEAR(-c.trailing - padding, int16_t(off), 2);
    EXPECT_NEAR(c.leading, int16_t(on), 2);
    if (c.leading == -240 && c.trailing == -192) {
      EXPECT_EQ(192, int16_t(off));  // 20 lines before, 36 after the sheet
      EXPECT_EQ(-240, int16_t(on));
    }
    // The measurement scan after it: the sheet from the first line to the last.
    device->LoadHopper(kt_emu::DefaultBatch());
    ASSERT_EQ("", Run([&] { scanner.AdjustRegistAndDfd(0); }));
    const std::vector<int> after = column("DebugAdjust.bmp");
    ASSERT_GT(after.size(), 1000u);
    EXPECT_GE(after.front(), 128);
    EXPECT_GE(after[after.size() - 1 - size_t(padding / 3)], 128);
  }
}

}  // namespace
