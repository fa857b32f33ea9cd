// The length of a command block by its operation code, one table for the driver and both layer
// editions: 6 for the 6-byte commands the scanners take, 10 for the 10-byte ones and the vendor
// codes 0xE0 to 0xFF, 0 for a code not listed. The earlier layer edition (withF0toFE false) does
// not know the codes 0xF0 to 0xFE.
#pragma once
#include <cstdint>

constexpr unsigned KtCdbLength(uint8_t opcode, bool withF0toFE = true) {
  switch (opcode) {
    case 0x00: case 0x03: case 0x12: case 0x15: case 0x16: case 0x17: case 0x1A: case 0x1B:
    case 0x1C: case 0x1D: case 0xC3: case 0xC4: case 0xC5: case 0xD5: case 0xD6: case 0xD8:
    case 0xD9:
      return 6;
    case 0x24: case 0x25: case 0x28: case 0x2A: case 0x2C: case 0x2D: case 0x2E: case 0x31: case 0x3B: case 0x3C:
      return 10;
    default:
      break;
  }
  if (opcode < 0xE0) return 0;
  return withF0toFE || opcode < 0xF0 || opcode == 0xFF ? 10 : 0;
}
