// Option enabling against the driver double: the settings each option document gives, in order,
// with their values, texts and tables as the driver receives them.
#include <gtest/gtest.h>

#include <algorithm>

#include "plugin_fixture.h"

using namespace plugin_test;

namespace {

// "VdxParSet(id, value)" lines of a call list, as their values for one id, in order.
std::vector<std::string> SetValues(const std::vector<std::string>& calls, int id) {
  std::vector<std::string> values;
  // The comma and space after the id belong to the prefix, so id 6 picks up "VdxParSet(6, 200)"
  // but not "VdxParSet(60, 1)". For that line the prefix is 13 characters of 17, and dropping the
  // closing bracket as well leaves "200". VdxParGet lines do not match.
  const std::string head = "VdxParSet(" + std::to_string(id) + ", ";
  for (const std::string& c : calls)
    if (c.compare(0, head.size(), head) == 0) values.push_back(c.substr(head.size(), c.size() - head.size() - 1));
  // An id that was not set gives an empty list. Callers that expect a value read it with at(0),
  // which throws and so fails the test instead of comparing rubbish.
  return values;
}

// The text is compared whole with the argument in the double's call list, so it must keep that
// form: "[0,1,2,...,255]", 256 entries with commas and no spaces. The parameter is a plain
// function pointer, so only lambdas without captures can be passed.
std::string Table(int (*entry)(int)) {
  std::string s = "[";
  for (int i = 0; i < 256; ++i) s += (i ? "," : "") + std::to_string(entry(i));
  return s + "]";
}
// GammaFilesAndTheirFaults cuts the first five characters, "[0,1,", from this text to build a
// table with other first entries, so its beginning must stay as it is.
const std::string kLinear = Table([](int i) { return i; });
const std::string kFalling = Table([](int i) { return 255 - i; });
// Integer division makes this a curve unlike the other two: 15 gives 225 / 255 = 0, 16 gives 256 /
// 255 = 1, and 255 gives 255. The test that loads two curves can therefore tell which file each
// table came from.
const std::string kSquares = Table([](int i) { return i * i / 255; });

// A gamma file: a title line, the size, the entries.
std::string GammaFile(int size, int entries, int (*entry)(int)) {
  // The declared size and the number of entries written are separate arguments, so that a test can
  // make them disagree: GammaFile(256, 100, ...) promises 256 entries and holds 100.
  std::string s = "gamma curve\n" + std::to_string(size) + "\n";
  for (int i = 0; i < entries; ++i) s += std::to_string(entry(i)) + "\n";
  return s + "trailing lines are not read\n";
}

// The same element as Group() builds; the short name marks a single setting inside the nested
// groups of the documents below.
std::string E(const std::string& name, const std::string& text) { return Group(name, text); }

// Each test starts from a plug-in that BringUp() has started, enables one or more pairs of option
// documents, and compares the driver double's call list with what those documents should give.
// Settings are compared in order, because 183 selects the window that the per-window settings
// after it apply to.
class Options : public PluginFixture {
 protected:
  void SetUp() override { BringUp(); }
  // Enables the two documents; the double's calls they caused.
  std::vector<std::string> Enable(const std::string& generic, const std::string& unique, bool expected = true) {
    // Both records are cleared first, so what a test reads afterwards comes from this enabling
    // alone. A test that scripts the double's values or results has to do so after its own Reset()
    // and then call EnableOptions directly, since this function would reset the double again.
    fake.Reset();
    host.ClearRecords();
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot be
    // used in a function that returns a list.
    EXPECT_EQ(expected, hostWrapper.EnableOptions("SN100", Group("GenericOptions", generic), Group("UniqueOptions", unique)));
    return fake.Calls();
  }
};

}  // namespace

TEST_F(Options, PrepareToChangeOptions) {
  // Set by hand so that finding it false afterwards shows that PrepareToChangeOptions cleared it.
  // The rear endorser has to be asked for again by the next options.
  plugin->m_NeedRearEndorser = true;
  ASSERT_TRUE(hostWrapper.PrepareToChangeOptions("host id"));
  EXPECT_FALSE(plugin->m_NeedRearEndorser);
  EXPECT_EQ(DeviceState_ReadyToChangeOptions, plugin->GetCurrentDeviceState());
  EXPECT_EQ(std::vector<std::string>({"< ReadyToChangeOptions(\"host id\") = 1"}), HostCalls(host));
  EXPECT_TRUE(fake.Calls().empty());
}

TEST_F(Options, EmptyDocumentsGiveTheDefaults) {
  // Opened before the enabling, so that the lines written during it fall inside the window.
  LogWindow log;
  const std::vector<std::string> calls = Enable("", "");
  // The whole list is compared, so a setting that is added, dropped or moved fails the test. The
  // 43 calls here are also the count that
  // DuringAnExceptionEverySettingIsSentButTheHostHearsNothing expects; a new default setting
  // changes both.
  const std::vector<std::string> expected = {
      // trace and logging
      "VdxParSet(415, 0)", "VdxParSet(434, 1)",
      // MICR
      "VdxParSet(131, 1)", "VdxParSet(236, 0)", "VdxParSet(170, 13)",
      // imaging: quality, all windows, the general settings
      "VdxParSet(109, 75)", "VdxParSet(183, 0)", "VdxParSet(53, 3)", "VdxParSet(206, 128)", "VdxParSet(205, 128)",
      "VdxParSet(12, 1)", "VdxParSet(108, 0)", "VdxParSet(257, 0)", "VdxParSet(130, 0)",
      // one front bitonal window, no rear window
      "VdxParSet(184, 1)", "VdxParSet(3, 1)", "VdxParSet(3, 0)", "VdxParSet(185, 0)",
      "VdxParSet(183, 1)", "VdxParSet(22, 11)", "VdxParSet(259, 128)", "VdxParSet(6, 200)", "VdxParSet(7, 200)",
      "VdxParSet(430, 0)", "VdxParSet(431, 0)", "VdxParSet(208, 4)", "VdxParSet(207, 4)",
      // no endorsers
      "VdxParSet(60, 0)", "VdxParSet(61, 0)",
      // double feed; long documents not available
      "VdxParSet(269, <entry>)", "VdxParSet(282, 1)", "VdxParSet(295, 0)", "VdxParSet(296, 0)", "VdxParGet(424)",
      // OCR
      "VdxParSet(183, 0)", "VdxParSet(188, 1)", "VdxParSet(261, 513)", "VdxParSet(190, 5)", "VdxParSet(192, 140)",
      "VdxParSet(193, 8)", "VdxParSet(191, 4)", "VdxParSet(189, 13)", "VdxParSet(248, 0)"};
  EXPECT_EQ(expected, calls);
  EXPECT_EQ(std::vector<std::string>({"< OptionsEnabled(\"SN100\") = 1", "< DeviceIsIdle(\"SN100\")"}), HostCalls(host));
  EXPECT_EQ(TransportReadyToFeed, plugin->GetTransportState());
  EXPECT_EQ(DeviceState_Idle, plugin->GetCurrentDeviceState());
  const std::vector<std::string> texts = log.Texts();
  // An empty document has no image format, which is logged as an error, and its resolution reads
  // as 0, which is replaced by 200. Neither stops the enabling, which has already been checked to
  // return true.
  for (const char* line : {"ERROR: Image format selected () for section(FrontBitonalImage) is unknown.  Must be JPEG, "
                           "TIFF, or BMP.",
                           "Resolution set to 0, but X9.100-181 requires 200 (using default).",
                           "Setting options for image map 0 [window 1]: FrontBitonalImage",
                           "\"Long Document Mode\" is not available on this particular scanner.",
                           "VdxParSet(VDXP_OCR_FONT, VDX_DETECT_E13B) = VDX_OK",
                           "VdxParSet(VDXP_OCR_REMOVE_SPACE, FALSE) = VDX_OK"})
    EXPECT_TRUE(Has(texts, line)) << line;
  // The image map the feeding reads.
  const BrenvikApiWrapper& driver = *plugin->GetDriverWrapper();
  // Even without any need flag, entry 0 of the map is on: the plug-in keeps one front bitonal
  // window. The missing format ends as 1, the code that AFullKtS1Set gets for "TIFF".
  EXPECT_TRUE(driver.IsMappedImageEnabled(0));
  EXPECT_FALSE(driver.IsMappedImageEnabled(1));
  EXPECT_EQ(1, driver.GetMappedImageFormat(0));
  EXPECT_EQ(3, driver.GetImageMapEntry(0).info.nCompType);
}

