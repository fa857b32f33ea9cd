// The value rules, availability, legal values, geometry and gamma tables of the driver's own
// parameters, on a setting container of the full catalogue. Expected values are worked out by
// hand from the rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geometry.h"
#include "rat_math.h"
#include "params_setting.h"
#include "setting.h"
#include "tag_rules.h"
#include "vdx_status.h"

namespace {

struct RulesSetting : kt_test::Setting {
  // Mode of every window of the selector's range.
  void ModeEverywhere(VdxLongC mode) {
    for (int32_t w = -4; w <= 4; ++w) (*this)["lMode"].WindowSetLong(mode, w, 0);
  }
};

std::vector<VdxLongC> Entries(VdxTagBaseC& tag) {
  CChoicePtr c = tag.GetChoice();
  std::vector<VdxLongC> out;
  if (c->GetKind() == VDX_CHOICE_RANGE) {
    out = {c->GetLong(VDX_CHOICE_FIRST), c->GetLong(VDX_CHOICE_LAST), c->GetLong(VDX_CHOICE_STEP)};
  } else {
    for (int32_t i = 0; i < c->GetCount(); ++i) out.push_back(c->GetLong(i));
  }
  out.push_back(c->GetDefaultLong());
  return out;
}

std::string Rat(const CRat& r) { return std::to_string(r.numerator) + "/" + std::to_string(r.denominator); }

// ---- value rules

TEST(ValueRules, ViewsOntoOtherParameters) {
  RulesSetting s;
  // The window as one number: back windows follow the front ones.
  s["lWindowCountFront"].SetLong(2, 0);
  s["lFeederDisp"].SetLong(1, 0);
  s["lWindowCountBack"].SetLong(2, 0);
  s["lWindow"].SetLong(-1, 0);
  EXPECT_EQ(s["lWindowDisp"].GetLong(0), 3);
  s["lWindow"].SetLong(-2, 0);
  EXPECT_EQ(s["lWindowDisp"].GetLong(0), 4);
  s["lWindowDisp"].SetLong(3, 0);
  EXPECT_EQ(s["lWindow"].GetLong(0), -1);
  s["lWindowDisp"].SetLong(2, 0);
  EXPECT_EQ(s["lWindow"].GetLong(0), 2);
  s["lWindow"].SetLong(0, 0);
  // Seconds and milliseconds.
  s["nFeedingOption"].SetLong(2, 0);
  s["nAutoStartWaitTimer"].SetCellLong(2999, 0);
  EXPECT_EQ(s["nAutoStartWaitTimerSec"].GetLong(0), 2);
  s["nAutoStartWaitTimerSec"].SetLong(3, 0);
  EXPECT_EQ(s["nAutoStartWaitTimer"].GetCellLong(0), 3000);
  // One resolution for both directions, and the constants.
  s["wXResolution"].SetLong(300, 0);
  EXPECT_EQ(s["wYResolution"].GetLong(0), 300);
  s["bCanDetectPocketFull"].SetLong(1, 0);
  EXPECT_EQ(s["bCanDetectPocketFull"].GetLong(0), 0);
  EXPECT_EQ(s["bCanDetectPocketFull"].GetCellLong(0), 1);
  EXPECT_EQ(s["wSetWindowXResolution"].GetLong(0), 200);
  // Counters read "0" and "1" while empty.
  s["bAddon"].SetLong(1, 0);
  EXPECT_STREQ(s["strAddonCounterStart"].GetAscii(), "0");
  EXPECT_STREQ(s["strAddonCounterStep"].GetAscii(), "1");
  // The firmware revision is the scanner's.
  dynamic_cast<VdxCatalogAsciiC&>(s["strScannerRevision"]).SetIdentityText("1.20");
  EXPECT_STREQ(s["GetFirmRev"].GetAscii(), "1.20");
}

TEST(ValueRules, SwitchesStoreIntoTheirTargets) {
  RulesSetting s;
  // Double-feed detection as one bit mask.
  s["fDFD"].SetLong(5, 0);
  EXPECT_EQ(s["bDblFeedThick"].GetLong(0), 1);
  EXPECT_EQ(s["bDblFeedLength"].GetLong(0), 0);
  EXPECT_EQ(s["bDblFeedUss"].GetLong(0), 1);
  EXPECT_EQ(s["fDFD"].GetLong(0), 5);
  // Brightness 0 is automatic brightness; anything else is manual.
  s["nBrightnessManual"].SetCellLong(77, 0);
  s["nBrightness"].SetLong(0, 0);
  EXPECT_EQ(s["bBrightnessAuto"].GetCellLong(0), 1);
  EXPECT_EQ(s["nBrightnessManual"].GetCellLong(0), 77);
  s["nBrightness"].SetLong(128, 0);
  EXPECT_EQ(s["bBrightnessAuto"].GetCellLong(0), 0);
  EXPECT_EQ(s["nBrightnessManual"].GetCellLong(0), 128);
  // MICR sensitivity: 9 changes nothing, 6 sets both levels.
  s["lMICRUserSensitivity"].SetLong(9, 0);
  EXPECT_EQ(s["lMICRSensitivityLevel"].GetCellLong(0), 0);
  s["lMICRUserSensitivity"].SetLong(6, 0);
  EXPECT_EQ(s["lMICRSensitivityLevel"].GetCellLong(0), 192);
  EXPECT_EQ(s["lMICRPluralityLevel"].GetCellLong(0), 160);
  // The smoothing filter is bit 0 of the custom filter; the other bits stay.
  s["lCustomFilter"].WindowSetLong(6, 2, 0);
  s["bSmoothingFilter"].WindowSetLong(1, 2, 0);
  EXPECT_EQ(s["lCustomFilter"].WindowGetLong(2, 0), 7);
  EXPECT_EQ(s["bSmoothingFilter"].WindowGetLong(2, 0), 1);
  s["bSmoothingFilter"].WindowSetLong(0, 2, 0);
  EXPECT_EQ(s["lCustomFilter"].WindowGetLong(2, 0), 6);
  // The front form sets all four front windows and keeps the window count.
  s["lModeFront"].SetLong(4, 0);
  EXPECT_EQ(s["lWindowCountFront"].GetLong(0), 1);
  for (int32_t w = 1; w <= 4; ++w) EXPECT_EQ(s["wBps"].WindowGetLong(w, 0), 8) << w;
  EXPECT_EQ(s["wBps"].WindowGetLong(-1, 0), 1);
  // In simplex the back count reads 1: the back form reaches window −1 only, and the stored
  // count stays.
  s["lWindowCountBack"].SetCellLong(3, 0);
  s["lModeBack"].SetLong(4, 0);
  EXPECT_EQ(s["wBps"].WindowGetLong(-1, 0), 8);
  EXPECT_EQ(s["wBps"].WindowGetLong(-2, 0), 1);
  EXPECT_EQ(s["lWindowCountBack"].GetCellLong(0), 3);
  // Duplex off while a back window is selected selects both sides.
  s["lWindow"].SetLong(-1, 0);
  s["bDuplex"].SetLong(0, 0);
  EXPECT_EQ(s["lWindow"].GetLong(0), 0);
  EXPECT_EQ(s["lFeeder"].GetCellLong(0), 0);
  // Ultraviolet test mode: two front windows, the second with ultraviolet light.
  s["bUVTest"].SetLong(1, 0);
  EXPECT_EQ(s["lWindowCountFront"].GetLong(0), 2);
  EXPECT_EQ(s["bUV"].GetCellLong(0), 0);
  s.Capability("bUvSensor", 1);
  EXPECT_EQ(s["bUVTest"].GetLong(0), 1);
  s["bUVTest"].SetLong(0, 0);
  EXPECT_EQ(s["lWindowCountFront"].GetLong(0), 1);
}

TEST(ValueRules, ScanModeIsComposed) {
  RulesSetting s;
  const VdxLongC modes[] = {1, 2, 3, 4, 8, 11, 14, 15, 16};
  s["bEnableATEModeSymbiosis"].SetLong(1, 0);
  for (VdxLongC m : modes) {
    s["lMode"].SetLong(m, 0);
    EXPECT_EQ(s["lMode"].GetLong(0), m);
  }
  s["lMode"].SetLong(16, 0);
  s["lTextEnhanceMethod"].SetCellLong(7, 0);
  EXPECT_EQ(s["lMode"].GetRawLong(0), 16);
  EXPECT_THROW(s["lMode"].SetLong(5, 0), int);
  s["wSpp"].WindowSetLong(2, 3, 0);  // neither one nor three samples
  EXPECT_THROW(s["lMode"].WindowGetLong(3, 0), int);
}

TEST(ValueRules, WindowReadsOfResolutionAndUltraviolet) {
  RulesSetting s;
  s["wXResolution"].WindowSetLong(300, 2, 0);
  s["wSpp"].WindowSetLong(3, 2, 0);
  EXPECT_EQ(s["wXResolution"].WindowGetLong(2, 0), 200);  // colour without 300 dpi support
  EXPECT_EQ(s["wYResolution"].WindowGetLong(2, 0), 200);
  s["lWindow"].SetLong(2, 0);
  EXPECT_EQ(s["wXResolution"].GetRawLong(0), 300);
  s["lWindow"].SetLong(0, 0);
  s.Capability("bSupportColor300", 1);
  EXPECT_EQ(s["wXResolution"].WindowGetLong(2, 0), 300);
  s["wSpp"].WindowSetLong(1, 2, 0);

  s["bUV"].WindowSetLong(1, 1, 0);
  s["bUV"].WindowSetLong(1, -1, 0);
  EXPECT_EQ(s["bUV"].WindowGetLong(1, 0), 0);  // no sensor
  s.Capability("bUvSensor", 1);
  EXPECT_EQ(s["bUV"].WindowGetLong(1, 0), 1);
  EXPECT_EQ(s["bUV"].WindowGetLong(-1, 0), 0);  // a back window
  s["lFeederDisp"].SetLong(1, 0);
  s["lWindowCountBack"].SetLong(2, 0);
  s["lMode"].WindowSetLong(8, -2, 0);  // one window in colour
  EXPECT_EQ(s["bUV"].WindowGetLong(1, 0), 0);
  EXPECT_EQ(s["bUV"].GetCellLong(0), 1);
}

TEST(ValueRules, StrongestModeAndScannerResolution) {
  RulesSetting s;
  s["bEnableATEModeSymbiosis"].SetLong(1, 0);
  s["lWindowCountFront"].SetLong(2, 0);
  s["lMode"].WindowSetLong(14, 1, 0);
  s["lMode"].WindowSetLong(3, 2, 0);
  EXPECT_EQ(VdxMaxMode(s["lMode"], 1), 3);
  s["lWindowCountFront"].SetLong(1, 0);
  EXPECT_EQ(VdxMaxMode(s["lMode"], 1), 1);  // 14 is not ranked

  s.ModeEverywhere(4);
  s["lWindowCountFront"].SetLong(2, 0);
  s["wXResolution"].WindowSetLong(100, 1, 0);
  s["wXResolution"].WindowSetLong(300, 2, 0);
  EXPECT_EQ(s["wScannerXResolution"].GetLong(0), 300);
  s.ModeEverywhere(8);
  EXPECT_EQ(s["wScannerXResolution"].GetLong(0), 200);
  s["wXResolution"].WindowSetLong(100, 2, 0);
  EXPECT_EQ(s["wScannerYResolution"].GetLong(0), 200);  // the back window's 200 (the floor: below)
}

// The scanner never reads below 200 dpi: windows of lower resolutions are scaled down from it.
TEST(ValueRules, ScannerResolutionFloorIs200) {
  for (VdxLongC mode : {1, 4, 8}) {
    SCOPED_TRACE(mode);
    RulesSetting s;
    s.ModeEverywhere(mode);
    s["lWindowCountFront"].SetLong(2, 0);
    // Every window of both sides (the back side counts one window even in simplex).
    for (int32_t w = -4; w <= 4; ++w) {
      if (w == 0) continue;
      s["wXResolution"].WindowSetLong(100, w, 0);
      s["wYResolution"].WindowSetLong(100, w, 0);
    }
    ASSERT_EQ(s["wXResolution"].WindowGetLong(1, 0), 100);
    ASSERT_EQ(s["wXResolution"].WindowGetLong(-1, 0), 100);
    EXPECT_EQ(s["wScannerXResolution"].GetLong(0), 200);
    EXPECT_EQ(s["wScannerYResolution"].GetLong(0), 200);
    s["wXResolution"].WindowSetLong(150, 2, 0);
    EXPECT_EQ(s["wScannerXResolution"].GetLong(0), 200);
  }
}

// The MICR sensitivity 0..7 stands for a pair of device levels (sensitivity, plurality); 0 and 1
// read back as 1, a pair off the table as 1, a value beyond 7 changes nothing.
TEST(ValueRules, MicrSensitivityStandsForTwoDeviceLevels) {
  const VdxLongC kLevels[8][2] = {{0, 0},     {128, 128}, {144, 128}, {160, 128},
                                  {176, 128}, {192, 128}, {192, 160}, {192, 192}};
  RulesSetting s;
  // Offered by a scanner with the setting, for E-13B code lines read.
  s.Capability("bSupportMICRSensitivity", 1);
  s["bDecodeMicr"].SetLong(1, 0);
  s["nMicrDataType"].SetLong(13, 0);
  ASSERT_TRUE(s["lMICRUserSensitivity"].IsAvailable());
  for (VdxLongC v = 0; v < 8; ++v) {
    SCOPED_TRACE(v);
    s["lMICRUserSensitivity"].SetLong(v, 0);
    EXPECT_EQ(s["lMICRSensitivityLevel"].GetLong(0), kLevels[v][0]);
    EXPECT_EQ(s["lMICRPluralityLevel"].GetLong(0), kLevels[v][1]);
    EXPECT_EQ(s["lMICRUserSensitivity"].GetLong(0), v < 2 ? 1 : v);
  }
  s["lMICRUserSensitivity"].SetLong(8, 0);
  EXPECT_EQ(s["lMICRSensitivityLevel"].GetLong(0), 192);
  EXPECT_EQ(s["lMICRPluralityLevel"].GetLong(0), 192);
  s["lMICRPluralityLevel"].SetLong(150, 0);
  EXPECT_EQ(s["lMICRUserSensitivity"].GetLong(0), 1);
}

// Products beyond 32 bits are the nearest fraction that fits, rounded, not cut:
// 1/46349 × 1/46349 = 1/2148229801 is 0.99965 of 1/2147483647.
TEST(RatMath, ProductsBeyond32BitsRoundToTheNearest) {
  CRat tiny = vdxrat::Multiply(vdxrat::Normalized(1, 46349), vdxrat::Normalized(1, 46349));
  EXPECT_EQ(Rat(tiny), "1/2147483647");
  CRat third = vdxrat::Multiply(vdxrat::Normalized(2, 65537), vdxrat::Normalized(1, 98307));  // 2/6442545459, 0.667 of 1/2^31
  EXPECT_EQ(Rat(third), "1/2147483647");
}

// The text-enhancing modes (11, 14, 15, 16) show and take the text brightness; the others the
// manual brightness. Both the value rule and the availability rule follow the same list.
TEST(ValueRules, TextModesShowTheTextBrightness) {
  for (VdxLongC mode : {1, 2, 3, 4, 8, 11, 14, 15, 16}) {
    SCOPED_TRACE(mode);
    const bool text = mode == 11 || mode == 14 || mode == 15 || mode == 16;
    RulesSetting s;
    s["bEnableATEModeSymbiosis"].SetLong(1, 0);
    s.ModeEverywhere(mode);
    ASSERT_EQ(s["lMode"].GetLong(0), mode);
    EXPECT_EQ(text, s["nTextEnhanceBrightness"].IsAvailable());
    const char* shown = text ? "nTextEnhanceBrightness" : "nBrightnessManual";
    const char* other = text ? "nBrightnessManual" : "nTextEnhanceBrightness";
    VdxLongC before = s[other].GetLong(0);
    s["nBrightnessDisp"].SetLong(77, 0);
    EXPECT_EQ(s[shown].GetLong(0), 77);
    EXPECT_EQ(s[other].GetLong(0), before);
    EXPECT_EQ(s["nBrightnessDisp"].GetLong(0), 77);
  }
}

TEST(ValueRules, WhatTheScanBatchAsksOfTheWindows) {
  RulesSetting s;
  s["lMode"].WindowSetLong(4, 2, 0);  // grey: the contrast is manual
  for (auto c : {std::vector<VdxLongC>{1, 1}, {4, 128}, {7, 255}}) {
    s["nContrast"].WindowSetLong(c[0], 2, 0);
    EXPECT_EQ(VdxGetDeviceContrast(s["nContrast"], 2), c[1]) << c[0];
  }
  s["lWindowCountFront"].SetLong(2, 0);
  s["lMode"].WindowSetLong(4, 1, 0);
  s["lMode"].WindowSetLong(8, 2, 0);
  EXPECT_EQ(VdxGetImageComposition(s["lMode"], 1), 2);
  EXPECT_EQ(VdxGetImageComposition(s["lMode"], 2), 5);
  EXPECT_EQ(VdxGetImageComposition(s["lMode"], 0), 5);  // the strongest of both sides
  EXPECT_FALSE(VdxIsOnInAnyWindow(s["lMode"], "bDeskewByImage", 1));
  s["nDeskew"].SetLong(2, 0);
  EXPECT_TRUE(VdxIsOnInAnyWindow(s["lMode"], "bDeskewByImage", 1));
  // The window form reads the deskew bit, as the scan hands it on per window.
  EXPECT_EQ(s["bDeskewByImage"].WindowGetLong(1, 0), 1);
  EXPECT_EQ(s["bDeskewByImage"].WindowGetLong(-1, 0), 1);
  s["nDeskew"].SetLong(0, 0);
  EXPECT_EQ(s["bDeskewByImage"].WindowGetLong(1, 0), 0);
  s["nDeskew"].SetLong(2, 0);
  s["bBackgroundErase"].WindowSetLong(1, -1, 0);
  EXPECT_FALSE(VdxIsOnInAnyWindow(s["lMode"], "bBackgroundErase", 1));
  EXPECT_TRUE(VdxIsOnInAnyWindow(s["lMode"], "bBackgroundErase", -1));
  s["wXResolution"].WindowSetLong(300, 1, 0);
  s["wXResolution"].WindowSetLong(300, 2, 0);  // colour: 200 at most on this scanner
  EXPECT_EQ(VdxGetMaxOverWindows(s["lMode"]), 300);
  s["wXResolution"].WindowSetLong(120, 1, 0);
  EXPECT_EQ(VdxGetMaxOverWindows(s["lMode"]), 200);
}

TEST(ValueRules, ChoiceTextsAndPictures) {
  RulesSetting s;
  CChoicePtr windows = s["lWindow"].GetChoice();
  EXPECT_STREQ(s["lWindow"].GetChoiceText(0), "Back~cli (4)");  // −4
  EXPECT_STREQ(s["lWindow"].GetChoiceText(3), "Back~cli");      // −1
  EXPECT_STREQ(s["lWindow"].GetChoiceText(4), "Both~cli");
  EXPECT_STREQ(s["lWindow"].GetChoiceText(5), "Front~cli");     // 1
  EXPECT_STREQ(s["lWindow"].GetChoiceText(6), "Front~cli (2)");
  s["lWindowCountFront"].SetLong(2, 0);
  s["lFeederDisp"].SetLong(1, 0);
  s["lWindowCountBack"].SetLong(2, 0);
  const char* disp[] = {"Both~cli", "Front~cli", "Front~cli (2)", "Back~cli", "Back~cli (2)"};
  for (int32_t v = 0; v < 5; ++v) EXPECT_STREQ(s["lWindowDisp"].GetChoiceText(v), disp[v]) << v;
  EXPECT_STREQ(s["wXResolution"].GetChoiceText(3), "300 dpi");
  CStr name;
  int32_t width = 0;
  EXPECT_TRUE(s["lMode"].HasChoiceImages());
  EXPECT_TRUE(s["lModeDisp"].GetChoiceImageList(&name, &width));
  EXPECT_STREQ(name, "MODE");
  EXPECT_EQ(width, 12);
  const VdxLongC pictures[][2] = {{1, 0}, {2, 1}, {4, 2}, {8, 3}, {16, 4}, {3, 4}};
  for (const auto& p : pictures) EXPECT_EQ(s["lMode"].GetChoiceImageIndex(p[0]), p[1]) << p[0];
  EXPECT_FALSE(s["wSpp"].HasChoiceImages());
}

// ---- legal values

TEST(LegalValues, ChoicesThatFollowOtherParameters) {
  RulesSetting s;
  s["lModeLimit"].SetLong(0x800000, 0);
  EXPECT_EQ(Entries(s["lModeDisp"]), (std::vector<VdxLongC>{1, 2, 16, 3, 4, 16}));
  s["lModeLimit"].SetLong(1, 0);
  EXPECT_EQ(Entries(s["lModeDisp"]), (std::vector<VdxLongC>{3, 4, 8, 4}));
  s["bEnableATEModeSymbiosis"].SetLong(1, 0);
  s["lModeLimit"].SetLong(0, 0);
  EXPECT_EQ(Entries(s["lModeDisp"]), (std::vector<VdxLongC>{1, 2, 14, 11, 15, 16, 3, 4, 8, 16}));

  s.Capability("bSupportInfraredLED", 1);
  s["bDblFeedInfraredLED"].SetLong(1, 0);
  for (auto c : {std::vector<VdxLongC>{0, 0, 65535, 1, 0}, {1, 0, 0, 1, 0}, {500, 0, 499, 1, 0}}) {
    s["nDfdReference"].SetLong(c[0], 0);
    EXPECT_EQ(Entries(s["nDfdReferenceMin"]), std::vector<VdxLongC>(c.begin() + 1, c.end())) << c[0];
  }

  s["lWindowCountFront"].SetLong(4, 0);
  s["lFeederDisp"].SetLong(1, 0);
  s["lWindowCountBack"].SetLong(4, 0);
  EXPECT_EQ(Entries(s["lWindowDisp"]), (std::vector<VdxLongC>{0, 8, 1, 0}));

  EXPECT_EQ(Entries(s["nAddonCounterStep"]), (std::vector<VdxLongC>{0, 255, 1, 1}));
  s.Capability("bSupportImp32Digits", 1);
  EXPECT_EQ(Entries(s["nAddonCounterStep"]), (std::vector<VdxLongC>{0, 999999999, 1, 1}));

  s["nGammaIndex"].SetLong(243, 0);
  EXPECT_EQ(Entries(s["nGammaTable"]), (std::vector<VdxLongC>{0, 255, 1, 0}));
  s["nGammaIndex"].SetCellLong(448, 0);
  CChoicePtr factor = s["ratGammaFactor"].GetChoice();
  EXPECT_EQ(Rat(factor->GetRat(VDX_CHOICE_FIRST)), "1/5");
  EXPECT_EQ(Rat(factor->GetRat(VDX_CHOICE_LAST)), "5/1");
  EXPECT_EQ(Rat(factor->GetRat(VDX_CHOICE_STEP)), "1/10");
  EXPECT_EQ(Rat(factor->GetDefaultRat()), "1/1");

  // The brightness shown follows the mode.
  s.ModeEverywhere(4);
  EXPECT_EQ(Entries(s["nBrightnessDisp"]), (std::vector<VdxLongC>{1, 255, 1, 128}));
  EXPECT_EQ(Entries(s["nFileType"]), (std::vector<VdxLongC>{0, 1, 8, 2, 0}));
  s["nFileType"].SetLong(2, 0);
  EXPECT_EQ(Entries(s["nCompression"]), (std::vector<VdxLongC>{4, 4}));
}

TEST(LegalValues, PageAndWindowRanges) {
  RulesSetting s;
  s["ratPageWidth"].SetRat(vdxrat::Make(17, 2), 0);
  s["ratXPos"].SetRat(vdxrat::Make(1, 1), 0);
  CChoicePtr width = s["ratWidth"].GetChoice();
  EXPECT_EQ(Rat(width->GetRat(VDX_CHOICE_FIRST)), "0/1");
  EXPECT_EQ(Rat(width->GetRat(VDX_CHOICE_LAST)), "15/2");
  EXPECT_EQ(Rat(width->GetDefaultRat()), "17/2");
  s["ratXPos"].SetRat(vdxrat::Make(17, 2), 0);
  EXPECT_EQ(Rat(s["ratWidth"].GetChoice()->GetRat(VDX_CHOICE_LAST)), "0/1");
  EXPECT_EQ(Rat(s["ratPageWidth"].GetChoice()->GetRat(VDX_CHOICE_LAST)), "1150/127");
  // After a restore, every window's position is brought back onto the page.
  s["ratPageWidth"].SetCellRat(vdxrat::Make(6, 1), 0);
  s["ratXPos"].WindowSetRat(vdxrat::Make(7, 1), -2, 0);
  s["ratXPos"].RestoreDone();
  EXPECT_EQ(Rat(vdxrat::Normalized(s["ratXPos"].WindowGetRat(-2, 0))), "6/1");
  EXPECT_EQ(Rat(vdxrat::Normalized(s["ratXPos"].WindowGetRat(1, 0))), "6/1");
  EXPECT_EQ(s["lWindow"].GetLong(0), 0);
  // A rational set is clamped into the range, not stepped.
  s["ratPageWidth"].ValidateAndSetRat(vdxrat::Make(20, 1), 0);
  EXPECT_EQ(Rat(s["ratPageWidth"].GetRat(0)), "1150/127");
}

// In every choice the default is one of its values.
TEST(LegalValues, EveryDefaultLiesInItsChoice) {
  RulesSetting s;
  for (const CVdxSetting::TagInfo& info : s.GetTagList()) {
    VdxTagBaseC* tag = info.tag;
    SCOPED_TRACE(tag->GetMemberName());
    CChoicePtr c = tag->GetFullChoice();
    if (tag->GetType() != VDX_TYPE_LONG) continue;
    VdxLongC def = c->GetDefaultLong();
    if (c->GetKind() == VDX_CHOICE_LIST && c->GetCount() > 0) {
      bool found = false;
      for (int32_t i = 0; i < c->GetCount(); ++i) found = found || c->GetLong(i) == def;
      EXPECT_TRUE(found) << def;
    } else if (c->GetKind() == VDX_CHOICE_RANGE) {
      VdxLongC min = c->GetLong(VDX_CHOICE_FIRST), max = c->GetLong(VDX_CHOICE_LAST);
      EXPECT_LE(min, def);
      EXPECT_LE(def, max);
      VdxLongC step = c->GetLong(VDX_CHOICE_STEP);
      if (step != 0) {
        EXPECT_EQ((int64_t(def) - min) % step, 0);
      }
    }
  }
}

// ---- availability

TEST(Availability, ChainsAndStandByValues) {
  RulesSetting s;
  // Add-on text off.
  EXPECT_EQ(s["nAddonCounterStep"].GetLong(0), 1);
  EXPECT_STREQ(s["strAddonApi"].GetAscii(), "");
  CChoicePtr api = s["strAddonApi"].GetChoice();
  EXPECT_EQ(api->GetKind(), VDX_CHOICE_LIST);
  EXPECT_EQ(api->GetCount(), 1);
  EXPECT_STREQ(api->GetAscii(0), "");
  // On, with a bitmap: no add-on text, but a bitmap file.
  s["bAddon"].SetLong(1, 0);
  s["bAddonBmp"].SetLong(1, 0);
  EXPECT_EQ(s["bAddonStr"].GetLong(0), 0);
  EXPECT_FALSE(s["strAddon"].IsAvailable());
  EXPECT_TRUE(s["strAddonBmpFile"].IsAvailable());
  // Imprinter: the text over the bitmap needs overlay 258.
  s["bImprint"].SetLong(1, 0);
  s["bImpBmp"].SetLong(1, 0);
  EXPECT_FALSE(s["bImpStr"].IsAvailable());
  s["lImpBmpTextOverlay"].SetLong(258, 0);
  EXPECT_TRUE(s["bImpStr"].IsAvailable());
  s["bImpBmp"].SetLong(0, 0);
  s["lImpBmpTextOverlay"].SetLong(256, 0);
  EXPECT_TRUE(s["bImpStr"].IsAvailable());
  // Text-enhancing methods: not in mode 15, while its brightness is.
  s["bEnableATEModeSymbiosis"].SetLong(1, 0);
  s.ModeEverywhere(15);
  EXPECT_FALSE(s["lTextEnhanceMethodFront"].IsAvailable());
  EXPECT_TRUE(s["nTextEnhanceBrightnessFront"].IsAvailable());
  EXPECT_TRUE(s["bBrightnessAuto"].IsAvailable());
  EXPECT_FALSE(s["nContrastManual"].IsAvailable());
  s.ModeEverywhere(4);
  EXPECT_FALSE(s["bBrightnessAuto"].IsAvailable());
  EXPECT_TRUE(s["nContrastManual"].IsAvailable());
  // Manual brightness under automatic brightness: one value.
  s.ModeEverywhere(16);
  EXPECT_EQ(Entries(s["nBrightnessManual"]), (std::vector<VdxLongC>{128, 128}));
  // Simplex.
  EXPECT_EQ(s["lWindowCountBack"].GetLong(0), 1);
  EXPECT_EQ(s["lWindowCountBackApi"].GetLong(0), 0);
  // Ultraviolet: any window in colour takes it away.
  s.Capability("bUvSensor", 1);
  EXPECT_TRUE(s["bUV"].IsAvailable());
  s["lMode"].WindowSetLong(8, 1, 0);
  EXPECT_FALSE(s["bUV"].IsAvailable());
}

TEST(Availability, EnablingFollowsTheSelectedWindow) {
  RulesSetting s;
  s["lWindow"].SetLong(1, 0);
  EXPECT_TRUE(s["bDuplex"].IsAvailable());
  EXPECT_FALSE(s["bDuplex"].IsEnabled());
  EXPECT_TRUE(s["wXResolution"].IsEnabled());  // per window
  EXPECT_TRUE(s["lWindow"].IsEnabled());
  EXPECT_TRUE(s["lWindowDisp"].IsEnabled());   // always enabled
  EXPECT_TRUE(s["strDebugLogFile"].IsEnabled());
  s["lWindow"].SetLong(0, 0);
  EXPECT_TRUE(s["bDuplex"].IsEnabled());
  EXPECT_FALSE(s["nMicrDataType"].IsEnabled());  // not available
}

// ---- geometry

// The scanner of the emulated models: a window of 5100 × 10800 at 1200 dpi, turned a quarter.
struct Geometry : RulesSetting {
  Geometry() { ApplyDeviceLimits(5100, 10800, 1200, 1200); }
  VdxLongC L(const char* member) { return (*this)[member].GetLong(0); }
};

TEST(PageGeometry, DeviceWindowOfPageResolutionAndSide) {
  struct Case {
    const char* page;
    VdxLongC dpi;
    int32_t window;
    tagRATVAL y, length;  // ratYPos and ratLength of the window (0/0: the page's)
    VdxLongC pixelLength, pixelWidth, pageLength, maxLength;
    VdxLongC setX, setWidth, setLength;
  } cases[] = {
      // Bill: 930/254 × 200 = 732.3 long, 2160/254 × 200 = 1700.8 wide; 4.25 inch × 200 = 850.
      {"Bill - 216 x 93 mm", 200, 1, {0, 0}, {0, 0}, 732, 1700, 732, 850, (850 - 732) * 6, 732 * 6, 1700 * 6},
      {"Bill - 216 x 93 mm", 300, 1, {0, 0}, {0, 0}, 1098, 2551, 1098, 1275, (1275 - 1098) * 4, 1098 * 4, 2551 * 4},
      // A back window 1/2 inch down, 2 inches long: X = (page − length − y) × 1200 / 200.
      {"Bill - 216 x 93 mm", 200, -1, {2, 1}, {1, 2}, 400, 1700, 732, 850, (732 - 400 - 100) * 6, 400 * 6, 1700 * 6},
      // Personal check at 100 dpi: 699/254 × 100 = 275.2, 6 × 100 = 600.
      {"Personal Check - 152 x 70 mm", 100, 1, {0, 0}, {0, 0}, 275, 600, 275, 425, 150 * 12, 275 * 12, 600 * 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.page) + " " + std::to_string(c.dpi) + " " + std::to_string(c.window));
    Geometry g;
    g["strPageSize"].SetAscii(c.page);
    for (int32_t w = -4; w <= 4; ++w) g["wXResolution"].WindowSetLong(c.dpi, w, 0);
    g["lWindow"].SetLong(c.window, 0);
    if (c.y.denominator != 0) {
      g["ratYPos"].SetRat(c.y, 0);
      g["ratLength"].SetRat(c.length, 0);
    }
    EXPECT_EQ(g.L("lLength"), c.pixelLength);
    EXPECT_EQ(g.L("lWidth"), c.pixelWidth);
    EXPECT_EQ(g.L("lPageLength"), c.pageLength);
    EXPECT_EQ(g.L("nMaxLength"), c.maxLength);
    EXPECT_EQ(g.L("lSetWindowXPos"), c.setX);
    EXPECT_EQ(g.L("lSetWindowYPos"), 0);
    EXPECT_EQ(g.L("lSetWindowWidth"), c.setWidth);
    EXPECT_EQ(g.L("lSetWindowLength"), c.setLength);
    EXPECT_EQ(g.L("lSetWindowMaxWidth"), 5100);
    EXPECT_EQ(g.L("lSetWindowMaxLength"), 10800);
    EXPECT_EQ(g.L("lRequestXPos"), c.setX * c.dpi / 1200);
    EXPECT_EQ(g.L("lRequestWidth"), c.setWidth * c.dpi / 1200);
    EXPECT_EQ(g.L("wSetWindowXResolution"), 200);
    VdxRect area{};
    EXPECT_EQ(VdxGetScanArea(g, &area), c.setLength);
    EXPECT_EQ(area.x, c.setX);
    EXPECT_EQ(area.width, c.setWidth);
    EXPECT_EQ(VdxGetScanAreaPixels(g, &area), c.setLength * c.dpi / 1200);
  }
}

