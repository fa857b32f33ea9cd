// The service tool's device: executes command blocks with or without a data phase. Every failed
// command throws a CCmdError pointer; the catcher deletes it.
#pragma once
#include <cstddef>
#include <string>

#include "message.h"

// The operation codes of the scanner's command blocks (FF the vendor command, its sub-code in
// byte 2). On this scanner 3B reads and 3C writes its memory at the address in bytes 2-5.
struct Opcode {
  static constexpr uint8_t kTestUnitReady = 0x00, kRequestSense = 0x03, kInquiry = 0x12, kModeSelect = 0x15,
                           kScan = 0x1B, kReceiveDiagnostic = 0x1C, kSetWindow = 0x24, kRead = 0x28, kSend = 0x2A,
                           kEraseFlash = 0x2C, kWriteFlash = 0x2D, kReadFlash = 0x2E, kObjectPosition = 0x31,
                           kReadMemory = 0x3B, kWriteMemory = 0x3C, kImprintTest = 0xC2, kReadStatus = 0xC5,
                           kGetScanMode = 0xD5, kDefineScanMode = 0xD6, kGetAdjustData = 0xE0,
                           kSetAdjustData = 0xE1, kTransferReset = 0xE9, kVendor = 0xFF;
};

class CScsiDevice {
 public:
  virtual ~CScsiDevice() = default;
  // The index-th wanted device name; an empty text ends the list.
  virtual std::string GetDeviceName(int index) = 0;
  virtual int Open() = 0;
  virtual int Close() = 0;
  virtual int ReadData(const CCdb& cdb, CMsgBuffer& data) { return Read(cdb, data.GetData(), data.GetSize()); }
  virtual int Read(const CCdb& cdb, void* data, size_t length) = 0;
  virtual int WriteData(const CCdb& cdb, const CMsgBuffer& data) { return Write(cdb, data.GetData(), data.GetSize()); }
  virtual int Write(const CCdb& cdb, const void* data, size_t length) = 0;
  virtual int ExecNone(const CCdb& cdb) = 0;
  virtual int Reset() = 0;
  virtual int FindDevice() { return 0; }

 protected:
  // Whether a wanted name starts with the prefix and its rest is the start of `text`; the rest
  // is returned.
  static bool MatchName(const std::string& wanted, const char* prefix, const std::string& text, std::string* rest);
};
