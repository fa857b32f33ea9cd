// The driver INI file keys of one parameter.
#include <cstring>
#include <vector>

#include "ini_file.h"
#include "ini_text.h"
#include "param_log.h"
#include "rat_math.h"
#include "tag_base.h"
#include "tag_typed.h"
#include "value_text.h"

namespace {

CStr WindowKey(const char* member, int32_t window) {
  CStr key;
  key.Format("%s(%d)", member, int(window));
  return key;
}

// Runs `perKey` with the key of every cell: the member name, or for a per-window tag the member
// name with each window number, the window selected (under the selector's lock) meanwhile.
template <class PerKey>
void ForEachKey(VdxTagBaseC& tag, PerKey perKey) {
  const VdxWindowMap* map = tag.GetWindowMapRecord();
  if (!map) {
    perKey(CStr(tag.GetMemberName()));
    return;
  }
  CVdxWindowWalk walk(map->selector);
  for (int32_t i = 0; i < map->windowCount; ++i) {
    int32_t window = map->lowestWindow + i;
    walk.Select(window);
    perKey(WindowKey(tag.GetMemberName(), window));
  }
}

// Values a file may not store although the cell could hold them: a resolution below 1 (the
// layers cannot scan with it).
bool FileValueAllowed(VdxTagBaseC& tag, int32_t value) {
  const char* member = tag.GetMemberName();
  const bool resolution = std::strcmp(member, "wXResolution") == 0 || std::strcmp(member, "wYResolution") == 0;
  return !resolution || value > 0;
}

bool IsIntegerArray(VdxTagBaseC& tag) {
  int32_t type = tag.GetType();
  return type != VDX_TYPE_TEXT && type != VDX_TYPE_RAT && tag.IsArray();
}

}  // namespace

bool VdxTagBaseC::SaveToIni(const char* section, const char* file) {
  CVdxIniFile ini(file);
  bool ok = true;
  ForEachKey(*this, [&](const CStr& key) {
    CStr value;
    if (IsIntegerArray(*this)) {
      int32_t n = GetArrayLength();
      ok = ini.WriteString(section, key + ".Length", VdxFormatLong(n)) && ok;
      std::vector<int32_t> values(size_t(n > 0 ? n : 0));
      for (int32_t i = 0; i < n; ++i) values[size_t(i)] = GetCellLong(i);
      value = VdxIniFormatArray(values.data(), n);
    } else {
      switch (GetType()) {
        case VDX_TYPE_TEXT: value = VdxIniEncodeText(GetCellAscii()); break;
        case VDX_TYPE_RAT: value = VdxIniFormatRat(GetCellRat(0)); break;
        default: value = VdxFormatLong(GetCellLong(0)); break;
      }
    }
    ok = ini.WriteString(section, key, value) && ok;
  });
  return ok;
}

// Values are stored through the cell layer: no validation, no value rule, except that a resolution
// below 1 is skipped. A number without digits reads as 0; one beyond 32 bits leaves the cell as it
// was.
void VdxTagBaseC::LoadFromIni(const char* section, const char* file) {
  CVdxIniFile ini(file);
  ForEachKey(*this, [&](const CStr& key) {
    CStr text;
    if (IsIntegerArray(*this)) {
      // The length never exceeds the parameter's array size (callers' buffers hold that many).
      int32_t length = GetArraySize();
      if (ini.Read(section, key + ".Length", &text)) length = VdxIniParseLength(text, GetArraySize());
      SetArrayLength(length);
      if (ini.Read(section, key, &text)) {
        int32_t n = GetArrayLength();
        std::vector<int32_t> items = VdxIniParseArray(text, n);
        for (size_t i = 0; i < items.size(); ++i) SetCellLong(items[i], int32_t(i));
      }
      return;
    }
    if (!ini.Read(section, key, &text)) return;  // a missing key keeps the value
    switch (GetType()) {
      case VDX_TYPE_TEXT:
        SetCellAscii(VdxIniDecodeText(text));
        break;
      case VDX_TYPE_RAT: {
        CRat value;
        if (VdxIniParseRat(text, &value)) SetCellRat(value, 0);
        break;
      }
      default: {
        int32_t value = 0;
        if (!VdxIniParseLong(text, &value)) break;
        if (FileValueAllowed(*this, value)) SetCellLong(value, 0);
        else VdxParamLogPrintf("%s=%s: not a value of the parameter; skipped\n", static_cast<const char*>(key),
                               static_cast<const char*>(text));
        break;
      }
    }
  });
}
