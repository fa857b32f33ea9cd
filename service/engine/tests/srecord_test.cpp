// S-record lines and files: files made by srec_cat load to exactly the bytes srec_cat makes of
// them, and malformed lines give bad or empty records.
#include "memory_block.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "test_files.h"

using svc_test::Scratch;

namespace {

// A line and what Parse must make of it. Bad lines, and good ones that carry no data such as
// headers and counts, both have 0 bytes, so the bad flag is what tells them apart.
struct LineCase {
  const char* line;
  bool bad;
  size_t bytes;  // data bytes of a good record
  uint32_t address;
};

// In S10510000102E7 the count 05 covers two address bytes, two data bytes and the checksum. The
// checksum is the complement of the low byte of the sum: 05 + 10 + 00 + 01 + 02 = 18, so E7.
TEST(MemoryBlock, LineTable) {
  const LineCase cases[] = {
      {"S10510000102E7", false, 2, 0x1000},
      {"s10510000102e7", true, 0, 0},          // the type letter is upper case
      {"S10510000102e7\r\n", false, 2, 0x1000},
      {"S20612345601025A", false, 2, 0x123456},
      {"S307400000000102B5", false, 2, 0x40000000},
      {"S1031000EC", false, 0, 0x1000},        // no data bytes
      {"S00600004844521B", false, 0, 0},       // header
      {"S5030001FB", false, 0, 0},             // count
      {"S9031000EC", false, 0, 0},             // termination
      {"S804000000FB", false, 0, 0},
      {"", false, 0, 0},
      {"\r\n", false, 0, 0},
      {"S", true, 0, 0},
      {"S1", true, 0, 0},
      {"S107", true, 0, 0},
      {"S1051000", true, 0, 0},                // count says more than the line holds
      {"S3051000", true, 0, 0},                // too short for a 4-byte address and checksum
      {"S30510000000", true, 0, 0},
      {"S10510000102E", true, 0, 0},           // odd digit count
      {"S10510000102G7", true, 0, 0},          // non-hex digit
      {"S1051X000102E7", true, 0, 0},
      {"S10610000102E7", true, 0, 0},          // count disagrees with the length
      {"S10410000102E7", true, 0, 0},
      {"S40510000102E7", true, 0, 0},          // reserved type
      {"X10510000102E7", true, 0, 0},
      {"S10510000102E7 ", true, 0, 0},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    CMemoryBlock block;
    block.Parse(c.line);
    EXPECT_EQ(c.bad, block.IsBad());
    EXPECT_EQ(c.bytes, block.GetHexByteCount());
    EXPECT_EQ(c.address, block.GetAddress());
    if (c.bad) {
      // Decoding a bad record throws an int, while an empty good one decodes to length 0.
      EXPECT_THROW(block.DecodeData(), int);
    } else {
      EXPECT_NO_THROW(block.DecodeData());
      EXPECT_EQ(c.bytes, block.GetLength());
    }
  }
}

// Parse checks the form of the line and still reports 2 data bytes; the sum, which would need E7
// and not E8, is checked when the data is decoded.
TEST(MemoryBlock, ChecksumFailsOnlyWhenDecoded) {
  CMemoryBlock block;
  block.Parse("S10510000102E8");
  EXPECT_FALSE(block.IsBad());
  EXPECT_EQ(2u, block.GetHexByteCount());
  EXPECT_THROW(block.DecodeData(), int);
  EXPECT_THROW(block.GetLength(), int);  // not retried into success

  CMemoryBlock good;
  good.Parse("S10510000102E7");
  // GetLength decodes by itself, so no call of DecodeData is needed first.
  ASSERT_EQ(2u, good.GetLength());
  EXPECT_EQ(1, good.GetData()[0]);
  EXPECT_EQ(2, good.GetData()[1]);
}

TEST(MemoryBlock, OverlapAndCopy) {
  uint8_t a[16], b[16];
  for (int i = 0; i < 16; ++i) a[i] = uint8_t(i), b[i] = uint8_t(0x80 + i);
  // The blocks cover 0x1000 to 0x100F and 0x1008 to 0x1017, so they share the 8 addresses from
  // 0x1008 to 0x100F.
  CMemoryBlock first(0x1000, a, 16), second(0x1008, b, 16);
  EXPECT_EQ(8u, CMemoryBlock::GetOverlap(first, second));
  EXPECT_EQ(8u, CMemoryBlock::GetOverlap(second, first));
  // The bytes go from the second argument into the first: first[8] takes second[0], which is 0x80,
  // and the part below 0x1008 stays.
  CMemoryBlock::CopyOverlap(first, second);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(i, first.GetData()[i]);
  for (int i = 8; i < 16; ++i) EXPECT_EQ(0x80 + i - 8, first.GetData()[i]);
  EXPECT_EQ(8, second.OffsetOf(0x1010));

  CMemoryBlock apart(0x2000, a, 16);
  EXPECT_EQ(0u, CMemoryBlock::GetOverlap(first, apart));
  // Without source data a block is filled with 0xFF.
  CMemoryBlock blank(0x3000, nullptr, 4);
  ASSERT_EQ(4u, blank.GetLength());
  EXPECT_EQ(0xFF, blank.GetData()[3]);

  CMemoryBlock shortCopy(0x1000, a, 4);
  CMemoryBlock full(0x1000, a, 16);
  // The 12 further bytes of the longer block do not count against equality.
  EXPECT_TRUE(CMemoryBlock::IsEqual(shortCopy, full));
  CMemoryBlock other(0x1000, b, 4);
  EXPECT_FALSE(CMemoryBlock::IsEqual(shortCopy, other));
  CMemoryBlock copy(other);
  EXPECT_EQ(0x1000u, copy.GetAddress());
  EXPECT_TRUE(CMemoryBlock::IsEqual(copy, other));
}

// Address -> byte of every data record of a list.
std::map<uint32_t, uint8_t> LoadedBytes(CMemoryBlockList& list) {
  // GetLength throws on a wrong checksum, so building the map also checks the records. If two
  // records hold the same address, the later one wins.
  std::map<uint32_t, uint8_t> m;
  for (auto& block : list) {
    for (size_t i = 0; i < block->GetLength(); ++i) m[block->GetAddress() + uint32_t(i)] = block->GetData()[i];
  }
  return m;
}

// Contiguous ranges "first - last" of a byte map, as srec_info prints them.
std::string Ranges(const std::map<uint32_t, uint8_t>& m) {
  // This relies on the map's ascending order: addresses 1000, 1001 and 3000 give
  // "1000-1001;3000-3000;".
  std::ostringstream out;
  bool open = false;
  uint32_t first = 0, last = 0;
  for (auto& kv : m) {
    // Without the open flag, a first address of 1 would seem to continue a run ending at the
    // initial 0.
    if (open && kv.first == last + 1) {
      last = kv.first;
      continue;
    }
    if (open) out << std::hex << std::uppercase << first << "-" << last << ";";
    first = last = kv.first;
    open = true;
  }
  // No later address closes the last run, so it is written here; an empty map gives an empty
  // string.
  if (open) out << std::hex << std::uppercase << first << "-" << last << ";";
  return out.str();
}

// The ranges of srec_info's "Data:" lines.
std::string InfoRanges(const std::string& info) {
  std::istringstream in(info);
  std::string line, result;
  while (std::getline(in, line)) {
    const size_t data = line.find("Data:");
    // The 5 is the length of "Data:"; further ranges stand on indented lines without that word,
    // which are read whole.
    std::string rest = data == std::string::npos ? line : line.substr(data + 5);
    unsigned long a = 0, b = 0;
    char dash = 0;
    std::istringstream fields(rest);
    // A line counts if it has the word or starts with a space, and then reads as two hex numbers
    // with a dash between. The output has the form Ranges gives, so the two strings can be
    // compared directly.
    if ((data != std::string::npos || (!line.empty() && line[0] == ' ')) &&
        (fields >> std::hex >> a >> dash >> std::hex >> b) && dash == '-') {
      std::ostringstream r;
      r << std::hex << std::uppercase << a << "-" << b << ";";
      result += r.str();
    }
  }
  return result;
}

TEST(MotFile, LoadsWhatSrecCatWrites) {
  Scratch dir(L"srec");
  std::vector<uint8_t> one(3000), two(700);
  for (size_t i = 0; i < one.size(); ++i) one[i] = uint8_t(i * 7 + 3);
  for (size_t i = 0; i < two.size(); ++i) two[i] = uint8_t(255 - i);
  ASSERT_TRUE(svc_test::WriteBytes(dir.W("one.bin"), one.data(), one.size()));
  ASSERT_TRUE(svc_test::WriteBytes(dir.W("two.bin"), two.data(), two.size()));

  struct Case {
    const char* name;
    // The first file is 3000 bytes, 0xBB8, and in each case ends below base2: at 0x80000 it ends
    // before 0x80BB8, leaving 72 bytes free up to 0x80C00.
    uint32_t base1, base2;
    const char* options;
    bool lower;
  } cases[] = {
      {"s1", 0x1000, 0x3000, "-address-length=2", false},
      {"s2", 0x21000, 0x23400, "-address-length=3 -obs=250", false},
      {"s3", 0x40000000, 0x40010000, "-address-length=4 -obs=16", false},
      {"s3-lower", 0x80000, 0x80C00, "-address-length=4 -obs=32", true},
      {"s1-short", 0x0, 0x2000, "-address-length=2 -obs=1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string mot = std::string(c.name) + ".mot";
    std::ostringstream make;
    make << std::hex << "cd " << dir.H("") << " && srec_cat one.bin -binary -offset 0x" << c.base1
         << " two.bin -binary -offset 0x" << c.base2 << " -o " << mot << " -motorola " << c.options
         << " -header HDR -execution-start-address 0x" << c.base1;
    // The type letter S is outside A-F and stays upper case, as Parse requires. The detour through
    // t is needed because redirecting into the input file would empty it first.
    if (c.lower) make << " && tr A-F a-f < " << mot << " > t && mv t " << mot;
    std::string out;
    ASSERT_EQ(0, kt_test::RunHost(make.str(), &out)) << out;

    CMemoryBlockList list;
    const size_t total = LoadMotFile(dir.W(mot).c_str(), list);
    EXPECT_EQ(one.size() + two.size(), total);
    for (auto& block : list) EXPECT_FALSE(block->IsBad());
    // Records without data, the header in front and the termination at the end, stay in the list.
    EXPECT_TRUE(list.front()->GetHexByteCount() == 0 && list.back()->GetHexByteCount() == 0);
    std::map<uint32_t, uint8_t> loaded = LoadedBytes(list);

    // The same file turned to binary by srec_cat, from the lowest address.
    std::ostringstream back;
    // Moving the lowest address to 0 makes an index into the binary equal to the address minus
    // base1.
    back << std::hex << "cd " << dir.H("") << " && srec_cat " << mot << " -motorola -offset -0x"
         << c.base1 << " -o back.bin -binary";
    ASSERT_EQ(0, kt_test::RunHost(back.str(), &out)) << out;
    const std::vector<uint8_t> binary = svc_test::ReadBytes(dir.W("back.bin"));
    // The binary also contains the gap between the two files, which the loop below does not
    // compare.
    ASSERT_EQ(size_t(c.base2 - c.base1) + two.size(), binary.size());
    for (auto& kv : loaded) {
      ASSERT_EQ(binary[kv.first - c.base1], kv.second) << std::hex << kv.first;
    }
    // The loop above cannot notice an address that was not loaded; comparing the ranges does.
    ASSERT_EQ(0, kt_test::RunHost("srec_info " + dir.H(mot), &out)) << out;
    EXPECT_EQ(InfoRanges(out), Ranges(loaded)) << out;
  }
}

TEST(MotFile, MissingFileThrowsSystemError) {
  CMemoryBlockList list;
  try {
    LoadMotFile("C:\\no\\such\\folder\\firm.mot", list);
    FAIL() << "no throw";
  } catch (int error) {
    EXPECT_EQ(3, error);  // path not found
  }
}

TEST(MotFile, BadLineMarksTheFileWithoutStoppingTheLoad) {
  CMemoryBlockList list;
  const size_t total = LoadMotText("S00600004844521B\r\nS10510000102E7\r\nS1051000\r\n\r\nS10510020304E1\r\nS9031000EC\r\n", list);
  // Two good data records of 2 bytes each; the cut-off S1051000 adds nothing.
  EXPECT_EQ(4u, total);
  // The empty line gets a record of its own, and it is not a bad one.
  ASSERT_EQ(6u, list.size());
  int bad = 0;
  for (auto& block : list) bad += block->IsBad();
  EXPECT_EQ(1, bad);
}

}  // namespace
