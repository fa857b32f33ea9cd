/*
 * Checks rectangles kept as a corner with width and height, where the right and bottom edges are x
 * + width and y + height and lie just outside. Intersect changes its object in place, and the
 * rational variant normalises each value it is given.
 */
#include "rectangle.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(Rectangle, EmptyOnlyWhenWidthAndHeightAreZero) {
  EXPECT_TRUE(CRectangle().IsEmpty());
  EXPECT_TRUE(CRectangle(5, 6, 0, 0).IsEmpty());
  // One side of zero is not enough to be empty; an intersection along a touching edge has this
  // form.
  EXPECT_FALSE(CRectangle(0, 0, 0, 5).IsEmpty());
  EXPECT_FALSE(CRectangle(0, 0, 5, 0).IsEmpty());
  CRectangle r(1, 2, 3, 4);
  r.Reset();
  EXPECT_TRUE(r.IsEqual(CRectangle()));
}

TEST(Rectangle, EdgesAndEquality) {
  CRectangle r(10, 20, 30, 40);
  EXPECT_EQ(r.GetRight(), 40);
  EXPECT_EQ(r.GetBottom(), 60);
  CRectangle s;
  s.Assign(r);
  EXPECT_TRUE(s.IsEqual(r));
  s.Set(10, 20, 30, 41);
  EXPECT_FALSE(s.IsEqual(r));
}

struct IntersectCase {
  CRectangle a, b, want;
};

TEST(RectangleIntersect, CommonPartOrEmptyAtLargerCorner) {
  // The result starts at the larger of the two corners and ends at the smaller of the two far
  // edges, with negative sizes raised to 0. In the last case the far edges are INT_MAX + 90 and
  // INT_MAX + 95, beyond 32 bits, and the width is 90 + 5 = 95.
  const IntersectCase cases[] = {
      {{0, 0, 10, 10}, {5, 5, 10, 10}, {5, 5, 5, 5}},
      {{0, 0, 10, 10}, {2, 3, 4, 5}, {2, 3, 4, 5}},
      {{0, 0, 10, 10}, {20, 30, 5, 5}, {20, 30, 0, 0}},    // disjoint
      {{0, 0, 10, 10}, {10, 0, 5, 5}, {10, 0, 0, 5}},      // touching edge
      {{-5, -5, 10, 10}, {0, 0, 10, 10}, {0, 0, 5, 5}},
      {{INT_MAX - 10, 0, 100, 10}, {INT_MAX - 5, 0, 100, 10}, {INT_MAX - 5, 0, 95, 10}},
  };
  for (const auto& c : cases) {
    CRectangle r = c.a;
    r.Intersect(c.b);
    EXPECT_TRUE(r.IsEqual(c.want)) << r.x << "," << r.y << "," << r.width << "," << r.height;
  }
}

TEST(RectangleContains, TouchingEdgesCountAsInside) {
  CRectangle r(10, 10, 100, 50);
  EXPECT_TRUE(r.Contains(r));
  EXPECT_TRUE(r.Contains(CRectangle(10, 10, 1, 1)));
  // 109 + 1 = 110 and 59 + 1 = 60 are exactly the outer edges; one more in width falls outside.
  EXPECT_TRUE(r.Contains(CRectangle(109, 59, 1, 1)));
  EXPECT_FALSE(r.Contains(CRectangle(109, 59, 2, 1)));
  EXPECT_FALSE(r.Contains(CRectangle(9, 10, 1, 1)));
  EXPECT_FALSE(r.Contains(CRectangle(0, 0, 200, 200)));
}

TEST(RatRectangle, IntegersBecomeWholeNumbersAndRationalsAreNormalised) {
  CRatRectangle r(1, -2, 3, 4);
  EXPECT_EQ(r.y.numerator, -2);
  EXPECT_EQ(r.y.denominator, 1);
  CRat half;
  half.numerator = -2;
  half.denominator = -4;
  CRat zero;
  // -2/-4 becomes 1/2, and the default 0/0 becomes 0/1.
  r.Set(half, zero, CRat(8), CRat(0));
  EXPECT_EQ(r.x.numerator, 1);
  EXPECT_EQ(r.x.denominator, 2);
  EXPECT_EQ(r.y.denominator, 1);
  CRatRectangle copy(r);
  EXPECT_EQ(copy.width.numerator, 8);
}

}  // namespace
