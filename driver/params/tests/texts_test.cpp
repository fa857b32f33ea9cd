// The texts the settings dialogs show for values: names from tables, composed names, formatted
// value texts, in English and through a text lookup; and that texts stay whole while other
// threads set values.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "params_setting.h"
#include "setting.h"
#include "tag_rules.h"
#include "text_tables.h"
#include "test_wait.h"

namespace {

using kt_test::Setting;

// The names of every entry of a parameter's current choice.
std::vector<std::string> Names(VdxTagBaseC& tag) {
  std::vector<std::string> out;
  CChoicePtr c = tag.GetChoice();
  for (int32_t i = 0; i < c->GetCount(); ++i) out.push_back(std::string(tag.GetChoiceText(i)));
  return out;
}

typedef std::vector<std::string> Texts;

// Marks every looked-up key, so that what went through the lookup shows.
CStr Marked(const char* key) { return CStr("<") + key + ">"; }

class ShownTexts : public testing::Test {
 protected:
  void TearDown() override { VdxSetTextLookup(nullptr); }
};

TEST_F(ShownTexts, NamesOfTheChoiceEntries) {
  Setting s;
  s["bEnableATEModeSymbiosis"].SetLong(1, 0);
  s["bAddon"].SetLong(1, 0);
  s["bDecodeMicr"].SetLong(1, 0);
  struct Case {
    const char* member;
    Texts names;
  };
  const Case cases[] = {
      {"lMode",
       {"Black and White", "Error Diffusion", "Adaptive Threshold", "Advanced Text Enhancement", "Auto Binarization",
        "Fine Text Filtering", "16-level Gray", "256-level Gray", "24-bit Color"}},
      // The side forms name mode 11 differently.
      {"lModeFront",
       {"Black and White", "Error Diffusion", "Adaptive Threshold", "Advanced Text Enhanced", "Auto Binarization",
        "Fine Text Filtering", "16-level Gray", "256-level Gray", "24-bit Color"}},
      {"nAddonCharFont",
       {"Large - High Quality", "Large - Normal", "Large - Economy", "Small - High Quality", "Small - Normal",
        "Small - Economy"}},
      {"nGammaIndex",
       {"Front - Gray", "Back - Gray", "Front - Red", "Back - Red", "Front - Green", "Back - Green", "Front - Blue",
        "Back - Blue"}},
      {"nMicrDataType", {"E13B", "CMC7"}},
      {"nSymbolCharacter", {":;<=", "ABCD"}},  // E13B symbol sets
  };
  for (const Case& c : cases) EXPECT_EQ(Names(s[c.member]), c.names) << c.member;
  // The symbol sets of the CMC7 font are one character longer.
  s["nMicrDataType"].SetLong(7, 0);
  EXPECT_EQ(Names(s["nSymbolCharacter"]), (Texts{":;<=>", "ABCDE"}));
  // A plain parameter shows its numbers.
  EXPECT_EQ(Names(s["nContrast"]), (Texts{"0", "1", "2", "3", "4", "5", "6", "7"}));
}

TEST_F(ShownTexts, ValuesMissingFromATableShowItsFallback) {
  struct Case {
    const char* member;
    VdxLongC value;
    const char* shown;
  };
  const Case cases[] = {
      {"lMode", 11, "Advanced Text Enhancement"},
      {"lModeBack", 11, "Advanced Text Enhanced"},
      {"lMode", 5, "5"},                 // the number
      {"nImpYPosFrom", 1, "Trail Edge"},
      {"nImpYPosFrom", 7, "None"},
      {"nOcrFont", 21, "Check Writer~font"},
      {"nOcrFont", 99, ""},              // the empty text
      {"nOcrFontDisp", 0, "None"},
      {"nCompression", 3, "MMR"},
      {"nMicrSpaceFormat", 1, "MICR with removed spaces."},
      {"nFeedingOption", 4, "Manual Feeding"},
      {"lCurrentLongPaperLength", 2000, "2000 mm"},
      {"nPaperOrientation", 3, "3"},
  };
  for (const Case& c : cases) {
    const VdxTextTable* table = VdxFindTextTable(c.member);
    ASSERT_NE(table, nullptr) << c.member;
    EXPECT_STREQ(VdxTableText(*table, c.value), c.shown) << c.member << " " << c.value;
  }
  EXPECT_EQ(VdxFindTextTable("wSpp"), nullptr);
  EXPECT_EQ(VdxFindTextTable(nullptr), nullptr);
}

TEST_F(ShownTexts, FormattedValueTexts) {
  Setting s;
  // Automatic brightness and contrast.
  s["nBrightness"].SetLong(0, 0);
  EXPECT_EQ(s.Value("nBrightness"), "Auto");
  EXPECT_EQ(s.Value("nBrightnessManual"), "Auto");
  s["nBrightness"].SetLong(100, 0);
  EXPECT_EQ(s.Value("nBrightness"), "100");
  EXPECT_EQ(s.Value("nBrightnessManual"), "100");
  s["wBps"].SetLong(1, 0);  // bi-level: contrast is automatic, the manual contrast unavailable
  EXPECT_EQ(s.Value("nContrastManual"), "Auto");
  EXPECT_EQ(s.Value("nContrastDisp"), "Auto");
  s["wBps"].SetLong(8, 0);
  s["nContrast"].SetLong(6, 0);
  EXPECT_EQ(s.Value("nContrastManual"), "6");
  EXPECT_EQ(s.Value("nContrast"), "6");
  // The wait timer of automatic feeding, shown only while that feeding is chosen.
  s["nAutoStartWaitTimer"].SetCellLong(2500, 0);
  EXPECT_EQ(s.Value("nAutoStartWaitTimer"), "");
  EXPECT_EQ(s.Value("nAutoStartWaitTimerSec"), "");
  s["nFeedingOption"].SetLong(2, 0);
  EXPECT_EQ(s.Value("nAutoStartWaitTimer"), "2000 msec");  // its validated value
  EXPECT_EQ(s.Value("nAutoStartWaitTimerSec"), "2 sec");
  // The ink left, unknown until the cartridge is read.
  EXPECT_EQ(s.Value("lInkRemain"), "----");
  s.Capability("lInkRemain", 75);
  EXPECT_EQ(s.Value("lInkRemain"), "75 %");
  // The unit of the reading areas is the measuring unit.
  s["nMeasureUnit"].SetLong(2, 0);
  EXPECT_EQ(s.Value("nOCRMeasureUnit"), "inch");
  // Ranges of the counter steps and the positions.
  s["bAddon"].SetLong(1, 0);
  EXPECT_EQ(s.Value("nAddonCounterStepRange"), "(0-255)");
  s.Capability("bSupportImp32Digits", 1);
  EXPECT_EQ(s.Value("nAddonCounterStepRange"), "(0-999999999)");
  EXPECT_EQ(s.Value("nImpCounterStepRange"), "(0-0)");  // no imprint text: the step is unavailable
  s["ratWidth"].SetRat(tagRATVAL{2, 7}, 0);             // 3.5 inches: 88.9 mm
  s["ratLength"].SetRat(tagRATVAL{4, 25}, 0);           // 6.25 inches: 158.75 mm
  EXPECT_EQ(s.Value("AddonXPosRange"), "mm (0-159)");
  EXPECT_EQ(s.Value("AddonYPosRange"), "mm (0-89)");
  s["bSupportImprinter"].SetLong(1, 0);
  s["bImprint"].SetLong(1, 0);
  s["nImpYPosFrom"].SetLong(1, 0);
  EXPECT_EQ(s.Value("YPosRange"), "mm (0-80)");
  // The MICR sensitivity: a level of the table, or levels of the user's own.
  s.Capability("bSupportMICRSensitivity", 1);
  s["bDecodeMicr"].SetLong(1, 0);
  s["lMICRUserSensitivity"].SetLong(2, 0);
  EXPECT_EQ(s.Value("lMICRUserSensitivity"), "2");
  s["lMICRSensitivityLevel"].SetLong(150, 0);
  EXPECT_EQ(s.Value("lMICRUserSensitivity"), "Custom");
}

TEST_F(ShownTexts, TextsGoThroughTheLookup) {
  VdxSetTextLookup(&Marked);
  Setting s;
  EXPECT_STREQ(s["lMode"].GetChoiceText(0), "<Black and White>");
  // Each piece of a channel name, then the whole, is looked up; other indexes are numbers.
  EXPECT_STREQ(s["nGammaIndex"].GetChoiceText(3), "<<Back>< - ><Red>>");
  const VdxLongRule* gamma = VdxFindLongRule("nGammaIndex");
  ASSERT_NE(gamma, nullptr);
  EXPECT_STREQ(gamma->choiceText(static_cast<VdxRuleLongC&>(s["nGammaIndex"]), 237), "<237>");
  EXPECT_STREQ(VdxTableText(*VdxFindTextTable("lMode"), 5), "<5>");
  EXPECT_STREQ(VdxTableText(*VdxFindTextTable("nImpYPosFrom"), 9), "<None>");
  s["nFeedingOption"].SetLong(2, 0);
  s["nAutoStartWaitTimer"].SetLong(3000, 0);
  EXPECT_EQ(s.Value("nAutoStartWaitTimerSec"), "<3 sec>");
  s.Capability("lInkRemain", 40);
  EXPECT_EQ(s.Value("lInkRemain"), "<40 %>");
  s["nBrightness"].SetLong(0, 0);
  EXPECT_EQ(s.Value("nBrightness"), "<Auto>");
  // The symbol sets and the ranges are not looked up.
  s["bDecodeMicr"].SetLong(1, 0);
  s["bAddon"].SetLong(1, 0);
  EXPECT_STREQ(s["nSymbolCharacter"].GetChoiceText(1), "ABCD");
  EXPECT_EQ(s.Value("nAddonCounterStepRange"), "(0-255)");
}

// A lookup whose translations carry formats of their own: only "%d" and "%%" are conversions.
CStr OddFormats(const char* key) {
  if (std::string(key) == "%d msec") return CStr("%s %d %x ms %%");
  if (std::string(key) == "%d %%") return CStr("%d%% (%d)");
  return CStr(key);
}

TEST_F(ShownTexts, TranslatedFormatsFillOnlyTheirNumbers) {
  VdxSetTextLookup(&OddFormats);
  Setting s;
  s["nFeedingOption"].SetLong(2, 0);
  s["nAutoStartWaitTimer"].SetLong(4000, 0);
  EXPECT_EQ(s.Value("nAutoStartWaitTimer"), "%s 4000 %x ms %");
  s.Capability("lInkRemain", 9);
  EXPECT_EQ(s.Value("lInkRemain"), "9% (0)");
}

// ---- texts while values change

struct TextReader {
  Setting* s;
  volatile LONG* stop;
  int bad = 0;
};

DWORD __stdcall ReadTexts(void* param) {
  TextReader* r = static_cast<TextReader*>(param);
  const std::string modes[] = {"Black and White", "256-level Gray"};
  while (!*r->stop) {
    std::string mode = std::string((*r->s)["lModeDisp"].GetValueText());
    std::string ink = std::string((*r->s)["lInkRemain"].GetValueText());
    std::string sec = std::string((*r->s)["nAutoStartWaitTimerSec"].GetValueText());
    if (mode != modes[0] && mode != modes[1]) ++r->bad;
    if (ink != "10 %" && ink != "100 %") ++r->bad;
    if (sec != "1 sec" && sec != "10 sec") ++r->bad;
  }
  return 0;
}

TEST_F(ShownTexts, TextsStayWholeWhileAnotherThreadSets) {
  Setting s;
  s["nFeedingOption"].SetLong(2, 0);
  s.Capability("lInkRemain", 10);
  s["nAutoStartWaitTimer"].SetLong(1000, 0);
  s["lMode"].SetLong(1, 0);
  volatile LONG stop = 0;
  TextReader readers[3] = {{&s, &stop}, {&s, &stop}, {&s, &stop}};
  HANDLE threads[3];
  for (int k = 0; k < 3; ++k) threads[k] = CreateThread(nullptr, 0, &ReadTexts, &readers[k], 0, nullptr);
  for (int n = 0; n < 300; ++n) {
    s["lMode"].SetLong(n % 2 ? 4 : 1, 0);
    s.Capability("lInkRemain", n % 2 ? 100 : 10);
    s["nAutoStartWaitTimer"].SetLong(n % 2 ? 10000 : 1000, 0);
  }
  InterlockedExchange(&stop, 1);
  for (HANDLE t : threads) {
    ASSERT_TRUE(kt_test::Awaited(t, "a text reader thread's end"));
    CloseHandle(t);
  }
  for (const TextReader& r : readers) EXPECT_EQ(r.bad, 0);
}

}  // namespace
