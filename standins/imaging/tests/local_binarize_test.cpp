// The fast neighbourhood binarizers against their plain forms: the same bytes (padding
// included) over a table of pages and options, at every vector level this processor has.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "local_binarize.h"
#include "document.h"

using namespace kt_standin;

namespace {

// A page in its own bytes: 8-bit grey, colour in pixel or line order, or 1-bit.
struct BinarizePage {
  std::string name;
  int32_t width = 0, height = 0, bits = 8;
  bool lineOrder = false;
  int32_t sync = 0;
  std::vector<uint8_t> bytes;
  View view() const {
    return RawView(bytes.data(), width, height, sync, bits, lineOrder);
  }
};

BinarizePage Grey(const std::string& name, int32_t w, int32_t h, const std::function<uint8_t(int32_t, int32_t)>& at,
          int32_t pad = 3) {
  BinarizePage p;
  p.name = name;
  p.width = w;
  p.height = h;
  p.sync = w + pad;
  p.bytes.assign(size_t(p.sync) * size_t(h), 0x5A);  // padding that must not be read as pixels
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) p.bytes[size_t(y) * size_t(p.sync) + size_t(x)] = at(x, y);
  return p;
}

uint32_t Noise(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 24;
}

// The emulator's cheque side at a resolution, as grey.
BinarizePage Cheque(kt_emu::Side side, int dpi) {
  kt_emu::DocumentSpec doc;
  kt_emu::Raster r = kt_emu::RenderSide(doc, side, dpi, dpi);
  return Grey(std::string(side == kt_emu::Side::Front ? "front" : "back") + " " + std::to_string(dpi) + " dpi",
              r.width, r.height, [&](int32_t x, int32_t y) { return r.Gray(x, y); });
}

const std::vector<BinarizePage>& GreyPages() {
  static const std::vector<BinarizePage> pages = [] {
    std::vector<BinarizePage> v;
    v.push_back(Cheque(kt_emu::Side::Front, 100));
    v.push_back(Cheque(kt_emu::Side::Back, 100));
    uint32_t state = 7;
    v.push_back(Grey("noise 97 x 61", 97, 61, [&](int32_t, int32_t) { return uint8_t(Noise(state)); }));
    v.push_back(Grey("uniform 40 x 40", 40, 40, [](int32_t, int32_t) { return uint8_t(137); }));
    v.push_back(Grey("gradient 300 x 45", 300, 45, [](int32_t x, int32_t y) { return uint8_t((x * 255 / 299 + y) & 255); }));
    v.push_back(Grey("stripes 33 x 17", 33, 17, [](int32_t x, int32_t y) { return uint8_t((x / 3 + y / 2) % 2 ? 30 : 225); }));
    v.push_back(Grey("one column", 1, 29, [](int32_t, int32_t y) { return uint8_t(y * 9); }));
    v.push_back(Grey("one line", 70, 1, [](int32_t x, int32_t) { return uint8_t(x * 3); }));
    v.push_back(Grey("3 x 2", 3, 2, [](int32_t x, int32_t y) { return uint8_t(x * 80 + y * 40); }));
    // Text-like strokes on paper of slowly varying tone, with noise.
    state = 99;
    v.push_back(Grey("strokes 211 x 90", 211, 90, [&](int32_t x, int32_t y) {
      int32_t paper = 180 + (x + y) / 8 + int32_t(Noise(state) % 9);
      bool ink = (x % 23 < 3) || (y % 17 == 5 && x % 41 < 30);
      return uint8_t(ink ? 20 + Noise(state) % 60 : std::min(255, paper));
    }));
    return v;
  }();
  return pages;
}

// Colour and 1-bit versions of the noise page, for the engine that takes any image.
std::vector<BinarizePage> OtherPages() {
  std::vector<BinarizePage> v;
  uint32_t state = 3;
  const int32_t w = 45, h = 23;
  BinarizePage pixel;
  pixel.name = "colour, pixel order";
  pixel.width = w;
  pixel.height = h;
  pixel.bits = 24;
  pixel.sync = 3 * w + 1;
  pixel.bytes.resize(size_t(pixel.sync) * h);
  for (uint8_t& b : pixel.bytes) b = uint8_t(Noise(state));
  v.push_back(pixel);
  BinarizePage planes = pixel;
  planes.name = "colour, line order";
  planes.lineOrder = true;
  planes.sync = w + 2;
  planes.bytes.resize(size_t(planes.sync) * 3 * h);
  for (uint8_t& b : planes.bytes) b = uint8_t(Noise(state));
  v.push_back(planes);
  BinarizePage bits;
  bits.name = "1-bit";
  bits.width = w;
  bits.height = h;
  bits.bits = 1;
  bits.sync = 8;
  bits.bytes.resize(size_t(bits.sync) * h);
  for (uint8_t& b : bits.bytes) b = uint8_t(Noise(state));
  v.push_back(bits);
  return v;
}

