// The arithmetic of the sensor adjustments, apart from the captures that feed it: LED targets and
// intensity steps, analog offsets and gains (the gain register amplifies by 1 / (335 - gain)),
// and the registration values from a measured column.
#pragma once
#include <cstdint>

namespace adjust {

const int kLedMin = 1;
const int kLedMax = 8191;

// The LED target of a side: rate x saturation x 0.005 for a colour composition (5), x the double
// just below 1/600 for grey (2), truncated toward zero (grey rate 80 at 3750 gives 499).
int LedTarget(int rate, int saturation, bool colour);

// One side of an LED pair's iteration.
struct LedSide {
  int level = 0;     // the intensity applied next
  int step = 0;      // "LED ADJ STEP"
  bool done = false;
};
// The first estimate from the start intensity: start x target / (maximum - black), dividing by 1
// when the maximum does not exceed the black level; at most 8191.
int LedFirstEstimate(int start, int target, int maximum, int black);
// A later iteration with the side's maximum above black `value`, the target and the tolerance in
// percent.
void LedNextStep(LedSide& side, int value, int target, int range);

// The offset of a channel whose black level was measured with offset `tried`: `tried` inside the
// window [low, high], else (335 - gain) x (level - low) x 2000 / (335 x 8190) truncated, at most
// 255. A negative result means the adjustment failed.
int OffsetFor(int level, int low, int high, int tried, int gain);

// The next gain of a channel at white level `value` toward `target`, at most `highest`; a result
// below 0 is held at 0 (it is sent as one byte).
int NextGain(int gain, int value, int target, int highest);

// Registration values from the clear lines before (leading) and after (trailing) the sheet in a
// column scanned at `yResolution` with the margin `margin` (600-dpi lines): on = margin -
// leading x 600 / yResolution, off = margin - trailing x 600 / yResolution. The device receives
// (off, -on).
struct RegistValues {
  int on = 0;
  int off = 0;
};
RegistValues RegistFromRuns(uint32_t leading, uint32_t trailing, int margin, int yResolution);

}  // namespace adjust
