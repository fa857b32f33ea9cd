// The scanner's command set, declared once for the driver, the service tool and the property
// pages: the operation codes with the fixed blocks, the READ(10) and SEND(10) data types and
// qualifiers, the vendor commands' sub-codes, the page sizes and the sense data. Big-endian
// fields. No <windows.h>.
#pragma once
#include <array>
#include <cstdint>
#include <string>

using Cdb6 = std::array<uint8_t, 6>;
using Cdb10 = std::array<uint8_t, 10>;

namespace devcmd {

// Operation codes.
enum : uint8_t {
  kOpTestUnitReady = 0x00,
  kOpRequestSense = 0x03,
  kOpInquiry = 0x12,
  kOpModeSelect = 0x15,
  kOpReserveUnit = 0x16,
  kOpReleaseUnit = 0x17,
  kOpModeSense = 0x1A,
  kOpScan = 0x1B,
  kOpReceiveDiagnostic = 0x1C,
  kOpSendDiagnostic = 0x1D,
  kOpSetWindow = 0x24,
  kOpGetWindow = 0x25,
  kOpRead = 0x28,
  kOpSend = 0x2A,
  kOpFlashErase = 0x2C,
  kOpFlashWrite = 0x2D,
  kOpFlashRead = 0x2E,
  kOpObjectPosition = 0x31,
  kOpReadMemory = 0x3B,   // the address in bytes 2-5, the length in bytes 6-8
  kOpWriteMemory = 0x3C,
  kOpImprintTest = 0xC2,
  kOpReScan = 0xC3,
  kOpDiscard = 0xC4,
  kOpGetScannerStatus = 0xC5,
  kOpGetScanMode = 0xD5,
  kOpDefineScanMode = 0xD6,
  kOpStopBatch = 0xD8,
  kOpSleepControl = 0xD9,
  kOpGetAdjustData = 0xE0,
  kOpSetAdjustData = 0xE1,
  kOpGetImprinter = 0xE4,
  kOpSetImprinter = 0xE5,
  kOpRunSubsidiary = 0xE9,
  kOpPresetStream = 0xF0,      // the sheet-fed models' preset records as one stream, its length in bytes 6-8
  kOpNetworkParameter = 0xFD,  // the network models' parameter records (kNetworkParameterRecords)
  kOpService = 0xFF,           // the vendor command: FF 00, its sub-code in byte 2
};

// INQUIRY byte 1 asking for a vital product data page, and the scanner's page of features and
// base resolutions (byte 2).
enum : uint8_t { kInquiryVitalData = 0x01, kInquiryPageF0 = 0xF0 };

// OBJECT POSITION's position type (bits 0-2 of byte 1).
enum : uint8_t { kUnloadObject = 0, kLoadObject = 1, kPositionObject = 2 };

// The scan-mode pages of DEFINE SCAN MODE (byte 4 of the data) and GET SCAN MODE (byte 2 of the
// block), bits 0-5.
enum : uint8_t {
  kScanModePageMask = 0x3F,
  kScanModePage30 = 0x30,
  kScanModePage31 = 0x31,
  kScanModePage32 = 0x32,
  kScanModePage36 = 0x36,
  kScanModePage37 = 0x37,
  kScanModePage3A = 0x3A,
};

// Sub-codes (byte 2) of the vendor command FF 00.
enum : uint8_t {
  kServiceCodeLoadMode = 0x65,  // the boot loader's mode, for a firmware upload
  kServiceCodeReset = 0xC7,
  kServiceCodeInquiry = 0xCF,   // kServiceInquirySize bytes
};
// FD 00 CF 02: one of the network models' device parameter records, its index in byte 5.
enum : uint8_t { kNetworkParameterCode = 0xCF, kNetworkParameterRecords = 0x02 };

// The fixed command blocks.
const Cdb6 kTestUnitReady = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const Cdb6 kRequestSense = {0x03, 0x00, 0x00, 0x00, 0x0E, 0x00};
const Cdb6 kInquiry36 = {0x12, 0x00, 0x00, 0x00, 0x24, 0x00};
const Cdb6 kInquiry48 = {0x12, 0x00, 0x00, 0x00, 0x30, 0x00};
const Cdb6 kInquiryF0 = {kOpInquiry, kInquiryVitalData, kInquiryPageF0, 0x00, 0x20, 0x00};
const Cdb6 kModeSelect = {0x15, 0x10, 0x00, 0x00, 0x0C, 0x00};
const Cdb6 kReceiveDiagnostic = {0x1C, 0x00, 0x00, 0x00, 0x08, 0x00};
const Cdb6 kReScan = {0xC3, 0x00, 0x00, 0x00, 0x01, 0x00};
const Cdb6 kDiscard = {0xC4, 0x00, 0x00, 0x00, 0x01, 0x00};
const Cdb6 kGetScannerStatus = {0xC5, 0x00, 0x00, 0x00, 0x08, 0x00};
const Cdb6 kStopBatch = {0xD8, 0x00, 0x00, 0x00, 0x00, 0x00};
const Cdb10 kSetAdjustData = {0xE1, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x40, 0x00};
const Cdb10 kGetImprinterLayer = {0xE4, 0x00, 0x35, 0x00, 0x00, 0x00, 0x00, 0x01, 0x40, 0x00};
const Cdb10 kSetImprinterLayer = {0xE5, 0x00, 0x35, 0x00, 0x00, 0x00, 0x00, 0x01, 0x40, 0x00};
const Cdb10 kSetLongDocument = {0xE5, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00};
const Cdb10 kRunSubsidiary = {0xE9, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x04, 0x00};
const Cdb10 kServiceReset = {kOpService, 0x00, kServiceCodeReset, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const Cdb10 kServiceInquiry = {kOpService, 0x00, kServiceCodeInquiry, 0x00, 0x00, 0x00, 0x00, 0x00, 0x18, 0x00};
const Cdb10 kServiceLoadMode = {kOpService, 0x00, kServiceCodeLoadMode, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// Data type codes of READ(10) and SEND(10).
enum : uint8_t {
  kTypeImage = 0x00,
  kTypeLongDocument = 0x02,
  kTypeGamma = 0x03,
  kTypeSlantSize = 0x80,
  kTypeKeyStatus = 0x84,
  kTypeMicr = 0x86,
  kTypeFeederStatus = 0x8B,
  kTypeService = 0x8C,
  kTypeImprintedString = 0x8E,
  kTypeJoggerStatus = 0x94,
  kTypeCartridge = 0x96,
  kTypeThickness = 0x99,
  kTypeOutline = 0xA0,
  kTypeBatchFigures = 0xA4,
  kTypeCapabilityList = 0xAA,   // the network models' list of functions (text)
  kTypeNetworkSettings = 0xB0,  // read and sent; sent longer, it initialises the network
  kTypeCertificate = 0xB1,
  kTypeImprinterLayer = 0x35,
  kTypeImprinterBitmap = 0x36,
  kTypeImprinterLayerDevice = 0x34,  // the sheet-fed models' own form of kTypeImprinterLayer (626 bytes)
  kTypeDoubleFeedStatus = 0xA1,      // the sheet-fed models' double-feed flag (bit 7 of byte 0), 2 bytes
};
// The sheet-fed models' SET PARAMETER pages (byte 2) that only their preset records carry.
enum : uint8_t {
  kPresetOptions = 0x00,        // option bits: imprinter, UV side, double feed by thickness
  kPresetPrintPosition = 0x01,  // the imprinter's print position
  kPresetPage03 = 0x03,         // sent as the table holds it
  kPresetPage04 = 0x04,         // sent as the table holds it
  kPresetPage06 = 0x06,         // sent with data bytes 9 and 10 cleared
  kPresetClock = 0x07,          // the date and time of the scan
};
// The qualifier of a data type that has none.
enum : uint16_t { kNoQualifier = 0 };
// Qualifiers of the service data type.
enum : uint16_t { kServicePage = 0, kUserPage = 1, kFeaturePage = 2 };
// Qualifiers of the result reads.
enum : uint16_t { kMicrResult = 0x0003, kMicrPresent = 0x0103, kMicrWaveform = 0x0080, kSlantQualifier = 0x0005 };
// kTypeSlantSize without a qualifier reads the automatic size result.
enum : uint16_t { kAutoSizeQualifier = 0x0000 };
// kTypeMicr: the waveform's three planes, one each.
enum : uint16_t { kMicrPlaneFirst = 0x0081, kMicrPlaneLast = 0x0083 };
// kTypeThickness: the thickness values (16 bytes) and the double-feed measurement (4096 bytes).
enum : uint16_t { kThicknessValues = 0x0000, kThicknessDoubleFeed = 0x0001 };

// The command blocks with run-time fields.
Cdb10 Read10(uint8_t type, uint16_t qualifier, uint32_t length);
Cdb10 Send10(uint8_t type, uint16_t qualifier, uint32_t length);
// OBJECT POSITION: 1 feeds (loads) a document, 0 unloads.
Cdb10 ObjectPosition(uint8_t position);
Cdb6 Scan(uint8_t windows);
Cdb6 DefineScanMode(uint8_t length);
Cdb10 SetWindow(uint32_t length);
Cdb10 SetImprinterBitmap(uint32_t length);
Cdb10 FlashErase(uint32_t address);
Cdb10 FlashWrite(uint32_t address, uint32_t length);
Cdb10 FlashRead(uint32_t address, uint32_t length);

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

// The fixed-format sense data: the 14 bytes the transports take and the fields of them.
struct SenseFields {
  uint8_t responseCode;   // 0x70 current, 0x71 deferred
  bool valid;
  uint8_t key;            // bits 0-3 of byte 2
  bool fileMark, endOfMedium, incorrectLength;
  uint32_t information;   // bytes 3-6
  uint8_t additionalLength;
  uint8_t asc, ascq;
};
enum : unsigned { kSenseSize = 14, kSenseKeyByte = 2, kSenseAscByte = 12, kSenseAscqByte = 13 };
SenseFields ParseSense(const uint8_t* sense);

// INQUIRY bytes 8 to 31 (vendor and product) with every run of blanks made one blank and the
// trailing blanks dropped.
std::string CollapseDeviceName(const uint8_t* inquiry, unsigned length);

// The short model name of a driver name ("Brenvik KT-70" gives "KT70"); empty without "KT-".
std::string ShortDriverName(const std::string& driverName);
// The short model name of a device name text: its product field (characters 8 to 23) without
// "BRENVIK" and "-", trimmed.
std::string ShortScannerName(const std::string& deviceName);

}  // namespace devcmd
