// The resolution converter: maps, pixel averaging and repetition, line reduction, bounds.
#include <gtest/gtest.h>

#include <vector>

#include "qel_resolution_map.h"
#include "qel_skerin_res_con.h"

using namespace vsl;
using Bytes = std::vector<uint8_t>;

// Each map entry counts the outputs that end at that source element, and a 0 only adds its element
// to the box being gathered. For 3 from 10 the ones at indexes 3, 7 and 9 give boxes of four, four
// and two. An entry above 1 repeats, so 7 from 2 gives five outputs and then two.
TEST(ResolutionConverter, MapsForEveryDirection) {
  struct Case {
    int32_t target, source;
    std::vector<int32_t> map;
  } cases[] = {
      {3, 10, {0, 0, 0, 1, 0, 0, 0, 1, 0, 1}},
      {2, 3, {1, 0, 1}},
      {5, 3, {1, 2, 2}},
      {7, 10, {1, 1, 0, 1, 1, 0, 1, 1, 0, 1}},
      {1, 4, {0, 0, 0, 1}},  // one output from all four: only the last ends the box
      {4, 4, {1, 1, 1, 1}},
      {7, 2, {5, 2}},
      {1, 1, {1}},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> map;
    ASSERT_TRUE(BuildResolutionMap(map, c.source, c.target));
    EXPECT_EQ(c.map, map) << c.target << " from " << c.source;
    // The entries must add up to the target, because a converted line fills exactly that many
    // outputs: 5 + 2 = 7 for 7 from 2.
    int32_t sum = 0;
    for (int32_t e : map) sum += e;
    EXPECT_EQ(c.target, sum) << c.target << " from " << c.source;
  }
}

TEST(ResolutionConverter, RefusesWhatItCannotConvert) {
  CQelResCon c;
  EXPECT_FALSE(c.SetType(8, 2));
  // Eight-bit data is refused with two samples a pixel, and 16-bit data even with one.
  EXPECT_FALSE(c.SetType(16, 1));
  EXPECT_TRUE(c.SetType(1, 1));
  EXPECT_EQ(CQelResCon::kBilevel, c.mode);
  EXPECT_FALSE(c.SetXRatio(0, 10));
  EXPECT_FALSE(c.SetXRatio(10, -1));
  EXPECT_FALSE(c.SetYRatio(10, 0));
  ASSERT_TRUE(c.SetXRatio(2, 2));
  ASSERT_TRUE(c.SetYRatio(2, 2));
  uint8_t line[1] = {0x80};
  EXPECT_EQ(-1, c.ConvertLine(line, 2));  // no output set
}

namespace {

// Converts grey (or colour) lines and returns the output lines written, with the per-line
// results.
Bytes Convert(int32_t bits, int32_t spp, int32_t tw, int32_t sw, int32_t tl, int32_t sl, const std::vector<Bytes>& lines,
              std::vector<int32_t>* results = nullptr, int32_t* written = nullptr) {
  // The type and both ratios are set before Reset, and the output and its stride are given before
  // the first line is converted. The checks here are EXPECT, since ASSERT needs a function that
  // returns void.
  CQelResCon c;
  EXPECT_TRUE(c.SetType(bits, spp));
  EXPECT_TRUE(c.SetXRatio(tw, sw));
  EXPECT_TRUE(c.SetYRatio(tl, sl));
  c.Reset();
  // Bilevel lines pack eight pixels to a byte, rounded up, so 4 pixels still take one byte.
  const int32_t stride = bits == 1 ? (tw + 7) / 8 : tw * spp;
  Bytes out(size_t(stride) * (tl + 1), 0xEE);
  c.SetOutput(out.data());
  c.SetStride(stride);
  int32_t n = 0;
  for (const Bytes& l : lines) {
    int32_t r = c.ConvertLine(l.data(), sw);
    if (results) results->push_back(r);
    // A refused line returns -1 and must not lower the count, since the count decides how much of
    // the buffer is returned.
    n += r > 0 ? r : 0;
  }
  out.resize(size_t(stride) * n);
  if (written) *written = n;
  return out;
}

}  // namespace

// The map 0001 0001 01 averages 10 to 40 as 25, 50 to 80 as 65, and 90 with 100 as 95. Averages
// drop the fraction: 101 / 4 gives 25.
TEST(ResolutionConverter, GreyLinesReduceByBoxesAndGrowByRepeats) {
  struct Case {
    const char* name;
    int32_t tw;
    Bytes in, out;
  } cases[] = {
      {"ten to three", 3, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, {25, 65, 95}},
      {"three to five", 5, {10, 20, 30}, {10, 20, 20, 30, 30}},
      {"same size", 4, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"four to one", 1, {10, 20, 30, 41}, {25}},
  };
  for (const Case& c : cases) {
    Bytes out = Convert(8, 1, c.tw, int32_t(c.in.size()), 1, 1, {c.in});
    EXPECT_EQ(c.out, out) << c.name;
  }
}

