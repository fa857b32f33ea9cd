// Custom colour drop-out and emphasis: a 24-bit pixel-order image to 8-bit grey. A pixel whose
// every sample lies within the record's tolerance of the record's colour (0xRRGGBB) becomes
// white (drop-out) or black (emphasis); every other pixel becomes its luma
// (299 R + 587 G + 114 B) / 1000.
#include <atomic>
#include <cstdlib>

#include "rizur.h"

using kt_standin::View;

namespace {
std::atomic<int32_t> g_nextHandle{1};
}

RIZUR_API CreateFullColorDropHandle(void) { return g_nextHandle++; }

RIZUR_API SetFullColorDropInfo(FULLCOLORDROP_RECORD* record) {
  kt_standin::EngineEntry clock;
  using namespace rizur;
  if (!record || record->cbSize < sizeof(FULLCOLORDROP_RECORD) || !record->colour || record->tolerance < 0 ||
      (record->mode != 0 && record->mode != 1))
    return Fail(RIZUR_BAD_RECORD);
  return RIZUR_OK;
}

RIZUR_API ReleaseFullColorDropHandle(FULLCOLORDROP_RECORD* record) {
  kt_standin::EngineEntry clock;
  if (!record) return rizur::Fail(rizur::RIZUR_BAD_RECORD);
  record->handle = 0;
  return rizur::RIZUR_OK;
}

RIZUR_API FullColorDropFilterImage(QELIMAGEINFO* target, QELIMAGEINFO* source, FULLCOLORDROP_RECORD* record) {
  kt_standin::EngineEntry clock;
  using namespace rizur;
  if (SetFullColorDropInfo(record) != RIZUR_OK) return RIZUR_BAD_RECORD;
  View t, s;
  if (!ViewOf(target, t) || !ViewOf(source, s)) return RIZUR_BAD_IMAGE;
  if (s.bps != 8 || s.spp != 3 || s.lineOrder || t.bps != 8 || t.spp != 1 || t.width < s.width ||
      t.height < s.height)
    return Fail(RIZUR_BAD_IMAGE);
  const uint32_t c = *record->colour;
  const int32_t cr = (c >> 16) & 0xFF, cg = (c >> 8) & 0xFF, cb = c & 0xFF, tol = record->tolerance;
  const uint8_t hit = record->mode == 1 ? 255 : 0;
  for (int32_t y = 0; y < s.height; ++y) {
    const uint8_t* in = s.Line(y);
    uint8_t* out = t.Line(y);
    for (int32_t x = 0; x < s.width; ++x, in += 3) {
      if (std::abs(in[0] - cr) <= tol && std::abs(in[1] - cg) <= tol && std::abs(in[2] - cb) <= tol)
        out[x] = hit;
      else
        out[x] = uint8_t((299 * in[0] + 587 * in[1] + 114 * in[2]) / 1000);
    }
  }
  return RIZUR_OK;
}
