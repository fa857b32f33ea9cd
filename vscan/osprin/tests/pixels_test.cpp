// The filter's line loops against the plain formulas, at every vector level the processor has,
// on lines long enough for the vector forms and with tails of every length, including values at
// the limits (black above the sample, gains up to 65535, matrix sums below 0 and above 255).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "qel_osprin_pixels.h"
#include "vector_levels.h"

using namespace vsl::osp;

namespace {

struct Random {
  uint32_t state = 1;
  uint32_t Next() { return (state = state * 1103515245u + 12345u) >> 8; }
};

using vsl_test::AtEveryLevel;

TEST(OsprinPixels, ShadingOfEightAndSixteenBitSamples) {
  AtEveryLevel([] {
    Random rnd;
    for (int64_t n : {1, 15, 16, 17, 31, 32, 33, 40, 64, 95, 100, 130}) {
      std::vector<uint8_t> s8(n), out(n), want(n);
      std::vector<uint16_t> s16(n), black(n), gain(n);
      for (int64_t j = 0; j < n; ++j) {
        s8[j] = uint8_t(rnd.Next());
        s16[j] = uint16_t(j % 5 == 0 ? 65535 : rnd.Next() & 0x1FFF);
        black[j] = uint16_t(j % 7 == 0 ? 300 : rnd.Next() % 64);  // some above every 8-bit sample
        gain[j] = uint16_t(j % 3 == 0 ? 65535 : rnd.Next());
      }
      auto shade = [](uint32_t s, uint32_t b, uint32_t g, int shift) {
        int64_t d = int64_t(s) - int64_t(b);
        int64_t v = (d < 0 ? 0 : d) * int64_t(g) >> shift;
        return uint8_t(v > 255 ? 255 : v);
      };
      px::Shade8(out.data(), s8.data(), black.data(), gain.data(), n);
      for (int64_t j = 0; j < n; ++j) want[j] = shade(s8[j], black[j], gain[j], 12);
      EXPECT_EQ(want, out) << n;
      px::Shade16(out.data(), s16.data(), black.data(), gain.data(), n);
      for (int64_t j = 0; j < n; ++j) want[j] = shade(s16[j], black[j], gain[j], 16);
      EXPECT_EQ(want, out) << n;
    }
  });
}

TEST(OsprinPixels, SeparationOfInterleavedRows) {
  AtEveryLevel([] {
    Random rnd;
    // The 12-bit forms read up to 26 (SSE2), 52 (AVX2) and 64 (AVX-512) bytes from a step's first group.
    for (int32_t half : {1, 16, 17, 18, 32, 35, 51, 67, 100, 130}) {
      std::vector<uint8_t> in(size_t(4 * half));
      for (auto& b : in) b = uint8_t(rnd.Next());
      // 8 bits, the front written over the input itself.
      std::vector<uint8_t> row(in.begin(), in.begin() + 2 * half), back(static_cast<size_t>(half), 0);
      px::SeparateRow8(row.data(), row.data(), back.data(), half);
      for (int32_t k = 0; k < half; ++k) {
        EXPECT_EQ(in[2 * k], row[k]) << half << " front " << k;
        EXPECT_EQ(in[2 * k + 1], back[half - 1 - k]) << half << " back " << k;
      }
      // 12 bits: three bytes hold b0 + 256 (b1 & 15) and (b1 >> 4) + 16 b2.
      std::vector<uint8_t> packed(in.begin(), in.begin() + 3 * half);
      std::vector<uint16_t> back16(static_cast<size_t>(half), 0);
      px::SeparateRow12(packed.data(), packed.data(), back16.data(), half);
      for (int32_t k = 0; k < half; ++k) {
        const uint8_t* t = in.data() + 3 * k;
        EXPECT_EQ(t[0] | (t[1] & 15) << 8, packed[2 * k] | packed[2 * k + 1] << 8) << half << " front " << k;
        EXPECT_EQ(t[1] >> 4 | t[2] << 4, back16[half - 1 - k]) << half << " back " << k;
      }
    }
  });
}

TEST(OsprinPixels, MatrixOnPlanes) {
  const int32_t defaults[3][3] = {{835, 80, 107}, {87, 757, 178}, {112, -108, 1019}};
  const int32_t wide[3][3] = {{1024, 40000, 0}, {0, 1024, -40000}, {-2000, 0, 3000}};  // beyond 16 bits
  const int32_t halves[3][3] = {{512, 0, 0}, {0, 512, 0}, {0, 0, -512}};  // sums on the rounding edge
  AtEveryLevel([&] {
    Random rnd;
    for (auto* m : {defaults, wide, halves}) {
      for (int64_t n : {3, 8, 9, 30, 47, 48, 80}) {
        std::vector<uint8_t> r(n), g(n), b(n);
        for (int64_t j = 0; j < n; ++j) {
          r[j] = uint8_t(j == 0 ? 255 : rnd.Next());
          g[j] = uint8_t(j == 1 ? 255 : rnd.Next());
          b[j] = uint8_t(j == 2 ? 255 : rnd.Next());
          if (j % 4 == 3) r[j] = g[j] = b[j] = 1;
        }
        std::vector<uint8_t> want[3] = {r, g, b};
        for (int64_t j = 0; j < n; ++j)
          for (int c = 0; c < 3; ++c) {
            int64_t v = int64_t(m[c][0]) * r[j] + int64_t(m[c][1]) * g[j] + int64_t(m[c][2]) * b[j] + 512;
            v = v < 0 ? 0 : v / 1024;
            want[c][j] = uint8_t(v > 255 ? 255 : v);
          }
        px::MatrixPlanes(r.data(), g.data(), b.data(), m, n);
        EXPECT_EQ(want[0], r) << n;
        EXPECT_EQ(want[1], g) << n;
        EXPECT_EQ(want[2], b) << n;
      }
    }
  });
}

TEST(OsprinPixels, TablesAndInterleaving) {
  AtEveryLevel([] {
    uint8_t table[256];
    for (int i = 0; i < 256; ++i) table[i] = uint8_t(255 - i);
    std::vector<uint8_t> r = {0, 1, 2, 3, 4}, g = {10, 11, 12, 13, 14}, b = {20, 21, 22, 23, 24}, out(15);
    px::Interleave(out.data(), r.data(), g.data(), b.data(), nullptr, 5);
    EXPECT_EQ(std::vector<uint8_t>({0, 10, 20, 1, 11, 21, 2, 12, 22, 3, 13, 23, 4, 14, 24}), out);
    px::Interleave(out.data(), r.data(), g.data(), b.data(), table, 2);
    EXPECT_EQ(std::vector<uint8_t>({255, 245, 235, 254, 244, 234, 2}), std::vector<uint8_t>(out.begin(), out.begin() + 7));
    px::LookUp(r.data(), r.data(), table, 5);  // in place
    EXPECT_EQ(std::vector<uint8_t>({255, 254, 253, 252, 251}), r);
    // Long lines with every byte value, against the one-at-a-time forms.
    Random rnd;
    uint8_t curve[256];
    for (auto& c : curve) c = uint8_t(rnd.Next());
    for (int64_t n : {63, 64, 65, 129, 256}) {
      std::vector<uint8_t> p[3], want(3 * size_t(n)), got(3 * size_t(n) + 1, 77);
      for (int c = 0; c < 3; ++c)
        for (int64_t j = 0; j < n; ++j) p[c].push_back(uint8_t((j + 85 * c) * 37));
      for (const uint8_t* t : {static_cast<const uint8_t*>(nullptr), static_cast<const uint8_t*>(curve)}) {
        for (int64_t j = 0; j < n; ++j)
          for (int c = 0; c < 3; ++c) want[3 * j + c] = t ? t[p[c][j]] : p[c][j];
        px::Interleave(got.data(), p[0].data(), p[1].data(), p[2].data(), t, n);
        EXPECT_EQ(want, std::vector<uint8_t>(got.begin(), got.end() - 1)) << n;
        EXPECT_EQ(77, got.back()) << n;  // nothing written past the end
      }
      std::vector<uint8_t> looked = p[0];
      px::LookUp(looked.data(), looked.data(), curve, n);
      for (int64_t j = 0; j < n; ++j) EXPECT_EQ(curve[p[0][j]], looked[j]) << n << " " << j;
    }
  });
}

}  // namespace

