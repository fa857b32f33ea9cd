// The named command blocks: one class per command the driver sends, each fixing the bytes of its
// block from the templates of device_commands.h (run-time fields from its arguments). No
// <windows.h>.
#pragma once
#include <cstdint>

#include "cmd_data.h"
#include "device_commands.h"

#define KT_FIXED_CDB(Name, Base, bytes) \
  class Name : public Base {            \
   public:                              \
    Name() : Base(bytes) {}             \
  }

KT_FIXED_CDB(TestUnitReadyCDB, CCDB6, devcmd::kTestUnitReady);
KT_FIXED_CDB(Inquiry, CCDB6, devcmd::kInquiry48);
KT_FIXED_CDB(InquiryEx, CCDB6, devcmd::kInquiryF0);
KT_FIXED_CDB(ModeSelectCDB, CCDB6, devcmd::kModeSelect);
KT_FIXED_CDB(ReceiveDiagnosticCDB, CCDB6, devcmd::kReceiveDiagnostic);
KT_FIXED_CDB(ReScanCDB, CCDB6, devcmd::kReScan);
KT_FIXED_CDB(DiscardCDB, CCDB6, devcmd::kDiscard);
KT_FIXED_CDB(GetScannerStatusCDB, CCDB6, devcmd::kGetScannerStatus);
KT_FIXED_CDB(StopBatchCDB, CCDB6, devcmd::kStopBatch);
KT_FIXED_CDB(SetAdjustDataCDB, CCDB10, devcmd::kSetAdjustData);
KT_FIXED_CDB(GetImprinterCDB, CCDB10, devcmd::kGetImprinterLayer);
KT_FIXED_CDB(SetLongDocumentCDB, CCDB10, devcmd::kSetLongDocument);
KT_FIXED_CDB(RunSubsidiaryCDB, CCDB10, devcmd::kRunSubsidiary);
KT_FIXED_CDB(ServiceResetCDB, CCDB10, devcmd::kServiceReset);
KT_FIXED_CDB(ServiceInquiryCDB, CCDB10, devcmd::kServiceInquiry);
KT_FIXED_CDB(ServiceLoadModeCDB, CCDB10, devcmd::kServiceLoadMode);

#undef KT_FIXED_CDB

// SCAN with the number of window identifiers that follow (1, or 2 with the back side).
class ScanCDB : public CCDB6 {
 public:
  explicit ScanCDB(uint8_t windows) : CCDB6(devcmd::Scan(windows)) {}
};

// DEFINE SCAN MODE with the length of its one page.
class DefineScanModeCDB : public CCDB6 {
 public:
  explicit DefineScanModeCDB(uint8_t length) : CCDB6(devcmd::DefineScanMode(length)) {}
};

// SET WINDOW with the length of the window descriptors.
class SetWindowCDB : public CCDB10 {
 public:
  explicit SetWindowCDB(uint32_t length) : CCDB10(devcmd::SetWindow(length)) {}
};

// OBJECT POSITION: 1 feeds (loads) a document, 0 unloads.
class ObjectPositionCDB : public CCDB10 {
 public:
  explicit ObjectPositionCDB(uint8_t position) : CCDB10(devcmd::ObjectPosition(position)) {}
};

// SET IMPRINTER: the text layer (320 bytes), or the bitmap layer of a length.
class SetImprinterCDB : public CCDB10 {
 public:
  SetImprinterCDB() : CCDB10(devcmd::kSetImprinterLayer) {}
  explicit SetImprinterCDB(uint32_t bitmapLength) : CCDB10(devcmd::SetImprinterBitmap(bitmapLength)) {}
};

class FlashEraseCDB : public CCDB10 {
 public:
  explicit FlashEraseCDB(uint32_t address) : CCDB10(devcmd::FlashErase(address)) {}
};

class FlashWriteCDB : public CCDB10 {
 public:
  FlashWriteCDB(uint32_t address, uint32_t length) : CCDB10(devcmd::FlashWrite(address, length)) {}
};

class FlashReadCDB : public CCDB10 {
 public:
  FlashReadCDB(uint32_t address, uint32_t length) : CCDB10(devcmd::FlashRead(address, length)) {}
};

// READ(10) and SEND(10): data type, qualifier, transfer length.
class ReadCDB : public CCDB10 {
 public:
  ReadCDB(uint8_t type, uint16_t qualifier, uint32_t length) : CCDB10(devcmd::Read10(type, qualifier, length)) {}
};

class SendCDB : public CCDB10 {
 public:
  SendCDB(uint8_t type, uint16_t qualifier, uint32_t length) : CCDB10(devcmd::Send10(type, qualifier, length)) {}
};

// The READ(10) and SEND(10) blocks by data type, with the qualifier and length the driver uses.
#define KT_READ_CDB(Name, type, length) \
  class Name : public ReadCDB {         \
   public:                              \
    Name() : ReadCDB(devcmd::type, 0, length) {} \
  }

KT_READ_CDB(ReadKeyStatusCDB, kTypeKeyStatus, 8);
KT_READ_CDB(ReadFeederStatusCDB, kTypeFeederStatus, 1);
KT_READ_CDB(ReadImprintedStringCDB, kTypeImprintedString, 98);
KT_READ_CDB(ReadJoggerStatusCDB, kTypeJoggerStatus, 3);
KT_READ_CDB(ReadCartridgeInfoCDB, kTypeCartridge, 16);
KT_READ_CDB(ReadImprinterInfoCDB, kTypeCartridge, 32);
KT_READ_CDB(ReadDocumentThicknessCDB, kTypeThickness, 16);

#undef KT_READ_CDB

class ReadSlantSizeCDB : public ReadCDB {
 public:
  ReadSlantSizeCDB() : ReadCDB(devcmd::kTypeSlantSize, devcmd::kSlantQualifier, 40) {}
};

class ReadImageCDB : public ReadCDB {
 public:
  explicit ReadImageCDB(uint32_t length) : ReadCDB(devcmd::kTypeImage, 0, length) {}
};

// MICR results: qualifier 0x0103 with 1 byte (whether a result is there) or 0x0003 with 289.
class ReadMicrCDB : public ReadCDB {
 public:
  ReadMicrCDB(uint16_t qualifier, uint32_t length) : ReadCDB(devcmd::kTypeMicr, qualifier, length) {}
};

// The service pages: counters (qualifier 0), user settings (1), features (2); 128 bytes each.
class ReadServiceCDB : public ReadCDB {
 public:
  explicit ReadServiceCDB(uint16_t page) : ReadCDB(devcmd::kTypeService, page, devcmd::kServicePageSize) {}
};

class SendServiceCDB : public SendCDB {
 public:
  explicit SendServiceCDB(uint16_t page) : SendCDB(devcmd::kTypeService, page, devcmd::kServicePageSize) {}
};

class SendCartridgeInfoCDB : public SendCDB {
 public:
  SendCartridgeInfoCDB() : SendCDB(devcmd::kTypeCartridge, 0, devcmd::kCartridgeSize) {}
};

class ReadOutlineCDB : public ReadCDB {
 public:
  ReadOutlineCDB(uint16_t qualifier, uint32_t length) : ReadCDB(devcmd::kTypeOutline, qualifier, length) {}
};

// A gamma table (256 bytes) of one colour and side.
class SendGammaCDB : public SendCDB {
 public:
  explicit SendGammaCDB(uint16_t qualifier) : SendCDB(devcmd::kTypeGamma, qualifier, 256) {}
};
