// Pages an application reads through the driver, compared with the emulator's drawing of the
// document side they show.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "qel_image_info.h"
#include "raster.h"

namespace kt_test {

// One page read: its record, a copy of its samples (grey, or colour in pixel order), its window
// and the code line the driver gives for it.
struct DriverPage {
  QELIMAGEINFO info;
  std::vector<uint8_t> samples;
  int32_t window = 0;
  std::string codeLine;
};

// A side turned a quarter (clockwise or not), as the driver's page assembly turns it.
inline kt_emu::Raster Turned(const kt_emu::Raster& r, bool clockwise) {
  kt_emu::Raster t(r.height, r.width, 1);
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) {
      const int tx = clockwise ? r.height - 1 - y : y, ty = clockwise ? x : r.width - 1 - x;
      t.Row(ty)[tx] = r.Gray(x, y);
    }
  return t;
}

// The correlation of a page's grey levels with a drawn side's over a grid (a bi-level page's set
// bits are dark, as the driver's pages have them; a colour page is read by its green).
inline double Match(const DriverPage& page, const kt_emu::Raster& drawn) {
  const QELIMAGEINFO& i = page.info;
  const int w = std::min<int>(i.lWidth, drawn.width), h = std::min<int>(i.lHeight, drawn.height);
  const int step = i.lSpp == 3 ? 3 : 1;
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  int n = 0;
  for (int y = 0; y < h; y += 3)
    for (int x = 0; x < w; x += 3, ++n) {
      const uint8_t* line = page.samples.data() + size_t(i.lSync) * y;
      const double a = i.lBps == 1 ? ((line[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255)
                                   : line[size_t(x) * step + (step == 3 ? 1 : 0)];
      const double b = drawn.Gray(x, y);
      sa += a, sb += b, saa += a * a, sbb += b * b, sab += a * b;
    }
  const double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
  return va <= 0 || vb <= 0 ? 0 : (sab - sa * sb / n) / std::sqrt(va * vb);
}

// How alike a page and a drawn side are: as drawn, or turned a quarter either way when the
// page's sizes are the side's crossed.
inline double Likeness(const DriverPage& page, const kt_emu::Raster& drawn) {
  if (page.info.lWidth == drawn.height && page.info.lHeight == drawn.width)
    return std::max(Match(page, Turned(drawn, true)), Match(page, Turned(drawn, false)));
  return Match(page, drawn);
}

// The shift (dx, dy) that lays a grey page best over a drawn side, each within `range` pixels:
// the page's pixel (x, y) shows the drawing's (x + dx, y + dy). Sampled on a grid; `best` gets
// the correlation at that shift.
inline void BestShift(const DriverPage& page, const kt_emu::Raster& drawn, int range, int& dx, int& dy,
                      double* best = nullptr) {
  const QELIMAGEINFO& i = page.info;
  double top = -2;
  dx = dy = 0;
  for (int sy = -range; sy <= range; ++sy)
    for (int sx = -range; sx <= range; ++sx) {
      double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
      int n = 0;
      for (int y = 0; y < i.lHeight; y += 3)
        for (int x = 0; x < i.lWidth; x += 3) {
          const int u = x + sx, v = y + sy;
          if (u < 0 || v < 0 || u >= drawn.width || v >= drawn.height) continue;
          const double a = page.samples[size_t(i.lSync) * y + size_t(x) * (i.lSpp == 3 ? 3 : 1)];
          const double b = drawn.Gray(u, v);
          sa += a, sb += b, saa += a * a, sbb += b * b, sab += a * b, ++n;
        }
      if (!n) continue;
      const double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
      const double r = va <= 0 || vb <= 0 ? 0 : (sab - sa * sb / n) / std::sqrt(va * vb);
      if (r > top) top = r, dx = sx, dy = sy;
    }
  if (best) *best = top;
}

// A page of a cheque fed turned, against the straight drawing of its side: with deskew on, the
// cheque straight (its size within 2 pixels, laid over the drawing within `shift` pixels, alike
// beyond `likeness`); off, the box of the turned cheque, which matches the straight drawing
// nowhere.
inline void ExpectStraightOnlyWithDeskew(const DriverPage& page, const kt_emu::Raster& drawn, bool deskew,
                                         int shift, double likeness) {
  int dx = 0, dy = 0;
  double r = 0;
  BestShift(page, drawn, 4, dx, dy, &r);
  if (deskew) {
    EXPECT_NEAR(drawn.width, page.info.lWidth, 2);
    EXPECT_NEAR(drawn.height, page.info.lHeight, 2);
    EXPECT_LE(std::abs(dx), shift);
    EXPECT_LE(std::abs(dy), shift);
    EXPECT_GT(r, likeness);
  } else {
    EXPECT_GT(page.info.lHeight, drawn.height + 30);
    EXPECT_LT(r, 0.5);
  }
}

}  // namespace kt_test