namespace {

// The grey tone curve is a straight line; its fixed-point form must give every table entry, for
// every brightness and contrast level, and shading followed by it must equal the table lookup.
TEST(OsprinPixels, GreyCurveAsALine) {
  AtEveryLevel([] {
    const double factor[8] = {0, 0.85, 0.90, 0.95, 1.00, 1.05, 1.10, 1.15};
    Random rnd;
    const int64_t n = 77;
    std::vector<uint8_t> s8(n), shaded(n), out(n), want(n);
    std::vector<uint16_t> s16(n), black(n), gain(n);
    for (int64_t j = 0; j < n; ++j) {
      s8[j] = uint8_t(rnd.Next());
      s16[j] = uint16_t(rnd.Next() & 0xFFF);
      black[j] = uint16_t(rnd.Next() % 40);
      gain[j] = uint16_t(3000 + rnd.Next() % 3000);
    }
    for (int b : {1, 40, 127, 128, 129, 200, 255})
      for (int k = 1; k <= 7; ++k) {
        uint8_t table[256];
        double slope = 265 * factor[k] / 255, offset = (b - 128) * (b < 128 ? 136.0 / 127 : 120.0 / 127) + 8.5;
        for (int i = 0; i < 256; ++i) {
          double t = 265 * factor[k] * (i / 255.0) + (b - 128) * (b < 128 ? 136.0 / 127 : 120.0 / 127) + 8 + 0.5;
          table[i] = uint8_t(t < 0 ? 0 : t > 255 ? 255 : t);
        }
        px::LinearCurve line;
        ASSERT_TRUE(px::FitLine(table, slope, offset, line)) << b << "/" << k;
        px::Shade8(shaded.data(), s8.data(), black.data(), gain.data(), n);
        for (int64_t j = 0; j < n; ++j) want[j] = table[shaded[j]];
        px::Shade8Linear(out.data(), s8.data(), black.data(), gain.data(), n, line);
        EXPECT_EQ(want, out) << b << "/" << k;
        px::Shade16(shaded.data(), s16.data(), black.data(), gain.data(), n);
        for (int64_t j = 0; j < n; ++j) want[j] = table[shaded[j]];
        px::Shade16Linear(out.data(), s16.data(), black.data(), gain.data(), n, line);
        EXPECT_EQ(want, out) << b << "/" << k;
      }
    // A table that is no line is refused.
    uint8_t bent[256];
    for (int i = 0; i < 256; ++i) bent[i] = uint8_t(i < 128 ? i : 128 + (i - 128) / 2);
    px::LinearCurve line;
    EXPECT_FALSE(px::FitLine(bent, 1.0, 0.5, line));
  });
}

}  // namespace

