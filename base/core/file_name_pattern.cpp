/*
 * Walks the pattern once, copying it character by character, and hands a rebuilt copy of its first
 * integer conversion to snprintf. ConversionLength measures that conversion and rebuilds it
 * without the length modifier; when it returns 0, the '%' is copied as plain text.
 */
#include "file_name_pattern.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Length of the integer conversion at p (p[0] == '%'), or 0 when there is none.
size_t ConversionLength(const char* p, std::string* spec) {
  size_t i = 1;
  std::string s = "%";
  while (p[i] && std::strchr("-+ #0", p[i])) s += p[i++];
  size_t digits = 0;
  while (p[i] >= '0' && p[i] <= '9') {
    s += p[i++];
    if (++digits > 3) return 0;  // widths beyond 999 make no file name
  }
  if (p[i] == '.') {
    s += p[i++];
    digits = 0;
    while (p[i] >= '0' && p[i] <= '9') {
      s += p[i++];
      if (++digits > 3) return 0;
    }
  }
  // A single modifier is skipped, so "%lld" stops at its second 'l' and stays literal text.
  if (p[i] == 'h' || p[i] == 'l') ++i;  // the number is passed as an int either way
  if (!p[i] || !std::strchr("diuxXo", p[i])) return 0;
  s += p[i++];
  *spec = s;
  return i;
}

}  // namespace

bool FormatFileNamePattern(const char* pattern, int32_t number, char* out, size_t size) {
  if (!out || size == 0) return false;
  out[0] = '\0';
  if (!pattern) return false;
  std::string name;
  bool converted = false;
  for (const char* p = pattern; *p;) {
    std::string spec;
    size_t n = 0;
    if (*p == '%' && !converted) n = ConversionLength(p, &spec);
    if (n) {
      // Width and precision have at most three digits each, so a conversion gives little more than
      // 1000 characters.
      char digits[1100];
      int len = snprintf(digits, sizeof digits, spec.c_str(), static_cast<int>(number));
      if (len < 0 || static_cast<size_t>(len) >= sizeof digits) return false;
      name.append(digits, static_cast<size_t>(len));
      converted = true;
      p += n;
    } else {
      name += *p++;
    }
    // Equality fails too, because the terminator needs a place.
    if (name.size() >= size) return false;
  }
  std::memcpy(out, name.c_str(), name.size() + 1);
  return true;
}
