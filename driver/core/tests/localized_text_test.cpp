// The parameters' texts through the driver's binding of the localizer: English without a message
// file for the locale, German with the German file loaded.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "localizer.h"
#include "export_table.h"
#include "params_setting.h"
#include "setting.h"
#include "tag_rules.h"

namespace {

CStr Localized(const char* key) { return CStr(LocalizeText(key).c_str()); }

class LocalizedTexts : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LocalizerLoad());
    VdxSetTextLookup(&Localized);
  }
  void TearDown() override {
    VdxSetTextLookup(nullptr);
    LocalizerSetLocale(1033);
    LocalizerUnload();
  }
};

using kt_test::Setting;

TEST_F(LocalizedTexts, ChoiceAndValueTextsInEnglishAndGerman) {
  LocalizerAddFileA((kt_test::BinFolder() + "german.loc").c_str());
  Setting s;
  s["bEnableATEModeSymbiosis"].SetLong(1, 0);
  s["nFeedingOption"].SetLong(2, 0);
  s["nAutoStartWaitTimer"].SetLong(3000, 0);
  s["nBrightness"].SetLong(0, 0);
  s["lFeederDisp"].SetLong(1, 0);
  s["lWindowCountBack"].SetLong(1, 0);
  dynamic_cast<VdxCatalogLongC&>(s["lInkRemain"]).SetCapability(60);
  struct Row {
    const char* member;
    int32_t index;  // a choice entry, or −1 for the value text
    const char* english;
    const char* german;
  };
  const Row rows[] = {
      {"lMode", 0, "Black and White", "Schwarzwei\xDF"},
      {"lMode", 3, "Advanced Text Enhancement", "Erweiterte Textverbesserung"},
      {"lModeFront", 3, "Advanced Text Enhanced", "Textverbesserung erweitert"},
      {"lFeederDisp", -1, "Duplex", "Beidseitig"},
      {"nFeedingOption", 0, "Standard Feeding", "Standardeinzug"},
      {"nFeedingOption", -1, "Automatic Feeding", "Automatic Feeding"},  // no translation
      {"nGammaIndex", 2, "Front - Red", "Vorderseite, rot"},
      {"nGammaIndex", 1, "Back - Gray", "R\xFC" "ckseite - Grau"},
      {"nAutoStartWaitTimer", -1, "3000 msec", "3000 ms"},
      {"nAutoStartWaitTimerSec", -1, "3 sec", "3 s"},
      {"nBrightness", -1, "Auto", "Automatisch"},
      {"lInkRemain", -1, "60 %", "60 Prozent"},
      {"lWindowDisp", 0, "Both", "Beide Seiten"},
      {"lWindowDisp", 1, "Front", "Vorderseite"},
      {"wXResolution", 2, "200 dpi", "200 dpi"},
  };
  for (int locale : {1033, 1031}) {
    LocalizerSetLocale(locale);
    for (const Row& r : rows) {
      VdxTagBaseC& tag = s[r.member];
      CStr shown = r.index < 0 ? tag.GetValueText() : tag.GetChoiceText(r.index);
      EXPECT_STREQ(shown, locale == 1033 ? r.english : r.german) << r.member << " " << r.index << " " << locale;
    }
  }
}

// The yen sign is the default way of sending a backslash under a Japanese locale. The language
// is asked once per process, so this runs alone (its own test entry).
TEST_F(LocalizedTexts, YenIsTheDefaultUnderAJapaneseLocale) {
  if (testing::UnitTest::GetInstance()->test_to_run_count() != 1) GTEST_SKIP() << "runs as a program of its own";
  VdxSetLanguageQuery(&LocalizerGetLocale);
  LocalizerSetLocale(1041);
  Setting s;
  EXPECT_EQ(s["bImpUseYen"].GetDefaultLong(), 1);
  EXPECT_EQ(s["bImpUseYen"].GetCellLong(0), 1);
  LocalizerSetLocale(1033);
  Setting later;
  EXPECT_EQ(later["bImpUseYen"].GetDefaultLong(), 1);  // the answer of the first question stays
}

}  // namespace
