/*
 * Builds command blocks as byte arrays returned by value and decodes what comes back: big-endian
 * fields, sense data and device names. READ, SEND, window, bitmap and flash blocks keep their
 * length in bytes 6-8, written by ReadSend or WithLength, so a length must stay below 0x1000000.
 * Nothing here holds state. The functions that take a bare pointer check no size; the caller must
 * supply enough bytes.
 */
#include "device_commands.h"

namespace devcmd {

uint32_t GetBE32(const uint8_t* p) {
  // Each byte is widened before its shift, since a plain int shifted by 24 could run into the sign
  // bit.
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
Cdb10 ReadSend(uint8_t opcode, uint8_t type, uint16_t qualifier, uint32_t length) {
  // Qualifier 0x0103 with length 0x1234 gives 01 03 in bytes 4-5 and 00 12 34 in bytes 6-8.
  Cdb10 cdb = {opcode, 0, type, 0, uint8_t(qualifier >> 8), uint8_t(qualifier), uint8_t(length >> 16),
               uint8_t(length >> 8), uint8_t(length), 0};
  return cdb;
}
}  // namespace

Cdb10 Read10(uint8_t type, uint16_t qualifier, uint32_t length) { return ReadSend(0x28, type, qualifier, length); }

Cdb10 Send10(uint8_t type, uint16_t qualifier, uint32_t length) { return ReadSend(0x2A, type, qualifier, length); }

Cdb10 ObjectPosition(uint8_t position) { return Cdb10{0x31, position, 0, 0, 0, 0, 0, 0, 0, 0}; }

Cdb6 Scan(uint8_t windows) { return Cdb6{0x1B, 0, 0, 0, windows, 0}; }

Cdb6 DefineScanMode(uint8_t length) { return Cdb6{0xD6, 0, 0, 0, length, 0}; }

namespace {
Cdb10 WithLength(Cdb10 cdb, uint32_t length) {
  cdb[6] = uint8_t(length >> 16);
  cdb[7] = uint8_t(length >> 8);
  cdb[8] = uint8_t(length);
  return cdb;
}
Cdb10 Flash(uint8_t opcode, uint32_t address, uint32_t length) {
  Cdb10 cdb = {opcode, 0, uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address),
               0, 0, 0, 0};
  return WithLength(cdb, length);
}
}  // namespace

Cdb10 SetWindow(uint32_t length) { return WithLength(Cdb10{0x24, 0, 0, 0, 0, 0, 0, 0, 0, 0}, length); }

Cdb10 SetImprinterBitmap(uint32_t length) {
  return WithLength(Cdb10{0xE5, 0, kTypeImprinterBitmap, 0, 0x10, 0, 0, 0, 0, 0}, length);
}

Cdb10 FlashErase(uint32_t address) { return Flash(kOpFlashErase, address, 0); }
Cdb10 FlashWrite(uint32_t address, uint32_t length) { return Flash(kOpFlashWrite, address, length); }
Cdb10 FlashRead(uint32_t address, uint32_t length) { return Flash(kOpFlashRead, address, length); }

// Reads up to byte 13, so all kSenseSize bytes must be present. The fields are filled even when
// `valid` is false; the caller decides what to trust.
SenseFields ParseSense(const uint8_t* sense) {
  SenseFields f{};
  f.valid = (sense[0] & 0x80) != 0;
  f.responseCode = sense[0] & 0x7F;
  f.key = sense[kSenseKeyByte] & 0x0F;
  f.fileMark = (sense[kSenseKeyByte] & 0x80) != 0;
  f.endOfMedium = (sense[kSenseKeyByte] & 0x40) != 0;
  f.incorrectLength = (sense[kSenseKeyByte] & 0x20) != 0;
  f.information = GetBE32(sense + 3);
  f.additionalLength = sense[7];
  f.asc = sense[kSenseAscByte];
  f.ascq = sense[kSenseAscqByte];
  return f;
}

std::string CollapseDeviceName(const uint8_t* inquiry, unsigned length) {
  std::string name;
  for (unsigned i = 8; i < 32 && i < length; ++i) {
    char c = char(inquiry[i]);
    if (c == '\0') c = ' ';
    if (c == ' ' && (name.empty() || name.back() == ' ')) {
      // A leading run of blanks also shrinks to one and is kept. If nothing else follows, the
      // trimming below removes it and the name is empty.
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
  // Only the hyphen of the first match goes: "KT-70-2" gives "KT70-2".
  size_t at = driverName.find("KT-");
  if (at == std::string::npos) return std::string();
  return "KT" + driverName.substr(at + 3);
}

std::string ShortScannerName(const std::string& deviceName) {
  std::string product = deviceName.size() > 8 ? deviceName.substr(8, 16) : std::string();
  for (const char* word : {"BRENVIK", "-"}) {
    // The search restarts from the beginning after each removal, so a match formed by joining the
    // two sides is removed too.
    size_t at;
    while ((at = product.find(word)) != std::string::npos) product.erase(at, std::string(word).size());
  }
  size_t first = product.find_first_not_of(" \t");
  // Nothing but blanks is left; without this return, substr would throw on npos.
  if (first == std::string::npos) return std::string();
  size_t last = product.find_last_not_of(" \t");
  return product.substr(first, last - first + 1);
}

}  // namespace devcmd
