// The adjustments' arithmetic with the worked numbers: LED targets and steps, offsets, gains and
// the registration values from a measured column.
#include <gtest/gtest.h>

#include <vector>

#include "adjust_math.h"
#include "run_length_line.h"

namespace {

using namespace adjust;

TEST(AdjustMath, LedTargetsAndFirstEstimate) {
  EXPECT_EQ(499, LedTarget(80, 3750, false));  // the factor just below 1/600
  EXPECT_EQ(400, LedTarget(80, 3000, false));
  EXPECT_EQ(1875, LedTarget(100, 3750, true));
  EXPECT_EQ(0, LedTarget(80, 0, false));
  EXPECT_EQ(363, LedFirstEstimate(200, 1000, 600, 50));
  EXPECT_EQ(200, LedFirstEstimate(200, 1, 40, 50));  // the maximum not above black divides by 1
  EXPECT_EQ(200, LedFirstEstimate(200, 1, 50, 50));
  EXPECT_EQ(8191, LedFirstEstimate(200, 1000, 51, 50));
  EXPECT_EQ(0, LedFirstEstimate(200, 1, 600, 50));
}

TEST(AdjustMath, LedSteps) {
  struct Case {
    const char* name;
    LedSide before;
    int value, target;
    LedSide after;
  } cases[] = {
      {"deviation equal to the tolerance ends", {500, 64, false}, 1030, 1000, {500, 64, true}},
      {"too dark: up by the deviation", {1000, 64, false}, 800, 1000, {1250, 64, false}},
      {"too dark by little: up by the step, which halves", {1000, 64, false}, 600, 630, {1064, 32, false}},
      {"too bright: down by the step", {1000, 64, false}, 1100, 1000, {936, 64, false}},
      {"too bright, not above the step", {50, 64, false}, 1100, 1000, {50, 64, false}},
      {"close: the step halves", {1000, 64, false}, 1040, 1000, {936, 32, false}},
      {"close with step 2: the step becomes 1, done", {1000, 2, false}, 1040, 1000, {998, 1, true}},
      {"at the top", {9000, 64, false}, 100, 1000, {8191, 64, true}},
      {"at the bottom", {0, 64, false}, 100, 1, {1, 64, true}},
      {"nothing to see: base 1", {300, 64, false}, 0, 1000, {8191, 64, false}},
      {"no higher than 8191", {8000, 64, false}, 500, 1000, {8191, 64, false}},
      {"done stays done", {700, 64, true}, 5, 1000, {700, 64, true}},
  };
  for (const Case& c : cases) {
    LedSide s = c.before;
    LedNextStep(s, c.value, c.target, 3);
    EXPECT_EQ(c.after.level, s.level) << c.name;
    EXPECT_EQ(c.after.step, s.step) << c.name;
    EXPECT_EQ(c.after.done, s.done) << c.name;
  }
}

TEST(AdjustMath, OffsetsAndGains) {
  struct Offset {
    int level, gain, offset;
  } offsets[] = {
      {400, 0, 95}, {5, 255, 0},  // -0.29 truncated toward zero
      {10, 0, 7},   {200, 0, 7},  // the window's ends keep the tried offset
      {201, 0, 46}, {4095, 0, 255}, {0, 0, -2},
  };
  for (const Offset& o : offsets) EXPECT_EQ(o.offset, OffsetFor(o.level, 10, 200, 7, o.gain)) << o.level;
  EXPECT_EQ(91, NextGain(35, 3000, 3685, 255));
  EXPECT_EQ(255, NextGain(35, 100, 3685, 255));  // cut to "Gain Max"
  EXPECT_EQ(200, NextGain(35, 100, 3685, 200));
  EXPECT_EQ(0, NextGain(0, 4095, 3685, 255));    // -37 is held at 0
  EXPECT_EQ(35, NextGain(35, 4096, 3685, 255));  // a saturated level changes nothing
  EXPECT_EQ(35, NextGain(35, 3685, 3685, 255));
}

TEST(AdjustMath, RegistrationFromAColumn) {
  // 20 clear, 1000 set and 36 clear bits at 200 dpi with the margin 300.
  std::vector<uint8_t> bits(132, 0);
  for (int i = 20; i < 1020; ++i) bits[size_t(i / 8)] |= uint8_t(0x80 >> (i % 8));
  CBuffer line;
  line.Assign(bits.data(), uint32_t(bits.size()));
  CRunLengthLine runs;
  ASSERT_EQ(1, runs.SetFromBits(line, 0));
  const RegistValues v = RegistFromRuns(runs.GetLeadingRun(1), runs.GetTrailingRun(1), 300, 200);
  EXPECT_EQ(240, v.on);
  EXPECT_EQ(192, v.off);  // the device receives 192 and -240
  const RegistValues none = RegistFromRuns(0, 0, 300, 200);
  EXPECT_EQ(300, none.on);
  EXPECT_EQ(300, none.off);
}

}  // namespace
