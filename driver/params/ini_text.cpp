#include "ini_text.h"

#include <cstring>

#include "rat_math.h"
#include "value_text.h"

CStr VdxIniEncodeText(const char* text) {
  CStr out;
  if (!text) return out;
  for (const char* p = text; *p; ++p) {
    if (p[0] == '\r' && p[1] == '\n') {
      out.Append(char(0xFF));
      ++p;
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

CRat VdxIniParseRat(const char* text) {
  CStr cut(text ? text : "");
  if (cut.GetLength() > 31) cut = cut.Left(31);
  const char* t = cut;
  int32_t numerator = VdxParseLong(t);
  int32_t denominator = 1;
  if (const char* slash = std::strchr(t, '/')) denominator = VdxParseLong(slash + 1);
  return vdxrat::Normalized(numerator, denominator);
}

CStr VdxIniFormatArray(const int32_t* values, int32_t count) {
  CStr out;
  for (int32_t i = 0; values && i < count; ++i) {
    if (i) out.Append(' ');
    out.Append(VdxFormatLong(values[i]));
  }
  return out;
}

std::vector<int32_t> VdxIniParseArray(const char* text) {
  std::vector<int32_t> items;
  if (!text || !*text) return items;
  const char* p = text;
  for (;;) {
    const char* blank = std::strchr(p, ' ');
    size_t length = blank ? size_t(blank - p) : std::strlen(p);
    items.push_back(VdxParseLong(CStr(p, int(length))));
    if (!blank) break;
    p = blank + 1;
  }
  return items;
}

CStr VdxIniNameFromModulePath(const char* modulePath) {
  CStr path(modulePath ? modulePath : "");
  int dot = path.ReverseFind('.');
  int slash = path.ReverseFind('\\');
  if (dot > slash) path = path.Left(dot);
  path.Append(".INI");
  return path;
}