TEST_F(Options, AFullKtS1Set) {
  // The curve is read while the options are being enabled, so the file has to be in the data
  // folder before that call.
  WriteFile(data + "\\falling.txt", GammaFile(256, 256, [](int i) { return 255 - i; }));
  fake.Reset();
  // With LoadingInterval at 50, the step 7 is not passed on and the host hears only 50 and 100.
  const int progress[] = {7, 50, 100};
  // The generic document says which devices and images are wanted. BWTiffCompliance "None" lifts
  // the 200 limit on bitonal TIFF, which is why the front window below can keep 300. "True" and
  // "true" are mixed on purpose of the comparison: case does not matter.
  const std::string generic =
      Group("OptionalDevices", E("NeedImaging", "true") + E("NeedFrontImage1", "true") +
                                   E("NeedFrontUVBitonalImage", "True") + E("NeedFrontUVGrayscaleImage", "true") +
                                   E("NeedRearImage1", "true") + E("NeedRearImage2", "true") +
                                   E("NeedRearImage3", "true") + E("NeedRearEndorser", "true") + E("NeedIQA", "true") +
                                   E("NeedDoubleDocDetection", "true") + E("BWTiffCompliance", "None")) +
      Group("RearEndorser", E("Type", "Both")) + Group("Logging", E("OEMLoggingEnabled", "true")) +
      Group("OcrReader1", E("Right", "10") + E("Width", "100") + E("Height", "6") + E("VerticalCenter", "20") +
                              E("Font", "OCRB"));
  // The unique document holds the settings for those devices. RearBitonalImage asks for 250, which
  // is not an allowed resolution and becomes 200 even with compliance off. The window without an
  // ImageMode gets mode 11, and only that one sends its TextEnhancedBrightness, the 7.
  const std::string unique =
      Group("General", E("EnableBrenvikTrace", "Directory") + E("BrenvikTraceDir", "C:\\trace") +
                           E("HideUpgradingView", "true") + E("DFDThicknessReference", "12") +
                           E("DFDThicknessReferenceMin", "3") + E("MaximumDocumentLength", "2000") +
                           E("LoadingInterval", "50")) +
      Group("Logging", E("SilentLoggingOnIdle", "false")) + Group("MICR", E("RemoveSpaces", "true") + E("Font", "CMC7")) +
      Group("Imaging", E("JpegQuality", "60") + E("EdgeEmphasis", "2") + E("BackBrightness", "100") +
                           E("FrontBrightness", "110") + E("Autosize", "false") + E("Negative", "false") +
                           E("Deskew", "false") + E("BackgroundErase", "false") + E("FrontUVLightPowerPercentage", "50") +
                           E("BackContrast", "5") + E("FrontContrast", "6")) +
      Group("GammaCurves", E("FrontGray", "falling.txt")) +
      Group("Endorser", E("PrintSide", "TrailEdge") + E("YPosition", "50") + E("Font", "Normal") +
                            E("PageCountIncrement", "2") + E("OverLayTextAndBMP", "true") + E("BMPFilename", "logo.bmp")) +
      Group("VirtualEndorsement", E("YPosition", "10") + E("XPosition", "20") + E("Font", "SmallHighQuality") +
                                      E("Rotation", "90") + E("PageCountIncrement", "3")) +
      Group("OCR", E("RemoveSpaces", "true") + E("Filter", "upper | numeric")) +
      Group("FrontBitonalImage", E("ImageFormat", "TIFF") + E("Resolution", "300") + E("ImageMode", "Normal")) +
      Group("FrontUVBitonalImage", E("ImageFormat", "bmp") + E("Resolution", "200") + E("ImageMode", "Dither") +
                                       E("Negative", "TRUE")) +
      Group("FrontUVGrayscaleImage", E("ImageFormat", "JPEG") + E("Resolution", "120")) +
      Group("RearBitonalImage", E("ImageFormat", "TIFF") + E("Resolution", "250") + E("TextEnhancedBrightness", "7")) +
      Group("RearGrayscaleImage", E("ImageFormat", "JPG") + E("Resolution", "100") + E("ImageMode", "4bit")) +
      Group("RearColorImage", E("ImageFormat", "BMP") + E("Resolution", "300"));
  host.ClearRecords();
  LogWindow log;
  // Long documents are available and the scanner now stands at 230, so the 2000 asked for differs
  // and is sent. With 2000 here the list below would end its length part at VdxParGet(425).
  fake.SetParValue(424, 1);
  fake.SetParValue(425, 230);
  fake.ScriptLoadProgress(progress, 3);
  ASSERT_TRUE(hostWrapper.EnableOptions("SN100", Group("GenericOptions", generic), Group("UniqueOptions", unique)));
  // Gamma correction is switched on by the first curve that loads. Curves later in the fixed order
  // are then sent as linear when they have no file, while those before it are not sent, so the
  // tables here start at 238 and not at 239.
  const std::vector<std::string> expected = {
      // tracing to a folder: terminated, set, probed again with firmware updates allowed
      "VdxTerminate()", "VdxParSet(415, 2)", "VdxParSet(416, \"C:\\trace\")", "VdxParSet(427, 0)",
      "VdxParSet(435, 1)", "VdxParSet(418, <entry>)", "VdxProbe()", "VdxParSet(432, 1)", "VdxParSet(433, <entry>)",
      "VdxParSet(434, 0)",
      "VdxParSet(131, 1)", "VdxParSet(236, 1)", "VdxParSet(170, 7)",
      "VdxParSet(109, 60)", "VdxParSet(183, 0)",
      // the front gray curve from its file; the curves after it linear
      "VdxParSet(59, 1)", "VdxParSet(238, " + kFalling + ")", "VdxParSet(242, " + kLinear + ")",
      "VdxParSet(448, " + kLinear + ")", "VdxParSet(448, " + kLinear + ")",
      "VdxParSet(53, 2)", "VdxParSet(206, 100)", "VdxParSet(205, 110)", "VdxParSet(12, 0)", "VdxParSet(108, 0)",
      "VdxParSet(257, 0)", "VdxParSet(130, 0)",
      "VdxParSet(184, 3)", "VdxParSet(3, 1)", "VdxParSet(185, 3)", "VdxParSet(453, 32768)",
      "VdxParSet(183, 1)", "VdxParSet(22, 1)", "VdxParSet(6, 300)", "VdxParSet(7, 300)", "VdxParSet(430, 0)",
      "VdxParSet(431, 0)",
      "VdxParSet(183, 2)", "VdxParSet(22, 2)", "VdxParSet(6, 200)", "VdxParSet(7, 200)", "VdxParSet(430, 1)",
      "VdxParSet(431, 1)",
      "VdxParSet(183, 3)", "VdxParSet(22, 4)", "VdxParSet(6, 120)", "VdxParSet(7, 120)", "VdxParSet(430, 1)",
      "VdxParSet(431, 0)",
      "VdxParSet(183, -1)", "VdxParSet(22, 11)", "VdxParSet(259, 7)", "VdxParSet(6, 200)", "VdxParSet(7, 200)",
      "VdxParSet(430, 0)", "VdxParSet(431, 0)",
      "VdxParSet(183, -2)", "VdxParSet(22, 3)", "VdxParSet(6, 100)", "VdxParSet(7, 100)", "VdxParSet(430, 0)",
      "VdxParSet(431, 0)",
      "VdxParSet(183, -3)", "VdxParSet(22, 8)", "VdxParSet(6, 300)", "VdxParSet(7, 300)", "VdxParSet(430, 0)",
      "VdxParSet(431, 0)",
      "VdxParSet(208, 5)", "VdxParSet(207, 6)",
      // the physical endorser, with the KT-S1's overlay and bitmap
      "VdxParSet(60, 1)", "VdxParSet(222, 1)", "VdxParSet(65, 50)", "VdxParSet(68, 0)", "VdxParSet(225, 0)",
      "VdxParSet(411, 258)", "VdxParSet(173, 1)", "VdxParSet(175, \"logo.bmp\")", "VdxParSet(283, \"2\")",
      // the virtual endorsement
      "VdxParSet(61, 1)", "VdxParSet(350, 10)", "VdxParSet(352, 20)", "VdxParSet(342, 1)", "VdxParSet(341, 32)",
      "VdxParSet(345, 3)",
      "VdxParSet(269, <entry>)", "VdxParSet(282, 1)", "VdxParSet(295, 12)", "VdxParSet(296, 3)", "VdxParGet(424)",
      "VdxParGet(425)", "VdxParSet(425, 2000)",
      "VdxParSet(183, 0)", "VdxParSet(188, 1)", "VdxParSet(261, 513)", "VdxParSet(190, 10)", "VdxParSet(192, 100)",
      "VdxParSet(193, 6)", "VdxParSet(191, 17)", "VdxParSet(189, 2)", "VdxParSet(248, 1)", "VdxParSet(428, 6)",
      "VdxParSet(183, 0)", "VdxParSet(355, 1)", "VdxParSet(358, 1)"};
  EXPECT_EQ(expected, fake.Calls());
  const std::vector<std::string> hostCalls = HostCalls(host);
  // ASSERT, because the lines below index the list and must not run when it is shorter. The first
  // progress step, 7, has no entry in it.
  ASSERT_EQ(5u, hostCalls.size());
  // The loading progress of the re-probe, paced by the interval 50.
  EXPECT_NE(std::string::npos, hostCalls[0].find("<Arguments>50</Arguments>")) << hostCalls[0];
  EXPECT_NE(std::string::npos, hostCalls[1].find("<Arguments>100</Arguments>")) << hostCalls[1];
  EXPECT_EQ("< UseBatchEndorseMode(\"SN100\", 1) = 1", hostCalls[2]);
  EXPECT_EQ("< OptionsEnabled(\"SN100\") = 1", hostCalls[3]);
  EXPECT_EQ("< DeviceIsIdle(\"SN100\")", hostCalls[4]);
  EXPECT_TRUE(plugin->UsePhysicalEndorser);
  EXPECT_TRUE(plugin->UseVirtualEndorsement);
  EXPECT_TRUE(plugin->GammaCorrectionOn());
  const std::vector<std::string> texts = log.Texts();
  // Filter words are combined as bits: upper is 2 and numeric is 4, giving the 6 in the character
  // filter line. The spaces around the bar are ignored.
  for (const char* line : {"Not ToughTiff. Valid resolution set at: 300",
                           "Invalid value set for Resolution: 250 [expected 100, 120, 200 or 300]",
                           "Find filter value upper", "Find filter value numeric",
                           "VdxParSet(VDXP_OCR_CHARFILTER, 6) = VDX_OK", "VdxParSet(VDXP_OCR_FONT, VDX_DETECT_OCRB) = VDX_OK",
                           "VdxParSet(VDXP_OCR_REMOVE_SPACE, TRUE) = VDX_OK"})
    EXPECT_TRUE(Has(texts, line)) << line;
  // The map: three front windows (one bitonal, two UV), three rear; formats as asked.
  const BrenvikApiWrapper& driver = *plugin->GetDriverWrapper();
  // The three arrays run in step, one position for each map entry. Front windows count up from 1
  // and rear ones down from -1. Kinds are 0 bitonal, 1 grayscale, 2 color, 4 UV bitonal and 5 UV
  // grayscale; formats are 1 for TIFF, 2 for JPEG or JPG and 8 for BMP.
  const int32_t windows[] = {1, 2, 3, -1, -2, -3}, kinds[] = {0, 4, 5, 0, 1, 2}, formats[] = {1, 8, 2, 1, 2, 8};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(windows[i], driver.GetMappedImageWindow(i)) << i;
    EXPECT_EQ(kinds[i], driver.GetMappedImageKind(i)) << i;
    EXPECT_EQ(formats[i], driver.GetMappedImageFormat(i)) << i;
  }
  // Entry 2 is the UV grayscale window, stored as JPEG. It carries the same quality of 60 that
  // went to the driver as parameter 109.
  EXPECT_EQ(60, driver.GetImageMapEntry(2).info.nJpegQuality);
}