TEST(PageGeometry, MaximumLengthAndLongDocuments) {
  // A page 7 inches long on a scanner 10 inches across its feed: at 200 dpi X = 600 × 6.
  Geometry g;
  g.ApplyDeviceLimits(12000, 10800, 1200, 1200);
  g["ratPageLength"].SetRat(vdxrat::Make(7, 1), 0);
  EXPECT_EQ(g.L("nMaxLength"), 2000);
  EXPECT_EQ(g.L("lPageLength"), 1400);
  EXPECT_EQ(g.L("lSetWindowXPos"), 3600);
  // Long documents: 230 mm = 2760000/254 = 10866 device units.
  g.Capability("bSupportLongDocumentTag", 1);
  EXPECT_EQ(g.L("lSetWindowMaxLength"), 10866);
  g["lCurrentLongPaperLength"].SetLong(2000, 0);
  EXPECT_EQ(g.L("lSetWindowMaxLength"), 94488);
}

TEST(PageGeometry, PageSizesSelectAndMatch) {
  Geometry g;
  g["lWindowCountFront"].SetLong(2, 0);
  g["strPageSize"].SetAscii("Bill - 216 x 93 mm");
  EXPECT_EQ(Rat(g["ratPageWidth"].GetRat(0)), "1080/127");
  EXPECT_EQ(Rat(g["ratPageLength"].GetRat(0)), "465/127");
  for (int32_t w : {-4, -1, 1, 2, 4}) {
    EXPECT_EQ(Rat(vdxrat::Normalized(g["ratXPos"].WindowGetRat(w, 0))), "0/1") << w;
    EXPECT_EQ(Rat(vdxrat::Normalized(g["ratWidth"].WindowGetRat(w, 0))), "1080/127") << w;
  }
  for (int32_t w : {-1, 1, 2}) {
    g["lWindow"].SetLong(w, 0);
    EXPECT_EQ(g["nOcrWidth"].GetCellLong(0), 216) << w;
    EXPECT_EQ(g["nOcrLength"].GetCellLong(0), 93) << w;
  }
  g["lWindow"].SetLong(0, 0);
  g["ratPageWidth"].SetRat(vdxrat::Make(6, 1), 0);
  g["ratPageLength"].SetRat(vdxrat::Make(699, 254), 0);
  EXPECT_STREQ(g["strPageSize"].GetAscii(), "Personal Check - 152 x 70 mm");
  g["ratPageWidth"].SetRat(vdxrat::Make(7, 1), 0);
  EXPECT_STREQ(g["strPageSize"].GetAscii(), "Custom");
  g["strPageSize"].SetAscii("A4");  // no row: nothing changes
  EXPECT_EQ(Rat(g["ratPageWidth"].GetRat(0)), "7/1");
  // Detected page size.
  g["strPageSizeEx"].SetAscii("Auto-detection");
  EXPECT_EQ(g.L("bAutoSize"), 1);
  EXPECT_STREQ(g["strPageSizeEx"].GetAscii(), "Auto-detection");
  EXPECT_EQ(Rat(g["ratPageWidth"].GetRat(0)), "7/1");
  // The scanner's maximum row is completed from the scanner.
  VdxPageSizeEntry rows[VDX_PAGE_SIZE_COUNT];
  VdxGetPageSizeTable(rows);
  EXPECT_NE(rows[7].length.numerator, 0);
  g["ratPageWidth"].SetRat(vdxrat::Normalized(rows[7].width), 0);
  g["ratPageLength"].SetRat(vdxrat::Normalized(rows[7].length), 0);
  EXPECT_STREQ(g["strPageSize"].GetAscii(), "Scanner's Maximum");
  // A pixel position is kept in inches at the window's resolution.
  g["lWindow"].SetLong(1, 0);
  g["lXPos"].SetLong(300, 0);
  EXPECT_EQ(Rat(g["ratXPos"].GetRat(0)), "3/2");
  EXPECT_EQ(g.L("lXPos"), 300);
}

