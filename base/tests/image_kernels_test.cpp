// The pixel loops against per-pixel references, over sizes that include partial blocks and
// widths that are not a multiple of 8.
#include "image_kernels.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using namespace kt_image;

namespace {

struct BlockSize {
  uint32_t w, h;
};
// Sizes with partial blocks of every kind (8 and 16 lines, 8, 16 and 128 pixels).
const BlockSize kBlockSizes[] = {{1, 1},   {7, 3},   {8, 8},    {9, 17},   {16, 8},  {64, 64},
                       {65, 70}, {130, 9}, {3, 200},  {128, 16}, {129, 33}, {300, 47}};

// The seed fixes the sequence, so a failing size sees the same bytes on the next run. A length of
// 0 gives an empty vector.
std::vector<uint8_t> RandomSamples(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Pixel 0 is the top bit of byte 0. For x = 10 this reads line[1] and shifts right by 5, which is
// mask 0x20.
int GetBit(const uint8_t* line, size_t x) { return (line[x / 8] >> (7 - x % 8)) & 1; }

// Both builds of the loops: the one this build uses and the one without vector instructions.
struct Build {
  const char* name;
  // The arguments are source, source stride, width, height, destination, destination stride and
  // flips. Width and height are the source's; the destination has h pixels per line and w lines.
  void (*transform8)(const uint8_t*, ptrdiff_t, uint32_t, uint32_t, uint8_t*, ptrdiff_t, bool, bool);
  void (*transform1)(const uint8_t*, ptrdiff_t, uint32_t, uint32_t, uint8_t*, ptrdiff_t, bool);
  void (*invert)(uint8_t*, size_t);
  void (*greyToBits)(const uint8_t*, uint8_t*, size_t);
  void (*colorToGrayPixels)(const uint8_t*, uint8_t*, size_t);
};
const Build kBuilds[] = {
    {"this build", Transform8, Transform1, InvertBytes, GreyToBits, ColorToGrayPixels},
    {"portable", portable::Transform8, portable::Transform1, portable::InvertBytes, portable::GreyToBits,
     portable::ColorToGrayPixels},
};

// A page of memory between two inaccessible ones: a loop that reads outside the bytes it was
// given, when they are put against either end of it, fails there.
class GuardedPage {
 public:
  // All three pages are reserved but only the middle one is committed, so touching either
  // neighbour raises an access violation.
  GuardedPage() {
    base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, 3 * kPage, MEM_RESERVE, PAGE_NOACCESS));
    if (base_) VirtualAlloc(base_ + kPage, kPage, MEM_COMMIT, PAGE_READWRITE);
  }
  ~GuardedPage() {
    // MEM_RELEASE takes the address that the reservation returned and a size of 0, and gives back
    // all three pages at once.
    if (base_) VirtualFree(base_, 0, MEM_RELEASE);
  }
  // A copy would hold the same base_ and release the pages a second time.
  GuardedPage(const GuardedPage&) = delete;
  GuardedPage& operator=(const GuardedPage&) = delete;
  static const size_t kPage = 4096;
  // A copy of v at the start (atEnd false) or the end of the page.
  const uint8_t* Place(const std::vector<uint8_t>& v, bool atEnd) {
    // With atEnd the last byte of v is the last byte of the page: 903 bytes (301 colour pixels)
    // start at offset 3193. v may hold at most kPage bytes. Each call reuses the same page, so a
    // pointer from an earlier call no longer sees its own data.
    uint8_t* p = base_ + kPage + (atEnd ? kPage - v.size() : 0);
    if (!v.empty()) std::memcpy(p, v.data(), v.size());
    return p;
  }
  bool Ok() const { return base_ != nullptr; }

 private:
  uint8_t* base_ = nullptr;
};

// Line lengths around the vector paths' blocks (16 colour pixels after the first, 64 grey ones)
// and their tails.
const size_t kLengths[] = {0, 1, 5, 16, 17, 18, 19, 33, 34, 63, 64, 65, 77, 128, 200, 301};

