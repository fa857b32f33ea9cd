// The technician dialogs' value rules without windows: hexadecimal readings, the memory listing
// and range copy, double-feed and imprinter numbers, the register views and the test scan's
// image checks and reorders.
#include <windows.h>

#include "tool_value_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace tool_rules;

// The same text goes through three readings that differ in what they refuse. The strict one takes
// hexadecimal digits alone and reads empty text as 0; the address one also drops a 0x prefix and
// an h suffix but needs at least one digit between them; the lenient one has no failure result and
// always yields a number.
TEST(TechValueRules, TheThreeHexadecimalReadings) {
  struct Case {
    const char* text;
    bool strictOk;
    uint32_t strict;
    bool addressOk;
    uint32_t address;
    // A character that is no hexadecimal digit still takes up a digit's place, with the value 0:
    // "1g" is 1 x 16 + 0 = 0x10, and "10G0" is 0x1000.
    uint32_t lenient;
  } cases[] = {
      {"0x1000h", false, 0, true, 0x1000, 0x10000},  // 'x' and 'h' count as 0 leniently
      {"1000H", false, 0, true, 0x1000, 0x10000},
      {"1000", true, 0x1000, true, 0x1000, 0x1000},
      {"10G0", false, 0, false, 0, 0x1000},
      {"", true, 0, false, 0, 0},
      {"0X", false, 0, false, 0, 0},
      {"h", false, 0, false, 0, 0},
      {"ff", true, 0xFF, true, 0xFF, 0xFF},
      {"1g", false, 0, false, 0, 0x10},
      {"123456789", true, 0x23456789, true, 0x23456789, 0x23456789},  // 32 bits kept
      {" 12", false, 0, false, 0, 0x012},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // 77 is a marker that no row expects. A refused reading must leave the caller's variable
    // alone, so 77 has to come back whenever the ok flag is false.
    uint32_t v = 77;
    EXPECT_EQ(c.strictOk, ParseStrictHex(c.text, &v));
    EXPECT_EQ(c.strictOk ? c.strict : 77u, v);
    v = 77;
    EXPECT_EQ(c.addressOk, ParseAddress(c.text, &v));
    EXPECT_EQ(c.addressOk ? c.address : 77u, v);
    EXPECT_EQ(c.lenient, LenientHex(c.text));
  }
  EXPECT_EQ("0", HexText(0));
  EXPECT_EQ("A5", HexText(0xA5));
  // The second argument is a width filled with leading zeros: A5 at width 4 becomes 00A5. Without
  // it the shortest form is used.
  EXPECT_EQ("00A5", HexText(0xA5, 4));
  EXPECT_EQ("0000BEEF", HexText(0xBEEF, 8));
  // The second argument of the radix functions picks hexadecimal (1) or decimal (0). Hexadecimal
  // shows the 32-bit pattern, so -1 has eight F digits and no sign.
  EXPECT_EQ("FFFFFFFF", RadixText(-1, 1));
  EXPECT_EQ("-1", RadixText(-1, 0));
  EXPECT_EQ(0x10, RadixValue("1g", 1));
  EXPECT_EQ(-12, RadixValue("-12", 0));
  // The decimal readings stop at the first character that is no digit: "12abc" gives 12, while
  // "abc" and "x12" have nothing in front of it and give 0.
  EXPECT_EQ(0, RadixValue("abc", 0));
  EXPECT_EQ(0u, UnsignedValue("x12"));
  EXPECT_EQ(12u, UnsignedValue("12abc"));
}

