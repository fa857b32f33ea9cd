// The fast deskew: the plain form's steps with their blocks reused from call to call, the
// boundary found a grid line at a time, the projection scores summed over the bins the points
// touched (which are the only ones cleared), the points' bins worked out in floats wherever
// that decides them, and the projections computed in vector loops.
// Every score and bin is the plain form's own, so the skew, the box and the bytes are too.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "deskew.h"
#include "deskew_fast_detail.h"
#include "imaging_detail.h"
#include "local_binarize.h"

namespace kt_standin {

namespace {

struct DeskewLoops {
  void (*countBins)(uint32_t*, uint32_t*, size_t, const float*, const float*, int32_t, double, double, int32_t, float,
                    int32_t*);
  void (*boundaryFlags)(uint8_t*, const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t);
  void (*greyCounts)(uint32_t (*)[256], const uint8_t*, int32_t);
  uint64_t (*squaresCleared)(uint32_t*, uint32_t*, uint32_t*, uint32_t*, int32_t, int32_t);
  int32_t (*countOn)(int32_t*, const uint8_t*, int32_t, int32_t);
  void (*columnEnds)(int32_t*, int32_t*, const uint8_t*, int32_t, int32_t, int32_t);
  void (*boxLine)(int32_t*, int32_t*, int32_t*, uint8_t*, uint64_t*, const uint8_t*, int32_t, int32_t, double, double,
                  double, double, int32_t, bool);
};

// The bins' ends (the lowest and highest line bin, the lowest and highest column bin) widened to
// take in e's.
inline void WidenEnds(int32_t* ends, const int32_t* e) {
  ends[0] = std::min(ends[0], e[0]);
  ends[1] = std::max(ends[1], e[1]);
  ends[2] = std::min(ends[2], e[2]);
  ends[3] = std::max(ends[3], e[3]);
}

#define KT_VECTOR_LOOPS "deskew_rows.inc"
#include "vector_forms.inc"

#if defined(KT_WIDE_LOOPS)
// The lowest and highest line bin and the lowest and highest column bin (v[0] to v[3], `lanes`
// vector lanes each), together with those of the points left over (`tail`, when there are any),
// into ends.
void FoldEnds(const int32_t (*v)[16], int lanes, const int32_t* tail, int32_t* ends) {
  int32_t e[4] = {INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN};
  for (int j = 0; j < lanes; ++j) {
    const int32_t lane[4] = {v[0][j], v[1][j], v[2][j], v[3][j]};
    WidenEnds(e, lane);
  }
  if (tail) WidenEnds(e, tail);
  std::memcpy(ends, e, sizeof e);
}

// The boundary points' bins worked out in floats, sixteen (AVX-512) or eight (AVX2) points at
// a time. A float value y c - x s or x c + y s lies within 3 x 2^-24 x (|x s| + |y c|) of the
// exact value, and the double value far closer: where the float value lies farther than
// `margin` (several times that for every point) from the edges of its nearest whole number's
// bin, that bin is the double value's. The few points nearer an edge are worked out again as
// the plain form does (the level's own loops, in SSE doubles); a margin of a quarter or more
// (pages of some 2^18 pixels a side) leaves every point to the doubles.
__attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512dq"))) void PointBins512(
    int32_t* lines, int32_t* columns, const float* xs, const float* ys, int32_t n, double c, double s, int32_t range,
    float margin, int32_t* ends) {
  __m512i lineLow = _mm512_set1_epi32(INT32_MAX), lineHigh = _mm512_set1_epi32(INT32_MIN);
  __m512i columnLow = lineLow, columnHigh = lineHigh;
  int32_t i = 0;
  if (margin < 0.25f) {
    const __m512 cf = _mm512_set1_ps(float(c)), sf = _mm512_set1_ps(float(s)), inside = _mm512_set1_ps(0.5f - margin);
    const __m512i shift = _mm512_set1_epi32(range);
    for (; i + 16 <= n; i += 16) {
      const __m512 x = _mm512_loadu_ps(xs + i), y = _mm512_loadu_ps(ys + i);
      const __m512 lf = _mm512_sub_ps(_mm512_mul_ps(y, cf), _mm512_mul_ps(x, sf));
      const __m512 kf = _mm512_add_ps(_mm512_mul_ps(x, cf), _mm512_mul_ps(y, sf));
      const __m512i l = _mm512_cvtps_epi32(lf), k = _mm512_cvtps_epi32(kf);
      const __mmask16 doubt =
          _mm512_cmp_ps_mask(_mm512_abs_ps(_mm512_sub_ps(lf, _mm512_cvtepi32_ps(l))), inside, _CMP_NLE_UQ) |
          _mm512_cmp_ps_mask(_mm512_abs_ps(_mm512_sub_ps(kf, _mm512_cvtepi32_ps(k))), inside, _CMP_NLE_UQ);
      __m512i lb = _mm512_add_epi32(l, shift), kb = _mm512_add_epi32(k, shift);
      _mm512_storeu_si512(lines + i, lb);
      _mm512_storeu_si512(columns + i, kb);
      if (doubt) {
        for (uint32_t m = doubt; m; m &= m - 1) {
          const int32_t j = i + __builtin_ctz(m);
          avx512::ExactBins(lines[j], columns[j], xs[j], ys[j], c, s, range);
        }
        lb = _mm512_loadu_si512(lines + i);
        kb = _mm512_loadu_si512(columns + i);
      }
      lineLow = _mm512_min_epi32(lineLow, lb);
      lineHigh = _mm512_max_epi32(lineHigh, lb);
      columnLow = _mm512_min_epi32(columnLow, kb);
      columnHigh = _mm512_max_epi32(columnHigh, kb);
    }
  }
  int32_t v[4][16];
  _mm512_storeu_si512(v[0], lineLow);
  _mm512_storeu_si512(v[1], lineHigh);
  _mm512_storeu_si512(v[2], columnLow);
  _mm512_storeu_si512(v[3], columnHigh);
  if (i < n) avx512::PointBins(lines + i, columns + i, xs + i, ys + i, n - i, c, s, range, margin, ends);
  FoldEnds(v, 16, i < n ? ends : nullptr, ends);
}

__attribute__((target("avx2"))) void PointBins256(int32_t* lines, int32_t* columns, const float* xs, const float* ys,
                                                    int32_t n, double c, double s, int32_t range, float margin,
                                                    int32_t* ends) {
  __m256i lineLow = _mm256_set1_epi32(INT32_MAX), lineHigh = _mm256_set1_epi32(INT32_MIN);
  __m256i columnLow = lineLow, columnHigh = lineHigh;
  int32_t i = 0;
  if (margin < 0.25f) {
    const __m256 cf = _mm256_set1_ps(float(c)), sf = _mm256_set1_ps(float(s)), inside = _mm256_set1_ps(0.5f - margin);
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256i shift = _mm256_set1_epi32(range);
    for (; i + 8 <= n; i += 8) {
      const __m256 x = _mm256_loadu_ps(xs + i), y = _mm256_loadu_ps(ys + i);
      const __m256 lf = _mm256_sub_ps(_mm256_mul_ps(y, cf), _mm256_mul_ps(x, sf));
      const __m256 kf = _mm256_add_ps(_mm256_mul_ps(x, cf), _mm256_mul_ps(y, sf));
      const __m256i l = _mm256_cvtps_epi32(lf), k = _mm256_cvtps_epi32(kf);
      const __m256 dl = _mm256_and_ps(_mm256_sub_ps(lf, _mm256_cvtepi32_ps(l)), magnitude);
      const __m256 dk = _mm256_and_ps(_mm256_sub_ps(kf, _mm256_cvtepi32_ps(k)), magnitude);
      const int doubt = _mm256_movemask_ps(
          _mm256_or_ps(_mm256_cmp_ps(dl, inside, _CMP_NLE_UQ), _mm256_cmp_ps(dk, inside, _CMP_NLE_UQ)));
      __m256i lb = _mm256_add_epi32(l, shift), kb = _mm256_add_epi32(k, shift);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(lines + i), lb);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(columns + i), kb);
      if (doubt) {
        for (uint32_t m = uint32_t(doubt); m; m &= m - 1) {
          const int32_t j = i + __builtin_ctz(m);
          avx2::ExactBins(lines[j], columns[j], xs[j], ys[j], c, s, range);
        }
        lb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lines + i));
        kb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columns + i));
      }
      lineLow = _mm256_min_epi32(lineLow, lb);
      lineHigh = _mm256_max_epi32(lineHigh, lb);
      columnLow = _mm256_min_epi32(columnLow, kb);
      columnHigh = _mm256_max_epi32(columnHigh, kb);
    }
  }
  int32_t v[4][16];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(v[0]), lineLow);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(v[1]), lineHigh);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(v[2]), columnLow);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(v[3]), columnHigh);
  if (i < n) avx2::PointBins(lines + i, columns + i, xs + i, ys + i, n - i, c, s, range, margin, ends);
  FoldEnds(v, 8, i < n ? ends : nullptr, ends);
}

