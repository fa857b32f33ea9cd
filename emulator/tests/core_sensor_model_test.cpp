// The KT-40/KT-70's sensor model and its commands: the 32-byte adjustment page, the adjustment
// memory and the calibration scans.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "device.h"
#include "e13b.h"
#include "emu_test_util.h"
#include "emulator_units.h"
#include "sensor_model.h"
#include "window_page.h"

using namespace kt_emu;
using namespace emu_test;

namespace {

std::vector<uint8_t> Window0(int bits, int composition = 2, int lengthUnits = 48) {
  return kt_test::WindowPage(0, 200, 5100, static_cast<uint32_t>(lengthUnits), static_cast<uint8_t>(composition),
                             static_cast<uint8_t>(bits));
}

uint16_t Sample12(const uint8_t* line, int i) {
  const uint8_t* t = line + 3 * (i / 2);
  return i % 2 == 0 ? static_cast<uint16_t>(t[0] | (t[1] & 0x0F) << 8) : static_cast<uint16_t>(t[1] >> 4 | t[2] << 4);
}

}  // namespace

TEST(EmulatorSensorModel, PackingAndTheAnalogStage) {
  const uint16_t pair[2] = {0xDAB, 0xEFC};
  uint8_t packed[3] = {};
  Pack12(pair, 2, packed);
  EXPECT_EQ(packed[0], 0xAB);
  EXPECT_EQ(packed[1], 0xCD);
  EXPECT_EQ(packed[2], 0xEF);
  EXPECT_EQ(SensorModel::PackedBytes(850), 1276u);
  EXPECT_EQ(SensorModel::PackedBytes(1), 2u);

  // Offset and gain act as the layer's formulas assume: 335 / (335 - gain) times the signal
  // less 4095/1020 levels per offset step; LED power adds in proportion.
  HeadSettings h;
  h.offset = 0;
  h.gain = 0;
  const int dark = SensorModel::DarkLevel(0, 7);
  // The LEDs off, every plane reads the element's one dark level.
  for (int plane = 0; plane < 3; ++plane) EXPECT_EQ(SensorModel::LevelFor(h, 0, plane, 7, 255, false), dark) << plane;
  h.offset = 10;
  EXPECT_EQ(SensorModel::LevelFor(h, 0, 1, 7, 255, false), dark - 41);  // 10 x 4095 / 1020 = 40.1
  h.offset = 0;
  h.gain = 100;
  EXPECT_EQ(SensorModel::LevelFor(h, 0, 1, 7, 255, false), dark * 335 / 235);
  h.gain = 0;
  h.led[1] = 1000;
  const kt_emu::HeadCharacter typical;
  const int lit = SensorModel::LevelFor(h, 0, 1, 7, 255, true);
  EXPECT_EQ(lit, dark + SensorModel::WhitePermille(0, 1, 7) * 600 * typical.efficiency[1] / 1000000);
  h.led[1] = 500;
  EXPECT_NEAR(SensorModel::LevelFor(h, 0, 1, 7, 255, true) - dark, (lit - dark) / 2, 1);
  h.led[1] = 65535;
  EXPECT_EQ(SensorModel::LevelFor(h, 0, 1, 7, 255, true), typical.saturation);  // the signal saturates
  h.gain = 200;
  EXPECT_EQ(SensorModel::LevelFor(h, 0, 1, 7, 255, true), 4095);  // the converter at 12 bits
  h.gain = 0;
  h.offset = 255;
  EXPECT_EQ(SensorModel::LevelFor(h, 0, 1, 7, 0, true), 0);      // and at 0
}

