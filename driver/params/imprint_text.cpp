/*
 * Turns a user's imprint format into the text the imprinter takes, and reads counter fields back
 * out of such text. The imprint path scans the format itself, writing device escapes and counting
 * printed characters separately, because one printed character can take two bytes and a short
 * escape can print ten. The add-on path hands the format to CImpStrMaker and maps its result code
 * to the same marks. Both keep the converted text on failure and can show one message through a
 * replaceable warning box; strImprint also stores its last conversion under a lock.
 */
#include "imprint_text.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "imp_str_maker.h"
#include "tag_rules.h"
#include "value_text.h"

namespace {

// The width is what the token prints, not the length of its device text: \TIME has 5 bytes and
// prints 8 characters.
struct Token {
  const char* name;
  const char* device;
  int32_t width;
};
const Token kTokens[] = {{"TIME", "\\TIME", 8}, {"MDY", "\\MDY", 10}, {"DMY", "\\DMY", 10}, {"YMD", "\\YMD", 10},
                         {"U", "\x1C", 1},      {"D", "\x1D", 1},     {"R", "\x1E", 1},     {"L", "\x1F", 1}};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The width of a counter field candidate (the text between "<" and ">", starting with C and at
// most 4 characters long), or 0 when the candidate is not a valid field.
int32_t CounterWidth(const std::string& c) {
  if (c.size() == 1) return 9;
  if (c.size() == 2) return c[1] >= '1' && c[1] <= '9' ? c[1] - '0' : 0;
  if (c.size() == 3 && IsDigit(c[1]) && c[2] != 'C') {
    int32_t width = c[1] - '0';
    if (IsDigit(c[2])) width = width * 10 + (c[2] - '0');
    // C12 gives 1 * 10 + 2 = 12, while C33 and C00 fall outside 1 to 32 and give 0.
    return width >= 1 && width <= 32 ? width : 0;
  }
  return 0;
}

// The start text fitted to a field: padded on the left with "0", or its last `width` characters.
std::string Fitted(const char* start, int32_t width) {
  std::string s = start ? start : "";
  if (int32_t(s.size()) >= width) return s.substr(s.size() - size_t(width));
  return std::string(size_t(width) - s.size(), '0') + s;
}

void DefaultWarning(const char* text) { MessageBoxA(GetActiveWindow(), text, nullptr, MB_ICONWARNING); }

std::atomic<VdxWarningBox> g_warning{&DefaultWarning};

void ShowFirstFailure(const VdxImprintConversion& c) {
  // Only one message is shown, chosen in this order; counterOver alone shows none.
  const char* key = c.formatError ? "Wrong Format" : c.tooLong ? "String too long" : c.noMemory ? "Not enough memory." : nullptr;
  if (key) g_warning.load()(VdxLookupText(key));
}

void CopyPart(const char* from, size_t length, char* out, size_t size) {
  if (!out || size == 0) return;
  if (length >= size) length = size - 1;
  std::memcpy(out, from, length);
  out[length] = '\0';
}

}  // namespace

VdxImprintConversion VdxConvertImprintText(const char* format, const char* start, bool smallFont, bool yen) {
  VdxImprintConversion r;
  try {
    const int32_t limit = smallFont ? 48 : 32;
    bool counterSeen = false;
    const char* p = format ? format : "";
    while (*p) {
      unsigned char c = static_cast<unsigned char>(*p);
      if (c < 0x20 || c > 0x7E) {
        r.formatError = true;
        // A bad byte is dropped and scanning continues. A double-byte character goes as a pair,
        // since its second byte may look like a bracket or backslash; the test of p[1] keeps the
        // scan from stepping over the closing zero.
        p += (c >= 0x80 && IsDBCSLeadByte(c) && p[1]) ? 2 : 1;
        continue;
      }
      if (c == '<') {
        const char* close = std::strchr(p + 1, '>');
        if (close) {
          std::string candidate(p + 1, size_t(close - p - 1));
          bool written = false;
          if (!candidate.empty() && candidate[0] == 'C') {
            // A longer candidate, such as COUNT, is not an error: it prints as ordinary text.
            if (candidate.size() <= 4) {
              int32_t width = CounterWidth(candidate);
              if (width == 0) {
                r.formatError = true;
              } else {
                // A second counter marks the conversion as failed but is still written, so the
                // printed count covers it.
                if (counterSeen) r.formatError = true;
                counterSeen = true;
                r.device += '[';
                r.device += Fitted(start, width);
                r.device += ']';
                r.printed += width;
                written = true;
              }
            }
          } else {
            for (const Token& token : kTokens) {
              if (candidate == token.name) {
                r.device += token.device;
                r.printed += token.width;
                written = true;
                break;
              }
            }
          }
          if (written) {
            p = close + 1;
            continue;
          }
        }
        // Not a token: only the "<" is written, and the characters after it are scanned normally,
        // so they get the same checks and escapes.
        r.device += '<';
        r.printed += 1;
        ++p;
        continue;
      }
      if (c == '[' || c == ']') {
        // A bare bracket would read as the edge of a counter field, hence the backslash: two
        // bytes, one printed character.
        r.device += '\\';
        r.device += char(c);
      } else if (c == '\\') {
        r.device += yen ? "\x7F" : "\\\\";
      } else {
        r.device += char(c);
      }
      r.printed += 1;
      ++p;
    }
    // Checked once at the end, so device holds the whole text even when it is too long.
    if (r.printed > limit || r.device.size() > 96) r.tooLong = true;
  } catch (const std::bad_alloc&) {
    r.noMemory = true;
  }
  return r;
}

int VdxFindImprintCounterField(const char* text, char* first, size_t firstSize, char* second, size_t secondSize) {
  static const char* const kEscapes[] = {"\\A", "\\TIME", "\\MDY", "\\DMY", "\\YMD", "\\u", "\\d", "\\l", "\\r"};
  int result = 0;
  const char* p = text ? text : "";
  while (*p) {
    if (*p == '[') {
      const char* close = std::strchr(p + 1, ']');
      if (!close) {
        ++p;
        continue;
      }
      const char* dot = std::strchr(p + 1, '.');
      if (dot && dot <= close) {
        // A dotted field counts only with both parts filled: "[7.2]" gives 7 and 2, while "[.2]"
        // leaves the result and buffers of an earlier field.
        if (dot > p + 1 && close > dot + 1) {
          CopyPart(p + 1, size_t(dot - p - 1), first, firstSize);
          CopyPart(dot + 1, size_t(close - dot - 1), second, secondSize);
          result = 2;
        }
      } else if (close > p + 1) {
        CopyPart(p + 1, size_t(close - p - 1), first, firstSize);
        result = 1;
      }
      p = close + 1;
    } else if (*p == '\\') {
      size_t skip = 1;
      for (const char* escape : kEscapes) {
        if (std::strncmp(p, escape, std::strlen(escape)) == 0) {
          skip = std::strlen(escape);
          break;
        }
      }
      p += skip;
    } else {
      ++p;
    }
  }
  return result;
}

int VdxCompareDecimalStrings(const char* a, const char* b) {
  if (!a) a = "";
  if (!b) b = "";
  size_t na = std::strlen(a), nb = std::strlen(b);
  int result = 0;
  // Goes from the units up, so the highest differing digit has the last word: for 9 and 10 the
  // units say 1, then the tens say −1. Missing digits count as 0, so 007 equals 7.
  for (size_t k = 0; k < na || k < nb; ++k) {
    int da = k < na ? a[na - 1 - k] - '0' : 0;
    int db = k < nb ? b[nb - 1 - k] - '0' : 0;
    if (da > db) result = 1;
    else if (da < db) result = -1;
  }
  return result;
}

bool VdxIsCounterText(const char* text) {
  if (!text) return false;
  size_t n = std::strlen(text);
  if (n > 32) return false;
  for (size_t i = 0; i < n; ++i) {
    if (!IsDigit(text[i])) return false;
  }
  return true;
}

bool VdxIsImprintBitmapFile(const char* path) {
  if (!path || !*path) return false;
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  unsigned char head[14] = {}, info[40] = {};
  DWORD got1 = 0, got2 = 0;
  bool read = ReadFile(file, head, sizeof head, &got1, nullptr) && got1 == sizeof head &&
              ReadFile(file, info, sizeof info, &got2, nullptr) && got2 == sizeof info;
  CloseHandle(file);
  if (!read || head[0] != 'B' || head[1] != 'M') return false;
  // Assembles the little-endian fields of the info header: width at 4 and height at 8, with the
  // bits per pixel at 14.
  auto i32 = [&](int at) { return int32_t(uint32_t(info[at]) | uint32_t(info[at + 1]) << 8 | uint32_t(info[at + 2]) << 16 | uint32_t(info[at + 3]) << 24); };
  int32_t width = i32(4), height = i32(8);
  int bits = info[14] | info[15] << 8;
  return width == 12 && height <= 384 && bits == 1;
}

// Null puts the default box back.
VdxWarningBox VdxSetWarningBox(VdxWarningBox box) { return g_warning.exchange(box ? box : &DefaultWarning); }

VdxImprintConversion VdxConvertAddonText(const char* format, VdxLongC start, VdxLongC step, int32_t* error,
                                         bool showMessage) {
  (void)step;
  VdxImprintConversion c;
  char device[201] = {};
  CImpCounter counter;
  counter.Set(VdxFormatLong(start));
  // Four lines of 48 characters and three line feeds take 195 bytes, within the 200 that device
  // leaves beside its zero.
  CImpStrMaker maker(48, 4);
  switch (maker.Make(device, int(sizeof device), format ? format : "", &counter)) {
    case CImpStrMaker::OK: break;
    case CImpStrMaker::TOO_LONG: c.tooLong = true; break;
    case CImpStrMaker::DIGIT_OVER: break;  // the field shows the counter's last digits
    case CImpStrMaker::NO_MEMORY: c.noMemory = true; break;
    default: c.formatError = true; break;
  }
  // The text is kept on failure too; printed stays 0 on this path.
  c.device = device;
  if (error) *error = c.Failed() ? 1 : 0;
  if (showMessage && c.Failed()) ShowFirstFailure(c);
  return c;
}

// ---- strImprint

int32_t VdxImprintTextC::GetMaxLength() { return VdxSibling(*this, "bImpSmallFont").GetLong(0) != 0 ? 48 : 32; }

CStr VdxImprintTextC::MakeScannerAscii(const char* start, const char* step, int32_t* error, bool showMessage) {
  (void)step;
  VdxImprintConversion c = VdxConvertImprintText(GetAscii(), start, GetMaxLength() == 48,
                                                 VdxSibling(*this, "bImpUseYen").GetLong(0) != 0);
  {
    // Only the store is locked; the message box comes later, so it cannot hold up a thread calling
    // GetLastConversion.
    std::lock_guard<std::mutex> guard(m_lock);
    m_last = c;
  }
  if (error) *error = c.Failed() ? 1 : 0;
  if (showMessage && c.Failed()) ShowFirstFailure(c);
  return CStr(c.device.c_str());
}

CStr VdxImprintTextC::MakeScannerAsciiFromCounter(VdxLongC start, VdxLongC step, int32_t* error, bool showMessage) {
  return MakeScannerAscii(VdxFormatLong(start), VdxFormatLong(step), error, showMessage);
}

VdxImprintConversion VdxImprintTextC::GetLastConversion() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_last;
}
