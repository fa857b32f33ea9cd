// The device's side of the command protocol: directions, status, fixed-format sense, and the
// byte helpers every command handler uses. Pure C++.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kt_emu {

// Direction of the data phase, numbered as the still-image command block numbers it.
enum class Direction : uint32_t { None = 0, In = 1, Out = 2 };

// Sense keys the device reports.
enum SenseKey : uint8_t {
  kNoSense = 0x0,
  kNotReady = 0x2,
  kMediumError = 0x3,
  kHardwareError = 0x4,
  kIllegalRequest = 0x5,
  kUnitAttention = 0x6,
  kAbortedCommand = 0xB,
};

// 14 bytes of fixed-format sense data; byte 0 is 0xF0 (valid, current error).
struct Sense {
  std::array<uint8_t, 14> bytes{};

  static Sense None();
  static Sense Make(uint8_t key, uint8_t asc, uint8_t ascq);
  // An incorrect-length end of a transfer: sense key "no sense", the ILI bit, the residue in
  // the information field.
  static Sense IncorrectLength(uint32_t residue);

  uint8_t Key() const { return bytes[2] & 0x0F; }
  bool Ili() const { return (bytes[2] & 0x20) != 0; }
  uint8_t Asc() const { return bytes[12]; }
  uint8_t Ascq() const { return bytes[13]; }
  uint32_t Information() const;
  std::string ToString() const;  // "5/24 00" or "ILI residue 100"
  bool operator==(const Sense& o) const { return bytes == o.bytes; }
};

enum class ExecStatus { Good, CheckCondition, NoDevice };

struct ExecResult {
  ExecStatus status = ExecStatus::Good;
  uint32_t transferred = 0;  // bytes that moved in the data phase
  Sense sense;               // valid for CheckCondition

  bool Good() const { return status == ExecStatus::Good; }
};

// The length of the command block that each operation code has on this device: 6 for group 0
// and the 6-byte vendor codes, 10 for the 10-byte codes (the flash codes 2C-2E included), 0 for
// an operation code the device does not know.
size_t CdbLengthOf(uint8_t opcode);

// Big-endian fields.
inline uint32_t GetBE(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}
inline void PutBE(uint8_t* p, int n, uint32_t v) {
  for (int i = n - 1; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(v & 0xFF);
    v >>= 8;
  }
}

std::string HexBytes(const uint8_t* p, size_t n);

}  // namespace kt_emu
