// The request and answer blocks of the still-image escape call that runs one command block on
// the scanner. Pure byte layout; every multi-byte field of the request is little-endian.
#pragma once
#include <cstddef>
#include <cstdint>

namespace stipage {

enum Direction : uint32_t { kNoData = 0, kDataIn = 1, kDataOut = 2 };

enum : size_t {
  kEscapeHeader = 24,     // direction, 10 CDB bytes, CDB length, reserved, data length
  kEscapeMinInput = 28,
  kStatusAreaSize = 68,   // the answer's status area; read data follow it
  kEscapeMinOutput = 72,
  kEscapeCdbField = 10,
};

// 28 bytes, or 24 + the data length for a write of more than 4 bytes.
size_t EscapeInputSize(uint32_t direction, uint32_t dataLength);
// 72 bytes, or 68 + the data length for a read of 4 bytes or more.
size_t EscapeOutputSize(uint32_t direction, uint32_t dataLength);

// Fills `block` (EscapeInputSize bytes, cleared here): direction, the first `cdbLength` CDB bytes
// (at most 10), the CDB length, a reserved 0, the data length and, for a write, the data.
void BuildEscapeInput(uint8_t* block, uint32_t direction, const uint8_t* cdb, uint16_t cdbLength,
                      const uint8_t* data, uint32_t dataLength);

// True when the answer's status area reports the command done (its first 32-bit value is 1).
bool EscapeSucceeded(const uint8_t* answer);

}  // namespace stipage