// Sixteen bytes go on a line. A dash follows the eighth, a line break the sixteenth and a blank
// each other byte, the last one included, which is why the 20-byte listing ends in a blank.
TEST(TechValueRules, DumpListing) {
  std::vector<uint8_t> bytes(40);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
  EXPECT_EQ("00 01 02 03 04 05 06 07-08 09 0A 0B 0C 0D 0E 0F\r\n10 11 12 13 ", DumpListing(bytes.data(), 20));
  EXPECT_EQ("00 01 02 03 04 05 06 07-", DumpListing(bytes.data(), 8));
  EXPECT_EQ("", DumpListing(bytes.data(), 0));
  const std::string two = DumpListing(bytes.data(), 32);
  // A full line is 49 characters: 32 digits, 15 separators and the two of the line break. The
  // break also closes a full last line.
  EXPECT_EQ(2u * 49, two.size());
  EXPECT_EQ("\r\n", two.substr(two.size() - 2));
  // The profile's size: 1 to the read's 24-bit length, otherwise 256.
  EXPECT_EQ(20u, DumpSize(20));
  EXPECT_EQ(0xFFFFFFu, DumpSize(0xFFFFFF));
  // 0x1000000 is the first value that no longer fits in 24 bits; it falls back to 256 just as zero
  // and negative sizes do.
  for (int bad : {0, -1, 0x1000000}) EXPECT_EQ(256u, DumpSize(bad)) << bad;
}

// A range is copied in steps of up to 256 bytes. The read length is rounded up to a multiple of
// 32, while the write length is the number of bytes that really belong to the range.
TEST(TechValueRules, RangeCopySteps) {
  EXPECT_EQ("00001000_00002000.dat", RangeFileName(0x1000, 0x2000));
  // Equal start and end give no step, so the end address itself is not part of the range.
  EXPECT_TRUE(RangeCopySteps(0x1000, 0x1000).empty());
  const std::vector<RangeStep> steps = RangeCopySteps(0x1000, 0x1000 + 300);
  ASSERT_EQ(2u, steps.size());
  EXPECT_EQ(0x1000u, steps[0].address);
  EXPECT_EQ(256u, steps[0].readLength);
  EXPECT_EQ(256u, steps[0].writeLength);
  EXPECT_EQ(0x1100u, steps[1].address);
  // 300 bytes are 256 + 44. The remaining 44 are read as 64, the next multiple of 32, but just 44
  // are written.
  EXPECT_EQ(64u, steps[1].readLength);
  EXPECT_EQ(44u, steps[1].writeLength);
  uint32_t total = 0;
  for (const RangeStep& s : RangeCopySteps(0x1000, 0x2000)) {
    EXPECT_EQ(256u, s.readLength);
    total += s.writeLength;
  }
  // The write lengths must add up to the range exactly, here sixteen steps of 256 bytes; padding
  // from the read lengths would show up in this sum.
  EXPECT_EQ(0x1000u, total);
  // The smallest range reads 32 bytes to write 1. The start address 5 is taken as it is, without
  // alignment.
  const std::vector<RangeStep> one = RangeCopySteps(5, 6);
  ASSERT_EQ(1u, one.size());
  EXPECT_EQ(32u, one[0].readLength);
  EXPECT_EQ(1u, one[0].writeLength);
}

// The thickness is a whole-number quotient, so 99 / 100 is cut to 0. A zero divisor gives 0 here
// and 0.0 in the calibration instead of a division by zero.
TEST(TechValueRules, DoubleFeedNumbers) {
  EXPECT_EQ(50u, DfdThickness(5000, 100));
  EXPECT_EQ(0u, DfdThickness(5000, 0));
  EXPECT_EQ(0u, DfdThickness(99, 100));
  EXPECT_DOUBLE_EQ(0.0, DfdCalibration(100, 200, 0));
  EXPECT_EQ("100 * 200 / 0 = 0.0[um]", DfdCalibrationText(100, 200, 0));
  // The calibration keeps its fraction, and the text rounds it to one decimal: 20000 / 3 =
  // 6666.66... is shown as 6666.7.
  EXPECT_EQ("100 * 200 / 3 = 6666.7[um]", DfdCalibrationText(100, 200, 3));
  // The product is kept to its low 32 bits, unsigned.
  EXPECT_DOUBLE_EQ(double(uint32_t(-2)), DfdCalibration(-1, 2, 1));
  // 70000 x 70000 is 4900000000; less 4294967296 that leaves 605032704, the value expected here.
  EXPECT_DOUBLE_EQ(double(uint32_t(70000u * 70000u)), DfdCalibration(70000, 70000, 1));
}

