// Option enabling of the older plug-in against the driver double: the settings it sends in their
// order, the fallbacks of odd option values with their log lines, the gamma curves, the re-probe,
// and the catalogue.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "host_tools.h"
#include "older_test_util.h"

using namespace older_test;

namespace {

std::string Unique(const std::string& inner) { return "<UniqueOptions>" + inner + "</UniqueOptions>"; }

// True when `wanted` appear in `calls` in this order (others may come between).
::testing::AssertionResult InOrder(const std::vector<std::string>& calls, const std::vector<std::string>& wanted) {
  // Index of the first call not yet used up. It only moves forward, so a string listed twice in
  // the wanted list needs two separate occurrences, and an empty wanted list succeeds whatever was
  // called.
  size_t at = 0;
  for (const std::string& w : wanted) {
    auto it = std::find(calls.begin() + long(at), calls.end(), w);
    if (it == calls.end()) {
      std::string all;
      for (const std::string& c : calls) all += "\n  " + c;
      return ::testing::AssertionFailure() << "missing in order: " << w << all;
    }
    // Stepping past the match keeps one call from satisfying two entries. After a match on the
    // last call this equals the size, and the next search starts at end() and finds nothing.
    at = size_t(it - calls.begin()) + 1;
  }
  return ::testing::AssertionSuccess();
}

class OlderOptions : public PluginFixture {
 protected:
  // Initialised, prepared, and the options enabled; the driver double's calls of the enabling.
  bool Enable(const std::string& generic, const std::string& unique) {
    // A successful enabling leaves the device Idle, so the state is put back by hand before each
    // run. That lets one test enable options several times without going through
    // PrepareToChangeOptions.
    plugin->SetDeviceState("", DeviceState_ReadyToChangeOptions);
    // Both recordings are emptied right before the call under test, so later checks see this
    // enabling alone. Tests that script driver values or results can't use this helper, since they
    // have to do so between the reset and EnableOptions.
    driver.Reset();
    host.ClearCalls();
    return plugin->EnableOptions("", generic.c_str(), unique.c_str());
  }
  // Keeps the recorded order and drops reads, probes and terminates. Each call builds a new
  // vector, so iterators from two calls must not be compared with each other.
  std::vector<std::string> ParSets() const {
    std::vector<std::string> sets;
    for (const std::string& c : driver.Calls()) {
      if (c.compare(0, 9, "VdxParSet") == 0) sets.push_back(c);
    }
    return sets;
  }
  bool Message(const std::string& text) const { return host.HasCall("message: " + text); }
  bool Error(const std::string& text) const { return host.HasCall("error: " + text); }
};

TEST_F(OlderOptions, PrepareClearsTheRearEndorserAndReports) {
  Initialize();
  plugin->SetDeviceState("", DeviceState_ReadyToChangeOptions);
  // Sets the endorser flag first; without this the later check that preparing clears it would pass
  // on a flag that was never set.
  ASSERT_TRUE(plugin->EnableOptions("", Generic("<NeedRearEndorser>true</NeedRearEndorser>").c_str(), ""));
  EXPECT_TRUE(plugin->RearEndorserNeeded());
  // Clears the host's record of the enabling, so the ReadyToChangeOptions report below can only
  // come from PrepareToChangeOptions.
  host.ClearCalls();
  ASSERT_TRUE(plugin->PrepareToChangeOptions("dev"));
  EXPECT_FALSE(plugin->RearEndorserNeeded());
  EXPECT_EQ(DeviceState_ReadyToChangeOptions, plugin->GetDeviceState(""));
  EXPECT_TRUE(host.HasCall("ReadyToChangeOptions(dev)"));
  EXPECT_FALSE(plugin->PrepareToChangeOptions("dev"));  // not again from ReadyToChangeOptions
}

// The whole sequence for empty option documents: every default, in order.
TEST_F(OlderOptions, EmptyOptionsSendEveryDefaultInOrder) {
  Initialize();
  ASSERT_TRUE(Enable("<GenericOptions/>", "<UniqueOptions/>"));
  // Compared for equality with all 41 settings, so an added, missing or moved one fails. Repeats
  // are intended: 183 takes the window number and goes 0, 1, 0, so the settings after 183 = 1
  // belong to window 1, the one named in the image map message below. Likewise 3 is sent as 1 and
  // later as 0.
  const std::vector<std::string> golden = {
      "VdxParSet(415, 0)", "VdxParSet(434, 0)", "VdxParSet(427, 0)", "VdxParSet(435, 0)",
      "VdxParSet(131, 1)", "VdxParSet(236, 0)", "VdxParSet(170, 13)",
      "VdxParSet(184, 1)", "VdxParSet(3, 1)", "VdxParSet(109, 75)", "VdxParSet(183, 0)",
      "VdxParSet(53, 3)", "VdxParSet(206, 128)", "VdxParSet(205, 128)", "VdxParSet(12, 1)", "VdxParSet(108, 0)",
      "VdxParSet(257, 0)", "VdxParSet(130, 0)", "VdxParSet(3, 0)", "VdxParSet(185, 0)",
      "VdxParSet(183, 1)", "VdxParSet(22, 11)", "VdxParSet(259, 128)", "VdxParSet(6, 200)", "VdxParSet(7, 200)",
      "VdxParSet(431, 0)", "VdxParSet(208, 0)", "VdxParSet(207, 0)",
      "VdxParSet(60, 0)", "VdxParSet(61, 0)", "VdxParSet(269, <entry>)", "VdxParSet(282, 0)",
      "VdxParSet(183, 0)", "VdxParSet(188, 1)", "VdxParSet(261, 513)", "VdxParSet(190, 0)", "VdxParSet(192, 0)",
      "VdxParSet(193, 6)", "VdxParSet(191, 0)", "VdxParSet(189, 20)", "VdxParSet(248, 0)"};
  EXPECT_EQ(golden, ParSets());
  const auto calls = driver.Calls();
  // Fixes the restart order: terminate, then the trace setting, then the probe, and only after
  // that the ordinary settings, of which 131 is the first.
  EXPECT_TRUE(InOrder(calls, {"VdxTerminate()", "VdxParSet(415, 0)", "VdxProbe()", "VdxParSet(131, 1)"}));
  // The re-probe answers for the scanner: no status read, which would draw in a document that the
  // probe then unloads unread.
  EXPECT_EQ(calls.end(), std::find(calls.begin(), calls.end(), "VdxParGet(179)"));
  EXPECT_TRUE(Message("Unable to tune MICR Sensitivity."));
  // Options not given are their defaults, not errors: no error line at all.
  EXPECT_TRUE(host.CallsStartingWith("error: ").empty()) << host.CallsStartingWith("error: ")[0];
  // With no image requested at all, window 1 is still set up, which is why the list above holds
  // its format, brightness and resolution.
  EXPECT_TRUE(Message("Front image not requested, but KT60 requires that it be captured."));
  EXPECT_TRUE(Message("Setting options for image map 0 [window 1]: FrontBitonalImage"));
  // An absent resolution is read as 0. That is outside the accepted values, so it is reported as a
  // message and 200 is sent for both 6 and 7.
  EXPECT_TRUE(Message("Invalid value set for Resolution: 0 [expected 100, 120, 200 or 300]"));
  EXPECT_TRUE(Message("\"Long Document Mode\" is not available on this particular scanner."));
  EXPECT_TRUE(Message("VdxParSet(VDXP_OCR_FONT, VDX_DETECT_OCR) = VDX_OK"));
  EXPECT_TRUE(Message("VdxParSet(VDXP_OCR_REMOVE_SPACE, FALSE) = VDX_OK"));
  EXPECT_TRUE(host.HasCall("OptionsEnabled()"));
  EXPECT_TRUE(host.HasCall("DeviceIsIdle()"));
  EXPECT_EQ(DeviceState_Idle, plugin->GetDeviceState(""));
  EXPECT_EQ(TransportReadyToFeed, plugin->GetTransportState());
  // The quality the plug-in keeps must agree with the 75 sent to the driver as parameter 109.
  EXPECT_EQ(75, plugin->GetJpegQuality());
}

// Runs all cases on one initialised plug-in. Enable clears the recordings between them but not the
// plug-in object itself, so each case also shows that the options of the one before it don't leak
// into what it checks.
TEST_F(OlderOptions, EdgeCases) {
  Initialize();
  // The sets are a subsequence, not the full list: other settings may come between them. Both sets
  // and absent entries hold the whole recorded call, so an absent entry rules out one value of a
  // parameter and not the parameter itself.
  struct Case {
    const char* name;
    std::string generic, unique;
    std::vector<std::string> sets;      // in this order
    std::vector<std::string> absent;    // never sent
    std::vector<std::string> messages;  // "message: ..." or "error: ..."
  };
  // Shared by the cases that need images. The first case shows the difference it makes: with
  // imaging off, a wanted rear image still gives 185 = 1, but window -1 is never selected.
  const std::string imaging = "<NeedImaging>true</NeedImaging>";
  // Some values here are derived. The OCR zone's 191 is the vertical centre less half the height
  // in whole numbers: 20 - 9 / 2 = 20 - 4 = 16. Filter parts are trimmed, matched in any case and
  // added up: upper alone gives 2 and upper with numeric gives 6, so numeric adds 4; the unknown
  // part bold is reported and leaves 2. A resolution of 300 is kept for a bitonal TIFF, becomes
  // 200 under X9.100-181, and becomes 100 for the rear colour image.
  const Case cases[] = {
      {"rear wanted without imaging", Generic("<NeedImaging>false</NeedImaging><NeedRearImage1>true</NeedRearImage1>"),
       Unique(""), {"VdxParSet(184, 1)", "VdxParSet(3, 1)", "VdxParSet(185, 1)", "VdxParSet(183, 1)"},
       {"VdxParSet(3, 0)", "VdxParSet(183, -1)"}, {}},
      {"front grayscale and rear colour",
       Generic(imaging + "<NeedFrontImage2>true</NeedFrontImage2><NeedRearImage3>true</NeedRearImage3>"),
       Unique("<FrontGrayscaleImage><Resolution>120</Resolution></FrontGrayscaleImage>"
              "<RearColorImage><Resolution>300</Resolution></RearColorImage>"),
       {"VdxParSet(184, 1)", "VdxParSet(185, 1)", "VdxParSet(183, 1)", "VdxParSet(22, 4)", "VdxParSet(6, 120)",
        "VdxParSet(183, -1)", "VdxParSet(22, 8)", "VdxParSet(6, 100)"},
       {}, {"message: Setting options for image map 0 [window 1]: FrontGrayscaleImage",
            "message: Setting options for image map 1 [window -1]: RearColorImage",
            "message: Invalid value set for Resolution: 300 [expected 100, 120 or 200]"}},
      {"unknown formats given, a brightness given", Generic(""),
       Unique("<Imaging><ImageFormat>GIF</ImageFormat></Imaging><FrontBitonalImage><ImageFormat>PNG</ImageFormat>"
              "<TextEnhancedBrightness>40</TextEnhancedBrightness></FrontBitonalImage>"),
       {"VdxParSet(22, 11)", "VdxParSet(259, 40)"}, {"VdxParSet(259, 128)"},
       {"error: Default image format selected (GIF) is unknown.  Must be JPEG, TIFF, or BMP.",
        "error: Image format selected (PNG) for section(FrontBitonalImage) is unknown.  Must be JPEG, TIFF, or BMP."}},
      {"bitonal TIFF 300 kept", Generic(imaging + "<NeedFrontImage1>true</NeedFrontImage1>"),
       Unique("<FrontBitonalImage><ImageFormat>TIFF</ImageFormat><Resolution>300</Resolution>"
              "<ImageMode>Dither</ImageMode></FrontBitonalImage>"),
       {"VdxParSet(22, 2)", "VdxParSet(6, 300)"}, {"VdxParSet(259, 0)"}, {}},
      {"bitonal TIFF 300 under X9.100-181",
       Generic(imaging + "<NeedFrontImage1>true</NeedFrontImage1><BWTiffCompliance>X9.100-181ToughTiff</BWTiffCompliance>"),
       Unique("<FrontBitonalImage><ImageFormat>tiff</ImageFormat><Resolution>300</Resolution></FrontBitonalImage>"),
       {"VdxParSet(6, 200)"}, {"VdxParSet(6, 300)"},
       {"message: Resolution set to 300, but X9.100-181 requires 200 (using default)."}},
      {"trace to a folder, OEM logging, loading hidden",
       Generic("", "<Logging><IncludeOEMLogging>TRUE</IncludeOEMLogging></Logging>"),
       Unique("<General><EnableBrenvikTrace>directory</EnableBrenvikTrace><BrenvikTraceDir>C:\\t</BrenvikTraceDir>"
              "<SilentLoggingOnIdle>true</SilentLoggingOnIdle><HideUpgradingView>true</HideUpgradingView></General>"),
       {"VdxParSet(415, 2)", "VdxParSet(416, \"C:\\t\")", "VdxParSet(432, 1)", "VdxParSet(433, <entry>)",
        "VdxParSet(434, 1)", "VdxParSet(427, 0)", "VdxParSet(435, 1)", "VdxParSet(418, <entry>)"},
       {}, {}},
      {"endorser: PrintSide absent, YPosition 500", Generic("<NeedRearEndorser>true</NeedRearEndorser>"),
       Unique("<Endorser><YPosition>500</YPosition><Font>bold</Font><PageCountIncrement>0</PageCountIncrement></Endorser>"),
       {"VdxParSet(60, 1)", "VdxParSet(222, 0)", "VdxParSet(65, 500)", "VdxParSet(68, 0)", "VdxParSet(225, 1)",
        "VdxParSet(283, \"1\")"},
       {}, {"message: Unknown PrintSide setting in [Endorser] section of Brenvik-KT40KT70.ini:  -- Expected LeadEdge or TrailEdge",
            "message: Unknown Font setting in [Endorser] section of driver options.  Expected 'small' or 'normal'.",
            "EndorsementSetUp(,1)"}},
      {"endorser: trailedge 200", Generic("<NeedRearEndorser>true</NeedRearEndorser>"),
       Unique("<Endorser><PrintSide>trailedge</PrintSide><YPosition>200</YPosition><Font>Normal</Font></Endorser>"),
       {"VdxParSet(222, 1)", "VdxParSet(65, 80)", "VdxParSet(225, 0)"}, {}, {}},
      {"virtual endorsement rotation 090", Generic(""),
       Unique("<VirtualEndorsement><Mode>on</Mode><YPosition>-3</YPosition><XPosition>7</XPosition>"
              "<Rotation>090</Rotation><Font>SmallHighQuality</Font><PageCountIncrement>2</PageCountIncrement>"
              "</VirtualEndorsement>"),
       {"VdxParSet(61, 1)", "VdxParSet(350, 0)", "VdxParSet(352, 7)", "VdxParSet(342, 0)", "VdxParSet(341, 32)",
        "VdxParSet(345, 2)"},
       {}, {"message: Unknown Rotation setting '090' in [VirtualEndorsement] section of driver options. Defaulting to '0'."}},
      {"double feed detection", Generic("<NeedDoubleDocDetection>True</NeedDoubleDocDetection>"),
       Unique("<General><DFDThicknessReference>12</DFDThicknessReference></General>"),
       {"VdxParSet(282, 1)", "VdxParSet(295, 12)", "VdxParSet(296, 0)"}, {}, {}},
      {"OCR zone, font and filter",
       Generic("", "<OcrReader1><Right>10</Right><Width>80</Width><Height>9</Height><VerticalCenter>20</VerticalCenter>"
                   "<Font>e13b</Font></OcrReader1>"),
       Unique("<OCR><RemoveSpaces>true</RemoveSpaces><Filter> upper | numeric|| </Filter></OCR>"),
       {"VdxParSet(190, 10)", "VdxParSet(192, 80)", "VdxParSet(193, 9)", "VdxParSet(191, 16)", "VdxParSet(189, 13)",
        "VdxParSet(248, 1)", "VdxParSet(428, 6)"},
       {}, {"message: VdxParSet(VDXP_OCR_FONT, VDX_DETECT_E13B) = VDX_OK", "message: Find filter value upper",
            "message: Find filter value numeric", "message: VdxParSet(VDXP_OCR_CHARFILTER, 6) = VDX_OK"}},
      {"OCR filter None and an unknown part", Generic(""), Unique("<OCR><Filter>Upper|bold</Filter></OCR>"),
       {"VdxParSet(428, 2)"}, {}, {"error: Unknown value for ocr filter : bold. This value will be ignored"}},
      {"OCR filter None", Generic(""), Unique("<OCR><Filter>None</Filter></OCR>"), {"VdxParSet(428, 0)"}, {}, {}},
      {"image quality", Generic("<NeedIQA>true</NeedIQA>"), Unique(""),
       {"VdxParSet(248, 0)", "VdxParSet(183, 0)", "VdxParSet(355, 1)", "VdxParSet(358, 1)"}, {}, {}},
      {"CMC-7 and removed spaces", Generic(""), Unique("<MICR><Font>cmc7</Font><RemoveSpaces>True</RemoveSpaces></MICR>"),
       {"VdxParSet(236, 1)", "VdxParSet(170, 7)"}, {}, {}},
      {"JPEG in any case", Generic(imaging + "<NeedFrontImage1>true</NeedFrontImage1>"),
       Unique("<Imaging><JpegQuality>55</JpegQuality><Autosize>FALSE</Autosize><Deskew>true</Deskew></Imaging>"
              "<FrontBitonalImage><ImageFormat>jpeg</ImageFormat><Resolution>200</Resolution></FrontBitonalImage>"),
       {"VdxParSet(109, 55)", "VdxParSet(12, 0)", "VdxParSet(257, 2)"}, {},
       {}},
  };
  for (const Case& c : cases) {
    // Names the case in every failure below. A failed Enable ends the whole test, while the later
    // checks let the remaining cases run.
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Enable(c.generic, c.unique));
    EXPECT_TRUE(InOrder(ParSets(), c.sets));
    for (const std::string& a : c.absent) {
      // Held in a local because begin and end must come from the same vector, and ParSets returns
      // a new one each time.
      const auto sets = ParSets();
      EXPECT_EQ(sets.end(), std::find(sets.begin(), sets.end(), a)) << a;
    }
    // These entries carry their own prefix, since one list mixes message lines, error lines and a
    // plain host call such as EndorsementSetUp; so HasCall is used directly instead of Message or
    // Error.
    for (const std::string& m : c.messages) EXPECT_TRUE(host.HasCall(m)) << m;
  }
  // The JPEG format went into the window's record.
  EXPECT_EQ(2, plugin->Wrapper()->GetMappedImageMode(0));
  // Left by the last case, whose JpegQuality is 55. A case added after it would change this value,
  // and could change the image mode checked above as well.
  EXPECT_EQ(55, plugin->GetJpegQuality());
}

