// Slant and size of a document from its per-column top and bottom lines (-1: no document in the
// column): the corners are where the outermost columns with document meet the top and bottom
// edges, each edge being the least-squares line through its column entries; the slant is the
// top edge's direction over the document's width.
#include <cmath>

#include "Rizur.h"

namespace {

// Least-squares line y = a + b x through the entries of `y` (ignoring -1); false when fewer than
// one entry.
bool Fit(const int32_t* y, int32_t n, double& a, double& b) {
  double sx = 0, sy = 0, sxx = 0, sxy = 0, k = 0;
  for (int32_t x = 0; x < n; ++x) {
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

int32_t Round(double v) { return int32_t(std::floor(v + 0.5)); }

}  // namespace

RIZUR_API DetectSlantAndSizeEx(QELIMAGEINFO* image, SLANT_REQUEST* request) {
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
  if (left < 0 || !Fit(request->top, n, ta, tb) || !Fit(request->bottom, n, ba, bb)) return Fail(RIZUR_NOT_FOUND);
  request->leftTop = {left, Round(ta + tb * left)};
  request->rightTop = {right, Round(ta + tb * right)};
  request->leftBottom = {left, Round(ba + bb * left)};
  request->rightBottom = {right, Round(ba + bb * right)};
  request->slant = {right - left, request->rightTop.y - request->leftTop.y};
  return RIZUR_OK;
}