TEST_F(Options, BadValuesFallBack) {
  // Two different faults: the first file declares a size other than 256 and is rejected for that,
  // while the second declares 256 but runs out after 100 entries. Each has its own log line below.
  WriteFile(data + "\\short.txt", GammaFile(255, 255, [](int i) { return i; }));
  WriteFile(data + "\\few.txt", GammaFile(256, 100, [](int i) { return i; }));
  // "yes" does not count as true, so no image quality settings (355, 358) are sent, and "no" sends
  // 282 as 0 without the two thickness settings. The unknown font XYZ gives 20, the code OcrFonts
  // gets for "MicrAutoDetect", whereas an absent font gives 13.
  const std::string generic =
      Group("OptionalDevices", E("NeedImaging", "true") + E("NeedFrontImage1", "true") +
                                   E("NeedFrontUVBitonalImage", "true") + E("NeedRearEndorser", "true") +
                                   E("NeedIQA", "yes") + E("NeedDoubleDocDetection", "no")) +
      Group("RearEndorser", E("Type", "physical")) +
      Group("OcrReader1", E("Height", "9") + E("VerticalCenter", "3") + E("Font", "XYZ"));
  // Text that is not a number reads as 0, so JpegQuality "abc" is sent as 0 and not as the default
  // 75. A negative light power is raised to 0, and a page count increment of -4 becomes 1. In the
  // filter, "bogus" is skipped and "None" adds nothing, which leaves 2 for "upper".
  const std::string unique =
      Group("General", E("EnableBrenvikTrace", "bogus") + E("MaximumDocumentLength", "abc")) +
      Group("Imaging", E("JpegQuality", "abc") + E("FrontUVLightPowerPercentage", "-10")) +
      Group("GammaCurves", E("FrontRed", "..\\outside.txt") + E("RearRed", "C:\\abs.txt") + E("FrontGreen", "\\root.txt") +
                               E("RearGreen", "missing.txt") + E("FrontBlue", "short.txt") + E("RearBlue", "few.txt")) +
      Group("Endorser", E("PrintSide", "Middle") + E("YPosition", "500") + E("Font", "Huge") +
                            E("PageCountIncrement", "-4")) +
      Group("OCR", E("Filter", "upper|bogus|None")) +
      Group("FrontBitonalImage", E("ImageFormat", "jpeg") + E("Resolution", "abc")) +
      Group("FrontUVBitonalImage", E("Resolution", "50") + E("ImageMode", "Gray"));
  fake.Reset();
  fake.SetParValue(424, 1);
  // The scanner stands at 2000. "abc" reads as 0, which means 230, so the length is put back to
  // 230.
  fake.SetParValue(425, 2000);
  host.ClearRecords();
  LogWindow log;
  ASSERT_TRUE(hostWrapper.EnableOptions("SN100", Group("GenericOptions", generic), Group("UniqueOptions", unique)));
  // The unknown side "Middle" is sent as 0 and its YPosition of 500 goes out unlimited, because
  // the limits belong to the two known sides. The unknown font gives 1, the code for small. The UV
  // window falls back to mode 11, with the default brightness 128, and to resolution 200.
  const std::vector<std::string> expected = {
      "VdxParSet(415, 0)", "VdxParSet(434, 1)", "VdxParSet(131, 1)", "VdxParSet(236, 0)", "VdxParSet(170, 13)",
      "VdxParSet(109, 0)", "VdxParSet(183, 0)",
      // no curve loads: nothing about gamma reaches the driver
      "VdxParSet(53, 3)", "VdxParSet(206, 128)", "VdxParSet(205, 128)", "VdxParSet(12, 1)", "VdxParSet(108, 0)",
      "VdxParSet(257, 0)", "VdxParSet(130, 0)",
      "VdxParSet(184, 2)", "VdxParSet(3, 1)", "VdxParSet(3, 0)", "VdxParSet(185, 0)", "VdxParSet(453, 0)",
      "VdxParSet(183, 1)", "VdxParSet(22, 11)", "VdxParSet(259, 128)", "VdxParSet(6, 200)", "VdxParSet(7, 200)",
      "VdxParSet(430, 0)", "VdxParSet(431, 0)",
      "VdxParSet(183, 2)", "VdxParSet(22, 11)", "VdxParSet(259, 128)", "VdxParSet(6, 200)", "VdxParSet(7, 200)",
      "VdxParSet(430, 1)", "VdxParSet(431, 0)",
      "VdxParSet(208, 4)", "VdxParSet(207, 4)",
      "VdxParSet(60, 1)", "VdxParSet(222, 0)", "VdxParSet(65, 500)", "VdxParSet(68, 0)", "VdxParSet(225, 1)",
      "VdxParSet(411, 256)", "VdxParSet(173, 0)", "VdxParSet(283, \"1\")",
      "VdxParSet(61, 0)",
      "VdxParSet(269, <entry>)", "VdxParSet(282, 0)", "VdxParGet(424)", "VdxParGet(425)", "VdxParSet(425, 230)",
      "VdxParSet(183, 0)", "VdxParSet(188, 1)", "VdxParSet(261, 513)", "VdxParSet(190, 5)", "VdxParSet(192, 140)",
      "VdxParSet(193, 9)", "VdxParSet(191, 0)", "VdxParSet(189, 20)", "VdxParSet(248, 0)", "VdxParSet(428, 2)"};
  EXPECT_EQ(expected, fake.Calls());
  EXPECT_EQ(std::vector<std::string>({"< UseBatchEndorseMode(\"SN100\", 1) = 1", "< OptionsEnabled(\"SN100\") = 1",
                                      "< DeviceIsIdle(\"SN100\")"}),
            HostCalls(host));
  const std::vector<std::string> texts = log.Texts();
  // A path that climbs out of the folder, one with a drive and one from the root each give the
  // same line as a file that is missing. The two faulty files that do open are told apart by their
  // own messages.
  for (const char* line :
       {"Unable to open gamma curve file for FrontRed (..\\outside.txt)", "Unable to open gamma curve file for RearRed (C:\\abs.txt)",
        "Unable to open gamma curve file for FrontGreen (\\root.txt)",
        "Unable to open gamma curve file for RearGreen (missing.txt)",
        "Gamma array size (255) is incorrect (FrontBlue, short.txt)",
        "ERROR: Not enough gamma array data (RearBlue, few.txt)",
        "Unknown PrintSide setting in [Endorser] section of Brenvik-KT40KT70KTS1.ini: Middle -- Expected LeadEdge or "
        "TrailEdge",
        "Unknown Font setting in [Endorser] section of driver options.  Expected 'small' or 'normal'.",
        "Invalid bitonal image format set: (jpeg). Must be TIFF or BMP. Setting to TIFF.",
        "Invalid value set for Resolution: 50 [expected 100, 120, 200 or 300]",
        "ERROR: Unknown value for ocr filter : bogus. This value will be ignored", "Find filter value None",
        "VdxParSet(VDXP_OCR_FONT, VDX_DETECT_OCR) = VDX_OK"})
    EXPECT_TRUE(Has(texts, line)) << line;
  // These lines must be absent, so the whole log is searched for part of the text. A number that
  // is out of range, such as 500, is logged (see MaximumDocumentLength), but text that reads as 0
  // is a valid choice.
  for (const std::string& t : texts) {
    EXPECT_EQ(std::string::npos, t.find("Error reading gamma")) << t;
    EXPECT_EQ(std::string::npos, t.find("MaximumDocumentLength")) << t;  // "abc" reads as 0, which means 230
  }
  EXPECT_TRUE(plugin->UsePhysicalEndorser);
  EXPECT_FALSE(plugin->UseVirtualEndorsement);
  EXPECT_FALSE(plugin->GammaCorrectionOn());
}