TEST(ImageKernels, Transform8MatchesPerPixelMapping) {
  for (const Build& build : kBuilds)
  for (const BlockSize& s : kBlockSizes) {
    // Bit 0 of form is flipX and bit 1 is flipY, so 0 to 3 cover no flip, each flip alone and
    // both.
    for (int form = 0; form < 4; ++form) {
      bool flipX = form & 1, flipY = form & 2;
      SCOPED_TRACE(::testing::Message() << build.name << " " << s.w << "x" << s.h << " flipX " << flipX << " flipY " << flipY);
      // The extra 4 bytes make the source stride differ from the padded line length, so a loop
      // that worked the stride out from the width would read the wrong lines.
      uint32_t srcStride = LineBytes(s.w, 8) + 4, dstStride = LineBytes(s.h, 8);
      auto src = RandomSamples(size_t(srcStride) * s.h, s.w * 31 + s.h);
      std::vector<uint8_t> dst(size_t(dstStride) * s.w, 0xCD);
      build.transform8(src.data(), srcStride, s.w, s.h, dst.data(), dstStride, flipX, flipY);
      for (uint32_t y = 0; y < s.h; ++y)
        for (uint32_t x = 0; x < s.w; ++x) {
          // Source column x becomes destination line x, and source line y becomes column y; the
          // flips then mirror within the destination. For 7x3 with both flips, source pixel (0,0)
          // lands at X = 2, Y = 6.
          uint32_t X = flipX ? s.h - 1 - y : y, Y = flipY ? s.w - 1 - x : x;
          ASSERT_EQ(src[y * srcStride + x], dst[Y * dstStride + X]) << x << "," << y;
        }
    }
  }
}

TEST(ImageKernels, Transform1MatchesPerPixelMapping) {
  for (const Build& build : kBuilds)
  for (const BlockSize& s : kBlockSizes) {
    for (bool flipY : {false, true}) {
      SCOPED_TRACE(::testing::Message() << build.name << " " << s.w << "x" << s.h << " flipY " << flipY);
      uint32_t srcStride = LineBytes(s.w, 1), dstStride = LineBytes(s.h, 1);
      auto src = RandomSamples(size_t(srcStride) * s.h, s.w + 7 * s.h);
      std::vector<uint8_t> dst(size_t(dstStride) * s.w, 0);
      build.transform1(src.data(), srcStride, s.w, s.h, dst.data(), dstStride, flipY);
      for (uint32_t y = 0; y < s.h; ++y)
        for (uint32_t x = 0; x < s.w; ++x) {
          uint32_t Y = flipY ? s.w - 1 - x : x;
          ASSERT_EQ(GetBit(&src[y * srcStride], x), GetBit(&dst[Y * dstStride], y)) << x << "," << y;
        }
    }
  }
}

TEST(ImageKernels, Transform24MatchesPerPixelMapping) {
  for (const BlockSize& s : kBlockSizes) {
    for (int form = 0; form < 4; ++form) {
      bool flipX = form & 1, flipY = form & 2;
      uint32_t srcStride = LineBytes(s.w, 24), dstStride = LineBytes(s.h, 24);
      auto src = RandomSamples(size_t(srcStride) * s.h, s.w * 3 + s.h);
      std::vector<uint8_t> dst(size_t(dstStride) * s.w, 0);
      Transform24(src.data(), srcStride, s.w, s.h, dst.data(), dstStride, flipX, flipY);
      for (uint32_t y = 0; y < s.h; ++y)
        for (uint32_t x = 0; x < s.w; ++x) {
          uint32_t X = flipX ? s.h - 1 - y : y, Y = flipY ? s.w - 1 - x : x;
          // Pixels move but the three bytes within each keep their order.
          for (int k = 0; k < 3; ++k)
            ASSERT_EQ(src[y * srcStride + 3 * x + k], dst[Y * dstStride + 3 * X + k]);
        }
    }
  }
}

TEST(ImageKernels, BitRunsAgainstBitByBit) {
  // 40 bytes are 320 bits, enough for the furthest run, which ends before bit 223 of the
  // destination.
  auto src = RandomSamples(40, 5);
  for (size_t srcBit : {0, 3, 8, 13}) {
    for (size_t dstBit : {0, 5, 16, 23}) {
      for (size_t count : {0, 1, 7, 8, 9, 63, 200}) {
        auto dst = RandomSamples(40, 9);
        auto expected = dst;
        for (size_t i = 0; i < count; ++i) {
          size_t d = dstBit + i;
          // Clears the target bit, then sets it from the source. For d = 13 the mask is 0x04 in
          // byte 1.
          expected[d / 8] = static_cast<uint8_t>((expected[d / 8] & ~(0x80 >> d % 8)) |
                                                 (GetBit(src.data(), srcBit + i) << (7 - d % 8)));
        }
        CopyBits(dst.data(), dstBit, src.data(), srcBit, count);
        // Comparing the whole random buffer also proves that the bits on both sides of the run
        // kept their values.
        ASSERT_EQ(expected, dst) << srcBit << " " << dstBit << " " << count;
      }
    }
  }
}