namespace {

// Every value 0..255 through lines whose sums fall one short of, or exactly on, a multiple of
// 65536 (where the low half's carry decides), and through lines at the limits of their range.
TEST(OsprinPixels, LinesAtTheirCarryEdges) {
  const px::LinearCurve lines[] = {{65536 + 256, 32767},   {65536 + 256, 32768},          {65536, -1},
                                   {0, 255 * 65536},       {3 * 65536 + 12345, -6553600}, {64 * 65536 - 1, -8192 * 65536},
                                   {70000, 8192 * 65536}};
  AtEveryLevel([&] {
    const int64_t n = 256 + 37;  // the last 37 above 255 before the curve
    std::vector<uint8_t> s8(n), out(n), want(n);
    std::vector<uint16_t> s16(n), black(n, 0), gain(n, 4096);
    for (int64_t j = 0; j < n; ++j) {
      s8[j] = uint8_t(j < 256 ? j : 255);
      s16[j] = uint16_t(j < 256 ? 16 * j + 15 : 4095);
      if (j >= 256) gain[j] = uint16_t(8192 + j);
    }
    for (const auto& line : lines) {
      for (int64_t j = 0; j < n; ++j) {
        int64_t v = j < 256 ? j : 255, t = int64_t(line.a) * v + line.c;
        t = t >= 0 ? t / 65536 : -((-t + 65535) / 65536);
        want[j] = uint8_t(t < 0 ? 0 : t > 255 ? 255 : t);
      }
      px::Shade8Linear(out.data(), s8.data(), black.data(), gain.data(), n, line);
      EXPECT_EQ(want, out) << line.a << " " << line.c;
      px::Shade16Linear(out.data(), s16.data(), black.data(), gain.data(), n, line);
      EXPECT_EQ(want, out) << line.a << " " << line.c;
    }
  });
}

}  // namespace

