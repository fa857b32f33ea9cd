/*
 * Intersects, compares and tests integer rectangles, and sets rational ones part by part. Sums of
 * position and size are formed in 64 bits before they are compared, so edges past the 32-bit range
 * keep their order.
 */
#include "rectangle.h"

#include <algorithm>
#include <climits>

void CRectangle::Set(int32_t x_, int32_t y_, int32_t width_, int32_t height_) {
  x = x_;
  y = y_;
  width = width_;
  height = height_;
}

void CRectangle::Intersect(const CRectangle& other) {
  // Edges in 64 bits: x + width may pass the 32-bit range.
  int64_t right = std::min(int64_t(x) + width, int64_t(other.x) + other.width);
  int64_t bottom = std::min(int64_t(y) + height, int64_t(other.y) + other.height);
  // The far edges must be taken before this point, since x and y are overwritten here. With x 0,
  // width 10 against x 6, width 10: right is 10, x becomes 6, width 4. Disjoint rectangles give a
  // negative difference, clamped to 0.
  x = std::max(x, other.x);
  y = std::max(y, other.y);
  width = int32_t(std::clamp<int64_t>(right - x, 0, INT32_MAX));
  height = int32_t(std::clamp<int64_t>(bottom - y, 0, INT32_MAX));
}

bool CRectangle::Contains(const CRectangle& other) const {
  return other.x >= x && other.y >= y &&
         int64_t(other.x) + other.width <= int64_t(x) + width &&
         int64_t(other.y) + other.height <= int64_t(y) + height;
}

bool CRectangle::IsEqual(const CRectangle& other) const {
  return x == other.x && y == other.y && width == other.width && height == other.height;
}

CRatRectangle::CRatRectangle(int32_t x_, int32_t y_, int32_t width_, int32_t height_)
    : x(x_), y(y_), width(width_), height(height_) {}

void CRatRectangle::Set(int32_t x_, int32_t y_, int32_t width_, int32_t height_) {
  x = CRat(x_);
  y = CRat(y_);
  width = CRat(width_);
  height = CRat(height_);
}

void CRatRectangle::Set(const CRat& x_, const CRat& y_, const CRat& width_, const CRat& height_) {
  x = x_;  // assignment normalises
  y = y_;
  width = width_;
  height = height_;
}