TEST_F(OlderOptions, MicrSensitivityAndDocumentLengthFollowTheScanner) {
  Initialize();
  struct Case {
    const char* unique;
    int32_t current;
    std::vector<std::string> sets;
    bool lengthSent;
  };
  // A given length is sent as it is, even 0. Without one the target is 230: a scanner that holds
  // 100 is set to 230, and one that already holds 230 is sent nothing.
  const Case cases[] = {
      {"<General><MaximumDocumentLength>2000</MaximumDocumentLength></General>", 230, {"VdxParSet(425, 2000)"}, true},
      {"<General><MaximumDocumentLength>0</MaximumDocumentLength></General>", 230, {"VdxParSet(425, 0)"}, true},
      {"", 100, {"VdxParSet(425, 230)"}, true},
      {"", 230, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unique);
    plugin->SetDeviceState("", DeviceState_ReadyToChangeOptions);
    driver.Reset();
    // The scanner's values are scripted after the reset and before EnableOptions, which reads them
    // to decide what to send. In the run with empty options, where none of them is scripted,
    // sensitivity and long documents are reported as unavailable.
    driver.SetParValue(424, 1);
    driver.SetParValue(425, c.current);
    driver.SetParValue(279, 1);
    host.ClearCalls();
    ASSERT_TRUE(plugin->EnableOptions("", "<GenericOptions/>",
                                      (std::string("<UniqueOptions>") + c.unique +
                                       "<MICR><Sensitivity>4</Sensitivity><Plurality>x</Plurality></MICR></UniqueOptions>")
                                          .c_str()));
    // The sensitivity goes out as given, while the plurality "x", which is no number, is sent as
    // 0.
    EXPECT_TRUE(InOrder(ParSets(), {"VdxParSet(280, 4)", "VdxParSet(281, 0)"}));
    EXPECT_TRUE(InOrder(ParSets(), c.sets));
    // The last row depends on this check: its list of settings is empty, so InOrder passes there
    // whatever was sent. The log line about the length has to appear in the first three rows and
    // be absent in the fourth.
    EXPECT_EQ(c.lengthSent, !host.CallsStartingWith("message: VdxParGet(VDXP_MAXDOCUMENT_LENGTH,").empty());
  }
}

