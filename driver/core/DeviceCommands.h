// The command blocks the driver sends while it probes and initialises the scanner, and the
// fields of the pages it reads then. Big-endian fields. No <windows.h>.
#pragma once
#include <array>
#include <cstdint>
#include <string>

using Cdb6 = std::array<uint8_t, 6>;
using Cdb10 = std::array<uint8_t, 10>;

namespace devcmd {

const Cdb6 kTestUnitReady = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const Cdb6 kInquiry36 = {0x12, 0x00, 0x00, 0x00, 0x24, 0x00};
const Cdb6 kInquiry48 = {0x12, 0x00, 0x00, 0x00, 0x30, 0x00};
const Cdb6 kInquiryF0 = {0x12, 0x01, 0xF0, 0x00, 0x20, 0x00};
const Cdb6 kModeSelect = {0x15, 0x10, 0x00, 0x00, 0x0C, 0x00};
const Cdb6 kStopBatch = {0xD8, 0x00, 0x00, 0x00, 0x00, 0x00};
const Cdb10 kServiceInquiry = {0xFF, 0x00, 0xCF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x18, 0x00};

// Data type codes of READ(10) and SEND(10).
enum : uint8_t { kTypeService = 0x8C, kTypeCartridge = 0x96 };
// Qualifiers of the service data type.
enum : uint16_t { kServicePage = 0, kUserPage = 1, kFeaturePage = 2 };

Cdb10 Read10(uint8_t type, uint16_t qualifier, uint32_t length);
Cdb10 Send10(uint8_t type, uint16_t qualifier, uint32_t length);
// OBJECT POSITION: 1 feeds (loads) a document, 0 unloads.
Cdb10 ObjectPosition(uint8_t position);

// The MODE SELECT parameter list: the measurement-unit page with its divisor.
std::array<uint8_t, 12> ModeSelectData(uint16_t divisor);

uint32_t GetBE32(const uint8_t* p);
uint16_t GetBE16(const uint8_t* p);
void PutBE32(uint8_t* p, uint32_t value);

// Page sizes and fields.
enum : unsigned {
  kInquiryLongSize = 48,
  kInquiryExSize = 32,
  kServicePageSize = 128,
  kCartridgeSize = 16,
  kServiceInquirySize = 24,
  kUserSleepModeTime = 12,  // big-endian 32-bit field of the user page
  kCartridgeInkRemain = 10,
};

// INQUIRY bytes 8 to 31 (vendor and product) with every run of blanks made one blank and the
// trailing blanks dropped.
std::string CollapseDeviceName(const uint8_t* inquiry, unsigned length);

// The short model name of a driver name ("Brenvik KT-70" gives "KT70"); empty without "KT-".
std::string ShortDriverName(const std::string& driverName);
// The short model name of a device name text: its product field (characters 8 to 23) without
// "BRENVIK" and "-", trimmed.
std::string ShortScannerName(const std::string& deviceName);

}  // namespace devcmd