// Page sizes are shown and chosen by their translated names as well as their own.
CStr Bracketed(const char* key) { return CStr("[") + key + "]"; }

TEST(PageGeometry, PageSizesShownTranslated) {
  VdxSetTextLookup(&Bracketed);
  Geometry g;
  CChoicePtr names = g["strPageSize"].GetChoice();
  EXPECT_STREQ(names->GetAscii(1), "[Bill - 216 x 93 mm]");
  EXPECT_STREQ(names->GetDefaultAscii(), "[Personal Check - 152 x 70 mm]");
  CChoicePtr ex = g["strPageSizeEx"].GetChoice();
  EXPECT_EQ(ex->GetCount(), 9);
  EXPECT_STREQ(ex->GetAscii(8), "[Auto-detection]");
  EXPECT_TRUE(g.SetFromString("VDXP_PAGESIZE_KT", "[Bill - 216 x 93 mm]"));
  EXPECT_STREQ(g["strPageSize"].GetAscii(), "[Bill - 216 x 93 mm]");
  // Through the container only the shown names are legal; the page-size rule itself also
  // knows the English one.
  EXPECT_FALSE(g.SetFromString("VDXP_PAGESIZE_KT", "Check2 - 169 x 76 mm"));
  EXPECT_EQ(VdxGetLastError(), VDX_BADPARM);
  EXPECT_EQ(Rat(g["ratPageLength"].GetRat(0)), "465/127");
  g["strPageSize"].SetAscii("Check2 - 169 x 76 mm");
  EXPECT_EQ(Rat(g["ratPageLength"].GetRat(0)), "380/127");
  g["ratPageWidth"].SetRat(vdxrat::Make(7, 1), 0);
  EXPECT_STREQ(g["strPageSize"].GetAscii(), "[Custom]");
  g["strPageSizeEx"].SetAscii("[Auto-detection]");
  EXPECT_EQ(g.L("bAutoSize"), 1);
  EXPECT_STREQ(g["strPageSizeEx"].GetAscii(), "[Auto-detection]");
  VdxSetTextLookup(nullptr);
}

