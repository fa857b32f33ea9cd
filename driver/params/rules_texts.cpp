// The texts the settings dialogs show: the names of values (a table per parameter, as data), the
// names composed from pieces, and the value texts of the parameters that format their own. Every
// text is a new value of the caller's own; none lives in a buffer that the next text overwrites.
#include <cstring>
#include <string>

#include "tag_rules.h"
#include "text_tables.h"
#include "value_text.h"

namespace {

// Supplies the wording for parameter values in three ways: fixed tables that map a number to a
// key, names joined from pieces, and rules that format a parameter's own value or its choices. A
// table is found by member name and then asked about a value; a value without a row falls back to
// its number, to "None" or to an empty text. Table texts pass through VdxLookupText, so the
// strings serve both as translation keys and as the text shown while no lookup is installed. The
// rules read other parameters through the one they are called with, so a text follows the current
// settings.
typedef VdxRuleLongC R;

// ---- the tables of value names

#define VDX_ROWS(name) const VdxTextRow name[]
// The row count comes from sizeof, so rows must be the array itself; a pointer would compile and
// give a wrong count.
#define VDX_TABLE(member, rows, fallback) {member, rows, sizeof rows / sizeof rows[0], fallback}

VDX_ROWS(kPrintOrder) = {{0, "Left to Right"}, {1, "Right to Left"}};
VDX_ROWS(kLongPaper) = {{230, "Standard"}, {2000, "2000 mm"}};
VDX_ROWS(kFeeder) = {{0, "Simplex"}, {1, "Duplex"}};
// The side forms name mode 11 "Enhanced", the mode itself and its dialog form "Enhancement".
VDX_ROWS(kModeSide) = {{1, "Black and White"},        {2, "Error Diffusion"},    {14, "Adaptive Threshold"},
                       {11, "Advanced Text Enhanced"}, {15, "Auto Binarization"}, {16, "Fine Text Filtering"},
                       {3, "16-level Gray"},           {4, "256-level Gray"},     {8, "24-bit Color"}};
VDX_ROWS(kMode) = {{1, "Black and White"},           {2, "Error Diffusion"},    {14, "Adaptive Threshold"},
                   {11, "Advanced Text Enhancement"}, {15, "Auto Binarization"}, {16, "Fine Text Filtering"},
                   {3, "16-level Gray"},              {4, "256-level Gray"},     {8, "24-bit Color"}};
VDX_ROWS(kTextEnhance) = {{0, "None"},      {1, "Tressline"},         {3, "New Tressline"},
                          {2, "ZuzavOra"}, {4, "Dynamic Threshold"}, {5, "Sobel Edge"}};
VDX_ROWS(kAddonFont) = {{16, "Large - High Quality"}, {17, "Large - Normal"}, {19, "Large - Economy"},
                        {32, "Small - High Quality"}, {33, "Small - Normal"}, {35, "Small - Economy"}};
VDX_ROWS(kRotation) = {{0, "0 degrees"}, {1, "90 degrees"}, {2, "180 degrees"}, {3, "270 degrees"}};
VDX_ROWS(kCompression) = {{3, "MMR"}, {4, "JPEG"}, {0, "None"}};
VDX_ROWS(kDeskew) = {{0, "None"}, {2, "by Image"}};
VDX_ROWS(kFeeding) = {{0, "Standard Feeding"}, {1, "Panel-Feeding"}, {2, "Automatic Feeding"}, {4, "Manual Feeding"}};
VDX_ROWS(kImpFont) = {{0, "Normal size"}, {1, "Small size"}};
VDX_ROWS(kImpYFrom) = {{0, "Leading Edge"}, {1, "Trail Edge"}};
VDX_ROWS(kUnit) = {{1, "mm"}, {2, "inch"}};
VDX_ROWS(kMicrType) = {{13, "E13B"}, {7, "CMC7"}};
VDX_ROWS(kMicrE13B) = {{1, "Ascii"}, {2, "Xerox"}, {3, "Peple Soft"}};
VDX_ROWS(kMicrSpace) = {{1, "MICR with removed spaces."}, {0, "MICR with spaces."}};
VDX_ROWS(kOcrFont) = {{0, "None"},  {1, "OCR-A"}, {2, "OCR-B"}, {13, "E13B"}, {21, "Check Writer~font"},
                      {20, "Universal Character"}};
// Has no row for 0, unlike kOcrFont. nOcrFontDisp still shows 0 as "None", through the fallback of
// its table.
VDX_ROWS(kOcrFontDisp) = {{1, "OCR-A"}, {2, "OCR-B"}, {13, "E13B"}, {21, "Check Writer~font"},
                          {20, "Universal Character"}};
VDX_ROWS(kOcrSpace) = {{1, "OCR with removed spaces."}, {0, "OCR with spaces."}};
VDX_ROWS(kOrientation) = {{1, "Horizontal"}, {2, "Vertical"}};

// Joins a member name to its rows and to the fallback for values without a row. Parameters with
// the same vocabulary share one array: an edit to kMode reaches lMode and lModeDisp, an edit to
// kModeSide reaches lModeFront and lModeBack. Of a name entered twice, the search would find the
// first entry alone.
const VdxTextTable kTables[] = {
    VDX_TABLE("bImpPrintOrderRev", kPrintOrder, VDX_SHOW_NUMBER),
    VDX_TABLE("lCurrentLongPaperLength", kLongPaper, VDX_SHOW_NUMBER),
    VDX_TABLE("lFeeder", kFeeder, VDX_SHOW_NUMBER),
    VDX_TABLE("lFeederDisp", kFeeder, VDX_SHOW_NUMBER),
    VDX_TABLE("lModeBack", kModeSide, VDX_SHOW_NUMBER),
    VDX_TABLE("lMode", kMode, VDX_SHOW_NUMBER),
    VDX_TABLE("lModeDisp", kMode, VDX_SHOW_NUMBER),
    VDX_TABLE("lModeFront", kModeSide, VDX_SHOW_NUMBER),
    VDX_TABLE("lTextEnhanceMethodBack", kTextEnhance, VDX_SHOW_NUMBER),
    VDX_TABLE("lTextEnhanceMethod", kTextEnhance, VDX_SHOW_NUMBER),
    VDX_TABLE("lTextEnhanceMethodFront", kTextEnhance, VDX_SHOW_NUMBER),
    VDX_TABLE("nAddonCharFont", kAddonFont, VDX_SHOW_NUMBER),
    VDX_TABLE("nAddonCharRot", kRotation, VDX_SHOW_NUMBER),
    VDX_TABLE("nCompression", kCompression, VDX_SHOW_NUMBER),
    VDX_TABLE("nDeskew", kDeskew, VDX_SHOW_NUMBER),
    VDX_TABLE("nFeedingOption", kFeeding, VDX_SHOW_NUMBER),
    VDX_TABLE("nImpCharFont", kImpFont, VDX_SHOW_NUMBER),
    VDX_TABLE("nImpCharRot", kRotation, VDX_SHOW_NUMBER),
    VDX_TABLE("nImpYPosFrom", kImpYFrom, VDX_SHOW_NONE),
    VDX_TABLE("nMeasureUnit", kUnit, VDX_SHOW_NUMBER),
    VDX_TABLE("nMicrDataType", kMicrType, VDX_SHOW_EMPTY),
    VDX_TABLE("nMicrE13BPosition", kMicrE13B, VDX_SHOW_EMPTY),
    VDX_TABLE("nMicrSpaceFormat", kMicrSpace, VDX_SHOW_EMPTY),
    VDX_TABLE("nOcrFont", kOcrFont, VDX_SHOW_EMPTY),
    VDX_TABLE("nOcrFontDisp", kOcrFontDisp, VDX_SHOW_NONE),
    VDX_TABLE("nOcrSpaceFormat", kOcrSpace, VDX_SHOW_EMPTY),
    VDX_TABLE("nPaperOrientation", kOrientation, VDX_SHOW_NUMBER),
};

// ---- composed names and formatted value texts

CStr Number(VdxLongC v) { return VdxFormatLong(v); }

CStr Localized(const CStr& key) { return VdxLookupText(key); }

// Values 238 to 241 are the front channels and 242 to 245 the back ones, four per side in the
// order of kChannels. For 243 the side is "Back" and (243 - 238) % 4 = 1 picks "Red", which gives
// "Back - Red".
CStr GammaChannelText(VdxLongC v) {
  static const char* const kChannels[] = {"Gray", "Red", "Green", "Blue"};
  // This check also keeps the index below from going negative, since % keeps the sign of its left
  // operand.
  if (v < 238 || v > 245) return Localized(Number(v));
  std::string joined = static_cast<const char*>(VdxLookupText(v < 242 ? "Front" : "Back"));
  joined += static_cast<const char*>(VdxLookupText(" - "));
  joined += static_cast<const char*>(VdxLookupText(kChannels[(v - 238) % 4]));
  // The joined text is looked up again as a key of its own, so a translation of the whole name can
  // take the place of the translated pieces.
  return VdxLookupText(joined.c_str());
}

// The characters that stand for the code line's symbols; not localized.
CStr SymbolSetText(R& t, VdxLongC v) {
  // With type 7, sets 2 and 3 have a fifth character; set 1 has the same four for both types. A
  // value outside 1 to 3 gives an empty text.
  bool cmc7 = t.Of("nMicrDataType").GetLong(0) == 7;
  switch (v) {
    case 1: return CStr("-#$%");
    case 2: return CStr(cmc7 ? ":;<=>" : ":;<=");
    case 3: return CStr(cmc7 ? "ABCDE" : "ABCD");
    default: return CStr();
  }
}

// "Auto" (localized) while `automatic`, else the name of the current value.
CStr AutoOr(R& t, bool automatic) { return automatic ? VdxLookupText("Auto") : t.PlainValueText(); }

// A format filled with the least and the largest value of another parameter's current choice.
CStr ChoiceSpan(R& t, const char* format, const char* member) {
  // The choice is fetched anew for each text, so the span follows limits that depend on other
  // parameters. If nAddonCounterStep runs from 0 to 255, the format "(%d-%d)" gives "(0-255)".
  CChoicePtr c = t.Of(member).GetChoice();
  const VdxLongC span[2] = {c->GetLong(VDX_CHOICE_FIRST), c->GetLong(VDX_CHOICE_LAST)};
  return VdxFormatNumbers(format, span, 2);
}

// The key is looked up before the number goes in: a translation is filed under "%d msec", not
// under a text with digits in it, and has to keep the placeholder.
CStr LocalizedFormat(const char* key, VdxLongC v) { return VdxFormatNumbers(VdxLookupText(key), &v, 1); }

// ChoiceText hooks receive the value to name, which need not be the current one; ValueText hooks
// fetch the current value themselves.
const VdxLongRule kLongRules[] = {
    VdxLongRule("nGammaIndex").ChoiceText([](R&, VdxLongC v) { return GammaChannelText(v); }),
    VdxLongRule("nSymbolCharacter").ChoiceText(&SymbolSetText),
    VdxLongRule("nBrightnessManual").ValueText([](R& t) {
      // The flag decides here, not the stored number, so a manual value kept behind the automatic
      // setting stays out of sight.
      return AutoOr(t, t.Of("bBrightnessAuto").GetLong(0) != 0);
    }),
    VdxLongRule("nContrastManual").ValueText([](R& t) { return AutoOr(t, !t.IsAvailable()); }),
    VdxLongRule("nAutoStartWaitTimer").ValueText([](R& t) {
      // An empty text, not 0, marks the timer as unavailable.
      return t.IsAvailable() ? LocalizedFormat("%d msec", t.GetLong(0)) : CStr();
    }),
    VdxLongRule("lInkRemain").ValueText([](R& t) {
      // A negative level means there is no percentage to show; the dashes bypass the lookup. Zero
      // is a real level and is shown as a number.
      VdxLongC percent = t.GetLong(0);
      return percent < 0 ? CStr("----") : LocalizedFormat("%d %%", percent);
    }),
    VdxLongRule("nAddonCounterStepRange").ValueText([](R& t) {
      return ChoiceSpan(t, "(%d-%d)", "nAddonCounterStep");
    }),
    VdxLongRule("nImpCounterStepRange").ValueText([](R& t) { return ChoiceSpan(t, "(%d-%d)", "nImpCounterStep"); }),
    VdxLongRule("AddonXPosRange").ValueText([](R& t) { return ChoiceSpan(t, "mm (%d-%d)", "nAddonXPos"); }),
    VdxLongRule("AddonYPosRange").ValueText([](R& t) { return ChoiceSpan(t, "mm (%d-%d)", "nAddonYPos"); }),
    VdxLongRule("YPosRange").ValueText([](R& t) { return ChoiceSpan(t, "mm (%d-%d)", "nImpYPos"); }),
};

}  // namespace

