/*
 * Arithmetic without state of its own: each function works from its arguments, and only
 * LedNextStep changes an object, the LedSide handed to it. An LED side gets a target and a first
 * estimate, then is stepped with each new measurement until its done flag is set. The integer
 * products are widened to long long before they are divided, and the divisions truncate toward
 * zero.
 */
#include "adjust_math.h"

#include <algorithm>
#include <cstdlib>

namespace adjust {

int LedTarget(int rate, int saturation, bool colour) {
  const double factor = colour ? 0.005 : 0.0016666666666666666;
  // Rounded to a double before it is cut: the 32-bit build computes in the x87 unit's longer
  // format, where 80 x 3000 x the factor stays just below 400 instead of rounding to it.
  volatile double product = double(rate) * double(saturation);
  product = product * factor;
  return static_cast<int>(product);
}

int LedFirstEstimate(int start, int target, int maximum, int black) {
  // A maximum at or below black would make the divisor zero or negative, so 1 is used and the
  // estimate ends at the cap for ordinary inputs.
  const long long d = maximum > black ? maximum - black : 1;
  return static_cast<int>(std::min<long long>(static_cast<long long>(start) * target / d, kLedMax));
}

void LedNextStep(LedSide& s, int value, int target, int range) {
  if (s.done) return;
  if (s.level >= kLedMax) {
    s.level = kLedMax, s.done = true;
    return;
  }
  if (s.level <= kLedMin) {
    s.level = kLedMin, s.done = true;
    return;
  }
  // The deviation is taken relative to the smaller of the two, so half and double the target both
  // count as 100 percent. A value of 0 is divided by 1.
  long long base = value > target ? target : value;
  if (base == 0) base = 1;
  const long long p = std::llabs(static_cast<long long>(value) - target) * 100 / base;
  if (p <= range) {
    s.done = true;
    return;
  }
  const int m = std::max(s.step, 1);
  if (value > target) {
    // Lowering moves by the fixed step, and only while the level stays at 1 or above.
    if (s.level > m) s.level -= m;
  } else {
    // Raising is proportional: level 1000 with value 800 and target 1000 has p = 25, so i = 250
    // and the next level is 1250.
    long long i = static_cast<long long>(s.level) * p / 100;
    if (i <= s.step) i = m;
    s.level = static_cast<int>(std::min<long long>(s.level + i, kLedMax));
  }
  s.level = std::min(s.level, kLedMax);
  if (p < range + 3) {
    // Close to the tolerance the step is halved. Once it reaches 1 the side is finished, without
    // waiting for a measurement at the new level.
    s.step = std::max(s.step / 2, 1);
    if (s.step == 1) s.done = true;
  }
}

int OffsetFor(int level, int low, int high, int tried, int gain) {
  if (level >= low && level <= high) return tried;
  // With gain 135 and a level 819 above low this is 200 x 819 x 2000 / 2743650, cut to 119.
  const long long offset = static_cast<long long>(335 - gain) * (level - low) * 2000 / (335LL * 8190);
  return static_cast<int>(std::min<long long>(offset, 255));
}

int NextGain(int gain, int value, int target, int highest) {
  if (value > 4095 || target <= 0) return gain;
  // The distance 335 - gain shrinks by value / target: gain 135 at value 2000 for target 4000 goes
  // from 200 to 100, giving gain 235.
  const long long g = 335 - (static_cast<long long>(335 - gain) * value * 335 / target) / 335;
  return static_cast<int>(std::max<long long>(std::min<long long>(g, highest), 0));
}

RegistValues RegistFromRuns(uint32_t leading, uint32_t trailing, int margin, int yResolution) {
  RegistValues v;
  if (yResolution <= 0) return v;
  // 10 lines at 200 dpi are 30 lines at 600 dpi, so a margin of 60 leaves 30.
  v.on = margin - static_cast<int>(static_cast<long long>(leading) * 600 / yResolution);
  v.off = margin - static_cast<int>(static_cast<long long>(trailing) * 600 / yResolution);
  return v;
}

}  // namespace adjust
