// The imprint and add-on parameters: the public texts that check their format, the counter texts
// and their marks, the add-on font and bitmap.
#include <cstring>

#include "imprint_text.h"
#include "param_log.h"
#include "tag_rules.h"
#include "vdx_status.h"

namespace {

typedef VdxRuleLongC R;
typedef VdxRuleAsciiC A;

// Texts whose cell reads as a counter's start ("0") or step ("1") while empty.
template <char Empty>
CStr CounterText(A& t) {
  CStr text = t.Cell();
  if (text.IsEmpty()) {
    const char digits[2] = {Empty, 0};
    return CStr(digits);
  }
  return text;
}

// A counter text takes only digits (at most 32); anything else leaves the old text.
void SetCounter(A& t, const char* text) {
  if (VdxIsCounterText(text)) t.SetCell(text);
}

// A bitmap file name is kept only when the file is a bitmap the imprinter can use.
void SetBitmapFile(A& t, const char* path) {
  if (VdxIsImprintBitmapFile(path)) t.SetCell(path);
}

// The public imprint text: kept only when it converts without a failure.
void SetImprintApi(A& t, const char* text) {
  VdxTagBaseC& inner = t.Of("strImprint");
  VdxImprintTextC* imprint = dynamic_cast<VdxImprintTextC*>(&inner);
  inner.SaveValue();
  int32_t error = 0;
  try {
    inner.SetAscii(text ? text : "");
    if (imprint) imprint->MakeScannerAscii("0", "0", &error, false);
  } catch (...) {
    inner.RestoreValue();
    throw;
  }
  if (error) {
    inner.RestoreValue();
    throw int(VDX_BADPARM);
  }
  inner.FlushValue();
}

// The public add-on text: kept only when it converts without a failure.
void SetAddonApi(A& t, const char* text) {
  VdxTagBaseC& inner = t.Of("strAddon");
  inner.SaveValue();
  int32_t error = 0;
  try {
    inner.SetAscii(text ? text : "");
    VdxConvertAddonText(inner.GetAscii(), 0, 0, &error, false);
  } catch (...) {
    inner.RestoreValue();
    throw;
  }
  if (error) {
    inner.RestoreValue();
    throw int(VDX_BADPARM);
  }
  inner.FlushValue();
}

VdxLongC HighNibble(R& t) { return t.Of("nAddonCharFont").GetLong(0) & 0xF0; }

const VdxLongRule kLongRules[] = {
    VdxLongRule("nAddonCharFont").Set([](R& t, VdxLongC v, int32_t i) {
      VdxParamLogPrintf("CVdxSetting::nAddonCharFontC::SetLong lValue=%x\n", unsigned(v));
      t.Of("bAddonUpdate").SetLong(1, 0);
      t.SetCell(v, i);
    }),
    VdxLongRule("bAddonSmallFont")
        .Get([](R& t, int32_t) { return VdxLongC(HighNibble(t) == 0x20 ? 1 : 0); })
        .Set([](R& t, VdxLongC v, int32_t) {
          VdxTagBaseC& font = t.Of("nAddonCharFont");
          VdxLongC f = font.GetLong(0);
          if (v != 0 && (f & 0xF0) == 0x10) font.SetLong((f & 0x0F) | 0x20, 0);
          else if (v == 0 && (f & 0xF0) != 0x10) font.SetLong((f & 0x0F) | 0x10, 0);
        }),
};

const VdxAsciiRule kAsciiRules[] = {
    VdxAsciiRule("strImprintApi")
        .Get([](A& t) { return t.Of("strImprint").GetAscii(); })
        .Set(&SetImprintApi),
    VdxAsciiRule("strAddonApi")
        .Get([](A& t) { return t.Of("strAddon").GetAscii(); })
        .Set(&SetAddonApi),
    VdxAsciiRule("strAddonCounterStart").Get(&CounterText<'0'>).Set([](A& t, const char* text) {
      if (!VdxIsCounterText(text)) return;
      t.SetCell(text);
      t.Of("bAddonUpdate").SetLong(1, 0);
      t.Of("bAddonResetCounter").SetLong(1, 0);
    }),
    VdxAsciiRule("strAddonCounterStep").Get(&CounterText<'1'>).Set([](A& t, const char* text) {
      if (!VdxIsCounterText(text)) return;
      bool changed = std::strcmp(t.Cell(), text) != 0;
      t.SetCell(text);
      t.Of("bAddonUpdate").SetLong(changed ? 1 : 0, 0);
    }),
    VdxAsciiRule("strImpCounterStart").Get(&CounterText<'0'>).Set(&SetCounter),
    VdxAsciiRule("strImpCounterStep").Get(&CounterText<'1'>).Set(&SetCounter),
    VdxAsciiRule("strAddonBmpFile").Set(&SetBitmapFile),
    VdxAsciiRule("strImpBmpFile").Set(&SetBitmapFile),
};

}  // namespace

const VdxLongRule* VdxImprintLongRules(size_t* count) {
  *count = sizeof kLongRules / sizeof kLongRules[0];
  return kLongRules;
}

const VdxAsciiRule* VdxImprintAsciiRules(size_t* count) {
  *count = sizeof kAsciiRules / sizeof kAsciiRules[0];
  return kAsciiRules;
}
