// A plain scan: windows, scan-mode pages, SCAN, and the image data READ delivers, ending each
// window with the incorrect-length sense and its residue; the hopper running empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <future>
#include <numeric>
#include <string>

#include "device.h"
#include "emu_test_util.h"
#include "hang_guard.h"
#include "raster.h"
#include "window_page.h"

using namespace kt_emu;
using namespace emu_test;

namespace {

struct Window {
  int id = 0;
  int res = 200;
  int32_t x = 0, y = 0, width = 7200, length = 3300;  // 1/1200 inch: the whole 6 x 2.75 inch cheque
  int composition = 2;
  int bits = 8;
  int threshold = 0;
};

// The SET WINDOW parameter list of the window.
std::vector<uint8_t> SetWindowData(const Window& w) {
  kt_test::WindowFields f;
  f.id = static_cast<uint8_t>(w.id);
  f.xResolution = f.yResolution = static_cast<uint16_t>(w.res);
  f.x = w.x;
  f.y = w.y;
  f.width = static_cast<uint32_t>(w.width);
  f.length = static_cast<uint32_t>(w.length);
  f.threshold = static_cast<uint8_t>(w.threshold);
  f.composition = static_cast<uint8_t>(w.composition);
  f.bitsPerPixel = static_cast<uint8_t>(w.bits);
  return kt_test::WindowPage(f);
}

ExecResult SetWindow(ScannerDevice& d, const Window& w) {
  return Out(d, B({0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0}), SetWindowData(w));
}

// DEFINE SCAN MODE, scan-mode page 0x32.
ExecResult ScanMode(ScannerDevice& d, bool duplex, bool readAhead, int maxDoc) {
  std::vector<uint8_t> p(20, 0);
  p[4] = 0x32;
  p[5] = 0x0E;
  p[6] = duplex ? 2 : 0;
  p[7] = 1;
  p[10] = readAhead ? 0x40 : 0;
  PutBE(&p[12], 2, static_cast<uint32_t>(maxDoc));
  return Out(d, B({0xD6, 0, 0, 0, 20, 0}), p);
}

// The additional option page 0x30 with Resampling (host rescan) and ContinueScan.
ExecResult HostRescanOptions(ScannerDevice& d) {
  std::vector<uint8_t> p(20, 0);
  p[4] = 0x30;
  p[5] = 0x0E;
  p[9] = 0x18;
  return Out(d, B({0xD6, 0, 0, 0, 20, 0}), p);
}

ExecResult Scan(ScannerDevice& d, std::vector<uint8_t> ids) {
  return Out(d, B({0x1B, 0, 0, 0, static_cast<int>(ids.size()), 0}), ids);
}

std::vector<uint8_t> ReadCdb(uint32_t length) {
  std::vector<uint8_t> cdb = B({0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  PutBE(&cdb[6], 3, length);
  return cdb;
}

// Reads one window the way the driver's scan thread does: a first block of 65504 bytes, then
// blocks of `block` bytes, until the incorrect-length end. Returns the bytes; `last` gets the
// final sense.
std::vector<uint8_t> ReadWindow(ScannerDevice& d, uint32_t block, Sense* last = nullptr, int* reads = nullptr) {
  std::vector<uint8_t> all;
  for (int n = 0;; ++n) {
    uint32_t len = n == 0 ? 0xFFE0 : block;
    Reply r = In(d, ReadCdb(len), len);
    all.insert(all.end(), r.data.begin(), r.data.end());
    if (!r.r.Good()) {
      if (last) *last = r.r.sense;
      if (reads) *reads = n + 1;
      return all;
    }
    EXPECT_EQ(r.data.size(), len);
    if (n > 10000) return all;
  }
}

}  // namespace

TEST(EmulatorScan, SimplexGreyWindowEndsWithTheResidue) {
  ScannerDevice d(*FindProfile("KT-70"));
  ASSERT_TRUE(SetWindow(d, Window()).Good());
  ASSERT_TRUE(ScanMode(d, false, false, 1).Good());
  ASSERT_TRUE(Scan(d, {0}).Good());
  EXPECT_EQ(d.HopperCount(), 2u);
  Sense last;
  int reads = 0;
  std::vector<uint8_t> image = ReadWindow(d, 0x40000, &last, &reads);
  // 6 x 2.75 inch at 200 dpi: 1200 x 550 pixels of 8 bits.
  const uint32_t total = 1200 * 550;
  ASSERT_EQ(image.size(), total);
  EXPECT_EQ(reads, 4);  // 65504 + 262144 + 262144, then 70208 of 262144
  EXPECT_TRUE(last.Ili());
  EXPECT_EQ(last.Key(), 0);
  EXPECT_EQ(last.Information(), 262144u - (total - 65504 - 2 * 262144));
  EXPECT_EQ(last.bytes[0], 0xF0);
  // The document is all there: paper is light, the code line's ink dark.
  EXPECT_GT(image[550 / 2 * 1200 + 600], 150);
  EXPECT_LT(*std::min_element(image.end() - 1200 * 40, image.end()), 30);
  // Nothing more in this document.
  EXPECT_EQ(Vec(In(d, ReadCdb(0xFFE0), 0xFFE0).r.sense), SenseBytes(5, 0x2C, 0));
  EXPECT_EQ(d.Counters().imagesDelivered, 1u);
}

TEST(EmulatorScan, AWindowEndingOnABlockBoundaryEndsWithAnEmptyRead) {
  ScannerDevice d(*FindProfile("KT-40"));
  Window w;
  w.width = 6 * 200;  // 200 pixels at 200 dpi
  w.length = 6 * 100; // 100 lines
  ASSERT_TRUE(SetWindow(d, w).Good());
  ASSERT_TRUE(Scan(d, {0}).Good());
  Reply r = In(d, ReadCdb(20000), 20000);
  EXPECT_TRUE(r.r.Good());
  r = In(d, ReadCdb(20000), 20000);
  ASSERT_FALSE(r.r.Good());
  EXPECT_TRUE(r.r.sense.Ili());
  EXPECT_EQ(r.r.sense.Information(), 20000u);  // the whole block: no data in this read
  EXPECT_TRUE(r.data.empty());
}

TEST(EmulatorScan, CompositionsAgreeWithEachOther) {
  // The same area in colour, grey and bi-level: colour lines hold the red, green and blue
  // planes; grey is their luma; bi-level sets a bit (first pixel in the top bit) for a dark pixel.
  auto scan = [](const Window& w) {
    ScannerDevice d(*FindProfile("KT-S1"));
    EXPECT_TRUE(SetWindow(d, w).Good());
    EXPECT_TRUE(Scan(d, {0}).Good());
    return ReadWindow(d, 0x10000);
  };
  Window w;
  w.res = 100;
  std::vector<uint8_t> colour, grey, bits;
  w.composition = 5;
  colour = scan(w);
  w.composition = 2;
  grey = scan(w);
  w.composition = 0;
  w.bits = 1;
  bits = scan(w);
  const size_t pw = 600, ph = 275;
  ASSERT_EQ(colour.size(), 3 * pw * ph);
  ASSERT_EQ(grey.size(), pw * ph);
  ASSERT_EQ(bits.size(), (pw + 7) / 8 * ph);
  size_t mismatches = 0, dark = 0;
  for (size_t y = 0; y < ph; ++y)
    for (size_t x = 0; x < pw; ++x) {
      const uint8_t* line = &colour[3 * pw * y];
      int luma = (line[x] * 299 + line[pw + x] * 587 + line[2 * pw + x] * 114 + 500) / 1000;
      mismatches += grey[pw * y + x] != luma;
      bool bit = (bits[(pw + 7) / 8 * y + x / 8] >> (7 - x % 8)) & 1;
      mismatches += bit != (grey[pw * y + x] < 128);
      dark += bit;
    }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_GT(dark, 1000u);
  // The tinted background is not grey.
  EXPECT_NE(colour[3 * pw * 137 + 300], colour[3 * pw * 137 + 2 * pw + 300]);
}

TEST(EmulatorScan, AreaOutsideTheDocumentIsBackdrop) {
  ScannerDevice d(*FindProfile("KT-70"));
  Window w;
  w.res = 200;
  w.y = -236;          // the driver's margin above the document
  w.length = 3300 + 2 * 236;
  w.width = 7800;      // wider than the cheque
  ASSERT_TRUE(SetWindow(d, w).Good());
  ASSERT_TRUE(Scan(d, {0}).Good());
  std::vector<uint8_t> image = ReadWindow(d, 0x40000);
  const size_t pw = 1300, ph = 628;
  ASSERT_EQ(image.size(), pw * ph);
  // 236/1200 inch at 200 dpi: 39 lines above the document (y = -39.33 rounds down to -40).
  for (size_t y : {0, 38, 39})
    EXPECT_EQ(*std::max_element(&image[y * pw], &image[y * pw] + pw), 16) << y;
  EXPECT_GT(image[40 * pw + 100], 150);
  EXPECT_EQ(image[200 * pw + 1250], 16);  // right of the document
}

TEST(EmulatorScan, DuplexDeliversFrontThenBack) {
  ScannerDevice d(*FindProfile("KT-70"));
  Window front, back;
  back.id = 1;
  ASSERT_TRUE(SetWindow(d, front).Good());
  ASSERT_TRUE(SetWindow(d, back).Good());
  ASSERT_TRUE(ScanMode(d, true, false, 1).Good());
  ASSERT_TRUE(Scan(d, {0, 1}).Good());
  std::vector<uint8_t> f = ReadWindow(d, 0x40000), b = ReadWindow(d, 0x40000);
  ASSERT_EQ(f.size(), 1200u * 550);
  ASSERT_EQ(b.size(), 1200u * 550);
  EXPECT_NE(f, b);
  // The back has no code line: its bottom is plain paper.
  EXPECT_GT(*std::min_element(b.end() - 1200 * 40, b.end()), 200);
  EXPECT_EQ(d.Counters().imagesDelivered, 2u);
}

TEST(EmulatorScan, HopperRunsEmpty) {
  ScannerDevice d(*FindProfile("KT-70"));
  ASSERT_TRUE(SetWindow(d, Window()).Good());
  for (int doc = 0; doc < 3; ++doc) {
    ASSERT_TRUE(Scan(d, {0}).Good());
    ReadWindow(d, 0x40000);
  }
  EXPECT_EQ(Vec(Scan(d, {0}).sense), SenseBytes(5, 0x3A, 0));
  EXPECT_EQ(Vec(In(d, ReadCdb(0xFFE0), 0xFFE0).r.sense), SenseBytes(5, 0x3A, 0));
  EXPECT_EQ(d.Counters().documentsFed, 3u);
  EXPECT_EQ(d.State().ServiceValue(DeviceState::kTotalScanningCount), 3u);
}

TEST(EmulatorScan, ReadAheadBatchFeedsUntilItsCountOrTheHopperEnds) {
  for (int maxDoc : {2, 0}) {
    SCOPED_TRACE(maxDoc);
    ScannerDevice d(*FindProfile("KT-70"));
    ASSERT_TRUE(SetWindow(d, Window()).Good());
    ASSERT_TRUE(ScanMode(d, false, true, maxDoc).Good());
    ASSERT_TRUE(Scan(d, {0}).Good());
    int windows = 0;
    for (;;) {
      Reply first = In(d, ReadCdb(0xFFE0), 0xFFE0);
      if (!first.r.Good() && !first.r.sense.Ili()) {
        EXPECT_EQ(Vec(first.r.sense), SenseBytes(5, 0x3A, 0));  // the end of the batch
        break;
      }
      ReadWindow(d, 0x40000);
      ++windows;
    }
    EXPECT_EQ(windows, maxDoc ? 2 : 3);
  }
  // STOP BATCH ends the feeding after the document in the device.
  ScannerDevice d(*FindProfile("KT-70"));
  ASSERT_TRUE(SetWindow(d, Window()).Good());
  ASSERT_TRUE(ScanMode(d, false, true, 0).Good());
  ASSERT_TRUE(Scan(d, {0}).Good());
  ASSERT_TRUE(None(d, B({0xD8, 0, 0, 0, 0, 0})).Good());
  EXPECT_EQ(ReadWindow(d, 0x40000).size(), 1200u * 550);
  EXPECT_EQ(Vec(In(d, ReadCdb(0xFFE0), 0xFFE0).r.sense), SenseBytes(5, 0x3A, 0));
  EXPECT_EQ(d.HopperCount(), 2u);
}

TEST(EmulatorScan, HostRescanPicksEachWindow) {
  ScannerDevice d(*FindProfile("KT-70"));
  Window front, rescanFront, rescanBack;
  rescanFront.id = 2;
  rescanFront.res = 100;
  rescanBack.id = 3;
  rescanBack.res = 100;
  ASSERT_TRUE(SetWindow(d, front).Good());
  ASSERT_TRUE(HostRescanOptions(d).Good());
  EXPECT_EQ(Vec(Out(d, B({0xC3, 0, 0, 0, 1, 0}), B({0}))  .sense), SenseBytes(5, 0x2C, 0));  // before SCAN
  ASSERT_TRUE(Scan(d, {0}).Good());
  // SCAN only takes the document into the device's memory.
  EXPECT_EQ(Vec(In(d, ReadCdb(0xFFE0), 0xFFE0).r.sense), SenseBytes(5, 0x2C, 0));
  ASSERT_TRUE(SetWindow(d, rescanFront).Good());
  ASSERT_TRUE(Out(d, B({0xC3, 0, 0, 0, 1, 0}), B({0})).Good());
  EXPECT_EQ(ReadWindow(d, 0x10000).size(), 600u * 275);
  ASSERT_TRUE(SetWindow(d, rescanBack).Good());
  ASSERT_TRUE(Out(d, B({0xC3, 0, 0, 0, 1, 0}), B({1})).Good());
  EXPECT_EQ(ReadWindow(d, 0x10000).size(), 600u * 275);
  // A UV rescan needs the UV sensor (the KT-S1 has one).
  EXPECT_EQ(Vec(Out(d, B({0xC3, 0, 0, 0, 1, 0}), B({2})).sense), SenseBytes(5, 0x26, 0));
  ASSERT_TRUE(Out(d, B({0xC4, 0, 0, 0, 1, 0}), B({0})).Good());
  ASSERT_TRUE(Out(d, B({0xC4, 0, 0, 0, 1, 0}), B({1})).Good());
  // The document is discarded; without read-ahead the host must SCAN again.
  EXPECT_EQ(Vec(Out(d, B({0xC3, 0, 0, 0, 1, 0}), B({0})).sense), SenseBytes(5, 0x2C, 0));
  EXPECT_EQ(Vec(Out(d, B({0xC3, 0, 0, 0, 1, 0}), B({3})).sense), SenseBytes(5, 0x26, 0));
  // With read-ahead, a RESCAN after the last DISCARD feeds the next document.
  ASSERT_TRUE(ScanMode(d, false, true, 0).Good());
  ASSERT_TRUE(Scan(d, {0}).Good());
  ASSERT_TRUE(Out(d, B({0xC4, 0, 0, 0, 1, 0}), B({0})).Good());
  ASSERT_TRUE(Out(d, B({0xC3, 0, 0, 0, 1, 0}), B({0})).Good());
  EXPECT_EQ(d.HopperCount(), 0u);
  ASSERT_TRUE(Out(d, B({0xC4, 0, 0, 0, 1, 0}), B({0})).Good());
  EXPECT_EQ(Vec(Out(d, B({0xC3, 0, 0, 0, 1, 0}), B({0})).sense), SenseBytes(5, 0x3A, 0));
}

TEST(EmulatorScan, SetWindowAndScanModeRefuseBadPages) {
  ScannerDevice d(*FindProfile("KT-70"));
  auto bad = [&](Window w) { return Vec(SetWindow(d, w).sense); };
  Window w;
  w.res = 600;  // above the model's maximum
  EXPECT_EQ(bad(w), SenseBytes(5, 0x26, 0));
  w = Window();
  w.composition = 3;
  EXPECT_EQ(bad(w), SenseBytes(5, 0x26, 0));
  w = Window();
  w.bits = 1;  // one bit per pixel is bi-level only
  EXPECT_EQ(bad(w), SenseBytes(5, 0x26, 0));
  w = Window();
  w.width = 0;
  EXPECT_EQ(bad(w), SenseBytes(5, 0x26, 0));
  w = Window();
  w.id = 5;
  EXPECT_EQ(bad(w), SenseBytes(5, 0x26, 0));
  // A list length that is not the header plus whole descriptors.
  EXPECT_EQ(Vec(Out(d, B({0x24, 0, 0, 0, 0, 0, 0, 0, 50, 0}), SetWindowData(Window())).sense), SenseBytes(5, 0x1A, 0));
  EXPECT_TRUE(d.Windows().empty());
  // Two descriptors in one list.
  std::vector<uint8_t> two = SetWindowData(Window());
  Window back;
  back.id = 1;
  std::vector<uint8_t> second = SetWindowData(back);
  two.insert(two.end(), second.begin() + 8, second.end());
  EXPECT_TRUE(Out(d, B({0x24, 0, 0, 0, 0, 0, 0, 0, 96, 0}), two).Good());
  EXPECT_EQ(d.Windows().size(), 2u);
  EXPECT_EQ(d.Windows()[1].PixelWidth(1200), 1200);
  // SCAN of a window that was never set.
  ScannerDevice fresh(*FindProfile("KT-70"));
  EXPECT_EQ(Vec(Scan(fresh, {0}).sense), SenseBytes(5, 0x26, 0));
  // DEFINE SCAN MODE: a page length that does not match, an unknown page.
  std::vector<uint8_t> page(20, 0);
  page[4] = 0x32;
  page[5] = 0x10;
  EXPECT_EQ(Vec(Out(d, B({0xD6, 0, 0, 0, 20, 0}), page).sense), SenseBytes(5, 0x1A, 0));
  page[4] = 0x33;
  page[5] = 0x0E;
  EXPECT_EQ(Vec(Out(d, B({0xD6, 0, 0, 0, 20, 0}), page).sense), SenseBytes(5, 0x26, 0));
  // Pages are kept as sent.
  page[4] = 0x36;
  page[7] = 3;
  ASSERT_TRUE(Out(d, B({0xD6, 0, 0, 0, 20, 0}), page).Good());
  EXPECT_EQ(d.ScanModePage(0x36), page);
}

TEST(EmulatorScan, UvRescanOfTheKtS1) {
  ScannerDevice d(*FindProfile("KT-S1"));
  Window front, uv;
  uv.id = 4;
  uv.res = 100;
  ASSERT_TRUE(SetWindow(d, front).Good());
  ASSERT_TRUE(HostRescanOptions(d).Good());
  ASSERT_TRUE(Scan(d, {0}).Good());
  // Without its window (identifier 4) the UV image cannot be taken.
  EXPECT_EQ(Vec(Out(d, B({0xC3, 0, 0, 0, 1, 0}), B({2})).sense), SenseBytes(5, 0x2C, 0));
  ASSERT_TRUE(SetWindow(d, uv).Good());
  ASSERT_TRUE(Out(d, B({0xC3, 0, 0, 0, 1, 0}), B({2})).Good());
  std::vector<uint8_t> image = ReadWindow(d, 0x10000);
  ASSERT_EQ(image.size(), 600u * 275);
  // Dark under UV light, with a bright mark.
  EXPECT_LT(image[10 * 600 + 10], 40);
  EXPECT_GT(*std::max_element(image.begin(), image.end()), 180);
}

TEST(EmulatorScan, TheKtS1RawPictureFollowsTheHeadDistance) {
  // Compression type 0x80: both heads' raw samples in one JPEG, each head's lines offset by the
  // service page's head distance. An offset that would make the picture larger than the device's
  // memory fails the scan instead.
  struct Case {
    int32_t micrometres;
    int lines;  // 0: the scan fails
  } cases[] = {{1500, 550 + 11}, {-3000, 550 + 23}, {0, 550}, {INT32_MIN, 0}};
  for (const Case& c : cases) {
    ScannerDevice d(*FindProfile("KT-S1"));
    DeviceState s = d.State();
    s.SetServiceValue(DeviceState::kFrontBackOffset, static_cast<uint32_t>(c.micrometres));
    d.SetState(s);
    Window w;
    w.width = 5100;
    std::vector<uint8_t> data = SetWindowData(w);
    data[40] = 0x80;
    ASSERT_TRUE(Out(d, B({0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0}), data).Good());
    ExecResult r = Scan(d, {0});
    if (c.lines == 0) {
      EXPECT_EQ(r.sense.Key(), 4) << c.micrometres;
      continue;
    }
    ASSERT_TRUE(r.Good()) << c.micrometres;
    Raster picture;
    ASSERT_TRUE(ReadJpeg(ReadWindow(d, 0x10000), picture)) << c.micrometres;
    EXPECT_EQ(picture.width, 1700) << c.micrometres;
    EXPECT_EQ(picture.height, c.lines) << c.micrometres;
  }
}

namespace {

// The smallest stream of 43 preset records the KT-S1 takes: SET WINDOW of the front and back
// windows (200 dpi, 5100 by 7176 units, grey, JPEG quality 90) and parameter page 0 records.
std::vector<uint8_t> PresetStream() {
  std::vector<uint8_t> stream;
  for (int i = 0; i < 43; ++i) {
    std::vector<uint8_t> cdb, data;
    if (i < 2) {
      cdb = B({0x24, 0, 0, 0, 0, 0, 0, 0, 64, 0});
      data.assign(64, 0);
      data[7] = 0x2C;
      data[8] = static_cast<uint8_t>(0x10 + i);
      PutBE(&data[10], 2, 200);
      PutBE(&data[12], 2, 200);
      PutBE(&data[22], 4, 5100);
      PutBE(&data[26], 4, 7176);
      data[33] = 2;
      data[34] = 8;
      data[40] = 0x80;
      data[41] = 90;
    } else {
      cdb = B({0xE5, 0, 0x00, 0, 0, 0, 0, 0, 16, 0});
      data.assign(16, 0);
    }
    stream.insert(stream.end(), cdb.begin(), cdb.end());
    stream.insert(stream.end(), data.begin(), data.end());
  }
  return stream;
}

// A KT-S1 set up by its preset stream and scanning its front and back windows.
void StartPresetScan(ScannerDevice& d) {
  const std::vector<uint8_t> stream = PresetStream();
  std::vector<uint8_t> cdb = B({0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  PutBE(&cdb[6], 3, static_cast<uint32_t>(stream.size()));
  ASSERT_TRUE(Out(d, cdb, stream).Good());
  ASSERT_TRUE(Out(d, B({0x1B, 0, 0, 0, 2, 0}), B({0x10, 0x11})).Good());
}

ExecResult Load(ScannerDevice& d) { return d.Execute(B({0x31, 1, 0, 0, 0, 0, 0, 0, 0, 0}).data(), 10, Direction::None, nullptr, 0); }

}  // namespace

// The KT-S1's own pictures: the width of its sensor (850 pixels at 200 dpi, as its inquiry page
// says), and the back, read by the head that reaches the document later, after the whole lines of
// backdrop the head distance makes (the count the layer cuts: 1482 um at 200 dpi is 11 lines).
TEST(EmulatorScan, TheKtS1PresetPictures) {
  ScannerDevice d(*FindProfile("KT-S1"));
  DeviceState s = d.State();
  s.SetServiceValue(DeviceState::kFrontBackOffset, 1482);
  d.SetState(s);
  DocumentSpec doc;
  d.LoadHopper({doc});
  StartPresetScan(d);
  ASSERT_TRUE(Load(d).Good());
  Raster pictures[2];
  for (int side = 0; side < 2; ++side) {
    ASSERT_TRUE(Out(d, B({0xC3, 0, 0, 0, 1, 0}), B({uint8_t(0x10 + side)})).Good());
    ASSERT_TRUE(ReadJpeg(ReadWindow(d, 0x10000), pictures[side])) << side;
    EXPECT_EQ(pictures[side].width, 850) << side;
  }
  // The document is 6 inches long: 1200 lines, the back 11 more.
  EXPECT_EQ(pictures[0].height, 1200);
  ASSERT_EQ(pictures[1].height, 1211);
  auto rowMean = [&](const Raster& r, int y) {
    long sum = 0;
    for (int x = 0; x < r.width; ++x) sum += r.Gray(x, y);
    return double(sum) / r.width;
  };
  // The paper covers about a third of the sensor: a row of it is well above the backdrop's 16.
  for (int y = 0; y < 11; ++y) EXPECT_LT(rowMean(pictures[1], y), 24) << y;
  EXPECT_GT(rowMean(pictures[1], 11), 60);
  EXPECT_NEAR(rowMean(pictures[1], 11), rowMean(pictures[1], 600), 8);
}

// The preset window's length (7176, 5.98 inch in the measurement unit like its width) does not
// cut the picture: the KT-S1 detects each document's length and reads to its trailing edge, up
// to its largest length (9 inch on its vendor inquiry page).
TEST(EmulatorScan, TheKtS1ReadsEachDocumentToItsEnd) {
  const struct {
    double inches;
    int lines;
  } cases[] = {{3.5, 700}, {6.0, 1200}, {8.5, 1700}, {10.0, 1800}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inches);
    ScannerDevice d(*FindProfile("KT-S1"));
    DeviceState s = d.State();
    s.SetServiceValue(DeviceState::kFrontBackOffset, 0);
    d.SetState(s);
    DocumentSpec doc;
    doc.widthInch = c.inches;
    d.LoadHopper({doc});
    StartPresetScan(d);
    ASSERT_TRUE(Load(d).Good());
    for (uint8_t id : {0x10, 0x11}) {
      ASSERT_TRUE(Out(d, B({0xC3, 0, 0, 0, 1, 0}), B({id})).Good());
      Raster picture;
      ASSERT_TRUE(ReadJpeg(ReadWindow(d, 0x10000), picture)) << int(id);
      EXPECT_EQ(picture.width, 850) << int(id);
      EXPECT_EQ(picture.height, c.lines) << int(id);
    }
  }
}

// STOP BATCH while the KT-S1 scans: the document in the device is still read, the next load
// finds no paper, and the rest stays in the hopper.
TEST(EmulatorScan, StopBatchEndsTheKtS1Feed) {
  ScannerDevice d(*FindProfile("KT-S1"));
  d.LoadHopper(std::vector<DocumentSpec>(4));
  StartPresetScan(d);
  ASSERT_TRUE(Load(d).Good());
  ASSERT_TRUE(Out(d, B({0xC3, 0, 0, 0, 1, 0}), B({0x10})).Good());
  ASSERT_TRUE(d.Execute(B({0xD8, 0, 0, 0, 0, 0}).data(), 6, Direction::None, nullptr, 0).Good());
  EXPECT_FALSE(ReadWindow(d, 0x10000).empty());
  ASSERT_TRUE(Out(d, B({0xC4, 0, 0, 0, 1, 0}), B({0x10})).Good());
  ASSERT_TRUE(Load(d).Good());  // the same document, for its back
  ASSERT_TRUE(Out(d, B({0xC3, 0, 0, 0, 1, 0}), B({0x11})).Good());
  EXPECT_FALSE(ReadWindow(d, 0x10000).empty());
  ASSERT_TRUE(Out(d, B({0xC4, 0, 0, 0, 1, 0}), B({0x01})).Good());  // the document leaves
  EXPECT_EQ(Vec(Load(d).sense), SenseBytes(5, 0x3A, 0));
  EXPECT_EQ(d.HopperCount(), 3u);
  // A new SCAN feeds again.
  StartPresetScan(d);
  EXPECT_TRUE(Load(d).Good());
  EXPECT_EQ(d.HopperCount(), 2u);
  // A stop that comes after the batch's unload finds the device idle: the paper check before the
  // next batch still draws a document in.
  ASSERT_TRUE(d.Execute(B({0x31, 0, 0, 0, 0, 0, 0, 0, 0, 0}).data(), 10, Direction::None, nullptr, 0).Good());
  ASSERT_TRUE(d.Execute(B({0xD8, 0, 0, 0, 0, 0}).data(), 6, Direction::None, nullptr, 0).Good());
  EXPECT_TRUE(Load(d).Good());
  EXPECT_EQ(d.HopperCount(), 1u);
}

// Held feeds: the next document's load waits in the device until the test lets it in or ends it,
// or until STOP BATCH comes (then it finds no paper and the document stays in the hopper). A
// document already in the device is not held.
TEST(EmulatorScan, AHeldKtS1FeedWaitsForTheTestOrTheStop) {
  const DWORD guard = kt_test::HangGuardMs();
  ScannerDevice d(*FindProfile("KT-S1"));
  d.LoadHopper(std::vector<DocumentSpec>(4));
  StartPresetScan(d);
  d.HoldFeeds(true);
  EXPECT_FALSE(d.AwaitHeldFeed(0));
  d.LetHeldFeedIn();
  ASSERT_TRUE(Load(d).Good());  // let in before it came
  EXPECT_TRUE(Load(d).Good());  // the same document: nothing to feed
  EXPECT_EQ(d.HopperCount(), 3u);
  auto leave = [&] { ASSERT_TRUE(Out(d, B({0xC4, 0, 0, 0, 1, 0}), B({0x01})).Good()); };
  leave();

  // Let in by the test.
  std::future<ExecResult> load = std::async(std::launch::async, [&] { return Load(d); });
  ASSERT_TRUE(d.AwaitHeldFeed(guard));
  EXPECT_EQ(d.HopperCount(), 3u);
  d.LetHeldFeedIn();
  ASSERT_EQ(load.wait_for(std::chrono::milliseconds(guard)), std::future_status::ready);
  EXPECT_TRUE(load.get().Good());
  EXPECT_EQ(d.HopperCount(), 2u);
  leave();

  // Ended by the test: no paper, the document stays.
  load = std::async(std::launch::async, [&] { return Load(d); });
  ASSERT_TRUE(d.AwaitHeldFeed(guard));
  d.EndHeldFeed();
  ASSERT_EQ(load.wait_for(std::chrono::milliseconds(guard)), std::future_status::ready);
  EXPECT_EQ(Vec(load.get().sense), SenseBytes(5, 0x3A, 0));
  EXPECT_EQ(d.HopperCount(), 2u);

  // Ended by STOP BATCH from another thread while it waits.
  load = std::async(std::launch::async, [&] { return Load(d); });
  ASSERT_TRUE(d.AwaitHeldFeed(guard));
  ASSERT_TRUE(d.Execute(B({0xD8, 0, 0, 0, 0, 0}).data(), 6, Direction::None, nullptr, 0).Good());
  ASSERT_EQ(load.wait_for(std::chrono::milliseconds(guard)), std::future_status::ready);
  EXPECT_EQ(Vec(load.get().sense), SenseBytes(5, 0x3A, 0));
  EXPECT_EQ(d.HopperCount(), 2u);

  // Not holding any more: a new SCAN feeds at once.
  d.HoldFeeds(false);
  StartPresetScan(d);
  EXPECT_TRUE(Load(d).Good());
  EXPECT_EQ(d.HopperCount(), 1u);
}

namespace {

// The document as found in a grey picture: the bounding box of its pixels (the feed path's
// backdrop is dark) and the slope of its leading edge (the picture's top) over its middle half.
struct Found {
  int x1 = -1, y1 = -1, x2 = -1, y2 = -1;
  double slope = 0;
};

Found FindDocument(const std::vector<uint8_t>& picture, int width, int height) {
  const size_t line = (size_t(width) + 3) / 4 * 4;
  Found f;
  std::vector<int> first(size_t(width), -1);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (picture[line * size_t(y) + size_t(x)] < 60) continue;
      if (f.x1 < 0 || x < f.x1) f.x1 = x;
      if (x > f.x2) f.x2 = x;
      if (f.y1 < 0) f.y1 = y;
      f.y2 = y;
      if (first[size_t(x)] < 0) first[size_t(x)] = y;
    }
  // A least-squares line through the leading edge, away from the corners.
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  const int quarter = (f.x2 - f.x1) / 4;
  for (int x = f.x1 + quarter; x <= f.x2 - quarter; ++x) {
    const double y = first[size_t(x)];
    n += 1, sx += x, sy += y, sxx += double(x) * x, sxy += x * y;
  }
  f.slope = n > 1 ? (n * sxy - sx * sy) / (n * sxx - sx * sx) : 0;
  return f;
}

int32_t Be32(const std::vector<uint8_t>& d, size_t at) { return int32_t(GetBE(&d[at], 4)); }
int32_t Le32(const std::vector<uint8_t>& d, size_t at) {
  return int32_t(uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 3]) << 24);
}

}  // namespace

