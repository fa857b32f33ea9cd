/*
 * Turns parameter values into the text kept in the INI file and back, and splits the lines of a
 * ".SDKAPI" section. The functions share no changing state, so they can be called in any order.
 * VdxIniParseLong holds the number rules for the scalar readers: VdxIniParseRat calls it for both
 * parts and VdxIniParseLength once, each with its own answer to a failure. Result pointers may be
 * null, and they are written only once the parse has succeeded.
 */
#include "ini_text.h"

#include <cctype>
#include <cstring>

#include "rat_math.h"
#include "value_text.h"

CStr VdxIniEncodeText(const char* text) {
  CStr out;
  if (!text) return out;
  for (const char* p = text; *p; ++p) {
    if (p[0] == '\r' && p[1] == '\n') {
      out.Append(char(0xFF));
      // Steps over the line feed as well; otherwise one line break would be stored as two 0xFF
      // bytes.
      ++p;
    } else if (p[0] == '\r' || p[0] == '\n') {
      out.Append(char(0xFF));
    } else {
      out.Append(*p);
    }
  }
  return out;
}

CStr VdxIniDecodeText(const char* text) {
  CStr out;
  if (!text) return out;
  for (const char* p = text; *p; ++p) {
    if (static_cast<unsigned char>(*p) == 0xFF) {
      out.Append("\r\n");
    } else {
      out.Append(*p);
    }
  }
  return out;
}

CStr VdxIniFormatRat(const tagRATVAL& value) {
  CRat r = vdxrat::Normalized(value);
  CStr out = VdxFormatLong(r.numerator);
  if (r.numerator != 0 && r.denominator != 1) {
    out.Append('/');
    out.Append(VdxFormatLong(r.denominator));
  }
  return out;
}

bool VdxIniParseLong(const char* text, int32_t* value) {
  int32_t v = 0;
  if (!VdxParseLeadingLong(text, &v)) {
    if (VdxParseLong(text) != 0) return false;  // digits, but beyond 32 bits
    v = 0;
  }
  if (value) *value = v;
  return true;
}

bool VdxIniParseRat(const char* text, CRat* value) {
  CStr cut(text ? text : "");
  if (cut.GetLength() > 31) cut = cut.Left(31);
  const char* t = cut;
  int32_t numerator = 0, denominator = 1;
  if (!VdxIniParseLong(t, &numerator)) return false;
  if (const char* slash = std::strchr(t, '/')) {
    if (!VdxIniParseLong(slash + 1, &denominator)) return false;
  }
  // Must come before the normalising: "5/0" goes on as 0/1.
  if (denominator == 0) numerator = 0, denominator = 1;
  if (value) *value = vdxrat::Normalized(numerator, denominator);
  return true;
}

int32_t VdxIniParseLength(const char* text, int32_t arraySize) {
  int32_t length = 0;
  if (!VdxIniParseLong(text, &length) || length < 0 || length > arraySize) return arraySize;
  return length;
}

CStr VdxIniFormatArray(const int32_t* values, int32_t count) {
  CStr out;
  for (int32_t i = 0; values && i < count; ++i) {
    if (i) out.Append(' ');
    out.Append(VdxFormatLong(values[i]));
  }
  return out;
}

std::vector<int32_t> VdxIniParseArray(const char* text, int32_t maxItems) {
  std::vector<int32_t> items;
  if (!text || !*text) return items;
  const char* p = text;
  while (int64_t(items.size()) < maxItems) {
    const char* blank = std::strchr(p, ' ');
    size_t length = blank ? size_t(blank - p) : std::strlen(p);
    int32_t item = 0;
    VdxParseLeadingLong(CStr(p, int(length)), &item);
    items.push_back(item);
    // Tested after the push, so a trailing blank still yields an item: "1 2 " gives 1, 2 and 0
    // when maxItems allows three.
    if (!blank) break;
    p = blank + 1;
  }
  return items;
}

CStr VdxIniNameFromModulePath(const char* modulePath) {
  CStr path(modulePath ? modulePath : "");
  int dot = path.ReverseFind('.');
  int slash = path.ReverseFind('\\');
  // A dot in a folder name doesn't count: in "C:\a.b\drv" the dot is at 4 and the last backslash
  // at 6, so nothing is cut.
  if (dot > slash) path = path.Left(dot);
  path.Append(".INI");
  return path;
}

VdxSdkApiLine VdxParseSdkApiLine(const char* line, CStr* name, CStr* value) {
  const char* equals = line ? std::strchr(line, '=') : nullptr;
  if (!equals) return VDX_SDKAPI_SKIP;
  CStr key(line, int(equals - line));
  key.TrimLeft();
  key.TrimRight();
  if (key.IsEmpty() || key.GetAt(0) == ';') return VDX_SDKAPI_SKIP;
  if (name) *name = key;
  CStr text(equals + 1);
  if (value) *value = text.IsEmpty() ? CStr("Default") : text;
  static const char kMessageBox[] = "messagebox";
  if (key.GetLength() == int(sizeof kMessageBox - 1)) {
    bool same = true;
    for (int i = 0; i < key.GetLength() && same; ++i) {
      // The cast keeps bytes above 127 from reaching tolower as negative numbers, which it doesn't
      // accept.
      same = std::tolower((unsigned char)key.GetAt(i)) == kMessageBox[i];
    }
    if (same) return VDX_SDKAPI_MESSAGEBOX;
  }
  return VDX_SDKAPI_SET;
}
