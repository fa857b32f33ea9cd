/*
 * Converts between the values the tool works with and their text, byte or image forms, and does
 * the arithmetic of its displays. The functions keep no state: results depend on the arguments
 * alone, and callers do the file, device and window work. Text parsing rests on two helpers, one
 * for hexadecimal digits and one for leading decimal numbers, and the callers decide whether bad
 * characters are refused or tolerated. The LED file is written and read through one table, so both
 * directions share names and fields. Functions that can refuse their input leave the caller's
 * output value unchanged when they do.
 */
#include "tool_value_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <utility>

namespace tool_rules {

namespace {
const char kDigits[] = "0123456789ABCDEF";

char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// Takes either letter case and gives -1 for anything else; each caller decides whether that
// refuses the text or counts as zero.
int DigitOf(char c) {
  c = Upper(c);
  for (int d = 0; d < 16; ++d)
    if (kDigits[d] == c) return d;
  return -1;
}

// The leading decimal number after blanks and a sign, in 32 bits.
uint32_t LeadingNumber(const std::string& text, bool* negative) {
  // Reading stops at the first other character, so " -12ab" gives 12 with the sign set, and a text
  // without digits gives 0. Larger numbers wrap: "4294967297" gives 1.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  *negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) *negative = text[i++] == '-';
  uint32_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + uint32_t(text[i] - '0');
  return value;
}
}  // namespace

// An empty text is accepted as 0, unlike in ParseAddress. Beyond eight digits the upper ones are
// shifted out: "123456789" gives 0x23456789.
bool ParseStrictHex(const std::string& text, uint32_t* value) {
  uint32_t v = 0;
  for (char c : text) {
    const int d = DigitOf(c);
    if (d < 0) return false;
    v = v * 16 + uint32_t(d);
  }
  *value = v;
  return true;
}

// Upper-casing first lets one comparison each find the prefix and the suffix: "0x1f0h" becomes
// "0X1F0H", then "1F0". What is empty after stripping, such as "0x", is refused.
bool ParseAddress(const std::string& text, uint32_t* value) {
  std::string t;
  for (char c : text) t += Upper(c);
  if (t.compare(0, 2, "0X") == 0) t.erase(0, 2);
  if (!t.empty() && t.back() == 'H') t.pop_back();
  uint32_t v = 0;
  for (char c : t) {
    const int d = DigitOf(c);
    if (d < 0) return false;  // the text counts as empty
    v = v * 16 + uint32_t(d);
  }
  if (t.empty()) return false;
  *value = v;
  return true;
}

// A character that is no digit still takes a place, as a zero: "1G2" gives 0x102.
uint32_t LenientHex(const std::string& text) {
  uint32_t v = 0;
  for (char c : text) {
    const int d = DigitOf(c);
    v = v * 16 + uint32_t(d < 0 ? 0 : d);
  }
  return v;
}

std::string HexText(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", unsigned(value));
  return text;
}

// The digits are a minimum width: 0x1F with 4 gives "001F", while 0x12345 with 4 keeps all five
// digits.
std::string HexText(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, unsigned(value));
  return text;
}

uint32_t UnsignedValue(const std::string& text) {
  bool negative = false;
  const uint32_t v = LeadingNumber(text, &negative);
  // Negation is modulo 2^32, so "-1" gives 0xFFFFFFFF here and turns back into -1 in SignedValue.
  return negative ? 0u - v : v;
}

int32_t SignedValue(const std::string& text) { return int32_t(UnsignedValue(text)); }

std::string DumpListing(const uint8_t* bytes, size_t count) {
  std::string listing;
  listing.reserve(count * 3 + count / 8 * 2);
  char cell[4];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(cell, sizeof cell, "%02X ", unsigned(bytes[i]));
    listing += cell;
    const size_t n = i + 1;
    // Each cell ends in a blank; after every eighth byte it is replaced by "-", or by a line break
    // at the sixteenth. Nine bytes thus end in "07-08 " when they count up from 0, and eight end
    // in "-".
    if (n % 8 == 0) {
      while (!listing.empty() && listing.back() == ' ') listing.pop_back();
      listing += n % 16 == 0 ? "\r\n" : "-";
    }
  }
  return listing;
}

