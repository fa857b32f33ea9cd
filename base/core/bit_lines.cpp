/*
 * Reverses, inverts, shifts, combines, fills and counts the bytes or single bits of image lines,
 * in place or from one line to another. Bit x of a line lies in byte x >> 3 under the mask 0x80 >>
 * (x & 7); the tables at the top hold such masks and per-byte results, and the small helpers below
 * them do the single-bit and partial-byte writes. The functions keep no state between calls and
 * rely on the caller for the lengths, since a line carries no size of its own.
 */
#include "bit_lines.h"

#include <algorithm>
#include <cstring>

namespace bitlines {
namespace {
// Bit b of the index sets bit 7 - b of the entry: 0x06 has bits 1 and 2, giving 0x40 | 0x20 =
// 0x60.
constexpr std::array<uint8_t, 256> MakeReversed() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    int r = 0;
    for (int b = 0; b < 8; ++b)
      if (i & (1 << b)) r |= 0x80 >> b;
    t[i] = uint8_t(r);
  }
  return t;
}
constexpr std::array<uint8_t, 256> MakeCount() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    int n = 0;
    for (int b = 0; b < 8; ++b) n += (i >> b) & 1;
    t[i] = uint8_t(n);
  }
  return t;
}
}  // namespace

const std::array<uint8_t, 8> kBitMask = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
const std::array<uint8_t, 9> kFirstBitsMask = {0x00, 0x80, 0xC0, 0xE0, 0xF0,
                                               0xF8, 0xFC, 0xFE, 0xFF};
const std::array<uint8_t, 8> kFromBitMask = {0xFF, 0x7F, 0x3F, 0x1F, 0x0F, 0x07, 0x03, 0x01};
const std::array<uint8_t, 256> kReversed = MakeReversed();
const std::array<uint8_t, 256> kBitCount = MakeCount();
}  // namespace bitlines

using bitlines::kBitMask;

namespace {
inline bool GetBit(const uint8_t* line, uint32_t bit) {
  return (line[bit >> 3] & kBitMask[bit & 7]) != 0;
}
inline void PutBit(uint8_t* line, uint32_t bit, bool on) {
  if (on)
    line[bit >> 3] |= kBitMask[bit & 7];
  else
    line[bit >> 3] &= uint8_t(~kBitMask[bit & 7]);
}
// Writes the bits of `value` selected by `mask` into *target.
inline void Merge(uint8_t* target, uint8_t value, uint8_t mask) {
  *target = uint8_t((*target & ~mask) | (value & mask));
}
// Masks the partial bytes at both ends and uses memset between them. For firstBit 5 and count 14
// the first byte is merged under 0x07, leaving 11 bits: one whole byte, then three bits under
// 0xE0.
void FillBitRun(uint8_t* line, uint32_t firstBit, uint32_t count, bool on) {
  if (line == nullptr || count == 0) return;
  const uint8_t fill = on ? 0xFF : 0x00;
  uint8_t* p = line + (firstBit >> 3);
  uint32_t start = firstBit & 7;
  if (start + count <= 8) {  // within one byte
    // Cuts the mask at both ends: start 2 and count 3 give 0x3F & ~0x07 = 0x38.
    uint8_t mask = uint8_t(bitlines::kFromBitMask[start] & ~(0xFF >> (start + count)));
    Merge(p, fill, mask);
    return;
  }
  if (start != 0) {
    Merge(p++, fill, bitlines::kFromBitMask[start]);
    count -= 8 - start;
  }
  memset(p, fill, count >> 3);
  p += count >> 3;
  // Without the test, a run ending on a byte boundary would still read and rewrite the byte behind
  // it, which may lie past the line.
  if (count & 7) Merge(p, fill, bitlines::kFirstBitsMask[count & 7]);
}
}  // namespace

void SwapBytes(uint8_t* a, uint8_t* b) {
  if (a == nullptr || b == nullptr) return;
  std::swap(*a, *b);
}

void ReverseBytes(uint8_t* run, uint32_t length) {
  if (run == nullptr || length == 0) return;
  std::reverse(run, run + length);
}

void ReversePixels24(uint8_t* run, uint32_t length) {
  if (run == nullptr) return;
  uint32_t groups = length / 3;
  // j is one past the right-hand group, so zero groups end the loop at once instead of wrapping
  // below 0. Three groups swap 0 with 2 and leave the middle; one or two bytes behind the last
  // whole group stay put.
  for (uint32_t i = 0, j = groups; i + 1 < j; ++i, --j) {
    uint8_t* a = run + 3 * i;
    uint8_t* b = run + 3 * (j - 1);
    std::swap(a[0], b[0]);
    std::swap(a[1], b[1]);
    std::swap(a[2], b[2]);
  }
}

void ReverseElements(uint8_t* run, uint32_t length, uint32_t elementSize) {
  if (run == nullptr || length == 0 || elementSize == 0) return;
  for (uint32_t i = 0; i + elementSize <= length; i += elementSize)
    std::reverse(run + i, run + i + elementSize);
}