#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512bw,avx512vl,avx512dq,prefer-vector-width=512,fpmath=sse")
namespace avx512 {
void CountBinsInFloats(uint32_t* lines, uint32_t* columns, size_t stride, const float* xs, const float* ys, int32_t n,
                       double c, double s, int32_t range, float margin, int32_t* ends) {
  CountBinsWith(PointBins512, lines, columns, stride, xs, ys, n, c, s, range, margin, ends);
}

const DeskewLoops kFloatLoops = {CountBinsInFloats, BoundaryFlags, GreyCounts, SquaresCleared, CountOn, ColumnEnds, BoxLine};
}  // namespace avx512
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2,fpmath=sse")
namespace avx2 {
void CountBinsInFloats(uint32_t* lines, uint32_t* columns, size_t stride, const float* xs, const float* ys, int32_t n,
                       double c, double s, int32_t range, float margin, int32_t* ends) {
  CountBinsWith(PointBins256, lines, columns, stride, xs, ys, n, c, s, range, margin, ends);
}

const DeskewLoops kFloatLoops = {CountBinsInFloats, BoundaryFlags, GreyCounts, SquaresCleared, CountOn, ColumnEnds, BoxLine};
}  // namespace avx2
#pragma GCC pop_options
#endif

const DeskewLoops& Loops() {
  switch (VectorLevel()) {
#if defined(KT_WIDE_LOOPS)
    case Vectors::kAvx512: return avx512::kFloatLoops;
    case Vectors::kAvx2: return avx2::kFloatLoops;
#if !defined(__SSE2__)
    case Vectors::kSse2: return sse2::kLoops;
#endif
#endif
    default: return base::kLoops;
  }
}