uint32_t DumpSize(int profileValue) {
  // Zero, negative and oversized profile values all fall back to 256.
  return profileValue >= 1 && profileValue <= 0xFFFFFF ? uint32_t(profileValue) : 256u;
}

std::string RangeFileName(uint32_t start, uint32_t end) {
  char name[32];
  std::snprintf(name, sizeof name, "%08X_%08X.dat", unsigned(start), unsigned(end));
  return name;
}

std::vector<RangeStep> RangeCopySteps(uint32_t start, uint32_t end) {
  std::vector<RangeStep> steps;
  uint32_t address = start;
  // The end is exclusive and must not lie below the start, as the difference is unsigned.
  uint32_t remaining = end - start;
  while (remaining) {
    const uint32_t chunk = remaining < 256 ? remaining : 256;
    // Reads are rounded up to multiples of 32 while writes stop at the range's end. For 301 bytes
    // the steps are read 256, write 256, then read 64, write 45, so the last read may pass the
    // end.
    const uint32_t read = (chunk + 31) / 32 * 32;
    const uint32_t write = read < remaining ? read : remaining;
    steps.push_back({address, read, write});
    address += read;
    remaining -= write;
  }
  return steps;
}

uint32_t DfdThickness(uint16_t coefficient, uint16_t quotient) { return quotient ? coefficient / quotient : 0; }

double DfdCalibration(int32_t thickness, int32_t adValue, int32_t gauge) {
  if (gauge == 0) return 0.0;
  // Multiplying as unsigned keeps an overflow defined: the product wraps at 2^32. With 120, 50 and
  // 40 the result is 6000 / 40 = 150.0.
  const uint32_t product = uint32_t(thickness) * uint32_t(adValue);
  return double(product) / double(gauge);
}

std::string DfdCalibrationText(int32_t thickness, int32_t adValue, int32_t gauge) {
  char text[96];
  std::snprintf(text, sizeof text, "%d * %d / %d = %0.1f[um]", int(thickness), int(adValue), int(gauge),
                DfdCalibration(thickness, adValue, gauge));
  return text;
}

std::string RadixText(int32_t value, int radix) {
  // The radix is a choice, not a base: 1 means hexadecimal and everything else decimal. RadixValue
  // must be given the same choice to read the text back; -1 passes through "FFFFFFFF" unharmed.
  if (radix == 1) return HexText(uint32_t(value));
  char text[16];
  std::snprintf(text, sizeof text, "%d", int(value));
  return text;
}

int32_t RadixValue(const std::string& text, int radix) {
  return radix == 1 ? int32_t(LenientHex(text)) : SignedValue(text);
}

std::string CountsToMillimetreText(int16_t counts) {
  const double mm = counts * 25.4 / 1200.0;
  const double sign = mm < 0 ? -1.0 : 1.0;
  // Rounds to tenths by whole-number division, on the magnitude so that both signs round alike:
  // 100 counts are 2.1167 mm, 211.67 + 5 is cut to 216, and 216 / 10 gives 21, shown as "2.1".
  const long long tenths = static_cast<long long>(std::fabs(mm) * 100.0 + 5.0) / 10;
  char text[32];
  std::snprintf(text, sizeof text, "%0.1f", double(tenths) * sign * 0.1);
  return text;
}

int32_t MillimetresToCounts(double millimetres) {
  double counts = std::fabs(millimetres) * 1200.0 / 25.4 + 0.5;
  // Converting a double beyond the integer range is undefined, so the limit comes before the cast.
  // Working on the magnitude also keeps the later negation in range.
  if (!(counts < 2147483647.0)) counts = 2147483647.0;  // also a text that is no number (NaN)
  const int32_t whole = int32_t(counts);
  return millimetres < 0 ? -whole : whole;
}

