// Colour-gap correction for sensors that read the three colours of a line one after another:
// red and blue are read a third of a line after green, so each of them is moved back by a third
// of a line, X'(y) = (2 X(y) + X(y - 1)) / 3 (the first line of the image keeps its values).
// 24-bit images, either order, in place or into a second image of the same geometry.
#include <cstring>
#include <vector>

#include "Rizur.h"

using kt_standin::View;

RIZUR_API ColorGapCorrect(QELIMAGEINFO* source, QELIMAGEINFO* target, COLORGAP_RECORD* record) {
  using namespace rizur;
  if (!record || record->cbSize < sizeof(COLORGAP_RECORD) || record->start != 1) return Fail(RIZUR_BAD_RECORD);
  View s, t;
  if (!ViewOf(source, s) || !ViewOf(target, t)) return RIZUR_BAD_IMAGE;
  if (s.bps != 8 || s.spp != 3 || t.spp != 3 || t.bps != 8 || s.lineOrder != t.lineOrder || t.width < s.width ||
      t.height < s.height)
    return Fail(RIZUR_BAD_IMAGE);
  record->handle = 1;
  record->start = 0;
  const size_t lineBytes = size_t(s.width) * 3;
  std::vector<uint8_t> previous(lineBytes), current(lineBytes);
  for (int32_t y = 0; y < s.height; ++y) {
    // The line as R G B triples, whatever the order.
    const uint8_t* in = s.Line(y);
    for (int32_t x = 0; x < s.width; ++x)
      for (int p = 0; p < 3; ++p)
        current[size_t(x) * 3 + p] = s.lineOrder ? in[ptrdiff_t(p) * s.sync + x] : in[size_t(x) * 3 + p];
    if (y == 0) previous = current;
    uint8_t* out = t.Line(y);
    for (int32_t x = 0; x < s.width; ++x) {
      uint8_t v[3];
      for (int p = 0; p < 3; ++p) {
        size_t i = size_t(x) * 3 + p;
        v[p] = p == 1 ? current[i] : uint8_t((2 * current[i] + previous[i]) / 3);
      }
      for (int p = 0; p < 3; ++p) {
        if (t.lineOrder)
          out[ptrdiff_t(p) * t.sync + x] = v[p];
        else
          out[size_t(x) * 3 + p] = v[p];
      }
    }
    previous.swap(current);
  }
  return RIZUR_OK;
}

RIZUR_API ReleaseColorGapHandle(COLORGAP_RECORD* record) {
  if (!record) return rizur::Fail(rizur::RIZUR_BAD_RECORD);
  record->handle = 0;
  return rizur::RIZUR_OK;
}
