// Integer and rational rectangles: x, y, width, height (right = x + width, bottom = y + height).
#pragma once
#include <cstdint>

#include "rat.h"

class CRectangle {
 public:
  CRectangle() : x(0), y(0), width(0), height(0) {}
  CRectangle(int32_t x_, int32_t y_, int32_t width_, int32_t height_)
      : x(x_), y(y_), width(width_), height(height_) {}
  CRectangle(const CRectangle& other) = default;
  CRectangle& operator=(const CRectangle& other) = default;

  void Set(int32_t x_, int32_t y_, int32_t width_, int32_t height_);
  void Assign(const CRectangle& other) { *this = other; }
  void Reset() { Set(0, 0, 0, 0); }

  int32_t GetX() const { return x; }
  int32_t GetY() const { return y; }
  int32_t GetWidth() const { return width; }
  int32_t GetHeight() const { return height; }
  int32_t GetRight() const { return int32_t(int64_t(x) + width); }
  int32_t GetBottom() const { return int32_t(int64_t(y) + height); }

  // In place: the common part, or an empty rectangle at the larger x and y.
  void Intersect(const CRectangle& other);
  // True when other lies wholly inside; touching edges count as inside.
  bool Contains(const CRectangle& other) const;
  bool IsEmpty() const { return width == 0 && height == 0; }
  bool IsEqual(const CRectangle& other) const;

  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};
static_assert(sizeof(CRectangle) == 16, "CRectangle is four 32-bit members");

class CRatRectangle {
 public:
  CRatRectangle() = default;
  CRatRectangle(int32_t x_, int32_t y_, int32_t width_, int32_t height_);
  CRatRectangle(const CRatRectangle& other) = default;
  CRatRectangle& operator=(const CRatRectangle& other) = default;

  void Set(int32_t x_, int32_t y_, int32_t width_, int32_t height_);
  void Set(const CRat& x_, const CRat& y_, const CRat& width_, const CRat& height_);

  CRat x;
  CRat y;
  CRat width;
  CRat height;
};
static_assert(sizeof(CRatRectangle) == 32, "CRatRectangle is four rationals");
