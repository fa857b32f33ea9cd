// Two steps of the fast deskew held against the plain form's computation in doubles, point by
// point and pixel by pixel, at every vector level: the projection search's bins of points on and
// near the bins' edges (which the wide forms work out in floats first), and the upright box's
// counts of lines whose runs (of document pixels, and of pixels in one line bin) start and end
// at every place in a 64-pixel word. A page's skew, box and bytes can come out right with a point
// or a pixel in the wrong bin; these tables see it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "deskew_fast_detail.h"
#include "local_binarize.h"

using namespace kt_standin;

namespace {

// body() at every vector level the processor has, the widest in force afterwards.
template <class Body>
void AtEveryLevel(Body body) {
  for (Vectors level : {Vectors::kNone, Vectors::kSse2, Vectors::kAvx2, Vectors::kAvx512}) {
    if (!HasVectors(level)) continue;
    ASSERT_EQ(level, LimitVectors(level));
    SCOPED_TRACE(std::string("vectors ") + VectorName(level));
    body();
  }
  LimitVectors(Vectors::kAvx512);
}

// "" where the tables agree, else the first bin where they differ.
template <class T>
std::string FirstDifference(const std::vector<T>& expected, const std::vector<T>& actual) {
  if (expected.size() != actual.size())
    return std::to_string(expected.size()) + " bins expected, " + std::to_string(actual.size());
  for (size_t i = 0; i < expected.size(); ++i)
    if (expected[i] != actual[i])
      return "bin " + std::to_string(i) + ": " + std::to_string(expected[i]) + " expected, " +
             std::to_string(actual[i]);
  return "";
}

// ---- the projection search's bins

struct PointSet {
  std::string name;
  int32_t width = 0, height = 0;
  double c = 1, s = 0;  // cosine and sine over the grid step
  std::vector<float> xs, ys;
};

// The grid points (multiples of `step`) of every `every`-th grid line of a width x height mask
// whose line value y c - x s or column value x c + y s lies within four float units of roundoff
// (2^-24 of its terms' sizes) of a bin's edge, a whole number and a half; each followed by its
// right-hand neighbour, which mostly lies away from the edges, so that the vectors hold both.
PointSet NearEdges(int32_t width, int32_t height, int32_t step, double angle, int32_t every) {
  PointSet p;
  p.name = std::to_string(width) + " x " + std::to_string(height) + ", grid step " + std::to_string(step) +
           ", angle " + std::to_string(angle);
  p.width = width;
  p.height = height;
  p.c = std::cos(angle) / step;
  p.s = std::sin(angle) / step;
  for (int32_t y = 0; y < height; y += every * step)
    for (int32_t x = 0; x + step < width; x += step) {
      const double tolerance = 4 * 0x1p-24 * (std::fabs(x * p.s) + std::fabs(y * p.c));
      auto nearEdge = [&](double v) { return std::fabs(v - std::floor(v) - 0.5) <= tolerance; };
      if (nearEdge(-x * p.s + y * p.c) || nearEdge(x * p.c + y * p.s)) {
        p.xs.insert(p.xs.end(), {float(x), float(x + step)});
        p.ys.insert(p.ys.end(), {float(y), float(y)});
      }
    }
  return p;
}

// Whole-number points of a 5000 x 3000 mask in directions whose products are exact, so that
// many values lie exactly on bins' edges, on both sides of 0: a block at the origin, one at the
// far corner and one at each of the other two.
PointSet OnEdges(double c, double s) {
  PointSet p;
  p.name = "on the edges, c " + std::to_string(c) + ", s " + std::to_string(s);
  p.width = 5000;
  p.height = 3000;
  p.c = c;
  p.s = s;
  for (int32_t x0 : {0, 4963})
    for (int32_t y0 : {0, 2971})
      for (int32_t y = y0; y < y0 + 29; ++y)
        for (int32_t x = x0; x < x0 + 37; ++x) {
          p.xs.push_back(float(x));
          p.ys.push_back(float(y));
        }
  return p;
}

// The first n points' counts as the plain form works them out, in doubles rounded half away
// from zero.
detail::FastBinCounts PlainBinCounts(const PointSet& p, int32_t n) {
  const int32_t range = p.width + p.height + 2;
  detail::FastBinCounts k;
  k.lines.assign(size_t(2 * range + 1), 0);
  k.columns.assign(k.lines.size(), 0);
  k.lineLow = k.columnLow = INT32_MAX;
  k.lineHigh = k.columnHigh = INT32_MIN;
  for (int32_t i = 0; i < n; ++i) {
    const double x = p.xs[size_t(i)], y = p.ys[size_t(i)];
    const int32_t line = int32_t(std::lround(-x * p.s + y * p.c)) + range;
    const int32_t column = int32_t(std::lround(x * p.c + y * p.s)) + range;
    ++k.lines[size_t(line)];
    ++k.columns[size_t(column)];
    k.lineLow = std::min(k.lineLow, line);
    k.lineHigh = std::max(k.lineHigh, line);
    k.columnLow = std::min(k.columnLow, column);
    k.columnHigh = std::max(k.columnHigh, column);
  }
  for (uint32_t v : k.lines) k.score += uint64_t(v) * v;
  for (uint32_t v : k.columns) k.score += uint64_t(v) * v;
  return k;
}

// Whether the float values alone (rounded to the nearest, ties to even, as the wide forms' first
// guess) put the point in another line or column bin than the doubles do.
bool FloatsAloneMisplace(float x, float y, double c, double s) {
  const float cf = float(c), sf = float(s);
  volatile float yc = y * cf, xs = x * sf, xc = x * cf, ys = y * sf;
  volatile float line = yc - xs, column = xc + ys;
  return std::nearbyint(line) != double(std::lround(-double(x) * s + double(y) * c)) ||
         std::nearbyint(column) != double(std::lround(double(x) * c + double(y) * s));
}

TEST(DeskewSteps, PointsOnAndNearTheBinsEdgesFallInThePlainFormsBins) {
  const std::vector<PointSet> sets = {
      NearEdges(2000, 1600, 1, 0.35, 3),
      NearEdges(2000, 1600, 1, -0.35, 3),
      NearEdges(1700, 2300, 1, 0.0123, 3),
      NearEdges(2100, 1500, 2, -0.2, 2),
      NearEdges(3000, 2400, 3, 0.3021, 1),
      NearEdges(52000, 39000, 90, 0.17, 1),  // a large page on its coarse grid
      NearEdges(60000, 45000, 1, -0.27, 1500),  // large coordinates on a fine grid
      OnEdges(1, 0.5),
      OnEdges(0.75, -0.25),
      OnEdges(0.5, 0),
  };
  int32_t misplacedByFloats = 0;
  for (const PointSet& p : sets) {
    ASSERT_GE(p.xs.size(), 100u) << p.name;
    for (size_t i = 0; i < p.xs.size(); ++i) misplacedByFloats += FloatsAloneMisplace(p.xs[i], p.ys[i], p.c, p.s);
    const int32_t all = int32_t(p.xs.size());
    // Counts that leave a part of a vector and of a 256-point block over.
    for (int32_t n : {1, 7, 9, 15, 17, 31, 255, 257, all - 1, all}) {
      if (n > all) continue;
      SCOPED_TRACE(p.name + ", " + std::to_string(n) + " points");
      const detail::FastBinCounts plain = PlainBinCounts(p, n);
      AtEveryLevel([&] {
        const detail::FastBinCounts fast = detail::CountPointBins(p.xs.data(), p.ys.data(), n, p.width, p.height, p.c, p.s);
        EXPECT_EQ("", FirstDifference(plain.lines, fast.lines)) << "line bins";
        EXPECT_EQ("", FirstDifference(plain.columns, fast.columns)) << "column bins";
        EXPECT_EQ(plain.lineLow, fast.lineLow);
        EXPECT_EQ(plain.lineHigh, fast.lineHigh);
        EXPECT_EQ(plain.columnLow, fast.columnLow);
        EXPECT_EQ(plain.columnHigh, fast.columnHigh);
        EXPECT_EQ(plain.score, fast.score);
      });
    }
  }
  // The table reaches the points the doubles must decide.
  EXPECT_GT(misplacedByFloats, 100);
}

// ---- the upright box's counts

// A page's document pixels, a test of (x, y) on a page w pixels wide.
struct Pattern {
  std::string name;
  std::function<bool(int32_t x, int32_t y, int32_t w)> on;
};

// The line and column counts of the page's document pixels as the plain form works them out;
// `boundaries` gets the places in a 64-pixel word (x mod 64) where a line bin's run ends between
// two document pixels.
void PlainBoxCounts(const std::vector<uint8_t>& page, int32_t w, int32_t h, int32_t threshold, double skew,
                    std::vector<int32_t>& lines, std::vector<int32_t>& columns, std::vector<bool>& boundaries) {
  const double c = std::cos(skew), s = std::sin(skew), cx = w / 2.0, cy = h / 2.0;
  const int32_t range = w + h + 2;
  lines.assign(size_t(2 * range + 1), 0);
  columns.assign(lines.size(), 0);
  for (int32_t y = 0; y < h; ++y) {
    int32_t last = -1;  // the line bin of the pixel before, when a document pixel
    for (int32_t x = 0; x < w; ++x) {
      if (page[size_t(y) * size_t(w) + size_t(x)] < threshold) {
        last = -1;
        continue;
      }
      const double dx = x - cx, dy = y - cy;
      const int32_t line = int32_t(std::lround(-dx * s + dy * c)) + range;
      ++lines[size_t(line)];
      ++columns[size_t(std::lround(dx * c + dy * s) + range)];
      if (last >= 0 && last != line) boundaries[size_t(x % 64)] = true;
      last = line;
    }
  }
}

TEST(DeskewSteps, UprightBoxCountsEveryDocumentPixelInThePlainFormsBins) {
  // Document samples at the threshold, the backdrop just below it.
  const int32_t threshold = 128;
  const std::vector<Pattern> patterns = {
      {"whole lines", [](int32_t, int32_t, int32_t) { return true; }},
      {"a stretch starting and ending at another place on each line",
       [](int32_t x, int32_t y, int32_t w) { return x >= y % 67 && x < w - (y * 5) % 71; }},
      {"every other pixel", [](int32_t x, int32_t y, int32_t) { return (x + y) % 2 == 0; }},
      {"one pixel a line", [](int32_t x, int32_t y, int32_t w) { return x == (y * 37) % w; }},
      {"the two end pixels", [](int32_t x, int32_t, int32_t w) { return x == 0 || x == w - 1; }},
      {"scattered runs", [](int32_t x, int32_t y, int32_t) { return (uint32_t(x * 2654435761u) ^ uint32_t(y * 40503u)) % 7 < 3; }},
  };
  const int32_t height = 80;
  std::vector<bool> boundaries(64, false);
  for (int32_t width : {1, 37, 64, 65, 130, 256, 301})
    for (double skew : {0.0, 1e-7, 0.02, -0.02, 0.2, -0.35, 0.3617, 1.2})  // 1.2: column bins a pixel at a time
      for (const Pattern& pattern : patterns) {
        SCOPED_TRACE(pattern.name + ", width " + std::to_string(width) + ", skew " + std::to_string(skew));
        std::vector<uint8_t> page(size_t(width) * size_t(height));
        for (int32_t y = 0; y < height; ++y)
          for (int32_t x = 0; x < width; ++x)
            page[size_t(y) * size_t(width) + size_t(x)] = pattern.on(x, y, width) ? threshold : threshold - 1;
        std::vector<int32_t> plainLines, plainColumns;
        PlainBoxCounts(page, width, height, threshold, skew, plainLines, plainColumns, boundaries);
        const View view = RawView(page.data(), width, height, width, 8);
        AtEveryLevel([&] {
          std::vector<int32_t> lines, columns;
          detail::CountBoxProjections(view, threshold, skew, lines, columns);
          EXPECT_EQ("", FirstDifference(plainLines, lines)) << "line bins";
          EXPECT_EQ("", FirstDifference(plainColumns, columns)) << "column bins";
        });
      }
  // The table puts a run's end at every place in a word.
  for (size_t i = 0; i < 64; ++i) EXPECT_TRUE(boundaries[i]) << "no line bin ends before x mod 64 = " << i;
}

}  // namespace
