// Rational values in the parameter tests: making one and checking its two parts.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>

#include "rat_math.h"

namespace params_test {

inline tagRATVAL R(int32_t num, int32_t den) { return vdxrat::Make(num, den); }

inline void ExpectRat(const tagRATVAL& r, int32_t num, int32_t den) {
  EXPECT_EQ(r.numerator, num);
  EXPECT_EQ(r.denominator, den);
}

}  // namespace params_test