namespace {

// NeedImaging is included here, so the tests that use this function list only the images and
// endorsers they want. The argument is a run of finished elements, not names.
std::string Needs(const std::string& needs) { return Group("OptionalDevices", E("NeedImaging", "true") + needs); }

}  // namespace

// (need flags) -> the image map: window numbers and kinds, counts, feeder settings
TEST_F(Options, ImageMapFromTheNeeds) {
  // Front windows are filled in the order bitonal, grayscale, color, UV bitonal, UV grayscale, and
  // stop at three: the second case asks for five and loses both UV images, the sixth loses the UV
  // grayscale one. Numbers have no gaps, so a lone grayscale need is window 1. When no front image
  // is needed, a bitonal one is added, as "NeedRearImage1" shows.
  const struct {
    const char* needs;
    const char* map;  // window:kind of each enabled entry
    const char* counts;
  } cases[] = {
      {"", "1:0", "1 0 F10"},
      {"NeedFrontImage1 NeedFrontImage2 NeedFrontImage3 NeedFrontUVBitonalImage NeedFrontUVGrayscaleImage",
       "1:0 2:1 3:2", "3 0 F10"},
      {"NeedFrontImage2 NeedRearImage3", "1:1 -1:2", "1 1 F1"},
      {"NeedFrontUVGrayscaleImage NeedRearImage1 NeedRearImage2", "1:5 -1:0 -2:1", "1 2 F1"},
      {"NeedRearImage1", "1:0 -1:0", "1 1 F1"},
      {"NeedFrontImage1 NeedFrontUVBitonalImage NeedFrontUVGrayscaleImage NeedFrontImage3", "1:0 2:2 3:4", "3 0 F10"},
  };
  for (const auto& c : cases) {
    std::string needs;
    std::string names = c.needs;
    // Splits the names at single spaces and turns each into an element set to "true". An empty
    // list does not enter the loop, and after the last name start lies beyond the end, which stops
    // it.
    for (size_t start = 0; start < names.size();) {
      size_t end = names.find(' ', start);
      if (end == std::string::npos) end = names.size();
      needs += E(names.substr(start, end - start), "true");
      start = end + 1;
    }
    const std::vector<std::string> calls = Enable(Needs(needs), "");
    const BrenvikApiWrapper& driver = *plugin->GetDriverWrapper();
    std::string map;
    // Builds text such as "1:1 -1:2" from the six entries, leaving out those that are off, so the
    // comparison covers the window numbers, the kinds and their order at once.
    for (int i = 0; i < 6; ++i)
      if (driver.IsMappedImageEnabled(i))
        map += (map.empty() ? "" : " ") + std::to_string(driver.GetMappedImageWindow(i)) + ":" +
               std::to_string(driver.GetMappedImageKind(i));
    EXPECT_EQ(c.map, map) << c.needs;
    // The front window count, the rear window count, then the values sent for parameter 3 run
    // together. Without a rear window 3 is sent twice, as 1 and then 0, giving "F10"; with one it
    // is sent once, giving "F1".
    std::string counts = SetValues(calls, 184).at(0) + " " + SetValues(calls, 185).at(0) + " F";
    for (const std::string& f : SetValues(calls, 3)) counts += f;
    EXPECT_EQ(c.counts, counts) << c.needs;
  }
}

