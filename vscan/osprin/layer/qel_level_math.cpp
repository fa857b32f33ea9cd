/*
 * Turns measured levels into new offset and gain settings, and finds those levels in 16-bit
 * calibration samples. The formulas work in whole numbers and end in one clamp, so a result stays
 * within 0 to 255. The raster statistics share one bounds-checked loop, run once per plane for
 * colour in plane order; the last two functions take bare sample arrays instead. Nothing here
 * keeps state between calls.
 */
#include "qel_level_math.h"

#include <algorithm>

namespace vsl {

namespace {

int32_t Clamp255(int64_t v) { return static_cast<int32_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

// ---- Formulas ----

int32_t ComputeFeederOffset(int32_t min, int32_t gain, int32_t offset, int32_t target) {
  // 1371825 is 335 x 4095, so one division undoes both the gain response and the offset step,
  // dropping the fraction. With min 300, target 100, gain 135 and offset 10, the step is 200 x 200
  // x 1020 / 1371825 = 29 and the result 39.
  return Clamp255(offset + int64_t(min - target) * (335 - gain) * 1020 / 1371825);
}

// The product reaches 4095 x 335 x 1700 and is carried in 64 bits.
int32_t ComputeFlatbedOffset(int32_t min, int32_t gain, int32_t offset, int32_t target) {
  return Clamp255(offset + int64_t(min - target) * (335 - gain) * 1700 / 1371825);
}

// A target of 0 or less (a setting) gives no gain to aim at: the gain stays.
int32_t ComputeGain(int32_t max, int32_t gain, int32_t target) {
  if (target <= 0) return Clamp255(gain);
  // Equals 335 - max x (335 - gain) / target. Max 2000, gain 135 and target 4000 give 235, which
  // doubles the response from 1.675 to 3.35; a max of 0 gives 335, clamped to 255.
  return Clamp255((int64_t(max) * (gain - 335) + int64_t(target) * 335) / target);
}

// ---- Level statistics ----

namespace {

bool PlaneColour(const QELIMAGEINFO& info) { return info.lSpp == 3 && info.dwRGBOrder == 1; }

const uint16_t* Samples(CQelImageRaster& r) { return reinterpret_cast<const uint16_t*>(r.GetPtr()); }
int64_t SampleCount(CQelImageRaster& r) { return static_cast<int64_t>(r.GetSize() / 2); }

// The extreme of `count` samples from `at` every `stride` samples, lines apart by `lineStep`.
int32_t Extreme(const uint16_t* s, int64_t total, int64_t start, int64_t width, int64_t lines, int64_t lineStep,
                bool maximum) {
  int32_t best = maximum ? 0 : 0xFFFF;
  bool any = false;
  for (int64_t y = 0; y < lines; ++y)
    for (int64_t x = 0; x < width; ++x) {
      const int64_t i = start + y * lineStep + x;
      // Keeps the read inside the buffer when the geometry describes more samples than it holds.
      if (i < 0 || i >= total) break;
      const int32_t v = s[i];
      if (!any || (maximum ? v > best : v < best)) best = v;
      any = true;
    }
  return any ? best : 0;
}

int32_t OfPlanes(CQelImageRaster& r, int32_t* planes, bool maximum) {
  const QELIMAGEINFO info = r.Info();
  const uint16_t* s = Samples(r);
  const int64_t total = SampleCount(r);
  if (planes) planes[0] = planes[1] = planes[2] = 0;
  if (!s || total == 0) return 0;
  // Any other raster is one run over its whole buffer, line padding included.
  if (!PlaneColour(info)) return Extreme(s, total, 0, total, 1, 0, maximum);
  const int64_t sync = info.lSync / 2, width = info.lWidth, lines = info.lHeight;
  int32_t result = 0;
  for (int p = 0; p < 3; ++p) {
    // With lSync 6 the planes start at samples 0, 3 and 6 and the next line at 9; stopping at the
    // width leaves padding out.
    const int32_t v = Extreme(s, total, p * sync, width, lines, 3 * sync, maximum);
    if (planes) planes[p] = v;
    if (p == 0 || (maximum ? v > result : v < result)) result = v;
  }
  return result;
}

}  // namespace

int32_t MaxOfPlanes(CQelImageRaster& raster, int32_t* planes) { return OfPlanes(raster, planes, true); }
int32_t MinOfPlanes(CQelImageRaster& raster, int32_t* planes) { return OfPlanes(raster, planes, false); }
int32_t MinOfRaster(CQelImageRaster& raster) { return OfPlanes(raster, nullptr, false); }

int32_t MaxOfRaster(CQelImageRaster& raster) {
  const uint16_t* s = Samples(raster);
  return s ? Extreme(s, SampleCount(raster), 0, SampleCount(raster), 1, 0, true) : 0;
}

bool ChannelExtremes(const uint16_t* s, int64_t count, bool maximum, int32_t out[3]) {
  // A count that passes is at least 3, so the starting values s[0] to s[2] exist.
  if (!s || count <= 0 || count % 3 != 0) return false;
  for (int c = 0; c < 3; ++c) {
    int32_t best = s[c];
    for (int64_t i = c; i < count; i += 3) best = maximum ? std::max<int32_t>(best, s[i]) : std::min<int32_t>(best, s[i]);
    out[c] = best;
  }
  return true;
}

bool OddEvenExtremes(const uint16_t* s, int64_t count, bool maximum, int32_t& odd, int32_t& even) {
  if (!s || count < 2) return false;
  // Slot 0 takes indexes 0, 2, 4: samples 5, 9, 3, 12 give maxima of 5 for odd and 12 for even.
  int32_t r[2] = {s[0], s[1]};
  for (int64_t i = 0; i < count; ++i) {
    int32_t& b = r[i % 2];
    b = maximum ? std::max<int32_t>(b, s[i]) : std::min<int32_t>(b, s[i]);
  }
  odd = r[0];
  even = r[1];
  return true;
}

}  // namespace vsl
