/*
 * Decides whether a tag member applies at the moment, judging by the current state of other
 * members. A table gives each dependent member up to three conditions and the value it shows while
 * unavailable; a caller finds the row with VdxFindAvailRule and hands it to
 * VdxEvaluateAvailability. That function passes the conditions one by one to Holds, which reads
 * the sibling members through the same tag. Nothing is remembered between calls, so a changed
 * sibling counts from the next evaluation on. Members that need no conditions are kept in a
 * separate list of names.
 */
#include "availability.h"

#include <cstring>

#include "tag_rules.h"

namespace {

typedef VdxAvailCondition C;

// Fills the unused places of a row. Evaluation stops at the first one, so a real condition placed
// after it would be ignored.
constexpr C End{VDX_AV_END, nullptr, 0};
// The condition keeps only the pointer to the name, so the name must outlive the table, as the
// string literals in the rows do.
constexpr C NonZero(const char* m) { return C{VDX_AV_NONZERO, m, 0}; }
constexpr C Zero(const char* m) { return C{VDX_AV_ZERO, m, 0}; }
constexpr C Equals(const char* m, int32_t v) { return C{VDX_AV_EQUALS, m, v}; }
// The comparison is strict: Above("wBps", 1) fails at 1 and holds from 2, the opposite side of
// Equals("wBps", 1) on bBrightnessAuto.
constexpr C Above(const char* m, int32_t v) { return C{VDX_AV_ABOVE, m, v}; }
// Asks whether the sibling is itself available, whatever its value, whereas NonZero and the others
// above look at the value.
constexpr C Available(const char* m) { return C{VDX_AV_AVAILABLE, m, 0}; }
constexpr C TextMode{VDX_AV_TEXT_MODE, "lMode", 0};
constexpr C MethodMode{VDX_AV_METHOD_MODE, "lMode", 0};
// This condition and the two after it carry no member name; Holds knows for itself which siblings
// they depend on, so their cases must not use c.member.
constexpr C NoColour{VDX_AV_NO_COLOUR, nullptr, 0};
constexpr C TextOverBitmap{VDX_AV_TEXT_OVER_BITMAP, nullptr, 0};
constexpr C BrightnessDisp{VDX_AV_BRIGHTNESS_DISP, nullptr, 0};

// Rows: member, conditions, value while unavailable (texts: ""), whether the choice stays whole.
const VdxAvailRule kRules[] = {
    // Add-on text.
    {"bAddonBmp", {NonZero("bAddon"), End, End}, 0, false},
    {"bAddonStr", {NonZero("bAddon"), Zero("bAddonBmp"), End}, 0, false},
    {"strAddonBmpFile", {NonZero("bAddonBmp"), End, End}, 0, false},
    {"strAddon", {NonZero("bAddonStr"), End, End}, 0, false},
    {"strAddonApi", {NonZero("bAddonStr"), End, End}, 0, false},
    {"nAddonXPos", {NonZero("bAddonStr"), End, End}, 0, true},
    {"nAddonYPos", {NonZero("bAddonStr"), End, End}, 0, true},
    {"AddonXPosRange", {NonZero("bAddonStr"), End, End}, 0, false},
    {"AddonYPosRange", {NonZero("bAddonStr"), End, End}, 0, false},
    {"bAddonSmallFont", {NonZero("bAddonStr"), End, End}, 0, false},
    {"nAddonCharFont", {NonZero("bAddonStr"), End, End}, 0, false},
    {"nAddonCharRot", {NonZero("bAddonStr"), End, End}, 0, false},
    {"nAddonCounterStart", {NonZero("bAddonStr"), End, End}, 0, false},
    {"nAddonCounterStep", {NonZero("bAddonStr"), End, End}, 1, true},
    {"strAddonCounterStart", {NonZero("bAddonStr"), End, End}, 0, false},
    {"strAddonCounterStep", {NonZero("bAddonStr"), End, End}, 0, false},
    {"nAddonCounterStepRange", {NonZero("bAddonStr"), End, End}, 0, false},
    {"nAddonDialogEnabled", {NonZero("bSupportImprinter"), End, End}, 0, false},
    // Imprinter.
    {"bImpBmp", {NonZero("bImprint"), End, End}, 0, false},
    {"lImpBmpTextOverlay", {NonZero("bImprint"), End, End}, 256, false},
    {"bImpStr", {NonZero("bImprint"), TextOverBitmap, End}, 0, false},
    {"strImpBmpFile", {NonZero("bImpBmp"), End, End}, 0, false},
    {"strImprint", {NonZero("bImpStr"), End, End}, 0, false},
    {"strImprintApi", {NonZero("bImpStr"), End, End}, 0, false},
    {"YPosRange", {NonZero("bImprint"), End, End}, 0, false},
    {"nImpPrintTiming", {NonZero("bImprint"), End, End}, 0, false},
    {"nImpYPos", {NonZero("bImprint"), End, End}, 0, false},
    {"nImpYPosFromDirection", {NonZero("bImprint"), End, End}, 0, false},
    {"nImpYPosFrom", {NonZero("bImprint"), NonZero("bImpStr"), End}, 0, false},
    {"bImpYPosFromTrailEdge", {NonZero("bImprint"), NonZero("bImpStr"), End}, 0, false},
    {"bImpPrintOrderRev", {NonZero("bImpStr"), End, End}, 0, false},
    {"bImpSmallFont", {NonZero("bImpStr"), End, End}, 0, false},
    {"nImpCharFont", {NonZero("bImpStr"), End, End}, 0, false},
    {"nImpCharRot", {NonZero("bImpStr"), End, End}, 0, false},
    {"nImpCounterStart", {NonZero("bImpStr"), End, End}, 0, false},
    {"nImpCounterStep", {NonZero("bImpStr"), End, End}, 0, false},
    {"strImpCounterStart", {NonZero("bImpStr"), End, End}, 0, false},
    {"strImpCounterStep", {NonZero("bImpStr"), End, End}, 0, false},
    {"nImpCounterStepRange", {NonZero("bImpStr"), End, End}, 0, false},
    {"nImprintedCounter", {NonZero("bImpStr"), End, End}, -1, false},
    {"strImprintedCounter", {NonZero("bImpStr"), End, End}, 0, false},
    {"strImprintedString", {NonZero("bImpStr"), End, End}, 0, false},
    // Image mode, brightness and contrast.
    {"bBrightnessAuto", {Equals("wBps", 1), End, End}, 0, false},
    {"lTextEnhanceMethod", {NonZero("bBrightnessAuto"), End, End}, 0, false},
    {"bSmoothingFilter", {NonZero("bBrightnessAuto"), End, End}, 0, false},
    {"nTextEnhanceBrightness", {TextMode, End, End}, 128, false},
    {"nTextEnhanceBrightnessFront", {TextMode, End, End}, 0, false},
    {"nTextEnhanceBrightnessBack", {TextMode, End, End}, 0, false},
    {"lTextEnhanceMethodFront", {MethodMode, End, End}, 0, false},
    {"lTextEnhanceMethodBack", {MethodMode, End, End}, 0, false},
    {"nBrightnessManual", {Zero("bBrightnessAuto"), Zero("bGamma"), End}, 128, false},
    {"nBrightnessDisp", {BrightnessDisp, End, End}, 128, false},
    {"nBrightnessBack", {NonZero("bDuplex"), End, End}, 0, false},
    {"nContrastManual", {Above("wBps", 1), Zero("bContrastAuto"), Zero("bGamma")}, 4, false},
    {"nContrastDisp", {Above("wBps", 1), Zero("bContrastAuto"), Zero("bGamma")}, 4, false},
    {"bUV", {Equals("bUvSensor", 1), NoColour, End}, 0, false},
    {"bUVTest", {Equals("bUvSensor", 1), NoColour, End}, 0, false},
    // Code-line reading.
    {"nMicrDataType", {NonZero("bDecodeMicr"), End, End}, 0, false},
    {"nMicrSpaceFormat", {NonZero("bDecodeMicr"), End, End}, 0, false},
    {"nSymbolCharacter", {NonZero("bDecodeMicr"), End, End}, 0, false},
    {"bMicrRemoveSpace", {Available("nMicrSpaceFormat"), End, End}, 0, false},
    {"bMicrLeaveSpace", {Available("bMicrRemoveSpace"), End, End}, 0, false},
    {"lMICRSensitivityLevel",
     {NonZero("bSupportMICRSensitivity"), NonZero("bDecodeMicr"), Equals("nMicrDataType", 13)}, 0, false},
    {"lMICRPluralityLevel",
     {NonZero("bSupportMICRSensitivity"), NonZero("bDecodeMicr"), Equals("nMicrDataType", 13)}, 0, false},
    {"lMICRUserSensitivity", {Available("lMICRSensitivityLevel"), Available("lMICRPluralityLevel"), End}, 1, false},
    {"lMocrOcrWeight", {NonZero("bHasOcrWeight"), NonZero("bDecodeMicr"), End}, 0, false},
    {"bDecodeOcr", {NonZero("bOcrEnable"), End, End}, 0, false},
    {"dwOcrFilter", {NonZero("bDecodeOcr"), End, End}, 0, false},
    {"nOcrFont", {NonZero("bDecodeOcr"), End, End}, 0, false},
    {"nOcrFontDisp", {NonZero("bDecodeOcr"), End, End}, 0, false},
    {"nOcrLength", {NonZero("bDecodeOcr"), End, End}, 0, false},
    {"nOcrPosOrigin", {NonZero("bDecodeOcr"), End, End}, 0, false},
    {"nOcrSpaceFormat", {NonZero("bDecodeOcr"), End, End}, 0, false},
    {"nOcrWidth", {NonZero("bDecodeOcr"), End, End}, 0, false},
    {"nOcrXPos", {NonZero("bDecodeOcr"), End, End}, 0, false},
    {"nOcrYPos", {NonZero("bDecodeOcr"), End, End}, 0, false},
    {"nOCRMeasureUnit", {NonZero("bDecodeOcr"), End, End}, 1, false},
    {"bOcrRemoveSpace", {Available("nOcrSpaceFormat"), End, End}, 0, false},
    {"bOcrLeaveSpace", {Available("bOcrRemoveSpace"), End, End}, 0, false},
    // Feeding, windows and sensors.
    {"lWindowCountBackApi", {Equals("lFeederDisp", 1), End, End}, 0, false},
    {"lWindowCountBack", {Equals("lFeederDisp", 1), End, End}, 1, false},
    {"nAutoStartWaitTimer", {Equals("nFeedingOption", 2), End, End}, 0, false},
    {"nAutoStartWaitTimerSec", {Equals("nFeedingOption", 2), End, End}, 0, false},
    {"bDblFeedInfraredLED", {NonZero("bSupportInfraredLED"), End, End}, 0, false},
    {"nDfdReference", {NonZero("bDblFeedInfraredLED"), End, End}, 0, false},
    {"nDfdReferenceMin", {NonZero("bDblFeedInfraredLED"), End, End}, 0, false},
    {"lCurrentLongPaperLength", {NonZero("bSupportLongDocumentTag"), End, End}, 230, false},
};

// None of these names has a row in the rule table, though several of them, such as
// bSupportImprinter and bUvSensor, are what its conditions read. Names are compared letter by
// letter, so correcting a spelling like bJoggerAvairable only here would drop that member from the
// list.
const char* const kAlwaysEnabled[] = {
    "bBackColorImageAvailable", "bBackDropoutAvailable", "bBackImageAvailable", "bDebugLog",
    "bDfdReferenceAvailable", "bEnableATEModeSymbiosis", "bFrontColorImageAvailable",
    "bFrontDropoutAvailable", "bFrontImageAvailable", "bHasCard", "bHasMsr", "bHasOcrWeight",
    "bImageProcesVer", "bImpBmpAvailable", "bImpBmpDump", "bImpMultilineAvailable",
    "bJoggerAvairable", "bMicrAutoAvailable", "bMicrCMC7Available", "bMicrE13BAvailable",
    "bMocrAvailable", "bOcrABAvaulable", "bOcrBarcode1dAvaulable", "bOcrBarcode2dAvaulable",
    "bSupportColor300", "bSupportFullDetect", "bSupportImp32Digits", "bSupportImprinter",
    "bSupportInfraredLED", "bSupportLongDocumentTag", "bSupportMICRSensitivity", "bSupportReverse",
    "bUvSensor", "vdxtagexec_VDXP_ADDONRESETCOUNTER", "vdxtagexec_VDXP_CONVEY_DOCUMENT",
    "vdxtagexec_VDXP_IMPRESETCOUNTER", "dwBackLEDTimeSec", "dwFrontLEDTimeSec",
    "dwTotalScanningCount", "fnScanCallBack", "fnScanYieldCallBack", "fnVersionProc", "lFBOffset",
    "lInkRemain", "lWindowDisp", "nDocumentHandling", "nFeederLimit", "nImpMaxLine", "nMaxCPM",
    "nMaxLoadingPages", "strCopyright", "strDebugLogFile", "strDriverNameVersion", "strScannerName",
    "strScannerRevision",
};
// Adding or removing a name means changing this number too. It only checks the count: a name
// entered twice or misspelled still passes.
static_assert(sizeof kAlwaysEnabled / sizeof kAlwaysEnabled[0] == 55, "55 always enabled");

// Tests a single condition; joining several of them is left to VdxEvaluateAvailability.
bool Holds(VdxTagBaseC& tag, const VdxAvailCondition& c) {
  switch (c.op) {
    case VDX_AV_END: return true;
    case VDX_AV_NONZERO: return VdxSibling(tag, c.member).GetLong(0) != 0;
    case VDX_AV_ZERO: return VdxSibling(tag, c.member).GetLong(0) == 0;
    case VDX_AV_EQUALS: return VdxSibling(tag, c.member).GetLong(0) == c.value;
    case VDX_AV_ABOVE: return VdxSibling(tag, c.member).GetLong(0) > c.value;
    case VDX_AV_TEXT_MODE: return VdxIsTextMode(VdxSibling(tag, c.member).GetLong(0));
    case VDX_AV_METHOD_MODE: {
      // These three modes are listed here, apart from VdxIsTextMode, so a change to that function
      // does not reach lTextEnhanceMethodFront and lTextEnhanceMethodBack.
      int32_t m = VdxSibling(tag, c.member).GetLong(0);
      return m == 16 || m == 14 || m == 11;
    }
    // Rows can build on each other this way: bMicrLeaveSpace asks about bMicrRemoveSpace, whose
    // row asks about nMicrSpaceFormat, whose row needs bDecodeMicr to be nonzero. Such a chain has
    // to end in a condition on a value, as this one does, so a new row must not lead back to
    // itself.
    case VDX_AV_AVAILABLE: return VdxSibling(tag, c.member).IsAvailable();
    // Holds for every result except 8, so bUV and bUVTest are ruled out by that one value even
    // when bUvSensor is 1.
    case VDX_AV_NO_COLOUR: return VdxMaxMode(tag, 0) != 8;
    case VDX_AV_TEXT_OVER_BITMAP:
      // Without a bitmap the text is free to print; with one, the low byte of the overlay value
      // must be nonzero. For example 256 has a low byte of 0 and blocks bImpStr, while 257 has 1
      // and allows it. The overlay is read only when bImpBmp is on.
      return VdxSibling(tag, "bImpBmp").GetLong(0) == 0 ||
             (VdxSibling(tag, "lImpBmpTextOverlay").GetLong(0) & 0xFF) != 0;
    case VDX_AV_BRIGHTNESS_DISP:
      // The displayed brightness stands for one of two members, chosen by lMode, and follows the
      // availability of that one. In a text mode the row concerned asks for nothing but the text
      // mode; otherwise bBrightnessAuto and bGamma must both be 0.
      return VdxSibling(tag, VdxIsTextMode(VdxSibling(tag, "lMode").GetLong(0)) ? "nTextEnhanceBrightness"
                                                                            : "nBrightnessManual")
          .IsAvailable();
  }
  // Each case above returns, so only an operator without a case gets here, and it counts as met. A
  // new operator therefore needs its own case, or the rows using it would never be held back by
  // it.
  return true;
}

}  // namespace

