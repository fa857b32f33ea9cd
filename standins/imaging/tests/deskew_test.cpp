// The fast deskew against its plain form: the same skew, box and target bytes over a table of
// pages (turned cheques, colour and 1-bit pages, empty ones), at every vector level.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "deskew.h"
#include "local_binarize.h"
#include "document.h"

using namespace kt_standin;

namespace {

struct DeskewPage {
  std::string name;
  int32_t width = 0, height = 0, bits = 8, sync = 0;
  bool lineOrder = false;
  std::vector<uint8_t> bytes;
  View view(std::vector<uint8_t>& data) const { return RawView(data.data(), width, height, sync, bits, lineOrder); }
};

// The cheque's front at `dpi`, turned clockwise by `degrees` about its centre onto a dark page
// `margin` pixels larger on each side, in the given form (8, 24 or 1 bits; 24 in line order).
DeskewPage Turned(int dpi, double degrees, int32_t margin, int32_t bits, bool lineOrder = false) {
  kt_emu::Raster r = kt_emu::RenderSide(kt_emu::DocumentSpec(), kt_emu::Side::Front, dpi, dpi);
  DeskewPage p;
  p.name = std::to_string(dpi) + " dpi, " + std::to_string(degrees) + " degrees, " + std::to_string(bits) + " bits" +
           (lineOrder ? " in line order" : "");
  p.width = r.width + 2 * margin;
  p.height = r.height + 2 * margin;
  p.bits = bits;
  p.lineOrder = lineOrder;
  p.sync = bits == 1 ? (p.width + 31) / 32 * 4 : (bits == 8 || lineOrder ? p.width : 3 * p.width) + 2;
  p.bytes.assign(size_t(p.sync) * size_t(p.height) * (lineOrder ? 3 : 1), 0);
  const double a = degrees * 3.14159265358979 / 180, c = std::cos(a), s = std::sin(a);
  for (int32_t y = 0; y < p.height; ++y)
    for (int32_t x = 0; x < p.width; ++x) {
      double dx = x - p.width / 2.0, dy = y - p.height / 2.0;
      int32_t u = int32_t(std::lround(dx * c + dy * s + r.width / 2.0));
      int32_t v = int32_t(std::lround(-dx * s + dy * c + r.height / 2.0));
      bool inside = u >= 0 && v >= 0 && u < r.width && v < r.height;
      uint8_t rgb[3] = {20, 24, 18};  // the backdrop
      if (inside) std::memcpy(rgb, r.Row(v) + size_t(u) * size_t(r.channels), 3);
      uint8_t* line = p.bytes.data() + size_t(y) * size_t(p.sync) * (lineOrder ? 3 : 1);
      if (bits == 1) {
        if (inside && rgb[1] >= 128) line[x >> 3] |= uint8_t(0x80 >> (x & 7));
      } else if (bits == 8) {
        line[x] = inside ? r.Gray(u, v) : 22;
      } else {
        for (int k = 0; k < 3; ++k) (lineOrder ? line[size_t(k) * size_t(p.sync) + size_t(x)] : line[3 * size_t(x) + size_t(k)]) = rgb[k];
      }
    }
  return p;
}

DeskewPage Flat(uint8_t value) {
  DeskewPage p;
  p.name = "flat " + std::to_string(value);
  p.width = 60;
  p.height = 40;
  p.sync = 60;
  p.bytes.assign(60 * 40, value);
  return p;
}

// Each page with each minimum, the fast form at every vector level against the plain form.
void ExpectThePlainFormsResults(const std::vector<DeskewPage>& pages) {
  for (const DeskewPage& page : pages)
    for (int32_t minimum : {4, 1, 30}) {
      std::vector<uint8_t> source = page.bytes, plainTarget(page.bytes.size(), 0x33);
      const Deskewed plain = DeskewPlain(page.view(source), page.view(plainTarget), minimum);
      ASSERT_EQ(page.bytes, source);
      for (Vectors level : {Vectors::kNone, Vectors::kSse2, Vectors::kAvx2, Vectors::kAvx512}) {
        if (!HasVectors(level)) continue;
        ASSERT_EQ(level, LimitVectors(level));
        std::vector<uint8_t> target(page.bytes.size(), 0x33);
        const Deskewed fast = Deskew(page.view(source), page.view(target), minimum);
        SCOPED_TRACE(page.name + ", minimum " + std::to_string(minimum) + ", vectors " + VectorName(level));
        EXPECT_EQ(plain.status, fast.status);
        EXPECT_EQ(plain.projected, fast.projected);
        EXPECT_EQ(plain.skew, fast.skew);
        EXPECT_EQ(plain.box.x, fast.box.x);
        EXPECT_EQ(plain.box.y, fast.box.y);
        EXPECT_EQ(plain.box.width, fast.box.width);
        EXPECT_EQ(plain.box.height, fast.box.height);
        EXPECT_TRUE(plainTarget == target);
      }
      LimitVectors(Vectors::kAvx512);
    }
}

// Two halves of the table, run side by side in the emulated 32-bit machine.
TEST(Deskew, FastFormGivesThePlainFormsResultsOnGreyPages) {
  ExpectThePlainFormsResults({Turned(100, 2, 30, 8), Turned(100, -3.5, 25, 8), Turned(100, 0, 20, 8),
                              Turned(150, 1.2, 40, 8), Turned(75, 12, 60, 8)});
}

TEST(Deskew, FastFormGivesThePlainFormsResultsOnColourBiLevelAndEmptyPages) {
  ExpectThePlainFormsResults({Turned(100, -1.5, 20, 24), Turned(100, 2.5, 20, 24, true), Turned(100, 4, 30, 1),
                              Flat(0), Flat(200)});
}

TEST(Deskew, FindsTheTurnOfATurnedCheque) {
  // Not a comparison of forms: the estimate itself, so that the table above compares results
  // that mean something.
  DeskewPage page = Turned(100, 2, 30, 8);
  std::vector<uint8_t> source = page.bytes, target(page.bytes.size(), 0);
  const Deskewed d = Deskew(page.view(source), page.view(target), 4);
  ASSERT_EQ(0, d.status);
  EXPECT_NEAR(2 * 3.14159265358979 / 180, d.skew, 0.002);
  EXPECT_NEAR(600, d.box.width, 3);  // 6 inches at 100 dpi
  EXPECT_NEAR(275, d.box.height, 3);
  DeskewPage flat = Flat(0);  // no document on the backdrop
  std::vector<uint8_t> dark = flat.bytes, untouched = flat.bytes;
  EXPECT_EQ(4, Deskew(flat.view(dark), flat.view(untouched), 4).status);
  EXPECT_TRUE(untouched == flat.bytes);
}

}  // namespace
