#include "black_count.h"

#include <cstring>

namespace {

// Set bits among bits [first, first + count) of a row, bit 0 being the top bit of byte 0.
uint64_t CountSetBits(const uint8_t* row, int64_t first, int64_t count) {
  uint64_t total = 0;
  const uint8_t* p = row + first / 8;
  int lead = int(first % 8);
  if (lead) {
    int take = int(count < 8 - lead ? count : 8 - lead);
    unsigned mask = (0xFFu >> lead) & ~(0xFFu >> (lead + take));
    total += unsigned(__builtin_popcount(*p & mask));
    count -= take;
    ++p;
  }
  for (; count >= 64; count -= 64, p += 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    total += unsigned(__builtin_popcountll(word));
  }
  for (; count >= 8; count -= 8, ++p) total += unsigned(__builtin_popcount(*p));
  if (count > 0) total += unsigned(__builtin_popcount(*p & ~(0xFFu >> count) & 0xFFu));
  return total;
}

// Bytes below 128 among `count` bytes: the count less the bytes whose top bit is set.
uint64_t CountDarkBytes(const uint8_t* p, int64_t count) {
  uint64_t set = 0;
  int64_t n = count;
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    // Each top bit moved to the low bit of its byte, then all eight summed into the top byte.
    set += ((word >> 7) & 0x0101010101010101ull) * 0x0101010101010101ull >> 56;
  }
  for (; n > 0; --n, ++p) set += *p >> 7;
  return uint64_t(count) - set;
}

// 4-bit pixels below 8 among pixels [first, first + count) of a row.
uint64_t CountDarkNibbles(const uint8_t* row, int64_t first, int64_t count) {
  uint64_t dark = 0;
  const uint8_t* p = row + first / 2;
  if (first % 2 && count > 0) {
    dark += (*p & 0x08) ? 0 : 1;
    ++p;
    --count;
  }
  int64_t bytes = count / 2;
  uint64_t set = 0;
  int64_t n = bytes;
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    set += ((word >> 7) & 0x0101010101010101ull) * 0x0101010101010101ull >> 56;
    set += ((word >> 3) & 0x0101010101010101ull) * 0x0101010101010101ull >> 56;
  }
  for (; n > 0; --n, ++p) set += (*p >> 7) + ((*p >> 3) & 1);
  dark += uint64_t(bytes) * 2 - set;
  if (count % 2) dark += (*p & 0x80) ? 0 : 1;
  return dark;
}

}  // namespace

uint64_t CountBlackPixels(const uint8_t* image, ptrdiff_t sync, int32_t bps, int64_t x, int64_t y, int64_t width,
                          int64_t height) {
  if (width <= 0 || height <= 0) return 0;
  uint64_t total = 0;
  for (int64_t r = 0; r < height; ++r) {
    const uint8_t* row = image + (y + r) * sync;
    switch (bps) {
      case 1: total += CountSetBits(row, x, width); break;
      case 4: total += CountDarkNibbles(row, x, width); break;
      case 8: total += CountDarkBytes(row + x, width); break;
      default: return 0;
    }
  }
  return total;
}