struct Scratch {
  std::vector<uint8_t> grey, on, flags;
  std::vector<float> xs, ys;
  std::vector<uint32_t> lineCounts, columnCounts;  // four tables each, all zero between uses
  std::vector<int32_t> columnBins, lines, columns, firsts, lasts;
  std::vector<uint64_t> bits;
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

detail::ScratchPool<Scratch>& ThePool() {
  static detail::ScratchPool<Scratch> pool;
  return pool;
}

// DocumentMask's threshold and sides, without copying 8-bit one-sample lines.
GreyMask MaskOf(const View& view, Scratch& scratch, const DeskewLoops& loops) {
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
  for (int32_t y = 0; y < view.height; ++y) loops.greyCounts(part, m.Line(y), view.width);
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

// detail::Boundary's points, in its order, a grid line at a time.
int32_t BoundaryPoints(const GreyMask& m, Scratch& scratch, const DeskewLoops& loops, int32_t& step) {
  step = 1;
  while (int64_t(m.width / step) * (m.height / step) > 250000) ++step;
  const int32_t cells = m.width > step ? (m.width - step - 1) / step + 1 : 0;
  const int32_t lines = m.height > step ? (m.height - step - 1) / step + 1 : 0;
  const int32_t samples = cells > 0 ? (cells - 1) * step + 1 : 0;  // up to the last cell
  uint8_t* flags = Sized(scratch.flags, size_t(samples));
  float* xs = Sized(scratch.xs, size_t(cells) * size_t(lines) + 1);
  float* ys = Sized(scratch.ys, size_t(cells) * size_t(lines) + 1);
  int32_t n = 0;
  for (int32_t y = 0; y + step < m.height; y += step) {
    loops.boundaryFlags(flags, m.Line(y), m.Line(y + step), m.threshold, step, samples);
    for (int32_t x = 0; x < samples; x += step) {  // every cell written, the boundary ones kept
      xs[n] = float(x);
      ys[n] = float(y);
      n += flags[x];
    }
  }
  return n;
}

// The projection score of the line and column counts (four tables each, `bins` apart) over the
// bins between their ends, the tables cleared there.
uint64_t ScoreCleared(const DeskewLoops& loops, uint32_t* rows, uint32_t* cols, size_t bins, const int32_t* ends) {
  return loops.squaresCleared(rows, rows + bins, rows + 2 * bins, rows + 3 * bins, ends[0], ends[1]) +
         loops.squaresCleared(cols, cols + bins, cols + 2 * bins, cols + 3 * bins, ends[2], ends[3]);
}

// The n points' line and column bins on the lines and columns turned by the angle whose cosine
// and sine over the grid step are c and s, counted in rows and cols (four tables each, 2 range + 1
// bins apart, range = width + height + 2); `ends` as PointBins gives them.
void CountBins(const DeskewLoops& loops, int32_t width, int32_t height, const float* xs, const float* ys, int32_t n,
               double c, double s, uint32_t* rows, uint32_t* cols, int32_t* ends) {
  const int32_t range = width + height + 2;
  // Over five times the float values' error bound: every x lies below the width and every y
  // below the height.
  const float margin = float((width * std::fabs(s) + height * std::fabs(c) + 1) * 0x1p-20);
  loops.countBins(rows, cols, size_t(2 * range + 1), xs, ys, n, c, s, range, margin, ends);
}

double ProjectionSkew(const GreyMask& mask, double maxAngle, Scratch& scratch, const DeskewLoops& loops) {
  int32_t gridStep;
  const int32_t n = BoundaryPoints(mask, scratch, loops, gridStep);
  if (n == 0) return 0;
  const float* xs = scratch.xs.data();
  const float* ys = scratch.ys.data();
  const int32_t range = mask.width + mask.height + 2;
  // Each axis counted in four tables; the squares summed over the bins touched, which are
  // cleared on the way.
  const size_t bins = size_t(2 * range + 1);
  uint32_t* rows = Zeroed(scratch.lineCounts, 4 * bins);
  uint32_t* cols = Zeroed(scratch.columnCounts, 4 * bins);
  auto sharpness = [&](double angle) {
    const double c = std::cos(angle) / gridStep, s = std::sin(angle) / gridStep;
    int32_t ends[4];
    CountBins(loops, mask.width, mask.height, xs, ys, n, c, s, rows, cols, ends);
    // Below 2^53: the plain form's sum of doubles is exact too.
    return double(ScoreCleared(loops, rows, cols, bins, ends));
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

// detail::EdgeSkew for the grey mask: the bounds from line counts and column sums, the column
// ends from one pass over the bounds' lines.
double EdgeSkew(const GreyMask& m, double near, Scratch& scratch, const DeskewLoops& loops) {
  int32_t* columns = Sized(scratch.columns, size_t(m.width));
  int32_t* lines = Sized(scratch.lines, size_t(m.height));
  std::fill(columns, columns + m.width, 0);
  for (int32_t y = 0; y < m.height; ++y) lines[y] = loops.countOn(columns, m.Line(y), m.threshold, m.width);
  auto extent = [](const int32_t* c, int32_t n, int32_t& first, int32_t& last) {
    first = last = -1;
    for (int32_t i = 0; i < n; ++i)
      if (c[i] > 4) {
        if (first < 0) first = i;
        last = i;
      }
  };
  Box b;
  int32_t y0, y1, x0, x1;
  extent(lines, m.height, y0, y1);
  extent(columns, m.width, x0, x1);
  if (y0 >= 0 && x0 >= 0) {
    b.x = x0;
    b.y = y0;
    b.width = x1 - x0 + 1;
    b.height = y1 - y0 + 1;
  }
  if (b.width < 16 || b.height < 16) return near;
  const int32_t from = b.x + b.width / 5, to = std::max(from, b.x + b.width * 4 / 5);
  int32_t* firsts = Sized(scratch.firsts, size_t(to - from + 1));
  int32_t* lasts = Sized(scratch.lasts, size_t(to - from + 1));
  std::fill(firsts, firsts + (to - from), -1);
  std::fill(lasts, lasts + (to - from), -1);
  for (int32_t y = b.y; y < b.y + b.height; ++y)
    loops.columnEnds(firsts, lasts, m.Line(y) + from, m.threshold, y, to - from);
  auto columnEnds = [&](int32_t x, int32_t& first, int32_t& last) {
    first = firsts[x - from];
    last = lasts[x - from];
  };
  auto lineEnds = [&](int32_t y, int32_t& first, int32_t& last) {
    const uint8_t* g = m.Line(y);
    int32_t a = b.x, z = b.x + b.width - 1;
    while (a <= z && g[a] < m.threshold) ++a;
    while (z >= a && g[z] < m.threshold) --z;
    if (a <= z) {
      first = a;
      last = z;
    }
  };
  return detail::EdgeSkewWithin(m, near, b, columnEnds, lineEnds);
}

// The document pixels' line and column bins on the axes turned by the skew whose cosine and sine
// are c and s about the page's centre, counted in scratch.lines and scratch.columns (2 range + 1
// bins each, range = width + height + 2).
void BoxProjections(const GreyMask& mask, double c, double s, Scratch& scratch, const DeskewLoops& loops) {
  const double cx = mask.width / 2.0, cy = mask.height / 2.0;
  const int32_t range = mask.width + mask.height + 2;
  const size_t bins = size_t(2 * range + 1);
  int32_t* rows = Sized(scratch.lines, bins);
  int32_t* cols = Sized(scratch.columns, bins);
  std::memset(rows, 0, bins * 4);
  std::memset(cols, 0, bins * 4);
  int32_t* colBins = Sized(scratch.columnBins, size_t(mask.width));
  // The document pixels of a line as bytes and as bits, the bytes past the width 0.
  const size_t words = (size_t(mask.width) + 63) / 64;
  uint8_t* on = Sized(scratch.on, 64 * words);
  std::memset(on + mask.width, 0, 64 * words - size_t(mask.width));
  uint64_t* bits = Sized(scratch.bits, words);
  // Column bins in stretches only where the rounding errors stay far below 1 - c (pages below
  // 2^20 pixels a side).
  const bool stretches = c > 0.5 && c < 1 - 1e-9 && range < (1 << 20);
  for (int32_t y = 0; y < mask.height; ++y)
    loops.boxLine(rows, cols, colBins, on, bits, mask.Line(y), mask.threshold, mask.width, cx, y - cy, c, s, range,
                  stretches);
}

Box UprightBox(const GreyMask& mask, double skew, int32_t minimum, double& centreX, double& centreY, Scratch& scratch,
               const DeskewLoops& loops) {
  const double c = std::cos(skew), s = std::sin(skew);
  BoxProjections(mask, c, s, scratch, loops);
  const int32_t range = mask.width + mask.height + 2;
  return detail::BoxOfProjections(scratch.columns.data(), scratch.lines.data(), size_t(2 * range + 1), minimum, range,
                                  mask.width / 2.0, mask.height / 2.0, c, s, centreX, centreY);
}


// ---- the turn of 8-bit one-sample pages: WarpAffine's fixed-point loop, with the pixels whose
// four source samples lie inside the page, away from its last line and last three columns,
// gathered sixteen (AVX-512) or eight (AVX2) at a time; the others as WarpAffine does them.

// WarpAffine's own loop over pixels x0 <= x < x1 of one line.
void WarpPixels(uint8_t* out, const View& s, int64_t X0, int64_t Y0, int64_t dx, int64_t dy, int32_t x0, int32_t x1) {
  const int64_t one = 65536;
  const int64_t limX = int64_t(s.width - 1) * one, limY = int64_t(s.height - 1) * one;
  int64_t X = X0 + x0 * dx, Y = Y0 + x0 * dy;
  for (int32_t x = x0; x < x1; ++x, X += dx, Y += dy) {
    if (X < -one / 2 || Y < -one / 2 || X >= limX + one / 2 || Y >= limY + one / 2) continue;
    int64_t cx = X < 0 ? 0 : (X > limX ? limX : X), cy = Y < 0 ? 0 : (Y > limY ? limY : Y);
    int32_t ix = int32_t(cx >> 16), iy = int32_t(cy >> 16);
    uint32_t fx = uint32_t(cx >> 8) & 255, fy = uint32_t(cy >> 8) & 255;
    const uint8_t* p0 = s.Line(iy) + ix;
    const uint8_t* p1 = iy + 1 < s.height ? p0 + s.stride : p0;
    uint32_t right = ix + 1 < s.width ? 1 : 0;
    uint32_t top = p0[0] * (256 - fx) + p0[right] * fx;
    uint32_t bottom = p1[0] * (256 - fx) + p1[right] * fx;
    out[x] = uint8_t((top * (256 - fy) + bottom * fy + 32768) >> 16);
  }
}

// The first x in [0, n] where the predicate, false at first and then true, holds (n: nowhere).
template <class P>
int32_t FirstTrue(int32_t n, P p) {
  int32_t lo = 0, hi = n;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (p(mid))
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

// The x in [0, n) with low <= a + x d < high, as [from, to).
void Within(int64_t a, int64_t d, int64_t low, int64_t high, int32_t n, int32_t& from, int32_t& to) {
  auto at = [&](int32_t x) { return a + int64_t(x) * d; };
  if (d >= 0) {
    from = FirstTrue(n, [&](int32_t x) { return at(x) >= low; });
    to = FirstTrue(n, [&](int32_t x) { return at(x) >= high; });
  } else {
    from = FirstTrue(n, [&](int32_t x) { return at(x) < high; });
    to = FirstTrue(n, [&](int32_t x) { return at(x) < low; });
  }
  if (to < from) to = from;
}

#if defined(KT_WIDE_LOOPS)
// Sixteen or eight samples from q on, one a 32-bit lane.
__attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512dq"))) inline __m512i Samples16(const uint8_t* q) {
  return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)));
}

__attribute__((target("avx2"))) inline __m256i Samples8(const uint8_t* q) {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)));
}

