// Rational helpers of the parameter model. A `tagRATVAL` is a fraction as stored (possibly not
// reduced, possibly with a zero denominator); a `CRat` is always normalised (it normalises on
// every copy). Comparisons and arithmetic work on 64-bit cross products of normalised values.
#pragma once

#include <cstdint>

#include "rat.h"

namespace vdxrat {

inline tagRATVAL Make(int32_t numerator, int32_t denominator) {
  tagRATVAL r;
  r.denominator = denominator;
  r.numerator = numerator;
  return r;
}

// The normalised form: zero denominator taken as 1, reduced, denominator positive, 0 as 0/1.
CRat Normalized(const tagRATVAL& r);
inline CRat Normalized(int32_t numerator, int32_t denominator) {
  return Normalized(Make(numerator, denominator));
}

// Three-way comparison by value (normalised first, then 64-bit cross products).
int Compare(const tagRATVAL& a, const tagRATVAL& b);
inline bool Equal(const tagRATVAL& a, const tagRATVAL& b) { return Compare(a, b) == 0; }

// Numerator divided by denominator, truncated toward zero (a zero denominator taken as 1).
int32_t Truncate(const tagRATVAL& r);
double ToDouble(const tagRATVAL& r);

// a × b and a − b, exact and normalised (approximated when beyond 32 bits).
CRat Multiply(const tagRATVAL& a, const tagRATVAL& b);
CRat Subtract(const tagRATVAL& a, const tagRATVAL& b);
// a × q, truncated toward zero, saturated to 32 bits.
int32_t TruncateTimes(const tagRATVAL& a, int64_t q);

// a + i × step, exact and normalised (saturated to 32 bits when it cannot be held).
CRat AddMultiple(const tagRATVAL& a, int32_t i, const tagRATVAL& step);

// The whole part of (max − min) ÷ step, plus 1; 0 when the step is 0.
int32_t RangeCount(const tagRATVAL& min, const tagRATVAL& max, const tagRATVAL& step);

// k with v = min + k × step exactly; false when v is not on that grid (or the step is 0).
bool GridIndex(const tagRATVAL& v, const tagRATVAL& min, const tagRATVAL& step, int64_t* k);

// A decimal text as a multiple of 1/10000, cut toward zero after the fourth decimal, normalised;
// leading white space and a sign are accepted, and a text without a number reads as 0. Plain
// decimals are read digit by digit (exactly); other floating forms ("1e-3") through strtod.
CRat ParseDecimal(const char* text);

}  // namespace vdxrat