// 1200 counts make 25.4 mm. Counts are rounded to the nearest whole number, with the sign kept:
// 1.0 mm is 47.24 counts and gives 47, and 0.02 mm is 0.94 counts and gives 1.
TEST(TechValueRules, MillimetresAndCounts) {
  struct ToCounts {
    double mm;
    int32_t counts;
  } toCounts[] = {{1.0, 47}, {25.4, 1200}, {-1.0, -47}, {0.0, 0}, {0.02, 1}, {-25.4, -1200}, {1.3, 61}};
  for (const ToCounts& c : toCounts) EXPECT_EQ(c.counts, MillimetresToCounts(c.mm)) << c.mm;
  // The way back shows one decimal, so neighbouring counts can share a text: 47 is 0.995 mm and 48
  // is 1.016 mm, both "1.0". A text read back therefore need not give the same count.
  struct ToText {
    int16_t counts;
    const char* text;
  } toText[] = {{47, "1.0"}, {48, "1.0"}, {60, "1.3"}, {-47, "-1.0"}, {0, "0.0"}, {1200, "25.4"}, {-60, "-1.3"}};
  for (const ToText& c : toText) EXPECT_EQ(c.text, CountsToMillimetreText(c.counts)) << c.counts;
}

// Register bytes are taken with the most significant first: 0x12, 0x34 is 0x12 x 256 + 0x34 =
// 4660. The hexadecimal and the decimal view of that number must both lead back to the same two
// bytes.
TEST(TechValueRules, RegisterViewRoundTrip) {
  const uint8_t two[2] = {0x12, 0x34};
  const uint32_t number = BytesToNumber(two, 2);
  EXPECT_EQ("1234", HexText(number));
  EXPECT_EQ(4660u, number);
  uint8_t back[2] = {};
  NumberToBytes(LenientHex("1234"), back, 2);
  EXPECT_EQ(0, std::memcmp(two, back, 2));
  NumberToBytes(UnsignedValue("4660"), back, 2);
  EXPECT_EQ(0, std::memcmp(two, back, 2));
  uint8_t one[1] = {};
  NumberToBytes(0x1FF, one, 1);  // the last byte is the least significant
  EXPECT_EQ(0xFF, one[0]);
  EXPECT_EQ("0A", ByteText(10, true));
  EXPECT_EQ("10", ByteText(10, false));
  // A byte value keeps the low 8 bits of whatever was entered: 0x1234 gives 0x34, and 300 - 256
  // gives 44. Its hexadecimal reading is the lenient one, so "1g" is 0x10.
  EXPECT_EQ(0x34, ByteValue("1234", true));
  EXPECT_EQ(44, ByteValue("300", false));
  EXPECT_EQ(0x10, ByteValue("1g", true));
}

namespace {
// The arguments are, in order, samples a pixel, the both-sides flag, bytes a line, pixels a side
// and lines.
ScanImageFormat Format(uint32_t spp, uint32_t both, uint32_t b, uint32_t w, uint32_t h) { return {spp, both, b, w, h}; }
}  // namespace

