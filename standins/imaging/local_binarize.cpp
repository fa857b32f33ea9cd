// The plain forms of the neighbourhood binarizers: every pixel's window from LocalStats.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "local_binarize.h"

namespace kt_standin {

// Solved for one pixel, mean 200 and scale 115 give 200 x 115 - 1024 = 21976, so grey 171 (21888)
// turns black and 172 (22016) stays clear.
void BackgroundBitsPlain(const View& s, const View& t, int32_t scale) {
  LocalStats stats(s);
  const int32_t r = 15;
  PackBits(t, [&](int32_t x, int32_t y) {
    // The size test must come before any read of the source, since the target may reach past its
    // last line or column.
    if (x >= s.width || y >= s.height) return false;
    return stats.Grey(y)[x] * 128 < stats.Mean(x, y, r) * scale - 8 * 128;
  });
}

void EdgeBitsPlain(const View& s, const View& t, int32_t dark, int32_t strength) {
  LocalStats stats(s);
  // Clamps the coordinates, so the Sobel terms at x = 0 read column 0 again in place of column -1.
  auto g = [&](int32_t x, int32_t y) {
    x = std::min(std::max(x, 0), s.width - 1);
    y = std::min(std::max(y, 0), s.height - 1);
    return int32_t(stats.Grey(y)[x]);
  };
  PackBits(t, [&](int32_t x, int32_t y) {
    if (x >= s.width || y >= s.height) return false;
    int32_t v = g(x, y);
    if (v < dark - 64) return true;
    int32_t gx = g(x + 1, y - 1) + 2 * g(x + 1, y) + g(x + 1, y + 1) - g(x - 1, y - 1) - 2 * g(x - 1, y) - g(x - 1, y + 1);
    int32_t gy = g(x - 1, y + 1) + 2 * g(x, y + 1) + g(x + 1, y + 1) - g(x - 1, y - 1) - 2 * g(x, y - 1) - g(x + 1, y - 1);
    // The division drops the remainder, so reaching `strength` is the same as the undivided sum
    // reaching 4 x strength.
    int32_t magnitude = (std::abs(gx) + std::abs(gy)) / 4;
    return magnitude >= strength && v < stats.Mean(x, y, 2);
  });
}

void TableBitsPlain(const View& s, const View& t, int32_t level) {
  LocalStats stats(s);
  PackBits(t, [&](int32_t px, int32_t py) {
    double mean, deviation;
    stats.Window(px, py, 12, mean, deviation);
    // Halved as a double, so odd levels count: mean 180 and level 5 give 172.5, and 173 is the
    // first light grey.
    return stats.Grey(py)[px] >= mean - 10 + level / 2.0;
  });
}

// Not inlined: the fast form decides the pixels too near the threshold for its own arithmetic
// with the very instructions the plain form uses.
__attribute__((noinline)) bool SauvolaLight(int32_t v, double sum, double squares, double n,
                                            const SauvolaParameters& p) {
  double mean = sum / n;
  double variance = squares / n - mean * mean;
  // Rounding can leave a flat window a variance just below zero, which must not reach the square
  // root.
  double deviation = variance > 0 ? std::sqrt(variance) : 0;
  // With k 0.1, range 128 and mean 200, a flat window's threshold is 180; a deviation of 64 raises
  // it to 190.
  return v >= mean * (1 + p.k * (deviation / p.range - 1));
}

void SauvolaBitsPlain(const View& s, const View& t, const SauvolaParameters& p) {
  LocalStats stats(s);
  PackBits(t, [&](int32_t x, int32_t y) {
    int32_t v = stats.Grey(y)[x];
    if (v >= p.whiteLimit) return true;
    if (v <= p.blackLimit) return false;
    double sum, squares, n;
    stats.Sums(x, y, p.radius, sum, squares, n);
    return SauvolaLight(v, sum, squares, n, p);
  });
}

}  // namespace kt_standin