// Compares whole names, case included. The result points into a static table, so the caller may
// keep it but must not free it; null means that the member has no table, or that no name was
// given.
const VdxTextTable* VdxFindTextTable(const char* member) {
  if (!member) return nullptr;
  for (const VdxTextTable& table : kTables) {
    if (std::strcmp(table.member, member) == 0) return &table;
  }
  return nullptr;
}

// The first row with the value wins, and row order has no other effect on the result.
CStr VdxTableText(const VdxTextTable& table, VdxLongC value) {
  for (size_t i = 0; i < table.count; ++i) {
    if (table.rows[i].value == value) return VdxLookupText(table.rows[i].text);
  }
  // Reached when no row matches. The number and "None" still go through the lookup; other fallback
  // kinds, VDX_SHOW_EMPTY among them, give an empty text.
  switch (table.fallback) {
    case VDX_SHOW_NUMBER: return VdxLookupText(VdxFormatLong(value));
    case VDX_SHOW_NONE: return VdxLookupText("None");
    default: return CStr();
  }
}

// The count is stored without a null check, so the caller must pass a valid pointer. The array is
// static and stays owned here.
const VdxLongRule* VdxTextLongRules(size_t* count) {
  *count = sizeof kLongRules / sizeof kLongRules[0];
  return kLongRules;
}

// Gives rules_values.cpp the same "Auto" wording that the rules above use; nBrightness, nContrast
// and nContrastDisp go through it.
CStr VdxShownAuto(VdxRuleLongC& t, bool automatic) { return AutoOr(t, automatic); }

// The shared way to fill one number into a localized key, used outside for texts such as "%d dpi"
// and "%d sec".
CStr VdxShownFormat(const char* key, VdxLongC value) { return LocalizedFormat(key, value); }
