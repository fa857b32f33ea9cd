// The fast deskew: the plain form's steps with their blocks reused from call to call, the
// projection scores summed as the bins fill (each point adds 2 k + 1 to the square of a bin that
// held k, so only the touched bins are cleared) and the projections computed in vector loops.
// Every score and bin is the plain form's own, so the skew, the box and the bytes are too.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "Deskew.h"
#include "ImagingDetail.h"
#include "LocalBinarize.h"

namespace kt_standin {

namespace {

struct DeskewLoops {
  void (*pointBins)(int32_t*, int32_t*, const float*, const float*, int32_t, double, double, int32_t);
  void (*lineBins)(int32_t*, int32_t*, int32_t, int32_t, double, double, double, double, int32_t);
  void (*threshold)(uint8_t*, const uint8_t*, int32_t, int32_t);
};

namespace base {
#include "DeskewRows.inc"
}  // namespace base

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define KT_WIDE_LOOPS 1
#if !defined(__SSE2__)
#pragma GCC push_options
#pragma GCC target("sse2,fpmath=sse")
namespace sse2 {
#include "DeskewRows.inc"
}  // namespace sse2
#pragma GCC pop_options
#endif
#pragma GCC push_options
#pragma GCC target("avx2,fpmath=sse")
namespace avx2 {
#include "DeskewRows.inc"
}  // namespace avx2
#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512bw,avx512vl,avx512dq,prefer-vector-width=512,fpmath=sse")
namespace avx512 {
#include "DeskewRows.inc"
}  // namespace avx512
#pragma GCC pop_options
#endif

const DeskewLoops& Loops() {
  switch (VectorLevel()) {
#if defined(KT_WIDE_LOOPS)
    case Vectors::kAvx512: return avx512::kLoops;
    case Vectors::kAvx2: return avx2::kLoops;
#if !defined(__SSE2__)
    case Vectors::kSse2: return sse2::kLoops;
#endif
#endif
    default: return base::kLoops;
  }
}

struct Scratch {
  std::vector<uint8_t> grey, on;
  std::vector<uint32_t> lineCounts, columnCounts;  // all zero between uses
  std::vector<int32_t> lineBins, columnBins, lines, columns;
};

// The document on its backdrop as the plain form's Mask sees it, read from the grey lines (the
// source's own for 8-bit one-sample pages) against the threshold.
struct GreyMask {
  int32_t width = 0, height = 0, threshold = 0;
  const uint8_t* grey = nullptr;
  ptrdiff_t stride = 0;
  double backdrop = 0, paper = 255;
  const uint8_t* Line(int32_t y) const { return grey + ptrdiff_t(y) * stride; }
  bool At(int32_t x, int32_t y) const { return Line(y)[x] >= threshold; }
  double Cover(int32_t x, int32_t y) const {
    if (paper - backdrop < 1) return At(x, y) ? 1 : 0;
    double c = (Line(y)[x] - backdrop) / (paper - backdrop);
    return c < 0 ? 0 : (c > 1 ? 1 : c);
  }
};

class Pool {
 public:
  std::unique_ptr<Scratch> Take() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_free.empty()) return std::unique_ptr<Scratch>(new Scratch);
    std::unique_ptr<Scratch> s = std::move(m_free.back());
    m_free.pop_back();
    return s;
  }
  void Give(std::unique_ptr<Scratch> s) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_free.push_back(std::move(s));
  }

 private:
  std::mutex m_lock;
  std::vector<std::unique_ptr<Scratch>> m_free;
};

// Freed when the library holding it is unloaded (the driver loads an engine for each filter).
Pool& ThePool() {
  static Pool pool;
  return pool;
}