TEST(EmulatorSensorModel, AdjustPageMemoryAndCalibrationScans) {
  ScannerDevice d(*FindProfile("KT-70"));
  ASSERT_NE(d.Sensor(), nullptr);
  EXPECT_EQ(ScannerDevice(*FindProfile("KT-S1")).Sensor(), nullptr);

  // SET ADJUST DATA: 32 bytes, big-endian fields of both heads.
  std::vector<uint8_t> page(32, 0);
  page[0] = 7;     // front gain
  page[2] = 9;     // front offset
  page[6] = 0x03;  // front green LED 0x03E8
  page[7] = 0xE8;
  page[16] = 11;   // back gain
  page[31] = 5;    // back opposite blue LED
  ASSERT_TRUE(Out(d, B({0xE1, 0, 0, 0, 0, 0, 0, 0, 0x20, 0}), page).Good());
  HeadSettings f = d.Sensor()->Head(0), b = d.Sensor()->Head(1);
  EXPECT_EQ(f.gain, 7);
  EXPECT_EQ(f.offset, 9);
  EXPECT_EQ(f.led[1], 1000);
  EXPECT_EQ(b.gain, 11);
  EXPECT_EQ(b.opposite[2], 5);

  // The adjustment memory: erased until written; around it device memory holds its pattern.
  Reply id = In(d, B({0x3B, 0, 0, 0x08, 0, 0, 0, 0, 4, 0}), 4);
  ASSERT_TRUE(id.r.Good());
  EXPECT_EQ(id.data, B({0xFF, 0xFF, 0xFF, 0xFF}));
  ASSERT_TRUE(Out(d, B({0x3C, 0, 0, 0x08, 0xFF, 0xFE, 0, 0, 2, 0}), B({0x12, 0x34})).Good());
  EXPECT_EQ(In(d, B({0x3B, 0, 0, 0x08, 0xFF, 0xFE, 0, 0, 2, 0}), 2).data, B({0x12, 0x34}));
  EXPECT_EQ(In(d, B({0x3B, 0, 0, 0x08, 0xFF, 0xFE, 0, 0, 4, 0}), 4).data,           // past the end
            B({0x12, 0x34, ScannerDevice::MemoryPattern(0x90000), ScannerDevice::MemoryPattern(0x90001)}));
  EXPECT_EQ(In(d, B({0x3B, 0, 0, 0x07, 0xFF, 0xFF, 0, 0, 1, 0}), 1).data,           // before it
            B({ScannerDevice::MemoryPattern(0x7FFFF)}));
  d.Sensor()->MakeFactoryBlock(0x1234ABCD, {200}, 5100, 1200);
  EXPECT_EQ(In(d, B({0x3B, 0, 0, 0x08, 0, 0, 0, 0, 8, 0}), 8).data, B({0xCD, 0xAB, 0x34, 0x12, 0, 0, 0, 0}));

  // Calibration scans of window 0 at 12 bits: 0xFF dark, 0xFE lit, one head or both.
  EXPECT_FALSE(Out(d, B({0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0}), Window0(12, 0)).Good());  // 12-bit line art
  ASSERT_TRUE(Out(d, B({0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0}), Window0(12)).Good());
  struct Case {
    std::vector<uint8_t> ids;
    size_t bytes;  // 8 lines (48 units at 200 dpi)
    bool lit;
  } cases[] = {{B({0xFF}), 8 * 1276, false}, {B({0xFE}), 8 * 1276, true}, {B({0xFF, 0xFF}), 8 * 2550, false}};
  for (const Case& c : cases) {
    ASSERT_TRUE(Out(d, B({0x1B, 0, 0, 0, static_cast<int>(c.ids.size()), 0}), c.ids).Good());
    Reply r = In(d, B({0x28, 0, 0, 0, 0, 0, 0, 0x80, 0, 0}), 0x8000);
    ASSERT_TRUE(r.r.sense.Ili());
    ASSERT_EQ(r.data.size(), c.bytes);
    const bool duplex = c.ids.size() == 2;
    for (int line : {0, 1}) {
      const uint8_t* l = &r.data[line * (c.bytes / 8)];
      EXPECT_EQ(Sample12(l, duplex ? 2 * 10 : 10), d.Sensor()->Level(0, kGreyLine, 10, 255, c.lit, line));
      if (duplex) {
        EXPECT_EQ(Sample12(l, 2 * 10 + 1), d.Sensor()->Level(1, kGreyLine, 849 - 10, 255, c.lit, line));
      }
    }
  }
  EXPECT_FALSE(Out(d, B({0x1B, 0, 0, 0, 2, 0}), B({0xFE, 0xFF})).Good());  // one kind per scan
  // A short page on demand.
  d.Sensor()->faults.calibrationLines = 3;
  ASSERT_TRUE(Out(d, B({0x1B, 0, 0, 0, 1, 0}), B({0xFF})).Good());
  EXPECT_EQ(In(d, B({0x28, 0, 0, 0, 0, 0, 0, 0x80, 0, 0}), 0x8000).data.size(), 3u * 1276);
}

