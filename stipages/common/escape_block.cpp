/*
 * Computes the sizes of the blocks exchanged for one device command, fills the input block and
 * checks the answer's status.
 */
#include "escape_block.h"

#include <cstring>

namespace stipage {

namespace {
// Lowest byte first: 0x1234 in 2 bytes is stored as 34 12.
void PutLE(uint8_t* p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
}  // namespace

size_t EscapeInputSize(uint32_t direction, uint32_t dataLength) {
  return direction == kDataOut && dataLength > 4 ? kEscapeHeader + size_t(dataLength) : size_t(kEscapeMinInput);
}

size_t EscapeOutputSize(uint32_t direction, uint32_t dataLength) {
  return direction == kDataIn && dataLength >= 4 ? kStatusAreaSize + size_t(dataLength) : size_t(kEscapeMinOutput);
}

void BuildEscapeInput(uint8_t* block, uint32_t direction, const uint8_t* cdb, uint16_t cdbLength,
                      const uint8_t* data, uint32_t dataLength) {
  // The block must have at least EscapeInputSize bytes for the same arguments. Clearing it first
  // leaves unset fields zero.
  std::memset(block, 0, EscapeInputSize(direction, dataLength));
  PutLE(block, direction, 4);
  // A longer command is cut to the field, so the copy cannot run past it.
  if (cdb) std::memcpy(block + 4, cdb, cdbLength < kEscapeCdbField ? cdbLength : size_t(kEscapeCdbField));
  PutLE(block + 14, cdbLength, 2);
  PutLE(block + 20, dataLength, 4);
  if (direction == kDataOut && data && dataLength) std::memcpy(block + kEscapeHeader, data, dataLength);
}

bool EscapeSucceeded(const uint8_t* answer) {
  // The first four bytes must be a little-endian 1.
  return answer[0] == 1 && answer[1] == 0 && answer[2] == 0 && answer[3] == 0;
}

}  // namespace stipage
