// Line profiles (accumulation, averages, extremes, splits, resampling, files) and run-length
// lines (byte runs, compacting, leading and trailing runs, the way back to bits).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "line_profile.h"
#include "run_length_line.h"
#include "test_files.h"

namespace {

// Checks profiles and run-length lines against small cases worked out by hand, and against seeded
// random lines for the way back to bits. Profile tests build their input with Of and read the
// result back with ValuesOf, so an expectation compares the whole vector, its size included.
// Run-length tests pack bytes with Build and read the counts with Pairs, in the order set, clear,
// set, clear. The tests share no objects, so their order does not matter.
typedef std::vector<uint32_t> Values;

// The count is set apart from the values, so a case can pair any values with any number of lines,
// even 0.
CLineProfile Of(const Values& v, uint32_t count = 1) {
  CLineProfile p(v.size());
  for (size_t i = 0; i < v.size(); ++i) p[i] = v[i];
  p.SetLineCount(count);
  return p;
}

Values ValuesOf(const CLineProfile& p) { return Values(p.GetData(), p.GetData() + p.GetSize()); }

TEST(LineProfile, AccumulatesAndAverages) {
  CLineProfile p(3);
  EXPECT_EQ(0u, p.GetLineCount());
  // Two lines of 16-bit samples, 10 bytes apart, the second starting at an odd byte.
  std::vector<uint8_t> data(30, 0);
  const uint16_t a[4] = {100, 200, 300, 999}, b[4] = {1, 2, 3, 999};
  // Both rows start at odd offsets, 1 and 1 + 10 = 11, so memcpy places the samples without a
  // misaligned 16-bit store.
  std::memcpy(&data[1], a, 8);
  std::memcpy(&data[11], b, 8);
  p.AddLines16(&data[1], 4, 10, 2);  // a sample past the profile's size is not added
  EXPECT_EQ((Values{101, 202, 303}), ValuesOf(p));
  EXPECT_EQ(2u, p.GetLineCount());
  p.AddLine16(nullptr, 3);  // nothing added, still counted
  EXPECT_EQ(3u, p.GetLineCount());
  // Zero lines change neither the sums nor the count, unlike the null line above, which counts as
  // one.
  p.AddLines16(&data[1], 4, 10, 0);
  EXPECT_EQ(3u, p.GetLineCount());

  // Half the count is added before dividing, so 3 and 4 fall on either side of the rounding point:
  // 808 / 8 = 101, 7 / 8 = 0, 8 / 8 = 1. The count then drops to 1, as the values now stand for
  // one line.
  CLineProfile eight = Of({804, 3, 4}, 8);
  eight.AverageByCount();
  EXPECT_EQ((Values{101, 0, 1}), ValuesOf(eight));  // (v + 4) / 8
  EXPECT_EQ(1u, eight.GetLineCount());
  // A count of 0 must not be divided by: the values stay and the count still becomes 1.
  CLineProfile none = Of({7, 9}, 0);
  none.AverageByCount();
  EXPECT_EQ((Values{7, 9}), ValuesOf(none));
  EXPECT_EQ(1u, none.GetLineCount());

  CLineProfile d = Of({10, 5, 7}, 2);
  // Differences stop at 0 instead of wrapping: 7 - 9 gives 0, not 0xFFFFFFFE. The line counts are
  // subtracted as well.
  d.Subtract(Of({3, 5, 9}, 8));
  EXPECT_EQ((Values{7, 0, 0}), ValuesOf(d));
  EXPECT_EQ(1u, d.GetLineCount());  // 2 - 8, at least 1
  CLineProfile e = Of({10}, 8);
  e.Subtract(Of({1}, 3));
  EXPECT_EQ(5u, e.GetLineCount());

  // Clearing keeps the size: three zeros remain, with a count of 0.
  p.Clear();
  EXPECT_EQ((Values{0, 0, 0}), ValuesOf(p));
  EXPECT_EQ(0u, p.GetLineCount());
}

TEST(LineProfile, Extremes) {
  const CLineProfile empty;
  size_t at = 99;
  // With no elements the search returns its starting value, 0 for the maximum and 0xFFFFFFFF for
  // the minimum. The 99 put in beforehand shows that the position is written even then.
  EXPECT_EQ(0u, empty.GetMax(&at));
  EXPECT_EQ(0u, at);
  EXPECT_EQ(0xFFFFFFFFu, empty.GetMin(&at));
  EXPECT_EQ(0u, at);
  EXPECT_EQ(0u, empty.GetAverage());

  const CLineProfile p = Of({5, 0x80000000u, 2, 0x80000000u, 2, 9}, 2);
  EXPECT_EQ(0x80000000u, p.GetMax(&at));  // unsigned, first occurrence
  EXPECT_EQ(1u, at);
  EXPECT_EQ(2u, p.GetMin(&at));
  EXPECT_EQ(2u, at);
  // The second argument is a number of elements, and -1 means up to the end. Here the range is {2,
  // 9}, and the position returned counts from the start of the profile, not of the range.
  EXPECT_EQ(9u, p.GetMaxInRange(4, -1, &at));
  EXPECT_EQ(5u, at);
  EXPECT_EQ(2u, p.GetMinInRange(3, 2, &at));
  EXPECT_EQ(4u, at);
  EXPECT_EQ(9u, p.GetMinInRange(5, 100));         // past the end: to the end
  EXPECT_EQ(0xFFFFFFFFu, p.GetMinInRange(6, 1));  // a start at the end is empty
  EXPECT_EQ(0u, p.GetMaxInRange(9, -1));
  EXPECT_EQ(0u, p.GetMaxInRange(2, 0));
  // The two 0x80000000 values add up to 2^32, which drops out of 32 bits and leaves 5 + 2 + 2 + 9
  // = 18.
  EXPECT_EQ(18u, p.GetSum());  // wrapping
  // The divisor is elements times lines, 4 * 2 = 8, and half of it is added to the sum of 16 for
  // rounding.
  EXPECT_EQ(2u, Of({3, 5, 1, 7}, 2).GetAverage());  // (16 + 4) / 8
}

TEST(LineProfile, SplitsAndJoins) {
  CLineProfile a, b, c;
  // An odd element is left out: 5 / 2 = 2 per half, so the 5 is in neither. Both the thirds and
  // the halves pass on the line count.
  Of({1, 2, 3, 4, 5}, 4).SplitHalves(a, b);
  EXPECT_EQ((Values{1, 2}), ValuesOf(a));
  EXPECT_EQ((Values{3, 4}), ValuesOf(b));
  EXPECT_EQ(4u, b.GetLineCount());
  Of({1, 2, 3, 4, 5, 6, 7}, 3).SplitThirds(a, b, c);
  EXPECT_EQ((Values{1, 2}), ValuesOf(a));
  EXPECT_EQ((Values{3, 4}), ValuesOf(b));
  EXPECT_EQ((Values{5, 6}), ValuesOf(c));
  EXPECT_EQ(3u, c.GetLineCount());
  // Only whole groups are dealt out: the fifth value has no partner here, and the seventh value
  // below starts no full triple.
  Of({1, 2, 3, 4, 5}).SplitEvenOdd(a, b);
  EXPECT_EQ((Values{1, 3}), ValuesOf(a));
  EXPECT_EQ((Values{2, 4}), ValuesOf(b));
  Of({1, 2, 3, 4, 5, 6, 7}, 5).SplitRgb(a, b, c);
  EXPECT_EQ((Values{1, 4}), ValuesOf(a));
  EXPECT_EQ((Values{2, 5}), ValuesOf(b));
  EXPECT_EQ((Values{3, 6}), ValuesOf(c));
  EXPECT_EQ(5u, a.GetLineCount());
  CLineProfile j;
  // The joined count is 6, so the counts of the two inputs are not added up.
  j.Concatenate(Of({1, 2}, 6), Of({3}, 2));
  EXPECT_EQ((Values{1, 2, 3}), ValuesOf(j));
  EXPECT_EQ(6u, j.GetLineCount());
  // A split into itself works from a copy of the input.
  CLineProfile self = Of({1, 2, 3, 4});
  // Without the copy, storing 3 at index 1 of the even half could overwrite the 2 that b still
  // needs.
  self.SplitEvenOdd(self, b);
  EXPECT_EQ((Values{2, 4}), ValuesOf(b));
}

TEST(LineProfile, ResamplesAndScales) {
  struct Case {
    Values in;
    size_t m;
    int method;
    Values out;
  } cases[] = {
      {{10, 20, 30}, 6, 0, {10, 10, 20, 20, 30, 30}},
      {{1, 2, 3, 4, 5, 6}, 3, 1, {2, 4, 6}},
      {{1, 2, 3, 4, 5, 6}, 3, 0, {1, 3, 5}},
      {{1, 9, 3, 4, 8, 6}, 3, 2, {9, 4, 8}},
      {{1, 9, 3, 4, 8, 6}, 3, 3, {1, 3, 6}},
      {{1, 2, 3}, 3, 1, {1, 2, 3}},
      {{7}, 3, 0, {7, 7, 7}},
  };
  // The cases show the methods when shrinking by pairs: 0 takes the first value, 1 the rounded
  // average ((1 + 2 + 1) / 2 = 2), 2 the largest and 3 the smallest. Growing with method 0 repeats
  // values.
  for (const Case& c : cases) {
    CLineProfile p = Of(c.in);
    p.Resize(c.m, c.method);
    EXPECT_EQ(c.out, ValuesOf(p)) << c.in.size() << " to " << c.m << " by " << c.method;
  }
  // Every element lands in one group (the groups are not always even: 17 over 3 gives 2 8 7).
  EXPECT_EQ((Values{2, 8, 7}), CLineProfile::DistributeCounts(17, 3));
  // The sizes include more groups than elements, such as 1 over 600, where some groups must be
  // empty and the total must still hold.
  for (size_t n : {1u, 5u, 17u, 600u})
    for (size_t g : {1u, 3u, 7u, 600u}) {
      uint32_t sum = 0;
      for (uint32_t k : CLineProfile::DistributeCounts(n, g)) sum += k;
      EXPECT_EQ(n, sum) << n << " over " << g;
    }
  // 0x80000001 * 2 wraps to 2 in 32 bits. The division further down truncates, 20 / 3 = 6, where
  // AverageByCount rounds.
  CLineProfile p = Of({10, 0x80000001u});
  p.Multiply(2);
  EXPECT_EQ((Values{20, 2}), ValuesOf(p));
  p.Divide(0);  // changes nothing
  EXPECT_EQ((Values{20, 2}), ValuesOf(p));
  p.Divide(3);
  EXPECT_EQ((Values{6, 0}), ValuesOf(p));
}

TEST(LineProfile, Files) {
  svc_test::Scratch dir(L"profile");
  const CLineProfile p = Of({1, 4095, 0x80000000u});
  // The mode 0x4000 gives decimal text with CR LF, written as signed numbers, so 0x80000000 comes
  // out negative. Mode 0 gives four bytes per value, low byte first: 4095 is FF 0F 00 00.
  ASSERT_TRUE(p.SaveToFile(dir.W("p.txt"), 0x4000));
  const std::vector<uint8_t> text = svc_test::ReadBytes(dir.W("p.txt"));
  EXPECT_EQ("1\r\n4095\r\n-2147483648\r\n", std::string(text.begin(), text.end()));
  ASSERT_TRUE(p.SaveToFile(dir.W("p.bin"), 0));
  EXPECT_EQ((std::vector<uint8_t>{1, 0, 0, 0, 0xFF, 0x0F, 0, 0, 0, 0, 0, 0x80}), svc_test::ReadBytes(dir.W("p.bin")));
  // A missing folder is not created; the save returns false.
  EXPECT_FALSE(p.SaveAsText(dir.W("missing\\p.txt")));
}

// Pairs of a run-length line.
Values Pairs(const CRunLengthLine& r) { return Values(r.GetData(), r.GetData() + r.GetCount()); }

// With bits left at 0 the length is that of the whole buffer, 16 for two bytes; another value is
// kept as the bit length.
void Build(CRunLengthLine& r, const std::vector<uint8_t>& bytes, uint32_t bits = 0) {
  CBuffer line;
  line.Assign(bytes.data(), uint32_t(bytes.size()));
  EXPECT_EQ(1, r.SetFromBits(line, bits));
}

TEST(RunLengthLine, ByteRuns) {
  struct Case {
    uint8_t value;
    Values runs;
  } cases[] = {
      {0x00, {0, 8}}, {0xFF, {8, 0}}, {0x80, {1, 7}}, {0x01, {0, 7, 1, 0}}, {0x55, {0, 1, 1, 1, 1, 1, 1, 1, 1, 0}},
      {0xAA, {1, 1, 1, 1, 1, 1, 1, 1}}, {0x3C, {0, 2, 4, 2}},
  };
  // Runs start with a set count, so a byte that begins clear has a leading 0, and one that ends
  // set has a trailing 0. 0x55 needs both, which makes its ten counts.
  for (const Case& c : cases) {
    const CRunLengthLine::ByteRuns& e = CRunLengthLine::RunsOfByte(c.value);
    EXPECT_EQ(c.runs, Values(e.runs, e.runs + e.count)) << int(c.value);
  }
  // Every entry: counts that add up to 8 and alternate from a set count.
  for (int v = 0; v < 256; ++v) {
    const CRunLengthLine::ByteRuns& e = CRunLengthLine::RunsOfByte(uint8_t(v));
    // Checked with ASSERT because the loop below reads as many runs as count says.
    ASSERT_TRUE(e.count >= 2 && e.count <= 10 && e.count % 2 == 0) << v;
    int sum = 0;
    for (int k = 0; k < e.count; ++k) sum += e.runs[k];
    EXPECT_EQ(8, sum) << v;
  }
}

TEST(RunLengthLine, RunsOfLines) {
  CRunLengthLine r;
  // The clear halves of the two bytes merge into one run of 8. In the run queries 0 asks for set
  // bits and 1 for clear ones.
  Build(r, {0xF0, 0x0F});
  EXPECT_EQ((Values{4, 8, 4, 0}), Pairs(r));
  EXPECT_EQ(4u, r.GetLeadingRun(0));
  EXPECT_EQ(4u, r.GetTrailingRun(0));
  EXPECT_EQ(0u, r.GetLeadingRun(1));
  EXPECT_EQ(0u, r.GetTrailingRun(1));
  EXPECT_EQ(16u, r.GetBitLength());

  Build(r, {0x00, 0x00});
  EXPECT_EQ((Values{0, 16}), Pairs(r));
  EXPECT_EQ(16u, r.GetLeadingRun(1));
  EXPECT_EQ(16u, r.GetTrailingRun(1));
  EXPECT_EQ(0u, r.GetLeadingRun(0));
  EXPECT_EQ(0u, r.GetTrailingRun(0));

  Build(r, {0xFF, 0xFF, 0xFF});
  // Three bytes of {8, 0} become one pair, with no zero counts left between them.
  EXPECT_EQ((Values{24, 0}), Pairs(r));
  EXPECT_EQ(24u, r.GetLeadingRun(0));
  EXPECT_EQ(24u, r.GetTrailingRun(0));

  // Clear margins around a sheet: 11 clear bits, 9 set, 4 clear.
  Build(r, {0x00, 0x1F, 0xF0}, 12);
  // 8 + 3 clear bits, 5 + 4 set bits, then 4 clear: both inner runs cross a byte boundary.
  EXPECT_EQ((Values{0, 11, 9, 4}), Pairs(r));
  EXPECT_EQ(11u, r.GetLeadingRun(1));
  EXPECT_EQ(4u, r.GetTrailingRun(1));
  EXPECT_EQ(12u, r.GetBitLength());  // the runs still cover all 24 bits
  CBuffer bits;
  ASSERT_EQ(1, r.GetBits(bits));
  // The bytes come from the runs, 24 / 8 = 3, not from the bit length of 12.
  EXPECT_EQ(3u, bits.GetSize());

  CRunLengthLine empty;
  EXPECT_EQ(0u, empty.GetLeadingRun(0));
  EXPECT_EQ(0u, empty.GetTrailingRun(1));
}

TEST(RunLengthLine, BitsRoundTrip) {
  // The fixed seed makes each test run use the same lines.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> bytes(1 + rng() % 40);
    const int kind = round % 3;  // random bytes, long runs, or mostly one value
    for (uint8_t& b : bytes) b = kind == 0 ? uint8_t(rng()) : kind == 1 ? (rng() % 2 ? 0xFF : 0x00) : (rng() % 9 ? 0 : uint8_t(rng()));
    CRunLengthLine r;
    Build(r, bytes);
    const Values pairs = Pairs(r);
    // Only the first set count and the last clear count may be 0. A zero elsewhere would mean that
    // two neighbouring runs of the same bit were not merged.
    for (size_t p = 0; p + 1 < pairs.size(); p += 2) {
      if (p > 0) {
        EXPECT_GT(pairs[p], 0u);
      }
      if (p + 2 < pairs.size()) {
        EXPECT_GT(pairs[p + 1], 0u);
      }
    }
    CBuffer back;
    ASSERT_EQ(1, r.GetBits(back));
    ASSERT_EQ(bytes, std::vector<uint8_t>(back.GetData(), back.GetData() + back.GetSize())) << round;
  }
}

}  // namespace