// Sixteen or eight pixels from x on, all in the gathered part: X and Y in 16.16 within 32 bits.
__attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512dq"))) int32_t GatherLine512(
    uint8_t* out, const uint8_t* base, int32_t stride, int32_t X, int32_t Y, int32_t dx, int32_t dy, int32_t n) {
  const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  __m512i vx = _mm512_add_epi32(_mm512_set1_epi32(X), _mm512_mullo_epi32(lanes, _mm512_set1_epi32(dx)));
  __m512i vy = _mm512_add_epi32(_mm512_set1_epi32(Y), _mm512_mullo_epi32(lanes, _mm512_set1_epi32(dy)));
  const __m512i stepX = _mm512_set1_epi32(16 * dx), stepY = _mm512_set1_epi32(16 * dy);
  const __m512i byte = _mm512_set1_epi32(255), full = _mm512_set1_epi32(256), round = _mm512_set1_epi32(32768);
  const __m512i vstride = _mm512_set1_epi32(stride);
  // Columns that go up by 0 or 1 a pixel: sixteen that go up by 15 go up by 1 each; the lines
  // only rise or only fall.
  const bool steps = dx >= 0 && dx <= 65536;
  int32_t x = 0;
  for (; x + 16 <= n; x += 16) {
    const __m512i ix = _mm512_srai_epi32(vx, 16), iy = _mm512_srai_epi32(vy, 16);
    const __m512i fx = _mm512_and_si512(_mm512_srai_epi32(vx, 8), byte);
    const __m512i fy = _mm512_and_si512(_mm512_srai_epi32(vy, 8), byte);
    const __m512i gx = _mm512_sub_epi32(full, fx);
    __m512i a0, a1, b0, b1;  // the four source samples of each pixel
    const int32_t xa = X + x * dx, xb = xa + 15 * dx, ya = Y + x * dy, yb = ya + 15 * dy;
    const int32_t ra = ya >> 16, rb = yb >> 16;
    if (steps && (xb >> 16) - (xa >> 16) == 15 && rb - ra <= 1 && ra - rb <= 1) {
      // Sixteen columns one after another from one source line or two next to each other:
      // loaded as they lie, each pixel taking the lines it lies between.
      const int32_t r = ra < rb ? ra : rb;
      const uint8_t* p = base + ptrdiff_t(r) * stride + (xa >> 16);
      a0 = Samples16(p);
      a1 = Samples16(p + 1);
      b0 = Samples16(p + stride);
      b1 = Samples16(p + stride + 1);
      if (ra != rb) {  // the line below r + 1 exists: r + 1 is a pixel's upper line
        const __mmask16 upper = _mm512_cmpeq_epi32_mask(iy, _mm512_set1_epi32(r));
        a0 = _mm512_mask_blend_epi32(upper, b0, a0);
        a1 = _mm512_mask_blend_epi32(upper, b1, a1);
        b0 = _mm512_mask_blend_epi32(upper, Samples16(p + 2 * ptrdiff_t(stride)), b0);
        b1 = _mm512_mask_blend_epi32(upper, Samples16(p + 2 * ptrdiff_t(stride) + 1), b1);
      }
    } else {
      const __m512i at = _mm512_add_epi32(_mm512_mullo_epi32(iy, vstride), ix);
      const __m512i w0 = _mm512_i32gather_epi32(at, base, 1);
      const __m512i w1 = _mm512_i32gather_epi32(_mm512_add_epi32(at, vstride), base, 1);
      a0 = _mm512_and_si512(w0, byte);
      a1 = _mm512_and_si512(_mm512_srli_epi32(w0, 8), byte);
      b0 = _mm512_and_si512(w1, byte);
      b1 = _mm512_and_si512(_mm512_srli_epi32(w1, 8), byte);
    }
    const __m512i top = _mm512_add_epi32(_mm512_mullo_epi32(a0, gx), _mm512_mullo_epi32(a1, fx));
    const __m512i bottom = _mm512_add_epi32(_mm512_mullo_epi32(b0, gx), _mm512_mullo_epi32(b1, fx));
    const __m512i v = _mm512_srli_epi32(
        _mm512_add_epi32(_mm512_add_epi32(_mm512_mullo_epi32(top, _mm512_sub_epi32(full, fy)), _mm512_mullo_epi32(bottom, fy)),
                         round),
        16);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm512_cvtepi32_epi8(v));
    vx = _mm512_add_epi32(vx, stepX);
    vy = _mm512_add_epi32(vy, stepY);
  }
  return x;
}

