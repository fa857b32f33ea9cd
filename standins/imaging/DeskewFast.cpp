// The fast deskew: the plain form's steps with their blocks reused from call to call, the
// projection scores summed over the bins the points touched (which are the only ones cleared)
// and the projections computed in vector loops.
// Every score and bin is the plain form's own, so the skew, the box and the bytes are too.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "Deskew.h"
#include "ImagingDetail.h"
#include "LocalBinarize.h"

namespace kt_standin {

namespace {

struct DeskewLoops {
  void (*pointBins)(int32_t*, int32_t*, const float*, const float*, int32_t, double, double, int32_t);
  void (*binRange)(const int32_t*, int32_t, int32_t*, int32_t*);
  uint64_t (*squaresCleared)(uint32_t*, uint32_t*, int32_t, int32_t);
  int32_t (*countOn)(int32_t*, const uint8_t*, int32_t, int32_t);
  void (*columnEnds)(int32_t*, int32_t*, const uint8_t*, int32_t, int32_t, int32_t);
  void (*boxLine)(int32_t*, int32_t*, int32_t*, uint8_t*, const uint8_t*, int32_t, int32_t, double, double, double,
                  double, int32_t, bool);
};

#define KT_VECTOR_LOOPS "DeskewRows.inc"
#include "VectorForms.inc"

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
  std::vector<uint32_t> lineCounts, columnCounts;  // two tables each, all zero between uses
  std::vector<int32_t> lineBins, columnBins, lines, columns, firsts, lasts;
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
  // Each axis counted in two tables, the even points in one and the odd in the other, so that
  // points of one bin in a row do not wait on each other; the squares summed over the bins
  // touched, which are cleared on the way.
  const size_t bins = size_t(2 * range + 1);
  uint32_t* rows = Zeroed(scratch.lineCounts, 2 * bins);
  uint32_t* cols = Zeroed(scratch.columnCounts, 2 * bins);
  int32_t* rowBins = Sized(scratch.lineBins, size_t(n));
  int32_t* colBins = Sized(scratch.columnBins, size_t(n));
  auto sharpness = [&](double angle) {
    const double c = std::cos(angle) / e.step, s = std::sin(angle) / e.step;
    loops.pointBins(rowBins, colBins, e.x.data(), e.y.data(), n, c, s, range);
    uint32_t *rows0 = rows, *rows1 = rows + bins, *cols0 = cols, *cols1 = cols + bins;
    int32_t i = 0;
    for (; i + 2 <= n; i += 2) {
      ++rows0[rowBins[i]];
      ++rows1[rowBins[i + 1]];
      ++cols0[colBins[i]];
      ++cols1[colBins[i + 1]];
    }
    if (i < n) {
      ++rows0[rowBins[i]];
      ++cols0[colBins[i]];
    }
    int32_t low, high;
    loops.binRange(rowBins, n, &low, &high);
    uint64_t score = loops.squaresCleared(rows0, rows1, low, high);
    loops.binRange(colBins, n, &low, &high);
    score += loops.squaresCleared(cols0, cols1, low, high);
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
  int32_t* colBins = Sized(scratch.columnBins, size_t(mask.width));
  uint8_t* on = Sized(scratch.on, size_t(mask.width));
  // Column bins in stretches only where the rounding errors stay far below 1 - c (pages below
  // 2^20 pixels a side).
  const bool stretches = c > 0.5 && c < 1 - 1e-9 && range < (1 << 20);
  for (int32_t y = 0; y < mask.height; ++y)
    loops.boxLine(rows, cols, colBins, on, mask.Line(y), mask.threshold, mask.width, cx, y - cy, c, s, range,
                  stretches);
  return detail::BoxOfProjections(cols, rows, bins, minimum, range, cx, cy, c, s, centreX, centreY);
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
    WarpPixels(out, s, X0, Y0, dx, dy, 0, from);
    WarpPixels(out, s, X0, Y0, dx, dy, done, t.width);
  }
}

}  // namespace

Deskewed Deskew(const View& s, const View& t, int32_t minimum) {
  std::unique_ptr<Scratch> scratch = ThePool().Take();
  const DeskewLoops& loops = Loops();
  Deskewed result;
  const GreyMask mask = MaskOf(s, *scratch);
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
