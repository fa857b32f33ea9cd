// Slant and size of a document from its per-column top and bottom lines (-1: no document in the
// column). Each of the top and bottom edges is the least-squares line through the longest run of
// columns whose entries change smoothly (a turned document's top profile also climbs one of its
// short sides, which is no part of the edge); the sides are taken square to the top edge through
// the document's outermost columns, and the corners are where they meet the top and bottom
// edges. The slant is the top edge's direction over the document's width.
#include <cmath>

#include "rizur.h"

namespace {

// The least-squares line y = a + b x through the entries of `y` in [first, last] (ignoring -1);
// false without an entry.
bool Fit(const int32_t* y, int32_t first, int32_t last, double& a, double& b) {
  double sx = 0, sy = 0, sxx = 0, sxy = 0, k = 0;
  for (int32_t x = first; x <= last; ++x) {
    if (y[x] < 0) continue;
    sx += x;
    sy += y[x];
    sxx += double(x) * x;
    sxy += double(x) * y[x];
    k += 1;
  }
  if (k == 0) return false;
  double d = k * sxx - sx * sx;
  b = d > 0 ? (k * sxy - sx * sy) / d : 0;
  a = (sy - b * sx) / k;
  return true;
}

// The edge in a profile: the line through its longest run of entries that step by at most 2
// lines from column to column.
bool FitEdge(const int32_t* y, int32_t n, double& a, double& b) {
  int32_t bestFirst = -1, bestLast = -1, first = -1, previous = -1;
  for (int32_t x = 0; x <= n; ++x) {
    const bool smooth = x < n && y[x] >= 0 && (previous < 0 || std::abs(y[x] - y[previous]) <= 2);
    if (x < n && y[x] >= 0 && first < 0) first = x;
    else if (first >= 0 && !smooth) {
      if (bestFirst < 0 || previous - first > bestLast - bestFirst) bestFirst = first, bestLast = previous;
      first = x < n && y[x] >= 0 ? x : -1;
    }
    previous = x < n && y[x] >= 0 ? x : -1;
  }
  return bestFirst >= 0 && Fit(y, bestFirst, bestLast, a, b);
}

int32_t Round(double v) { return int32_t(std::floor(v + 0.5)); }

}  // namespace

RIZUR_API DetectSlantAndSizeEx(QELIMAGEINFO* image, SLANT_REQUEST* request) {
  kt_standin::EngineEntry clock;
  using namespace rizur;
  (void)image;
  if (!request || request->cbSize < sizeof(SLANT_REQUEST) || request->columns <= 0 || !request->top ||
      !request->bottom)
    return Fail(RIZUR_BAD_RECORD);
  const int32_t n = request->columns;
  int32_t left = -1, right = -1;
  for (int32_t x = 0; x < n; ++x)
    if (request->top[x] >= 0 && request->bottom[x] >= 0) {
      if (left < 0) left = x;
      right = x;
    }
  double ta, tb, ba, bb;
  if (left < 0 || !FitEdge(request->top, n, ta, tb) || !FitEdge(request->bottom, n, ba, bb))
    return Fail(RIZUR_NOT_FOUND);
  // A side square to the top edge through the middle of an outermost column's document, where
  // it meets the line y = a + b x.
  auto corner = [&](int32_t column, double a, double b) {
    const double px = column, py = (request->top[column] + request->bottom[column]) / 2.0;
    const double s = (a + b * px - py) / (1 + b * tb);
    return OUTLINE_POINT{Round(px - s * tb), Round(py + s)};
  };
  request->leftTop = corner(left, ta, tb);
  request->rightTop = corner(right, ta, tb);
  request->leftBottom = corner(left, ba, bb);
  request->rightBottom = corner(right, ba, bb);
  request->slant = {request->rightTop.x - request->leftTop.x, request->rightTop.y - request->leftTop.y};
  return RIZUR_OK;
}
