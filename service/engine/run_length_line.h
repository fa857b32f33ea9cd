// CRunLengthLine: a 1-bit line as alternating runs, pairs of (set-bit count, clear-bit count) in
// line order (most significant bit of each byte first). The registration measurement asks it for
// the clear bits at the start and at the end of a binarised line.
#pragma once
#include <cstdint>

#include "uint_buffer.h"

class CRunLengthLine : public CUIntBuffer {
 public:
  CRunLengthLine() = default;
  ~CRunLengthLine() override = default;

  // The runs of every byte of `line`, compacted; the bit length becomes `bits`, or 8 x the
  // line's size when `bits` is 0. 0 when the counters cannot be sized.
  int SetFromBits(const CBuffer& line, uint32_t bits = 0);
  // The line back as bits ((sum of the counts + 7) / 8 bytes). 0 when `out` cannot be sized.
  int GetBits(CBuffer& out) const;
  // which 0: set bits before the first clear bit; else clear bits before the first set bit.
  uint32_t GetLeadingRun(int which) const;
  // The same from the end of the line.
  uint32_t GetTrailingRun(int which) const;
  uint32_t GetBitLength() const { return m_bits; }

  // A byte's run pairs read from its most significant bit: the number of counts (2 to 10) and
  // the counts (the first set count 0 when the byte starts clear, the last clear count 0 when it
  // ends set).
  struct ByteRuns {
    uint8_t count;
    uint8_t runs[10];
  };
  static const ByteRuns& RunsOfByte(uint8_t value);

 private:
  void Compact();
  uint32_t m_bits = 0;
};
