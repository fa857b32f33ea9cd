// The firmware file's records, the flash map and the version order, without a device.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "flash_map.h"
#include "srecord.h"

namespace {

// A record line of `type` with its byte count and checksum (the ones' complement of the sum of
// count, address and data bytes), upper-case hex.
std::string Record(char type, uint32_t address, int addressBytes, const std::vector<uint8_t>& data) {
  // Record('1', 0x0100, 2, {}) gives the bytes 03 01 00, whose sum is 4, so the line is
  // "S1030100FB".
  std::vector<uint8_t> bytes;
  // The count has to fit one byte, so address and data together may hold at most 254 bytes.
  bytes.push_back(uint8_t(addressBytes + data.size() + 1));
  // The address goes out with its highest byte first, the order in which CheckSRecord shifts it
  // in.
  for (int i = addressBytes - 1; i >= 0; --i) bytes.push_back(uint8_t(address >> (8 * i)));
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (uint8_t b : bytes) sum += b;
  bytes.push_back(uint8_t(~sum));
  std::string line = std::string("S") + type;
  char hex[3];
  for (uint8_t b : bytes) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    line += hex;
  }
  return line;
}

// Rising values make a byte that lands at a wrong offset visible; they wrap after 0xFF.
std::vector<uint8_t> Sequence(size_t n, uint8_t first) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(first + i);
  return v;
}

// The 16 data bytes of the textbook S1 line used in the tests below.
const std::vector<uint8_t> kExample = {0x28, 0x5F, 0x24, 0x5F, 0x22, 0x12, 0x22, 0x6A,
                                       0x00, 0x04, 0x24, 0x29, 0x00, 0x08, 0x23, 0x7C};

