#include "rat.h"

#include <climits>

CRat::CRat() {
  denominator = 0;
  numerator = 0;
}

CRat::CRat(int32_t n) {
  denominator = 1;
  numerator = n;
}

CRat::CRat(const CRat& other) : tagRATVAL(other) { Normalize(); }

CRat& CRat::operator=(const CRat& other) {
  denominator = other.denominator;
  numerator = other.numerator;
  Normalize();
  return *this;
}

int32_t CRat::Gcd(int32_t a, int32_t b) {
  while (b != 0) {
    // INT_MIN % -1 traps on x86; its remainder is 0.
    int32_t t = (b == -1) ? 0 : a % b;
    a = b;
    b = t;
  }
  return a;
}

void CRat::Normalize() {
  if (denominator == 0) denominator = 1;
  if (numerator == 0) {
    denominator = 1;
    return;
  }
  // Worked in 64 bits so that INT_MIN in either place neither traps nor overflows.
  int64_t num = numerator;
  int64_t den = denominator;
  uint64_t a = num < 0 ? uint64_t(-num) : uint64_t(num);
  uint64_t b = den < 0 ? uint64_t(-den) : uint64_t(den);
  while (b != 0) {
    uint64_t t = a % b;
    a = b;
    b = t;
  }
  num /= int64_t(a);
  den /= int64_t(a);
  if (den < 0) {
    num = -num;
    den = -den;
  }
  // Only -INT_MIN can fall outside: saturate to the nearest representable value.
  if (den > INT32_MAX) den = INT32_MAX;
  if (num > INT32_MAX) num = INT32_MAX;
  numerator = int32_t(num);
  denominator = int32_t(den);
}