// A single-sided image must hold exactly bytes a line x lines, 6 x 10 = 60 in the grey cases. A
// double-sided one may also hold one line more, but not one less. The rows with a bad sample count
// or flag have a matching length, so the error can come from the format alone.
TEST(TechValueRules, ScanImageLengths) {
  // 72 bytes are as many as the longest case claims, so no case describes more data than the
  // buffer has.
  std::vector<uint8_t> data(6 * 12, 7);
  struct Case {
    const char* what;
    ScanImageFormat format;
    size_t length;
    ScanImageError error;
  } cases[] = {
      {"grey single, H lines", Format(1, 0, 6, 5, 10), 60, kScanImageOk},
      {"grey single, one line more", Format(1, 0, 6, 5, 10), 66, kScanImageLength},
      {"grey single, one line less", Format(1, 0, 6, 5, 10), 54, kScanImageLength},
      {"grey single, half a line", Format(1, 0, 6, 5, 10), 63, kScanImageLength},
      {"grey double, one line more", Format(1, 1, 6, 3, 10), 66, kScanImageOk},
      {"grey double, one line less", Format(1, 1, 6, 3, 10), 54, kScanImageLength},
      {"colour single, one line more", Format(3, 0, 18, 5, 3), 72, kScanImageLength},
      {"colour single, H lines", Format(3, 0, 18, 5, 4), 72, kScanImageOk},
      {"colour double, one line more", Format(3, 1, 6, 1, 10), 66, kScanImageOk},
      {"two samples a pixel", Format(2, 0, 6, 3, 10), 60, kScanImageInvalid},
      {"both-sides flag 2", Format(1, 2, 6, 3, 10), 60, kScanImageInvalid},
      {"no line length", Format(1, 0, 0, 5, 10), 60, kScanImageLength},
      {"no data", Format(1, 1, 6, 3, 0), 0, kScanImageNoMemory},
  };
  for (const Case& c : cases) {
    ScanBitmap bitmap;
    EXPECT_EQ(c.error, BuildScanBitmap(data.data(), c.length, c.format, &bitmap)) << c.what;
  }
  ScanBitmap extra;
  ASSERT_EQ(kScanImageOk, BuildScanBitmap(data.data(), 66, Format(1, 1, 6, 3, 10), &extra));
  // The extra line is kept as part of the image: 66 / 6 = 11 rows although the format says 10. The
  // width is 6 because both sides of 3 pixels lie in one row.
  EXPECT_EQ(11, extra.height);
  EXPECT_EQ(6, extra.width);
}

TEST(TechValueRules, ScanImageReorders) {
  // Single-sided colour, 5 pixels: B = 18, planes of 6 bytes (the sixth unused), rows of 15.
  std::vector<uint8_t> colour(18);
  // The high digit of each byte names its plane and the low digit its position, so a misplaced
  // byte can be traced: 0x23 is green of pixel 3.
  for (int p = 0; p < 3; ++p)
    for (int x = 0; x < 6; ++x) colour[size_t(6 * p + x)] = uint8_t(16 * (p + 1) + x);  // R 1x, G 2x, B 3x
  // One bitmap serves all four builds below, so each build has to replace the rows and sizes of
  // the one before, not add to them.
  ScanBitmap bitmap;
  ASSERT_EQ(kScanImageOk, BuildScanBitmap(colour.data(), 18, Format(3, 0, 18, 5, 1), &bitmap));
  EXPECT_EQ(24, bitmap.bitsPerPixel);
  EXPECT_EQ(15, bitmap.stride);
  EXPECT_EQ(5, bitmap.width);
  // Three planes become blue, green, red triplets. The unused sixth byte of each plane (0x15,
  // 0x25, 0x35) must not appear, and the stride of 15 has no padding.
  const std::vector<uint8_t> bgr = {0x30, 0x20, 0x10, 0x31, 0x21, 0x11, 0x32, 0x22, 0x12,
                                    0x33, 0x23, 0x13, 0x34, 0x24, 0x14};
  EXPECT_EQ(bgr, bitmap.rows);

  // Single-sided grey: the rows as received, stride B.
  const std::vector<uint8_t> grey = {1, 2, 3, 4, 5, 0, 6, 7, 8, 9, 10, 0};
  ASSERT_EQ(kScanImageOk, BuildScanBitmap(grey.data(), 12, Format(1, 0, 6, 5, 2), &bitmap));
  // Grey rows are not trimmed to the 5 pixels of the format: the sixth byte of each line, 0 here,
  // stays in.
  EXPECT_EQ(grey, bitmap.rows);
  EXPECT_EQ(8, bitmap.bitsPerPixel);
  EXPECT_EQ(6, bitmap.stride);

  // Double-sided grey: front at even, back at odd positions; the row is the front, then the back.
  const std::vector<uint8_t> duplex = {10, 20, 11, 21, 12, 22};
  ASSERT_EQ(kScanImageOk, BuildScanBitmap(duplex.data(), 6, Format(1, 1, 6, 3, 1), &bitmap));
  EXPECT_EQ((std::vector<uint8_t>{10, 11, 12, 20, 21, 22}), bitmap.rows);
  EXPECT_EQ(6, bitmap.width);

  // Double-sided colour, 2 pixels a side: planes of 4 bytes interleaving front and back.
  const std::vector<uint8_t> both = {0x10, 0x50, 0x11, 0x51,   // red: front 0, back 0, front 1, back 1
                                     0x20, 0x60, 0x21, 0x61,   // green
                                     0x30, 0x70, 0x31, 0x71};  // blue
  // 12 bytes a line are three planes of 4, each with two pixels of two sides. The result has 4
  // pixels of 3 bytes, so the stride is 12 again.
  ASSERT_EQ(kScanImageOk, BuildScanBitmap(both.data(), 12, Format(3, 1, 12, 2, 1), &bitmap));
  EXPECT_EQ(12, bitmap.stride);
  EXPECT_EQ(4, bitmap.width);
  // The front's two pixels come first, then the back's. The first back pixel takes the odd bytes
  // 0x70, 0x60 and 0x50, one from each plane.
  EXPECT_EQ((std::vector<uint8_t>{0x30, 0x20, 0x10, 0x31, 0x21, 0x11, 0x70, 0x60, 0x50, 0x71, 0x61, 0x51}),
            bitmap.rows);
}

