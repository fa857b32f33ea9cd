// The KT-40/KT-70's raw face: interleaved, unshaded sensor lines of 8 or 12 bits, asked for by
// window field 13, beside the finished images every other window gets.
#include <gtest/gtest.h>

#include <cstdint>

#include "device.h"
#include "emu_test_util.h"
#include "sensor_lines.h"
#include "window_page.h"

using namespace kt_emu;
using namespace emu_test;

namespace {

// A response whose every pixel reads dark 100 + column and white 4000: easy to work out.
struct PlainResponse : SensorResponse {
  double Dark(const SensorPixel& p) const override { return 100 + p.column + 1000 * static_cast<int>(p.side); }
  double White(const SensorPixel&) const override { return 4095; }
};

// Value = 0 everywhere, so every sample is the pixel's dark level.
uint8_t Black(Side, int, int, int) { return 0; }

uint16_t Sample12(const std::vector<uint8_t>& line, int i) {
  const uint8_t* t = &line[3 * (i / 2)];
  return i % 2 == 0 ? static_cast<uint16_t>(t[0] | (t[1] & 0x0F) << 8) : static_cast<uint16_t>(t[1] >> 4 | t[2] << 4);
}

// SET WINDOW data of one descriptor, 1/1200 inch units, 200 dpi, field 13 = `raw`.
std::vector<uint8_t> WindowData(int id, int width, int length, int composition, int bits, bool raw, int x = 0) {
  kt_test::WindowFields w;
  w.id = static_cast<uint8_t>(id);
  w.x = x;
  w.width = static_cast<uint32_t>(width);
  w.length = static_cast<uint32_t>(length);
  w.composition = static_cast<uint8_t>(composition);
  w.bitsPerPixel = static_cast<uint8_t>(bits);
  w.optionBits37 = raw ? 0x10 : 0;
  return kt_test::WindowPage(w);
}

// One page read whole: READs of 64 KiB until the incorrect-length end.
std::vector<uint8_t> ReadPage(ScannerDevice& d, Sense* last) {
  std::vector<uint8_t> all;
  for (int n = 0; n < 1000; ++n) {
    Reply r = In(d, B({0x28, 0, 0, 0, 0, 0, 0x01, 0, 0, 0}), 0x10000);
    all.insert(all.end(), r.data.begin(), r.data.end());
    if (!r.r.Good()) {
      *last = r.r.sense;
      break;
    }
  }
  return all;
}

}  // namespace

TEST(EmulatorSensorLines, LineBytesFollowDepthAndDuplex) {
  struct Case {
    int width, bits;
    bool duplex;
    size_t bytes;
  } cases[] = {{850, 8, false, 850}, {850, 8, true, 1700}, {401, 8, false, 402},
               {4, 12, true, 12},    {5, 12, false, 8},    {850, 12, true, 2550}};
  for (const Case& c : cases) {
    RawScan s;
    s.width = c.width;
    s.bits = c.bits;
    s.duplex = c.duplex;
    EXPECT_EQ(RawLineBytes(s), c.bytes) << c.width << " " << c.bits << " " << c.duplex;
  }
}

TEST(EmulatorSensorLines, DuplexSamplesAlternateWithTheBackMirrored) {
  PlainResponse response;
  RawScan s;
  s.width = 4;
  s.lines = 2;
  s.duplex = true;
  s.firstColumn = 10;
  // The back head at the front's place, and at its own window elsewhere.
  for (int bits : {8, 12})
  for (int backFirst : {10, 30}) {
    s.bits = bits;
    s.backFirstColumn = backFirst;
    std::vector<uint8_t> raw = RawSensorLines(s, response, Black);
    ASSERT_EQ(raw.size(), 2 * RawLineBytes(s)) << bits;
    std::vector<uint8_t> line(raw.begin() + RawLineBytes(s), raw.end());  // the second line
    for (int k = 0; k < 4; ++k) {
      const uint16_t front = static_cast<uint16_t>(110 + k), back = static_cast<uint16_t>(1100 + backFirst + 3 - k);
      if (bits == 8) {
        EXPECT_EQ(line[2 * k], front >> 4) << k;
        EXPECT_EQ(line[2 * k + 1], back >> 4) << k;
      } else {
        EXPECT_EQ(Sample12(line, 2 * k), front) << k;
        EXPECT_EQ(Sample12(line, 2 * k + 1), back) << k;
      }
    }
  }
  // An odd count of 12-bit samples: the last one in b0 and the low half of b1, the line padded.
  RawScan odd;
  odd.width = 3;
  odd.lines = 1;
  odd.bits = 12;
  std::vector<uint8_t> raw = RawSensorLines(odd, response, Black);
  ASSERT_EQ(raw.size(), 6u);
  EXPECT_EQ(Sample12(raw, 2), 102);
  EXPECT_EQ(raw[4] >> 4, 0);
  EXPECT_EQ(raw[5], 0);
  // Depths the device does not have give nothing.
  odd.bits = 16;
  EXPECT_TRUE(RawSensorLines(odd, response, Black).empty());
}