// The named unit files: the typical one is the default unit; the original one keeps the
// emulator's first numbers (dark levels 48 and up, no saturation, opposite LEDs an eighth).
TEST(EmulatorSensorModel, NamedUnitFiles) {
  SensorUnit typical, original;
  std::string why;
  ASSERT_TRUE(ParseSensorUnit(kUnitTypical, typical, &why)) << why;
  ASSERT_TRUE(ParseSensorUnit(kUnitOriginal, original, &why)) << why;
  const SensorUnit def;
  EXPECT_EQ(def.greyMean, typical.greyMean);
  for (int side = 0; side < 2; ++side) {
    const HeadCharacter &a = def.heads[side], &b = typical.heads[side];
    EXPECT_EQ(a.darkBase, b.darkBase);
    EXPECT_EQ(a.whiteBase, b.whiteBase);
    EXPECT_EQ(a.whiteSpread, b.whiteSpread);
    EXPECT_EQ(a.saturation, b.saturation);
    EXPECT_TRUE(std::equal(a.efficiency, a.efficiency + 6, b.efficiency));
    for (int e : {0, 7, 400, 849}) {
      EXPECT_EQ(SensorModel::UnitDark(def, side, e), SensorModel::UnitDark(typical, side, e)) << e;
      const int dark = SensorModel::UnitDark(typical, side, e);
      EXPECT_GE(dark, 150);
      EXPECT_LT(dark, 300);
      EXPECT_EQ(48 + (e * 37 + side * 11) % 29, SensorModel::UnitDark(original, side, e)) << e;
    }
  }
  // The original unit: a grey line lit as red, at 1125/1000 of one LED's power with the opposite
  // LED beside it, and never saturating below the converter's end.
  HeadSettings h;
  h.gain = 0, h.offset = 0;
  h.led[0] = h.opposite[0] = 1000;
  h.led[1] = 8000;
  const int dark = SensorModel::UnitDark(original, 0, 7);
  EXPECT_EQ(dark + SensorModel::UnitWhite(original, 0, 0, 7) * 1125 * 600 / 1000000,
            SensorModel::UnitLevel(original, h, 0, kGreyLine, 7, 255, true));
  h.led[0] = h.opposite[0] = 8191;
  EXPECT_EQ(4095, SensorModel::UnitLevel(original, h, 0, 0, 7, 255, true));
  // The typical unit lit alike in every colour: its grey line is the mean, which is each colour's.
  h.led[0] = h.led[1] = h.led[2] = h.opposite[0] = h.opposite[1] = h.opposite[2] = 1000;
  EXPECT_EQ(SensorModel::UnitLevel(typical, h, 0, 0, 7, 255, true),
            SensorModel::UnitLevel(typical, h, 0, kGreyLine, 7, 255, true));
  h.led[1] = 0;
  EXPECT_LT(SensorModel::UnitLevel(typical, h, 0, kGreyLine, 7, 255, true),
            SensorModel::UnitLevel(typical, h, 0, 0, 7, 255, true));
}

// The unload that ends a calibration scan leaves the document the host loaded before it: the
// next scan reads that document. A second unload, or one after a document scan, ejects it.
TEST(EmulatorSensorModel, TheUnloadAfterACalibrationKeepsTheLoadedDocument) {
  ScannerDevice d(*FindProfile("KT-70"));
  std::vector<DocumentSpec> hopper(3);
  for (int i = 0; i < 3; ++i) {
    hopper[size_t(i)].number = i + 1;
    hopper[size_t(i)].codeLine = DefaultCodeLine(i + 1);
  }
  d.LoadHopper(hopper);
  ASSERT_TRUE(Out(d, B({0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0}), Window0(8, 2, 3300)).Good());
  auto codeLine = [&] {
    Reply r = In(d, B({0x28, 0, 0x86, 0, 0, 0x03, 0, 0x01, 0x21, 0}), 289);
    return r.r.Good() ? std::string(r.data.begin() + 5, r.data.begin() + 5 + r.data[4]) : std::string();
  };
  auto scanDocument = [&] {
    ASSERT_TRUE(Out(d, B({0x1B, 0, 0, 0, 1, 0}), B({0})).Good());
    In(d, B({0x28, 0, 0, 0, 0, 0, 0x0F, 0xFF, 0xFF, 0}), 0xFFFFF);
  };
  ASSERT_TRUE(None(d, B({0x31, 0x01, 0, 0, 0, 0, 0, 0, 0, 0})).Good());  // the host loads document 1
  ASSERT_TRUE(Out(d, B({0x1B, 0, 0, 0, 1, 0}), B({0xFE})).Good());
  In(d, B({0x28, 0, 0, 0, 0, 0, 0, 0x80, 0, 0}), 0x8000);
  ASSERT_TRUE(None(d, B({0x31, 0, 0, 0, 0, 0, 0, 0, 0, 0})).Good());
  scanDocument();
  EXPECT_EQ(codeLine(), E13BReportedText(DefaultCodeLine(1)));
  ASSERT_TRUE(None(d, B({0x31, 0, 0, 0, 0, 0, 0, 0, 0, 0})).Good());  // ejects document 1
  ASSERT_TRUE(None(d, B({0x31, 0x01, 0, 0, 0, 0, 0, 0, 0, 0})).Good());
  ASSERT_TRUE(None(d, B({0x31, 0, 0, 0, 0, 0, 0, 0, 0, 0})).Good());  // ejects document 2
  scanDocument();
  EXPECT_EQ(codeLine(), E13BReportedText(DefaultCodeLine(3)));
}