// ---- the sensor monitor's rules ---------------------------------------------------------------------

TEST(TechValueRules, MonitorScrollCodes) {
  // A page is a tenth of the range, cut to a whole number and never below 1: 255 / 10 gives 25,
  // and 5 / 10 would give 0 but becomes 1.
  EXPECT_EQ(25, ScrollPage(0, 255));
  EXPECT_EQ(819, ScrollPage(0, 8191));
  EXPECT_EQ(1, ScrollPage(0, 19));  // a page of 1 stays 1
  EXPECT_EQ(1, ScrollPage(0, 5));   // below 2: 1
  EXPECT_EQ(2, ScrollPage(0, 29));
  struct Case {
    // The track value counts for the two thumb codes alone; SB_ENDSCROLL keeps 50 although track
    // is 7. Results are held within the limits: a page right from 240 would be 265 and becomes
    // 255.
    int code, position, track, minimum, maximum, expected;
  } cases[] = {
      {SB_LINELEFT, 10, 0, 0, 255, 9},     {SB_LINERIGHT, 10, 0, 0, 255, 11},
      {SB_LINELEFT, 0, 0, 0, 255, 0},      {SB_LINERIGHT, 255, 0, 0, 255, 255},
      {SB_PAGELEFT, 100, 0, 0, 255, 75},   {SB_PAGERIGHT, 100, 0, 0, 255, 125},
      {SB_PAGERIGHT, 240, 0, 0, 255, 255}, {SB_PAGELEFT, 10, 0, 0, 255, 0},
      {SB_PAGERIGHT, 1000, 0, 0, 8191, 1819}, {SB_THUMBTRACK, 3, 4000, 0, 8191, 4000},
      {SB_THUMBPOSITION, 3, 9000, 0, 8191, 8191}, {SB_LEFT, 50, 0, 0, 255, 0},
      {SB_RIGHT, 50, 0, 0, 8191, 8191},    {SB_ENDSCROLL, 50, 7, 0, 255, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << " at " << c.position);
    EXPECT_EQ(c.expected, ScrollPosition(c.code, c.position, c.track, c.minimum, c.maximum));
  }
}

