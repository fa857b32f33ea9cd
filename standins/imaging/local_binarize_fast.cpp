// The fast forms of the neighbourhood binarizers. Each line's window sums come from column sums
// kept from line to line (the line entering the window added, the one leaving it taken off) and a
// prefix sum along the line; the decisions then run over the line in one vectorised pass. Sums
// are exact integers, the same the plain form's summed-area tables give.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "imaging_detail.h"
#include "local_binarize.h"

namespace kt_standin {

namespace {

// One set of row loops for one vector level. A binarizer fetches its set once through Loops() and
// keeps it for the whole image, so a change of the limit in the middle of a call does not mix
// levels.
struct RowLoops {
  void (*columnStep)(uint32_t*, const uint8_t*, const uint8_t*, int32_t);
  void (*columnStepSquares)(uint32_t*, const uint8_t*, const uint8_t*, int32_t);
  void (*windowSums)(int32_t*, const uint32_t*, int32_t, int32_t);
  void (*windowCounts)(int32_t*, const int32_t*, int32_t, int32_t);
  void (*background)(uint8_t*, const uint8_t*, const int32_t*, const int32_t*, int32_t, int32_t);
  void (*table)(uint8_t*, const uint8_t*, const int32_t*, const int32_t*, int32_t, int32_t);
  void (*sauvola)(uint8_t*, uint8_t*, const uint8_t*, const int32_t*, const int32_t*, const int32_t*, double, double,
                  int32_t, int32_t, int32_t);
  void (*edge)(uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const int32_t*, const int32_t*, int32_t,
               int32_t, int32_t);
};

#define KT_VECTOR_LOOPS "local_binarize_rows.inc"
#include "vector_forms.inc"

// Tests from the widest level down. AVX-512 counts only when all four named subsets are present; a
// processor with just some of them goes on to the AVX2 test.
Vectors Best() {
#if defined(KT_WIDE_LOOPS)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("avx512dq"))
    return Vectors::kAvx512;
  if (__builtin_cpu_supports("avx2")) return Vectors::kAvx2;
  if (__builtin_cpu_supports("sse2")) return Vectors::kSse2;
#endif
#if defined(__SSE2__)
  return Vectors::kSse2;
#else
  return Vectors::kNone;
#endif
}

// A cap, not the level itself: it starts at the highest value, so VectorLevel() gives what Best()
// found until LimitVectors() lowers it.
std::atomic<int> g_limit{int(Vectors::kAvx512)};

const RowLoops& Loops() {
  switch (VectorLevel()) {
#if defined(KT_WIDE_LOOPS)
    case Vectors::kAvx512: return avx512::kLoops;
    case Vectors::kAvx2: return avx2::kLoops;
#if !defined(__SSE2__)
    case Vectors::kSse2: return sse2::kLoops;
#endif
#endif
    // Takes kNone and also the levels that have no case in this build. Where the build itself has
    // SSE2, kSse2 ends here too, as the base loops are already compiled with it.
    default: return base::kLoops;
  }
}

// Blocks reused from call to call (first touch of fresh memory is slow): one set per concurrent
// call.
struct Scratch {
  std::vector<uint8_t> grey, zeros, out, near, padded[3];
  std::vector<uint32_t> columns, squareColumns, pad;
  std::vector<int32_t> sums, squares, counts, widths;
};

// Built on first use, which C++ makes safe between threads; the pool's own lock guards the later
// calls.
detail::ScratchPool<Scratch>& Pool() {
  static detail::ScratchPool<Scratch> pool;
  return pool;
}

// Holds one Scratch for the length of a call and gives it back on every way out, exceptions
// included. Declare it before the GreyLines and Windows that point into its blocks, so that it is
// destroyed after them.
class Lease {
 public:
  Lease() : m_s(Pool().Take()) {}
  ~Lease() { Pool().Give(std::move(m_s)); }
  Scratch& operator*() { return *m_s; }