// The union of back windows is their true extent, whatever order they are visited in.
TEST(PageGeometry, UnionOfTheWindowsOfOneSide) {
  Geometry g;
  g["strPageSize"].SetAscii("Bill - 216 x 93 mm");
  g["lFeederDisp"].SetLong(1, 0);
  g["lWindowCountBack"].SetLong(2, 0);
  // Window −1: y 100, length 400 → X 1392, width 2400; window −2: y 0, length 100 → X 3792,
  // width 600. Together 1392 .. 4392.
  g["lWindow"].SetLong(-1, 0);
  g["ratYPos"].SetRat(vdxrat::Make(1, 2), 0);
  g["ratLength"].SetRat(vdxrat::Make(2, 1), 0);
  g["lWindow"].SetLong(-2, 0);
  g["ratLength"].SetRat(vdxrat::Make(1, 2), 0);
  g["lWindow"].SetLong(0, 0);
  EXPECT_EQ(VdxGetUnionWidth(g, -1), 3000);
  EXPECT_EQ(VdxGetMinOverWindowsX(g, -1), 1392);
  EXPECT_EQ(g.L("lRequestBackWidth"), 500);
  EXPECT_EQ(g["lWindow"].GetLong(0), 0);  // the selection is put back
  EXPECT_EQ(g["lSetWindowXPos"].WindowGetLong(-2, 0), 3792);
  EXPECT_EQ(g["lSetWindowWidth"].WindowGetLong(-1, 0), 2400);
}

