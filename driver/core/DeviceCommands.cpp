/*
 * Builds SCSI command blocks and parameter data, and turns the bytes of device replies into
 * numbers and names. The functions keep no state and send nothing themselves; VdxDriver and
 * VdxOsprin pass the results to their command calls.
 */
#include "DeviceCommands.h"

namespace devcmd {

uint32_t GetBE32(const uint8_t* p) {
  // The casts come before the shifts because a high first byte shifted as a plain int would
  // overflow its sign bit.
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

uint16_t GetBE16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }

void PutBE32(uint8_t* p, uint32_t value) {
  p[0] = uint8_t(value >> 24);
  p[1] = uint8_t(value >> 16);
  p[2] = uint8_t(value >> 8);
  p[3] = uint8_t(value);
}

namespace {
// The qualifier fills bytes 4 and 5 and the length bytes 6 to 8, high byte first; a length of 128
// gives 00 00 80. Only the low 24 bits of the length are sent.
Cdb10 ReadSend(uint8_t opcode, uint8_t type, uint16_t qualifier, uint32_t length) {
  Cdb10 cdb = {opcode, 0, type, 0, uint8_t(qualifier >> 8), uint8_t(qualifier), uint8_t(length >> 16),
               uint8_t(length >> 8), uint8_t(length), 0};
  return cdb;
}
}  // namespace

Cdb10 Read10(uint8_t type, uint16_t qualifier, uint32_t length) { return ReadSend(0x28, type, qualifier, length); }

Cdb10 Send10(uint8_t type, uint16_t qualifier, uint32_t length) { return ReadSend(0x2A, type, qualifier, length); }

Cdb10 ObjectPosition(uint8_t position) { return Cdb10{0x31, position, 0, 0, 0, 0, 0, 0, 0, 0}; }

std::array<uint8_t, 12> ModeSelectData(uint16_t divisor) {
  return {0, 0, 0, 0, 0x03, 0x06, 0x00, 0x00, uint8_t(divisor >> 8), uint8_t(divisor), 0, 0};
}

std::string CollapseDeviceName(const uint8_t* inquiry, unsigned length) {
  std::string name;
  for (unsigned i = 8; i < 32 && i < length; ++i) {
    char c = char(inquiry[i]);
    if (c == '\0') c = ' ';
    // A leading run of blanks leaves one blank in the name, and an inquiry of zeros ends as an
    // empty string once the trailing blanks are dropped.
    if (c == ' ' && (name.empty() || name.back() == ' ')) {
      if (!name.empty()) continue;
      name += ' ';
      continue;
    }
    name += c;
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

std::string ShortDriverName(const std::string& driverName) {
  size_t at = driverName.find("KT-");
  if (at == std::string::npos) return std::string();
  return "KT" + driverName.substr(at + 3);
}

std::string ShortScannerName(const std::string& deviceName) {
  std::string product = deviceName.size() > 8 ? deviceName.substr(8, 16) : std::string();
  // Each word is erased wherever it occurs, so "KT-70" becomes "KT70".
  for (const char* word : {"BRENVIK", "-"}) {
    size_t at;
    while ((at = product.find(word)) != std::string::npos) product.erase(at, std::string(word).size());
  }
  size_t first = product.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  size_t last = product.find_last_not_of(" \t");
  return product.substr(first, last - first + 1);
}

}  // namespace devcmd
