/*
 * Converts between decimal text and numbers. Both parse functions share one scanner and differ on
 * trouble: VdxParseLong turns a missing number into 0 and saturates, while VdxParseLeadingLong
 * refuses both cases. The formatters build their text in local storage and return it as a CStr.
 */
#include "value_text.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <string>

namespace {

// The number at the start of a text; false without digits. `overflow` tells a number beyond 32
// bits, whose value is then saturated.
bool ParseLeading(const char* text, int32_t* value, bool* overflow) {
  *overflow = false;
  if (!text) return false;
  const char* p = text;
  while (*p && std::isspace((unsigned char)*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  if (!std::isdigit((unsigned char)*p)) return false;
  int64_t v = 0;
  while (std::isdigit((unsigned char)*p)) {
    // Digits past this bound are consumed but not added, so v never exceeds 21474836489 and cannot
    // overflow 64 bits however long the text is.
    if (v <= int64_t(INT32_MAX) + 1) v = v * 10 + (*p - '0');
    ++p;
  }
  if (negative) v = -v;
  // Checked after the sign is applied: -2147483648 fits, while 2147483648 becomes 2147483647 with
  // overflow set.
  if (v > INT32_MAX) v = INT32_MAX, *overflow = true;
  if (v < INT32_MIN) v = INT32_MIN, *overflow = true;
  *value = int32_t(v);
  return true;
}

}  // namespace

int32_t VdxParseLong(const char* text) {
  int32_t value = 0;
  bool overflow = false;
  return ParseLeading(text, &value, &overflow) ? value : 0;
}

bool VdxParseLeadingLong(const char* text, int32_t* value) {
  int32_t v = 0;
  bool overflow = false;
  if (!ParseLeading(text, &v, &overflow) || overflow) return false;
  if (value) *value = v;
  return true;
}

CStr VdxFormatLong(int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", int(value));
  return CStr(text);
}

CStr VdxFormatDouble(double value) {
  // Wide enough for the largest double, which has 309 digits before the point.
  char text[400];
  std::snprintf(text, sizeof text, "%f", value);
  return CStr(text);
}

CStr VdxFormatNumbers(const char* format, const int32_t* values, int count) {
  std::string out;
  int next = 0;
  for (const char* p = format ? format : ""; *p; ++p) {
    if (p[0] == '%' && p[1] == 'd') {
      // With "%d%% (%d)" and the single value 9 the result is "9% (0)".
      out += std::to_string(next < count ? values[next] : 0);
      ++next;
      ++p;
    } else if (p[0] == '%' && p[1] == '%') {
      out += '%';
      ++p;
    } else {
      out += *p;
    }
  }
  return CStr(out.c_str());
}