// (model, group, BWTiffCompliance, format, resolution) -> resolution sent
TEST_F(Options, ResolutionRules) {
  // Bitonal TIFF is held to 200 unless the compliance is "None"; BMP is free of that and keeps
  // 120. Elsewhere a value outside the allowed ones, such as 150 or "600dpi", becomes 200. For
  // color, 300 stands on the KT-S1 but is lowered to 200 on the KT-70.
  const struct {
    const char* model;
    const char* need;
    const char* group;
    const char* compliance;  // null: absent
    const char* format;
    const char* res;
    const char* sent;
  } cases[] = {
      {"KT-S1", "NeedFrontImage1", "FrontBitonalImage", nullptr, "TIFF", "300", "200"},
      {"KT-S1", "NeedFrontImage1", "FrontBitonalImage", "X9.100-181ToughTiff", "TIFF", "200", "200"},
      {"KT-S1", "NeedFrontImage1", "FrontBitonalImage", "None", "TIFF", "300", "300"},
      {"KT-S1", "NeedFrontImage1", "FrontBitonalImage", nullptr, "BMP", "120", "120"},
      {"KT-S1", "NeedFrontImage1", "FrontBitonalImage", nullptr, "BMP", "150", "200"},
      {"KT-70", "NeedFrontImage1", "FrontBitonalImage", nullptr, "JPEG", "300", "200"},  // JPEG becomes TIFF: bound
      {"KT-S1", "NeedFrontImage2", "FrontGrayscaleImage", nullptr, "JPEG", "120", "120"},
      {"KT-70", "NeedRearImage2", "RearGrayscaleImage", nullptr, "TIFF", "150", "200"},
      {"KT-S1", "NeedFrontImage3", "FrontColorImage", nullptr, "JPEG", "300", "300"},
      {"KT-70", "NeedFrontImage3", "FrontColorImage", nullptr, "JPEG", "300", "200"},
      {"KT-40", "NeedRearImage3", "RearColorImage", nullptr, "JPEG", "120", "120"},
      {"KT-S1", "NeedFrontUVGrayscaleImage", "FrontUVGrayscaleImage", nullptr, "JPEG", "150", "200"},
      {"KT-70", "NeedFrontUVBitonalImage", "FrontUVBitonalImage", nullptr, "TIFF", "150", "150"},  // not checked
      {"KT-S1", "NeedFrontImage3", "FrontColorImage", nullptr, "JPEG", "600dpi", "200"},
  };
  // The model the fixture starts with, so the first cases need no new start. The devices are
  // initialized again only when a case names another model than the one before it.
  std::string model = "KT-S1";
  for (const auto& c : cases) {
    if (model != c.model) {
      // Parameter 194 holds the text the model is recognized by. InitializeDevices has to follow
      // the change and come before Enable(), because the resolution rules depend on the model the
      // plug-in knows at that time.
      fake.SetText(194, std::string("BRENVIK ") + c.model + " 1.0");
      ASSERT_TRUE(hostWrapper.InitializeDevices());
      model = c.model;
    }
    std::string generic = E(c.need, "true");
    // A null leaves the element out altogether, which for bitonal TIFF has the same effect as
    // asking for compliance: the 200 limit applies.
    if (c.compliance) generic += E("BWTiffCompliance", c.compliance);
    const std::vector<std::string> calls =
        Enable(Needs(generic), Group(c.group, E("ImageFormat", c.format) + E("Resolution", c.res)));
    // The window of the group is the last one set (a rear need keeps the front bitonal window).
    const std::vector<std::string> res = SetValues(calls, 6);
    EXPECT_EQ(c.sent, res.back()) << c.model << " " << c.group << " " << c.res;
    // One Resolution setting feeds both 6 and 7, so the two lists must agree for each window,
    // including the front bitonal window that a rear need brings along.
    EXPECT_EQ(res, SetValues(calls, 7));
  }
}

// (group, mode text) -> VDXP_MODE, and whether the brightness is sent
TEST_F(Options, ImageModes) {
  // The same word means different codes for different images: "4Bit" is 3 for grayscale, while
  // color is sent as 8 whatever the mode says. For bitonal images an absent or unknown mode gives
  // 11, the only one here that comes with a brightness.
  const struct {
    const char* need;
    const char* group;
    const char* mode;  // null: absent
    const char* sent;
    bool brightness;
  } cases[] = {
      {"NeedFrontImage1", "FrontBitonalImage", "dither", "2", false},
      {"NeedFrontImage1", "FrontBitonalImage", "NORMAL", "1", false},
      {"NeedFrontImage1", "FrontBitonalImage", nullptr, "11", true},
      {"NeedFrontImage1", "FrontBitonalImage", "Gray", "11", true},
      {"NeedFrontUVBitonalImage", "FrontUVBitonalImage", "Normal", "1", false},
      {"NeedFrontImage2", "FrontGrayscaleImage", "4Bit", "3", false},
      {"NeedFrontImage2", "FrontGrayscaleImage", "8Bit", "4", false},
      {"NeedFrontUVGrayscaleImage", "FrontUVGrayscaleImage", "4bit", "3", false},
      {"NeedFrontImage3", "FrontColorImage", "4Bit", "8", false},
  };
  for (const auto& c : cases) {
    // "9x" reads as 9: the digits at the start count and the rest is dropped.
    std::string options = E("TextEnhancedBrightness", "9x");
    if (c.mode) options += E("ImageMode", c.mode);
    const std::vector<std::string> calls = Enable(Needs(E(c.need, "true")), Group(c.group, options));
    std::vector<std::string> modes = SetValues(calls, 22);
    EXPECT_EQ(c.sent, modes.back()) << c.group << " " << (c.mode ? c.mode : "(absent)");
    // The full list for 259 is compared, not just its last value. Each case needs a front image,
    // so no extra bitonal window is added that would send a brightness of its own.
    EXPECT_EQ(c.brightness ? std::vector<std::string>({"9"}) : std::vector<std::string>(), SetValues(calls, 259))
        << c.group;
  }
}

