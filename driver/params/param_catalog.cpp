// The catalogue of the driver's 321 parameters, in container order: id, id-name, member name
// (also the INI key), value type, flags that differ from the framework's defaults, array size and
// legal values where they are fixed data. Every container is built from this one table.
#include "param_catalog.h"

#include <cstring>

#include "tag_desc.h"

namespace {

constexpr int32_t I = VDX_TYPE_LONG;
// Among the rational rows, the gamma factors have a fixed range, GAMMA, and the others take ANY.
constexpr int32_t R = VDX_TYPE_RAT;
// Text rows all take ANY, because the lists and ranges below hold only numbers.
constexpr int32_t T = VDX_TYPE_TEXT;

// Flags state departures from the defaults, so a row with 0 in that column departs in nothing and
// isn't marked as non-persistent. Where two rows carry one id, the flag can tell them apart:
// nAutoStartWaitTimer is without it, while nAutoStartWaitTimerSec, also id 196, has it.
constexpr uint32_t NP = VDXF_NOT_PERSISTENT;
// Rows with this flag all have NP as well, for example nBrightnessDisp and SaveConfig.
constexpr uint32_t NS = VDXF_NOT_STRICT;
// This flag, not a leading "b" in the member name, marks a row as boolean. bUV has only PW, for
// instance. The flag doesn't supply the legal values either: they come from the choice column,
// which is ON or OFF in these rows except for bImpUseYen, which has ANY.
constexpr uint32_t BO = VDXF_BOOLEAN;
// Independent of persistence: strAddonApi combines it with NP, while nAddonXPos has it alone.
constexpr uint32_t SB = VDXF_SET_WHILE_BUSY;
// Goes together with the array size column: the rows with this flag have 256 elements and all the
// others have 1. Change the two columns together, or the row contradicts itself.
constexpr uint32_t AR = VDXF_ARRAY;
// Used with whole numbers and rationals alike, as wXResolution and ratXPos show. Rows named for
// one side, such as lModeFront and lModeBack, carry it too.
constexpr uint32_t PW = VDXF_PER_WINDOW;
// Each row with this flag is a single whole number with NP and ANY, so the table neither marks a
// capability for storing nor limits it by fixed values. A new capability row should keep to that
// pattern.
constexpr uint32_t CP = VDXF_CAPABILITY;
// Carried by bDisableSortBlockCanSend and by two of the address rows. Being an address doesn't
// imply it: fnScanCallBack has AD without RO.
constexpr uint32_t RO = VDXF_READ_ONLY;
// Set on the first four rows, which are all texts with NP. Two of them, strDriverNameVersion and
// strCopyright, have id 0 and can't be reached through VdxParamById.
constexpr uint32_t IT = VDXF_IDENTITY_TEXT;
// Separate from the choice column: bDebugLog has this flag although its choice is OFF, which names
// a value. Whoever needs a default therefore has to look at the flag and not only at the choice.
constexpr uint32_t ND = VDXF_NO_DEFAULT;
// An address means something only inside the running process, so the rows with this flag all carry
// NP too, and a new one needs both. VdxIsAddressParameter tests this bit.
constexpr uint32_t AD = VDXF_ADDRESS;

// Legal values that are constant data. Parameters whose legal values follow other parameters or
// the device keep the any-value choice of their type here and answer through classes of their own.
const VdxLongC kOffOn[] = {0, 1};
// Shared by nMeasureUnit and nPaperOrientation, which pass 1 and 2 as the second argument of
// VdxLongList. The 2 shows that this argument is a value from the list and not a position, since
// the array has only positions 0 and 1.
const VdxLongC kUnits[] = {1, 2};
// Has gaps (4 to 17 and 20 to 33 are absent), so a range from 0 to 35 would admit values that
// nSide doesn't list.
const VdxLongC kSides[] = {0, 1, 2, 3, 18, 19, 34, 35};
// Skips 1, so the rows that use it, nDocumentPlace, nDeskew and nFeedingOption, can't take OFF or
// ON although they too have two values.
const VdxLongC kZeroTwo[] = {0, 2};
// A list of one entry fixes wMud at 1200. The row repeats the number as its default, so the two
// have to be changed together.
const VdxLongC kMud[] = {1200};
// Not in ascending order (3 stands before 2), so code that walks a list can't rely on sorting. The
// general row and its front and back counterparts all use this array with the default 5, which
// keeps the three in agreement.
const VdxLongC kTextMethods[] = {1, 3, 2, 4, 5};
const VdxLongC kMicrFonts[] = {13, 7};
// The same two values as kOffOn in the opposite order. The MICR and OCR space format rows use it
// with the default 1, which is also the first entry.
const VdxLongC kOneZero[] = {1, 0};
const VdxLongC kE13BPositions[] = {1, 2, 3};
const VdxLongC kSymbolSets[] = {2, 3};
const VdxLongC kOne[] = {1};
// Two separate values: 257 lies between them and isn't listed.
const VdxLongC kOverlays[] = {256, 258};
// Pins nImpYPosFromDirection, nImpPrintTiming and bSupportSortByPC to 0. A value added here would
// become legal for all three, so a change meant for one of them needs an array of its own.
const VdxLongC kZero[] = {0};
// Used by both nImpCharRot and nAddonCharRot, so a change reaches the imprinter row and the add-on
// row.
const VdxLongC kRotations[] = {0, 1, 2, 3};
// These are ids of catalogue rows: the front and back gamma tables for gray, red, green and blue,
// in the order in which those rows stand. For example, 238 is nGammaTableGrayFront and 242 is
// nGammaTableGrayBack. The tables without a side (ids 100 to 103) and nGammaTableUVFront (448)
// aren't selectable through nGammaIndex. If the id of one of the eight rows changes, its entry
// here must change with it.
const VdxLongC kGammaIndexes[] = {238, 242, 239, 243, 240, 244, 241, 245};
const VdxLongC kOcrFonts[] = {0, 1, 2, 13, 21, 20};
// kOcrFonts without its 0, in the same order. nOcrFontDisp therefore can't take the 0 that is the
// default of nOcrFont, and has 1 as its own default. A font added to one array has to be added to
// the other if both rows are to offer it.
const VdxLongC kOcrFontsDisp[] = {1, 2, 13, 21, 20};
const VdxLongC kOcrOrigins[] = {0, 257, 513};
// Separate values with gaps, such as 18 and 34, so the list can't be replaced by a range from 16
// to 35 with step 1.
const VdxLongC kAddonFonts[] = {16, 17, 19, 32, 33, 35};
// Two alternatives and not the ends of a range: 1000, for instance, isn't a listed value of
// lCurrentLongPaperLength.
const VdxLongC kPaperLengths[] = {230, 2000};
// One choice serves rows of all three types, so it carries nothing that belongs to a whole number,
// a rational or a text.
constexpr VdxChoiceDesc ANY = VdxAnyChoice();
// OFF and ON have the same legal values and differ only in the default. They don't depend on the
// boolean flag: nDither uses OFF and lFeeder uses ON without BO.
constexpr VdxChoiceDesc OFF = VdxLongList(kOffOn, 0);
constexpr VdxChoiceDesc ON = VdxLongList(kOffOn, 1);
// The arguments are lower bound, upper bound, step and default. The row of nAutoStartWaitTimer
// shows the order well: (0, 10000, 1000, 0) gives the eleven values 0, 1000 and so on up to 10000.
// In the gamma table rows this range describes the values of the elements, while their number,
// 256, comes from the array size column.
constexpr VdxChoiceDesc BYTE = VdxLongRange(0, 255, 1, 0);
// Used by lWindowCountFront, lWindowCountBack and lWindowCountBackApi, so a new upper bound
// applies to all three counts at once.
constexpr VdxChoiceDesc WINDOWS = VdxLongRange(1, 4, 1, 1);  // window counts
// The pairs have the denominator first, the reverse of the argument order of vdxrat::Normalized:
// {5, 1} is 1/5, {1, 5} is 5, {10, 1} is 1/10 and {1, 1} is the default 1. Read the other way
// round, the lower bound would be 5 and the upper bound 1/5. From 1/5 to 5 there are 48 steps of
// 1/10, so 49 values, and the default is the ninth of them.
constexpr VdxChoiceDesc GAMMA = VdxRatRange({5, 1}, {1, 5}, {10, 1}, {1, 1});  // 1/5 .. 5 step 1/10

// A row's position matters in two ways. It is the index that VdxParamAt takes, one less than the
// number at the row's end (lWindow, marked 5, has index 4), and it decides which row answers when
// several share an id. Inserting a row in the middle therefore shifts every later index. Id 0
// stands for "no id": such rows all have the id-name "0" and are told apart by member name or
// index. Member names must stay unique, since VdxParamByMemberName stops at the first match, and
// renaming one also renames its INI key.
const VdxTagDesc kCatalog[] = {
    {0, "0", "strDriverNameVersion", T, NP | IT, 1, ANY},  // 1
    {10312, "(10000 + 312)", "strScannerName", T, NP | IT, 1, ANY},  // 2
    {10313, "(10000 + 313)", "strScannerRevision", T, NP | IT, 1, ANY},  // 3
    {0, "0", "strCopyright", T, NP | IT, 1, ANY},  // 4
    {183, "VDXP_WINDOW", "lWindow", I, NP, 1, ANY},  // 5
    {0, "0", "lWindowDisp", I, NP, 1, ANY},  // 6
    {184, "VDXP_WINDOWCOUNT_FRONT", "lWindowCountFront", I, 0, 1, WINDOWS},  // 7
    {0, "0", "lWindowCountBack", I, 0, 1, WINDOWS},  // 8
    {185, "VDXP_WINDOWCOUNT_BACK", "lWindowCountBackApi", I, 0, 1, WINDOWS},  // 9
    {0, "0", "lFirstWindow", I, NP, 1, ANY},  // 10
    {17, "VDXP_READAHEAD", "bReadAhead", I, BO, 1, ON},  // 11
    {0, "0", "bScanReadAhead", I, NP | BO, 1, ON},  // 12
    {0, "0", "nMeasureUnit", I, 0, 1, VdxLongList(kUnits, 1)},  // 13
    {0, "0", "nOCRMeasureUnit", I, NP | PW, 1, ANY},  // 14
    {0, "0", "lFeeder", I, NP, 1, ON},  // 15
    {3, "VDXP_FEEDER", "lFeederDisp", I, 0, 1, OFF},  // 16
    {0, "0", "bDuplex", I, NP | BO, 1, ON},  // 17
    {1000, "VDXP_SIDE", "nSide", I, 0, 1, VdxLongList(kSides, 0)},  // 18
    {172, "VDXP_MAXDOCUMENT", "wMaximumDocuments", I, 0, 1, VdxLongRange(0, 65535, 1, 0)},  // 19
    {10329, "VDXP_DOCUMENT_PLACE_KT", "nDocumentPlace", I, 0, 1, VdxLongList(kZeroTwo, 0)},  // 20
    {0, "0", "wMud", I, NP, 1, VdxLongList(kMud, 1200)},  // 21
    {10323, "VDXP_PAGESIZE_KT", "strPageSize", T, NP, 1, ANY},  // 22
    {0, "0", "ratPageWidth", R, 0, 1, ANY},  // 23
    {0, "0", "ratPageLength", R, 0, 1, ANY},  // 24
    {6, "VDXP_XRESOLUTION", "wXResolution", I, PW, 1, ANY},  // 25
    {7, "VDXP_YRESOLUTION", "wYResolution", I, PW, 1, ANY},  // 26
    {0, "0", "ratXPos", R, PW, 1, ANY},  // 27
    {0, "0", "ratYPos", R, PW, 1, ANY},  // 28
    {0, "0", "ratWidth", R, PW, 1, ANY},  // 29
    {0, "0", "ratLength", R, PW, 1, ANY},  // 30
    {0, "0", "ratWidthEx", R, NP | PW, 1, ANY},  // 31
    {0, "0", "ratLengthEx", R, NP | PW, 1, ANY},  // 32
    {1, "VDXP_PAGEWIDTH", "lPageWidth", I, NP, 1, ANY},  // 33
    {2, "VDXP_PAGELENGTH", "lPageLength", I, NP, 1, ANY},  // 34
    {40, "VDXP_XOFFSET", "lXPos", I, NP | PW, 1, ANY},  // 35
    {41, "VDXP_YOFFSET", "lYPos", I, NP | PW, 1, ANY},  // 36
    {180, "VDXP_IMAGEWIDTH", "lWidth", I, NP | PW, 1, ANY},  // 37
    {181, "VDXP_IMAGELENGTH", "lLength", I, NP | PW, 1, ANY},  // 38
    {0, "0", "lSetWindowXPos", I, NP, 1, ANY},  // 39
    {0, "0", "lSetWindowYPos", I, NP, 1, ANY},  // 40
    {0, "0", "lSetWindowWidth", I, NP, 1, ANY},  // 41
    {0, "0", "lSetWindowLength", I, NP, 1, ANY},  // 42
    {0, "0", "wSetWindowXResolution", I, NP, 1, ANY},  // 43
    {0, "0", "wSetWindowYResolution", I, NP, 1, ANY},  // 44
    {0, "0", "lSetWindowMaxWidth", I, NP, 1, ANY},  // 45
    {0, "0", "lSetWindowMaxLength", I, NP, 1, ANY},  // 46
    {0, "0", "lRequestXPos", I, NP, 1, ANY},  // 47
    {0, "0", "lRequestYPos", I, NP, 1, ANY},  // 48
    {0, "0", "lRequestWidth", I, NP, 1, ANY},  // 49
    {0, "0", "lRequestLength", I, NP, 1, ANY},  // 50
    {0, "0", "lRequestFrontWidth", I, NP, 1, ANY},  // 51
    {0, "0", "lRequestBackWidth", I, NP, 1, ANY},  // 52
    {0, "0", "lScannerMaxWidth", I, NP, 1, ANY},  // 53
    {0, "0", "lScannerMaxLength", I, NP, 1, ANY},  // 54
    {0, "0", "wScannerBps", I, NP, 1, ANY},  // 55
    {0, "0", "wScannerSpp", I, NP, 1, ANY},  // 56
    {0, "0", "wScannerXResolution", I, NP, 1, ANY},  // 57
    {0, "0", "wScannerYResolution", I, NP, 1, ANY},  // 58
    {1001, "VDXP_SYNC", "lSync", I, NP, 1, ANY},  // 59
    {169, "VDXP_SAMPLESPERPIXEL", "wSpp", I, PW, 1, ANY},  // 60
    {20, "VDXP_BITPERPIXEL", "wBps", I, PW, 1, ANY},  // 61
    {430, "VDXP_UVIMAGE", "bUV", I, PW, 1, ANY},  // 62
    {0, "0", "bUVTest", I, NP, 1, ANY},  // 63
    {10387, "VDXP_MODELIMIT_KT", "lModeLimit", I, NP | ND, 1, ANY},  // 64
    {0, "0", "lModeDisp", I, NP | PW, 1, ANY},  // 65
    {22, "VDXP_MODE", "lMode", I, NP | PW, 1, ANY},  // 66
    {0, "0", "nBrightnessDisp", I, NP | NS | PW, 1, ANY},  // 67
    {5, "VDXP_BRIGHTNESS", "nBrightness", I, NP | PW, 1, BYTE},  // 68
    {219, "VDXP_BRIGHTNESS_AUTO", "bBrightnessAuto", I, BO | PW, 1, ON},  // 69
    {218, "VDXP_BRIGHTNESS_MANUAL", "nBrightnessManual", I, PW, 1, VdxLongRange(1, 255, 1, 128)},  // 70
    {291, "VDXP_TEXTMODE_METHOD", "lTextEnhanceMethod", I, PW, 1, VdxLongList(kTextMethods, 5)},  // 71
    {259, "VDX_TEXTENHANCE_BRIGHTNESS", "nTextEnhanceBrightness", I, PW, 1, VdxLongRange(1, 255, 1, 128)},  // 72
    {0, "0", "nThreshold", I, 0, 1, VdxLongRange(1, 255, 1, 128)},  // 73
    {21, "VDXP_CONTRAST", "nContrast", I, NP | PW, 1, VdxLongRange(0, 7, 1, 4)},  // 74
    {220, "VDXP_CONTRAST_MANUAL", "nContrastManual", I, PW, 1, VdxLongRange(1, 7, 1, 4)},  // 75
    {0, "0", "nContrastDisp", I, NP | PW, 1, VdxLongRange(1, 7, 1, 4)},  // 76
    {221, "VDXP_CONTRAST_AUTO", "bContrastAuto", I, BO | PW, 1, OFF},  // 77
    {171, "VDXP_DITHER", "nDither", I, PW, 1, OFF},  // 78
    {53, "VDXP_EDGEEMPHASIS", "nEdgeEmphasis", I, PW, 1, VdxLongRange(1, 5, 1, 2)},  // 79
    {0, "0", "bDeskewByImage", I, NP | BO, 1, OFF},  // 80
    {257, "VDXP_DESKEW", "nDeskew", I, 0, 1, VdxLongList(kZeroTwo, 0)},  // 81
    {130, "VDXP_BACKGROUNDERASE", "bBackgroundErase", I, BO | PW, 1, OFF},  // 82
    {12, "VDXP_AUTOSIZE", "bAutoSize", I, BO, 1, OFF},  // 83
    {0, "0", "strPageSizeEx", T, NP, 1, ANY},  // 84
    {108, "VDXP_NEGATIVE", "bRif", I, BO, 1, OFF},  // 85
    {431, "VDXP_NEGATIVE2", "bRifEx", I, BO | PW, 1, OFF},  // 86
    {1032, "VDXP_PHOTOMETRIC", "nPhotometric", I, PW, 1, OFF},  // 87
    {0, "0", "fDFD", I, NP, 1, ANY},  // 88
    {29, "VDXP_DBLFEEDTHICK", "bDblFeedThick", I, BO, 1, OFF},  // 89
    {30, "VDXP_DBLFEEDLENGTH", "bDblFeedLength", I, BO, 1, OFF},  // 90
    {174, "VDXP_DBLFEEDUSS", "bDblFeedUss", I, BO, 1, OFF},  // 91
    {282, "VDXP_DBLFEEDINFRAREDLED", "bDblFeedInfraredLED", I, BO, 1, OFF},  // 92
    {0, "0", "bSupportInfraredLED", I, NP | CP, 1, ANY},  // 93
    {295, "VDXP_DFD_THICKNESS_REFERENCE", "nDfdReference", I, 0, 1, VdxLongRange(0, 65535, 1, 0)},  // 94
    {296, "VDXP_DFD_THICKNESS_REFERENCE_MIN", "nDfdReferenceMin", I, 0, 1, ANY},  // 95
    {15, "VDXP_DOCUMENTNAME", "strFileName", T, 0, 1, ANY},  // 96
    {19, "VDXP_FILETYPE", "nFileType", I, 0, 1, ANY},  // 97
    {8, "VDXP_COMPRESSION", "nCompression", I, 0, 1, ANY},  // 98
    {109, "VDXP_JPEGQUALITY", "nCompQuality", I, 0, 1, VdxLongRange(1, 100, 1, 75)},  // 99
    {197, "VDXP_MULTIPAGE_FILE", "bMultiPageFile", I, BO, 1, ON},  // 100
    {14, "VDXP_FEEDINGOPTION", "nFeedingOption", I, 0, 1, VdxLongList(kZeroTwo, 0)},  // 101
    {0, "0", "bContinueWithNoPaper", I, NP | NS, 1, ANY},  // 102
    {196, "VDXP_AUTOSTART_WAIT_TIME", "nAutoStartWaitTimer", I, 0, 1, VdxLongRange(0, 10000, 1000, 0)},  // 103
    {196, "VDXP_AUTOSTART_WAIT_TIME", "nAutoStartWaitTimerSec", I, NP, 1, VdxLongRange(0, 10, 1, 0)},  // 104
    {0, "0", "bKeyStart_KeyCheckAtFirstBatch", I, BO, 1, OFF},  // 105
    {0, "0", "bClearPanelStatus_AtFirstBatch", I, BO, 1, OFF},  // 106
    {178, "VDXP_PAPER_ORIENTATION", "nPaperOrientation", I, 0, 1, VdxLongList(kUnits, 2)},  // 107
    {0, "0", "nMicrDialogEnabled", I, NP, 1, ANY},  // 108
    {131, "VDXP_MICR", "bDecodeMicr", I, BO, 1, OFF},  // 109
    {170, "VDXP_MICR_FONT", "nMicrDataType", I, 0, 1, VdxLongList(kMicrFonts, 13)},  // 110
    {235, "VDXP_MICR_SPACE_FORMAT", "nMicrSpaceFormat", I, 0, 1, VdxLongList(kOneZero, 1)},  // 111
    {0, "0", "bMicrLeaveSpace", I, NP | BO, 1, OFF},  // 112
    {236, "VDXP_MICR_REMOVE_SPACE", "bMicrRemoveSpace", I, NP | BO, 1, ON},  // 113
    {132, "VDXP_MICRDATALEN", "nMicrDataLen", I, NP, 1, ANY},  // 114
    {133, "VDXP_MICRDATA", "nMicrData", T, NP, 1, ANY},  // 115
    {195, "VDXP_MICR_E13B_POSITION", "nMicrE13BPosition", I, 0, 1, VdxLongList(kE13BPositions, 2)},  // 116
    {266, "VDXP_MICR_SYMBOLCHAR", "nSymbolCharacter", I, 0, 1, VdxLongList(kSymbolSets, 2)},  // 117
    {442, "VDXP_MOCR_OCRWEIGHT", "lMocrOcrWeight", I, 0, 1, VdxLongRange(0, 100, 1, 0)},  // 118
    {252, "VDXP_STANDARD_OUTPUT_POCKET", "nStandardOutputPocket", I, 0, 1, VdxLongRange(1, 1, 1, 1)},  // 119
    {246, "VDXP_POCKETNUM", "nPocketNum", I, 0, 1, VdxLongRange(1, 1, 1, 1)},  // 120
    {214, "VDXP_SORT_RESULT", "nSortResult", I, NP, 1, VdxLongList(kOne, 1)},  // 121
    {0, "0", "bDecodeBarcode", I, BO, 1, OFF},  // 122
    {0, "0", "bDecodePatchcode", I, BO, 1, OFF},  // 123
    {0, "0", "bSupportReverse", I, NP | CP, 1, ANY},  // 124
    {0, "0", "bSupportFullDetect", I, NP | CP, 1, ANY},  // 125
    {0, "0", "bSupportImprinter", I, NP | CP, 1, ANY},  // 126
    {0, "0", "nAddonDialogEnabled", I, NP, 1, ANY},  // 127
    {0, "0", "bImpUpdate", I, NP | BO, 1, OFF},  // 128
    {0, "0", "bImpResetCounter", I, NP | BO, 1, OFF},  // 129
    {0, "0", "bImpBmpOld", I, NP | BO, 1, OFF},  // 130
    {60, "VDXP_IMPRINTER", "bImprint", I, BO, 1, OFF},  // 131
    {0, "0", "bImpStr", I, NP | BO, 1, OFF},  // 132
    {0, "0", "bSupportImp32Digits", I, NP | CP, 1, ANY},  // 133
    {173, "VDXP_IMPBMP", "bImpBmp", I, BO, 1, OFF},  // 134
    {411, "VDXP_IMPTEXTBMP_OVERLAY", "lImpBmpTextOverlay", I, 0, 1, VdxLongList(kOverlays, 256)},  // 135
    {175, "VDXP_IMPBMP_FILE", "strImpBmpFile", T, 0, 1, ANY},  // 136
    {0, "0", "strImprint", T, 0, 1, ANY},  // 137
    {62, "VDXP_IMPSTRING", "strImprintApi", T, NP, 1, ANY},  // 138
    {175, "VDXP_IMPBMP_FILE", "strImprintBmp", T, 0, 1, ANY},  // 139
    {414, "VDXP_IMPYPOSFROM_DIRECTION", "nImpYPosFromDirection", I, NP, 1, VdxLongList(kZero, 0)},  // 140
    {65, "VDXP_IMPYPOS", "nImpYPos", I, 0, 1, ANY},  // 141
    {222, "VDXP_IMPYPOSFROM", "nImpYPosFrom", I, 0, 1, OFF},  // 142
    {0, "0", "YPosRange", I, 0, 1, ANY},  // 143
    {0, "0", "bImpYPosFromTrailEdge", I, NP, 1, ANY},  // 144
    {68, "VDXP_IMPCHARROT", "nImpCharRot", I, 0, 1, VdxLongList(kRotations, 0)},  // 145
    {225, "VDXP_IMPCHARFONT", "nImpCharFont", I, 0, 1, OFF},  // 146
    {66, "VDXP_IMPSMALLFONT", "bImpSmallFont", I, NP | BO, 1, OFF},  // 147
    {69, "VDXP_IMPPORDERREV", "bImpPrintOrderRev", I, BO, 1, OFF},  // 148
    {63, "VDXP_IMPPTIMING", "nImpPrintTiming", I, 0, 1, VdxLongList(kZero, 0)},  // 149
    {73, "VDXP_IMPCRV1", "nImpCounterStart", I, NP, 1, VdxLongRange(0, 999999999, 1, 0)},  // 150
    {71, "VDXP_IMPCUPA1", "nImpCounterStep", I, NP, 1, VdxLongRange(0, 999999999, 1, 1)},  // 151
    {0, "0", "nImpCounterStepRange", I, 0, 1, ANY},  // 152
    {284, "VDXP_IMPCRVS1", "strImpCounterStart", T, 0, 1, ANY},  // 153
    {283, "VDXP_IMPCUPAS1", "strImpCounterStep", T, 0, 1, ANY},  // 154
    {1022, "VDXP_IMPUSEYEN", "bImpUseYen", I, BO, 1, ANY},  // 155
    {256, "VDXP_IMPRINTED_STRING", "strImprintedString", T, NP | SB, 1, ANY},  // 156
    {420, "VDXP_IMPRINTED_COUNTER1", "nImprintedCounter", I, NP | SB, 1, ANY},  // 157
    {421, "VDXP_IMPRINTED_COUNTERS1", "strImprintedCounter", T, NP | SB, 1, ANY},  // 158
    {59, "VDXP_GRC", "bGamma", I, BO, 1, OFF},  // 159
    {0, "0", "nGammaModeGrayFront", I, 0, 1, OFF},  // 160
    {0, "0", "nGammaModeGrayBack", I, 0, 1, OFF},  // 161
    {0, "0", "nGammaModeRedFront", I, 0, 1, OFF},  // 162
    {0, "0", "nGammaModeRedBack", I, 0, 1, OFF},  // 163
    {0, "0", "nGammaModeGreenFront", I, 0, 1, OFF},  // 164
    {0, "0", "nGammaModeGreenBack", I, 0, 1, OFF},  // 165
    {0, "0", "nGammaModeBlueFront", I, 0, 1, OFF},  // 166
    {0, "0", "nGammaModeBlueBack", I, 0, 1, OFF},  // 167
    {0, "0", "nGammaModeUVFront", I, 0, 1, OFF},  // 168
    {0, "0", "ratGammaFactorGrayFront", R, 0, 1, GAMMA},  // 169
    {0, "0", "ratGammaFactorGrayBack", R, 0, 1, GAMMA},  // 170
    {0, "0", "ratGammaFactorRedFront", R, 0, 1, GAMMA},  // 171
    {0, "0", "ratGammaFactorRedBack", R, 0, 1, GAMMA},  // 172
    {0, "0", "ratGammaFactorGreenFront", R, 0, 1, GAMMA},  // 173
    {0, "0", "ratGammaFactorGreenBack", R, 0, 1, GAMMA},  // 174
    {0, "0", "ratGammaFactorBlueFront", R, 0, 1, GAMMA},  // 175
    {0, "0", "ratGammaFactorBlueBack", R, 0, 1, GAMMA},  // 176
    {0, "0", "ratGammaFactorUVFront", R, 0, 1, GAMMA},  // 177
    {238, "VDXP_GAMMAGRAY_FRONT", "nGammaTableGrayFront", I, AR, 256, BYTE},  // 178
    {242, "VDXP_GAMMAGRAY_BACK", "nGammaTableGrayBack", I, AR, 256, BYTE},  // 179
    {239, "VDXP_GAMMARED_FRONT", "nGammaTableRedFront", I, AR, 256, BYTE},  // 180
    {243, "VDXP_GAMMARED_BACK", "nGammaTableRedBack", I, AR, 256, BYTE},  // 181
    {240, "VDXP_GAMMAGREEN_FRONT", "nGammaTableGreenFront", I, AR, 256, BYTE},  // 182
    {244, "VDXP_GAMMAGREEN_BACK", "nGammaTableGreenBack", I, AR, 256, BYTE},  // 183
    {241, "VDXP_GAMMABLUE_FRONT", "nGammaTableBlueFront", I, AR, 256, BYTE},  // 184
    {245, "VDXP_GAMMABLUE_BACK", "nGammaTableBlueBack", I, AR, 256, BYTE},  // 185
    {100, "VDXP_GAMMAGRAY", "nGammaTableGray", I, AR, 256, BYTE},  // 186
    {101, "VDXP_GAMMARED", "nGammaTableRed", I, AR, 256, BYTE},  // 187
    {102, "VDXP_GAMMAGREEN", "nGammaTableGreen", I, AR, 256, BYTE},  // 188
    {103, "VDXP_GAMMABLUE", "nGammaTableBlue", I, AR, 256, BYTE},  // 189
    {448, "VDXP_GAMMAUV_FRONT", "nGammaTableUVFront", I, AR, 256, BYTE},  // 190
    {0, "0", "nGammaIndex", I, NP, 1, VdxLongList(kGammaIndexes, 238)},  // 191
    {0, "0", "nGammaMode", I, NP, 1, ANY},  // 192
    {0, "0", "ratGammaFactor", I, NP, 1, ANY},  // 193
    {0, "0", "nGammaTable", I, NP, 1, ANY},  // 194
    {0, "0", "nGammaDialogEnabled", I, NP, 1, ANY},  // 195
    {0, "0", "ratMaxWidth", R, NP, 1, ANY},  // 196
    {0, "0", "ratMaxLength", R, NP, 1, ANY},  // 197
    {1013, "VDXP_FEEDER_ALIGNMENT", "nFeederAlignment", I, NP, 1, ANY},  // 198
    {1014, "VDXP_FEEDER_ROTATION", "nFeederRotation", I, NP, 1, ANY},  // 199
    {105, "VDXP_MAXWIDTH", "nMaxWidth", I, NP, 1, ANY},  // 200
    {106, "VDXP_MAXLENGTH", "nMaxLength", I, NP, 1, ANY},  // 201
    {0, "0", "lFBOffset", I, NP | CP, 1, ANY},  // 202
    {0, "0", "dwTotalScanningCount", I, NP | CP, 1, ANY},  // 203
    {0, "0", "dwFrontLEDTimeSec", I, NP | CP, 1, ANY},  // 204
    {0, "0", "dwBackLEDTimeSec", I, NP | CP, 1, ANY},  // 205
    {0, "0", "lInkRemain", I, NP | CP, 1, ANY},  // 206
    {1, "VDX_CHOCOLATE", "nPixelFlavor", I, 0, 1, ANY},  // 207
    {187, "VDXP_SAVE_CONFIG_FILE", "SaveConfig", T, NP | NS, 1, ANY},  // 208
    {186, "VDXP_LOAD_CONFIG_FILE", "LoadConfig", T, NP | NS, 1, ANY},  // 209
    {0, "0", "bOcrEnable", I, NP | NS | BO | PW, 1, OFF},  // 210
    {188, "VDXP_OCR", "bDecodeOcr", I, BO | PW, 1, OFF},  // 211
    {189, "VDXP_OCR_FONT", "nOcrFont", I, PW, 1, VdxLongList(kOcrFonts, 0)},  // 212
    {0, "0", "nOcrFontDisp", I, NP | PW, 1, VdxLongList(kOcrFontsDisp, 1)},  // 213
    {190, "VDXP_OCR_XPOS", "nOcrXPos", I, PW, 1, ANY},  // 214
    {191, "VDXP_OCR_YPOS", "nOcrYPos", I, PW, 1, ANY},  // 215
    {261, "VDXP_OCR_POS_ORIGIN", "nOcrPosOrigin", I, PW, 1, VdxLongList(kOcrOrigins, 0)},  // 216
    {192, "VDXP_OCR_WIDTH", "nOcrWidth", I, PW, 1, ANY},  // 217
    {193, "VDXP_OCR_LENGTH", "nOcrLength", I, PW, 1, ANY},  // 218
    {247, "VDXP_OCR_SPACE_FORMAT", "nOcrSpaceFormat", I, PW, 1, VdxLongList(kOneZero, 1)},  // 219
    {0, "0", "bOcrLeaveSpace", I, NP | BO | PW, 1, OFF},  // 220
    {248, "VDXP_OCR_REMOVE_SPACE", "bOcrRemoveSpace", I, NP | BO | PW, 1, ON},  // 221
    {428, "VDXP_OCR_CHARFILTER", "dwOcrFilter", I, PW, 1, VdxLongRange(0, 15, 1, 0)},  // 222
    {217, "VDXP_OCRDATALEN", "nOcrDataLen", I, NP, 1, ANY},  // 223
    {216, "VDXP_OCRDATA", "nOcrData", T, NP, 1, ANY},  // 224
    {194, "VDXP_GET_INQUIRY", "GetInquiry", T, NP | NS, 1, ANY},  // 225
    {10324, "VDXP_FIRMVERSION_KT", "GetFirmRev", T, NP | NS, 1, ANY},  // 226
    {201, "VDXP_FRONT_MODE", "lModeFront", I, NP | PW, 1, ANY},  // 227
    {202, "VDXP_BACK_MODE", "lModeBack", I, NP | PW, 1, ANY},  // 228
    {264, "VDXP_FRONT_SAMPLEPERPIXEL", "wSppFront", I, NP | PW, 1, ANY},  // 229
    {265, "VDXP_BACK_SAMPLEPERPIXEL", "wSppBack", I, NP | PW, 1, ANY},  // 230
    {203, "VDXP_FRONT_BITPERPIXEL", "wBpsFront", I, NP | PW, 1, ANY},  // 231
    {204, "VDXP_BACK_BITPERPIXEL", "wBpsBack", I, NP | PW, 1, ANY},  // 232
    {205, "VDXP_FRONT_BRIGHTNESS", "nBrightnessFront", I, NP | PW, 1, ANY},  // 233
    {206, "VDXP_BACK_BRIGHTNESS", "nBrightnessBack", I, NP | PW, 1, ANY},  // 234
    {207, "VDXP_FRONT_CONTRAST", "nContrastFront", I, NP | PW, 1, VdxLongRange(0, 7, 1, 4)},  // 235
    {208, "VDXP_BACK_CONTRAST", "nContrastBack", I, NP | PW, 1, VdxLongRange(0, 7, 1, 4)},  // 236
    {288, "VDXP_FRONT_TEXTENHANCE_BRIGHTNESS", "nTextEnhanceBrightnessFront", I, NP | PW, 1, VdxLongRange(1, 255, 1, 128)},  // 237
    {289, "VDXP_BACK_TEXTENHANCE_BRIGHTNESS", "nTextEnhanceBrightnessBack", I, NP | PW, 1, VdxLongRange(1, 255, 1, 128)},  // 238
    {292, "VDXP_FRONT_TEXTMODE_METHOD", "lTextEnhanceMethodFront", I, NP | PW, 1, VdxLongList(kTextMethods, 5)},  // 239
    {293, "VDXP_BACK_TEXTMODE_METHOD", "lTextEnhanceMethodBack", I, NP | PW, 1, VdxLongList(kTextMethods, 5)},  // 240
    {227, "VDXP_TRACE_LOG", "bDebugLog", I, NP | NS | BO | ND, 1, OFF},  // 241
    {228, "VDXP_TRACE_LOG_FILE", "strDebugLogFile", T, NP | NS | ND, 1, ANY},  // 242
    {269, "VDXP_CALLBACK_FUNC", "fnScanCallBack", I, NP | AD, 1, ANY},  // 243
    {278, "VDXP_IMPRINTER_AVAILABLE", "bImprinterAbailable", I, NP | BO, 1, OFF},  // 244
    {277, "VDXP_CAN_DETECT_DELIVERY_FULL", "bCanDetectPocketFull", I, NP | BO, 1, OFF},  // 245
    {276, "VDXP_CAN_DETECT_DELIVERY_EMPTY", "bCanDetectPocketEmpty", I, NP | BO, 1, OFF},  // 246
    {0, "0", "bSupportMICRSensitivity", I, NP | CP, 1, ANY},  // 247
    {279, "VDXP_MICR_SENSITIVITY_AVAILABLE", "bMicrSensitivityAvailable", I, NP | BO, 1, OFF},  // 248
    {1046, "VDXP_MICR_USERSENSITIVITY", "lMICRUserSensitivity", I, NP, 1, VdxLongRange(1, 7, 1, 1)},  // 249
    {280, "VDXP_MICR_SENSITIVITY_LEVEL", "lMICRSensitivityLevel", I, 0, 1, BYTE},  // 250
    {281, "VDXP_MICR_PLURALITY_LEVEL", "lMICRPluralityLevel", I, 0, 1, BYTE},  // 251
    {275, "VDXP_PC_SORT_AVAILABLE", "bSupportSortByPC", I, NP, 1, VdxLongList(kZero, 0)},  // 252
    {0, "0", "bSmoothingFilter", I, NP | BO | PW, 1, OFF},  // 253
    {297, "VDXP_CUSTOM_FILTER", "lCustomFilter", I, PW, 1, OFF},  // 254
    {1048, "VDXP_ENABLE_ATE_SYMBIOSIS", "bEnableATEModeSymbiosis", I, BO, 1, OFF},  // 255
    {176, "VDXP_CONVEY_DOCUMENT", "vdxtagexec_VDXP_CONVEY_DOCUMENT", I, NP, 1, ANY},  // 256
    {262, "VDXP_IMPRESETCOUNTER", "vdxtagexec_VDXP_IMPRESETCOUNTER", I, NP, 1, ANY},  // 257
    {61, "VDXP_ADDON", "bAddon", I, BO, 1, OFF},  // 258
    {0, "0", "bAddonUpdate", I, NP | BO, 1, OFF},  // 259
    {0, "0", "bAddonResetCounter", I, NP | BO, 1, OFF},  // 260
    {0, "0", "bAddonStr", I, NP | BO, 1, OFF},  // 261
    {0, "0", "bAddonBmp", I, NP | BO, 1, OFF},  // 262
    {0, "0", "strAddonBmpFile", T, NP, 1, ANY},  // 263
    {0, "0", "strAddon", T, 0, 1, ANY},  // 264
    {349, "VDXP_ADDONSTRING", "strAddonApi", T, NP | SB, 1, ANY},  // 265
    {0, "0", "strAddonBmp", T, NP, 1, ANY},  // 266
    {352, "VDXP_ADDONXPOS", "nAddonXPos", I, SB, 1, ANY},  // 267
    {350, "VDXP_ADDONYPOS", "nAddonYPos", I, SB, 1, ANY},  // 268
    {0, "0", "AddonXPosRange", I, 0, 1, ANY},  // 269
    {0, "0", "AddonYPosRange", I, 0, 1, ANY},  // 270
    {341, "VDXP_ADDONCHARFONT", "nAddonCharFont", I, SB, 1, VdxLongList(kAddonFonts, 16)},  // 271
    {343, "VDXP_ADDONCRV1", "nAddonCounterStart", I, NP, 1, VdxLongRange(0, 999999999, 1, 0)},  // 272
    {345, "VDXP_ADDONCUPA1", "nAddonCounterStep", I, NP, 1, ANY},  // 273
    {0, "0", "nAddonCounterStepRange", I, 0, 1, ANY},  // 274
    {344, "VDXP_ADDONCRVS1", "strAddonCounterStart", T, 0, 1, ANY},  // 275
    {346, "VDXP_ADDONCUPAS1", "strAddonCounterStep", T, 0, 1, ANY},  // 276
    {347, "VDXP_ADDONRESETCOUNTER", "vdxtagexec_VDXP_ADDONRESETCOUNTER", I, NP, 1, ANY},  // 277
    {0, "0", "bAddonSmallFont", I, NP | BO, 1, OFF},  // 278
    {342, "VDXP_ADDONCHARROT", "nAddonCharRot", I, SB, 1, VdxLongList(kRotations, 0)},  // 279
    {355, "VDXP_IQA_BRIGHTNESS", "bIQABrightness", I, BO | PW, 1, OFF},  // 280
    {358, "VDXP_IQA_FILESIZE", "bIQAFileSize", I, BO | PW, 1, OFF},  // 281
    {361, "VDXP_IQA_SETTINGFILE", "strIQASettingFile", T, 0, 1, ANY},  // 282
    {363, "VDXP_IQA_FILETYPE", "nIQAFileType", I, PW, 1, ANY},  // 283
    {364, "VDXP_IQA_COMPRESSION", "nIQACompression", I, PW, 1, ANY},  // 284
    {365, "VDXP_IQA_JPEGQUALITY", "nIQACompQuality", I, PW, 1, VdxLongRange(1, 100, 1, 75)},  // 285
    {426, "VDXP_BLOCK_MULTIPLECALLBACK", "bBlockCallback", I, BO, 1, ON},  // 286
    {10351, "VDXP_YIELDPROC_KT", "fnScanYieldCallBack", I, NP | RO | ND | AD, 1, ANY},  // 287
    {20001, "VDXP_DISABLE_CHECK_SORTPARAM", "bDisableSortBlockCanSend", I, BO | RO, 1, OFF},  // 288
    {0, "0", "fnVersionProc", I, NP | RO | ND | AD, 1, ANY},  // 289
    {453, "VDXP_LIGHTADJUST_UV_FRONT", "dwLightSourceAdjust_FrontUv", I, 0, 1, VdxLongRange(0, 2147483647, 1, 0)},  // 290
    {0, "0", "bSupportLongDocumentTag", I, NP | CP, 1, ANY},  // 291
    {0, "0", "lCurrentLongPaperLength", I, 0, 1, VdxLongList(kPaperLengths, 230)},  // 292
    {368, "368", "bFrontImageAvailable", I, NP | CP, 1, ANY},  // 293
    {369, "369", "bFrontColorImageAvailable", I, NP | CP, 1, ANY},  // 294
    {370, "370", "bFrontDropoutAvailable", I, NP | CP, 1, ANY},  // 295
    {371, "371", "bBackImageAvailable", I, NP | CP, 1, ANY},  // 296
    {372, "372", "bBackColorImageAvailable", I, NP | CP, 1, ANY},  // 297
    {373, "373", "bBackDropoutAvailable", I, NP | CP, 1, ANY},  // 298
    {374, "374", "bImpBmpAvailable", I, NP | CP, 1, ANY},  // 299
    {375, "375", "bImpMultilineAvailable", I, NP | CP, 1, ANY},  // 300
    {377, "377", "bMicrAutoAvailable", I, NP | CP, 1, ANY},  // 301
    {378, "378", "bMicrCMC7Available", I, NP | CP, 1, ANY},  // 302
    {379, "379", "bMicrE13BAvailable", I, NP | CP, 1, ANY},  // 303
    {380, "380", "bOcrABAvaulable", I, NP | CP, 1, ANY},  // 304
    {381, "381", "bOcrBarcode1dAvaulable", I, NP | CP, 1, ANY},  // 305
    {382, "382", "bOcrBarcode2dAvaulable", I, NP | CP, 1, ANY},  // 306
    {383, "383", "bMocrAvailable", I, NP | CP, 1, ANY},  // 307
    {384, "384", "nFeederLimit", I, NP | CP, 1, ANY},  // 308
    {10406, "(10000 + 406)", "nMaxLoadingPages", I, NP | CP, 1, ANY},  // 309
    {385, "385", "nMaxCPM", I, NP | CP, 1, ANY},  // 310
    {376, "376", "nImpMaxLine", I, NP | CP, 1, ANY},  // 311
    {318, "318", "bDfdReferenceAvailable", I, NP | CP, 1, ANY},  // 312
    {1056, "(1000 + 56)", "bJoggerAvairable", I, NP | CP, 1, ANY},  // 313
    {10438, "(10000 + 438)", "nDocumentHandling", I, NP | CP, 1, ANY},  // 314
    {429, "429", "bUvSensor", I, NP | CP, 1, ANY},  // 315
    {437, "437", "bHasCard", I, NP | CP, 1, ANY},  // 316
    {438, "438", "bHasMsr", I, NP | CP, 1, ANY},  // 317
    {441, "441", "bHasOcrWeight", I, NP | CP, 1, ANY},  // 318
    {0, "0", "bSupportColor300", I, NP | CP, 1, ANY},  // 319
    {0, "0", "bImageProcesVer", I, NP | CP, 1, ANY},  // 320
    {0, "0", "bImpBmpDump", I, NP | CP, 1, ANY},  // 321
};

// Stops the build when a row is added or removed without adjusting VDX_PARAMETER_COUNT. It checks
// nothing but the number of rows: two swapped rows, a repeated member name or a wrong number in a
// trailing comment still compile.
static_assert(sizeof kCatalog / sizeof kCatalog[0] == VDX_PARAMETER_COUNT, "321 parameters");

// Supplements the id-names in kCatalog, mainly for ids whose row has no "VDX" name or that have no
// row at all. An id may occur more than once, here or in both tables. VdxApiName takes the first
// entry that fits, so for 260 it gives "VDX_ASC_BRIGHTNESS" and never the second spelling. Second
// names of ids whose row already has a "VDX" name, such as "VDXP_WIDTH" for 1, are never returned
// by VdxApiName; they can be found only by walking the table from VdxApiIdNames.
const VdxApiIdName kApiNames[] = {
    // Capability parameters (their id-names are digits).
    {368, "VDXP_FRONTIMAGE_AVAILABLE"}, {369, "VDXP_FRONTCOLORIMAGE_AVAILABLE"},
    {370, "VDXP_FRONTDROPOUT_AVAILABLE"}, {371, "VDXP_BACKIMAGE_AVAILABLE"},
    {372, "VDXP_BACKCOLORIMAGE_AVAILABLE"}, {373, "VDXP_BACKDROPOUT_AVAILABLE"},
    {374, "VDXP_IMPBMP_AVAILABLE"}, {375, "VDXP_IMPMULTILINE_AVAILABLE"},
    {377, "VDXP_MICRAUTO_AVAILABLE"}, {378, "VDXP_MICRCMC7_AVAILABLE"},
    {379, "VDXP_MICRE13B_AVAILABLE"}, {380, "VDXP_OCRAB_AVAILABLE"},
    {381, "VDXP_OCRBARCODE1D_AVAILABLE"}, {382, "VDXP_OCRBARCODE2D_AVAILABLE"},
    {383, "VDXP_MOCR_AVAILABLE"}, {384, "VDXP_FEEDERLIMIT"}, {385, "VDXP_MAXCPM"},
    {376, "VDXP_IMPMAXLINE"}, {318, "VDXP_DFD_REFERENCE_AVAILABLE"},
    {429, "VDXP_UVIMAGE_AVAILABLE"}, {441, "VDXP_MOCR_OCRWEIGHT_AVAILABLE"},
    // Pre-probe ids.
    {415, "VDXP_DEBUG_LOGGING"}, {416, "VDXP_DEBUG_LOGGING_DIRECTORYA"},
    {417, "VDXP_DEBUG_LOGGING_DIRECTORYW"}, {418, "VDXP_LOADCALLBACK_FUNC"},
    {419, "VDXP_LOAD_OWNERHWND"}, {427, "VDXP_PREVENT_FIRMUPDATE"}, {432, "VDXP_LOGGING_CALLBACK"},
    {433, "VDXP_LOGGING_CALLBACK_FUNC"}, {434, "VDXP_LOGGING_SILENT_ON_IDLE"},
    {435, "VDXP_HIDE_LOADING"},
    // Second names of ids that a parameter carries.
    {1, "VDXP_WIDTH"}, {2, "VDXP_LENGTH"}, {20, "VDXP_BITSPERSAMPLE"},
    {259, "VDXP_TEXTENHANCE_BRIGHTNESS"},
    // Ids that no parameter carries (the driver object answers them or refuses them).
    {4, "VDXP_ED"}, {9, "VDXP_FUNCTIONSHEET"}, {10, "VDXP_CONTROLLSHEET"},
    {11, "VDXP_JOBSEPARATOR"}, {13, "VDXP_FUNCTIONRESULT"}, {16, "VDXP_DOCUMENTNAMELENGTH"},
    {18, "VDXP_WRITEAMOUNT"}, {23, "VDXP_HIGHSPEED"}, {24, "VDXP_SCANWIDTH"},
    {25, "VDXP_SCANHEIGHT"}, {26, "VDXP_VERIFYSCAN"}, {27, "VDXP_BACKSCAN"},
    {28, "VDXP_BACKBRIGHTNESS"}, {31, "VDXP_NOBUZZER"}, {32, "VDXP_MARGIN"}, {33, "VDXP_MARGINVAL"},
    {34, "VDXP_FIXEDTHICK"}, {35, "VDXP_FIXEDTHICKVAL"}, {36, "VDXP_AUTONEWFILE"},
    {37, "VDXP_BKBRIGHTNESSVAL"}, {38, "VDXP_NEWFILE"}, {39, "VDXP_FRAMEAREA"},
    {49, "VDXP_PICTURE"}, {50, "VDXP_DROPCOLOR"}, {51, "VDXP_DROPINHSTART"},
    {52, "VDXP_DROPINHEND"}, {54, "VDXP_BDOTERASE"}, {55, "VDXP_WDOTERASE"},
    {56, "VDXP_NOTCHERASE"}, {57, "VDXP_CTHINLINE"}, {58, "VDXP_AEINTENSITY"}, {64, "VDXP_IMPXPOS"},
    {67, "VDXP_IMPADDONFMT"}, {70, "VDXP_IMPCUPT1"}, {72, "VDXP_IMPCRT1"}, {74, "VDXP_IMPCUPT2"},
    {75, "VDXP_IMPCUPA2"}, {77, "VDXP_IMPCRT2"}, {78, "VDXP_IMPCRV2"}, {79, "VDXP_IMPXPOS_SORDER"},
    {80, "VDXP_BARCODE"}, {81, "VDXP_BARNUM"}, {82, "VDXP_BARSIDE"}, {83, "VDXP_BARBUZZER"},
    {84, "VDXP_BARAREA"}, {85, "VDXP_BARAREASX"}, {86, "VDXP_BARAREAEX"}, {87, "VDXP_BARAREASY"},
    {88, "VDXP_BARAREAEY"}, {89, "VDXP_NW7MODE"}, {90, "VDXP_CODE39MODE"}, {91, "VDXP_CODE128MODE"},
    {92, "VDXP_2OF5MODE"}, {93, "VDXP_UPCAMODE"}, {94, "VDXP_UPCEMODE"}, {95, "VDXP_EANMODE"},
    {96, "VDXP_BARCODEDATA"}, {97, "VDXP_BARRESULTNUM"}, {98, "VDXP_ENDORSER"},
    {99, "VDXP_NEGAPOSI"}, {104, "VDXP_DATETIME"}, {107, "VDXP_STDRESOLUTION"}, {110, "VDXP_FKEY1"},
    {111, "VDXP_FKEY2"}, {112, "VDXP_FKEY3"}, {113, "VDXP_FKEY4"}, {114, "VDXP_FKEY5"},
    {115, "VDXP_FKEY6"}, {116, "VDXP_FKEY7"}, {117, "VDXP_FKEY8"}, {118, "VDXP_FKEY9"},
    {119, "VDXP_FKEY10"}, {120, "VDXP_AEMODE"}, {121, "VDXP_BATCHTYPE"}, {122, "VDXP_BATCHNUMBER"},
    {123, "VDXP_FILENUMBER"}, {124, "VDXP_PAGENUMBER"}, {125, "VDXP_ROTATE90"},
    {126, "VDXP_DETECTEDWIDTH"}, {127, "VDXP_DETECTEDLENGTH"}, {128, "VDXP_SEPARATIONMODE"},
    {129, "VDXP_FSC3"}, {134, "VDXP_CAMERAID"}, {135, "VDXP_CAMERAREDUCTRATIO"},
    {136, "VDXP_CAMERATHICKNESS"}, {137, "VDXP_CAMERASD"}, {138, "VDXP_CAMERANEAREND"},
    {139, "VDXP_CAMERAODOMETER"}, {140, "VDXP_CAMERAINFORMATION"}, {141, "VDXP_PATCHCODE"},
    {142, "VDXP_PATCHCODE_TYPE"}, {143, "VDXP_PATCHSIDE"}, {144, "VDXP_PATCHAREA"},
    {145, "VDXP_PATCHORIENT"}, {146, "VDXP_PATCHAREASX"}, {147, "VDXP_PATCHAREAEX"},
    {148, "VDXP_PATCHAREASY"}, {149, "VDXP_PATCHAREAEY"}, {150, "VDXP_LOGFILENAME"},
    {151, "VDXP_LOGFILENAMELEN"}, {152, "VDXP_LOG"}, {153, "VDXP_OPTION_PATCHCODE"},
    {154, "VDXP_OPTION_MICR"}, {155, "VDXP_OPTION_BARCODE"}, {156, "VDXP_OPTION_ENDORSER"},
    {157, "VDXP_OPTION_RGBLED"}, {158, "VDXP_BACKUPMODE"}, {159, "VDXP_BLIPCONTROL"},
    {160, "VDXP_OPTION_FILMEXPOSE"}, {161, "VDXP_OPTION_ROLLNUMBER"},
    {162, "VDXP_FILMEXPOSE_BATCH"}, {163, "VDXP_FILMEXPOSE_FILE"}, {164, "VDXP_FILMEXPOSE_PAGE"},
    {165, "VDXP_ROLLNUMBER"}, {166, "VDXP_BATCHNUMBEREX"}, {167, "VDXP_FILENUMBEREX"},
    {168, "VDXP_PAGENUMBEREX"}, {177, "VDXP_JOGDOCUMENT"}, {179, "VDXP_SCANNER_STATUS"},
    {182, "VDXP_PIXEL_FLAVOR"}, {198, "VDXP_FEEDER_LOADED"}, {199, "VDXP_COUNT_DOCUMENTS"},
    {200, "VDXP_LOGRENAMEFILENAMESTRING"}, {209, "VDXP_SORT_METHOD"}, {215, "VDXP_TIFF_GET_PAGES"},
    {223, "VDXP_GET_MAINTENANCE_INFORMATION"}, {224, "VDXP_SCAN_JOGTIME"},
    {226, "VDXP_SAVEMICRLINE"}, {229, "VDXP_START_VIEW"}, {230, "VDXP_CLOSE_VIEW"},
    {231, "VDXP_DISPLAY_VIEW_FRONT"}, {232, "VDXP_DISPLAY_VIEW_BACK"}, {233, "VDXP_REFRESH_VIEW"},
    {234, "VDXP_COLOREMPHASIS"}, {249, "VDXP_MICR_CHAR_INFO"}, {250, "VDXP_OCR_CHAR_INFO"},
    {251, "VDXP_GET_PAGE_NUMBER"}, {253, "VDXP_PDF_PARAM"}, {254, "VDXP_MICR_CHECK_DIGIT"},
    {255, "VDXP_REJECT_MICR_DECODE_ERROR"}, {258, "VDXP_CROP"}, {260, "VDX_ASC_BRIGHTNESS"},
    {260, "VDXP_ASC_BRIGHTNESS"}, {263, "VDXP_SORT_TOO_LATE"}, {267, "VDXP_STAPLEDETECT"},
    {268, "VDXP_DECIDEPOCKET"}, {270, "VDXP_SORTBY"}, {271, "VDXP_BARROTATION"},
    {272, "VDXP_IMPRESETSTRING"}, {273, "VDXP_POCKETFULLSTOP"}, {274, "VDXP_GET_POCKET_STATUS"},
    {285, "VDXP_IMPCUPAS2"}, {286, "VDXP_IMPCRVS2"}, {287, "VDXP_OCRCHARPOSITION"},
    {290, "VDXP_SERIAL_NUMBER"}, {294, "VDXP_LAST_DOCUMENT_THICKNESS"},
    {298, "VDXP_LAST_DOCUMENT_THICKNESS_MAX"}, {299, "VDXP_LAST_DOCUMENT_THICKNESS_MIN"},
    {319, "VDXP_GET_NEXT_PAGE"}, {320, "VDXP_CURRENT_IMPCOUNTER1"},
    {321, "VDXP_CURRENT_IMPCOUNTER2"}, {322, "VDXP_CURRENT_IMPCOUNTERS1"},
    {323, "VDXP_CURRENT_IMPCOUNTERS2"}, {324, "VDXP_KEYCALLBACK_FUNC"}, {325, "VDXP_IMPDYNAMIC"},
    {326, "VDXP_READ_LOCK_COUNT"}, {327, "VDXP_CURRENT_ADDONCOUNTER1"},
    {328, "VDXP_CURRENT_ADDONCOUNTERS1"}, {348, "VDXP_ADDONED_STRING"},
    {353, "VDXP_DIAGNOSTIC_CODE"}, {354, "VDXP_POCKETWATERFALL"},
    {356, "VDXP_IQA_BRIGHTNESS_RESULT"}, {357, "VDXP_IQA_BRIGHTNESS_VALUE"},
    {359, "VDXP_IQA_FILESIZE_RESULT"}, {360, "VDXP_IQA_FILESIZE_VALUE"},
    {366, "VDXP_DBLFEEDSTATUS"}, {367, "VDXP_MOCR"}, {386, "VDXP_APIVERSION"},
    {387, "VDXP_JAMCOUNT"}, {388, "VDXP_WAITFEEDING"}, {389, "VDXP_LED_EZ"},
    {390, "VDXP_TRACE_WRITEA"}, {391, "VDXP_TRACE_WRITEW"}, {392, "VDXP_IMPINKREMAIN"},
    {393, "VDXP_DOCUMENTNUM"}, {394, "VDXP_JAMCOUNT_FEEDJAM"}, {395, "VDXP_JAMCOUNT_TRACKJAM"},
    {396, "VDXP_LEDTIME"}, {397, "VDXP_TOTAL_PRINTED_DOCUMENT"}, {398, "VDXP_TOTAL_DFD_COUNT"},
    {399, "VDXP_SORTPOCKET1_LIMIT"}, {400, "VDXP_SORTPOCKET2_LIMIT"},
    {401, "VDXP_SORTPOCKET3_LIMIT"}, {402, "VDXP_SORTPOCKET4_LIMIT"},
    {403, "VDXP_SORTPOCKET5_LIMIT"}, {409, "VDXP_IMPABSORB_RATE"},
    {410, "VDXP_RESET_IMPABSORB_RATE"}, {412, "VDXP_CARTRIDGE_STATUS"},
    {413, "VDXP_RESET_INKREMAIN"}, {422, "VDXP_IMPRINTED_COUNTER2"},
    {423, "VDXP_IMPRINTED_COUNTERS2"}, {424, "VDXP_MAXDOCUMENT_AVAILABLE"},
    {425, "VDXP_MAXDOCUMENT_LENGTH"},
};

// The ids are listed one by one because others lie between them: 420, 421, 426 and 428 to 431, for
// example, belong to catalogue rows. None of the twelve has a row, so VdxParamById gives null for
// them. 20002 and 20003 have no entry in kApiNames either, so VdxApiName gives null for those two,
// while the rest have names there.
const int32_t kPreProbeIds[] = {415, 416, 417, 418, 419, 427, 432, 433, 434, 435, 20002, 20003};

// Exact comparison, with case and length both counting. A null on either side makes it false, even
// when both are null, so the look-ups by name accept a null argument and simply find nothing.
bool Same(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

}  // namespace

// Hands out the table itself, not a copy. The rows are constant and live as long as the module, so
// the caller must not free them. Pass null for `count` when only the pointer is needed.
const VdxTagDesc* VdxParameterCatalog(size_t* count) {
  if (count) *count = sizeof kCatalog / sizeof kCatalog[0];
  return kCatalog;
}

// Derived from the array and not from VDX_PARAMETER_COUNT; the static_assert above guarantees that
// the two agree.
size_t VdxParamCount() { return sizeof kCatalog / sizeof kCatalog[0]; }

const VdxParamInfo* VdxParamAt(size_t index) {
  // The bound is the only check needed because size_t has no negative values: -1 passed by mistake
  // becomes a huge index and gives null. The last valid index is 320, which is bImpBmpDump.
  return index < VdxParamCount() ? &kCatalog[index] : nullptr;
}

// Searches from the top and returns the first row with the id, so the order of the table settles
// shared ids. Id 1 gives lPageWidth and not nPixelFlavor, 175 gives strImpBmpFile and not
// strImprintBmp, and 196 gives nAutoStartWaitTimer and not nAutoStartWaitTimerSec. The later row
// of such a pair has to be looked up by member name.
const VdxParamInfo* VdxParamById(int32_t id) {
  // Without this test, 0 would match the first row, strDriverNameVersion, although it only says
  // that a row has no id.
  if (id == 0) return nullptr;
  for (const VdxTagDesc& row : kCatalog) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

// Compares with the text in the id-name column exactly as written there. "VDXP_FEEDER" finds
// lFeederDisp, but "VDXP_FRONTIMAGE_AVAILABLE" finds nothing, because that row's id-name is "368"
// and the longer name stands only in kApiNames. In the same way strScannerName answers to "(10000
// + 312)" and not to "10312". The text "0" is shared by all rows without an id and gives the first
// of them, so it identifies no parameter.
const VdxParamInfo* VdxParamByIdName(const char* idName) {
  for (const VdxTagDesc& row : kCatalog) {
    if (Same(row.idName, idName)) return &row;
  }
  return nullptr;
}

// The one look-up by name or id that reaches every row, as member names don't repeat while ids and
// id-names do. Names are compared byte for byte, so pass the spelling that stands in the table,
// for example "bImprinterAbailable".
const VdxParamInfo* VdxParamByMemberName(const char* memberName) {
  for (const VdxTagDesc& row : kCatalog) {
    if (Same(row.memberName, memberName)) return &row;
  }
  return nullptr;
}

// Gives the supplementary names only; ids named solely in kCatalog, such as 3, aren't in it. A
// caller who wants every name of an id has to go through both tables and must expect repeated ids.
const VdxApiIdName* VdxApiIdNames(size_t* count) {
  if (count) *count = sizeof kApiNames / sizeof kApiNames[0];
  return kApiNames;
}

// Finds one name for an id, with the catalogue taking precedence over kApiNames. For 20 the row
// supplies "VDXP_BITPERPIXEL", and the second name "VDXP_BITSPERSAMPLE" isn't considered. For 368
// the row has only digits, so the result is "VDXP_FRONTIMAGE_AVAILABLE" from the other table. For
// 437 the row has digits and kApiNames has no entry, so the result is null; 0 gives null as well.
// Callers have to be ready for that. The text is constant and not the caller's to free.
const char* VdxApiName(int32_t id) {
  const VdxParamInfo* row = VdxParamById(id);
  // Tests for "VDX" and not "VDXP", because a few id-names, such as "VDX_TEXTENHANCE_BRIGHTNESS"
  // for 259, lack the P. Id-names made of digits or of a sum in brackets fail the test and fall
  // through to kApiNames.
  if (row && std::strncmp(row->idName, "VDX", 3) == 0) return row->idName;
  for (const VdxApiIdName& entry : kApiNames) {
    if (entry.id == id) return entry.name;
  }
  return nullptr;
}

// Depends on the list alone and doesn't ask whether the id has a name or a row. 20001 is false
// although its neighbours 20002 and 20003 are true, since it belongs to the row
// bDisableSortBlockCanSend.
bool VdxIsPreProbeId(int32_t id) {
  for (int32_t preProbe : kPreProbeIds) {
    if (preProbe == id) return true;
  }
  return false;
}

// Takes a member name, not an id-name, so "fnScanCallBack" gives true and "VDXP_CALLBACK_FUNC"
// gives false. Going by name also covers fnVersionProc, which has id 0 and couldn't be found by
// id.
bool VdxIsAddressParameter(const char* memberName) {
  const VdxParamInfo* row = VdxParamByMemberName(memberName);
  // An unknown or null name leaves `row` null and gives false, so false doesn't prove that the
  // parameter exists.
  return row && row->Has(VDXF_ADDRESS);
}
