// Exact rational numbers of the parameter model.
#pragma once
#include <cstdint>

// The record form of a rational as it crosses the driver API: denominator first, then numerator.
struct tagRATVAL {
  int32_t denominator;
  int32_t numerator;
};
static_assert(sizeof(tagRATVAL) == 8, "tagRATVAL is two 32-bit words");

// A rational kept normalised: positive denominator, reduced, zero as 0/1. Copying normalises.
class CRat : public tagRATVAL {
 public:
  CRat();  // 0/0, which normalises to 0/1 when first copied
  CRat(int32_t n);  // n/1
  CRat(const CRat& other);
  CRat& operator=(const CRat& other);

  void Normalize();

  // Euclid on two integers; the result carries the sign the C remainder leaves.
  static int32_t Gcd(int32_t a, int32_t b);
};
static_assert(sizeof(CRat) == 8, "CRat adds nothing to tagRATVAL");