uint32_t BytesToNumber(const uint8_t* bytes, size_t length) {
  uint32_t v = 0;
  // The most significant byte comes first: 12 34 gives 0x1234. With more than four bytes only the
  // last four count.
  for (size_t i = 0; i < length; ++i) v = v << 8 | bytes[i];
  return v;
}

void NumberToBytes(uint32_t value, uint8_t* bytes, size_t length) {
  // Fills from the last byte backwards: 0x1234 in four bytes becomes 00 00 12 34, and a shorter
  // field loses the upper bytes.
  for (size_t i = length; i-- > 0;) {
    bytes[i] = uint8_t(value);
    value = value >> 8;
  }
}

std::string ByteText(uint8_t value, bool hex) {
  char text[8];
  std::snprintf(text, sizeof text, hex ? "%02X" : "%u", unsigned(value));
  return text;
}

// Only the low eight bits are kept: "256" gives 0 and "-1" gives 255.
uint8_t ByteValue(const std::string& text, bool hex) { return uint8_t(hex ? LenientHex(text) : UnsignedValue(text)); }

ScanImageError BuildScanBitmap(const uint8_t* data, size_t length, const ScanImageFormat& f, ScanBitmap* bitmap) {
  if ((f.samplesPerPixel != 1 && f.samplesPerPixel != 3) || f.bothSides > 1) return kScanImageInvalid;
  const size_t b = f.bytesPerLine, w = f.pixelWidth;
  if (b == 0 || length % b != 0) return kScanImageLength;
  const size_t n = length / b;
  // A scan of both sides may bring more lines than announced but not fewer; a scan of one side
  // must match exactly.
  if (f.bothSides ? n < f.lineCount : n != f.lineCount) return kScanImageLength;
  const size_t sides = f.bothSides ? 2 : 1;
  // A colour line holds three planes one after another, each a third of the line.
  const size_t plane = f.samplesPerPixel == 3 ? b / 3 : b;
  if (sides * w > plane) return kScanImageInvalid;  // the rows cannot hold the window's pixels
  // Grey lines keep their full byte length, even beyond the window's pixels; colour rows are
  // packed to the pixels alone.
  const size_t stride = f.samplesPerPixel == 3 ? 3 * sides * w : b;
  ScanBitmap out;
  try {
    out.rows.resize(n * stride);
  } catch (const std::bad_alloc&) {
    return kScanImageNoMemory;
  }
  // An image without lines, or a colour image of zero width, also ends here.
  if (out.rows.empty()) return kScanImageNoMemory;
  for (size_t y = 0; y < n; ++y) {
    const uint8_t* in = data + y * b;
    uint8_t* row = out.rows.data() + y * stride;
    if (f.samplesPerPixel == 1) {
      if (!f.bothSides) {
        for (size_t i = 0; i < b; ++i) row[i] = in[i];
      } else {
        for (size_t x = 0; x < w; ++x) {
          // The two sides alternate byte by byte and are set next to each other: with a width of
          // 3, bytes 0, 2, 4 fill the left half and 1, 3, 5 the right.
          row[x] = in[2 * x];
          row[w + x] = in[2 * x + 1];
        }
      }
      continue;
    }
    for (size_t s = 0; s < sides; ++s)
      for (size_t x = 0; x < w; ++x) {
        const size_t at = sides * x + s;  // the sample of this side in each plane
        uint8_t* pixel = row + 3 * (s * w + x);
        // The plane order is reversed, because a 24-bit Windows bitmap stores blue first. With
        // planes of 100 bytes, two sides, x = 4 and s = 1, the samples are taken from 209, 109 and
        // 9.
        pixel[0] = in[2 * plane + at];
        pixel[1] = in[plane + at];
        pixel[2] = in[at];
      }
  }
  out.width = int(sides * w);
  out.height = int(n);
  out.bitsPerPixel = f.samplesPerPixel == 3 ? 24 : 8;
  out.stride = int(stride);
  *bitmap = std::move(out);
  return kScanImageOk;
}

