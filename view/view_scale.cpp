/*
 * Fits a page into a window, spreads items over slots and widens 1-bit and 4-bit rows to 8-bit
 * grey, all in integers. No function keeps state between calls, and the caller supplies the
 * output. RowTo8Bit writes nothing for depths other than 1 and 4.
 */
#include "view_scale.h"

void FitDisplaySize(int64_t cw, int64_t ch, int64_t w, int64_t h, int32_t* dw, int32_t* dh) {
  *dw = 0;
  *dh = 0;
  if (cw <= 0 || ch <= 0 || w <= 0 || h <= 0) return;
  const int64_t byHeight = w * ch / h;
  const int64_t byWidth = h * cw / w;
  *dw = int32_t(cw < byHeight ? cw : byHeight);
  *dh = int32_t(ch < byWidth ? ch : byWidth);
}

void SpreadCounts(int32_t s, int32_t n, std::vector<int32_t>& counts) {
  counts.assign(size_t(s > 0 ? s : 1), 0);
  if (s < 1 || n < 1) return;
  const int64_t S = s - 1, I = n - 1;
  int64_t e1 = 0, e2 = 0, steps = S + I;
  size_t slot = 0;
  counts[0] = 1;
  const bool diagonal = (S > I && S < 2 * I) || (I > S && I < 2 * S);
  auto next = [&] {
    if (slot + 1 < counts.size()) ++slot;
  };
  while (steps > 0) {
    --steps;
    if (e1 > e2) {
      ++counts[slot];
      e2 += S;
    } else if (e1 < e2) {
      next();
      e1 += I;
    } else if (S > I) {
      if (diagonal) {
        ++counts[slot];
        e2 += S;
        --steps;
      }
      next();
      e1 += I;
    } else if (S < I) {
      ++counts[slot];
      e2 += S;
      if (diagonal) {
        next();
        e1 += I;
        --steps;
      }
    } else {
      next();
      --steps;
      ++counts[slot];
    }
  }
}

void RowTo8Bit(const uint8_t* source, int32_t bps, int32_t width, uint8_t* target) {
  if (bps == 1) {
    for (int32_t x = 0; x < width; ++x) target[x] = (source[x >> 3] & (0x80 >> (x & 7))) ? 0 : 255;
  } else if (bps == 4) {
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t b = source[x >> 1];
      target[x] = uint8_t(((x & 1) ? (b & 0x0F) : (b >> 4)) * 17);
    }
  }
}
