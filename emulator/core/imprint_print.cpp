/*
 * Expands the imprint string of a text layer into the text to print, then advances the counter
 * field inside that same layer. The scan copies plain characters, replaces escapes and notes where
 * the first digit field lies. The step is added only after the scan, so the returned text carries
 * the count from before the advance, and a second call on the same layer prints the next number.
 */
#include "imprint_print.h"

#include <cstdio>
#include <cstring>

namespace kt_emu {

namespace {

const size_t kString = 223, kStringSize = 96, kStep = 13, kStepSize = 32;

// Takes off whole years, then whole months, until the rest fits. Day 59 gives 29 February 2000: 59
// - 31 leaves 28, which is below the leap month's 29.
void CivilDate(uint64_t days, int& year, int& month, int& day) {
  year = 2000;
  for (;;) {
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const uint64_t length = leap ? 366 : 365;
    if (days < length) break;
    days -= length;
    ++year;
  }
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int lengths[12] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  month = 0;
  while (days >= uint64_t(lengths[month])) days -= uint64_t(lengths[month++]);
  ++month;
  day = int(days) + 1;
}

}  // namespace

std::string PrintImprintLayer(std::array<uint8_t, 320>& layer, uint64_t nowMs) {
  const uint8_t* s = &layer[kString];
  // The string ends at its first zero byte, or after 96 bytes when it has none.
  size_t n = 0;
  while (n < kStringSize && s[n]) ++n;
  const uint64_t seconds = nowMs / 1000;
  int year, month, day;
  CivilDate(seconds / 86400, year, month, day);
  char time[16], mdy[16], dmy[16], ymd[16];
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", int(seconds / 3600 % 24), int(seconds / 60 % 60),
                int(seconds % 60));
  std::snprintf(mdy, sizeof mdy, "%02d/%02d/%04d", month, day, year);
  std::snprintf(dmy, sizeof dmy, "%02d/%02d/%04d", day, month, year);
  std::snprintf(ymd, sizeof ymd, "%04d/%02d/%02d", year, month, day);
  const struct {
    const char* token;
    const char* text;
  } escapes[] = {{"TIME", time}, {"MDY", mdy}, {"DMY", dmy}, {"YMD", ymd}};

  std::string out;
  size_t field = 0, width = 0;  // where the counter field's digits lie in the layer
  for (size_t i = 0; i < n;) {
    // A backslash that is the string's last character fails this test and is printed as itself.
    if (s[i] == '\\' && i + 1 < n) {
      bool token = false;
      for (const auto& e : escapes) {
        const size_t k = std::strlen(e.token);
        if (i + 1 + k <= n && std::memcmp(s + i + 1, e.token, k) == 0) {
          out += e.text;
          i += 1 + k;
          token = true;
          break;
        }
      }
      if (!token) {
        out += char(s[i + 1]);
        i += 2;
      }
      continue;
    }
    // Only the first digit field counts; "[]" and later fields print with their brackets.
    if (s[i] == '[' && width == 0) {
      size_t j = i + 1;
      while (j < n && s[j] >= '0' && s[j] <= '9') ++j;
      if (j < n && s[j] == ']' && j > i + 1) {
        field = kString + i + 1;
        width = j - i - 1;
        out.append(reinterpret_cast<const char*>(s + i + 1), width);
        i = j + 1;
        continue;
      }
    }
    out += char(s[i]);
    ++i;
  }
  if (width > 0) {
    // The step, right-aligned to the field; its digits beyond the field's width are dropped.
    uint8_t step[kStepSize];
    size_t stepDigits = 0;
    // Characters other than digits are skipped, so blanks around the step do no harm.
    for (size_t k = 0; k < kStepSize && layer[kStep + k]; ++k)
      if (layer[kStep + k] >= '0' && layer[kStep + k] <= '9') step[stepDigits++] = uint8_t(layer[kStep + k] - '0');
    if (stepDigits == 0) step[stepDigits++] = 1;
    int carry = 0;
    // Adds from the last digit leftwards: 998 with step 5 becomes 003, the final carry being
    // dropped.
    for (size_t k = 0; k < width; ++k) {
      uint8_t& digit = layer[field + width - 1 - k];
      const int add = k < stepDigits ? step[stepDigits - 1 - k] : 0;
      const int sum = (digit - '0') + add + carry;
      digit = uint8_t('0' + sum % 10);
      carry = sum / 10;
    }
  }
  return out;
}

}  // namespace kt_emu
