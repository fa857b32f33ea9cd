// Fixed-format sense data of the scanner and the status code each sense means.
#pragma once
#include <cstddef>
#include <cstdint>

enum : size_t { VDX_SENSE_LENGTH = 14 };

// The status code of a sense key and ASC/ASCQ pair (ASC in the high byte). False, with `code`
// untouched, for a pair the table does not hold.
bool VdxSenseToStatus(unsigned senseKey, unsigned ascAscq, int* code);

// Fields of fixed-format sense bytes (at least 14).
inline unsigned VdxSenseKey(const uint8_t* sense) { return sense[2] & 0x0Fu; }
inline unsigned VdxSenseAscAscq(const uint8_t* sense) { return (unsigned(sense[12]) << 8) | sense[13]; }
inline bool VdxSenseIncorrectLength(const uint8_t* sense) { return (sense[2] & 0x20u) != 0; }
inline uint32_t VdxSenseInformation(const uint8_t* sense) {
  return (uint32_t(sense[3]) << 24) | (uint32_t(sense[4]) << 16) | (uint32_t(sense[5]) << 8) | sense[6];
}