// Reversing the bytes and then the bits in each maps bit x to bit 8 * length - 1 - x. Padding
// takes part too, so a 12-pixel line in two bytes comes out with its 4 padding bits in front.
void MirrorBits(uint8_t* run, uint32_t length) {
  if (run == nullptr || length == 0) return;
  std::reverse(run, run + length);
  for (uint32_t i = 0; i < length; ++i) run[i] = bitlines::kReversed[run[i]];
}

void MirrorBitLines(uint8_t* run, uint32_t length, uint32_t lineBytes) {
  if (run == nullptr || length == 0 || lineBytes == 0) return;
  for (uint32_t i = 0; i + lineBytes <= length; i += lineBytes) MirrorBits(run + i, lineBytes);
}

void Swap16(void* words, uint32_t byteCount) {
  if (words == nullptr || byteCount < 2) return;
  uint8_t* p = static_cast<uint8_t*>(words);
  for (uint32_t i = 0; i + 1 < byteCount; i += 2) std::swap(p[i], p[i + 1]);
}

void InvertWords(uint32_t* words, uint32_t count) {
  if (words == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) words[i] = ~words[i];
}

void InvertBytes(void* run, uint32_t length) {
  if (run == nullptr || length == 0) return;
  uint8_t* p = static_cast<uint8_t*>(run);
  uint32_t words = length / 4;
  for (uint32_t i = 0; i < words; ++i, p += 4) {
    uint32_t w;
    // memcpy lets the run start at any address; a direct uint32_t access would need alignment.
    memcpy(&w, p, 4);
    w = ~w;
    memcpy(p, &w, 4);
  }
  for (uint32_t i = 0; i < (length & 3); ++i) p[i] = uint8_t(~p[i]);
}

void CopyInvertWords(const uint32_t* source, uint32_t* target, uint32_t count) {
  if (source == nullptr || target == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) target[i] = ~source[i];
}

void CopyInvertBytes(uint8_t* target, const uint8_t* source, uint32_t length) {
  if (source == nullptr || target == nullptr) return;
  for (uint32_t i = 0; i < length; ++i) target[i] = uint8_t(~source[i]);
}

void ShiftLinesLeftBits(uint8_t* firstLine, uint32_t bits, uint32_t lineBytes, uint32_t lines) {
  if (firstLine == nullptr || bits == 0 || lineBytes == 0) return;
  const uint32_t whole = bits >> 3;
  const uint32_t rest = bits & 7;
  if (whole >= lineBytes) return;  // nothing of the line would remain
  const uint32_t kept = lineBytes - whole;
  for (uint32_t l = 0; l < lines; ++l) {
    uint8_t* line = firstLine + size_t(l) * lineBytes;
    if (whole) memmove(line, line + whole, kept);
    if (rest) {
      // Ascending order matters: line[i + 1] must still be unshifted when byte i takes its top
      // bits from it. For a shift of 11 bits, whole is 1 and rest is 3.
      for (uint32_t i = 0; i < kept; ++i) {
        uint8_t next = (i + 1 < lineBytes) ? line[i + 1] : 0;
        line[i] = uint8_t((line[i] << rest) | (next >> (8 - rest)));
      }
    }
  }
}

void ShiftBytes(uint8_t* run, int32_t n, uint32_t length) {
  if (run == nullptr || n == 0 || length == 0) return;
  // Negating in 64 bits keeps the lowest int32_t value in range.
  uint32_t shift = n > 0 ? uint32_t(n) : uint32_t(-int64_t(n));
  if (shift >= length) {
    memset(run, 0, length);
    return;
  }
  if (n > 0) {
    memmove(run + shift, run, length - shift);
    memset(run, 0, shift);
  } else {
    memmove(run, run + shift, length - shift);
    memset(run + length - shift, 0, shift);
  }
}

void ShiftBits(uint8_t* line, int32_t n, uint32_t length) {
  if (line == nullptr || n == 0 || length == 0) return;
  int64_t shift = n;
  if (shift >= 8 || shift <= -8) {  // whole bytes first
    // Division and remainder both truncate toward zero, so the two parts keep the sign of n: -19
    // becomes -2 bytes and -3 bits.
    ShiftBytes(line, int32_t(shift / 8), length);
    shift %= 8;
  }
  if (shift > 0) {
    // Runs from the end because each byte takes its upper bits from the byte before it, which must
    // still be unshifted; the shift towards the start below runs the other way for the same
    // reason.
    for (uint32_t i = length; i-- > 0;) {
      uint8_t prev = i > 0 ? line[i - 1] : 0;
      line[i] = uint8_t((line[i] >> shift) | (prev << (8 - shift)));
    }
  } else if (shift < 0) {
    int s = int(-shift);
    for (uint32_t i = 0; i < length; ++i) {
      uint8_t next = i + 1 < length ? line[i + 1] : 0;
      line[i] = uint8_t((line[i] << s) | (next >> (8 - s)));
    }
  }
}

