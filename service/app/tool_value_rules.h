// Value rules of the technician dialogs that need no window: the three hexadecimal readings, the
// memory listing and range copy, the double-feed and imprinter numbers, the register views'
// numbers and the test scan's image checks and reorders.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "line_profile.h"
#include "scan_setting.h"

namespace tool_rules {

// Hardware dialog: every character, upper-cased, one of "0123456789ABCDEF" (empty is 0); false
// for any other character, leaving the value alone.
bool ParseStrictHex(const std::string& text, uint32_t* value);
// Memory dump and range addresses: upper-cased, a leading "0X" and then a trailing "H" removed;
// a character left that is no hexadecimal digit makes the text empty; empty is false.
bool ParseAddress(const std::string& text, uint32_t* value);
// Double-feed and register views: each character upper-cased counts as its position in
// "0123456789ABCDEF", any other as 0; value = value x 16 + digit in 32 bits.
uint32_t LenientHex(const std::string& text);
// Upper-case hexadecimal digits without leading zeros ("0" for 0).
std::string HexText(uint32_t value);
// Upper-case hexadecimal digits padded with zeros to `digits`.
std::string HexText(uint32_t value, int digits);
// The leading decimal number of a text as an unsigned 32-bit value (0 when there is none).
uint32_t UnsignedValue(const std::string& text);
// The leading decimal number of a text as a signed 32-bit value (0 when there is none).
int32_t SignedValue(const std::string& text);

// The memory listing: "%02X " per byte; after every 16th byte the trailing blanks give way to
// "\r\n", after every other 8th byte to "-".
std::string DumpListing(const uint8_t* bytes, size_t count);
// The dump's size from the profile: 1 to 0xFFFFFF (the read's 24-bit length), otherwise 256.
uint32_t DumpSize(int profileValue);
// The memory range file's default name "%08X_%08X.dat".
std::string RangeFileName(uint32_t start, uint32_t end);
// One step of the range copy: read `readLength` bytes (a multiple of 32) at `address` and write
// the first `writeLength` of them.
struct RangeStep {
  uint32_t address;
  uint32_t readLength;
  uint32_t writeLength;
};
std::vector<RangeStep> RangeCopySteps(uint32_t start, uint32_t end);

// Double feed: the thickness coefficient / quotient (0 for a quotient 0).
uint32_t DfdThickness(uint16_t coefficient, uint16_t quotient);
// The calibration: (thickness x A/D value, low 32 bits unsigned) / gauge, 0 for a gauge 0; and
// its text "%d * %d / %d = %0.1f[um]".
double DfdCalibration(int32_t thickness, int32_t adValue, int32_t gauge);
std::string DfdCalibrationText(int32_t thickness, int32_t adValue, int32_t gauge);
// A value of the double-feed dialog in its radix (0 decimal, 1 hexadecimal), and back.
std::string RadixText(int32_t value, int radix);
int32_t RadixValue(const std::string& text, int radix);

// Imprinter registration: a count of 1/1200 inch shown in millimetres ("%0.1f", rounded to
// tenths as the dialog does), and millimetres to counts (rounded half up, with the sign).
std::string CountsToMillimetreText(int16_t counts);
int32_t MillimetresToCounts(double millimetres);

// Register views: bytes as one number (the first byte most significant, 32 bits kept), and a
// number into `length` bytes (the last byte least significant).
uint32_t BytesToNumber(const uint8_t* bytes, size_t length);
void NumberToBytes(uint32_t value, uint8_t* bytes, size_t length);
// A byte edit of the bytes view: "%02X" or an unsigned number; read back in the same radix
// (lenient hexadecimal or unsigned decimal) to its low 8 bits.
std::string ByteText(uint8_t value, bool hex);
uint8_t ByteValue(const std::string& text, bool hex);

// The test scan's image: how the received rows become a BMP.
enum ScanImageError { kScanImageOk = 0, kScanImageInvalid, kScanImageLength, kScanImageNoMemory };
struct ScanImageFormat {
  uint32_t samplesPerPixel;  // 1 or 3
  uint32_t bothSides;        // both sides in one line
  uint32_t bytesPerLine;     // B
  uint32_t pixelWidth;       // W
  uint32_t lineCount;        // H
};
struct ScanBitmap {
  std::vector<uint8_t> rows;
  int width = 0, height = 0, bitsPerPixel = 0, stride = 0;
};
// Checks `length` received bytes against the format and builds the BMP's rows (blue, green, red
// pixels; front then back).
ScanImageError BuildScanBitmap(const uint8_t* data, size_t length, const ScanImageFormat& format, ScanBitmap* bitmap);

// The sensor monitor's scroll bars: the page is (maximum - minimum) / 10, but 1 below 2; the
// new position of a scroll code (SB_LINELEFT ... SB_RIGHT; `track` for the thumb codes, any
// other code keeps the position), limited to the range.
int ScrollPage(int minimum, int maximum);
int ScrollPosition(int code, int position, int track, int minimum, int maximum);

// The LED file "ledAdjustment.txt": eighteen entries of a name line and a decimal value line
// (gains, offsets and LED words of the live values), in the file's fixed order.
std::string LedFileText(const SettingRecord& s);
// Reads name and value lines in pairs; known names (exact) set their field, unknown names skip
// their value line. The number of values set; -1 when a value lies outside its field's range
// (gains and offsets 0-255, LED words 0-8191): nothing is set then, and `refused` says which.
int ReadLedFileText(const std::string& text, SettingRecord& s, std::string* refused = nullptr);
// A value line: blanks skipped, an optional sign, the digits up to the first other character
// (0 without digits).
int32_t LedFileValue(const std::string& line);

// GET ADJUST DATA's 32-byte block into the live gains, offsets and LED words (what SET ADJUST
// DATA sends of them).
void AdjustBlockToSetting(const uint8_t* block, SettingRecord& s);

// The monitor's shading correction of the first `count` values: max(v - black, 0) x gain / 256,
// limited to 0..4095 (values past either profile's end stay).
void ApplyShading(CLineProfile& line, const CLineProfile& black, const CLineProfile& gains, size_t count);
// The monitor's statistics texts of a line, front (first) or back: grey "F : Max = %3d, ..." and
// "B : ...", colour three lines R, G, B of that side.
std::string MonitorStatistics(const CLineProfile& line, int samplesPerPixel, bool front);

}  // namespace tool_rules
