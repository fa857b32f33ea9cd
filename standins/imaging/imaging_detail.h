// The steps of the skew estimate that the fast deskew shares with the plain one, for any mask
// that answers At(x, y) and Cover(x, y) and has a width and a height: the plain form's Mask, or
// the fast form's view of grey lines against a threshold.
#pragma once
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "imaging.h"

namespace kt_standin {
namespace detail {

struct EdgePoints {
  std::vector<float> x, y;
  int32_t step = 1;
};

// The skew whose projections of the boundary points are sharpest, coarse to fine.
double ProjectionSkew(const Mask& mask, double maxAngle);
// Slope b of v = a + b u through the points, refitted without those more than 1.5 away;
// false with fewer than 8 points left.
bool FitSlope(std::vector<double> u, std::vector<double> v, double& slope, size_t& used);

// Bounding box of the lines and columns that hold more than `minimum` document pixels.
template <class M>
Box MaskBounds(const M& mask, int32_t minimum) {
  std::vector<int32_t> rows(size_t(mask.height), 0), cols(size_t(mask.width), 0);
  for (int32_t y = 0; y < mask.height; ++y)
    for (int32_t x = 0; x < mask.width; ++x)
      if (mask.At(x, y)) {
        ++rows[size_t(y)];
        ++cols[size_t(x)];
      }
  auto extent = [minimum](const std::vector<int32_t>& c, int32_t& first, int32_t& last) {
    first = -1;
    last = -1;
    for (size_t i = 0; i < c.size(); ++i)
      if (c[i] > minimum) {
        if (first < 0) first = int32_t(i);
        last = int32_t(i);
      }
  };
  Box b;
  int32_t y0, y1, x0, x1;
  extent(rows, y0, y1);
  extent(cols, x0, x1);
  if (y0 < 0 || x0 < 0) return b;
  b.x = x0;
  b.y = y0;
  b.width = x1 - x0 + 1;
  b.height = y1 - y0 + 1;
  return b;
}

// Boundary pixels of the mask on a grid coarse enough to keep the search quick.
template <class M>
EdgePoints Boundary(const M& m) {
  EdgePoints e;
  while (int64_t(m.width / e.step) * (m.height / e.step) > 250000) ++e.step;
  const int32_t step = e.step;
  for (int32_t y = 0; y + step < m.height; y += step)
    for (int32_t x = 0; x + step < m.width; x += step) {
      bool a = m.At(x, y);
      if (a != m.At(x + step, y) || a != m.At(x, y + step)) {
        e.x.push_back(float(x));
        e.y.push_back(float(y));
      }
    }
  return e;
}

// The skew from straight-line fits of the document's four edges (their middle three fifths),
// each within a degree of `near`; `near` when no edge fits. `b` is the mask's bounds with a
// minimum of 4 (MaskBounds); columnEnds(x, first, last) gives the first and last document line
// of column x within the bounds' lines (-1, -1 when none), lineEnds(y, first, last) the first and
// last document column of line y within the bounds' columns.
template <class M, class ColumnEnds, class LineEnds>
double EdgeSkewWithin(const M& m, double near, const Box& b, ColumnEnds columnEnds, LineEnds lineEnds) {
  if (b.width < 16 || b.height < 16) return near;
  double sum = 0, weight = 0;
  auto take = [&](double angle, size_t n) {
    if (std::fabs(angle - near) <= 0.0175) {
      sum += angle * double(n);
      weight += double(n);
    }
  };
  // Sub-pixel edges: the document covering y >= t from above gives t = y0 + the sum of
  // (1 - cover) over pixels y0.. past the edge; from below t = y0 + the sum of cover.
  std::vector<double> u, top, bottom, v, left, right;
  auto leading = [](double start, int32_t from, int32_t to, const std::function<double(int32_t)>& cover) {
    double t = start;
    for (int32_t i = from; i <= to; ++i) t += 1 - cover(i);
    return t;
  };
  auto trailing = [](double start, int32_t from, int32_t to, const std::function<double(int32_t)>& cover) {
    double t = start;
    for (int32_t i = from; i <= to; ++i) t += cover(i);
    return t;
  };
  for (int32_t x = b.x + b.width / 5; x < b.x + b.width * 4 / 5; ++x) {
    int32_t first = -1, last = -1;
    columnEnds(x, first, last);
    if (first < 3 || last + 3 >= m.height) continue;
    auto cover = [&](int32_t y) { return m.Cover(x, y); };
    u.push_back(x);
    top.push_back(leading(first - 3, first - 3, first + 1, cover));
    bottom.push_back(trailing(last - 1, last - 1, last + 3, cover));
  }
  for (int32_t y = b.y + b.height / 5; y < b.y + b.height * 4 / 5; ++y) {
    int32_t first = -1, last = -1;
    lineEnds(y, first, last);
    if (first < 3 || last + 3 >= m.width) continue;
    auto cover = [&](int32_t x) { return m.Cover(x, y); };
    v.push_back(y);
    left.push_back(leading(first - 3, first - 3, first + 1, cover));
    right.push_back(trailing(last - 1, last - 1, last + 3, cover));
  }
  double slope;
  size_t n;
  if (FitSlope(u, top, slope, n)) take(std::atan(slope), n);
  if (FitSlope(u, bottom, slope, n)) take(std::atan(slope), n);
  if (FitSlope(v, left, slope, n)) take(-std::atan(slope), n);
  if (FitSlope(v, right, slope, n)) take(-std::atan(slope), n);
  return weight > 0 ? sum / weight : near;
}

// EdgeSkewWithin for any mask, its bounds and ends found pixel by pixel.
template <class M>
double EdgeSkew(const M& m, double near) {
  const Box b = detail::MaskBounds(m, 4);
  auto columnEnds = [&](int32_t x, int32_t& first, int32_t& last) {
    for (int32_t y = b.y; y < b.y + b.height; ++y)
      if (m.At(x, y)) {
        if (first < 0) first = y;
        last = y;
      }
  };
  auto lineEnds = [&](int32_t y, int32_t& first, int32_t& last) {
    for (int32_t x = b.x; x < b.x + b.width; ++x)
      if (m.At(x, y)) {
        if (first < 0) first = x;
        last = x;
      }
  };
  return EdgeSkewWithin(m, near, b, columnEnds, lineEnds);
}

// The upright box from the projections of the document onto the turned axes (bins counted from
// -range): the first and last bins above `minimum` on each axis, placed back about the page centre.
inline Box BoxOfProjections(const int32_t* cols, const int32_t* rows, size_t bins, int32_t minimum, int32_t range,
                            double cx, double cy, double c, double s, double& centreX, double& centreY) {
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

// Scratch blocks kept between calls: a fresh block costs more than the work on it. Freed when the
// library holding the pool is unloaded (the driver loads an engine for each filter).
template <class Scratch>
class ScratchPool {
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
  size_t Kept() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_free.size();
  }

 private:
  std::mutex m_lock;
  std::vector<std::unique_ptr<Scratch>> m_free;
};

}  // namespace detail
}  // namespace kt_standin