namespace {

// Three planes shaded and through the matrix in one loop, against the formulas one at a time.
TEST(OsprinPixels, ShadingAndMatrixOfThreePlanes) {
  const int32_t defaults[3][3] = {{835, 80, 107}, {87, 757, 178}, {112, -108, 1019}};
  const int32_t wide[3][3] = {{1024, 40000, 0}, {0, 1024, -40000}, {-2000, 0, 3000}};
  // The largest entries the 8-bit AVX-512 loop takes, and the first it leaves to the others.
  const int32_t edge[3][3] = {{8191, -8191, 8191}, {-8191, 8191, 0}, {0, 300, -8191}};
  const int32_t beyond[3][3] = {{8192, 0, 0}, {0, -8192, 1024}, {0, 0, 1024}};
  // With and without the multiply that adds its pairs, where the processor has it.
  for (bool pairSums : {true, false}) {
   SCOPED_TRACE(pairSums ? "pair sums" : "separate sums");
   px::AllowPairSums(pairSums);
   AtEveryLevel([&] {
    Random rnd;
    for (int bytes : {1, 2})
      for (const int32_t(*m)[3] : {static_cast<const int32_t(*)[3]>(nullptr), defaults, wide, edge, beyond})
        for (int64_t n : {5, 31, 32, 33, 50, 64, 97, 128, 161}) {
          std::vector<uint8_t> in[3], got[3], want[3];
          std::vector<uint16_t> black(n), gain[3];
          for (int64_t j = 0; j < n; ++j) black[j] = uint16_t(j % 9 == 0 ? 300 : rnd.Next() % 50);
          for (int p = 0; p < 3; ++p) {
            for (int64_t j = 0; j < n; ++j) {
              uint32_t v = bytes == 1 ? rnd.Next() & 255 : (j % 11 == 0 ? 65535 : rnd.Next() & 0xFFF);
              for (int b = 0; b < bytes; ++b) in[p].push_back(uint8_t(v >> (8 * b)));
              gain[p].push_back(uint16_t(j % 5 == 0 ? 65535 : 2000 + rnd.Next() % 20000));
            }
            got[p].assign(size_t(n), 0);
            want[p].assign(size_t(n), 0);
          }
          for (int64_t j = 0; j < n; ++j) {
            int64_t s[3];
            for (int p = 0; p < 3; ++p) {
              int64_t v = bytes == 1 ? in[p][j] : in[p][2 * j] | in[p][2 * j + 1] << 8;
              int64_t d = std::max<int64_t>(v - black[j], 0) * gain[p][j] >> (bytes == 1 ? 12 : 16);
              s[p] = std::min<int64_t>(d, 255);
            }
            for (int c = 0; c < 3; ++c) {
              int64_t v = s[c];
              if (m) {
                v = m[c][0] * s[0] + m[c][1] * s[1] + m[c][2] * s[2] + 512;
                v = v < 0 ? 0 : std::min<int64_t>(v / 1024, 255);
              }
              want[c][j] = uint8_t(v);
            }
          }
          uint8_t* out[3] = {got[0].data(), got[1].data(), got[2].data()};
          const uint8_t* src[3] = {in[0].data(), in[1].data(), in[2].data()};
          const uint16_t* gains[3] = {gain[0].data(), gain[1].data(), gain[2].data()};
          px::ShadePlanes(out, src, bytes, black.data(), gains, m, n);
          for (int c = 0; c < 3; ++c) EXPECT_EQ(want[c], got[c]) << bytes << " " << (m != nullptr) << " " << n << " " << c;
        }
   });
  }
  px::AllowPairSums(true);
}

// The document test of the outline as bits, for lines shorter than a vector, with tails of every
// kind, values on either side of the level and the levels at the ends of the range; the bits of
// the last word past the line stay 0.
TEST(OsprinPixels, SamplesAboveALevelAsBits) {
  AtEveryLevel([] {
    Random rnd;
    for (int level : {80, 0, 254, 255})
      for (int64_t n : {1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 127, 128, 129, 200}) {
        std::vector<uint8_t> line(static_cast<size_t>(n));
        for (int64_t x = 0; x < n; ++x) {
          const uint8_t edges[] = {uint8_t(level), uint8_t(level + 1), uint8_t(level - 1), 0, 255, 127, 128};
          line[x] = x % 3 == 0 ? edges[rnd.Next() % 7] : uint8_t(rnd.Next());
        }
        std::vector<uint64_t> want(size_t(n + 63) / 64, 0), got(want.size(), ~uint64_t(0));
        for (int64_t x = 0; x < n; ++x)
          if (line[x] > level) want[x / 64] |= uint64_t(1) << (x % 64);
        px::AboveBits(line.data(), uint8_t(level), got.data(), n);
        EXPECT_EQ(want, got) << level << " " << n;
      }
  });
}

}  // namespace
