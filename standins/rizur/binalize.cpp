// Binarisation: 8-bit (or colour, through its grey) to 1-bit, set bits black.
//   mode 0  fixed threshold: black below threshold1
//   mode 1  error diffusion (Floyd-Steinberg) about threshold1
//   mode 7  background-following: black below the local mean scaled by threshold1 / 128, less 8
//   mode 9  edges: black below threshold1 - 64, or on a Sobel edge of strength threshold2 or more
//           on its darker side
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "local_binarize.h"
#include "rizur.h"

using kt_standin::View;

namespace {

// The converters write by the source's x and y without range checks, so the target must be at
// least as large.
bool Fits(const View& target, const View& source) {
  return target.bps == 1 && target.spp == 1 && target.width >= source.width && target.height >= source.height;
}

// Both error rows are shifted by one: entry x + 1 belongs to pixel x. The lower-left and right
// neighbours thus need no edge test, and error pushed past either side lands in an end slot that
// no pixel reads.
void ErrorDiffusion(const View& s, const View& t, int32_t threshold) {
  std::vector<int32_t> cur(size_t(s.width) + 2), next(size_t(s.width) + 2);
  std::vector<uint8_t> grey(size_t(s.width));
  for (int32_t y = 0; y < s.height; ++y) {
    kt_standin::GreyLine(s, y, grey.data());
    // After the swap this row still holds errors already used for the line above.
    std::fill(next.begin(), next.end(), 0);
    uint8_t* out = t.Line(y);
    std::fill(out, out + t.sync, uint8_t(0));
    for (int32_t x = 0; x < s.width; ++x) {
      int32_t v = grey[size_t(x)] + cur[size_t(x) + 1];
      bool black = v < threshold;
      // With threshold 128, grey 100 and no carried error, the pixel turns black and error 100
      // spreads as 43 right, 18 lower left, 31 below and 6 lower right; the divisions drop the
      // other 2.
      int32_t error = v - (black ? 0 : 255);
      if (black) kt_standin::SetBit(out, x, true);
      cur[size_t(x) + 2] += error * 7 / 16;
      next[size_t(x)] += error * 3 / 16;
      next[size_t(x) + 1] += error * 5 / 16;
      next[size_t(x) + 2] += error / 16;
    }
    cur.swap(next);
  }
}

// The comparison is strict, so grey equal to the threshold stays white; a threshold of 0 gives an
// all-white result, 256 an all-black one.
void Threshold(const View& s, const View& t, int32_t threshold) {
  std::vector<uint8_t> grey(size_t(s.width));
  for (int32_t y = 0; y < s.height; ++y) {
    kt_standin::GreyLine(s, y, grey.data());
    uint8_t* out = t.Line(y);
    std::fill(out, out + t.sync, uint8_t(0));
    for (int32_t x = 0; x < s.width; ++x)
      if (grey[size_t(x)] < threshold) kt_standin::SetBit(out, x, true);
  }
}

}  // namespace

RIZUR_API BinalizeRectEx(QELIMAGEINFO* target, QELIMAGEINFO* source, BINALIZE_RECORD* record) {
  kt_standin::EngineEntry clock;
  using namespace rizur;
  View t, s;
  if (!ViewOf(target, t) || !ViewOf(source, s)) return RIZUR_BAD_IMAGE;
  if (!Fits(t, s) || s.bps != 8) return Fail(RIZUR_BAD_IMAGE);
  if (!record || record->cbSize < sizeof(BINALIZE_RECORD)) return Fail(RIZUR_BAD_RECORD);
  // An unknown mode returns with target and handle untouched.
  switch (record->mode) {
    case 0: Threshold(s, t, record->threshold1); break;
    case 1: ErrorDiffusion(s, t, record->threshold1); break;
    case 7: kt_standin::BackgroundBits(s, t, record->threshold1); break;
    case 9: kt_standin::EdgeBits(s, t, record->threshold1, record->threshold2); break;
    default: return Fail(RIZUR_BAD_MODE);
  }
  record->handle = 1;
  return RIZUR_OK;
}

// BinalizeRectEx never reads the handle, so this call is not a precondition for it.
RIZUR_API CreateBinalizeHandle(BINALIZE_RECORD* record) {
  kt_standin::EngineEntry clock;
  if (!record) return rizur::Fail(rizur::RIZUR_BAD_RECORD);
  record->handle = 1;
  return rizur::RIZUR_OK;
}

RIZUR_API ReleaseBinalizeHandle(BINALIZE_RECORD* record) {
  kt_standin::EngineEntry clock;
  if (!record) return rizur::Fail(rizur::RIZUR_BAD_RECORD);
  record->handle = 0;
  return rizur::RIZUR_OK;
}