TEST(PageGeometry, LineBytes) {
  EXPECT_EQ(VdxGetLineBytes(1, 8, 3), 12);
  EXPECT_EQ(VdxGetLineBytes(100, 1, 1), 16);
  EXPECT_EQ(VdxGetDuplexLineBytes(100, 1, 1), 32);
  EXPECT_EQ(VdxGetLineBytesPair(1, 100, 1, 1), 20);
  EXPECT_EQ(VdxScaleByResolution(200, 1200, 3600), 600);
}

// ---- gamma tables

TEST(Gamma, CurvesViewsAndSelection) {
  RulesSetting s;
  std::vector<VdxLongC> table(256, -1);
  s["nGammaTableRedBack"].GetArray(table.data());
  for (int i = 0; i < 256; ++i) ASSERT_EQ(table[i], i);
  // A stored table, then the curve of factor 2 in its place; the stored table stays.
  std::vector<VdxLongC> stored(256, 7);
  s["nGammaTableRedBack"].SetArray(stored.data());
  s["nGammaModeRedBack"].SetLong(1, 0);
  s["ratGammaFactorRedBack"].SetRat(vdxrat::Make(2, 1), 0);
  s["nGammaTableRedBack"].GetArray(table.data());
  EXPECT_EQ(table[0], 0);
  EXPECT_EQ(table[64], 128);
  EXPECT_EQ(table[255], 255);
  s["ratGammaFactorRedBack"].SetRat(vdxrat::Make(1, 1), 0);
  s["nGammaTableRedBack"].GetArray(table.data());
  EXPECT_EQ(table[200], 200);
  for (tagRATVAL bad : {vdxrat::Make(0, 1), vdxrat::Make(-1, 2)}) {  // no curve: the identity
    s["ratGammaFactorRedBack"].SetCellRat(bad, 0);
    s["nGammaTableRedBack"].GetArray(table.data());
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[100], 100);
  }
  s["nGammaModeRedBack"].SetLong(0, 0);
  s["nGammaTableRedBack"].GetArray(table.data());
  EXPECT_EQ(table, stored);
  // The generic views reach the selected channel only.
  s["nGammaIndex"].SetLong(244, 0);
  s["nGammaMode"].SetLong(1, 0);
  EXPECT_EQ(s["nGammaModeGreenBack"].GetLong(0), 1);
  EXPECT_EQ(s["nGammaModeGreenFront"].GetLong(0), 0);
  s["ratGammaFactor"].SetRat(vdxrat::Make(3, 2), 0);
  EXPECT_EQ(Rat(s["ratGammaFactorGreenBack"].GetRat(0)), "3/2");
  EXPECT_EQ(Rat(s["ratGammaFactor"].GetRat(0)), "3/2");
  // An index outside its list reads as the list's default, grey front.
  s["nGammaModeGrayFront"].SetLong(1, 0);
  s["nGammaIndex"].SetCellLong(5, 0);
  EXPECT_EQ(s["nGammaMode"].GetRawLong(0), 1);
  s["nGammaMode"].SetLong(0, 0);
  EXPECT_EQ(s["nGammaModeGrayFront"].GetLong(0), 0);
  EXPECT_EQ(s["nGammaModeGreenBack"].GetLong(0), 1);
  // A colour view resets both sides.
  s["nGammaTableRed"].SetDefault();
  s["nGammaTableRedBack"].GetArray(table.data());
  EXPECT_EQ(table[3], 3);
}

}  // namespace