TEST_F(OlderOptions, GammaCurvesFromTheDataFolder) {
  Initialize();
  const std::string folder = Narrow(data);
  {
    FILE* f = fopen((folder + "\\dark.gam").c_str(), "w");
    ASSERT_NE(nullptr, f);
    // A curve file is a title line, the number of entries, then one value per line. This one runs
    // from 255 down to 0, so it can't be mistaken for the linear table.
    fprintf(f, "dark curve\n256\n");
    for (int i = 0; i < 256; ++i) fprintf(f, "%d\n", 255 - i);
    fclose(f);
    f = fopen((folder + "\\short.gam").c_str(), "w");
    // Announces 256 entries but holds two, so the count is accepted and reading the values fails.
    // The next file fails earlier, on its count of 255.
    fprintf(f, "short\n256\n1\n2\n");
    fclose(f);
    f = fopen((folder + "\\size.gam").c_str(), "w");
    fprintf(f, "size\n255\n");
    fclose(f);
  }
  // The curve as the double records a table: values in brackets, separated by commas without
  // spaces, here [255,254,...,0].
  std::string dark = "[";
  for (int i = 0; i < 256; ++i) dark += (i ? "," : "") + std::to_string(255 - i);
  dark += "]";
  std::string linear = "[";
  for (int i = 0; i < 256; ++i) linear += (i ? "," : "") + std::to_string(i);
  linear += "]";

  ASSERT_TRUE(Enable("<GenericOptions/>", Unique("<GammaCurves><FrontGray>dark.gam</FrontGray>"
                                                  "<RearRed>..\\dark.gam</RearRed><RearGray>short.gam</RearGray>"
                                                  "<FrontBlue>size.gam</FrontBlue></GammaCurves>")));
  // Correction is switched on with 59 = 1 before the table is sent. One usable curve is enough for
  // that, although the other three are turned down.
  EXPECT_TRUE(InOrder(ParSets(), {"VdxParSet(59, 1)", "VdxParSet(238, " + dark + ")"}));
  EXPECT_TRUE(plugin->GammaCorrectionOn());
  EXPECT_TRUE(Message("Unable to open gamma curve file for RearRed (..\\dark.gam)"));
  EXPECT_TRUE(Error("Not enough gamma array data (RearGray, short.gam)"));
  EXPECT_TRUE(Message("Gamma array size (255) is incorrect (FrontBlue, size.gam)"));
  for (const std::string& s : ParSets()) EXPECT_EQ(std::string::npos, s.find("VdxParSet(243,")) << s;

  // Named no longer: the linear table for the curves sent while correction is on, then off.
  ASSERT_TRUE(Enable("<GenericOptions/>", "<UniqueOptions/>"));
  // Depends on the first enabling having left correction on. The linear table maps each value to
  // itself, so it cancels the earlier curves before 59 = 0 switches correction off.
  EXPECT_TRUE(InOrder(ParSets(), {"VdxParSet(239, " + linear + ")", "VdxParSet(238, " + linear + ")",
                                  "VdxParSet(59, 0)"}));
  EXPECT_TRUE(Message("VdxParSet(VDXP_GRC, FALSE) = VDX_OK"));
  EXPECT_FALSE(plugin->GammaCorrectionOn());
}