// A 1-bit target for a page, `more` pixels wider and taller, its bytes prefilled with junk.
struct Target {
  int32_t width, height, sync;
  std::vector<uint8_t> bytes;
  Target(const BinarizePage& p, int32_t more = 0)
      : width(p.width + more), height(p.height + more), sync((p.width + more + 31) / 32 * 4 + (more ? 1 : 0)),
        bytes(size_t(sync) * size_t(height), 0xA5) {}
  View view() { return RawView(bytes.data(), width, height, sync, 1); }
};

// Runs the plain form once and the fast form at every level this processor has; all bytes equal.
void ExpectSameBytes(const BinarizePage& page, const std::string& option, int32_t more,
                     const std::function<void(const View&, const View&)>& plain,
                     const std::function<void(const View&, const View&)>& fast) {
  Target expect(page, more);
  plain(page.view(), expect.view());
  for (Vectors level : {Vectors::kNone, Vectors::kSse2, Vectors::kAvx2, Vectors::kAvx512}) {
    if (!HasVectors(level)) continue;
    ASSERT_EQ(level, LimitVectors(level));
    Target got(page, more);
    fast(page.view(), got.view());
    size_t first = 0;
    while (first < got.bytes.size() && got.bytes[first] == expect.bytes[first]) ++first;
    EXPECT_EQ(first, got.bytes.size()) << page.name << ", " << option << ", vectors " << VectorName(level)
                                       << ": first difference in line " << first / size_t(got.sync) << ", byte "
                                       << first % size_t(got.sync);
  }
  LimitVectors(Vectors::kAvx512);
}

TEST(LocalBinarize, TheProcessorsLevelsAreOffered) {
  EXPECT_TRUE(HasVectors(VectorLevel()));
  std::string levels;
  for (Vectors level : {Vectors::kNone, Vectors::kSse2, Vectors::kAvx2, Vectors::kAvx512})
    if (HasVectors(level)) levels += std::string(" ") + VectorName(level);
  std::printf("vector levels compared:%s\n", levels.c_str());
}

TEST(LocalBinarize, BackgroundFollowingGivesThePlainFormsBytes) {
  std::vector<BinarizePage> pages = GreyPages();
  for (const BinarizePage& p : OtherPages()) pages.push_back(p);
  for (const BinarizePage& page : pages)
    for (int32_t scale : {128, 56, 1, 255, 0, -40, 300, 200000})
      for (int32_t more : {0, 9})
        ExpectSameBytes(
            page, "scale " + std::to_string(scale) + " more " + std::to_string(more), more,
            [&](const View& s, const View& t) { BackgroundBitsPlain(s, t, scale); },
            [&](const View& s, const View& t) { BackgroundBits(s, t, scale); });
}

TEST(LocalBinarize, SobelEdgesGiveThePlainFormsBytes) {
  std::vector<BinarizePage> pages = GreyPages();
  for (const BinarizePage& p : OtherPages()) pages.push_back(p);
  struct {
    int32_t dark, strength;
  } options[] = {{128, 128}, {128, 160}, {200, 40}, {0, 0}, {255, 1}, {64, -3}, {300, 511}, {-100, 2147483647}};
  for (const BinarizePage& page : pages)
    for (const auto& o : options)
      for (int32_t more : {0, 5})
        ExpectSameBytes(
            page, "dark " + std::to_string(o.dark) + " strength " + std::to_string(o.strength), more,
            [&](const View& s, const View& t) { EdgeBitsPlain(s, t, o.dark, o.strength); },
            [&](const View& s, const View& t) { EdgeBits(s, t, o.dark, o.strength); });
}

TEST(LocalBinarize, TableBinarizerGivesThePlainFormsBytes) {
  for (const BinarizePage& page : GreyPages())
    for (int32_t level : {0, 50, -50, 13, -7, 1, 400, 2000000})
      ExpectSameBytes(
          page, "level " + std::to_string(level), 0,
          [&](const View& s, const View& t) { TableBitsPlain(s, t, level); },
          [&](const View& s, const View& t) { TableBits(s, t, level); });
}

TEST(LocalBinarize, TextEnhancingThresholdGivesThePlainFormsBytes) {
  struct {
    float k;
    int32_t radius, white, black, range;
  } options[] = {{0.1f, 10, 245, 25, 128}, {0.1f, 3, 245, 25, 128}, {0.5f, 30, 200, 60, 64},
                 {0.0f, 1, 256, -1, 128},  {0.3f, 0, 245, 25, 128}, {0.1f, 100, 245, 25, 128},
                 {-0.2f, 7, 20, 240, 1}};
  for (const BinarizePage& page : GreyPages())
    for (const auto& o : options) {
      SauvolaParameters p;
      p.k = o.k;
      p.radius = o.radius;
      p.whiteLimit = o.white;
      p.blackLimit = o.black;
      p.range = o.range;
      ExpectSameBytes(
          page, "k " + std::to_string(o.k) + " radius " + std::to_string(o.radius), 0,
          [&](const View& s, const View& t) { SauvolaBitsPlain(s, t, p); },
          [&](const View& s, const View& t) { SauvolaBits(s, t, p); });
    }
}

}  // namespace