TEST(TechValueRules, LedFileRoundTripOrderAndUnknownNames) {
  SettingRecord written = {};
  for (int c = 0; c < 3; ++c) {
    written.gains[0][c] = uint8_t(10 + c);
    written.offsets[0][c] = uint8_t(20 + c);
  }
  // Each word tells its own place: side 0, word 3 holds 1003 and side 1, word 5 holds 2005. A
  // mix-up of sides or colours would thus show in the text.
  for (int side = 0; side < 2; ++side)
    for (int w = 0; w < 7; ++w) written.led[side][w] = uint16_t(1000 * (side + 1) + w);
  const std::string text = LedFileText(written);
  // Eighteen entries of two lines; the first and the last.
  EXPECT_EQ(0u, text.find("Gain Front and Red\r\n10\r\nOffset Front and Red\r\n20\r\nGain Back and Blue\r\n11\r\n"));
  EXPECT_NE(std::string::npos, text.find("LED Front Opposite Red\r\n1003\r\n"));
  EXPECT_NE(std::string::npos, text.find("LED Back Red\r\n2000\r\n"));
  EXPECT_EQ(text.size() - std::strlen("LED Back Opposite Blue\r\n2005\r\n"), text.find("LED Back Opposite Blue\r\n2005\r\n"));
  // Three gains, three offsets and six LED words for each of two sides make 18 entries, with a
  // name line and a value line each.
  EXPECT_EQ(36, std::count(text.begin(), text.end(), '\n'));

  SettingRecord read = {};
  EXPECT_EQ(18, ReadLedFileText(text, read));
  EXPECT_EQ(0, std::memcmp(read.gains[0], written.gains[0], 3));
  EXPECT_EQ(0, std::memcmp(read.offsets[0], written.offsets[0], 3));
  for (int side = 0; side < 2; ++side)
    for (int w = 0; w < 6; ++w) EXPECT_EQ(written.led[side][w], read.led[side][w]) << side << " " << w;
  EXPECT_EQ(0, read.led[0][6]);  // the seventh word is not in the file

  // Another order, an unknown name (its value line skipped), a wrong case, a value with blanks
  // and a sign, a value line without digits, a missing last value.
  SettingRecord mixed = {};
  // These two values are set beforehand to prove that an entry without a value line, and one the
  // text does not name, keep what the record held.
  mixed.led[1][2] = 77;
  mixed.gains[0][1] = 5;
  const int set = ReadLedFileText(
      "LED Back Opposite Blue\n  +4095xyz\nSpare Name\nGain Front and Red\n"
      "gain green\n9\nGain Front and Red\n255\nLED Front Red\n8191\nOffset Green\nabc\nLED Back Blue\n",
      mixed);
  // The four are LED Back Opposite Blue, Gain Front and Red, LED Front Red and Offset Green, whose
  // "abc" counts as 0. The first "Gain Front and Red" is taken as the value line of "Spare Name"
  // and so sets nothing.
  EXPECT_EQ(4, set);
  EXPECT_EQ(4095, mixed.led[1][5]);
  EXPECT_EQ(255, mixed.gains[0][0]);
  EXPECT_EQ(8191, mixed.led[0][0]);
  EXPECT_EQ(0, mixed.offsets[0][2]);
  EXPECT_EQ(77, mixed.led[1][2]);
  EXPECT_EQ(5, mixed.gains[0][1]);
  EXPECT_EQ(0, mixed.gains[0][2]);  // "gain green" is not "Gain Green"
  // Leading blanks and a sign are accepted, and reading ends at the first character that is no
  // digit, here the point.
  EXPECT_EQ(-12, LedFileValue("\t-12.5"));
  EXPECT_EQ(0, LedFileValue(""));
}