__attribute__((target("avx2"))) int32_t GatherLine256(uint8_t* out, const uint8_t* base, int32_t stride, int32_t X,
                                                       int32_t Y, int32_t dx, int32_t dy, int32_t n) {
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i vx = _mm256_add_epi32(_mm256_set1_epi32(X), _mm256_mullo_epi32(lanes, _mm256_set1_epi32(dx)));
  __m256i vy = _mm256_add_epi32(_mm256_set1_epi32(Y), _mm256_mullo_epi32(lanes, _mm256_set1_epi32(dy)));
  const __m256i stepX = _mm256_set1_epi32(8 * dx), stepY = _mm256_set1_epi32(8 * dy);
  const __m256i byte = _mm256_set1_epi32(255), full = _mm256_set1_epi32(256), round = _mm256_set1_epi32(32768);
  const __m256i vstride = _mm256_set1_epi32(stride);
  const __m256i firsts = _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0);
  const int* b = reinterpret_cast<const int*>(base);
  // Columns that go up by 0 or 1 a pixel: eight that go up by 7 go up by 1 each; the lines only
  // rise or only fall.
  const bool steps = dx >= 0 && dx <= 65536;
  int32_t x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m256i ix = _mm256_srai_epi32(vx, 16), iy = _mm256_srai_epi32(vy, 16);
    const __m256i fx = _mm256_and_si256(_mm256_srai_epi32(vx, 8), byte);
    const __m256i fy = _mm256_and_si256(_mm256_srai_epi32(vy, 8), byte);
    const __m256i gx = _mm256_sub_epi32(full, fx);
    __m256i a0, a1, b0, b1;  // the four source samples of each pixel
    const int32_t xa = X + x * dx, xb = xa + 7 * dx, ya = Y + x * dy, yb = ya + 7 * dy;
    const int32_t ra = ya >> 16, rb = yb >> 16;
    if (steps && (xb >> 16) - (xa >> 16) == 7 && rb - ra <= 1 && ra - rb <= 1) {
      // Eight columns one after another from one source line or two next to each other: loaded
      // as they lie, each pixel taking the lines it lies between.
      const int32_t r = ra < rb ? ra : rb;
      const uint8_t* p = base + ptrdiff_t(r) * stride + (xa >> 16);
      a0 = Samples8(p);
      a1 = Samples8(p + 1);
      b0 = Samples8(p + stride);
      b1 = Samples8(p + stride + 1);
      if (ra != rb) {  // the line below r + 1 exists: r + 1 is a pixel's upper line
        const __m256i upper = _mm256_cmpeq_epi32(iy, _mm256_set1_epi32(r));
        a0 = _mm256_blendv_epi8(b0, a0, upper);
        a1 = _mm256_blendv_epi8(b1, a1, upper);
        b0 = _mm256_blendv_epi8(Samples8(p + 2 * ptrdiff_t(stride)), b0, upper);
        b1 = _mm256_blendv_epi8(Samples8(p + 2 * ptrdiff_t(stride) + 1), b1, upper);
      }
    } else {
      const __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(iy, vstride), ix);
      const __m256i w0 = _mm256_i32gather_epi32(b, at, 1);
      const __m256i w1 = _mm256_i32gather_epi32(b, _mm256_add_epi32(at, vstride), 1);
      a0 = _mm256_and_si256(w0, byte);
      a1 = _mm256_and_si256(_mm256_srli_epi32(w0, 8), byte);
      b0 = _mm256_and_si256(w1, byte);
      b1 = _mm256_and_si256(_mm256_srli_epi32(w1, 8), byte);
    }
    const __m256i top = _mm256_add_epi32(_mm256_mullo_epi32(a0, gx), _mm256_mullo_epi32(a1, fx));
    const __m256i bottom = _mm256_add_epi32(_mm256_mullo_epi32(b0, gx), _mm256_mullo_epi32(b1, fx));
    const __m256i v = _mm256_srli_epi32(
        _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(top, _mm256_sub_epi32(full, fy)), _mm256_mullo_epi32(bottom, fy)),
                         round),
        16);
    // Values 0..255: packed to bytes within each half, then the halves' first four bytes side by side.
    const __m256i words = _mm256_packus_epi32(v, v);
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), firsts);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm256_castsi256_si128(bytes));
    vx = _mm256_add_epi32(vx, stepX);
    vy = _mm256_add_epi32(vy, stepY);
  }
  return x;
}
#endif

