// The layer's resolution converter: box averages when reducing, repeats when enlarging, in X and
// in Y, for grey, colour and bi-level lines.
#include <gtest/gtest.h>

#include <vector>

#include "qel_osprin_res_con.h"

using vsl::osp::CQelResCon;

namespace {

// Converts one line of `source` pixels to `target` pixels (one line in, one line out).
std::vector<uint8_t> ConvertOneLine(int bits, int samples, std::vector<uint8_t> line, int source, int target) {
  CQelResCon c;
  EXPECT_TRUE(c.SetFormat(bits, samples));
  EXPECT_TRUE(c.SetXRatio(source, target));
  EXPECT_TRUE(c.SetYRatio(1, 1));
  std::vector<uint8_t> out(size_t(c.OutputLineBytes()), 0xEE);
  c.SetOutput(out.data(), 1);
  c.SetStride(c.OutputLineBytes());
  EXPECT_EQ(c.ConvertLine(line.data(), source), 1);
  return out;
}

}  // namespace

TEST(ResolutionConverter, FormatsAndRatiosItRefuses) {
  CQelResCon c;
  EXPECT_TRUE(c.SetFormat(8, 3));
  EXPECT_TRUE(c.SetFormat(8, 1));
  EXPECT_TRUE(c.SetFormat(1, 1));
  for (auto f : {std::make_pair(16, 1), std::make_pair(8, 2), std::make_pair(12, 1), std::make_pair(1, 3)})
    EXPECT_FALSE(c.SetFormat(f.first, f.second)) << f.first << "/" << f.second;
  EXPECT_FALSE(c.SetXRatio(0, 100));
  EXPECT_FALSE(c.SetXRatio(100, 0));
  EXPECT_FALSE(c.SetYRatio(-1, 5));
  EXPECT_TRUE(c.SetXRatio(1, 1));
  // No output line set: nothing can be written.
  EXPECT_TRUE(c.SetYRatio(1, 1));
  const uint8_t line[1] = {7};
  EXPECT_EQ(c.ConvertLine(line, 1), -1);
}

TEST(ResolutionConverter, LinesInX) {
  struct Case {
    const char* what;
    int bits, samples;
    std::vector<uint8_t> in;
    int source, target;
    std::vector<uint8_t> out;
  } cases[] = {
      {"grey 10 to 3: boxes of 4, 4, 2", 8, 1, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, 10, 3, {25, 65, 95}},
      {"grey 3 to 5: repeats 1, 2, 2", 8, 1, {10, 20, 30}, 3, 5, {10, 20, 20, 30, 30}},
      {"grey equal sizes copy", 8, 1, {1, 2, 3}, 3, 3, {1, 2, 3}},
      {"grey 4 to 1 averages all", 8, 1, {10, 20, 30, 41}, 4, 1, {25}},
      {"colour 2 to 1 per sample", 8, 3, {10, 100, 200, 20, 110, 0}, 2, 1, {15, 105, 100}},
      // Boxes of two bits: black only when black is more than half (a tie is white).
      {"bi-level 8 to 4", 1, 1, {0xB4}, 8, 4, {0x40}},
      {"bi-level 4 to 8", 1, 1, {0xA0}, 4, 8, {0xCC}},
  };
  for (const Case& c : cases) EXPECT_EQ(ConvertOneLine(c.bits, c.samples, c.in, c.source, c.target), c.out) << c.what;
}

TEST(ResolutionConverter, LinesInY) {
  // Reducing 4 lines to 2: the second and fourth lines each write the average of their box.
  CQelResCon down;
  ASSERT_TRUE(down.SetFormat(8, 1));
  ASSERT_TRUE(down.SetXRatio(2, 2));
  ASSERT_TRUE(down.SetYRatio(4, 2));
  std::vector<uint8_t> out(2 * 2, 0);
  down.SetOutput(out.data(), 2);
  down.SetStride(2);
  const uint8_t lines[5][2] = {{10, 0}, {20, 4}, {30, 8}, {41, 12}, {99, 99}};
  std::vector<int> written;
  for (const auto& l : lines) written.push_back(down.ConvertLine(l, 2));
  EXPECT_EQ(written, (std::vector<int>{0, 1, 0, 1, 0}));  // the fifth lies past the image
  EXPECT_EQ(out, (std::vector<uint8_t>{15, 2, 35, 10}));
  EXPECT_EQ(down.linesConverted, 5);

  // Enlarging 3 lines to 5: written once and copied as the map says.
  CQelResCon up;
  ASSERT_TRUE(up.SetFormat(8, 1));
  ASSERT_TRUE(up.SetXRatio(1, 1));
  ASSERT_TRUE(up.SetYRatio(3, 5));
  std::vector<uint8_t> tall(5, 0);
  up.SetOutput(tall.data(), 5);
  up.SetStride(1);
  const uint8_t a = 1, b = 2, c = 3;
  EXPECT_EQ(up.ConvertLine(&a, 1), 1);
  EXPECT_EQ(up.ConvertLine(&b, 1), 2);
  EXPECT_EQ(up.ConvertLine(&c, 1), 2);
  EXPECT_EQ(tall, (std::vector<uint8_t>{1, 2, 2, 3, 3}));

  // An output with room for fewer lines than the conversion makes is never overrun.
  CQelResCon tight;
  ASSERT_TRUE(tight.SetFormat(8, 1));
  ASSERT_TRUE(tight.SetXRatio(1, 1));
  ASSERT_TRUE(tight.SetYRatio(1, 3));
  std::vector<uint8_t> two(3, 0xEE);
  tight.SetOutput(two.data(), 2);
  tight.SetStride(1);
  EXPECT_EQ(tight.ConvertLine(&a, 1), -1);
  EXPECT_EQ(two[2], 0xEE);

  // Bi-level lines are not reduced in Y; a box left open at the end is written by Flush.
  CQelResCon bits;
  ASSERT_TRUE(bits.SetFormat(1, 1));
  ASSERT_TRUE(bits.SetXRatio(8, 8));
  ASSERT_TRUE(bits.SetYRatio(2, 1));
  uint8_t one = 0;
  bits.SetOutput(&one, 1);
  bits.SetStride(1);
  EXPECT_EQ(bits.ConvertLine(&a, 8), -1);
  CQelResCon open;
  ASSERT_TRUE(open.SetFormat(8, 1));
  ASSERT_TRUE(open.SetXRatio(1, 1));
  ASSERT_TRUE(open.SetYRatio(3, 1));
  uint8_t last = 0;
  open.SetOutput(&last, 1);
  open.SetStride(1);
  EXPECT_EQ(open.Flush(), 0);
  EXPECT_EQ(open.ConvertLine(&a, 1), 0);
  EXPECT_EQ(open.ConvertLine(&c, 1), 0);
  EXPECT_EQ(open.Flush(), 1);
  EXPECT_EQ(last, 2);
}
