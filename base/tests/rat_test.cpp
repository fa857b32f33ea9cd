/*
 * Checks the rational number type: Normalize reduces the fraction, moves the sign to the numerator
 * and makes a zero denominator 1. Copying and assigning normalise too, but writing the fields
 * directly does not, so tests can build raw values that way.
 */
#include "rat.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace {

CRat MakeRat(int32_t numerator, int32_t denominator) {
  CRat r;
  r.numerator = numerator;
  r.denominator = denominator;
  return r;
}

struct NormalizeCase {
  int32_t num, den, wantNum, wantDen;
};

TEST(RatNormalize, ReducesMovesSignAndRepairsZeros) {
  const NormalizeCase cases[] = {
      {6, -4, -3, 2},      {-6, 4, -3, 2},      {-6, -4, 3, 2},   {12, 8, 3, 2},
      {0, 0, 0, 1},        {0, -5, 0, 1},       {7, 0, 7, 1},     {5, 1, 5, 1},
      {-9, -3, 3, 1},      {INT_MIN, 2, INT_MIN / 2, 1},          {INT_MIN, INT_MIN, 1, 1},
      {INT_MAX, INT_MAX, 1, 1},
      // -INT_MIN is not a 32-bit value: the nearest one is kept instead of overflowing.
      {INT_MIN, -1, INT_MAX, 1},  {1, INT_MIN, -1, INT_MAX},  {3, INT_MIN, -3, INT_MAX},
  };
  for (const auto& c : cases) {
    CRat r = MakeRat(c.num, c.den);  // copying already normalises; normalise a raw record too
    // Puts the raw values back, so that the call below has the reducing to do.
    r.numerator = c.num;
    r.denominator = c.den;
    r.Normalize();
    EXPECT_EQ(r.numerator, c.wantNum) << c.num << "/" << c.den;
    EXPECT_EQ(r.denominator, c.wantDen) << c.num << "/" << c.den;
  }
}

TEST(Rat, DenominatorComesFirstInMemory) {
  CRat r(7);
  int32_t words[2];
  memcpy(words, &r, sizeof words);
  EXPECT_EQ(words[0], 1);
  EXPECT_EQ(words[1], 7);
}

TEST(Rat, DefaultIsZeroOverZeroUntilCopied) {
  CRat zero;
  EXPECT_EQ(zero.numerator, 0);
  EXPECT_EQ(zero.denominator, 0);
  CRat copy(zero);
  EXPECT_EQ(copy.denominator, 1);
  CRat assigned(5);
  // 4/-6 is divided by 2 and the sign moves up, giving -2/3.
  assigned = MakeRat(4, -6);
  EXPECT_EQ(assigned.numerator, -2);
  EXPECT_EQ(assigned.denominator, 3);
}

TEST(RatGcd, EuclidKeepsRemainderSigns) {
  // The sign follows the remainders: 6 % -4 = 2 and -4 % 2 = 0 give 2, while -6 % 4 = -2 and 4 %
  // -2 = 0 give -2.
  EXPECT_EQ(CRat::Gcd(6, -4), 2);
  EXPECT_EQ(CRat::Gcd(-6, 4), -2);
  EXPECT_EQ(CRat::Gcd(0, 5), 5);
  EXPECT_EQ(CRat::Gcd(5, 0), 5);
  // The quotient does not fit in 32 bits, and the x86 division instruction faults on it.
  EXPECT_EQ(CRat::Gcd(INT_MIN, -1), -1);  // must not trap
}

}  // namespace