// WarpAffine for 8-bit one-sample pages into 8-bit one-sample targets: the same bytes.
void WarpGrey(const View& s, const View& t, const double m[6]) {
  const int64_t one = 65536;
  const int64_t dx = std::llround(m[0] * one), dy = std::llround(m[3] * one);
  const int64_t limX = int64_t(s.width - 1) * one, limY = int64_t(s.height - 1) * one;
  const Vectors level = VectorLevel();
  // Gathered: 0 <= X < (width - 3) x one (four bytes from the sample on stay in its line) and
  // 0 <= Y < (height - 1) x one (the next line exists); all within 32 bits.
  const bool gather = level >= Vectors::kAvx2 && s.width >= 4 && s.height >= 2 &&
                      int64_t(s.width) * one < (int64_t(1) << 31) && int64_t(s.height) * one < (int64_t(1) << 31) &&
                      s.stride > 0 && int64_t(s.stride) * s.height < (int64_t(1) << 31) && dx > -one * 2 &&
                      dx < one * 2 && dy > -one * 2 && dy < one * 2;
  for (int32_t y = 0; y < t.height; ++y) {
    uint8_t* out = t.Line(y);
    const int64_t X0 = std::llround((m[1] * y + m[2]) * one), Y0 = std::llround((m[4] * y + m[5]) * one);
    int32_t from = 0, to = 0;
    if (gather) {
      int32_t fx, tx, fy, ty;
      Within(X0, dx, 0, int64_t(s.width - 3) * one, t.width, fx, tx);
      Within(Y0, dy, 0, int64_t(s.height - 1) * one, t.width, fy, ty);
      from = std::max(fx, fy);
      to = std::max(from, std::min(tx, ty));
    }
    int32_t done = from;
#if defined(KT_WIDE_LOOPS)
    if (to > from) {
      const int32_t X = int32_t(X0 + from * dx), Y = int32_t(Y0 + from * dy);
      done += level == Vectors::kAvx512
                  ? GatherLine512(out + from, s.data, int32_t(s.stride), X, Y, int32_t(dx), int32_t(dy), to - from)
                  : GatherLine256(out + from, s.data, int32_t(s.stride), X, Y, int32_t(dx), int32_t(dy), to - from);
    }
#endif
    // The rest of the pixels whose source point lies inside the page, one at a time.
    int32_t ax, bx, ay, by;
    Within(X0, dx, -one / 2, limX + one / 2, t.width, ax, bx);
    Within(Y0, dy, -one / 2, limY + one / 2, t.width, ay, by);
    const int32_t inside = std::max(ax, ay), outside = std::max(inside, std::min(bx, by));
    WarpPixels(out, s, X0, Y0, dx, dy, inside, std::min(from, outside));
    WarpPixels(out, s, X0, Y0, dx, dy, std::max(done, inside), outside);
  }
}

}  // namespace