 private:
  std::unique_ptr<Scratch> m_s;
};

template <class T>
T* Sized(std::vector<T>& v, size_t n) {
  // Blocks only grow and keep what the last call left in them, so a caller must clear or overwrite
  // what it reads. Growing may move the block; each vector is therefore sized once per call,
  // before its pointer is used.
  if (v.size() < n) v.resize(n);
  return v.data();
}

// The grey lines of a source: its own for 8-bit one-sample lines, else made once into scratch.
class GreyLines {
 public:
  GreyLines(const View& s, Scratch& scratch) : m_view(s) {
    if (s.bps == 8 && s.spp == 1) return;
    m_grey = Sized(scratch.grey, size_t(s.width) * size_t(s.height));
    for (int32_t y = 0; y < s.height; ++y) GreyLine(s, y, m_grey + size_t(y) * size_t(s.width));
  }
  const uint8_t* operator()(int32_t y) const {
    return m_grey ? m_grey + size_t(y) * size_t(m_view.width) : m_view.Line(y);
  }

 private:
  View m_view;
  // Null means that the view's own lines are read directly.
  uint8_t* m_grey = nullptr;
};

// Line by line, the sums of every pixel's window of side 2 r + 1 (clipped to the image) and of
// its squares (when asked), and its number of pixels.
class Windows {
 public:
  Windows(const GreyLines& grey, int32_t w, int32_t h, int32_t r, bool squares, Scratch& s, const RowLoops& loops)
      : m_grey(grey), m_w(w), m_h(h), m_r(r), m_loops(loops) {
    m_zeros = Sized(s.zeros, size_t(w));
    std::memset(m_zeros, 0, size_t(w));
    m_columns = Sized(s.columns, size_t(w));
    std::memset(m_columns, 0, size_t(w) * 4);
    if (squares) {
      m_squareColumns = Sized(s.squareColumns, size_t(w));
      std::memset(m_squareColumns, 0, size_t(w) * 4);
      m_squares = Sized(s.squares, size_t(w));
    }
    m_pad = Sized(s.pad, size_t(w) + 2 * size_t(r) + 2);
    m_sums = Sized(s.sums, size_t(w));
    m_counts = Sized(s.counts, size_t(w));
    m_widths = Sized(s.widths, size_t(w));
    // The window's width after clipping: with w = 100 and r = 15 it is 16 at x = 0, 31 at x = 50
    // and 16 again at x = 99.
    for (int32_t x = 0; x < w; ++x) m_widths[x] = std::min(w, x + r + 1) - std::max(0, x - r);
    for (int32_t y = 0; y < std::min(h, r + 1); ++y) Step(m_grey(y), m_zeros);
  }

  // The sums of line y (lines in order from 0).
  void Line(int32_t y) {
    if (y > 0) {
      const int32_t in = y + m_r, out = y - m_r - 1;
      if (in < m_h || out >= 0) Step(in < m_h ? m_grey(in) : m_zeros, out >= 0 ? m_grey(out) : m_zeros);
    }
    const int32_t lines = std::min(m_h, y + m_r + 1) - std::max(0, y - m_r);
    Prefix(m_columns, m_sums);
    if (m_squareColumns) Prefix(m_squareColumns, m_squares);
    m_loops.windowCounts(m_counts, m_widths, lines, m_w);
  }

  const int32_t* Sums() const { return m_sums; }
  const int32_t* Squares() const { return m_squares; }
  const int32_t* Counts() const { return m_counts; }

 private:
  void Step(const uint8_t* in, const uint8_t* out) {
    m_loops.columnStep(m_columns, in, out, m_w);
    if (m_squareColumns) m_loops.columnStepSquares(m_squareColumns, in, out, m_w);
  }

  // pad[i] = the sum of columns before clamp(i - r, 0, w); sums[x] = pad[x + 2 r + 1] - pad[x]
  // (wrapping arithmetic: the difference is exact).
  void Prefix(const uint32_t* columns, int32_t* sums) {
    // With r = 1 and columns 5, 7, 9 the pad is 0, 0, 5, 12, 21, 21, 21 and the sums are 12, 21,
    // 16. The repeated ends do the clipping, so the loop needs no test at the borders. The running
    // sum of squares may pass 32 bits on a wide line; the difference still comes out right because
    // the window's own sum fits.
    const int32_t r = m_r, w = m_w;
    uint32_t* pad = m_pad;
    for (int32_t i = 0; i <= r; ++i) pad[i] = 0;
    uint32_t run = 0;
    for (int32_t x = 0; x < w; ++x) pad[r + 1 + x] = run += columns[x];
    for (int32_t i = r + 1 + w; i < w + 2 * r + 2; ++i) pad[i] = run;
    m_loops.windowSums(sums, pad, 2 * r + 1, w);
  }