TEST(ImageKernels, SetBitsAndCountBits) {
  struct Case {
    size_t first, count;
  } cases[] = {{0, 0}, {0, 1}, {3, 4}, {3, 5}, {3, 30}, {8, 8}, {7, 2}, {0, 64}};
  for (const Case& c : cases) {
    for (bool value : {true, false}) {
      // The line starts as the opposite of value, so both a missed bit and one set outside the
      // range show up.
      std::vector<uint8_t> line(10, value ? 0x00 : 0xFF);
      SetBits(line.data(), c.first, c.count, value);
      for (size_t x = 0; x < 80; ++x) {
        bool inside = x >= c.first && x < c.first + c.count;
        ASSERT_EQ(inside ? value : !value, GetBit(line.data(), x) == 1) << c.first << "+" << c.count << " @" << x;
      }
    }
  }
  // The first 12 bits hold 8 ones, since 0x0F begins with four zeros; 16 bits hold 12. The last
  // 0xFF would raise the count if bytes past the range were read.
  const uint8_t bits[] = {0xFF, 0x0F, 0xFF};
  EXPECT_EQ(8u, kt_image::CountBits(bits, 12));
  EXPECT_EQ(12u, kt_image::CountBits(bits, 16));
  EXPECT_EQ(0u, kt_image::CountBits(bits, 0));
  auto many = RandomSamples(37, 3);
  size_t expected = 0;
  // 291 bits are 36 whole bytes and 3 bits, so the last 5 bits of the 37th byte must not be
  // counted.
  for (size_t x = 0; x < 291; ++x) expected += GetBit(many.data(), x);
  EXPECT_EQ(expected, kt_image::CountBits(many.data(), 291));
}

TEST(ImageKernels, ShiftsAndMirror) {
  struct Case {
    std::vector<uint8_t> in;
    // A positive shift moves pixels right, towards higher bit positions, and a negative one left.
    // Bits carry across bytes, vacated places become 0, and a shift by the full width clears the
    // line.
    int64_t shift;
    std::vector<uint8_t> out;
  } cases[] = {
      {{0x80, 0x00}, 9, {0x00, 0x40}},
      {{0x80, 0x01}, 1, {0x40, 0x00}},
      {{0x80, 0x01}, -1, {0x00, 0x02}},
      {{0x12, 0x34, 0x56}, -12, {0x45, 0x60, 0x00}},
      {{0x12, 0x34}, 16, {0x00, 0x00}},
      {{0x12, 0x34}, -16, {0x00, 0x00}},
      {{0x12, 0x34}, 0, {0x12, 0x34}},
  };
  for (auto& c : cases) {
    auto v = c.in;
    ShiftBits(v.data(), v.size(), c.shift);
    EXPECT_EQ(c.out, v) << c.shift;
  }
  std::vector<uint8_t> m = {0x80, 0x03, 0xF0};
  // Byte order and the bits within each byte both reverse: 0xF0 comes first as 0x0F, and 0x80 ends
  // up last as 0x01.
  MirrorBitsInPlace(m.data(), 3);
  EXPECT_EQ((std::vector<uint8_t>{0x0F, 0xC0, 0x01}), m);
  std::vector<uint8_t> px = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  ReversePixels(px.data(), 3, 3);
  EXPECT_EQ((std::vector<uint8_t>{7, 8, 9, 4, 5, 6, 1, 2, 3}), px);
}