namespace detail {

FastBinCounts CountPointBins(const float* xs, const float* ys, int32_t n, int32_t width, int32_t height, double c,
                             double s) {
  const size_t bins = size_t(2 * (width + height + 2) + 1);
  std::vector<uint32_t> rows(4 * bins, 0), cols(4 * bins, 0);
  const DeskewLoops& loops = Loops();
  int32_t ends[4];
  CountBins(loops, width, height, xs, ys, n, c, s, rows.data(), cols.data(), ends);
  FastBinCounts counts;
  counts.lines.assign(bins, 0);
  counts.columns.assign(bins, 0);
  for (size_t i = 0; i < bins; ++i) {
    counts.lines[i] = rows[i] + rows[bins + i] + rows[2 * bins + i] + rows[3 * bins + i];
    counts.columns[i] = cols[i] + cols[bins + i] + cols[2 * bins + i] + cols[3 * bins + i];
  }
  counts.lineLow = ends[0];
  counts.lineHigh = ends[1];
  counts.columnLow = ends[2];
  counts.columnHigh = ends[3];
  counts.score = ScoreCleared(loops, rows.data(), cols.data(), bins, ends);
  return counts;
}

void CountBoxProjections(const View& grey, int32_t threshold, double skew, std::vector<int32_t>& lines,
                         std::vector<int32_t>& columns) {
  GreyMask mask;
  mask.width = grey.width;
  mask.height = grey.height;
  mask.threshold = threshold;
  mask.grey = grey.data;
  mask.stride = grey.stride;
  std::unique_ptr<Scratch> scratch = ThePool().Take();
  BoxProjections(mask, std::cos(skew), std::sin(skew), *scratch, Loops());
  const size_t bins = size_t(2 * (grey.width + grey.height + 2) + 1);
  lines.assign(scratch->lines.begin(), scratch->lines.begin() + ptrdiff_t(bins));
  columns.assign(scratch->columns.begin(), scratch->columns.begin() + ptrdiff_t(bins));
  ThePool().Give(std::move(scratch));
}

}  // namespace detail

Deskewed Deskew(const View& s, const View& t, int32_t minimum) {
  std::unique_ptr<Scratch> scratch = ThePool().Take();
  const DeskewLoops& loops = Loops();
  Deskewed result;
  const GreyMask mask = MaskOf(s, *scratch, loops);
  result.projected = ProjectionSkew(mask, 0.35, *scratch, loops);
  const double skew = EdgeSkew(mask, result.projected, *scratch, loops);
  double cx = 0, cy = 0;
  Box box = UprightBox(mask, skew, minimum, cx, cy, *scratch, loops);
  ThePool().Give(std::move(scratch));
  if (box.width <= 0 || box.height <= 0) {
    result.status = 4;
    return result;
  }
  double m[6];
  RotationMap(skew, cx, cy, (box.width - 1) / 2.0, (box.height - 1) / 2.0, m);
  if (s.bps == 8 && s.spp == 1 && t.bps == 8 && t.spp == 1)
    WarpGrey(s, t, m);
  else
    WarpAffine(s, t, m);
  result.skew = skew;
  result.box = box;
  return result;
}

}  // namespace kt_standin
