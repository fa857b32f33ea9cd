// Clean-up of 1-bit images (set bits black), every rule judged on the source:
//   dots:       a black pixel whose eight neighbours are white becomes white
//   notches:    a white pixel with at least three black direct neighbours becomes black
//   thin lines: a black pixel between white above and below and black left and right (or the
//               same turned a quarter) becomes white
// Pixels outside the image count as white. Target lines below the source's are white.
#include <cstring>

#include "rizur.h"

using kt_standin::GetBit;
using kt_standin::View;

RIZUR_API BinFilter(QELIMAGEINFO* target, QELIMAGEINFO* source, BINFILTER_RECORD* record) {
  kt_standin::EngineEntry clock;
  using namespace rizur;
  View t, s;
  if (!ViewOf(target, t) || !ViewOf(source, s)) return RIZUR_BAD_IMAGE;
  if (s.bps != 1 || t.bps != 1 || t.width < s.width || t.height < s.height) return Fail(RIZUR_BAD_IMAGE);
  if (!record || record->cbSize < sizeof(BINFILTER_RECORD)) return Fail(RIZUR_BAD_RECORD);
  const bool dots = (record->mode & BINFILTER_DOT) != 0;
  const bool notches = (record->mode & BINFILTER_NOTCH) != 0;
  const bool thin = (record->mode & BINFILTER_THIN_LINE) != 0;
  auto at = [&](int32_t x, int32_t y) {
    return x >= 0 && y >= 0 && x < s.width && y < s.height && GetBit(s.Line(y), x);
  };
  for (int32_t y = 0; y < t.height; ++y) {
    uint8_t* out = t.Line(y);
    std::memset(out, 0, size_t(t.sync));
    if (y >= s.height) continue;
    std::memcpy(out, s.Line(y), size_t((s.width + 7) / 8));
    if (s.width % 8) out[s.width / 8] &= uint8_t(0xFF00 >> (s.width % 8));
    for (int32_t x = 0; x < s.width; ++x) {
      const bool c = at(x, y);
      const bool up = at(x, y - 1), down = at(x, y + 1), left = at(x - 1, y), right = at(x + 1, y);
      bool v = c;
      if (c) {
        if (dots && !up && !down && !left && !right && !at(x - 1, y - 1) && !at(x + 1, y - 1) &&
            !at(x - 1, y + 1) && !at(x + 1, y + 1))
          v = false;
        if (thin && ((!up && !down && left && right) || (!left && !right && up && down))) v = false;
      } else if (notches && int(up) + int(down) + int(left) + int(right) >= 3) {
        v = true;
      }
      if (v != c) kt_standin::SetBit(out, x, v);
    }
  }
  return RIZUR_OK;
}