TEST(ImageKernels, DepthConversions) {
  // Grey of colour: (38 R + 76 G + 14 B) / 128, truncated.
  const uint8_t rgb[] = {255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 10, 20, 30};
  // The weights add up to 128, so white stays 255. Pure red gives 9690 / 128, truncated to 75.
  uint8_t grey[6];
  ColorToGrayPixels(rgb, grey, 6);
  const uint8_t expected[] = {255, 75, 151, 27, 0, (38 * 10 + 76 * 20 + 14 * 30) / 128};
  EXPECT_EQ(0, memcmp(expected, grey, 6));
  const uint8_t r[] = {255, 0}, g[] = {0, 255}, b[] = {0, 0};
  ColorToGrayPlanes(r, g, b, grey, 2);
  EXPECT_EQ(75, grey[0]);
  EXPECT_EQ(151, grey[1]);

  // Threshold at 128, over a length that leaves a partial byte.
  const uint8_t samples[] = {127, 128, 0, 255, 200, 1, 129, 126, 128, 127, 255};
  // The 0xAA fill leaves ones in the unused low bits of the second byte, so the expected 0xA0
  // (pixels 1, 0, 1) also shows that those bits are cleared.
  uint8_t bits[2] = {0xAA, 0xAA};
  GreyToBits(samples, bits, 11);
  EXPECT_EQ(0x5A, bits[0]);
  EXPECT_EQ(0xA0, bits[1]);

  uint8_t back[11];
  BitsToGrey(bits, back, 11);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(samples[i] >= 128 ? 255 : 0, back[i]) << i;
  // The high nibble comes first and is scaled by 17, so 8 becomes 136. With 3 pixels the final
  // nibble, A, is not converted.
  const uint8_t nib[] = {0x0F, 0x8A};
  uint8_t n8[3];
  NibblesToGrey(nib, n8, 3);
  EXPECT_EQ(0, n8[0]);
  EXPECT_EQ(255, n8[1]);
  EXPECT_EQ(136, n8[2]);

  uint8_t line[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // A set bit zeroes its byte: 0x81 hits bytes 0 and 7, and 0x40 in the second mask byte hits byte
  // 9.
  const uint8_t mask[2] = {0x81, 0x40};
  kt_image::ClearMaskedBytes(line, mask, 10);
  const uint8_t masked[10] = {0, 2, 3, 4, 5, 6, 7, 0, 9, 0};
  EXPECT_EQ(0, memcmp(masked, line, 10));
}

// Both builds against the per-pixel rule, reading only the given samples and writing only the
// given pixels.
TEST(ImageKernels, LineConversionsMatchPerPixelRule) {
  GuardedPage page;
  ASSERT_TRUE(page.Ok());
  for (const Build& build : kBuilds)
  for (size_t n : kLengths)
  for (bool atEnd : {false, true}) {
    SCOPED_TRACE(::testing::Message() << build.name << " " << n << " pixels, at the page's " << (atEnd ? "end" : "start"));
    auto rgb = RandomSamples(3 * n, unsigned(n));
    // White gives 128 * 255 = 32640 before the division, just under the signed 16-bit limit of
    // 32767.
    for (size_t x = 0; x < n; x += 5) rgb[3 * x] = rgb[3 * x + 1] = rgb[3 * x + 2] = 255;  // the largest sum
    // The 16 spare bytes keep 0xEE unless a loop writes past pixel n.
    std::vector<uint8_t> grey(n + 16, 0xEE);
    build.colorToGrayPixels(page.Place(rgb, atEnd), grey.data(), n);
    for (size_t x = 0; x < n; ++x)
      ASSERT_EQ((38 * rgb[3 * x] + 76 * rgb[3 * x + 1] + 14 * rgb[3 * x + 2]) / 128, grey[x]) << x;
    for (size_t x = n; x < grey.size(); ++x) ASSERT_EQ(0xEE, grey[x]) << x;

    auto samples = RandomSamples(n, unsigned(n) + 1);
    const size_t used = (n + 7) / 8;
    std::vector<uint8_t> bits(used + 8, 0xEE);
    build.greyToBits(page.Place(samples, atEnd), bits.data(), n);
    for (size_t x = 0; x < n; ++x) ASSERT_EQ(samples[x] >= 128 ? 1 : 0, GetBit(bits.data(), x)) << x;
    // Unused low bits of the last byte must be 0; for 17 pixels the mask is 0x7F. The condition
    // also keeps n = 0 from indexing before the first byte.
    if (n % 8) {
      EXPECT_EQ(0, bits[used - 1] & (0xFF >> (n % 8)));
    }
    for (size_t x = used; x < bits.size(); ++x) ASSERT_EQ(0xEE, bits[x]) << x;
  }
}

TEST(ImageKernels, InvertAndLineBytes) {
  for (const Build& build : kBuilds) {
    auto v = RandomSamples(150, 1);  // 64-byte groups, words and single bytes
    auto w = v;
    build.invert(w.data(), w.size());
    // ~ works on int, so without the cast 0x0F would give -16 rather than 240.
    for (size_t i = 0; i < v.size(); ++i) ASSERT_EQ(uint8_t(~v[i]), w[i]) << build.name;
  }
  // Without a third argument lines are padded to 4 bytes: 10 pixels of 24 bits take 30 bytes and
  // become 32. The third argument replaces that alignment, also in bytes.
  EXPECT_EQ(4u, LineBytes(10, 1));
  EXPECT_EQ(32u, LineBytes(10, 24));
  EXPECT_EQ(12u, LineBytes(10, 8));
  EXPECT_EQ(2u, LineBytes(10, 1, 2));
  EXPECT_EQ(10u, LineBytes(10, 8, 2));
  EXPECT_EQ(2u, LineBytes(9, 1, 1));
}

}  // namespace