void ShiftLinesLeftBytes(uint8_t* firstLine, uint32_t n, uint32_t lineBytes, uint32_t lines) {
  if (firstLine == nullptr || n == 0 || lineBytes == 0 || n >= lineBytes) return;
  for (uint32_t l = 0; l < lines; ++l) {
    uint8_t* line = firstLine + size_t(l) * lineBytes;
    memmove(line, line + n, lineBytes - n);
  }
}

void SetBitColumn(uint8_t* firstLine, uint32_t x, uint32_t lineBytes, uint32_t lines) {
  // The 64-bit product keeps a large lineBytes from wrapping. A column outside the line is
  // ignored, as it would otherwise land in a later line.
  if (firstLine == nullptr || x >= uint64_t(lineBytes) * 8) return;
  for (uint32_t l = 0; l < lines; ++l) firstLine[size_t(l) * lineBytes + (x >> 3)] |= kBitMask[x & 7];
}

void ClearBitColumn(uint8_t* firstLine, uint32_t x, uint32_t lineBytes, uint32_t lines) {
  if (firstLine == nullptr || x >= uint64_t(lineBytes) * 8) return;
  for (uint32_t l = 0; l < lines; ++l)
    firstLine[size_t(l) * lineBytes + (x >> 3)] &= uint8_t(~kBitMask[x & 7]);
}

void SetBitRun(uint8_t* line, uint32_t firstBit, uint32_t count) {
  FillBitRun(line, firstBit, count, true);
}

void ClearBitRun(uint8_t* line, uint32_t firstBit, uint32_t count) {
  FillBitRun(line, firstBit, count, false);
}

void CopyBitsAt(uint8_t* target, uint32_t targetBit, const uint8_t* source, uint32_t sourceBit,
                uint32_t count) {
  if (target == nullptr || source == nullptr || count == 0) return;
  if ((targetBit & 7) == 0 && (sourceBit & 7) == 0) {  // byte aligned: whole bytes at once
    uint8_t* t = target + (targetBit >> 3);
    const uint8_t* s = source + (sourceBit >> 3);
    memmove(t, s, count >> 3);
    // For count 11, one byte is moved and three bits go in under 0xE0; the other five bits of that
    // target byte stay.
    if (count & 7) Merge(t + (count >> 3), s[count >> 3], bitlines::kFirstBitsMask[count & 7]);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) PutBit(target, targetBit + i, GetBit(source, sourceBit + i));
}

void CopyBits(uint8_t* target, uint32_t targetBit, const uint8_t* source, uint32_t count) {
  CopyBitsAt(target, targetBit, source, 0, count);
}

void CopyBits(uint8_t* target, const uint8_t* source, uint32_t count) {
  CopyBitsAt(target, 0, source, 0, count);
}

void OrBits(uint8_t* target, const uint8_t* source, uint32_t sourceBit, uint32_t count) {
  if (target == nullptr || source == nullptr) return;
  // Clear source bits leave the target alone, unlike in CopyBitsAt, and the target is filled from
  // its bit 0 whatever sourceBit is.
  for (uint32_t i = 0; i < count; ++i)
    if (GetBit(source, sourceBit + i)) target[i >> 3] |= kBitMask[i & 7];
}

void AndBytes(uint8_t* target, const uint8_t* source, uint32_t length) {
  if (target == nullptr || source == nullptr) return;
  for (uint32_t i = 0; i < length; ++i) target[i] &= source[i];
}

void OrBytes(uint8_t* target, const uint8_t* source, uint32_t length) {
  if (target == nullptr || source == nullptr) return;
  for (uint32_t i = 0; i < length; ++i) target[i] |= source[i];
}

void XorBytes(uint8_t* target, const uint8_t* source, uint32_t length) {
  if (target == nullptr || source == nullptr) return;
  for (uint32_t i = 0; i < length; ++i) target[i] ^= source[i];
}

void ClearMaskedBytes(uint8_t* line, const uint8_t* mask, uint32_t pixels) {
  if (line == nullptr || mask == nullptr) return;
  for (uint32_t i = 0; i < pixels; ++i)
    if (GetBit(mask, i)) line[i] = 0;
}

uint32_t CountBits(const uint8_t* line, uint32_t bitCount) {
  if (line == nullptr || bitCount == 0) return 0;
  uint32_t n = 0;
  uint32_t bytes = bitCount >> 3;
  for (uint32_t i = 0; i < bytes; ++i) n += bitlines::kBitCount[line[i]];
  // The mask drops the bits behind the count: for 11 bits, the second byte is counted under 0xE0.
  // When bitCount is a multiple of 8, line[bytes] is not read, as it may lie past the line.
  if (bitCount & 7) n += bitlines::kBitCount[line[bytes] & bitlines::kFirstBitsMask[bitCount & 7]];
  return n;
}