// The result points into the constant table and must not be freed. Null comes back both for a null
// name and for a member without a row, so the caller has to decide what a missing rule means. The
// search runs from the top and stops at the first match, so a second row for the same member would
// have no effect.
const VdxAvailRule* VdxFindAvailRule(const char* member) {
  if (!member) return nullptr;
  for (const VdxAvailRule& rule : kRules) {
    if (std::strcmp(rule.member, member) == 0) return &rule;
  }
  return nullptr;
}

// All conditions of the row must hold; there is no way to write "either of two" in a row except
// through a special operator such as TextOverBitmap. For bAddonStr, bAddon = 1 with bAddonBmp = 0
// gives true, and setting bAddonBmp to 1 gives false.
bool VdxEvaluateAvailability(VdxTagBaseC& tag, const VdxAvailRule& rule) {
  for (const VdxAvailCondition& c : rule.conditions) {
    // A row that uses all three places, such as nContrastManual, has no end mark and finishes with
    // the array instead.
    if (c.op == VDX_AV_END) break;
    // Stops at the first failure, so the siblings named later in the row are not read.
    if (!Holds(tag, c)) return false;
  }
  return true;
}

// False only says that the name is not in the list: a member with a rule, an unknown name and a
// null pointer all give the same answer. It is therefore no sign that a member is unavailable.
bool VdxIsAlwaysEnabled(const char* member) {
  if (!member) return false;
  for (const char* name : kAlwaysEnabled) {
    if (std::strcmp(name, member) == 0) return true;
  }
  return false;
}
