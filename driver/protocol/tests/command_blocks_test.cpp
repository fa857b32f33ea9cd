// Command blocks with run-time fields, the data types the driver reads and sends, the device
// pages' fixed fields and the sense data fields.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "command_blocks.h"
#include "data_type_uses.h"
#include "device_commands.h"
#include "device_pages.h"
#include "scan_pages.h"

using namespace devcmd;

namespace {
// Turns arrays of different sizes into one type, so 6-byte and 10-byte blocks fit the same table.
// Comparing vectors also compares their lengths.
template <size_t N>
std::vector<uint8_t> V(const std::array<uint8_t, N>& a) {
  return std::vector<uint8_t>(a.begin(), a.end());
}
}  // namespace

// The values mostly have differing bytes, so a swapped or shifted field shows up as a mismatch.
TEST(CommandBlocks, RunTimeFieldsAreBigEndian) {
  // In the 10-byte READ and SEND blocks the type is byte 2, the qualifier bytes 4-5 and the length
  // bytes 6-8: 65536 gives 01 00 00 and qualifier 0x0102 gives 01 02. The flash commands use bytes
  // 2-5 for a 32-bit address instead. The 6-byte blocks carry their one-byte parameter in byte 4,
  // so 90 appears as 0x5A.
  struct Case {
    const char* name;
    std::vector<uint8_t> cdb, expected;
  } cases[] = {
      {"read user page", V(Read10(kTypeService, kUserPage, 128)), {0x28, 0, 0x8C, 0, 0, 1, 0, 0, 0x80, 0}},
      {"read waveform", V(Read10(kTypeMicr, kMicrWaveform, 65536)), {0x28, 0, 0x86, 0, 0, 0x80, 0x01, 0, 0, 0}},
      {"send gamma", V(Send10(kTypeGamma, 0x0102, 256)), {0x2A, 0, 0x03, 0, 0x01, 0x02, 0, 0x01, 0, 0}},
      {"set window", V(SetWindow(52)), {0x24, 0, 0, 0, 0, 0, 0, 0, 0x34, 0}},
      {"scan duplex", V(Scan(2)), {0x1B, 0, 0, 0, 2, 0}},
      {"imprinter page", V(DefineScanMode(90)), {0xD6, 0, 0, 0, 0x5A, 0}},
      {"imprinter bitmap", V(SetImprinterBitmap(0x1234)), {0xE5, 0, 0x36, 0, 0x10, 0, 0, 0x12, 0x34, 0}},
      {"flash erase", V(FlashErase(0x00070000)), {0x2C, 0, 0, 0x07, 0, 0, 0, 0, 0, 0}},
      {"flash write", V(FlashWrite(0x00071000, 1024)), {0x2D, 0, 0, 0x07, 0x10, 0, 0, 0x04, 0, 0}},
      {"flash read", V(FlashRead(0x12345678, 16)), {0x2E, 0, 0x12, 0x34, 0x56, 0x78, 0, 0, 0x10, 0}},
      {"load", V(ObjectPosition(1)), {0x31, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.cdb, c.expected) << c.name;
  // Fields of the device's pages read and written most significant byte first.
  const uint8_t field[] = {0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(GetBE16(field), 0x1234);
  // Reading from the middle of the field shows that the helper works from the pointer it is given.
  EXPECT_EQ(GetBE16(field + 2), 0x5678);
  EXPECT_EQ(GetBE32(field), 0x12345678u);
  uint8_t out[4] = {};
  PutBE32(out, 0xA1B2C3D4u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0xA1, 0xB2, 0xC3, 0xD4}));
  // Every READ and SEND use is listed once.
  std::set<std::vector<uint32_t>> uses;
  for (unsigned i = 0; i < kDataTypeCount; ++i) {
    const DataTypeUse& u = kDataTypes[i];
    // insert reports false when the same four values are already in the set. Length is part of the
    // key, so one type read in two sizes, as 0x96 is with 16 and 32 bytes, counts as two uses.
    EXPECT_TRUE(uses.insert({u.opcode, u.type, u.qualifier, u.length}).second) << u.page;
  }
}

// The listed transfer lengths are the sizes of the pages the driver reads into and sends from.
TEST(CommandBlocks, ListedLengthsMatchThePages) {
  // The names are matched as text against the page column of kDataTypes, so renaming a page means
  // changing both. The cartridge page is checked by its transfer size of 16, not by the 32 bytes
  // of its class.
  const struct {
    const char* page;
    unsigned size;
  } pages[] = {
      {"ReadSlantSizeData", ReadSlantSizeData::kSize},
      {"ReadKeyStatusData", ReadKeyStatusData::kSize},
      {"MicrDataStructEx", MicrDataStructEx::kSize},
      {"ReadFeederStatusData", ReadFeederStatusData::kSize},
      {"ReadServiceData", ReadServiceData::kSize},
      {"ReadUserData", ReadUserData::kSize},
      {"ReadFeatureData", ReadFeatureData::kSize},
      {"ReadImprintedStringData", ReadImprintedStringData::kSize},
      {"ReadJoggerStatus", ReadJoggerStatus::kSize},
      {"ReadCartridgeInfoData", ReadCartridgeInfoData::kTransferSize},
      {"ReadImprinterInfoData", ReadImprinterInfoData::kSize},
      {"ReadDocumentThicknessData", ReadDocumentThicknessData::kSize},
  };
  for (const auto& p : pages) {
    int listed = 0;
    for (unsigned i = 0; i < kDataTypeCount; ++i) {
      // Built as a std::string so that characters are compared and not pointers.
      if (std::string(kDataTypes[i].page) != p.page) continue;
      ++listed;
      // A page may be listed more than once, and each of its entries must state the size.
      EXPECT_EQ(p.size, kDataTypes[i].length) << p.page;
    }
    // Without this, a page missing from the table would pass, since no length would have been
    // compared.
    EXPECT_GE(listed, 1) << p.page;
  }
}

// The named command classes: each block's bytes as the device reads them.
TEST(CommandBlocks, NamedClassesHoldTheirBytes) {
  // Takes the base class, so one lambda serves the whole table, and copies the bytes while the
  // temporary command still exists. GetSize sets how many are copied, so a block of the wrong size
  // fails as well.
  auto v = [](const CCDB& cdb) { return std::vector<uint8_t>(cdb.Bytes(), cdb.Bytes() + cdb.GetSize()); };
  // Where a constructor takes no argument, the expected bytes pin its built-in values.
  // SetImprinterCDB has two forms: by default it sends type 0x35 with length 320 (01 40), and with
  // a size of 790 it sends type 0x36, 0x10 in byte 4 and length 03 16.
  struct Case {
    const char* name;
    std::vector<uint8_t> cdb, expected;
  } cases[] = {
      {"TestUnitReadyCDB", v(TestUnitReadyCDB()), {0x00, 0, 0, 0, 0x00, 0}},
      {"Inquiry", v(Inquiry()), {0x12, 0, 0, 0, 0x30, 0}},
      {"InquiryEx", v(InquiryEx()), {0x12, 0x01, 0xF0, 0, 0x20, 0}},
      {"ModeSelectCDB", v(ModeSelectCDB()), {0x15, 0x10, 0, 0, 0x0C, 0}},
      {"ScanCDB", v(ScanCDB(2)), {0x1B, 0, 0, 0, 2, 0}},
      {"ReceiveDiagnosticCDB", v(ReceiveDiagnosticCDB()), {0x1C, 0, 0, 0, 0x08, 0}},
      {"ReScanCDB", v(ReScanCDB()), {0xC3, 0, 0, 0, 0x01, 0}},
      {"DiscardCDB", v(DiscardCDB()), {0xC4, 0, 0, 0, 0x01, 0}},
      {"GetScannerStatusCDB", v(GetScannerStatusCDB()), {0xC5, 0, 0, 0, 0x08, 0}},
      {"DefineScanModeCDB", v(DefineScanModeCDB(90)), {0xD6, 0, 0, 0, 0x5A, 0}},
      {"StopBatchCDB", v(StopBatchCDB()), {0xD8, 0, 0, 0, 0, 0}},
      {"SetWindowCDB", v(SetWindowCDB(104)), {0x24, 0, 0, 0, 0, 0, 0, 0, 0x68, 0}},
      {"FlashEraseCDB", v(FlashEraseCDB(0x00070000)), {0x2C, 0, 0, 0x07, 0, 0, 0, 0, 0, 0}},
      {"FlashWriteCDB", v(FlashWriteCDB(0x00071000, 1024)), {0x2D, 0, 0, 0x07, 0x10, 0, 0, 0x04, 0, 0}},
      {"FlashReadCDB", v(FlashReadCDB(0x12345678, 16)), {0x2E, 0, 0x12, 0x34, 0x56, 0x78, 0, 0, 0x10, 0}},
      {"ObjectPositionCDB", v(ObjectPositionCDB(0)), {0x31, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"SetAdjustDataCDB", v(SetAdjustDataCDB()), {0xE1, 0, 0, 0, 0, 0x80, 0, 0, 0x40, 0}},
      {"GetImprinterCDB", v(GetImprinterCDB()), {0xE4, 0, 0x35, 0, 0, 0, 0, 0x01, 0x40, 0}},
      {"SetImprinterCDB", v(SetImprinterCDB()), {0xE5, 0, 0x35, 0, 0, 0, 0, 0x01, 0x40, 0}},
      {"SetImprinterCDB bitmap", v(SetImprinterCDB(790)), {0xE5, 0, 0x36, 0, 0x10, 0, 0, 0x03, 0x16, 0}},
      {"SetLongDocumentCDB", v(SetLongDocumentCDB()), {0xE5, 0, 0x02, 0, 0, 0, 0, 0, 0x10, 0}},
      {"RunSubsidiaryCDB", v(RunSubsidiaryCDB()), {0xE9, 0, 0, 0, 0, 0x03, 0, 0, 0x04, 0}},
      {"ServiceResetCDB", v(ServiceResetCDB()), {0xFF, 0, 0xC7, 0, 0, 0, 0, 0, 0, 0}},
      {"ServiceInquiryCDB", v(ServiceInquiryCDB()), {0xFF, 0, 0xCF, 0, 0, 0, 0, 0, 0x18, 0}},
      {"ServiceLoadModeCDB", v(ServiceLoadModeCDB()), {0xFF, 0, 0x65, 0, 0, 0, 0, 0, 0, 0}},
      {"ReadImageCDB", v(ReadImageCDB(0xFFE0)), {0x28, 0, 0x00, 0, 0, 0, 0, 0xFF, 0xE0, 0}},
      {"ReadSlantSizeCDB", v(ReadSlantSizeCDB()), {0x28, 0, 0x80, 0, 0, 0x05, 0, 0, 40, 0}},
      {"ReadKeyStatusCDB", v(ReadKeyStatusCDB()), {0x28, 0, 0x84, 0, 0, 0, 0, 0, 8, 0}},
      {"ReadMicrCDB", v(ReadMicrCDB(0x0003, 289)), {0x28, 0, 0x86, 0, 0, 0x03, 0, 0x01, 0x21, 0}},
      {"ReadFeederStatusCDB", v(ReadFeederStatusCDB()), {0x28, 0, 0x8B, 0, 0, 0, 0, 0, 1, 0}},
      {"ReadServiceCDB", v(ReadServiceCDB(kFeaturePage)), {0x28, 0, 0x8C, 0, 0, 0x02, 0, 0, 0x80, 0}},
      {"ReadImprintedStringCDB", v(ReadImprintedStringCDB()), {0x28, 0, 0x8E, 0, 0, 0, 0, 0, 98, 0}},
      {"ReadJoggerStatusCDB", v(ReadJoggerStatusCDB()), {0x28, 0, 0x94, 0, 0, 0, 0, 0, 3, 0}},
      {"ReadCartridgeInfoCDB", v(ReadCartridgeInfoCDB()), {0x28, 0, 0x96, 0, 0, 0, 0, 0, 16, 0}},
      {"ReadImprinterInfoCDB", v(ReadImprinterInfoCDB()), {0x28, 0, 0x96, 0, 0, 0, 0, 0, 32, 0}},
      {"ReadDocumentThicknessCDB", v(ReadDocumentThicknessCDB()), {0x28, 0, 0x99, 0, 0, 0, 0, 0, 16, 0}},
      {"ReadOutlineCDB", v(ReadOutlineCDB(0x0001, 600)), {0x28, 0, 0xA0, 0, 0, 0x01, 0, 0x02, 0x58, 0}},
      {"SendGammaCDB", v(SendGammaCDB(0xC200)), {0x2A, 0, 0x03, 0, 0xC2, 0, 0, 0x01, 0, 0}},
      {"SendServiceCDB", v(SendServiceCDB(kUserPage)), {0x2A, 0, 0x8C, 0, 0, 0x01, 0, 0, 0x80, 0}},
      {"SendCartridgeInfoCDB", v(SendCartridgeInfoCDB()), {0x2A, 0, 0x96, 0, 0, 0, 0, 0, 16, 0}},
      {"SendCDB", v(SendCDB(0xA4, 0, 544)), {0x2A, 0, 0xA4, 0, 0, 0, 0, 0x02, 0x20, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.cdb, c.expected) << c.name;
}

TEST(CommandBlocks, FixedFieldsOfThePages) {
  // The divisor 1200 is 0x04B0 and lands in bytes 8-9. The 6 in byte 5 equals the number of bytes
  // after it.
  ModeSelectData mode(1200);
  EXPECT_EQ(std::vector<uint8_t>(mode.GetData(), mode.GetData() + 12),
            (std::vector<uint8_t>{0, 0, 0, 0, 3, 6, 0, 0, 0x04, 0xB0, 0, 0}));
  // The page is compared before any command has filled it, so these are the constructor's own
  // presets.
  ReceiveDiagnosticData diagnostic;
  EXPECT_EQ(std::vector<uint8_t>(diagnostic.GetData(), diagnostic.GetData() + 8),
            (std::vector<uint8_t>{0x80, 0, 0, 4, 0, 0, 0, 0}));
  ReadServiceData service;
  // Twenty characters are offered and sixteen kept. They fill bytes 108 to 123, so byte 124 must
  // still be 0: neither a seventeenth character nor other data may spill into it.
  service.SetSerial("ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(service.Serial(), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(service[124], 0);
  // A shorter text written over the longer one. Byte 111 held D, and if it were not cleared Serial
  // would run on into the rest of the old number.
  service.SetSerial("AB1");
  EXPECT_EQ(service[111], 0);  // zero padded
}

TEST(CommandBlocks, SenseFields) {
  // Fixed-format sense data up to byte 13, the last one ParseSense is checked on here. 0xF0 is the
  // valid bit 0x80 plus response code 0x70, and 0x23 is the incorrect-length bit 0x20 plus sense
  // key 3.
  const uint8_t sense[14] = {0xF0, 0, 0x23, 0, 0, 0x12, 0x34, 6, 0, 0, 0, 0, 0x3A, 0x01};
  SenseFields f = ParseSense(sense);
  EXPECT_TRUE(f.valid);
  EXPECT_EQ(f.responseCode, 0x70);
  EXPECT_EQ(f.key, 3);
  EXPECT_TRUE(f.incorrectLength);
  // The file mark is bit 0x80 of byte 2, which 0x23 leaves clear; a parser that mixed up the flag
  // bits would fail here or on the line before.
  EXPECT_FALSE(f.fileMark);
  // Bytes 3 to 6, most significant first: 00 00 12 34.
  EXPECT_EQ(f.information, 0x1234u);
  EXPECT_EQ(f.asc, 0x3A);
  EXPECT_EQ(f.ascq, 0x01);
}
