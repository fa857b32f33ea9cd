// The catalogue table against the lists of parameters by class and a sample of its rows. Only the
// catalogue's own header is included: other modules read the table the same way.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "param_catalog.h"

namespace {

// not persistent (176)
const char* const kNotPersistent[] = {
    "bAddonBmp", "bAddonResetCounter", "bAddonSmallFont", "bAddonStr", "bAddonUpdate",
    "bBackColorImageAvailable", "bBackDropoutAvailable", "bBackImageAvailable",
    "bCanDetectPocketEmpty", "bCanDetectPocketFull", "bContinueWithNoPaper", "bDebugLog",
    "bDeskewByImage", "bDfdReferenceAvailable", "bDuplex", "bFrontColorImageAvailable",
    "bFrontDropoutAvailable", "bFrontImageAvailable", "bHasCard", "bHasMsr", "bHasOcrWeight",
    "bImageProcesVer", "bImpBmpAvailable", "bImpBmpDump", "bImpBmpOld", "bImpMultilineAvailable",
    "bImpResetCounter", "bImprinterAbailable", "bImpSmallFont", "bImpStr", "bImpUpdate",
    "bImpYPosFromTrailEdge", "bJoggerAvairable", "bMicrAutoAvailable", "bMicrCMC7Available",
    "bMicrE13BAvailable", "bMicrLeaveSpace", "bMicrRemoveSpace", "bMicrSensitivityAvailable",
    "bMocrAvailable", "bOcrABAvaulable", "bOcrBarcode1dAvaulable", "bOcrBarcode2dAvaulable",
    "bOcrEnable", "bOcrLeaveSpace", "bOcrRemoveSpace", "bScanReadAhead", "bSmoothingFilter",
    "bSupportColor300", "bSupportFullDetect", "bSupportImp32Digits", "bSupportImprinter",
    "bSupportInfraredLED", "bSupportLongDocumentTag", "bSupportMICRSensitivity", "bSupportReverse",
    "bSupportSortByPC", "bUvSensor", "bUVTest", "vdxtagexec_VDXP_ADDONRESETCOUNTER",
    "vdxtagexec_VDXP_CONVEY_DOCUMENT", "vdxtagexec_VDXP_IMPRESETCOUNTER", "dwBackLEDTimeSec",
    "dwFrontLEDTimeSec", "dwTotalScanningCount", "fDFD", "fnScanCallBack", "fnScanYieldCallBack",
    "fnVersionProc", "GetFirmRev", "GetInquiry", "lFBOffset", "lFeeder", "lFirstWindow",
    "lInkRemain", "lLength", "lMICRUserSensitivity", "lModeBack", "lModeDisp", "lModeFront",
    "lModeLimit", "lMode", "LoadConfig", "lPageLength", "lPageWidth", "lRequestBackWidth",
    "lRequestFrontWidth", "lRequestLength", "lRequestWidth", "lRequestXPos", "lRequestYPos",
    "lScannerMaxLength", "lScannerMaxWidth", "lSetWindowLength", "lSetWindowMaxLength",
    "lSetWindowMaxWidth", "lSetWindowWidth", "lSetWindowXPos", "lSetWindowYPos", "lSync",
    "lTextEnhanceMethodBack", "lTextEnhanceMethodFront", "lWidth", "lWindowDisp", "lWindow",
    "lXPos", "lYPos", "nAddonCounterStart", "nAddonCounterStep", "nAddonDialogEnabled",
    "nAutoStartWaitTimerSec", "nBrightnessBack", "nBrightnessDisp", "nBrightnessFront",
    "nBrightness", "nContrastBack", "nContrastDisp", "nContrastFront", "nContrast",
    "nDocumentHandling", "nFeederAlignment", "nFeederLimit", "nFeederRotation",
    "nGammaDialogEnabled", "nGammaIndex", "nGammaMode", "nGammaTable", "nImpCounterStart",
    "nImpCounterStep", "nImpMaxLine", "nImprintedCounter", "nImpYPosFromDirection", "nMaxCPM",
    "nMaxLength", "nMaxLoadingPages", "nMaxWidth", "nMicrDataLen", "nMicrData",
    "nMicrDialogEnabled", "nOcrDataLen", "nOcrData", "nOcrFontDisp", "nOCRMeasureUnit",
    "nSortResult", "nTextEnhanceBrightnessBack", "nTextEnhanceBrightnessFront", "ratGammaFactor",
    "ratLengthEx", "ratMaxLength", "ratMaxWidth", "ratWidthEx", "SaveConfig", "strAddonApi",
    "strAddonBmpFile", "strAddonBmp", "strCopyright", "strDebugLogFile", "strDriverNameVersion",
    "strImprintApi", "strImprintedCounter", "strImprintedString", "strPageSizeEx", "strPageSize",
    "strScannerName", "strScannerRevision", "wBpsBack", "wBpsFront", "wMud", "wScannerBps",
    "wScannerSpp", "wScannerXResolution", "wScannerYResolution", "wSetWindowXResolution",
    "wSetWindowYResolution", "wSppBack", "wSppFront",
};

// not strict (9)
const char* const kNotStrict[] = {
    "bContinueWithNoPaper", "bDebugLog", "bOcrEnable", "GetFirmRev", "GetInquiry", "LoadConfig",
    "nBrightnessDisp", "SaveConfig", "strDebugLogFile",
};

// boolean (53)
const char* const kBoolean[] = {
    "bAddonBmp", "bAddonResetCounter", "bAddonSmallFont", "bAddonStr", "bAddon", "bAddonUpdate",
    "bAutoSize", "bBackgroundErase", "bBlockCallback", "bBrightnessAuto", "bCanDetectPocketEmpty",
    "bCanDetectPocketFull", "bClearPanelStatus_AtFirstBatch", "bContrastAuto",
    "bDblFeedInfraredLED", "bDblFeedLength", "bDblFeedThick", "bDblFeedUss", "bDebugLog",
    "bDecodeBarcode", "bDecodeMicr", "bDecodeOcr", "bDecodePatchcode", "bDeskewByImage",
    "bDisableSortBlockCanSend", "bDuplex", "bEnableATEModeSymbiosis", "bGamma", "bImpBmpOld",
    "bImpBmp", "bImpPrintOrderRev", "bImpResetCounter", "bImprinterAbailable", "bImprint",
    "bImpSmallFont", "bImpStr", "bImpUpdate", "bImpUseYen", "bIQABrightness", "bIQAFileSize",
    "bKeyStart_KeyCheckAtFirstBatch", "bMicrLeaveSpace", "bMicrRemoveSpace",
    "bMicrSensitivityAvailable", "bMultiPageFile", "bOcrEnable", "bOcrLeaveSpace",
    "bOcrRemoveSpace", "bReadAhead", "bRifEx", "bRif", "bScanReadAhead", "bSmoothingFilter",
};

// settable while the driver scans (8)
const char* const kSettableWhileBusy[] = {
    "nAddonCharFont", "nAddonCharRot", "nAddonXPos", "nAddonYPos", "nImprintedCounter",
    "strAddonApi", "strImprintedCounter", "strImprintedString",
};

// integer arrays (13)
const char* const kArrays[] = {
    "nGammaTableBlueBack", "nGammaTableBlueFront", "nGammaTableBlue", "nGammaTableGrayBack",
    "nGammaTableGrayFront", "nGammaTableGray", "nGammaTableGreenBack", "nGammaTableGreenFront",
    "nGammaTableGreen", "nGammaTableRedBack", "nGammaTableRedFront", "nGammaTableRed",
    "nGammaTableUVFront",
};

// one value per window (67)
const char* const kPerWindow[] = {
    "bBackgroundErase", "bBrightnessAuto", "bContrastAuto", "bDecodeOcr", "bIQABrightness",
    "bIQAFileSize", "bOcrEnable", "bOcrLeaveSpace", "bOcrRemoveSpace", "bRifEx", "bSmoothingFilter",
    "bUV", "dwOcrFilter", "lCustomFilter", "lLength", "lModeBack", "lModeDisp", "lModeFront",
    "lMode", "lTextEnhanceMethodBack", "lTextEnhanceMethodFront", "lTextEnhanceMethod", "lWidth",
    "lXPos", "lYPos", "nBrightnessBack", "nBrightnessDisp", "nBrightnessFront", "nBrightnessManual",
    "nBrightness", "nContrastBack", "nContrastDisp", "nContrastFront", "nContrastManual",
    "nContrast", "nDither", "nEdgeEmphasis", "nIQACompQuality", "nIQACompression", "nIQAFileType",
    "nOcrFontDisp", "nOcrFont", "nOcrLength", "nOCRMeasureUnit", "nOcrPosOrigin", "nOcrSpaceFormat",
    "nOcrWidth", "nOcrXPos", "nOcrYPos", "nPhotometric", "nTextEnhanceBrightnessBack",
    "nTextEnhanceBrightnessFront", "nTextEnhanceBrightness", "ratLengthEx", "ratLength",
    "ratWidthEx", "ratWidth", "ratXPos", "ratYPos", "wBpsBack", "wBpsFront", "wBps", "wSppBack",
    "wSppFront", "wSpp", "wXResolution", "wYResolution",
};

// capability parameters (41)
const char* const kCapabilities[] = {
    "bBackColorImageAvailable", "bBackDropoutAvailable", "bBackImageAvailable",
    "bDfdReferenceAvailable", "bFrontColorImageAvailable", "bFrontDropoutAvailable",
    "bFrontImageAvailable", "bHasCard", "bHasMsr", "bHasOcrWeight", "bImageProcesVer",
    "bImpBmpAvailable", "bImpBmpDump", "bImpMultilineAvailable", "bJoggerAvairable",
    "bMicrAutoAvailable", "bMicrCMC7Available", "bMicrE13BAvailable", "bMocrAvailable",
    "bOcrABAvaulable", "bOcrBarcode1dAvaulable", "bOcrBarcode2dAvaulable", "bSupportColor300",
    "bSupportFullDetect", "bSupportImp32Digits", "bSupportImprinter", "bSupportInfraredLED",
    "bSupportLongDocumentTag", "bSupportMICRSensitivity", "bSupportReverse", "bUvSensor",
    "dwBackLEDTimeSec", "dwFrontLEDTimeSec", "dwTotalScanningCount", "lFBOffset", "lInkRemain",
    "nDocumentHandling", "nFeederLimit", "nImpMaxLine", "nMaxCPM", "nMaxLoadingPages",
};

// persistent (145): with the list of those not persistent, every member name
const char* const kPersistent[] = {
    "AddonXPosRange", "AddonYPosRange", "bAddon", "bAutoSize", "bBackgroundErase", "bBlockCallback",
    "bBrightnessAuto", "bClearPanelStatus_AtFirstBatch", "bContrastAuto", "bDblFeedInfraredLED",
    "bDblFeedLength", "bDblFeedThick", "bDblFeedUss", "bDecodeBarcode", "bDecodeMicr", "bDecodeOcr",
    "bDecodePatchcode", "bDisableSortBlockCanSend", "bEnableATEModeSymbiosis", "bGamma", "bImpBmp",
    "bImpPrintOrderRev", "bImprint", "bImpUseYen", "bIQABrightness", "bIQAFileSize",
    "bKeyStart_KeyCheckAtFirstBatch", "bMultiPageFile", "bReadAhead", "bRifEx", "bRif", "bUV",
    "dwLightSourceAdjust_FrontUv", "dwOcrFilter", "lCurrentLongPaperLength", "lCustomFilter",
    "lFeederDisp", "lImpBmpTextOverlay", "lMICRPluralityLevel", "lMICRSensitivityLevel",
    "lMocrOcrWeight", "lTextEnhanceMethod", "lWindowCountBackApi", "lWindowCountBack",
    "lWindowCountFront", "nAddonCharFont", "nAddonCharRot", "nAddonCounterStepRange", "nAddonXPos",
    "nAddonYPos", "nAutoStartWaitTimer", "nBrightnessManual", "nCompQuality", "nCompression",
    "nContrastManual", "nDeskew", "nDfdReferenceMin", "nDfdReference", "nDither", "nDocumentPlace",
    "nEdgeEmphasis", "nFeedingOption", "nFileType", "nGammaModeBlueBack", "nGammaModeBlueFront",
    "nGammaModeGrayBack", "nGammaModeGrayFront", "nGammaModeGreenBack", "nGammaModeGreenFront",
    "nGammaModeRedBack", "nGammaModeRedFront", "nGammaModeUVFront", "nGammaTableBlueBack",
    "nGammaTableBlueFront", "nGammaTableBlue", "nGammaTableGrayBack", "nGammaTableGrayFront",
    "nGammaTableGray", "nGammaTableGreenBack", "nGammaTableGreenFront", "nGammaTableGreen",
    "nGammaTableRedBack", "nGammaTableRedFront", "nGammaTableRed", "nGammaTableUVFront",
    "nImpCharFont", "nImpCharRot", "nImpCounterStepRange", "nImpPrintTiming", "nImpYPosFrom",
    "nImpYPos", "nIQACompQuality", "nIQACompression", "nIQAFileType", "nMeasureUnit",
    "nMicrDataType", "nMicrE13BPosition", "nMicrSpaceFormat", "nOcrFont", "nOcrLength",
    "nOcrPosOrigin", "nOcrSpaceFormat", "nOcrWidth", "nOcrXPos", "nOcrYPos", "nPaperOrientation",
    "nPhotometric", "nPixelFlavor", "nPocketNum", "nSide", "nStandardOutputPocket",
    "nSymbolCharacter", "nTextEnhanceBrightness", "nThreshold", "ratGammaFactorBlueBack",
    "ratGammaFactorBlueFront", "ratGammaFactorGrayBack", "ratGammaFactorGrayFront",
    "ratGammaFactorGreenBack", "ratGammaFactorGreenFront", "ratGammaFactorRedBack",
    "ratGammaFactorRedFront", "ratGammaFactorUVFront", "ratLength", "ratPageLength", "ratPageWidth",
    "ratWidth", "ratXPos", "ratYPos", "strAddonCounterStart", "strAddonCounterStep", "strAddon",
    "strFileName", "strImpBmpFile", "strImpCounterStart", "strImpCounterStep", "strImprintBmp",
    "strImprint", "strIQASettingFile", "wBps", "wMaximumDocuments", "wSpp", "wXResolution",
    "wYResolution", "YPosRange",
};

// The array is taken by reference so that N comes from the list itself; passed as a pointer it
// would lose its length.
template <size_t N>
std::set<std::string> Names(const char* const (&names)[N]) {
  // A set drops repeated names, so a name listed twice leaves the set smaller than the count the
  // test expects.
  return std::set<std::string>(names, names + N);
}

// Works in two steps: first the member names of the table must equal the union of the two
// persistence lists, then each flag must be set on exactly the rows its list names. A new
// parameter therefore needs its name in one of the two persistence lists and in the list of each
// further class it belongs to, and the totals here and in the counting test have to follow.
TEST(CatalogTable, FlagsFollowTheListsOfParametersByClass) {
  ASSERT_EQ(VdxParamCount(), 321u);
  // Indexes run from 0 to 320, so 321 is the first one outside the table and must answer null
  // instead of a row.
  ASSERT_EQ(VdxParamAt(321), nullptr);

  // Member names: exactly those of the two lists (misspelt INI keys included), each once.
  std::set<std::string> all = Names(kNotPersistent);
  std::set<std::string> persistent = Names(kPersistent);
  // Checked before the merge: 176 and 145 distinct names rule out a repeat inside either list.
  ASSERT_EQ(all.size(), 176u);
  ASSERT_EQ(persistent.size(), 145u);
  all.insert(persistent.begin(), persistent.end());
  // 176 + 145 = 321 holds only if the two lists share no name; one common name would leave 320.
  EXPECT_EQ(all.size(), 321u);
  std::set<std::string> members;
  for (size_t i = 0; i < VdxParamCount(); ++i) {
    const VdxParamInfo* row = VdxParamAt(i);
    // The second member of the result is false for a name already seen, so two rows with the same
    // member name fail here. The names have to be unique because a lookup by member name can
    // answer one row only.
    EXPECT_TRUE(members.insert(row->memberName).second) << row->memberName;
    // With 321 distinct row names, each found among 321 listed names, no listed name can be left
    // without a row, so the opposite direction needs no loop of its own.
    EXPECT_EQ(all.count(row->memberName), 1u) << row->memberName;
  }

  struct {
    const char* what;
    uint32_t flag;
    std::set<std::string> names;
    // Stated apart from the names so that an entry lost from a list, or repeated in it, shows as a
    // difference between the two.
    size_t count;
  } lists[] = {
      {"not persistent", VDXF_NOT_PERSISTENT, Names(kNotPersistent), 176},
      {"not strict", VDXF_NOT_STRICT, Names(kNotStrict), 9},
      {"boolean", VDXF_BOOLEAN, Names(kBoolean), 53},
      {"settable while busy", VDXF_SET_WHILE_BUSY, Names(kSettableWhileBusy), 8},
      {"array", VDXF_ARRAY, Names(kArrays), 13},
      {"per window", VDXF_PER_WINDOW, Names(kPerWindow), 67},
      {"capability", VDXF_CAPABILITY, Names(kCapabilities), 41},
  };
  for (auto& list : lists) {
    // Adds the class to the failure messages of this pass, since the row checks print just the
    // member name.
    SCOPED_TRACE(list.what);
    EXPECT_EQ(list.names.size(), list.count);
    size_t flagged = 0;
    for (size_t i = 0; i < VdxParamCount(); ++i) {
      const VdxParamInfo* row = VdxParamAt(i);
      bool has = row->Has(list.flag);
      flagged += has;
      // Compares both ways: a flagged row absent from the list fails, and so does a listed row
      // without the flag.
      EXPECT_EQ(has, list.names.count(row->memberName) == 1) << row->memberName;
    }
    // Catches a listed name that matches no row, which the loop over the rows can't see. With one
    // such name among the 9 that are not strict, the set still has 9 entries but only 8 rows are
    // flagged.
    EXPECT_EQ(flagged, list.count);
  }
  // Arrays hold 256 elements, everything else one; capabilities are integers of one cell.
  for (size_t i = 0; i < VdxParamCount(); ++i) {
    const VdxParamInfo* row = VdxParamAt(i);
    // Size and flag go together in both directions: a row of 256 elements without VDXF_ARRAY fails
    // just as a flagged row of one element does.
    EXPECT_EQ(row->arraySize, row->Has(VDXF_ARRAY) ? 256 : 1) << row->memberName;
    if (row->Has(VDXF_CAPABILITY)) {
      EXPECT_EQ(row->type, VDX_TYPE_LONG) << row->memberName;
      // A per-window tag gets one cell for each window number of the selector, so with this flag a
      // capability would hold several values instead of one.
      EXPECT_FALSE(row->Has(VDXF_PER_WINDOW)) << row->memberName;
    }
  }
}

// Puts each row into one id band by the first limit it stays under, so the order of the branches
// matters: 368 counts as api, 1056 as driver, 10312 as family and 20001 as sorting. The bands add
// up to 120 + 182 + 9 + 9 + 1 = 321 and the types to 273 + 19 + 29 = 321, so a new parameter
// changes one total in each group.
TEST(CatalogTable, CountsByTypeAndIdRange) {
  std::map<int32_t, int> types;
  int internal = 0, api = 0, driver = 0, family = 0, sorting = 0;
  std::set<int32_t> apiIds;
  for (size_t i = 0; i < VdxParamCount(); ++i) {
    const VdxParamInfo* row = VdxParamAt(i);
    ++types[row->type];
    int32_t id = row->id;
    if (id == 0) {
      ++internal;
      // Rows without an id carry the text "0" as their id-name, which is why a lookup of "0" by
      // id-name finds a row while a lookup of the number 0 doesn't.
      EXPECT_STREQ(row->idName, "0") << row->memberName;
    } else if (id < 1000) {
      ++api;
      // Collects the distinct ids beside the plain row count, so that the difference between the
      // two shows how many rows repeat an id.
      apiIds.insert(id);
    } else if (id < 10000) {
      ++driver;
    } else if (id < 20000) {
      ++family;
    } else {
      ++sorting;
    }
  }
  // Indexing a map creates a missing key with 0, so a type that no row has fails the comparison
  // instead of going unnoticed.
  EXPECT_EQ(types[VDX_TYPE_LONG], 273);
  EXPECT_EQ(types[VDX_TYPE_RAT], 19);
  EXPECT_EQ(types[VDX_TYPE_TEXT], 29);
  EXPECT_EQ(internal, 120);
  EXPECT_EQ(api, 182);
  // Three fewer than the 182 rows, because the ids 1, 175 and 196 are each carried by two rows.
  EXPECT_EQ(apiIds.size(), 179u);
  EXPECT_EQ(driver, 9);
  EXPECT_EQ(family, 9);
  EXPECT_EQ(sorting, 1);
}

// Pins single rows with their place, so that a moved or exchanged row is caught even when the
// totals and the flag lists still agree. The order matters to users of the table because lookups
// by id and by id-name answer the first match.
TEST(CatalogTable, SampleRows) {
  struct {
    // Counts from 1: position 5 is index 4, and position 321 is the last row.
    size_t position;
    int32_t id;
    // Compared as plain text, never evaluated: "(10000 + 312)" goes with the id 10312 and "368"
    // with the id 368.
    const char* idName;
    const char* member;
    // The type comes from the row and not from the prefix of the member name: ratGammaFactor at
    // position 193 is an integer.
    int32_t type;
    // The last of these is the opposite of the stored flag, which marks the rows that are not
    // persistent.
    bool array, perWindow, persistent;
  } rows[] = {
      {1, 0, "0", "strDriverNameVersion", VDX_TYPE_TEXT, false, false, false},
      {2, 10312, "(10000 + 312)", "strScannerName", VDX_TYPE_TEXT, false, false, false},
      {5, 183, "VDXP_WINDOW", "lWindow", VDX_TYPE_LONG, false, false, false},
      {9, 185, "VDXP_WINDOWCOUNT_BACK", "lWindowCountBackApi", VDX_TYPE_LONG, false, false, true},
      {18, 1000, "VDXP_SIDE", "nSide", VDX_TYPE_LONG, false, false, true},
      {20, 10329, "VDXP_DOCUMENT_PLACE_KT", "nDocumentPlace", VDX_TYPE_LONG, false, false, true},
      {22, 10323, "VDXP_PAGESIZE_KT", "strPageSize", VDX_TYPE_TEXT, false, false, false},
      {23, 0, "0", "ratPageWidth", VDX_TYPE_RAT, false, false, true},
      {33, 1, "VDXP_PAGEWIDTH", "lPageWidth", VDX_TYPE_LONG, false, false, false},
      {62, 430, "VDXP_UVIMAGE", "bUV", VDX_TYPE_LONG, false, true, true},
      {64, 10387, "VDXP_MODELIMIT_KT", "lModeLimit", VDX_TYPE_LONG, false, false, false},
      {72, 259, "VDX_TEXTENHANCE_BRIGHTNESS", "nTextEnhanceBrightness", VDX_TYPE_LONG, false, true, true},
      {103, 196, "VDXP_AUTOSTART_WAIT_TIME", "nAutoStartWaitTimer", VDX_TYPE_LONG, false, false, true},
      {104, 196, "VDXP_AUTOSTART_WAIT_TIME", "nAutoStartWaitTimerSec", VDX_TYPE_LONG, false, false, false},
      {136, 175, "VDXP_IMPBMP_FILE", "strImpBmpFile", VDX_TYPE_TEXT, false, false, true},
      {139, 175, "VDXP_IMPBMP_FILE", "strImprintBmp", VDX_TYPE_TEXT, false, false, true},
      {178, 238, "VDXP_GAMMAGRAY_FRONT", "nGammaTableGrayFront", VDX_TYPE_LONG, true, false, true},
      {190, 448, "VDXP_GAMMAUV_FRONT", "nGammaTableUVFront", VDX_TYPE_LONG, true, false, true},
      {193, 0, "0", "ratGammaFactor", VDX_TYPE_LONG, false, false, false},
      {207, 1, "VDX_CHOCOLATE", "nPixelFlavor", VDX_TYPE_LONG, false, false, true},
      {237, 288, "VDXP_FRONT_TEXTENHANCE_BRIGHTNESS", "nTextEnhanceBrightnessFront", VDX_TYPE_LONG, false, true, false},
      {239, 292, "VDXP_FRONT_TEXTMODE_METHOD", "lTextEnhanceMethodFront", VDX_TYPE_LONG, false, true, false},
      {288, 20001, "VDXP_DISABLE_CHECK_SORTPARAM", "bDisableSortBlockCanSend", VDX_TYPE_LONG, false, false, true},
      {293, 368, "368", "bFrontImageAvailable", VDX_TYPE_LONG, false, false, false},
      {309, 10406, "(10000 + 406)", "nMaxLoadingPages", VDX_TYPE_LONG, false, false, false},
      {313, 1056, "(1000 + 56)", "bJoggerAvairable", VDX_TYPE_LONG, false, false, false},
      {315, 429, "429", "bUvSensor", VDX_TYPE_LONG, false, false, false},
      {321, 0, "0", "bImpBmpDump", VDX_TYPE_LONG, false, false, false},
  };
  for (auto& r : rows) {
    const VdxParamInfo* row = VdxParamAt(r.position - 1);
    // Has to end the test on null, since the checks after it read through the pointer.
    ASSERT_NE(row, nullptr);
    SCOPED_TRACE(r.member);
    EXPECT_EQ(row->id, r.id);
    EXPECT_STREQ(row->idName, r.idName);
    EXPECT_STREQ(row->memberName, r.member);
    EXPECT_EQ(row->type, r.type);
    EXPECT_EQ(row->Has(VDXF_ARRAY), r.array);
    EXPECT_EQ(row->Has(VDXF_PER_WINDOW), r.perWindow);
    EXPECT_EQ(!row->Has(VDXF_NOT_PERSISTENT), r.persistent);
  }
}

// The place in the table decides which of two parameters a shared id reaches. Id 1 is on
// lPageWidth at position 33 and on nPixelFlavor at position 207, so a lookup by id gives
// lPageWidth, and the other one needs its member name or its own id-name. Putting such a pair in
// the opposite order would redirect callers that use the id.
TEST(CatalogTable, SharedIdsAndNamesFindTheFirstInListOrder) {
  // The ids that two parameters carry, and no others.
  std::map<int32_t, int> carriers;
  for (size_t i = 0; i < VdxParamCount(); ++i) {
    // Id 0 is left out because 120 rows carry it to say that they have no id; counted, it would be
    // reported as shared.
    if (VdxParamAt(i)->id != 0) ++carriers[VdxParamAt(i)->id];
  }
  std::set<int32_t> shared;
  for (auto& c : carriers) {
    if (c.second > 1) shared.insert(c.first);
  }
  // Compared as a whole set, so a newly shared id fails as well as a lost one. With 182 rows but
  // 179 distinct ids in the band from 1 to 999, each of the three has exactly two carriers.
  EXPECT_EQ(shared, (std::set<int32_t>{1, 175, 196}));

  struct {
    int32_t id;
    const char* first;
    const char* second;
  } pairs[] = {{1, "lPageWidth", "nPixelFlavor"},
               {175, "strImpBmpFile", "strImprintBmp"},
               {196, "nAutoStartWaitTimer", "nAutoStartWaitTimerSec"}};
  for (auto& p : pairs) {
    ASSERT_NE(VdxParamById(p.id), nullptr);
    EXPECT_STREQ(VdxParamById(p.id)->memberName, p.first);
    ASSERT_NE(VdxParamByMemberName(p.second), nullptr);
    // The second row keeps the shared id although a lookup by that id answers the first; its
    // member name is what tells the two apart.
    EXPECT_EQ(VdxParamByMemberName(p.second)->id, p.id);
  }
  EXPECT_STREQ(VdxParamById(292)->memberName, "lTextEnhanceMethodFront");
  EXPECT_STREQ(VdxParamById(288)->memberName, "nTextEnhanceBrightnessFront");
  // The number 0 finds nothing, although many rows carry it.
  EXPECT_EQ(VdxParamById(0), nullptr);
  // No row carries 417, yet VdxIsPreProbeId accepts it, so an id can be known to one call and not
  // to the other.
  EXPECT_EQ(VdxParamById(417), nullptr);

  // Id-names follow the same first-match rule: "VDXP_IMPBMP_FILE" is on positions 136 and 139 and
  // gives the former, and "0" gives position 1. "VDX_CHOCOLATE" finds nPixelFlavor, whose id 1
  // finds lPageWidth, so going from an id-name to an id and back to a row need not end at the same
  // parameter.
  struct {
    const char* idName;
    const char* member;
  } byIdName[] = {{"VDX_CHOCOLATE", "nPixelFlavor"}, {"VDXP_IMPBMP_FILE", "strImpBmpFile"},
                  {"0", "strDriverNameVersion"}, {"368", "bFrontImageAvailable"},
                  {"(1000 + 56)", "bJoggerAvairable"}, {"VDXP_PAGESIZE_KT", "strPageSize"}};
  for (auto& c : byIdName) {
    ASSERT_NE(VdxParamByIdName(c.idName), nullptr) << c.idName;
    EXPECT_STREQ(VdxParamByIdName(c.idName)->memberName, c.member);
  }
  // The row with id 368 has "368" as its id-name, so the symbolic name doesn't find it, although
  // VdxApiName gives that very name for 368.
  EXPECT_EQ(VdxParamByIdName("VDXP_FRONTIMAGE_AVAILABLE"), nullptr);
  EXPECT_EQ(VdxParamByIdName(nullptr), nullptr);
  // The match is case-sensitive: lWindow exists, lwindow doesn't.
  EXPECT_EQ(VdxParamByMemberName("lwindow"), nullptr);
  EXPECT_EQ(VdxParamByMemberName(nullptr), nullptr);
}

// Checks the table of API names, which is separate from the id-names of the rows: 368 has a
// symbolic name here while its row says "368", and id 1 answers VDXP_PAGEWIDTH although a second
// row with that id is named VDX_CHOCOLATE.
TEST(CatalogTable, ApiNamesOfIds) {
  struct {
    int32_t id;
    const char* name;
  } names[] = {{1, "VDXP_PAGEWIDTH"},          {183, "VDXP_WINDOW"},
               {259, "VDX_TEXTENHANCE_BRIGHTNESS"}, {10323, "VDXP_PAGESIZE_KT"},
               {368, "VDXP_FRONTIMAGE_AVAILABLE"}, {441, "VDXP_MOCR_OCRWEIGHT_AVAILABLE"},
               {415, "VDXP_DEBUG_LOGGING"},      {4, "VDXP_ED"},
               {260, "VDX_ASC_BRIGHTNESS"},      {425, "VDXP_MAXDOCUMENT_LENGTH"}};
  for (auto& n : names) {
    ASSERT_NE(VdxApiName(n.id), nullptr) << n.id;
    EXPECT_STREQ(VdxApiName(n.id), n.name);
  }
  // Having a row isn't enough to have an API name: 10312 and 1056 are both on sample rows, with
  // id-names written as sums, and still answer null. Callers have to be ready for that.
  for (int32_t unnamed : {0, 10312, 1056, 20002, 1426}) {
    EXPECT_EQ(VdxApiName(unnamed), nullptr) << unnamed;
  }
  // The second names of ids that have two.
  size_t count = 0;
  // The call returns the start of the table and reports the number of entries through the pointer.
  const VdxApiIdName* table = VdxApiIdNames(&count);
  std::multimap<int32_t, std::string> byId;
  // A multimap, because an id may have more than one name; a map would keep the first entry and
  // drop the later ones.
  for (size_t i = 0; i < count; ++i) byId.insert({table[i].id, table[i].name});
  auto hasName = [&](int32_t id, const char* name) {
    // The range covers the entries of this id only; for an id without a name it is empty, and the
    // answer is false.
    auto range = byId.equal_range(id);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second == name) return true;
    }
    return false;
  };
  // VdxApiName answers one name for an id, VDXP_PAGEWIDTH for 1 and VDX_ASC_BRIGHTNESS for 260, so
  // these second names have to be looked for in the table itself.
  EXPECT_TRUE(hasName(1, "VDXP_WIDTH"));
  EXPECT_TRUE(hasName(2, "VDXP_LENGTH"));
  EXPECT_TRUE(hasName(20, "VDXP_BITSPERSAMPLE"));
  EXPECT_TRUE(hasName(260, "VDXP_ASC_BRIGHTNESS"));
  // No name of the table is a parameter's id-name for another id.
  for (size_t i = 0; i < count; ++i) {
    const VdxParamInfo* row = VdxParamByIdName(table[i].name);
    // A name need not belong to a row, so null is passed over. Where it does, the ids must agree,
    // or the same name would mean one id to VdxApiName and another to a lookup in the catalogue.
    if (row) {
      EXPECT_EQ(row->id, table[i].id) << table[i].name;
    }
  }

  // The accepted ids don't form one range: 419 and 427 are in but 426 is out, and 20002 is in
  // while its neighbour 20001, which has a row, is out.
  for (int32_t id : {415, 416, 417, 418, 419, 427, 432, 433, 434, 435, 20002, 20003}) {
    EXPECT_TRUE(VdxIsPreProbeId(id)) << id;
  }
  for (int32_t id : {0, 22, 183, 426, 20001}) EXPECT_FALSE(VdxIsPreProbeId(id)) << id;
}

}  // namespace
