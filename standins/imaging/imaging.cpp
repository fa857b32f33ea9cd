/*
 * Turns raw image lines into views, reduces them to grey values, and from those builds thresholds,
 * window statistics and a document mask, then finds the document's skew and resamples the page
 * through a coordinate map. DeskewPlain shows the whole path: mask, coarse angle, refined angle,
 * upright box, target-to-source map, warp. The warps walk the target and ask the map for a source
 * point, so a target pixel is written at most once and stays as it was when that point falls
 * outside the source. Large mask buffers pass from one mask to the next through a pool shared by
 * the whole process.
 */
#include "imaging.h"
#include "deskew.h"
#include "imaging_detail.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>

namespace kt_standin {

namespace {

// Fewest bytes one line can take, or one plane of a line in line order. Bits round up to whole
// bytes: a 1-bit line of 10 pixels needs (10 + 7) / 8 = 2.
int32_t PlaneBytes(int32_t width, int32_t bitsPerPixel, bool lineOrder) {
  if (bitsPerPixel == 1) return (width + 7) / 8;
  if (bitsPerPixel == 8 || lineOrder) return width;
  return width * 3;
}

}  // namespace

// Works on a local view and assigns it last, so the caller's view is unchanged when this returns
// false.
bool MakeView(const QELIMAGEINFO* info, View& view) {
  if (!info || !info->lpImage || info->lWidth <= 0 || info->lHeight <= 0) return false;
  const int32_t bps = info->lBps, spp = info->lSpp;
  if (!((bps == 1 && spp == 1) || (bps == 8 && (spp == 1 || spp == 3)))) return false;
  if (info->dwRGBOrder != PIXEL_ORDER && info->dwRGBOrder != LINE_ORDER) return false;
  View v;
  v.data = static_cast<uint8_t*>(info->lpImage);
  v.width = info->lWidth;
  v.height = info->lHeight;
  v.bps = bps;
  v.spp = spp;
  v.lineOrder = spp == 3 && info->dwRGBOrder == LINE_ORDER;
  v.sync = info->lSync;
  v.stride = v.lineOrder ? ptrdiff_t(v.sync) * 3 : v.sync;
  // PlaneBytes is at least 1 here, so this also turns away a zero or negative line size before the
  // next check casts the stride to unsigned.
  if (v.sync < PlaneBytes(v.width, bps * spp, v.lineOrder)) return false;
  if (uint64_t(v.stride) * uint64_t(v.height) > info->tImageSize) return false;
  view = v;
  return true;
}

// Checks nothing: the caller answers for the pointer and sizes. A depth other than 1 or 24 is
// taken as 8-bit with one sample. The const is cast away because a view serves for reading and
// writing alike, so a view of constant data must only be read.
View RawView(const void* data, int32_t width, int32_t height, int32_t bytesPerLine, int32_t bitsPerPixel,
             bool lineOrder) {
  View v;
  v.data = static_cast<uint8_t*>(const_cast<void*>(data));
  v.width = width;
  v.height = height;
  v.bps = bitsPerPixel == 1 ? 1 : 8;
  v.spp = bitsPerPixel == 24 ? 3 : 1;
  v.lineOrder = lineOrder && v.spp == 3;
  v.sync = bytesPerLine;
  v.stride = v.lineOrder ? ptrdiff_t(bytesPerLine) * 3 : bytesPerLine;
  return v;
}

void GreyLine(const View& v, int32_t y, uint8_t* out) {
  const uint8_t* line = v.Line(y);
  if (v.bps == 1) {
    // Eight pixels a byte from a table of the bytes' grey values.
    struct Spread {
      uint8_t grey[256][8];
      Spread() {
        for (int b = 0; b < 256; ++b)
          for (int i = 0; i < 8; ++i) grey[b][i] = (b >> (7 - i)) & 1 ? 0 : 255;
      }
    };
    static const Spread spread;
    const int32_t whole = v.width / 8;
    for (int32_t i = 0; i < whole; ++i) std::memcpy(out + 8 * ptrdiff_t(i), spread.grey[line[i]], 8);
    // The pixels of a last, partly used byte go one by one, so nothing is written past out[width -
    // 1]. A width of 10 takes one table entry and then pixels 8 and 9.
    for (int32_t x = whole * 8; x < v.width; ++x) out[x] = GetBit(line, x) ? 0 : 255;
  } else if (v.spp == 1) {
    std::memcpy(out, line, size_t(v.width));
  } else if (v.lineOrder) {
    const uint8_t *r = line, *g = line + v.sync, *b = line + 2 * ptrdiff_t(v.sync);
    // The weights add up to 128, so the shift by 7 keeps white at exactly 255.
    for (int32_t x = 0; x < v.width; ++x) out[x] = uint8_t((38 * r[x] + 76 * g[x] + 14 * b[x]) >> 7);
  } else {
    for (int32_t x = 0; x < v.width; ++x, line += 3)
      out[x] = uint8_t((38 * line[0] + 76 * line[1] + 14 * line[2]) >> 7);
  }
}

void GreyHistogram(const View& v, uint32_t* histogram, int32_t step) {
  std::fill(histogram, histogram + 256, 0u);
  std::vector<uint8_t> grey(size_t(v.width));
  if (step < 1) step = 1;
  for (int32_t y = 0; y < v.height; y += step) {
    GreyLine(v, y, grey.data());
    for (int32_t x = 0; x < v.width; x += step) ++histogram[grey[size_t(x)]];
  }
}

// Tries each split t with running sums of the lower class, the upper class being the total less
// the lower, and keeps the t with the largest between-class variance. Splits that leave a class
// empty are skipped, so a single-valued histogram never sets a best score and gets 128.
int32_t OtsuThreshold(const uint32_t* h) {
  double total = 0, sum = 0;
  for (int i = 0; i < 256; ++i) {
    total += h[i];
    sum += double(i) * h[i];
  }
  if (total <= 0) return 128;
  double below = 0, belowSum = 0, best = -1;
  int32_t threshold = 128;
  for (int t = 1; t < 256; ++t) {
    below += h[t - 1];
    belowSum += double(t - 1) * h[t - 1];
    double above = total - below;
    if (below <= 0 || above <= 0) continue;
    double m0 = belowSum / below, m1 = (sum - belowSum) / above;
    double between = below * above * (m0 - m1) * (m0 - m1);
    // Strictly greater, so the first of several equal splits is kept; the walk across the gap
    // below relies on starting from its lower end.
    if (between > best) {
      best = between;
      threshold = t;
    }
  }
  if (best <= 0) return 128;
  // The middle of the gap when the classes are apart: the last threshold with the same score.
  int32_t last = threshold;
  while (last < 255 && h[last] == 0) ++last;
  // With only the values 50 and 200 present, the first best split is 51, the walk stops at 200,
  // and the result is 125.
  return (threshold + last) / 2;
}

// Builds summed-area tables: entry (y + 1, x + 1) holds the sum over all pixels above and left of
// that corner, pixel (x, y) included. The extra first row and column stay 0, so windows touching
// the top or left edge need no special case.
LocalStats::LocalStats(const View& view)
    : width_(view.width), height_(view.height), grey_(size_t(view.width) * size_t(view.height)),
      sum_(size_t(view.width + 1) * size_t(view.height + 1)), sq_(sum_.size()) {
  const size_t w1 = size_t(width_) + 1;
  for (int32_t y = 0; y < height_; ++y) {
    uint8_t* g = &grey_[size_t(y) * size_t(width_)];
    GreyLine(view, y, g);
    uint64_t rowSum = 0, rowSq = 0;
    for (int32_t x = 0; x < width_; ++x) {
      rowSum += g[x];
      rowSq += uint64_t(g[x]) * g[x];
      sum_[(y + 1) * w1 + x + 1] = sum_[y * w1 + x + 1] + rowSum;
      sq_[(y + 1) * w1 + x + 1] = sq_[y * w1 + x + 1] + rowSq;
    }
  }
}

// Four table lookups give the sums whatever the radius. The window is cut to the image and n
// counts only what is left: at pixel (0, 0) with r = 1 in a large image, n is 4, not 9. The point
// should lie in the image, or n may be 0 and the callers' divisions fail.
void LocalStats::Sums(int32_t x, int32_t y, int32_t r, double& sum, double& squares, double& n) const {
  const size_t w1 = size_t(width_) + 1;
  int32_t x0 = std::max(0, x - r), y0 = std::max(0, y - r);
  int32_t x1 = std::min(width_, x + r + 1), y1 = std::min(height_, y + r + 1);
  n = double(x1 - x0) * double(y1 - y0);
  auto box = [&](const std::vector<uint64_t>& s) {
    return double(s[y1 * w1 + x1] + s[y0 * w1 + x0] - s[y0 * w1 + x1] - s[y1 * w1 + x0]);
  };
  sum = box(sum_);
  squares = box(sq_);
}

void LocalStats::Window(int32_t x, int32_t y, int32_t r, double& mean, double& deviation) const {
  double sum, squares, n;
  Sums(x, y, r, sum, squares, n);
  mean = sum / n;
  // Rounding can bring the variance of a flat window slightly below zero, hence the test before
  // the square root.
  double variance = squares / n - mean * mean;
  deviation = variance > 0 ? std::sqrt(variance) : 0;
}

int32_t LocalStats::Mean(int32_t x, int32_t y, int32_t r) const {
  const size_t w1 = size_t(width_) + 1;
  int32_t x0 = std::max(0, x - r), y0 = std::max(0, y - r);
  int32_t x1 = std::min(width_, x + r + 1), y1 = std::min(height_, y + r + 1);
  const uint64_t n = uint64_t(x1 - x0) * uint64_t(y1 - y0);
  const uint64_t sum = sum_[y1 * w1 + x1] + sum_[y0 * w1 + x0] - sum_[y0 * w1 + x1] - sum_[y1 * w1 + x0];
  // Adding n / 2 rounds to the nearest integer: a sum of 10 over 4 pixels gives 12 / 4 = 3.
  return int32_t((sum + n / 2) / n);
}

namespace {

struct MaskBlocks {
  std::vector<uint8_t> on, grey;
};

detail::ScratchPool<MaskBlocks>& MaskPool() {
  static detail::ScratchPool<MaskBlocks> pool;
  return pool;
}

}  // namespace

// Hands both buffers to the pool unless the mask is small or the pool already holds four or more.
// If the holder cannot be allocated, the vectors are simply freed as usual, so the destructor does
// not throw for that.
Mask::~Mask() {
  const size_t kSmallest = 64 * 1024, kMostKept = 4;
  if (on.capacity() < kSmallest || MaskPool().Kept() >= kMostKept) return;
  std::unique_ptr<MaskBlocks> blocks(new (std::nothrow) MaskBlocks);
  if (!blocks) return;
  blocks->on.swap(on);
  blocks->grey.swap(grey);
  MaskPool().Give(std::move(blocks));
}

Mask DocumentMask(const View& view, int32_t threshold) {
  Mask m;
  {
    // Reused buffers may still hold an earlier mask's values. That does no harm, because after the
    // resize each element of both is overwritten below.
    std::unique_ptr<MaskBlocks> blocks = MaskPool().Take();
    m.on.swap(blocks->on);
    m.grey.swap(blocks->grey);
  }
  m.width = view.width;
  m.height = view.height;
  m.on.resize(size_t(view.width) * size_t(view.height));
  m.grey.resize(m.on.size());
  for (int32_t y = 0; y < view.height; ++y) GreyLine(view, y, &m.grey[size_t(y) * size_t(view.width)]);
  uint32_t h[256] = {};
  for (uint8_t g : m.grey) ++h[g];
  if (threshold <= 0) threshold = OtsuThreshold(h);
  double n0 = 0, s0 = 0, n1 = 0, s1 = 0;
  for (int i = 0; i < 256; ++i) {
    if (i < threshold) {
      n0 += h[i];
      s0 += double(i) * h[i];
    } else {
      n1 += h[i];
      s1 += double(i) * h[i];
    }
  }
  // A side without pixels keeps its default mean (0 for the backdrop, 255 for the paper), which
  // also avoids dividing by zero.
  if (n0 > 0) m.backdrop = s0 / n0;
  if (n1 > 0) m.paper = s1 / n1;
  for (size_t i = 0; i < m.on.size(); ++i) m.on[i] = m.grey[i] >= threshold;
  return m;
}

// Places the grey value linearly between the two means: with backdrop 20 and paper 220, a grey of
// 70 gives 0.25. When the means are less than one level apart the division would mean nothing, so
// the plain mask decides.
double Mask::Cover(int32_t x, int32_t y) const {
  if (paper - backdrop < 1) return At(x, y) ? 1 : 0;
  double c = (grey[size_t(y) * size_t(width) + size_t(x)] - backdrop) / (paper - backdrop);
  return c < 0 ? 0 : (c > 1 ? 1 : c);
}

Box MaskBounds(const Mask& mask, int32_t minimum) { return detail::MaskBounds(mask, minimum); }

// Shared with the fast deskew (imaging_detail.h).
namespace detail {

// Sum of squares of the projections onto lines and columns turned by -angle, in bins as wide
// as the grid (finer bins would favour the grid's own direction).
double Sharpness(const EdgePoints& e, double angle, int32_t range, std::vector<uint32_t>& rows,
                 std::vector<uint32_t>& cols) {
  // Dividing by the step here turns the points into grid units, so one bin is one grid step wide.
  const double c = std::cos(angle) / e.step, s = std::sin(angle) / e.step;
  std::fill(rows.begin(), rows.end(), 0u);
  std::fill(cols.begin(), cols.end(), 0u);
  for (size_t i = 0; i < e.x.size(); ++i) {
    double x = e.x[i], y = e.y[i];
    // Adding range shifts negative bins to valid indices: index 0 stands for bin -range.
    ++rows[size_t(std::lround(-x * s + y * c) + range)];
    ++cols[size_t(std::lround(x * c + y * s) + range)];
  }
  double score = 0;
  // Squaring rewards concentration: four points in one bin score 16, but two and two score 8. An
  // edge parallel to the bins therefore stands out.
  for (uint32_t n : rows) score += double(n) * n;
  for (uint32_t n : cols) score += double(n) * n;
  return score;
}

// Two passes: the full span in steps of 0.005, then 0.005 either side of the best in steps of
// 0.001. The second pass is not clipped, so the result can exceed maxAngle by up to 0.005. A mask
// without boundary points gives 0.
double ProjectionSkew(const Mask& mask, double maxAngle) {
  EdgePoints e = Boundary(mask);
  if (e.x.empty()) return 0;
  int32_t range = mask.width + mask.height + 2;
  std::vector<uint32_t> rows(size_t(2 * range + 1)), cols(rows.size());
  double centre = 0, step = 0.005, span = maxAngle;
  for (int pass = 0; pass < 2; ++pass) {
    double bestScore = -1, found = centre;
    // The small slack keeps the last angle of the span when the repeated additions round slightly
    // upwards.
    for (double a = centre - span; a <= centre + span + 1e-12; a += step) {
      double score = Sharpness(e, a, range, rows, cols);
      if (score > bestScore) {
        bestScore = score;
        found = a;
      }
    }
    centre = found;
    span = step;
    step /= 5;
  }
  return centre;
}

// Slope b of v = a + b u through the points, refitted without those more than 1.5 away;
// false with fewer than 8 points left.
bool FitSlope(std::vector<double> u, std::vector<double> v, double& slope, size_t& used) {
  // Each round fits by least squares, then keeps the points within 1.5 of the line, measured along
  // v. It ends early once nothing is dropped. After a third round that still drops points, the
  // slope is that of the set before the last removal, while `used` counts those left. The outputs
  // count only when the result is true.
  for (int round = 0; round < 3; ++round) {
    const size_t n = u.size();
    if (n < 8) return false;
    double su = 0, sv = 0, suu = 0, suv = 0;
    for (size_t i = 0; i < n; ++i) {
      su += u[i];
      sv += v[i];
      suu += u[i] * u[i];
      suv += u[i] * v[i];
    }
    // Zero when all u are equal, where no slope exists.
    const double d = n * suu - su * su;
    if (std::fabs(d) < 1e-9) return false;
    slope = (n * suv - su * sv) / d;
    const double a = (sv - slope * su) / n;
    std::vector<double> ku, kv;
    for (size_t i = 0; i < n; ++i)
      if (std::fabs(v[i] - a - slope * u[i]) <= 1.5) {
        ku.push_back(u[i]);
        kv.push_back(v[i]);
      }
    used = ku.size();
    if (ku.size() == n) return true;
    u.swap(ku);
    v.swap(kv);
  }
  return used >= 8;
}

}  // namespace detail

double EstimateSkew(const Mask& mask, double maxAngle) {
  return detail::EdgeSkew(mask, detail::ProjectionSkew(mask, maxAngle));
}

// Counts document pixels per turned column and row about the image centre, then leaves the box and
// its centre to BoxOfProjections. A turned offset is at most (width + height) / 2 in size, so the
// shifted index stays within the 2 range + 1 bins.
Box UprightBox(const Mask& mask, double skew, int32_t minimum, double& centreX, double& centreY) {
  const double c = std::cos(skew), s = std::sin(skew);
  const double cx = mask.width / 2.0, cy = mask.height / 2.0;
  int32_t range = mask.width + mask.height + 2;
  std::vector<int32_t> rows(size_t(2 * range + 1), 0), cols(rows.size(), 0);
  for (int32_t y = 0; y < mask.height; ++y)
    for (int32_t x = 0; x < mask.width; ++x)
      if (mask.At(x, y)) {
        double dx = x - cx, dy = y - cy;
        ++cols[size_t(std::lround(dx * c + dy * s) + range)];
        ++rows[size_t(std::lround(-dx * s + dy * c) + range)];
      }
  return detail::BoxOfProjections(cols.data(), rows.data(), rows.size(), minimum, range, cx, cy, c, s, centreX,
                                  centreY);
}

namespace {

// One target pixel from source point (sx, sy), which lies inside the source.
void SampleInto(const View& s, double sx, double sy, const View& t, uint8_t* tline, int32_t x) {
  // The layout is chosen from the source alone, so the target must have the same depth, sample
  // count and order. Adding 0.5 and truncating rounds correctly only because callers clamp the
  // point to 0 or more.
  if (s.bps == 1) {
    int32_t ix = std::min(s.width - 1, int32_t(sx + 0.5)), iy = std::min(s.height - 1, int32_t(sy + 0.5));
    SetBit(tline, x, GetBit(s.Line(iy), ix));
    return;
  }
  int32_t ix = int32_t(sx), iy = int32_t(sy);
  double fx = sx - ix, fy = sy - iy;
  // At the last column or line the neighbour is the pixel itself, so the blend never reads outside
  // the image.
  int32_t ix1 = std::min(ix + 1, s.width - 1), iy1 = std::min(iy + 1, s.height - 1);
  const uint8_t *l0 = s.Line(iy), *l1 = s.Line(iy1);
  auto mix = [&](const uint8_t* a, const uint8_t* b, int32_t i0, int32_t i1) {
    double top = a[i0] + (a[i1] - a[i0]) * fx, bottom = b[i0] + (b[i1] - b[i0]) * fx;
    return uint8_t(top + (bottom - top) * fy + 0.5);
  };
  if (s.spp == 1) {
    tline[x] = mix(l0, l1, ix, ix1);
  } else if (s.lineOrder) {
    for (int p = 0; p < 3; ++p)
      tline[ptrdiff_t(p) * t.sync + x] = mix(l0 + ptrdiff_t(p) * s.sync, l1 + ptrdiff_t(p) * s.sync, ix, ix1);
  } else {
    for (int p = 0; p < 3; ++p) tline[3 * x + p] = mix(l0 + p, l1 + p, 3 * ix, 3 * ix1);
  }
}

// Pixel centres sit on whole coordinates, so the image reaches half a pixel beyond the outer
// centres. Callers raise the slightly negative points this admits to 0.
bool Inside(const View& s, double sx, double sy) {
  return sx > -0.5 && sy > -0.5 && sx < s.width - 0.5 && sy < s.height - 0.5;
}

// 8-bit one-sample lines in 16.16 fixed point.
void WarpAffineGrey(const View& s, const View& t, const double m[6]) {
  const int64_t one = 65536;
  const int64_t dx = std::llround(m[0] * one), dy = std::llround(m[3] * one);
  const int64_t limX = int64_t(s.width - 1) * one, limY = int64_t(s.height - 1) * one;
  for (int32_t y = 0; y < t.height; ++y) {
    uint8_t* out = t.Line(y);
    // Each line's start is computed afresh, so the rounding error of dx and dy builds up only
    // along a line: at most half a unit a pixel, or 1/32 pixel after 4096 pixels.
    int64_t X = std::llround((m[1] * y + m[2]) * one), Y = std::llround((m[4] * y + m[5]) * one);
    for (int32_t x = 0; x < t.width; ++x, X += dx, Y += dy) {
      if (X < -one / 2 || Y < -one / 2 || X >= limX + one / 2 || Y >= limY + one / 2) continue;
      int64_t cx = X < 0 ? 0 : (X > limX ? limX : X), cy = Y < 0 ? 0 : (Y > limY ? limY : Y);
      int32_t ix = int32_t(cx >> 16), iy = int32_t(cy >> 16);
      // The top eight fraction bits become the weights: 1.5 is 98304, giving ix = 1 and fx = 128.
      uint32_t fx = uint32_t(cx >> 8) & 255, fy = uint32_t(cy >> 8) & 255;
      const uint8_t* p0 = s.Line(iy) + ix;
      const uint8_t* p1 = iy + 1 < s.height ? p0 + s.stride : p0;
      // An offset of 0 in the last column rereads the same pixel instead of stepping past the
      // line.
      uint32_t right = ix + 1 < s.width ? 1 : 0;
      uint32_t top = p0[0] * (256 - fx) + p0[right] * fx;
      uint32_t bottom = p1[0] * (256 - fx) + p1[right] * fx;
      // The four weights add up to 65536, so adding 32768 before the shift rounds to nearest, and
      // the sum fits 32 bits even for white.
      out[x] = uint8_t((top * (256 - fy) + bottom * fy + 32768) >> 16);
    }
  }
}

}  // namespace

void WarpAffine(const View& s, const View& t, const double m[6]) {
  if (s.bps == 8 && s.spp == 1 && t.bps == 8 && t.spp == 1) {
    WarpAffineGrey(s, t, m);
    return;
  }
  for (int32_t y = 0; y < t.height; ++y) {
    uint8_t* line = t.Line(y);
    for (int32_t x = 0; x < t.width; ++x) {
      double sx = m[0] * x + m[1] * y + m[2], sy = m[3] * x + m[4] * y + m[5];
      if (Inside(s, sx, sy)) SampleInto(s, std::max(0.0, sx), std::max(0.0, sy), t, line, x);
    }
  }
}

void WarpProjective(const View& s, const View& t, const double m[8]) {
  for (int32_t y = 0; y < t.height; ++y) {
    uint8_t* line = t.Line(y);
    for (int32_t x = 0; x < t.width; ++x) {
      double w = m[6] * x + m[7] * y + 1;
      // The map has no finite source point where the divisor vanishes, so the target pixel is left
      // alone.
      if (std::fabs(w) < 1e-12) continue;
      double sx = (m[0] * x + m[1] * y + m[2]) / w, sy = (m[3] * x + m[4] * y + m[5]) / w;
      if (Inside(s, sx, sy)) SampleInto(s, std::max(0.0, sx), std::max(0.0, sy), t, line, x);
    }
  }
}

void WarpQuad(const View& s, const View& t, const double c[8]) {
  // Dividing by size - 1 puts the outermost target pixels exactly on the corners. A target one
  // pixel wide or high stays at the left or top edge.
  const double du = t.width > 1 ? 1.0 / (t.width - 1) : 0, dv = t.height > 1 ? 1.0 / (t.height - 1) : 0;
  for (int32_t y = 0; y < t.height; ++y) {
    uint8_t* line = t.Line(y);
    const double v = y * dv;
    for (int32_t x = 0; x < t.width; ++x) {
      const double u = x * du;
      const double a = (1 - u) * (1 - v), b = u * (1 - v), d = (1 - u) * v, e = u * v;
      double sx = a * c[0] + b * c[2] + d * c[4] + e * c[6], sy = a * c[1] + b * c[3] + d * c[5] + e * c[7];
      if (Inside(s, sx, sy)) SampleInto(s, std::max(0.0, sx), std::max(0.0, sy), t, line, x);
    }
  }
}

// The offsets are solved so that (tcx, tcy) maps to (scx, scy). With angle 0, source (50, 40) and
// target (10, 10), m[2] is 40 and m[5] is 30.
void RotationMap(double angle, double scx, double scy, double tcx, double tcy, double m[6]) {
  const double c = std::cos(angle), s = std::sin(angle);
  m[0] = c;
  m[1] = -s;
  m[2] = scx - c * tcx + s * tcy;
  m[3] = s;
  m[4] = c;
  m[5] = scy - s * tcx - c * tcy;
}

Deskewed DeskewPlain(const View& s, const View& t, int32_t minimum) {
  Deskewed result;
  Mask mask = DocumentMask(s);
  result.projected = detail::ProjectionSkew(mask, 0.35);
  const double skew = detail::EdgeSkew(mask, result.projected);
  double cx = 0, cy = 0;
  Box box = UprightBox(mask, skew, minimum, cx, cy);
  if (box.width <= 0 || box.height <= 0) {
    // No box was found: the target is untouched, and of the measurements only `projected` has been
    // filled in.
    result.status = 4;
    return result;
  }
  double m[6];
  // Target pixels count from 0, so a box 101 wide has its middle at 50; this lays the box's
  // left-top pixel on the target's.
  RotationMap(skew, cx, cy, (box.width - 1) / 2.0, (box.height - 1) / 2.0, m);
  WarpAffine(s, t, m);
  result.skew = skew;
  result.box = box;
  return result;
}

}  // namespace kt_standin