TEST_F(Options, UvLightPower) {
  // The percentage is scaled to 65536 and the fraction cut off: 33 gives 65536 * 33 / 100 =
  // 21626.88, sent as 21626, and 50 gives 32768. Negative values are raised to 0.
  const struct {
    const char* percent;
    const char* sent;
  } cases[] = {{"-10", "0"}, {"33", "21626"}, {"50", "32768"}, {"100", "65536"}, {"0", "0"}};
  for (const auto& c : cases) {
    const std::vector<std::string> calls = Enable(Needs(E("NeedFrontUVBitonalImage", "true")),
                                                  Group("Imaging", E("FrontUVLightPowerPercentage", c.percent)));
    EXPECT_EQ(std::vector<std::string>({c.sent}), SetValues(calls, 453)) << c.percent;
  }
  // Without a UV need nothing is sent.
  EXPECT_TRUE(SetValues(Enable(Needs(E("NeedFrontImage1", "true")), Group("Imaging", E("FrontUVLightPowerPercentage", "50"))), 453)
                  .empty());
}

// (PrintSide, YPosition, Font) -> print side, y, font
TEST_F(Options, PhysicalEndorserLimits) {
  // Y is limited by side: at most 80 for TrailEdge and 230 for LeadEdge, and not below 0. So 81 at
  // the trailing edge becomes 80, while 80 and 230 pass unchanged. An unknown side is sent as 0
  // but keeps its 500. With nothing given, the side is 0, Y is 40 and the font is small, which is
  // 1.
  const struct {
    const char* side;  // null: absent
    const char* y;
    const char* font;
    const char* sent;  // 222 65 225
  } cases[] = {
      {"TrailEdge", "200", "Small", "1 80 1"}, {"LeadEdge", "500", "small", "0 230 1"},
      {"Middle", "500", "Normal", "0 500 0"},  {"LeadEdge", "-5", "normal", "0 0 0"},
      {"trailedge", "80", "Huge", "1 80 1"},   {"LeadEdge", "230", nullptr, "0 230 1"},
      {nullptr, nullptr, nullptr, "0 40 1"},   {"TrailEdge", "81", nullptr, "1 80 1"},
  };
  const std::string generic =
      Group("OptionalDevices", E("NeedRearEndorser", "true")) + Group("RearEndorser", E("Type", "Physical"));
  for (const auto& c : cases) {
    std::string endorser;
    if (c.side) endorser += E("PrintSide", c.side);
    if (c.y) endorser += E("YPosition", c.y);
    if (c.font) endorser += E("Font", c.font);
    const std::vector<std::string> calls = Enable(generic, Group("Endorser", endorser));
    EXPECT_EQ(c.sent, SetValues(calls, 222).at(0) + " " + SetValues(calls, 65).at(0) + " " + SetValues(calls, 225).at(0))
        << (c.side ? c.side : "-") << " " << (c.y ? c.y : "-");
  }
}

// (Type) -> physical, virtual, and the endorser settings; the host is asked for the batch mode
TEST_F(Options, RearEndorserTypes) {
  // "All" and "Both" mean the same. An absent or unknown type turns neither endorser on, although
  // the generic options ask for one.
  const struct {
    const char* type;  // null: absent
    bool physical, electronic;
  } cases[] = {{nullptr, false, false}, {"All", true, true},      {"Both", true, true}, {"physical", true, false},
               {"Electronic", false, true}, {"Stamp", false, false}};
  for (const auto& c : cases) {
    std::string generic = Group("OptionalDevices", E("NeedRearEndorser", "true"));
    if (c.type) generic += Group("RearEndorser", E("Type", c.type));
    const std::vector<std::string> calls = Enable(generic, "");
    // The host is asked once whatever the type, even when it is absent or unknown. The count is
    // for this case alone because Enable() clears the host's records.
    EXPECT_EQ(1u, host.CountCalls("UseBatchEndorseMode")) << (c.type ? c.type : "-");
    EXPECT_EQ(c.physical, plugin->UsePhysicalEndorser);
    EXPECT_EQ(c.electronic, plugin->UseVirtualEndorsement);
    // The need flag follows the outcome, not the request: with "Stamp" it ends false even though
    // NeedRearEndorser was "true".
    EXPECT_EQ(c.physical || c.electronic, plugin->m_NeedRearEndorser);
    EXPECT_EQ(c.physical ? "1" : "0", SetValues(calls, 60).at(0));
    EXPECT_EQ(c.electronic ? "1" : "0", SetValues(calls, 61).at(0));
  }
  // Without the need the host is not asked.
  Enable("", "");
  EXPECT_EQ(0u, host.CountCalls("UseBatchEndorseMode"));
}

// (Rotation, Font) -> rotation and font codes
TEST_F(Options, VirtualEndorsementRotationAndFont) {
  // The rotation code is the angle divided by 90, so 270 gives 3; any other angle, such as 45, is
  // logged and sent as 0. The large font is 16 and the small one 32. An absent font quietly gives
  // 16, whereas an unknown one gives 16 with a log line.
  const struct {
    const char* rotation;
    const char* font;
    const char* sent;  // 342 341
    const char* logged;
  } cases[] = {
      {"0", "LargeHighQuality", "0 16", nullptr},  {"90", "smallhighquality", "1 32", nullptr},
      {"180", nullptr, "2 16", nullptr},           {"270", "SmallHighQuality", "3 32", nullptr},
      {"45", "Tiny", "0 16", "Unknown Rotation setting '45' in [VirtualEndorsement] section of driver options. "
                             "Defaulting to '0'."},
      {"0", "Tiny", "0 16", "Unknown Font setting 'Tiny' in [VirtualEndorsement] section of driver options. "
                            "Defaulting to 'LargeHighQuality'."},
  };
  const std::string generic =
      Group("OptionalDevices", E("NeedRearEndorser", "true")) + Group("RearEndorser", E("Type", "Electronic"));
  for (const auto& c : cases) {
    // The same two out-of-range values go with every case: a Y of -3 must be raised to 0, and a
    // page count increment of 0 must become 1.
    std::string options = E("Rotation", c.rotation) + E("YPosition", "-3") + E("PageCountIncrement", "0");
    if (c.font) options += E("Font", c.font);
    // A new window for each case, so a message counted below cannot come from the case before.
    LogWindow log;
    const std::vector<std::string> calls = Enable(generic, Group("VirtualEndorsement", options));
    EXPECT_EQ(c.sent, SetValues(calls, 342).at(0) + " " + SetValues(calls, 341).at(0)) << c.rotation;
    EXPECT_EQ("0", SetValues(calls, 350).at(0));
    EXPECT_EQ("1", SetValues(calls, 345).at(0));
    if (c.logged) {
      EXPECT_EQ(1u, log.Count(c.logged));
    }
  }
}

