// Table gamma. GetGammaData fills a 256-entry table: the samples spread about 128 by the
// contrast level (level 4 keeps them; each step up or down changes the slope by an eighth),
// shifted by the brightness, clamped; for the two bilevel types (1 and 129) only the shift is
// applied, so that the later threshold moves with the brightness. GammaFuncEx maps an 8-bit image
// through the record's tables: one table for one sample, three for red, green and blue.
#include <algorithm>

#include "rizur.h"

using kt_standin::View;

RIZUR_API GetGammaData(uint8_t* table, int32_t entries, int32_t bits, int32_t type, int32_t brightness,
                       int32_t level) {
  kt_standin::EngineEntry clock;
  using namespace rizur;
  if (!table || entries != 256 || (bits != 8 && bits != 24) || level < 1 || level > 7 ||
      (type != 1 && type != 8 && type != 24 && type != 129))
    return Fail(RIZUR_BAD_RECORD);
  const bool bilevel = type == 1 || type == 129;
  const int32_t slope = bilevel ? 8 : level + 4;  // eighths
  for (int32_t i = 0; i < 256; ++i) {
    int32_t v = 128 + (i - 128) * slope / 8 + brightness;
    table[i] = uint8_t(std::min(255, std::max(0, v)));
  }
  return RIZUR_OK;
}

RIZUR_API GammaFuncEx(QELIMAGEINFO* source, QELIMAGEINFO* target, GAMMA_RECORD* record) {
  kt_standin::EngineEntry clock;
  using namespace rizur;
  if (!record || record->cbSize < sizeof(GAMMA_RECORD) || !record->table[0]) return Fail(RIZUR_BAD_RECORD);
  View s, t;
  if (!ViewOf(source, s) || !ViewOf(target, t)) return RIZUR_BAD_IMAGE;
  if (s.bps != 8 || t.bps != 8 || s.spp != t.spp || s.lineOrder != t.lineOrder || t.width < s.width ||
      t.height < s.height)
    return Fail(RIZUR_BAD_IMAGE);
  if (s.spp == 3 && (!record->table[1] || !record->table[2])) return Fail(RIZUR_BAD_RECORD);
  const uint8_t *r = record->table[0], *g = s.spp == 3 ? record->table[1] : r, *b = s.spp == 3 ? record->table[2] : r;
  for (int32_t y = 0; y < s.height; ++y) {
    const uint8_t* in = s.Line(y);
    uint8_t* out = t.Line(y);
    if (s.spp == 1) {
      for (int32_t x = 0; x < s.width; ++x) out[x] = r[in[x]];
    } else if (s.lineOrder) {
      for (int32_t x = 0; x < s.width; ++x) {
        out[x] = r[in[x]];
        out[t.sync + x] = g[in[s.sync + x]];
        out[2 * t.sync + x] = b[in[2 * s.sync + x]];
      }
    } else {
      for (int32_t x = 0; x < 3 * s.width; x += 3) {
        out[x] = r[in[x]];
        out[x + 1] = g[in[x + 1]];
        out[x + 2] = b[in[x + 2]];
      }
    }
  }
  return RIZUR_OK;
}