// A window's picture in the feed path, straight or with the document lying turned: the outline
// and the slant and size the device reports of the document are those of the picture it sends,
// found by scanning the picture itself.
TEST(EmulatorScan, OutlineAndSlantOfAWindowAreThoseOfItsPicture) {
  for (double skew : {0.0, 3.0, -4.5}) {
    for (int side : {0, 1}) {
      SCOPED_TRACE(std::to_string(skew) + (side ? " back" : " front"));
      ScannerDevice d(*FindProfile("KT-70"));
      DocumentSpec doc;
      doc.skew = skew;
      d.LoadHopper({doc});
      Window scan, rescan;
      scan.width = rescan.width = 5100;  // the whole sensor
      scan.y = rescan.y = -600;          // half an inch before the document
      scan.length = rescan.length = 8400;
      rescan.id = 2 + side;
      rescan.res = 100;
      ASSERT_TRUE(SetWindow(d, scan).Good());
      ASSERT_TRUE(HostRescanOptions(d).Good());
      ASSERT_TRUE(Scan(d, {0}).Good());
      ASSERT_TRUE(SetWindow(d, rescan).Good());
      ASSERT_TRUE(Out(d, B({0xC3, 0, 0, 0, 1, 0}), B({uint8_t(side)})).Good());
      const int width = 5100 * 100 / 1200, height = 8400 * 100 / 1200;
      const std::vector<uint8_t> picture = ReadWindow(d, 0x10000);
      ASSERT_EQ(picture.size(), size_t(width + 3) / 4 * 4 * size_t(height));
      const Found f = FindDocument(picture, width, height);
      ASSERT_GE(f.x1, 0);
      // The outline: its left and right edges' first and last points, the document's first and
      // last pixels each way.
      Reply points = In(d, B({0x28, 0, 0xA0, 0, 0, 0, 0, 0, 40, 0}), 40);
      ASSERT_EQ(points.r.transferred, 36u);
      const int32_t x1 = Le32(points.data, 4), y1 = Le32(points.data, 8), y2 = Le32(points.data, 16);
      const int32_t x2 = Le32(points.data, 20);
      EXPECT_NEAR(f.x1, x1, 1);
      EXPECT_NEAR(f.x2, x2, 1);
      EXPECT_NEAR(f.y1, y1, 1);
      EXPECT_NEAR(f.y2, y2, 1);
      // The slant and size: the corners lie on the box found, the top edge runs as the
      // picture's leading edge does, and the sides are the document's at this resolution.
      Reply slant = In(d, B({0x28, 0, 0x80, 0, 0, 0x05, 0, 0, 0x28, 0}), 40);
      ASSERT_TRUE(slant.r.Good());
      int32_t v[10];
      for (int i = 0; i < 10; ++i) v[i] = Be32(slant.data, size_t(4 * i));
      int32_t lo[2] = {v[0], v[1]}, hi[2] = {v[0], v[1]};
      for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 2; ++k) lo[k] = std::min(lo[k], v[2 * i + k]), hi[k] = std::max(hi[k], v[2 * i + k]);
      EXPECT_NEAR(f.x1, lo[0], 1);
      EXPECT_NEAR(f.x2, hi[0], 1);
      EXPECT_NEAR(f.y1, lo[1], 1);
      EXPECT_NEAR(f.y2, hi[1], 1);
      EXPECT_NEAR(f.slope, double(v[9]) / v[8], 0.01);
      EXPECT_NEAR(std::hypot(v[2] - v[0], v[3] - v[1]), 275, 2);  // 2.75 inch across the sensor
      EXPECT_NEAR(std::hypot(v[4] - v[0], v[5] - v[1]), 600, 2);  // 6 inch along the path
      if (skew != 0) {
        EXPECT_GT(std::abs(f.slope), 0.04);  // drawn turned
      }
    }
  }
}
