/*
 * Builds and prints fixed-format sense data, gives command block lengths and formats bytes as hex.
 * Other sense values start from Make, which fills the constant fields.
 */
#include "scsi.h"

#include <cstdio>

namespace kt_emu {

Sense Sense::None() { return Make(kNoSense, 0, 0); }

Sense Sense::Make(uint8_t key, uint8_t asc, uint8_t ascq) {
  Sense s;
  s.bytes[0] = 0xF0;
  // The mask keeps the flag bits of this byte clear; IncorrectLength sets the ILI bit afterwards.
  s.bytes[2] = key & 0x0F;
  s.bytes[7] = 6;  // additional sense length: bytes 8-13
  s.bytes[12] = asc;
  s.bytes[13] = ascq;
  return s;
}

Sense Sense::IncorrectLength(uint32_t residue) {
  Sense s = Make(kNoSense, 0, 0);
  s.bytes[2] |= 0x20;
  // Bytes 3-6 hold the residue big-endian, so 100 is stored as 00 00 00 64 and Information() reads
  // it back.
  PutBE(&s.bytes[3], 4, residue);
  return s;
}

uint32_t Sense::Information() const { return GetBE(&bytes[3], 4); }

std::string Sense::ToString() const {
  char text[64];
  if (Ili())
    std::snprintf(text, sizeof text, "%X/%02X %02X ILI residue %u", Key(), Asc(), Ascq(), Information());
  else
    std::snprintf(text, sizeof text, "%X/%02X %02X", Key(), Asc(), Ascq());
  return text;
}

size_t CdbLengthOf(uint8_t op) {
  switch (op) {
    case 0x00: case 0x03: case 0x12: case 0x15: case 0x16: case 0x17: case 0x1A: case 0x1B:
    case 0x1C: case 0x1D: case 0xC2: case 0xC3: case 0xC4: case 0xC5: case 0xD5: case 0xD6: case 0xD8:
    case 0xD9:
      return 6;
    case 0x24: case 0x25: case 0x28: case 0x2A: case 0x2C: case 0x2D: case 0x2E: case 0x31:
    case 0x3B: case 0x3C:
      return 10;
    default:
      // Codes from 0xE0 up count as 10-byte commands; 0 tells the caller the length is unknown.
      return op >= 0xE0 ? 10 : 0;
  }
}

std::string HexBytes(const uint8_t* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
    s += b;
  }
  return s;
}

}  // namespace kt_emu