// (long documents available, current length, option) -> length sent
TEST_F(Options, MaximumDocumentLength) {
  // Only 1 in parameter 424 means available; 0 and 2 do not. The option reads as 230 when it is
  // absent, 0, not a number or not allowed, and it is sent only if it differs from the current
  // length. So "500" sends 230 when the scanner stands at 2000 and nothing when it stands at 230.
  const struct {
    int available, current;
    const char* option;  // null: absent
    const char* sent;    // "" for none
  } cases[] = {{1, 2000, "2000", ""}, {1, 230, "2000", "2000"}, {1, 2000, "abc", "230"}, {1, 2000, nullptr, "230"},
               {1, 230, "0", ""},     {1, 230, "500", ""},       {1, 2000, "500", "230"}, {0, 230, "2000", ""},
               {2, 230, "2000", ""}};
  for (const auto& c : cases) {
    // The reset comes first and the two scripted values after it. Enable() is not used here
    // because it would reset the double again before the options are read.
    fake.Reset();
    fake.SetParValue(424, c.available);
    fake.SetParValue(425, c.current);
    host.ClearRecords();
    LogWindow log;
    ASSERT_TRUE(hostWrapper.EnableOptions(
        "SN100", "<GenericOptions></GenericOptions>",
        Group("UniqueOptions", c.option ? Group("General", E("MaximumDocumentLength", c.option)) : std::string())));
    const std::vector<std::string> sent = SetValues(fake.Calls(), 425);
    // Only VdxParSet lines are collected, so the plug-in's reading of 425 does not count as a
    // length sent.
    EXPECT_EQ(c.sent, sent.empty() ? std::string() : sent.at(0)) << c.available << " " << c.current << " "
                                                                   << (c.option ? c.option : "-");
    EXPECT_EQ(c.available == 1 ? 0u : 1u, log.Count("\"Long Document Mode\" is not available on this particular scanner."));
    // The complaint about 500 appears whether or not a length is sent afterwards.
    EXPECT_EQ(c.option && std::string(c.option) == "500" ? 1u : 0u,
              log.Count("Invalid value set for MaximumDocumentLength: 500 [expected 0, 230 or 2000]"));
  }
}

// (Height, VerticalCenter, filter) -> y position and character filter
TEST_F(Options, OcrZoneAndFilter) {
  // Y is the centre minus half the height, with the half rounded down, and not below 0: centre 10
  // and height 7 give 10 - 3 = 7, while centre 3 and height 9 would give -1 and are sent as 0. For
  // the filter, an absent or blank text sends nothing, but "None" or a lone bar sends 0.
  const struct {
    const char* height;
    const char* centre;
    const char* filter;  // null: absent
    const char* y;
    const char* sent;  // "" for none
  } cases[] = {{"9", "3", "upper | numeric", "0", "6"}, {"8", "8", "None", "4", "0"},     {"6", "20", nullptr, "17", ""},
               {"7", "10", "lower|symbol", "7", "9"},    {"8", "8", "   ", "4", ""},      {"4", "1", "UPPER|x", "0", "2"},
               {"8", "8", "|", "4", "0"}};
  for (const auto& c : cases) {
    const std::string generic = Group("OcrReader1", E("Height", c.height) + E("VerticalCenter", c.centre));
    const std::vector<std::string> calls =
        Enable(generic, c.filter ? Group("OCR", E("Filter", c.filter)) : std::string());
    EXPECT_EQ(c.y, SetValues(calls, 191).at(0)) << c.height << "/" << c.centre;
    // An absent setting and a filter of 0 are different outcomes, so an empty list is turned into
    // "" and not into "0".
    const std::vector<std::string> filter = SetValues(calls, 428);
    EXPECT_EQ(c.sent, filter.empty() ? std::string() : filter.at(0)) << (c.filter ? c.filter : "-");
  }
}

// (font text) -> OCR font code
TEST_F(Options, OcrFonts) {
  const struct {
    const char* font;
    const char* sent;
  } cases[] = {{"OCRA", "1"}, {"ocrb", "2"}, {"E13B", "13"}, {"CheckWriter", "21"}, {"MicrAutoDetect", "20"}, {"", "13"}};
  for (const auto& c : cases) {
    const std::vector<std::string> calls = Enable(Group("OcrReader1", E("Font", c.font)), "");
    EXPECT_EQ(c.sent, SetValues(calls, 189).at(0)) << c.font;
  }
}

TEST_F(Options, ImageQualityAnalysisAnswersFromItsThreeSettings) {
  const std::string generic = Group("OptionalDevices", E("NeedIQA", "TRUE"));
  // The three settings are the last calls of the enabling, so they are taken from the end of the
  // list, whatever precedes them.
  std::vector<std::string> calls = Enable(generic, "");
  EXPECT_EQ(std::vector<std::string>({"VdxParSet(183, 0)", "VdxParSet(355, 1)", "VdxParSet(358, 1)"}),
            std::vector<std::string>(calls.end() - 3, calls.end()));
  fake.Reset();
  // Only this exact call is made to fail. Setup has to stop there and return false, so 358 must
  // not appear in the list below. The method is called directly to keep the other settings out of
  // the list.
  fake.SetResult("VdxParSet(355, 1)", 5);
  EXPECT_FALSE(plugin->SetupQelIqaDriverOptions());
  EXPECT_EQ(std::vector<std::string>({"VdxParSet(183, 0)", "VdxParSet(355, 1)"}), fake.Calls());
}

// (trace mode, directory, terminate's result, hide) -> the settings before the probe
TEST_F(Options, DriverTraceSettings) {
  // Both known modes terminate the driver, set the trace and probe again; only the directory mode
  // sends the folder, as "" when none is given. If terminating fails, 415 and 416 are skipped but
  // the probe still happens. An unknown mode such as "File" sends 415 as 0 and does not probe, so
  // hiding the view sends nothing either.
  const struct {
    const char* mode;
    const char* dir;  // null: absent
    int terminate;
    const char* hide;
    std::vector<std::string> calls;
  } cases[] = {
      {"directory", nullptr, 0, "false",
       {"VdxTerminate()", "VdxParSet(415, 2)", "VdxParSet(416, \"\")", "VdxParSet(427, 0)", "VdxParSet(435, 0)",
        "VdxProbe()", "VdxParSet(434, 1)"}},
      {"OutputDebugString", "C:\\t", 0, "TRUE",
       {"VdxTerminate()", "VdxParSet(415, 1)", "VdxParSet(427, 0)", "VdxParSet(435, 1)", "VdxParSet(418, <entry>)",
        "VdxProbe()", "VdxParSet(434, 1)"}},
      {"Directory", "C:\\t", 5, "false",
       {"VdxTerminate()", "VdxParSet(427, 0)", "VdxParSet(435, 0)", "VdxProbe()", "VdxParSet(434, 1)"}},
      {"File", "C:\\t", 0, "true", {"VdxParSet(415, 0)", "VdxParSet(434, 1)"}},
  };
  for (const auto& c : cases) {
    fake.Reset();
    fake.SetResult("VdxTerminate", c.terminate);
    host.ClearRecords();
    std::string general = E("EnableBrenvikTrace", c.mode) + E("HideUpgradingView", c.hide);
    if (c.dir) general += E("BrenvikTraceDir", c.dir);
    plugin->EnableOptions("SN100", "<GenericOptions></GenericOptions>", Group("UniqueOptions", Group("General", general)));
    std::vector<std::string> calls = fake.Calls();
    // Only the start of the list matters here, so it is cut to the length expected. Taking the
    // smaller length keeps resize from padding a short list with empty strings; a short list then
    // fails the comparison as it is.
    calls.resize(std::min(calls.size(), c.calls.size()));
    EXPECT_EQ(c.calls, calls) << c.mode;
  }
}