TEST_F(OlderOptions, AFailedReprobeEndsTheTransportInsteadOfEnablingOptions) {
  Initialize();
  plugin->SetDeviceState("", DeviceState_ReadyToChangeOptions);
  driver.Reset();
  // Scripted after the reset, so that the plug-in's own probe during EnableOptions is the call
  // that fails.
  driver.SetResult("VdxProbe", 2);
  host.ClearCalls();
  EXPECT_FALSE(plugin->EnableOptions("", "<GenericOptions/>", "<UniqueOptions/>"));
  EXPECT_TRUE(Message("Scanner not found"));
  EXPECT_TRUE(host.HasCall("RequestPluginDisconnect()"));
  EXPECT_FALSE(host.HasCall("OptionsEnabled()"));
  EXPECT_EQ(TransportShuttingDown, plugin->GetTransportState());
  // The full default sequence has 41 settings, so this bound shows that enabling stopped at the
  // probe.
  EXPECT_TRUE(ParSets().size() <= 5u);  // the trace step's settings only

  // A failing terminate skips the trace step and its probe; the rest is set.
  plugin->SetDeviceState("", DeviceState_ReadyToChangeOptions);
  // Needed between the two halves: the first one recorded a probe, and the check below that none
  // took place would otherwise find it.
  driver.Reset();
  driver.SetResult("VdxTerminate", 18);
  host.ClearCalls();
  EXPECT_TRUE(plugin->EnableOptions("", "<GenericOptions/>", "<UniqueOptions/>"));
  const auto calls = driver.Calls();
  EXPECT_EQ(calls.end(), std::find(calls.begin(), calls.end(), "VdxProbe()"));
  EXPECT_EQ(calls.end(), std::find(calls.begin(), calls.end(), "VdxParSet(415, 0)"));
  // The opposite of the run with empty options, where a successful probe answers for the scanner
  // and 179 is not read.
  EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "VdxParGet(179)"));  // the no-device check instead
  EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "VdxParSet(131, 1)"));
}

