// Each template's controls, in z-order, with what they bind to: the class of the window, the
// parameter it edits, the parameter that decides its availability, and the button function or
// sub-dialog it runs. The expected rows are the templates' tables; controls that bind nothing
// (OK, Cancel, Help, plain labels, pictures) have no control object and no row.
#include <cstring>

#include "dialog_fixture.h"

namespace {

// Candidates for turning a function pointer back into a name, each spelled as GetProcAddress has
// to find it. "@12" is the 32-bit __stdcall decoration for 12 bytes of arguments; two of the names
// are looked up without one. A button function that is not listed here shows as "?" in its row.
const char* const kFunctions[] = {"_AboutDialog@12", "ImpSpecialFunc", "_AddonSpecialFunc@12", "GammaDlgFunc",
                                  "_TagSetStrImpBmpFileDialog@12", "_TagSetAllDefaultFunc@12",
                                  "_ResetInkRemainFunc@12"};

// The test program itself exports the functions, hence the null module name. An unlisted pointer
// gives "?", so the row differs from its table and the test reports it. Rows asks only about
// non-null pointers, and that matters: GetProcAddress gives null for a name it cannot find, and a
// null `f` would match that name.
std::string FunctionName(FARPROC f) {
  for (const char* name : kFunctions)
    if (GetProcAddress(GetModuleHandleA(nullptr), name) == f) return name;
  return "?";
}

// "Class member [?availability] [-> function | -> "SUB"]".
std::vector<std::string> Rows(HWND dialog) {
  std::vector<std::string> rows;
  // GW_CHILD gives the top child in the z-order and GW_HWNDNEXT the one below it, so the rows come
  // out in the order in which the tables are written.
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    CVdxCtrl* c = GetControlFromWindow(child);
    if (!c) continue;
    char cls[64] = "";
    GetClassNameA(child, cls, sizeof cls);
    std::string row = cls;
    row += " ";
    // "-" holds the member's place for a control without a parameter, as in the row: Button - ->
    // "OCRDIALOG". The availability, sub-dialog and function parts follow in this fixed order. The
    // tables must spell them the same way, since rows are compared as whole strings.
    row += c->GetTag() ? c->GetTag()->GetMemberName() : "-";
    if (c->GetAvailabilityTag()) row += std::string(" ?") + c->GetAvailabilityTag()->GetMemberName();
    if (!c->GetSubDialog().empty()) row += " -> \"" + c->GetSubDialog() + "\"";
    if (c->GetFunction()) row += " -> " + FunctionName(c->GetFunction());
    rows.push_back(row);
  }
  return rows;
}

// Each macro is a literal ending in a space, so the compiler joins it to a literal that follows: S
// "nImpYPos" is "Static nImpYPos". With a run-time name one operand of + must be a std::string,
// hence S + std::string(m). The names are undefined again after the tables, so that one-letter
// macros do not reach the code below.
#define S "Static "
#define B "Button "
#define E "Edit "
#define L "ComboBox "
#define T "msctls_trackbar32 "
#define U "msctls_updown32 "

// The name serves twice: as the template to open and as the last part of the test's name. The
// title is the one Open waits for, so it has to follow the template's caption.
struct Expected {
  const char* name;
  const char* title;  // null for a page
  std::vector<std::string> rows;
};

// The group that edits one number: label, track bar, edit box and spin control, all bound to the
// same parameter. One call stands for four rows.
std::vector<std::string> Slider(const char* m) {
  return {S + std::string(m), T + std::string(m), E + std::string(m), U + std::string(m)};
}
// Keeps the order of the parts, because the test compares rows by position.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Does not include the "bDecodeMicr" check box; the tables that use this list put that row in
// front of it.
const std::vector<std::string> kMicr = {S "nMicrDataType", L "nMicrDataType", S "nSymbolCharacter", L "nSymbolCharacter",
                                        B "bMicrLeaveSpace",
                                        B "- ?lMICRSensitivityLevel -> \"MICRUSERSENSITIVDIALOG\""};
