// The service tool's device: executes command blocks with or without a data phase. Every failed
// command throws a CCmdError pointer; the catcher deletes it.
#pragma once
#include <cstddef>
#include <string>

#include "device_commands.h"
#include "message.h"

// The operation codes of the scanner's command blocks by the service tool's names, each the one
// value of the command set (device_commands.h). FF is the vendor command, its sub-code in byte 2;
// on this scanner 3B reads and 3C writes its memory at the address in bytes 2-5.
struct Opcode {
  static constexpr uint8_t kTestUnitReady = devcmd::kOpTestUnitReady, kRequestSense = devcmd::kOpRequestSense,
                           kInquiry = devcmd::kOpInquiry, kModeSelect = devcmd::kOpModeSelect,
                           kScan = devcmd::kOpScan, kReceiveDiagnostic = devcmd::kOpReceiveDiagnostic,
                           kSetWindow = devcmd::kOpSetWindow, kRead = devcmd::kOpRead, kSend = devcmd::kOpSend,
                           kObjectPosition = devcmd::kOpObjectPosition, kReadMemory = devcmd::kOpReadMemory,
                           kWriteMemory = devcmd::kOpWriteMemory, kImprintTest = devcmd::kOpImprintTest,
                           kGetScanMode = devcmd::kOpGetScanMode, kDefineScanMode = devcmd::kOpDefineScanMode,
                           kGetAdjustData = devcmd::kOpGetAdjustData, kSetAdjustData = devcmd::kOpSetAdjustData;
  // The tool's names for codes the command set names otherwise.
  static constexpr uint8_t kEraseFlash = devcmd::kOpFlashErase, kWriteFlash = devcmd::kOpFlashWrite,
                           kReadFlash = devcmd::kOpFlashRead;
  static constexpr uint8_t kReadStatus = devcmd::kOpGetScannerStatus;  // GET SCANNER STATUS, 8 bytes
  static constexpr uint8_t kTransferReset = devcmd::kOpRunSubsidiary;  // the driver's subsidiary run
  static constexpr uint8_t kVendor = devcmd::kOpService;               // the vendor (service) command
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