// ---- sensor monitor ----------------------------------------------------------------------------

int ScrollPage(int minimum, int maximum) {
  const int page = (maximum - minimum) / 10;
  // At least 1, so that paging still moves within a narrow range.
  return page < 2 ? 1 : page;
}

int ScrollPosition(int code, int position, int track, int minimum, int maximum) {
  const int page = ScrollPage(minimum, maximum);
  int next = position;
  switch (code) {
    case 0: next = position - 1; break;     // line left
    case 1: next = position + 1; break;     // line right
    case 2: next = position - page; break;  // page left
    case 3: next = position + page; break;  // page right
    case 4: case 5: next = track; break;    // thumb position, thumb track
    case 6: next = minimum; break;          // left end
    case 7: next = maximum; break;          // right end
    default: break;
  }
  // Every move ends within the range: from 250 in 0 to 255 the page is 25, and a page right gives
  // 275, cut to 255. An unknown code keeps the position.
  if (next < minimum) next = minimum;
  if (next > maximum) next = maximum;
  return next;
}

namespace {

// Exactly one of the two accessors is set in each entry; the readers test byteField and otherwise
// call wordField without a check.
struct LedEntry {
  const char* name;
  uint8_t* (*byteField)(SettingRecord&);
  uint16_t* (*wordField)(SettingRecord&);
};

#define KT_BYTE(expr) [](SettingRecord& s) -> uint8_t* { return &s.expr; }, nullptr
#define KT_WORD(expr) nullptr, [](SettingRecord& s) -> uint16_t* { return &s.expr; }
// The order is that of the written file, and the names must match exactly when a file is read, so
// changing a name makes existing files lose that value.
const LedEntry kLedEntries[] = {
    {"Gain Front and Red", KT_BYTE(gains[0][0])},
    {"Offset Front and Red", KT_BYTE(offsets[0][0])},
    {"Gain Back and Blue", KT_BYTE(gains[0][1])},
    {"Offset Back and Blue", KT_BYTE(offsets[0][1])},
    {"Gain Green", KT_BYTE(gains[0][2])},
    {"Offset Green", KT_BYTE(offsets[0][2])},
    {"LED Front Red", KT_WORD(led[0][0])},
    {"LED Front Green", KT_WORD(led[0][1])},
    {"LED Front Blue", KT_WORD(led[0][2])},
    {"LED Back Red", KT_WORD(led[1][0])},
    {"LED Back Green", KT_WORD(led[1][1])},
    {"LED Back Blue", KT_WORD(led[1][2])},
    {"LED Front Opposite Red", KT_WORD(led[0][3])},
    {"LED Front Opposite Green", KT_WORD(led[0][4])},
    {"LED Front Opposite Blue", KT_WORD(led[0][5])},
    {"LED Back Opposite Red", KT_WORD(led[1][3])},
    {"LED Back Opposite Green", KT_WORD(led[1][4])},
    {"LED Back Opposite Blue", KT_WORD(led[1][5])},
};
#undef KT_BYTE
#undef KT_WORD

}  // namespace

std::string LedFileText(const SettingRecord& record) {
  SettingRecord& s = const_cast<SettingRecord&>(record);  // the accessors only read here
  std::string text;
  for (const LedEntry& e : kLedEntries) {
    const int value = e.byteField ? *e.byteField(s) : *e.wordField(s);
    text += std::string(e.name) + "\r\n" + std::to_string(value) + "\r\n";
  }
  return text;
}

int32_t LedFileValue(const std::string& line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  bool negative = false;
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) negative = line[i++] == '-';
  // Digits beyond the largest value keep it there, so that no number wraps into a field's range.
  uint32_t value = 0;
  // Past 100000000 one more digit pins the value at 1000000000, which still fits 32 signed bits;
  // "4294967297" is therefore refused as too large by the range check instead of passing as 1.
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
    value = value > 100000000u ? 1000000000u : value * 10 + uint32_t(line[i] - '0');
  return int32_t(negative ? 0u - value : value);
}

