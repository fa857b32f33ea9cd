// Reads computed from other parameters, each case on a fresh setting: the sets that prepare it,
// then the value read.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "params_setting.h"
#include "setting.h"

namespace {

using kt_test::Setting;

TEST(ComputedReads, FollowTheirSources) {
  // Each row carries its own function because the sets differ in kind, number and order; the text
  // in what identifies the row when it fails.
  struct Case {
    const char* what;
    std::function<void(Setting&)> prepare;
    const char* member;
    VdxLongC expected;
  };
  const Case cases[] = {
      {"automatic feeding goes on without paper", [](Setting& s) { s["nFeedingOption"].SetLong(2, 0); },
       "bContinueWithNoPaper", 1},
      {"standard feeding stops", [](Setting& s) { s["nFeedingOption"].SetLong(0, 0); }, "bContinueWithNoPaper", 0},
      {"bi-level contrast is automatic",
       [](Setting& s) {
         s["wBps"].SetLong(1, 0);
         // The stored switch is 0, so a read of 1 can only come from the bi-level rule.
         s["bContrastAuto"].SetCellLong(0, 0);
       },
       "bContrastAuto", 1},
      {"grey contrast is the stored switch",
       [](Setting& s) {
         // Same stored 0 as in the row before; only the depth differs, which ties the result to
         // wBps.
         s["wBps"].SetLong(8, 0);
         s["bContrastAuto"].SetCellLong(0, 0);
       },
       "bContrastAuto", 0},
      {"seconds of 3000 ms",
       [](Setting& s) {
         s["nFeedingOption"].SetLong(2, 0);
         // The seconds are derived from the milliseconds: 3000 / 1000 = 3.
         s["nAutoStartWaitTimer"].SetLong(3000, 0);
       },
       "nAutoStartWaitTimerSec", 3},
      {"seconds of 10000 ms",
       [](Setting& s) {
         s["nFeedingOption"].SetLong(2, 0);
         s["nAutoStartWaitTimer"].SetLong(10000, 0);
       },
       "nAutoStartWaitTimerSec", 10},
      {"no imprinter, no imprint text",
       [](Setting& s) {
         s["bImprint"].SetCellLong(0, 0);
         s["bImpBmp"].SetCellLong(0, 0);
       },
       "bImpStr", 0},
      {"Y resolution is the X resolution",
       [](Setting& s) {
         // The Y cell gets a conflicting 100 first, so reading 200 shows that the stored Y value
         // is passed over.
         s["wYResolution"].SetCellLong(100, 0);
         s["wXResolution"].SetLong(200, 0);
       },
       "wYResolution", 200},
      {"both sides read front window 1",
       [](Setting& s) {
         // The value goes to window 1 explicitly; selecting 0, both sides, afterwards must still
         // read that window.
         s["wXResolution"].WindowSetLong(120, 1, 0);
         s["lWindow"].SetLong(0, 0);
       },
       "wXResolution", 120},
      {"gamma mode of the selected channel",
       [](Setting& s) {
         s["nGammaModeRedBack"].SetLong(1, 0);
         // Index 243 selects the red back channel, so nGammaMode reads the 1 stored just before.
         s["nGammaIndex"].SetLong(243, 0);
       },
       "nGammaMode", 1},
      {"a channel outside the list selects grey front",
       [](Setting& s) {
         s["nGammaModeRedBack"].SetLong(1, 0);
         // The two channels hold different modes, 1 and 0, so the result tells which one index 300
         // fell back to.
         s["nGammaModeGrayFront"].SetLong(0, 0);
         s["nGammaIndex"].SetCellLong(300, 0);
       },
       "nGammaMode", 0},
      {"smoothing is bit 0 of the custom filter",
       [](Setting& s) {
         s["lMode"].SetLong(16, 0);  // a text mode: automatic brightness
         // The value 1 has only bit 0 set, so the switch reads 1.
         s["lCustomFilter"].SetLong(1, 0);
       },
       "bSmoothingFilter", 1},
      {"leave spaces is the opposite of remove", [](Setting& s) { s["nMicrSpaceFormat"].SetCellLong(1, 0); },
       "bMicrLeaveSpace", 0},
      {"the imprinter of the scanner", [](Setting& s) {
         // SetCapability is reached through the derived class, while the setting hands out its
         // tags by a more general type. The cast to a reference throws if the tag is of another
         // class, so a wrong member name or type fails the row instead of going unnoticed.
         dynamic_cast<VdxCatalogLongC&>(s["bSupportImprinter"]).SetCapability(1);
       }, "bImprinterAbailable", 1},
      {"no imprinter", [](Setting& s) {
         dynamic_cast<VdxCatalogLongC&>(s["bSupportImprinter"]).SetCapability(0);
       }, "bImprinterAbailable", 0},
      {"MICR sensitivity of the scanner", [](Setting& s) {
         dynamic_cast<VdxCatalogLongC&>(s["bSupportMICRSensitivity"]).SetCapability(1);
       }, "bMicrSensitivityAvailable", 1},
      {"no MICR sensitivity", [](Setting& s) {
         dynamic_cast<VdxCatalogLongC&>(s["bSupportMICRSensitivity"]).SetCapability(0);
       }, "bMicrSensitivityAvailable", 0},
  };
  for (const Case& c : cases) {
    Setting s;
    c.prepare(s);
    EXPECT_EQ(s[c.member].GetLong(0), c.expected) << c.what;
  }
}

TEST(ComputedReads, ReadsAcrossValueTypes) {
  Setting s;
  // An integer read as a rational gets the denominator 1, so 300 becomes 300/1.
  s["wXResolution"].SetLong(300, 0);
  CRat r = s["wXResolution"].GetRat(0);
  EXPECT_EQ(r.numerator, 300);
  EXPECT_EQ(r.denominator, 1);
  // A counter text read as a number, and a text read as a rational.
  s["bAddon"].SetLong(1, 0);
  s["strAddonCounterStart"].SetAscii("0815");
  // The digits are read as decimal in spite of the leading zero, so "0815" gives 815.
  EXPECT_EQ(s["nAddonCounterStart"].GetLong(0), 815);
  CRat t = s["strAddonCounterStart"].GetRat(0);
  EXPECT_EQ(t.numerator, 0);
  EXPECT_EQ(t.denominator, 1);
  // The text parameter itself reads 0 as a number even though it holds digits; the conversion
  // belongs to nAddonCounterStart.
  EXPECT_EQ(s["strAddonCounterStart"].GetLong(0), 0);
}

}  // namespace