// OEM logging asked for by the generic options, unless the start-up already turned it on.
TEST_F(Options, OemLoggingFromTheGenericOptions) {
  // The two logging settings, 432 and 433, come between 415 and 434. SilentLoggingOnIdle "false"
  // makes 434 a 0, where the default is 1.
  const std::string generic = Group("Logging", E("OEMLoggingEnabled", "True"));
  std::vector<std::string> calls = Enable(generic, Group("Logging", E("SilentLoggingOnIdle", "false")));
  EXPECT_EQ(std::vector<std::string>({"VdxParSet(415, 0)", "VdxParSet(432, 1)", "VdxParSet(433, <entry>)",
                                      "VdxParSet(434, 0)"}),
            std::vector<std::string>(calls.begin(), calls.begin() + 4));
}

// Fault mended: a scanner that does not answer the re-probe of tracing ends the transport, and the
// options are not reported as enabled.
TEST_F(Options, AFailedTracingReprobeEndsTheTransport) {
  fake.Reset();
  // Set after the reset and before the enabling, so that the probe that fails is the one the trace
  // setting causes.
  fake.SetResult("VdxProbe", 2);
  host.ClearRecords();
  LogWindow log;
  EXPECT_FALSE(hostWrapper.EnableOptions("SN100", "<GenericOptions></GenericOptions>",
                                         Group("UniqueOptions", Group("General", E("EnableBrenvikTrace", "OutputDebugString")))));
  // Nothing follows the failed probe but a second terminate: none of the MICR, imaging or OCR
  // settings is sent. The host is asked only to disconnect and gets neither OptionsEnabled nor
  // DeviceIsIdle.
  EXPECT_EQ(std::vector<std::string>({"VdxTerminate()", "VdxParSet(415, 1)", "VdxParSet(427, 0)", "VdxParSet(435, 0)",
                                      "VdxProbe()", "VdxTerminate()"}),
            fake.Calls());
  EXPECT_EQ(std::vector<std::string>({"< RequestPluginDisconnect()"}), HostCalls(host));
  EXPECT_EQ(1u, log.Count("Scanner not found"));
  EXPECT_EQ(TransportShuttingDown, plugin->GetTransportState());
}

TEST_F(Options, DuringAnExceptionEverySettingIsSentButTheHostHearsNothing) {
  plugin->SetExceptionInProgress(true);
  const std::vector<std::string> calls = Enable("", "", false);
  // The same number of calls as the list in EmptyDocumentsGiveTheDefaults. The exception holds
  // back the reports to the host and the ready state, not the driver settings, and the enabling
  // returns false.
  EXPECT_EQ(43u, calls.size());
  EXPECT_TRUE(HostCalls(host).empty());
  EXPECT_NE(TransportReadyToFeed, plugin->GetTransportState());
  plugin->SetExceptionInProgress(false);
}

// Gamma curves: loaded from files in the local data folder, put back to linear when no longer named.
TEST_F(Options, GammaLoadThenClear) {
  WriteFile(data + "\\squares.txt", GammaFile(256, 256, [](int i) { return i * i / 255; }));
  std::vector<std::string> calls = Enable("", Group("GammaCurves", E("FrontGray", "squares.txt")));
  // Seven settings come before the gamma part (415, 434, 131, 236, 170, 109 and 183), so it starts
  // at position 7. Correction is switched on before the first table is sent.
  EXPECT_EQ(std::vector<std::string>({"VdxParSet(59, 1)", "VdxParSet(238, " + kSquares + ")"}),
            std::vector<std::string>(calls.begin() + 7, calls.begin() + 9));
  EXPECT_TRUE(plugin->GammaCorrectionOn());
  LogWindow log;
  calls = Enable("", "");
  std::vector<std::string> expected;
  // The full order of the curves. With correction still on from the enabling before, all of them
  // go back to linear before 59 is set to 0. 448 appears twice because the front and rear UV
  // curves share it. Ten tables and the switch make the eleven calls from position 7 to 17.
  for (int id : {239, 243, 240, 244, 241, 245, 238, 242, 448, 448})
    expected.push_back("VdxParSet(" + std::to_string(id) + ", " + kLinear + ")");
  expected.push_back("VdxParSet(59, 0)");
  EXPECT_EQ(expected, std::vector<std::string>(calls.begin() + 7, calls.begin() + 18));
  EXPECT_EQ(1u, log.Count("VdxParSet(VDXP_GRC, FALSE) = VDX_OK"));
  EXPECT_FALSE(plugin->GammaCorrectionOn());
  // Nothing more once it is off.
  calls = Enable("", "");
  EXPECT_TRUE(SetValues(calls, 59).empty());
}

TEST_F(Options, GammaFilesAndTheirFaults) {
  // A curve may lie in a subfolder of the data folder; FrontUv below names it by its relative
  // path.
  CreateDirectoryA((data + "\\curves").c_str(), nullptr);
  WriteFile(data + "\\curves\\falling.txt", GammaFile(256, 256, [](int i) { return 255 - i; }));
  WriteFile(data + "\\squares.txt", GammaFile(256, 256, [](int i) { return i * i / 255; }));
  // A first line of 150 characters: the rest of it is read as the size.
  WriteFile(data + "\\long.txt", std::string(150, 'g') + "\n256\n" + GammaFile(256, 256, [](int i) { return i; }));
  // Entries that are not numbers read as 0, "12abc" as 12.
  std::string odd = "title\n256\n12abc\nabc\n";
  // Starts at 2 because the two odd lines above already stand for entries 0 and 1, which keeps the
  // total at the 256 declared.
  for (int i = 2; i < 256; ++i) odd += std::to_string(i) + "\n";
  WriteFile(data + "\\odd.txt", odd);
  LogWindow log;
  const std::vector<std::string> calls =
      Enable("", Group("GammaCurves", E("FrontUv", "curves\\falling.txt") + E("RearUv", "squares.txt") +
                                          E("FrontRed", "long.txt") + E("RearRed", "odd.txt")));
  // The table of odd.txt: 12 and 0 replace the first two entries, and the rest is linear from 2
  // on.
  EXPECT_EQ(std::vector<std::string>({"[12,0," + kLinear.substr(5)}), SetValues(calls, 243));
  // FrontRed failed to load and comes before the first curve that did, so it is not sent, not even
  // as linear. The six curves checked next come after RearRed and so are sent as linear.
  EXPECT_TRUE(SetValues(calls, 239).empty());
  EXPECT_EQ(std::vector<std::string>({kLinear, kLinear, kLinear, kLinear, kLinear, kLinear}),
            std::vector<std::string>({SetValues(calls, 240).at(0), SetValues(calls, 244).at(0), SetValues(calls, 241).at(0),
                                      SetValues(calls, 245).at(0), SetValues(calls, 238).at(0), SetValues(calls, 242).at(0)}));
  // Both UV curves set the one parameter, the rear one last.
  EXPECT_EQ(std::vector<std::string>({kFalling, kSquares}), SetValues(calls, 448));
  // Three curves load, yet correction is switched on only once.
  EXPECT_EQ(std::vector<std::string>({"1"}), SetValues(calls, 59));
  EXPECT_EQ(1u, log.Count("Gamma array size (0) is incorrect (FrontRed, long.txt)"));
}
