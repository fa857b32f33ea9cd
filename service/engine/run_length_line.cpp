/*
 * Turns packed bits into pairs of set and clear counts and back. SetFromBits looks up each byte's
 * runs in a table, appends them, and lets Compact join runs that continue across byte boundaries.
 * The leading and trailing queries then need only walk pairs from one end until a run of the other
 * value stops them.
 */
#include "run_length_line.h"

#include <cstdint>
#include <cstring>

namespace {

struct ByteRunTable {
  CRunLengthLine::ByteRuns entries[256];
  ByteRunTable() {
    for (int value = 0; value < 256; ++value) {
      CRunLengthLine::ByteRuns& e = entries[value];
      std::memset(&e, 0, sizeof e);
      int at = 0;  // the count being grown: even indexes count set bits, odd ones clear bits
      for (int bit = 7; bit >= 0; --bit) {
        const int set = (value >> bit) & 1;
        // 0x3C opens with two clear bits, so index 0 stays 0 and the counts become 0, 2, 4, 2.
        if ((at % 2 == 0) != (set == 1)) ++at;  // the bit opens the next count
        e.runs[at]++;
      }
      if (at % 2 == 0) ++at;  // the byte ends set: its last clear count is 0
      e.count = static_cast<uint8_t>(at + 1);
    }
  }
};

}  // namespace

const CRunLengthLine::ByteRuns& CRunLengthLine::RunsOfByte(uint8_t value) {
  static const ByteRunTable table;
  return table.entries[value];
}

int CRunLengthLine::SetFromBits(const CBuffer& line, uint32_t bits) {
  const uint32_t size = line.GetSize();
  // A byte such as 0x55 needs ten counts of four bytes each, so this limit keeps both the count
  // and its byte size within 32 bits.
  if (size > UINT32_MAX / 40) return 0;
  if (!SetCount(size * 10 > 2 ? size * 10 : 2)) return 0;
  SetAll(0);
  uint32_t* counts = GetData();
  uint32_t at = 0;
  const uint8_t* bytes = line.GetData();
  for (uint32_t i = 0; i < size; ++i) {
    const ByteRuns& e = RunsOfByte(bytes[i]);
    for (int k = 0; k < e.count; ++k) counts[at++] = e.runs[k];
  }
  if (at == 0) at = 2;  // an empty line: one empty pair
  SetCount(at);
  Compact();
  m_bits = bits ? bits : 8 * size;
  return 1;
}

// Joins pairs in place; kept never passes next, so no unread pair is overwritten. Needs at least
// one pair, which SetFromBits provides even for an empty line.
void CRunLengthLine::Compact() {
  uint32_t* c = GetData();
  const uint32_t pairs = GetCount() / 2;
  uint32_t kept = 0;  // the current pair's index
  for (uint32_t next = 1; next < pairs; ++next) {
    // A zero between two runs means they touch. Bytes 0x0F 0xF0 give (0,4) (4,0) (4,4), which
    // become (0,4) (8,4).
    if (c[2 * kept + 1] == 0 || c[2 * next] == 0) {
      c[2 * kept] += c[2 * next];
      c[2 * kept + 1] += c[2 * next + 1];
    } else {
      ++kept;
      c[2 * kept] = c[2 * next];
      c[2 * kept + 1] = c[2 * next + 1];
    }
  }
  SetCount(2 * (kept + 1));
}

// The length comes from the sum of the counts, not from m_bits. The buffer starts zeroed, so clear
// runs only advance the position.
int CRunLengthLine::GetBits(CBuffer& out) const {
  const uint32_t bits = Sum();
  if (!out.SetSize((bits + 7) / 8)) return 0;
  out.ZeroFill();
  uint8_t* bytes = out.GetData();
  const uint32_t* c = GetData();
  uint32_t position = 0;
  for (uint32_t p = 0; p + 1 < GetCount(); p += 2) {
    for (uint32_t k = 0; k < c[p]; ++k, ++position) bytes[position / 8] |= uint8_t(0x80 >> (position % 8));
    position += c[p + 1];
  }
  return 1;
}

uint32_t CRunLengthLine::GetLeadingRun(int which) const {
  const uint32_t* c = GetData();
  const uint32_t n = GetCount();
  const uint32_t asked = which ? 1 : 0;  // the count of a pair holding the asked value
  uint32_t run = 0;
  for (uint32_t p = 0; p + 1 < n; p += 2) {
    // The pair's set bits come before its clear bits.
    if (asked == 0) {
      run += c[p];
      if (c[p + 1] != 0) break;
    } else {
      if (c[p] != 0) break;
      run += c[p + 1];
    }
  }
  return run;
}

uint32_t CRunLengthLine::GetTrailingRun(int which) const {
  const uint32_t* c = GetData();
  const uint32_t n = GetCount();
  const uint32_t asked = which ? 1 : 0;
  uint32_t run = 0;
  // Walks backwards, where a pair's clear bits come first; an unpaired last count is ignored. For
  // (0,4) (8,4) the trailing clear run is 4, because the 8 set bits stop the walk.
  for (uint32_t p = n & ~1u; p >= 2; p -= 2) {
    const uint32_t set = c[p - 2], clear = c[p - 1];
    if (asked == 0) {
      if (clear != 0) break;
      run += set;
    } else {
      run += clear;
      if (set != 0) break;
    }
  }
  return run;
}