std::vector<std::string> OcrRows() {
  std::vector<std::string> r = {S "nOcrFontDisp", L "nOcrFontDisp", S "nOcrFontDisp"};
  // Four rows for each measure: label, edit box, spin control, and a unit label that binds
  // nOCRMeasureUnit instead of the measure. With the three font rows before and the check box
  // after, the list has 3 + 4 * 4 + 1 = 20 rows.
  for (const char* m : {"nOcrXPos", "nOcrYPos", "nOcrWidth", "nOcrLength"}) {
    r.push_back(S + std::string(m));
    r.push_back(E + std::string(m));
    r.push_back(U + std::string(m));
    r.push_back(S "nOCRMeasureUnit");
  }
  r.push_back(B "bOcrLeaveSpace");
  return r;
}
// Used for MOREDIALOG and again inside SETDIALOGDEBUGEX, so a change here alters what both expect.
// OTHERPAGE begins with the same nine rows but spells them out itself.
const std::vector<std::string> kMoreRows = {
    S "nFeedingOption", L "nFeedingOption", S "nAutoStartWaitTimerSec", T "nAutoStartWaitTimerSec",
    S "nAutoStartWaitTimerSec", S "bDblFeedInfraredLED", B "bDblFeedInfraredLED", B "bDeskewByImage",
    B "bBackgroundErase", B "- -> \"OCRDIALOG\"", B "- ?nMicrDialogEnabled -> \"MICRDIALOG\"",
    B "- ?nGammaDialogEnabled -> GammaDlgFunc", B "- ?nAddonDialogEnabled -> \"ADDONDIALOG\""};
// `ex` adds the label and list of the text enhancement after the mode, `smoothing` a check box
// after the sliders. SETDIALOG sets neither and gets 2 + 4 + 12 + 4 + 3 = 25 rows; SETDIALOGEX
// sets both and gets 28.
std::vector<std::string> SetRows(const char* mode, const char* contrast, const char* feeder, bool ex, bool smoothing) {
  std::vector<std::string> r = {S + std::string(mode), L + std::string(mode)};
  if (ex) r.insert(r.end(), {S "lTextEnhanceMethod", L "lTextEnhanceMethod"});
  r.insert(r.end(), {S "strPageSizeEx", L "strPageSizeEx", S "wXResolution", L "wXResolution"});
  r = Join({r, Slider("nBrightnessDisp"), Slider(contrast), Slider("nEdgeEmphasis")});
  if (smoothing) r.push_back(B "bSmoothingFilter");
  r.insert(r.end(), {S + std::string(feeder), L + std::string(feeder), S "lWindowDisp", L "lWindowDisp",
                     B "- -> \"MOREDIALOG\"", B "- -> _TagSetAllDefaultFunc@12", B "- -> \"ABOUTDIALOG\""});
  return r;
}
// `numbers` tells how the counter's start and step are edited: as numeric parameters with spin
// controls and one more label (7 rows), or as strings in plain edit boxes (4 rows). The list has
// 20 or 17 rows in all. The check box before them binds nImpCounterStart in both cases.
std::vector<std::string> AddonDialogRows(bool numbers) {
  std::vector<std::string> r = {B "bImprint", S "strImprint", E "strImprint", B "- ?strImprint -> ImpSpecialFunc",
                                B "nImpCounterStart"};
  if (numbers)
    r.insert(r.end(), {S "nImpCounterStart", E "nImpCounterStart", U "nImpCounterStart", S "nImpCounterStart",
                       S "nImpCounterStep", E "nImpCounterStep", U "nImpCounterStep"});
  else
    r.insert(r.end(), {S "strImpCounterStart", E "strImpCounterStart", S "strImpCounterStep", E "strImpCounterStep"});
  r.insert(r.end(), {S "nImpYPos", E "nImpYPos", U "nImpYPos", S "YPosRange", B "bImpYPosFromTrailEdge",
                     B "bImpSmallFont", S "nImpCharRot", L "nImpCharRot"});
  return r;
}
std::vector<std::string> DebugRows() {
  // `smoothing` is false although the dialog has that check box: here it is the last control, not
  // the one after the sliders, and is added at the end.
  std::vector<std::string> r = SetRows("lMode", "nContrastDisp", "lFeeder", true, false);
  // These parameters have no track bar, so Slider would give one row too many for each.
  for (const char* m : {"lWindowCountFront", "lWindowCountBack", "nContrastFront", "nContrastBack", "nBrightnessFront",
                        "nBrightnessBack", "nBrightness", "nContrast"}) {
    r.push_back(S + std::string(m));
    r.push_back(E + std::string(m));
    r.push_back(U + std::string(m));
  }
  // The two labels name no parameter in their second piece: they and their controls keep binding
  // nContrast.
  for (int i = 0; i < 2; ++i) r.insert(r.end(), {S "nContrast", T "nContrast", E "nContrast", U "nContrast"});
  r.insert(r.end(), {B "bBrightnessAuto", S "nTextEnhanceBrightnessFront", E "nTextEnhanceBrightnessFront",
                     U "nTextEnhanceBrightnessFront", S "nTextEnhanceBrightnessBack", E "nTextEnhanceBrightnessBack",
                     U "nTextEnhanceBrightnessBack", S "lWindow", L "lWindow", B "bSmoothingFilter"});
  return r;
}

