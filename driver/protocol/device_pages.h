// The pages of the device queries and service commands: what INQUIRY, MODE SELECT, the service,
// user and feature pages, the cartridge and imprinter information, the key, feeder and jogger
// status, the diagnostic results, the scanner status and the imprinter pages hold. Each page
// dumps its fields to the driver log between its framing lines.
#pragma once
#include <string>

#include "cmd_data.h"

class InquiryDataLong : public CDataPage<48> {
 public:
  void Dump() const override;
  std::string Vendor() const { return std::string(reinterpret_cast<const char*>(m_bytes + 8), 8); }
  std::string Product() const { return std::string(reinterpret_cast<const char*>(m_bytes + 16), 16); }
  std::string Revision() const { return std::string(reinterpret_cast<const char*>(m_bytes + 32), 4); }
  // Bytes 8-35: vendor, product and revision.
  std::string DeviceNameText() const { return std::string(reinterpret_cast<const char*>(m_bytes + 8), 28); }
};

class InquiryExData : public CDataPage<32> {
 public:
  void Dump() const override;
  uint16_t BasicXResolution() const { return uint16_t(be::Get(m_bytes + 5, 2)); }
  uint16_t BasicYResolution() const { return uint16_t(be::Get(m_bytes + 7, 2)); }
  uint32_t WindowWidth() const { return be::Get(m_bytes + 20, 4); }
  uint32_t WindowLength() const { return be::Get(m_bytes + 24, 4); }
  bool UvSensor() const { return (m_bytes[29] & 0x04) != 0; }
};

class ModeSelectData : public CDataPage<12> {
 public:
  explicit ModeSelectData(uint16_t divisor);
  void Dump() const override;
};

class ReadUserData : public CDataPage<128> {
 public:
  enum : unsigned { kMaximumPaperLength = 16, kSleepModeTime = 12, kPowerOffTime = 56 };
  void Dump() const override;
  uint32_t Field32(unsigned offset) const { return be::Get(m_bytes + offset, 4); }
  void SetField32(unsigned offset, uint32_t value) { be::Put(m_bytes + offset, 4, value); }
};

class ReadServiceData : public CDataPage<128> {
 public:
  enum : unsigned {
    kFrontBackOffset = 0,
    kTotalScanningCount = 4,
    kFrontLedTimeSec = 8,
    kBackLedTimeSec = 12,
    kFeedJams = 32,
    kTrackJams1 = 36,
    kTrackJams2 = 40,
    kPrinted = 48,
    kDoubleFeeds = 56,
    kSerial = 108,
    kSerialLength = 16,
  };
  void Dump() const override;
  uint32_t Value(unsigned offset) const { return offset + 4 <= kSize ? be::Get(m_bytes + offset, 4) : 0; }
  // The serial number: up to 16 characters, ending at the first zero.
  std::string Serial() const;
  // Bytes 108-123 become the first 16 characters of the text, zero padded.
  void SetSerial(const char* text);
};

class ReadFeatureData : public CDataPage<128> {
 public:
  void Dump() const override;
};

// Cartridge information: 32 bytes of which the driver reads and sends 16.
class ReadCartridgeInfoData : public CDataPage<32> {
 public:
  enum : unsigned { kTransferSize = 16 };
  void Dump() const override;
  uint8_t CartridgeType() const { return m_bytes[1]; }
  uint8_t InkWarning() const { return m_bytes[2]; }
  uint8_t InkRemain() const { return m_bytes[10]; }
  void SetInkRemain(uint8_t value) { m_bytes[10] = value; }
};

class ReadImprinterInfoData : public CDataPage<32> {
 public:
  void Dump() const override;
  uint8_t AbsorbRate() const { return m_bytes[11]; }
};

class ReadJoggerStatus : public CDataPage<3> {
 public:
  void Dump() const override;
};

class ReadKeyStatusData : public CDataPage<8> {
 public:
  void Dump() const override;
};

class ReadFeederStatusData : public CDataPage<1> {
 public:
  void Dump() const override;
};

class ReceiveDiagnosticData : public CDataPage<8> {
 public:
  // Page code 0x80 and page length 4, preset before the command.
  ReceiveDiagnosticData();
  void Dump() const override;
  const uint8_t* ErrorCode() const { return m_bytes + 4; }
};

class GetScannerStatusPage : public CDataPage<8> {
 public:
  void Dump() const override;
  uint8_t FullAndEmpty() const { return m_bytes[3] & 0x77; }
};

// The imprinter page of DEFINE SCAN MODE.
class ImprinterPage : public CDataPage<90> {
 public:
  ImprinterPage(const char* text, uint16_t xOffsetMm, uint16_t yOffsetMm);
  void Dump() const override;
};

// The imprinter layer of GET and SET IMPRINTER (data type 0x35).
class ImprinterPageLayer : public CDataPage<320> {
 public:
  enum : unsigned {
    kLayerEnable = 0,
    kFontSize = 10,
    kString = 223,
    kStringLength = 96,
  };
  // A new layer: everything 0 but the resolution (96 by 96) and the timings (3, 4, 3, 4).
  ImprinterPageLayer();
  void Dump() const override;
  // The imprint string: up to 96 characters, ending at the first zero.
  std::string String() const;
  void SetString(const std::string& text);
};