// A value outside its field's range refuses the whole file: nothing is set (not even the values
// before it), and the refusal names the entry.
TEST(TechValueRules, LedFileValuesOutOfRangeAreRefused) {
  struct Case {
    const char* entry;
    const char* message;
  } cases[] = {
      {"Gain Front and Red\n999\n", "Gain Front and Red = 999: out of range (0 - 255)."},
      {"Offset Green\n256\n", "Offset Green = 256: out of range (0 - 255)."},
      {"LED Front Red\n70000\n", "LED Front Red = 70000: out of range (0 - 8191)."},
      {"LED Back Opposite Blue\n8192\n", "LED Back Opposite Blue = 8192: out of range (0 - 8191)."},
      {"LED Back Red\n-5\n", "LED Back Red = -5: out of range (0 - 8191)."},
      // Digits past any range stay out of it instead of wrapping into it.
      {"LED Front Blue\n4294967296\n", "LED Front Blue = 1000000000: out of range (0 - 8191)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    SettingRecord s = {};
    s.gains[0][0] = 7;
    s.led[0][0] = 100;
    // The record starts with values other than zero, so the comparison below catches a reader that
    // clears the record as well as one that fills it partly.
    const SettingRecord before = s;
    std::string refused;
    // A valid entry stands on each side of the bad one. The 1234 in front must not have been
    // stored when the refusal comes, and -1 is distinct from a count of 0 entries.
    EXPECT_EQ(-1, ReadLedFileText(std::string("LED Front Green\n1234\n") + c.entry + "Gain Green\n3\n", s, &refused));
    EXPECT_EQ(c.message, refused);
    EXPECT_EQ(0, std::memcmp(&before, &s, sizeof s));
  }
}

TEST(TechValueRules, AdjustBlockIntoTheLiveValues) {
  uint8_t block[32] = {};
  // Each byte holds its position plus one, so an expected value tells where it came from: 17 is
  // byte 16.
  for (int i = 0; i < 32; ++i) block[i] = uint8_t(i + 1);
  SettingRecord s = {};
  AdjustBlockToSetting(block, s);
  EXPECT_EQ(1, s.gains[0][0]);
  EXPECT_EQ(17, s.gains[0][1]);
  EXPECT_EQ(2, s.gains[0][2]);
  EXPECT_EQ(3, s.offsets[0][0]);
  EXPECT_EQ(19, s.offsets[0][1]);
  EXPECT_EQ(4, s.offsets[0][2]);
  // LED words are two bytes with the high one first: bytes 4 and 5 give 0x0506. The front's words
  // end at byte 15, and the back's start at byte 20.
  EXPECT_EQ(0x0506, s.led[0][0]);
  EXPECT_EQ(0x0F10, s.led[0][5]);
  EXPECT_EQ(0x1516, s.led[1][0]);
  EXPECT_EQ(0x1F20, s.led[1][5]);
}

TEST(TechValueRules, MonitorShadingAndStatistics) {
  CLineProfile line(4), black(4), gains(4);
  const uint32_t values[4] = {100, 50, 4000, 300};
  const uint32_t blacks[4] = {40, 60, 0, 100};
  // Gains count in 256ths, so 512 doubles. The fourth value would become (300 - 100) x 1 = 200 if
  // it were shaded, but the count of 3 leaves it at 300.
  const uint32_t gain[4] = {512, 512, 512, 256};
  for (int i = 0; i < 4; ++i) line[i] = values[i], black[i] = blacks[i], gains[i] = gain[i];
  ApplyShading(line, black, gains, 3);
  EXPECT_EQ(120u, line[0]);   // (100 - 40) x 2
  EXPECT_EQ(0u, line[1]);     // below black
  EXPECT_EQ(4095u, line[2]);  // limited
  EXPECT_EQ(300u, line[3]);   // past the count

  CLineProfile grey(4);
  const uint32_t g[4] = {10, 20, 300, 1000};
  for (int i = 0; i < 4; ++i) grey[i] = g[i];
  grey.SetLineCount(1);
  // The first half of a grey line is the front, the second half the back: (10 + 20) / 2 = 15 and
  // (300 + 1000) / 2 = 650. Numbers are padded to three places, and a longer one such as 1000 is
  // not cut.
  EXPECT_EQ("F : Max =  20, Min =  10, Avg =  15", MonitorStatistics(grey, 1, true));
  EXPECT_EQ("B : Max = 1000, Min = 300, Avg = 650", MonitorStatistics(grey, 1, false));
  CLineProfile colour(6);
  for (int i = 0; i < 6; ++i) colour[i] = uint32_t(i + 1);
  colour.SetLineCount(1);
  // A colour line holds three planes one after the other, each with its front half first. Of 1 to
  // 6, red has 1 and 2, green 3 and 4, blue 5 and 6.
  EXPECT_EQ("R : Max =   1, Min =   1, Avg =   1\nG : Max =   3, Min =   3, Avg =   3\nB : Max =   5, Min =   5, Avg =   5",
            MonitorStatistics(colour, 3, true));
  EXPECT_EQ("R : Max =   2, Min =   2, Avg =   2\nG : Max =   4, Min =   4, Avg =   4\nB : Max =   6, Min =   6, Avg =   6",
            MonitorStatistics(colour, 3, false));
}