// The combined debug dialog is put together from the lists of the smaller ones: 69 debug rows, 7
// for MICR, 21 for OCR, 13 advanced and 17 for the imprinter, 127 in all. A change to a shared
// list therefore shows up in several tests.
std::vector<Expected> Templates() {
  return {
      {"SETPAGE", nullptr,
       Join({{S "lModeDisp", L "lModeDisp", B "bUVTest", S "strPageSizeEx", L "strPageSizeEx", S "wXResolution",
              L "wXResolution"},
             Slider("nBrightnessDisp"), Slider("nContrastManual"), Slider("nEdgeEmphasis"),
             {S "lFeederDisp", L "lFeederDisp", S "lWindowDisp", L "lWindowDisp", B "- -> _AboutDialog@12"}})},
      {"MICRPAGE", nullptr, Join({{B "bDecodeMicr"}, kMicr})},
      {"IMPRINTERPAGE", nullptr,
       {B "bImprint", S "strImprint", E "strImprint", B "- ?strImprint -> ImpSpecialFunc", B "nImpCounterStart",
        S "strImpCounterStart", E "strImpCounterStart", S "strImpCounterStep", E "strImpCounterStep", S "nImpYPos",
        E "nImpYPos", U "nImpYPos", S "YPosRange", B "bImpYPosFromTrailEdge", B "bImpSmallFont", S "nImpCharRot",
        L "nImpCharRot"}},
      {"ADDONPAGE", nullptr,
       {B "bAddon", S "strAddon", E "strAddon", B "- ?strAddon -> _AddonSpecialFunc@12", B "nAddonCounterStart",
        S "strAddonCounterStart", E "strAddonCounterStart", S "strAddonCounterStep", E "strAddonCounterStep",
        B "nAddonXPos", S "nAddonYPos", E "nAddonYPos", U "nAddonYPos", S "AddonYPosRange", S "nAddonXPos",
        E "nAddonXPos", U "nAddonXPos", S "AddonXPosRange", S "nAddonCharFont", B "bAddonSmallFont",
        S "nAddonCharRot", L "nAddonCharRot"}},
      {"OCRPAGE", nullptr, Join({{B "bDecodeOcr"}, OcrRows()})},
      {"OTHERPAGE", nullptr,
       {S "nFeedingOption", L "nFeedingOption", S "nAutoStartWaitTimerSec", T "nAutoStartWaitTimerSec",
        S "nAutoStartWaitTimerSec", S "bDblFeedInfraredLED", B "bDblFeedInfraredLED", B "bDeskewByImage",
        B "bBackgroundErase", B "- ?nGammaDialogEnabled -> GammaDlgFunc", S "lCurrentLongPaperLength",
        L "lCurrentLongPaperLength", B "- -> _AboutDialog@12"}},
      {"MICRUSERSENSITIVDIALOG", "E13B Misread Check Settings", Slider("lMICRUserSensitivity")},
      {"ABOUTDIALOG", "About",
       {S "strDriverNameVersion", S "strCopyright", S "strScannerName", E "strScannerName", S "strScannerRevision",
        E "strScannerRevision", S "dwTotalScanningCount", E "dwTotalScanningCount", S "lInkRemain", E "lInkRemain",
        B "- -> _ResetInkRemainFunc@12"}},
      {"SETDIALOG", "Brenvik KT-20/60", SetRows("lMode", "nContrastManual", "lFeederDisp", false, false)},
      {"SETDIALOGEX", "Brenvik KT-20/60", SetRows("lMode", "nContrastManual", "lFeeder", true, true)},
      {"MOREDIALOG", "Advanced Settings", kMoreRows},
      {"MICRDIALOG", "MICR Settings", Join({{B "bDecodeMicr"}, kMicr})},
      {"OCRDIALOG", "OCR Settings", Join({{B "bDecodeOcr"}, OcrRows()})},
      {"ADDONDIALOG", "Imprinter Settings", AddonDialogRows(false)},
      {"ADDONDIALOG1", "Imprinter Settings",
       {B "bImprint", S "strImprint", E "strImprint", B "- ?strImprint -> ImpSpecialFunc", S "nImpYPos", E "nImpYPos",
        U "nImpYPos", S "YPosRange", B "bImpYPosFromTrailEdge", S "nImpCharFont", L "nImpCharFont", S "nImpCharRot",
        L "nImpCharRot", S "bImpPrintOrderRev", L "bImpPrintOrderRev", B "bImpBmp", S "strImpBmpFile",
        E "strImpBmpFile", B "- ?strImpBmpFile -> _TagSetStrImpBmpFileDialog@12"}},
      {"ADDONDIALOG2", "Imprinter Settings", AddonDialogRows(true)},
      {"SETDIALOGDEBUG", "Brenvik KT-20/60", DebugRows()},
      {"SETDIALOGDEBUGEX", "Brenvik KT-20/60",
       Join({DebugRows(), {B "bDecodeMicr"}, kMicr, {B "bDecodeOcr"}, OcrRows(), kMoreRows, AddonDialogRows(false)})},
  };
}