// Initialize is not called, so the catalogue has to come from the plug-in alone, with no driver
// library loaded; the test sets the state to Connected itself.
TEST_F(OlderOptions, CatalogueHasTenGroups) {
  AString xml;
  plugin->SetDeviceState("", DeviceState_Connected);
  ASSERT_TRUE(plugin->GetUniqueOptionsSupported("any", xml));
  XmlFileInfo d;
  ASSERT_TRUE(d.ParseString(xml));
  EXPECT_EQ(1, d.Count("/UniqueOptions"));
  const char* groups[] = {"General", "MICR", "OCR", "Endorser", "FrontBitonalImage", "RearBitonalImage",
                          "FrontGrayscaleImage", "RearGrayscaleImage", "FrontColorImage", "RearColorImage"};
  ASSERT_EQ(1u, d.Children().size());
  // Asserted rather than expected, because the loop below indexes ten children and would run past
  // the end of a shorter list. The loop then checks the order of the groups as well as their
  // names.
  ASSERT_EQ(10u, d.Children()[0]->Children().size());
  for (size_t i = 0; i < 10; ++i) EXPECT_STREQ(groups[i], d.Children()[0]->Children()[i]->Name());
  EXPECT_STREQ("JPEG", d.GetValue("/UniqueOptions/FrontGrayscaleImage/ImageFormat/DefaultValue"));
  EXPECT_STREQ("JPEG", d.GetValue("/UniqueOptions/RearColorImage/ImageFormat/DefaultValue"));
  EXPECT_STREQ("100, 200", d.GetValue("/UniqueOptions/FrontColorImage/Resolution/Values"));
  EXPECT_STREQ("Endorsing Options", d.GetValue("/UniqueOptions/Endorser/DisplayName"));
  EXPECT_STREQ("5,0123456789", d.GetValue("/UniqueOptions/General/DFDThicknessReferenceMin/Values"));
  const std::wstring file = kt_test::MakeTempDir(L"older-catalogue") + L"\\catalogue.xml";
  // Opened in binary mode so that line ends are not translated and the checker reads exactly the
  // bytes the plug-in produced.
  FILE* f = _wfopen(file.c_str(), L"wb");
  ASSERT_NE(nullptr, f);
  fwrite(xml.c_str(), 1, size_t(xml.GetLength()), f);
  // Closed before the checker starts, as buffered text might not have reached the file yet.
  // xmllint with --noout prints no document, just the errors, and returns 0 for well-formed XML.
  fclose(f);
  std::string output;
  EXPECT_EQ(0, kt_test::RunHost("xmllint --noout '" + kt_test::UnixPath(file) + "'", &output)) << output;
}

}  // namespace
