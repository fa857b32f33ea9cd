#include "value_text.h"

#include <cctype>
#include <climits>
#include <cstdio>

int32_t VdxParseLong(const char* text) {
  if (!text) return 0;
  const char* p = text;
  while (*p && std::isspace((unsigned char)*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  int64_t v = 0;
  while (std::isdigit((unsigned char)*p)) {
    if (v <= int64_t(INT32_MAX) + 1) v = v * 10 + (*p - '0');
    ++p;
  }
  if (negative) v = -v;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return int32_t(v);
}

CStr VdxFormatLong(int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", int(value));
  return CStr(text);
}

CStr VdxFormatDouble(double value) {
  char text[400];
  std::snprintf(text, sizeof text, "%f", value);
  return CStr(text);
}