// The lines with result 0 are of two kinds: well-formed records without flash data, such as the
// header, the count and the end, and lines that CheckSRecord refuses. ParseSRecord does not tell
// them apart.
TEST(SRecord, ParseTakesTheDataRecordsAndSkipsEveryOtherLine) {
  struct Case {
    const char* name;
    std::string line;
    int bytes;         // the result
    uint32_t address;  // of a data record
  } cases[] = {
      {"S1 (a textbook line)", "S1130000285F245F2212226A000424290008237C2A", 16, 0x0000},
      {"lower-case hex", "S1130000285f245f2212226a000424290008237c2a", 16, 0x0000},
      {"S2", Record('2', 0x6FFF0, 3, Sequence(32, 1)), 32, 0x6FFF0},
      {"S3", Record('3', 0x71000, 4, Sequence(16, 7)), 16, 0x71000},
      {"byte count 03: no data", "S1030100FB", 0, 0},
      {"byte count 02", "S1020100FC", 0, 0},
      {"byte count 01", "S101FE", 0, 0},
      {"header", "S00F000068656C6C6F202020202000003C", 0, 0},
      {"count", "S5030003F9", 0, 0},
      {"end", "S9030000FC", 0, 0},
      {"no S", "X1130000285F245F2212226A000424290008237C2A", 0, 0},
      {"empty", "", 0, 0},
      {"a stray character in the data", "S1130000285F245F2212226A0004242900082G7C2A", 0, 0},
      {"cut before the last data byte", "S1130000285F245F2212226A00042429000823", 0, 0},
      {"wrong checksum", "S1130000285F245F2212226A000424290008237C2B", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CFlashRegion record;
    EXPECT_EQ(ParseSRecord(c.line, &record), c.bytes);
    // With a result of 0 the record was not filled, so there is nothing more to compare.
    if (!c.bytes) continue;
    EXPECT_EQ(record.start, c.address);
    EXPECT_EQ(record.length, uint32_t(c.bytes));
    EXPECT_EQ(record.end, c.address + c.bytes);
    EXPECT_FALSE(record.untouched);
    // Address 0 picks out the two spellings of the textbook line, which must decode to the same
    // bytes whatever the case of their hex digits.
    if (c.address == 0) {
      EXPECT_EQ(record.data, kExample);
    }
  }
}

// Each faulty line shows which check answers first. "S4030000FC" and "S1020100FC" have matching
// checksums, so only the type and the byte count can refuse them. The 's' must be a capital
// although hex digits may be lower-case, and a blank after the checksum already makes the line too
// long.
TEST(SRecord, CheckNamesWhatIsWrong) {
  struct Case {
    std::string line;
    SRecordFault fault;
  } cases[] = {
      {"S1130000285F245F2212226A000424290008237C2A", kSRecordGood},
      {"S4030000FC", kSRecordNoRecord},
      {"s1130000285F245F2212226A000424290008237C2A", kSRecordNoRecord},
      {"S1130000285F245F2212226A000424290008237C2B", kSRecordChecksum},
      {"S1130000285F245F2212226A000424290008237C", kSRecordShort},
      {"S1130000285F245F2212226A000424290008237C2A00", kSRecordLong},
      {"S1130000285F245F2212226A000424290008237C2A ", kSRecordLong},
      {"S1130000285F245F2212226A00042429000823 C2A", kSRecordBadDigit},
      {"S1020100FC", kSRecordBadCount},
      {"S1", kSRecordShort},
  };
  // The null record asks for the check alone, without the decoded result.
  for (const Case& c : cases) EXPECT_EQ(CheckSRecord(c.line, nullptr), c.fault) << c.line;
}

TEST(FlashMap, RegionsByFlags) {
  std::vector<CFlashRegion> list;
  // The map has 19 entries before its end, and the one at 0 is fixed only, which leaves 18.
  EXPECT_EQ(BuildFlashRegions(OsprinFlashMap(), list, kFlashProgrammable), 18);
  // An assertion that stops the test, since front(), back() and list[6] below need the elements to
  // exist.
  ASSERT_EQ(list.size(), 18u);
  EXPECT_EQ(list.front().start, 0x10000u);
  // The region at 0x70000 carries the erase flag as well, but sharing one bit with the mask is
  // enough to be listed.
  EXPECT_EQ(list[6].start, 0x70000u);
  EXPECT_EQ(list.back().start, 0xFC000u);
  EXPECT_EQ(list.back().length, 0x4000u);
  EXPECT_EQ(list.back().end, 0x100000u);
  for (const CFlashRegion& r : list) {
    EXPECT_TRUE(r.untouched);
    EXPECT_EQ(r.data, std::vector<uint8_t>(r.length, 0xFF));
  }
  std::vector<CFlashRegion> erase;
  // The same list is used for two masks in turn: the result replaces the old content and is not
  // appended to it.
  EXPECT_EQ(BuildFlashRegions(OsprinFlashMap(), erase, kFlashErase), 1);
  EXPECT_EQ(erase.at(0).start, 0x70000u);
  EXPECT_EQ(BuildFlashRegions(OsprinFlashMap(), erase, kFlashFixed), 1);
  EXPECT_EQ(erase.at(0).start, 0x00000u);
  // No entry shares a bit: the list keeps its buffers.
  EXPECT_EQ(BuildFlashRegions(OsprinFlashMap(), list, 8), 0);
  EXPECT_EQ(list.size(), 18u);
}

// The records of a file land where the map puts them.
TEST(FlashMap, RecordsLandInTheirRegions) {
  std::vector<CFlashRegion> regions;
  BuildFlashRegions(OsprinFlashMap(), regions, kFlashProgrammable);
  // Five data records stand before the S5 line. The one at 0x0100 falls outside the listed regions
  // and is dropped, yet it counts, so the record must say 5. Line ends with and without a carriage
  // return are mixed on purpose.
  const std::string text = "S00F000068656C6C6F202020202000003C\r\n" + Record('1', 0x0100, 2, Sequence(4, 9)) + "\n" +
                           Record('2', 0x6FFF0, 3, Sequence(32, 0x40)) + "\n" + Record('3', 0x71000, 4, Sequence(16, 0x80)) +
                           "\n" + Record('3', 0x71008, 4, {0xAA}) + "\n" + Record('2', 0x8FFF0, 3, Sequence(16, 0x20)) +
                           "\nS5030005F7\nS9030000FC\n";
  SRecordFileFault fault;
  ASSERT_TRUE(PourSRecordFile(text, regions, &fault)) << fault.line << " " << fault.what;
  std::vector<uint32_t> touched;
  for (const CFlashRegion& r : regions)
    if (!r.untouched) touched.push_back(r.start);
  // 0x0100 is in the fixed region; the last record ends where the region at 0x90000 begins.
  EXPECT_EQ(touched, (std::vector<uint32_t>{0x60000, 0x70000, 0x80000}));
  // With the fixed entry left out, index 5 is the region at 0x60000 and index 6 the one at
  // 0x70000. The 32-byte record at 0x6FFF0 crosses the border between them.
  const CFlashRegion& low = regions[5];
  const CFlashRegion& high = regions[6];
  // The last 17 bytes are one still blank at 0x6FFEF and the record's first 16, 0x40 to 0x4F.
  EXPECT_EQ(std::vector<uint8_t>(low.data.end() - 17, low.data.end()),
            (std::vector<uint8_t>{0xFF, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C,
                                  0x4D, 0x4E, 0x4F}));
  // The record's second half continues here with 0x50 to 0x5F at offsets 0 to 15, and offset 16 is
  // blank again.
  EXPECT_EQ(high.data[0], 0x50);
  EXPECT_EQ(high.data[15], 0x5F);
  EXPECT_EQ(high.data[16], 0xFF);
  EXPECT_EQ(high.data[0x1000], 0x80);
  EXPECT_EQ(high.data[0x1008], 0xAA);  // a later record over an earlier one
  // The one-byte record replaced only offset 0x1008; the end of the earlier record, 0x80 + 15 =
  // 0x8F, is still there.
  EXPECT_EQ(high.data[0x100F], 0x8F);
  EXPECT_EQ(high.data[0x1010], 0xFF);
}

// Most cases start with a good record for 0x10000. If records were poured while the file is being
// read, that region would be touched before the fault is found.
TEST(FlashMap, ABadFileIsRefusedWhole) {
  // The sum of this line's bytes is 0x8A4, so its checksum is 0x5B and the "00" put in its place
  // is wrong. Taking six characters off removes the checksum and the last two data bytes.
  const std::string good = Record('3', 0x71000, 4, Sequence(16, 0x80));
  const std::string data2 = Record('3', 0x10000, 4, Sequence(16, 0x10));
  struct Case {
    const char* name;
    std::string text;
    int line;  // of the fault
  } cases[] = {
      {"a wrong checksum", data2 + "\n" + good.substr(0, good.size() - 2) + "00\nS9030000FC\n", 2},
      {"a stray character", data2 + "\n" + good.substr(0, 20) + "x" + good.substr(21) + "\nS9030000FC\n", 2},
      {"a byte count too large", data2 + "\nS3" + "FF" + good.substr(4) + "\nS9030000FC\n", 2},
      {"a cut line", data2 + "\n" + good.substr(0, good.size() - 6) + "\n", 2},
      {"a cut last line", data2 + "\n" + good.substr(0, good.size() - 6), 2},
      {"no end record", data2 + "\n" + good + "\n", 3},
      {"a count record of another count", data2 + "\n" + good + "\nS5030003F9\nS9030000FC\n", 3},
      {"an empty line", data2 + "\n\n" + good + "\nS9030000FC\n", 2},
      {"an empty line with a carriage return", data2 + "\r\n\r\n" + good + "\r\nS9030000FC\r\n", 2},
      {"a reserved type", data2 + "\nS4030000FC\nS9030000FC\n", 2},
      {"a line too long", data2 + "\n" + good + std::string(1100, '0') + "\nS9030000FC\n", 2},
      {"nothing", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CFlashRegion> regions;
    // Built anew for each case, so that a region touched by one case cannot show up in the next.
    BuildFlashRegions(OsprinFlashMap(), regions, kFlashProgrammable);
    SRecordFileFault fault;
    EXPECT_FALSE(PourSRecordFile(c.text, regions, &fault));
    // The number is that of the line at fault, except where the end record is absent: there it is
    // one past the last line, as in "no end record" (3) and "nothing" (1).
    EXPECT_EQ(fault.line, c.line);
    for (const CFlashRegion& r : regions) EXPECT_TRUE(r.untouched);
  }
  // Only S0 and S9: good, and nothing touched. What follows the end record is not read.
  std::vector<CFlashRegion> regions;
  BuildFlashRegions(OsprinFlashMap(), regions, kFlashProgrammable);
  // The empty line and the garbage would each be refused if they stood before the S9 record. The
  // fault pointer may be null.
  EXPECT_TRUE(PourSRecordFile("S00F000068656C6C6F202020202000003C\nS9030000FC\n\ngarbage", regions, nullptr));
  for (const CFlashRegion& r : regions) EXPECT_TRUE(r.untouched);
}

// "1.10" against "1.9" would come out the other way round as plain text. "1.02" equals "1.2"
// because leading zeros are dropped, and "B1.0" is above "1.20" because 'B' (0x42) has a higher
// code than '1' (0x31).
TEST(FirmwareVersion, ComparedPartByPartAsNumbers) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"1.10", "1.9", 1}, {"1.9", "1.10", -1}, {"1.20", "1.20", 0}, {"1.20", "1.20 ", 0}, {"2.0", "1.99", 1},
      {"1.02", "1.2", 0}, {"1.2a", "1.2", 1},  {"1.2", "1.2.1", -1}, {"", "1.0", -1},    {"B1.0", "1.20", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareFirmwareVersions(c.a, c.b), c.order) << c.a << " ? " << c.b;
    // Swapping the arguments must flip the sign, so each row also covers the branch for the other
    // side. This works because the results are exactly -1, 0 and 1.
    EXPECT_EQ(CompareFirmwareVersions(c.b, c.a), -c.order) << c.b << " ? " << c.a;
  }
}

}  // namespace