// DocumentMask's threshold and sides, without copying 8-bit one-sample lines.
GreyMask MaskOf(const View& view, Scratch& scratch) {
  GreyMask m;
  m.width = view.width;
  m.height = view.height;
  if (view.bps == 8 && view.spp == 1) {
    m.grey = view.data;
    m.stride = view.stride;
  } else {
    const size_t n = size_t(view.width) * size_t(view.height);
    if (scratch.grey.size() < n) scratch.grey.resize(n);
    for (int32_t y = 0; y < view.height; ++y) GreyLine(view, y, &scratch.grey[size_t(y) * size_t(view.width)]);
    m.grey = scratch.grey.data();
    m.stride = view.width;
  }
  // Four tables so that runs of one value do not wait on each other.
  uint32_t part[4][256] = {};
  for (int32_t y = 0; y < view.height; ++y) {
    const uint8_t* g = m.Line(y);
    int32_t x = 0;
    for (; x + 4 <= view.width; x += 4) {
      ++part[0][g[x]];
      ++part[1][g[x + 1]];
      ++part[2][g[x + 2]];
      ++part[3][g[x + 3]];
    }
    for (; x < view.width; ++x) ++part[0][g[x]];
  }
  uint32_t h[256];
  for (int v = 0; v < 256; ++v) h[v] = part[0][v] + part[1][v] + part[2][v] + part[3][v];
  m.threshold = OtsuThreshold(h);
  double n0 = 0, s0 = 0, n1 = 0, s1 = 0;
  for (int v = 0; v < 256; ++v) {
    if (v < m.threshold) {
      n0 += h[v];
      s0 += double(v) * h[v];
    } else {
      n1 += h[v];
      s1 += double(v) * h[v];
    }
  }
  if (n0 > 0) m.backdrop = s0 / n0;
  if (n1 > 0) m.paper = s1 / n1;
  return m;
}

uint32_t* Zeroed(std::vector<uint32_t>& v, size_t n) {
  if (v.size() < n) v.assign(n, 0u);
  return v.data();
}

template <class T>
T* Sized(std::vector<T>& v, size_t n) {
  if (v.size() < n) v.resize(n);
  return v.data();
}