TEST(EmulatorSensorLines, LevelsSpanDarkToWhiteAndClamp) {
  struct Over : SensorResponse {
    double Dark(const SensorPixel&) const override { return -50; }
    double White(const SensorPixel&) const override { return 5000; }
  } over;
  SensorPixel p;
  EXPECT_EQ(over.Level(p, 0), 0);
  EXPECT_EQ(over.Level(p, 255), 4095);
  const SensorResponse& standard = DefaultSensorResponse();
  for (int column : {0, 1, 777}) {
    p.column = column;
    EXPECT_EQ(standard.Level(p, 0), standard.Dark(p));
    EXPECT_EQ(standard.Level(p, 255), standard.White(p));
    EXPECT_GT(standard.White(p), 3000);
    EXPECT_LT(standard.Dark(p), 300);
  }
}

// Through the device: a KT-70 duplex page in raw lines is one picture holding both heads, the
// head offset's lines longer; colour is plane-sequential; the finished face stays for windows that
// do not ask for raw lines.
TEST(EmulatorSensorLines, TheDeviceSendsRawLinesForWindowsThatAskForThem) {
  struct Case {
    const char* what;
    int composition, bits;
    bool raw, duplex;
    size_t lineBytes;  // per scan line, planes included
    int lines;
    int pictures;
  } cases[] = {
      {"finished grey simplex", 2, 8, false, false, 850, 550, 1},
      {"raw grey simplex", 2, 8, true, false, 850, 550, 1},
      {"raw grey duplex", 2, 8, true, true, 1700, 550 + 11, 1},  // 1500 um at 200 dpi: 11 lines
      {"raw 12-bit duplex", 2, 12, true, true, 2550, 550 + 11, 1},
      {"raw colour duplex", 5, 8, true, true, 3 * 1700, 550 + 11, 1},
      {"finished grey duplex", 2, 8, false, true, 850, 550, 2},
  };
  for (const Case& c : cases) {
    ScannerDevice d(*FindProfile("KT-70"));
    for (int id : {0, 1})
      ASSERT_TRUE(Out(d, B({0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0}), WindowData(id, 5100, 3300, c.composition, c.bits, c.raw))
                      .Good())
          << c.what;
    std::vector<uint8_t> page(20, 0);
    page[4] = 0x32;
    page[5] = 14;
    page[6] = c.duplex ? 2 : 0;
    ASSERT_TRUE(Out(d, B({0xD6, 0, 0, 0, 20, 0}), page).Good());
    ASSERT_TRUE(Out(d, B({0x1B, 0, 0, 0, c.duplex ? 2 : 1, 0}), c.duplex ? B({0, 1}) : B({0})).Good());
    for (int n = 0; n < c.pictures; ++n) {
      Sense last;
      EXPECT_EQ(ReadPage(d, &last).size(), c.lineBytes * c.lines) << c.what;
      EXPECT_TRUE(last.Ili()) << c.what;
    }
    Sense after;
    ReadPage(d, &after);
    EXPECT_EQ(after.Asc(), 0x2C) << c.what << ": nothing more in the document";
  }
  // The KT-S1 has no 12-bit windows.
  ScannerDevice s1(*FindProfile("KT-S1"));
  EXPECT_FALSE(Out(s1, B({0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0}), WindowData(0, 5100, 3300, 2, 12, true)).Good());
}

TEST(EmulatorSensorLines, AReplacedResponseShapesTheLines) {
  ScannerDevice d(*FindProfile("KT-40"));
  d.SetSensorResponse(std::make_shared<PlainResponse>());
  // The device counts a window's X from the sensor's other edge: a window X wide at x lies on
  // the path columns from (850 - X - x) on at 200 dpi. The front lies at the sensor's far end
  // (its 2.75 inches from column 300 on); the path before it is the backdrop (16 of 255), here
  // over the pixel's own dark level 100 + path column.
  const struct Case {
    int x, width;    // 1/1200 inch
    int firstColumn;
    std::vector<int> pixels;  // on the backdrop
  } cases[] = {{3900, 1200, 0, {0, 199}}, {3000, 600, 250, {0, 49}}};
  std::vector<uint8_t> picture;
  for (const Case& c : cases) {
    ASSERT_TRUE(Out(d, B({0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0}), WindowData(0, c.width, 3300, 2, 12, true, c.x)).Good());
    ASSERT_TRUE(Out(d, B({0x1B, 0, 0, 0, 1, 0}), B({0})).Good());
    Sense last;
    picture = ReadPage(d, &last);
    const size_t samples = size_t(c.width / 6);
    ASSERT_EQ(picture.size(), (samples * 12 + 15) / 16 * 2 * 550) << c.x;  // 12 bits, padded to even bytes
    for (int pixel : c.pixels) {
      const double dark = 100 + c.firstColumn + pixel;
      EXPECT_EQ(Sample12(picture, pixel), static_cast<uint16_t>(dark + (4095 - dark) * 16 / 255 + 0.5)) << pixel;
    }
  }
  d.SetSensorResponse(nullptr);
  ASSERT_TRUE(Out(d, B({0x1B, 0, 0, 0, 1, 0}), B({0})).Good());
  Sense last;
  EXPECT_NE(ReadPage(d, &last), picture);
}