// Each sample is averaged with its own kind only: the second pair gives 71 / 2 = 35, 251 / 2 = 125
// and 451 / 2 = 225. In the growing case the second pixel is written twice.
TEST(ResolutionConverter, ColourAveragesEachSample) {
  Bytes in = {10, 100, 200, 20, 110, 210, 31, 121, 221, 40, 130, 230};
  EXPECT_EQ((Bytes{15, 105, 205, 35, 125, 225}), Convert(8, 3, 2, 4, 1, 1, {in}));
  EXPECT_EQ((Bytes{10, 100, 200, 20, 110, 210, 20, 110, 210}), Convert(8, 3, 3, 2, 1, 1, {Bytes(in.begin(), in.begin() + 6)}));
}

TEST(ResolutionConverter, LineReductionOutputsEveryOtherLine) {
  std::vector<int32_t> results;
  // A line that only adds to a box returns 0, and the one that ends it returns 1. The last output
  // is 141 / 2 = 70, without its fraction.
  Bytes out = Convert(8, 1, 2, 2, 2, 4, {{10, 20}, {30, 40}, {50, 60}, {70, 81}}, &results);
  EXPECT_EQ((std::vector<int32_t>{0, 1, 0, 1}), results);
  EXPECT_EQ((Bytes{20, 30, 60, 70}), out);
}

TEST(ResolutionConverter, OneAxisGrowsWhileTheOtherShrinks) {
  // Lines halve while pixels double, and the reverse; no division by a zero count either way.
  std::vector<int32_t> results;
  Bytes out = Convert(8, 1, 4, 2, 1, 2, {{10, 20}, {30, 40}}, &results);
  EXPECT_EQ((std::vector<int32_t>{0, 1}), results);
  EXPECT_EQ((Bytes{20, 20, 30, 30}), out);
  results.clear();
  // The two pixels become 31 / 2 = 15 first, and that single output line is then written three
  // times, so the one call returns 3.
  out = Convert(8, 1, 1, 2, 3, 1, {{10, 21}}, &results);
  EXPECT_EQ((std::vector<int32_t>{3}), results);
  EXPECT_EQ((Bytes{15, 15, 15}), out);
}

TEST(ResolutionConverter, LinesPastTheMapAreDropped) {
  std::vector<int32_t> results;
  // The Y map has two entries, so the third line has no place in it. It returns 0, which is not an
  // error, and writes nothing.
  Convert(8, 1, 2, 2, 2, 2, {{1, 2}, {3, 4}, {5, 6}}, &results);
  EXPECT_EQ((std::vector<int32_t>{1, 1, 0}), results);
}

TEST(ResolutionConverter, BilevelBoxesVoteAndRepeatBits) {
  // 8 bits to 4: boxes of two; a box is set when its first bit and twice its last outweigh
  // two: 1100 0110 -> boxes 11 00 01 10 -> 1 0 0 0.
  EXPECT_EQ((Bytes{0x80}), Convert(1, 1, 4, 8, 1, 1, {{0xC6}}));
  // 4 bits to 8: every bit twice.
  EXPECT_EQ((Bytes{0xC3}), Convert(1, 1, 8, 4, 1, 1, {{0x90}}));
  // Bilevel lines are never reduced.
  std::vector<int32_t> results;
  Convert(1, 1, 8, 8, 1, 2, {{0xFF}}, &results);
  EXPECT_EQ((std::vector<int32_t>{-1}), results);
}

TEST(ResolutionConverter, AnOutputLimitStopsAnEnlargementInsteadOfOverrunning) {
  CQelResCon c;
  ASSERT_TRUE(c.SetType(8, 1));
  ASSERT_TRUE(c.SetXRatio(1, 1));
  ASSERT_TRUE(c.SetYRatio(7, 2));
  c.Reset();
  // The line map for 7 from 2 is {5, 2}, so one input line can need five output lines and both
  // together seven.
  EXPECT_EQ(7, c.MaxOutputLines(2));
  EXPECT_EQ(5, c.MaxOutputLines(1));
  Bytes out(4, 0);
  c.SetOutput(out.data());
  c.SetStride(1);
  c.SetOutputLimit(2);  // room for two lines only
  uint8_t line[1] = {9};
  // The line wants five copies and has room for two. Those two are written before the call fails
  // with -1, so a caller must expect partial output after a failure.
  EXPECT_EQ(-1, c.ConvertLine(line, 1));
  EXPECT_EQ(9, out[0]);
  EXPECT_EQ(9, out[1]);
  EXPECT_EQ(0, out[2]);
}
