// Colour-gap correction for sensors that read the three colours of a line one after another:
// red and blue are read a third of a line after green, so each of them is moved back by a third
// of a line, X'(y) = (2 X(y) + X(y - 1)) / 3 (the first line of the image keeps its values).
// 24-bit images, either order, in place or into a second image of the same geometry.
#include <cstring>
#include <vector>

#include "rizur.h"

using kt_standin::View;

RIZUR_API ColorGapCorrect(QELIMAGEINFO* source, QELIMAGEINFO* target, COLORGAP_RECORD* record) {
  kt_standin::EngineEntry clock;
  using namespace rizur;
  if (!record || record->cbSize < sizeof(COLORGAP_RECORD) || record->start != 1) return Fail(RIZUR_BAD_RECORD);
  View s, t;
  if (!ViewOf(source, s) || !ViewOf(target, t)) return RIZUR_BAD_IMAGE;
  if (s.bps != 8 || s.spp != 3 || t.spp != 3 || t.bps != 8 || s.lineOrder != t.lineOrder || t.width < s.width ||
      t.height < s.height)
    return Fail(RIZUR_BAD_IMAGE);
  record->handle = 1;
  record->start = 0;
  const size_t w = size_t(s.width);
  // The red and blue samples of the line above, as they were read.
  std::vector<uint8_t> above(2 * w), current(2 * w);
  for (int32_t y = 0; y < s.height; ++y) {
    const uint8_t* in = s.Line(y);
    uint8_t* out = t.Line(y);
    const uint8_t* red = s.lineOrder ? in : in;
    const uint8_t* blue = s.lineOrder ? in + 2 * ptrdiff_t(s.sync) : in + 2;
    const size_t step = s.lineOrder ? 1 : 3;
    for (size_t x = 0; x < w; ++x) {
      current[2 * x] = red[x * step];
      current[2 * x + 1] = blue[x * step];
    }
    if (y == 0) above = current;
    if (!s.lineOrder && !t.lineOrder) {
      if (out != in) std::memcpy(out, in, w * 3);
      for (size_t x = 0; x < w; ++x) {
        out[3 * x] = uint8_t((2u * current[2 * x] + above[2 * x]) / 3u);
        out[3 * x + 2] = uint8_t((2u * current[2 * x + 1] + above[2 * x + 1]) / 3u);
      }
    } else {
      for (size_t x = 0; x < w; ++x) {
        const uint8_t r = uint8_t((2u * current[2 * x] + above[2 * x]) / 3u);
        const uint8_t g = s.lineOrder ? in[s.sync + x] : in[3 * x + 1];
        const uint8_t b = uint8_t((2u * current[2 * x + 1] + above[2 * x + 1]) / 3u);
        if (t.lineOrder) {
          out[x] = r;
          out[t.sync + x] = g;
          out[2 * ptrdiff_t(t.sync) + x] = b;
        } else {
          out[3 * x] = r;
          out[3 * x + 1] = g;
          out[3 * x + 2] = b;
        }
      }
    }
    above.swap(current);
  }
  return RIZUR_OK;
}

RIZUR_API ReleaseColorGapHandle(COLORGAP_RECORD* record) {
  kt_standin::EngineEntry clock;
  if (!record) return rizur::Fail(rizur::RIZUR_BAD_RECORD);
  record->handle = 0;
  return rizur::RIZUR_OK;
}