double ProjectionSkew(const GreyMask& mask, double maxAngle, Scratch& scratch, const DeskewLoops& loops) {
  detail::EdgePoints e = detail::Boundary(mask);
  if (e.x.empty()) return 0;
  const int32_t range = mask.width + mask.height + 2;
  const int32_t n = int32_t(e.x.size());
  uint32_t* rows = Zeroed(scratch.lineCounts, size_t(2 * range + 1));
  uint32_t* cols = Zeroed(scratch.columnCounts, size_t(2 * range + 1));
  int32_t* rowBins = Sized(scratch.lineBins, size_t(n));
  int32_t* colBins = Sized(scratch.columnBins, size_t(n));
  auto sharpness = [&](double angle) {
    const double c = std::cos(angle) / e.step, s = std::sin(angle) / e.step;
    loops.pointBins(rowBins, colBins, e.x.data(), e.y.data(), n, c, s, range);
    // Adding r to a bin of k adds 2 k r + r^2 to its square. The points come line by line: their
    // line bins in runs.
    uint64_t score = 0;
    int32_t bin = rowBins[0];
    uint64_t run = 0;
    for (int32_t i = 0; i < n; ++i) {
      if (rowBins[i] != bin) {
        score += run * (2 * uint64_t(rows[bin]) + run);
        rows[bin] += uint32_t(run);
        bin = rowBins[i];
        run = 0;
      }
      ++run;
    }
    score += run * (2 * uint64_t(rows[bin]) + run);
    rows[bin] += uint32_t(run);
    for (int32_t i = 0; i < n; ++i) score += 2 * uint64_t(cols[colBins[i]]++) + 1;
    for (int32_t i = 0; i < n; ++i) rows[rowBins[i]] = 0;
    for (int32_t i = 0; i < n; ++i) cols[colBins[i]] = 0;
    return double(score);  // below 2^53: the plain form's sum of doubles is exact too
  };
  double centre = 0, step = 0.005, span = maxAngle;
  for (int pass = 0; pass < 2; ++pass) {
    double bestScore = -1, found = centre;
    for (double a = centre - span; a <= centre + span + 1e-12; a += step) {
      double score = sharpness(a);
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

Box UprightBox(const GreyMask& mask, double skew, int32_t minimum, double& centreX, double& centreY, Scratch& scratch,
               const DeskewLoops& loops) {
  const double c = std::cos(skew), s = std::sin(skew);
  const double cx = mask.width / 2.0, cy = mask.height / 2.0;
  const int32_t range = mask.width + mask.height + 2;
  const size_t bins = size_t(2 * range + 1);
  int32_t* rows = Sized(scratch.lines, bins);
  int32_t* cols = Sized(scratch.columns, bins);
  std::memset(rows, 0, bins * 4);
  std::memset(cols, 0, bins * 4);
  int32_t* rowBins = Sized(scratch.lineBins, size_t(mask.width));
  int32_t* colBins = Sized(scratch.columnBins, size_t(mask.width));
  uint8_t* on = Sized(scratch.on, size_t(mask.width));
  for (int32_t y = 0; y < mask.height; ++y) {
    loops.threshold(on, mask.Line(y), mask.threshold, mask.width);
    int32_t x0 = 0, x1 = mask.width;
    while (x0 < x1 && !on[x0]) ++x0;
    while (x1 > x0 && !on[x1 - 1]) --x1;
    if (x0 == x1) continue;
    loops.lineBins(rowBins, colBins, x0, x1, cx, y - cy, c, s, range);
    // The line bins change every few dozen pixels: counted in runs.
    int32_t bin = rowBins[x0], run = 0;
    for (int32_t x = x0; x < x1; ++x) {
      if (rowBins[x] != bin) {
        rows[bin] += run;
        bin = rowBins[x];
        run = 0;
      }
      run += on[x];
      cols[colBins[x]] += on[x];
    }
    rows[bin] += run;
  }
  auto extent = [&](const int32_t* v, int32_t& first, int32_t& last) {
    first = last = -1;
    for (size_t i = 0; i < bins; ++i)
      if (v[i] > minimum) {
        if (first < 0) first = int32_t(i);
        last = int32_t(i);
      }
  };
  int32_t u0, u1, v0, v1;
  extent(cols, u0, u1);
  extent(rows, v0, v1);
  Box b;
  if (u0 < 0 || v0 < 0) {
    centreX = cx;
    centreY = cy;
    return b;
  }
  b.width = u1 - u0 + 1;
  b.height = v1 - v0 + 1;
  double uc = (u0 + u1) / 2.0 - range, vc = (v0 + v1) / 2.0 - range;
  centreX = cx + uc * c - vc * s;
  centreY = cy + uc * s + vc * c;
  b.x = int32_t(std::floor(centreX - b.width / 2.0 + 0.5));
  b.y = int32_t(std::floor(centreY - b.height / 2.0 + 0.5));
  return b;
}

}  // namespace

Deskewed Deskew(const View& s, const View& t, int32_t minimum) {
  std::unique_ptr<Scratch> scratch = ThePool().Take();
  const DeskewLoops& loops = Loops();
  Deskewed result;
  const GreyMask mask = MaskOf(s, *scratch);
  result.projected = ProjectionSkew(mask, 0.35, *scratch, loops);
  const double skew = detail::EdgeSkew(mask, result.projected);
  double cx = 0, cy = 0;
  Box box = UprightBox(mask, skew, minimum, cx, cy, *scratch, loops);
  ThePool().Give(std::move(scratch));
  if (box.width <= 0 || box.height <= 0) {
    result.status = 4;
    return result;
  }
  double m[6];
  RotationMap(skew, cx, cy, (box.width - 1) / 2.0, (box.height - 1) / 2.0, m);
  WarpAffine(s, t, m);
  result.skew = skew;
  result.box = box;
  return result;
}

}  // namespace kt_standin
