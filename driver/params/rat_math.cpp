/*
 * Computes with fractions by widening normalised operands to 64 bits and bringing each result back
 * to 32 bits. Widen gives the positive denominators that the cross products and sign tests rely
 * on, and Reduce cancels common factors before it decides whether a result fits. Products of three
 * factors can exceed even 64 bits, so AddMultiple, RangeCount and GridIndex multiply with overflow
 * checks; the first two then fall back to long double, while GridIndex returns false. ParseDecimal
 * turns text into the same normalised form through units of 1/10000. No state is kept between
 * calls.
 */
#include "rat_math.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace vdxrat {
namespace {

struct Wide {
  int64_t num;
  int64_t den;  // > 0
};

Wide Widen(const tagRATVAL& r) {
  CRat n = Normalized(r);
  return Wide{n.numerator, n.denominator};
}

// Euclid's algorithm; a zero second argument returns the first, so a zero numerator over den
// yields den and the fraction reduces to 0/1.
uint64_t Gcd64(uint64_t a, uint64_t b) {
  while (b != 0) {
    uint64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// Negates in unsigned arithmetic because the magnitude of INT64_MIN does not fit in int64_t.
uint64_t Abs64(int64_t v) { return v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v); }

int32_t Saturate(long double v) {
  if (v >= (long double)INT32_MAX) return INT32_MAX;
  if (v <= (long double)INT32_MIN) return INT32_MIN;
  return int32_t(v);
}

// num/den (den > 0) reduced into a CRat; values beyond 32 bits are approximated.
CRat Reduce(int64_t num, int64_t den) {
  uint64_t g = Gcd64(Abs64(num), Abs64(den));
  if (g > 1) {
    num /= int64_t(g);
    den /= int64_t(g);
  }
  if (num >= INT32_MIN && num <= INT32_MAX && den <= INT32_MAX) {
    return Normalized(int32_t(num), int32_t(den));
  }
  // Too large for a 32-bit fraction: the nearest value with the largest denominator that fits.
  long double v = (long double)num / (long double)den;
  // Halving the scale keeps the numerator in range: for v near 1.5 the first product is about 3.2
  // billion, one halving brings it to about 1.6 billion. A v beyond 32 bits drives the scale down
  // to 1, and Saturate then limits the numerator.
  long double scale = (long double)INT32_MAX;
  while (scale > 1 && std::fabs((double)(v * scale)) > (double)INT32_MAX) scale /= 2;
  if (scale < 1) scale = 1;
  return Normalized(Saturate(std::floor(v * scale + 0.5L)), int32_t(scale));
}

}  // namespace

CRat Normalized(const tagRATVAL& r) {
  CRat n;
  n.numerator = r.numerator;
  n.denominator = r.denominator;
  n.Normalize();
  return n;
}

int Compare(const tagRATVAL& a, const tagRATVAL& b) {
  Wide x = Widen(a), y = Widen(b);
  int64_t l = x.num * y.den;  // |num| < 2^31, den < 2^31: no overflow
  int64_t r = y.num * x.den;
  return l < r ? -1 : (l > r ? 1 : 0);
}

CRat Multiply(const tagRATVAL& a, const tagRATVAL& b) {
  Wide x = Widen(a), y = Widen(b);
  return Reduce(x.num * y.num, x.den * y.den);
}

CRat Subtract(const tagRATVAL& a, const tagRATVAL& b) {
  Wide x = Widen(a), y = Widen(b);
  return Reduce(x.num * y.den - y.num * x.den, x.den * y.den);
}

int32_t TruncateTimes(const tagRATVAL& a, int64_t q) {
  Wide x = Widen(a);
  // With q held to 32 bits the product below is at most 2^62 in magnitude and cannot overflow. For
  // example, 7/2 times 3 is 21/2 and gives 10; -7/2 times 3 gives -10.
  if (q > INT32_MAX) q = INT32_MAX;
  if (q < INT32_MIN) q = INT32_MIN;
  int64_t v = x.num * q / x.den;
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

int32_t Truncate(const tagRATVAL& r) {
  CRat n = Normalized(r);
  return int32_t(int64_t(n.numerator) / n.denominator);
}

double ToDouble(const tagRATVAL& r) {
  CRat n = Normalized(r);
  return double(n.numerator) / double(n.denominator);
}

CRat AddMultiple(const tagRATVAL& a, int32_t i, const tagRATVAL& step) {
  Wide x = Widen(a), s = Widen(step);
  // x.num/x.den + i*s.num/s.den = (x.num*s.den + i*s.num*x.den) / (x.den*s.den)
  int64_t den = x.den * s.den;
  int64_t p1 = x.num * s.den;
  int64_t p2 = 0;
  int64_t p3 = 0;
  // p1 has two 32-bit factors and fits, but i * s.num * x.den has three, so each further step is
  // checked.
  bool overflow = __builtin_mul_overflow(int64_t(i), s.num, &p2) ||
                  __builtin_mul_overflow(p2, x.den, &p3);
  int64_t num = 0;
  if (!overflow && !__builtin_add_overflow(p1, p3, &num)) return Reduce(num, den);
  // The fallback keeps only the whole part, with denominator 1.
  long double v = (long double)x.num / x.den + (long double)i * s.num / s.den;
  return Normalized(Saturate(v), 1);
}

// From 0 to 1 in steps of 1/4 the quotient is 4 and the count 5; with a step of 3/10 it is 10/3,
// cut to 3, and the count is 4. Limits in reverse order are not clamped: 1 down to 0 with step 1/4
// gives -3.
int32_t RangeCount(const tagRATVAL& min, const tagRATVAL& max, const tagRATVAL& step) {
  Wide lo = Widen(min), hi = Widen(max), s = Widen(step);
  if (s.num == 0) return 0;
  // (hi - lo) / s = (hi.num*lo.den - lo.num*hi.den) * s.den / (hi.den*lo.den*s.num)
  int64_t dnum = hi.num * lo.den - lo.num * hi.den;  // < 2^63
  int64_t dden = hi.den * lo.den;
  // Cancelling here keeps the two checked products small, so the exact path is taken more often.
  uint64_t g = Gcd64(Abs64(dnum), Abs64(dden));
  if (g > 1) {
    dnum /= int64_t(g);
    dden /= int64_t(g);
  }
  int64_t qnum = 0, qden = 0;
  int64_t whole;
  if (!__builtin_mul_overflow(dnum, s.den, &qnum) && !__builtin_mul_overflow(dden, s.num, &qden)) {
    if (qden < 0) {
      qnum = -qnum;
      qden = -qden;
    }
    whole = qnum / qden;  // truncated toward zero
  } else {
    long double q = (long double)dnum / dden * s.den / s.num;
    whole = (int64_t)std::trunc((double)q);
  }
  int64_t count = whole + 1;
  if (count > INT32_MAX) return INT32_MAX;
  if (count < INT32_MIN) return INT32_MIN;
  return int32_t(count);
}

bool GridIndex(const tagRATVAL& v, const tagRATVAL& min, const tagRATVAL& step, int64_t* k) {
  Wide x = Widen(v), lo = Widen(min), s = Widen(step);
  if (s.num == 0) return false;
  // (x − lo) reduced, then divided by s.
  int64_t dnum = x.num * lo.den - lo.num * x.den;
  int64_t dden = x.den * lo.den;
  uint64_t g = Gcd64(Abs64(dnum), Abs64(dden));
  if (g > 1) {
    dnum /= int64_t(g);
    dden /= int64_t(g);
  }
  int64_t qnum = 0, qden = 0;
  if (__builtin_mul_overflow(dnum, s.den, &qnum) || __builtin_mul_overflow(dden, s.num, &qden)) {
    return false;
  }
  // For v = 3/4, min = 0 and step = 1/4 this is 12 % 4, so k becomes 3; with step 1/2 it is 6 % 4
  // and v is off the grid. k is written only on success and has no bounds: a v below min with a
  // positive step gives a negative k.
  if (qnum % qden != 0) return false;
  *k = qnum / qden;
  return true;
}

CRat ParseDecimal(const char* text) {
  if (!text) return CRat(0);
  const char* p = text;
  while (*p && std::isspace((unsigned char)*p)) ++p;
  const char* start = p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  // Plain decimal: digits [. digits], not followed by an exponent.
  const char* q = p;
  int64_t whole = 0;
  bool digits = false, big = false;
  while (std::isdigit((unsigned char)*q)) {
    digits = true;
    if (whole < INT64_MAX / 100) whole = whole * 10 + (*q - '0');
    else big = true;
    ++q;
  }
  int64_t frac = 0;
  int fracDigits = 0;
  if (*q == '.') {
    ++q;
    while (std::isdigit((unsigned char)*q)) {
      digits = true;
      // Digits past the fourth are consumed but dropped, which cuts toward zero: "-1.23456"
      // becomes -12345 units, that is -2469/2000.
      if (fracDigits < 4) {
        frac = frac * 10 + (*q - '0');
        ++fracDigits;
      }
      ++q;
    }
  }
  bool exponent = (*q == 'e' || *q == 'E');
  if (digits && !exponent && !big) {
    // Pads to four places so that frac counts 1/10000 units: the 5 of "1.5" becomes 5000, and
    // 15000/10000 reduces to 3/2.
    while (fracDigits < 4) {
      frac *= 10;
      ++fracDigits;
    }
    int64_t units = whole * 10000 + frac;  // 1/10000 units
    if (negative) units = -units;
    // Units must fit an int32_t numerator, so the largest result is 214748.3647.
    if (units > INT32_MAX) units = INT32_MAX;
    if (units < INT32_MIN) units = INT32_MIN;
    return Normalized(int32_t(units), 10000);
  }
  // Parsing restarts at the sign, since strtod reads it itself; text without a number yields 0
  // there, and an infinity is saturated below.
  double v = std::strtod(start, nullptr);
  if (std::isnan(v)) return CRat(0);
  return Normalized(Saturate(std::trunc((long double)v * 10000.0L)), 10000);
}

}  // namespace vdxrat