int ReadLedFileText(const std::string& text, SettingRecord& s, std::string* refused) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  // Every value is checked against its field's range before any is stored.
  SettingRecord read = s;
  int set = 0;
  // Names and values pair up by position. A pair with an unknown name is skipped, and a single
  // last line is ignored.
  for (size_t i = 0; i + 1 < lines.size(); i += 2) {
    for (const LedEntry& e : kLedEntries) {
      if (lines[i] != e.name) continue;
      const int32_t value = LedFileValue(lines[i + 1]);
      const int32_t highest = e.byteField ? 255 : 8191;
      if (value < 0 || value > highest) {
        if (refused) {
          char message[160];
          std::snprintf(message, sizeof message, "%s = %d: out of range (0 - %d).", e.name, int(value), int(highest));
          *refused = message;
        }
        return -1;
      }
      if (e.byteField) *e.byteField(read) = uint8_t(value);
      else *e.wordField(read) = uint16_t(value);
      // A name that occurs twice is counted twice, and its later value stays.
      ++set;
      break;
    }
  }
  s = read;
  return set;
}

// The block must hold 32 bytes: two halves of 16, each with gains and offsets in front and six
// words from its fifth byte, high byte first. For w = 2 the first half's word comes from bytes 8
// and 9.
void AdjustBlockToSetting(const uint8_t* b, SettingRecord& s) {
  s.gains[0][0] = b[0];
  s.gains[0][2] = b[1];
  s.offsets[0][0] = b[2];
  s.offsets[0][2] = b[3];
  s.gains[0][1] = b[16];
  s.offsets[0][1] = b[18];
  for (int w = 0; w < 6; ++w) {
    s.led[0][w] = uint16_t(b[4 + 2 * w] << 8 | b[5 + 2 * w]);
    s.led[1][w] = uint16_t(b[20 + 2 * w] << 8 | b[21 + 2 * w]);
  }
}

void ApplyShading(CLineProfile& line, const CLineProfile& black, const CLineProfile& gains, size_t count) {
  const size_t n = std::min(std::min(count, line.GetSize()), std::min(black.GetSize(), gains.GetSize()));
  for (size_t i = 0; i < n; ++i) {
    // A sample below black becomes 0 instead of wrapping. A gain of 256 means unchanged: 1000 with
    // black 200 and gain 384 gives 800 * 384 / 256 = 1200. The 64-bit product cannot wrap before
    // the cap at 4095.
    const uint64_t v = line[i] > black[i] ? line[i] - black[i] : 0;
    const uint64_t corrected = v * gains[i] / 256;
    line[i] = uint32_t(corrected > 4095 ? 4095 : corrected);
  }
}

std::string MonitorStatistics(const CLineProfile& line, int samplesPerPixel, bool front) {
  auto stats = [](const char* name, const CLineProfile& p) {
    char text[96];
    std::snprintf(text, sizeof text, "%s : Max = %3d, Min = %3d, Avg = %3d", name, int(p.GetMax()), int(p.GetMin()),
                  int(p.GetAverage()));
    return std::string(text);
  };
  CLineProfile first, second;
  if (samplesPerPixel != 3) {
    line.SplitHalves(first, second);
    return stats(front ? "F" : "B", front ? first : second);
  }
  CLineProfile planes[3];
  line.SplitThirds(planes[0], planes[1], planes[2]);
  std::string text;
  const char* names[3] = {"R", "G", "B"};
  for (int p = 0; p < 3; ++p) {
    // The colour planes are split first and the sides within each plane second, the front being
    // the first half.
    planes[p].SplitHalves(first, second);
    if (p) text += "\n";
    text += stats(names[p], front ? first : second);
  }
  return text;
}

}  // namespace tool_rules