  // Borrowed, so the GreyLines must outlive this object.
  const GreyLines& m_grey;
  int32_t m_w, m_h, m_r;
  const RowLoops& m_loops;
  uint8_t* m_zeros;
  uint32_t *m_columns, *m_squareColumns = nullptr, *m_pad;
  int32_t *m_sums, *m_squares = nullptr, *m_counts, *m_widths;
};

// Packs `bytes` (0 or 1 each, w of them) into a 1-bit line of `sync` bytes, unused bits 0.
void PackLine(uint8_t* line, const uint8_t* bytes, int32_t w, int32_t sync) {
  int32_t x = 0, i = 0;
  for (; x + 8 <= w; x += 8, ++i) {
    uint64_t v;
    std::memcpy(&v, bytes + x, 8);
    // The multiplier moves byte k to bit 7 - k of the top byte, so the first pixel becomes the
    // highest bit: 1,0,0,0,0,0,0,1 gives 0x81. No two partial products share a bit, so nothing
    // carries, provided that each byte is 0 or 1 and the machine is little-endian.
    line[i] = uint8_t((v * 0x8040201008040201ull) >> 56);
  }
  if (x < w) {
    unsigned b = 0;
    // The last pixels fill the byte from its high end; with w = 10 two bits are real and six are
    // 0. The width is tested first, so no byte past w is read.
    for (int k = 0; k < 8; ++k) b = (b << 1) | unsigned(x + k < w && bytes[x + k]);
    line[i++] = uint8_t(b);
  }
  if (i < sync) std::memset(line + i, 0, size_t(sync - i));
}

void ClearLines(const View& t, int32_t from) {
  for (int32_t y = from; y < t.height; ++y) std::memset(t.Line(y), 0, size_t(t.sync));
}

// Takes 64 bits so that the callers' dark - 64 and strength x 4 cannot overflow before they are
// limited.
int32_t Clamp(int64_t v, int32_t lo, int32_t hi) { return int32_t(std::min<int64_t>(hi, std::max<int64_t>(lo, v))); }

}  // namespace

Vectors VectorLevel() {
  // The processor is asked once; the limit is read afresh on each call. Relaxed order is enough
  // because no other data depends on it.
  static const Vectors best = Best();
  return Vectors(std::min(int(best), g_limit.load(std::memory_order_relaxed)));
}

Vectors LimitVectors(Vectors level) {
  g_limit.store(int(level), std::memory_order_relaxed);
  return VectorLevel();
}

bool HasVectors(Vectors level) {
  static const Vectors best = Best();
#if defined(__SSE2__)
  // With SSE2 in the build, the base loops already use it, so there is no separate level without
  // vectors to compare.
  if (level == Vectors::kNone) return false;
#endif
  return int(level) <= int(best);
}

const char* VectorName(Vectors level) {
  switch (level) {
    case Vectors::kSse2: return "SSE2";
    case Vectors::kAvx2: return "AVX2";
    case Vectors::kAvx512: return "AVX-512";
    default: return "none";
  }
}

void BackgroundBits(const View& s, const View& t, int32_t scale) {
  // Scales outside this range go to the plain form before any scratch is taken, so the row loop
  // never meets them.
  if (scale < -65536 || scale > 65536) return BackgroundBitsPlain(s, t, scale);
  Lease lease;
  Scratch& scratch = *lease;
  const RowLoops& loops = Loops();
  const int32_t w = s.width, h = s.height;
  GreyLines grey(s, scratch);
  Windows windows(grey, w, h, 15, false, scratch, loops);
  uint8_t* out = Sized(scratch.out, size_t(w) + 8);
  for (int32_t y = 0; y < h; ++y) {
    windows.Line(y);
    loops.background(out, grey(y), windows.Sums(), windows.Counts(), scale, w);
    // Passing the target's full line length also clears the columns to the right of a narrower
    // source.
    PackLine(t.Line(y), out, w, t.sync);
  }
  ClearLines(t, h);
}

void EdgeBits(const View& s, const View& t, int32_t dark, int32_t strength) {
  Lease lease;
  Scratch& scratch = *lease;
  const RowLoops& loops = Loops();
  const int32_t w = s.width, h = s.height;
  GreyLines grey(s, scratch);
  Windows windows(grey, w, h, 2, false, scratch, loops);
  uint8_t* out = Sized(scratch.out, size_t(w) + 8);
  // Three lines padded by their end pixels, each known by the line it holds.
  uint8_t* padded[3];
  int32_t holds[3] = {-1, -1, -1};
  for (int i = 0; i < 3; ++i) padded[i] = Sized(scratch.padded[i], size_t(w) + 2);
  auto line = [&](int32_t y) {
    y = std::min(std::max(y, 0), h - 1);
    uint8_t* p = padded[y % 3];
    if (holds[y % 3] != y) {
      const uint8_t* g = grey(y);
      std::memcpy(p + 1, g, size_t(w));
      p[0] = g[0];
      p[w + 1] = g[w - 1];
      holds[y % 3] = y;
    }
    return p;
  };
  // Grey runs from 0 to 255, so a limit of 0 selects no pixel as dark and 256 selects every one;
  // clamping to these ends changes no result.
  const int32_t darkLimit = Clamp(int64_t(dark) - 64, 0, 256);
  // Compares the undivided gradient sum. Each gradient is at most 4 x 255 = 1020, so the sum never
  // passes 2040 and a limit of 2041 means no edge at all, as for a strength of 511 or more.
  const int32_t edgeSum = Clamp(int64_t(strength) * 4, 0, 2041);
  for (int32_t y = 0; y < h; ++y) {
    windows.Line(y);
    const uint8_t *up = line(y - 1), *down = line(y + 1), *mid = line(y);
    loops.edge(out, up, mid, down, windows.Sums(), windows.Counts(), darkLimit, edgeSum, w);
    PackLine(t.Line(y), out, w, t.sync);
  }
  ClearLines(t, h);
}

void TableBits(const View& s, const View& t, int32_t level) {
  if (level < -100000 || level > 100000) return TableBitsPlain(s, t, level);
  Lease lease;
  Scratch& scratch = *lease;
  const RowLoops& loops = Loops();
  const int32_t w = s.width, h = s.height;
  GreyLines grey(s, scratch);
  Windows windows(grey, w, h, 12, false, scratch, loops);
  uint8_t* out = Sized(scratch.out, size_t(w) + 8);
  for (int32_t y = 0; y < h; ++y) {
    windows.Line(y);
    loops.table(out, grey(y), windows.Sums(), windows.Counts(), level, w);
    PackLine(t.Line(y), out, w, t.sync);
  }
  ClearLines(t, h);
}

// At radius 90 an all-white window's squares add up to 181 x 181 x 65025 = 2130284025, just under
// 2^31; radius 91 would pass it. Such radii, and negative ones, go to the plain form.
void SauvolaBits(const View& s, const View& t, const SauvolaParameters& p) {
  // Windows up to 181 x 181: their sums of squares fit 31 bits.
  if (p.radius < 0 || p.radius > 90) return SauvolaBitsPlain(s, t, p);
  Lease lease;
  Scratch& scratch = *lease;
  const RowLoops& loops = Loops();
  const int32_t w = s.width, h = s.height;
  GreyLines grey(s, scratch);
  Windows windows(grey, w, h, p.radius, true, scratch, loops);
  uint8_t* out = Sized(scratch.out, size_t(w) + 8);
  uint8_t* near = Sized(scratch.near, size_t(w) + 8);
  for (int32_t y = 0; y < h; ++y) {
    windows.Line(y);
    const uint8_t* g = grey(y);
    // Besides the bits, the loop marks in `near` the pixels it leaves to SauvolaLight, which then
    // overwrites their entries in `out`. This must happen before the line is packed.
    loops.sauvola(out, near, g, windows.Sums(), windows.Squares(), windows.Counts(), p.k, p.range, p.whiteLimit,
                  p.blackLimit, w);
    // Looks at eight marks at once, since a group without marks needs no more work. The last group
    // copies only the bytes that belong to the line, and the zeroed word keeps old scratch beyond
    // w from counting as marks.
    for (int32_t x = 0; x < w; x += 8) {
      uint64_t any = 0;
      std::memcpy(&any, near + x, size_t(std::min(8, w - x)));
      if (!any) continue;
      for (int32_t i = x; i < std::min(w, x + 8); ++i)
        if (near[i])
          out[i] = SauvolaLight(g[i], double(windows.Sums()[i]), double(windows.Squares()[i]),
                                double(windows.Counts()[i]), p);
    }
    PackLine(t.Line(y), out, w, t.sync);
  }
  // The loop above writes only the source's lines; a taller target has the rest cleared here.
  ClearLines(t, h);
}

}  // namespace kt_standin
