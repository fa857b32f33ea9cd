// The adjustment engine's line captures from the emulated KT-70's sensor: dark and lit lines of
// both heads, judged on the emulator's sensor model at the settings the capture sent.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "line_profile.h"
#include "scanner.h"
#include "device.h"
#include "emulated_sti.h"
#include "sensor_model.h"

using kt_emu::ScannerDevice;
using kt_emu::SensorModel;

namespace {

struct CaptureTest : ::testing::Test {
  CScanner scanner;
  ScannerDevice* device = nullptr;
  void SetUp() override {
    scanner.AddDeviceName("STI\\BRENVIK KT-70 USB");
    ASSERT_EQ(1, scanner.OpenDevice(0));
    device = kt_test::EmulatedStiDevice();
    ASSERT_NE(nullptr, device);
    ASSERT_NE(nullptr, device->Sensor());
    SettingRecord& s = scanner.Record();
    s.dataFormat = 16;
    s.samplesPerPixel = 1;
    s.composition = 2;
    s.xResolution = 200;
    s.gains[0][0] = 40, s.gains[0][1] = 60;
    s.offsets[0][0] = 3, s.offsets[0][1] = 5;
    for (int w = 0; w < 6; ++w) s.led[0][w] = 900, s.led[1][w] = 700;
  }
  void TearDown() override {
    if (device) device->Sensor()->faults = kt_emu::SensorFaults();
  }
  // The model's averaged levels of one head over the window's elements, sorted.
  std::vector<uint32_t> Model(int side, bool light, int width) {
    const kt_emu::HeadSettings head = device->Sensor()->Head(side);
    std::vector<uint32_t> v;
    for (int e = 0; e < width; ++e) v.push_back(uint32_t(SensorModel::AveragedLevel(head, side, 0, e, light, 8)));
    std::sort(v.begin(), v.end());
    return v;
  }
};

std::vector<uint32_t> Sorted(const CLineProfile& p) {
  std::vector<uint32_t> v(p.GetData(), p.GetData() + p.GetSize());
  std::sort(v.begin(), v.end());
  return v;
}

TEST_F(CaptureTest, DarkAndLitLinesOfBothHeads) {
  for (uint32_t sideCode : {255u, 253u}) {
    SCOPED_TRACE(sideCode);
    scanner.SetUpLineCapture(sideCode);
    const SettingRecord& s = scanner.Record();
    EXPECT_EQ(1u, s.bothSidesInLine);
    EXPECT_EQ(12u, s.bitsPerSample);
    EXPECT_EQ(8u, s.lineCount);
    ASSERT_EQ(850u, s.pixelWidth);  // the full window at 200 dpi
    device->Recorder().Clear();
    CLineProfile line;
    scanner.CaptureLineProfile(line, 1);
    ASSERT_EQ(1700u, line.GetSize());
    EXPECT_EQ(1u, line.GetLineCount());
    // The capture sent the setting's analog values and LEDs.
    EXPECT_EQ(40, device->Sensor()->Head(0).gain);
    EXPECT_EQ(5, device->Sensor()->Head(1).offset);
    EXPECT_EQ(700, device->Sensor()->Head(1).led[2]);
    EXPECT_EQ(1u, device->Recorder().WithOpcode(0xE1).size());
    CLineProfile front, back;
    line.SplitHalves(front, back);
    const bool light = sideCode == 253;
    EXPECT_EQ(Model(0, light, 850), Sorted(front));
    EXPECT_EQ(Model(1, light, 850), Sorted(back));
    if (light) {
      EXPECT_GT(front.GetMin(), Model(0, false, 850).back());
    }
  }
  // Without preparation only SET ADJUST DATA and the scan go out.
  device->Recorder().Clear();
  CLineProfile again;
  scanner.CaptureLineProfile(again, 0);
  EXPECT_TRUE(device->Recorder().WithOpcode(0x24).empty());  // no SET WINDOW
  EXPECT_EQ(1u, device->Recorder().WithOpcode(0xE1).size());
  EXPECT_EQ(1700u, again.GetSize());
}

TEST_F(CaptureTest, NoWholeLineGivesZeros) {
  device->Sensor()->faults.calibrationLines = 0;
  scanner.SetUpLineCapture(253);
  CLineProfile line(3);
  line[0] = 77;
  scanner.CaptureLineProfile(line, 1);
  ASSERT_EQ(1700u, line.GetSize());
  EXPECT_EQ(0u, line.GetMax());
  EXPECT_EQ(nullptr, scanner.GetProgressMessage());  // none waiting: back at once
}

TEST(Capture, ClearLedSettings) {
  CScanner scanner;
  SettingRecord& s = scanner.Record();
  for (int side = 0; side < 2; ++side)
    for (int w = 0; w < 7; ++w) s.led[side][w] = uint16_t(100 + w);
  for (auto& pair : s.optionBytes) pair[0] = pair[1] = 1;
  scanner.ClearLedSettings();
  for (int side = 0; side < 2; ++side) {
    for (int w = 0; w < 6; ++w) EXPECT_EQ(0, s.led[side][w]);
    EXPECT_EQ(106, s.led[side][6]);  // the LED array word stays
  }
  EXPECT_EQ(0, s.optionBytes[0][0] | s.optionBytes[0][1] | s.optionBytes[1][0] | s.optionBytes[1][1]);
  EXPECT_EQ(1, s.optionBytes[2][0] & s.optionBytes[2][1]);
}

}  // namespace
