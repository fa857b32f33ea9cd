// Small synthetic pages for the filter tests.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image.h"

namespace filter_test {

const double kPi = 3.14159265358979323846;

// An 8-bit one-sample page of w x h, lines of exactly w bytes, filled with `value`.
inline void Grey(CImage& im, int32_t w, int32_t h, uint8_t value, int32_t dpi = 200) {
  im.CreateEx(w, w, h, 8, 1, LINE_ORDER);
  std::memset(im.GetImage(), value, im.GetImageSize());
  im.SetResolution(dpi);
}

// An 8-bit page from rows of text: one character per pixel, '#' = dark (40), '.' = light (220).
inline void FromRows(CImage& im, const std::vector<const char*>& rows) {
  Grey(im, int32_t(std::strlen(rows[0])), int32_t(rows.size()), 220);
  for (size_t y = 0; y < rows.size(); ++y)
    for (int32_t x = 0; rows[y][x]; ++x) im.GetLinePointer(int32_t(y))[x] = rows[y][x] == '#' ? 40 : 220;
}

// A 1-bit page (set bits black) from rows of text, '#' = black.
inline void BitsFromRows(CImage& im, const std::vector<const char*>& rows) {
  const int32_t w = int32_t(std::strlen(rows[0]));
  im.CreateEx(w, (w + 31) / 32 * 4, int32_t(rows.size()), 1, 1, LINE_ORDER);
  std::memset(im.GetImage(), 0, im.GetImageSize());
  im.SetMinIsWhite(1);
  im.SetResolution(200);
  for (size_t y = 0; y < rows.size(); ++y)
    for (int32_t x = 0; x < w; ++x)
      if (rows[y][x] == '#') im.GetLinePointer(int32_t(y))[x >> 3] |= uint8_t(0x80 >> (x & 7));
}

inline bool Bit(const CImage& im, int32_t x, int32_t y) {
  return (im.GetLinePointer(y)[x >> 3] >> (7 - (x & 7))) & 1;
}

// The rows of a 1-bit page as text ('#' black).
inline std::vector<std::string> Rows(const CImage& im) {
  std::vector<std::string> out;
  for (int32_t y = 0; y < im.GetHeight(); ++y) {
    std::string row;
    for (int32_t x = 0; x < im.GetWidth(); ++x) row += Bit(im, x, y) ? '#' : '.';
    out.push_back(row);
  }
  return out;
}

inline int64_t CountBlack(const CImage& im) {
  int64_t n = 0;
  for (int32_t y = 0; y < im.GetHeight(); ++y)
    for (int32_t x = 0; x < im.GetWidth(); ++x) n += Bit(im, x, y);
  return n;
}

inline uint8_t At(const CImage& im, int32_t x, int32_t y) { return im.GetLinePointer(y)[x]; }

// Draws the upright document `doc` (8-bit) onto `page` turned clockwise by `angle` radians about
// its centre, which lands on (cx, cy); each page pixel is the mean of 3 x 3 samples, as a scan's
// edges are.
inline void DrawTurned(CImage& page, const CImage& doc, double angle, double cx, double cy) {
  const double c = std::cos(angle), s = std::sin(angle);
  const double dcx = (doc.GetWidth() - 1) / 2.0, dcy = (doc.GetHeight() - 1) / 2.0;
  for (int32_t y = 0; y < page.GetHeight(); ++y) {
    uint8_t* line = page.GetLinePointer(y);
    for (int32_t x = 0; x < page.GetWidth(); ++x) {
      int32_t sum = 0, inside = 0;
      for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) {
          double dx = x + i / 3.0 - cx, dy = y + j / 3.0 - cy;
          int32_t iu = int32_t(std::lround(dx * c + dy * s + dcx)), iv = int32_t(std::lround(-dx * s + dy * c + dcy));
          if (iu >= 0 && iv >= 0 && iu < doc.GetWidth() && iv < doc.GetHeight()) {
            sum += doc.GetLinePointer(iv)[iu];
            ++inside;
          }
        }
      if (inside) line[x] = uint8_t((sum + line[x] * (9 - inside) + 4) / 9);
    }
  }
}

}  // namespace filter_test