#undef S
#undef B
#undef E
#undef L
#undef T
#undef U

class TemplateBinding : public DialogTest, public testing::WithParamInterface<Expected> {};

TEST_P(TemplateBinding, EachControlBindsAsItsTableSays) {
  const Expected& e = GetParam();
  HWND dialog = e.title ? Open(e.name, e.title) : OpenPage(e.name);
  ASSERT_NE(dialog, nullptr);
  std::vector<std::string> rows = Rows(dialog);
  // A page is closed through its sheet's frame, a dialog directly. The rows are collected before
  // this, while the windows still exist, and compared after the thread has ended, so that a
  // mismatch does not leave a dialog running.
  PostMessageA(e.title ? dialog : frame, WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(Closed());
  // Stops at a different length, because the loop below indexes both lists.
  ASSERT_EQ(rows.size(), e.rows.size()) << e.name;
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], e.rows[i]) << e.name << " control " << i + 1;
  // Read only now: the dialog's thread writes `result` when DoModal returns, and Closed has waited
  // for that thread.
  EXPECT_EQ(result, e.title ? IDCANCEL : 29);
}

// Names each test after its template, for example
// Templates/TemplateBinding.EachControlBindsAsItsTableSays/SETPAGE. gtest requires such names to
// be unique and made of letters, digits and underscores, so a new row needs a template name of
// that form.
INSTANTIATE_TEST_SUITE_P(Templates, TemplateBinding, testing::ValuesIn(Templates()),
                         [](const testing::TestParamInfo<Expected>& info) { return std::string(info.param.name); });

}  // namespace
