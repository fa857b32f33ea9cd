// What the plug-in tells the host about the transport: the device configuration and the unique
// options catalogue, per model and UV capability, read back by xmllint; and the pass-through
// events of the driver's loading progress.
#include <gtest/gtest.h>

#include "plugin_fixture.h"
#include "text_convert.h"

using namespace plugin_test;

namespace {

// A tree of the expected document: leaves carry text.
struct Node {
  // Text counts only while there are no children: once a node has one, Render writes the children
  // and ignores the text, which Branch leaves empty.
  std::string name, text;
  std::vector<Node> children;
};
// Building the expectation as a tree keeps layout out of it; Render adds line breaks and
// indentation afterwards, so a test names only elements, texts and their order.
Node Leaf(const std::string& name, const std::string& text) { return Node{name, text, {}}; }
Node Branch(const std::string& name, std::vector<Node> children) { return Node{name, "", std::move(children)}; }

// The form `xmllint --noblanks --format` gives a document.
void Render(const Node& n, int depth, std::string& out) {
  // Two spaces for each level, the indent xmllint uses by default.
  const std::string indent(size_t(depth) * 2, ' ');
  if (n.children.empty()) {
    // An empty leaf becomes a self-closing tag, so an empty API version is expected as
    // <NativeAPIVersion/>. The text goes in unescaped, so expected texts must not contain
    // characters such as & or <.
    out += indent + (n.text.empty() ? "<" + n.name + "/>" : "<" + n.name + ">" + n.text + "</" + n.name + ">") + "\n";
    return;
  }
  out += indent + "<" + n.name + ">\n";
  for (const Node& c : n.children) Render(c, depth + 1, out);
  out += indent + "</" + n.name + ">\n";
}
// xmllint repeats a declared encoding in this first line. The fixed text therefore also expects a
// document that declares none.
std::string Formatted(const Node& root) {
  std::string out = "<?xml version=\"1.0\"?>\n";
  Render(root, 0, out);
  return out;
}

// The document as xmllint reads it (fails the test when it is not well-formed).
std::string Xmllint(const std::string& xml) {
  std::string out;
  // Without the tool the returned sentence equals no expected document, so the comparison in the
  // calling test fails and shows the reason instead of passing unnoticed.
  if (kt_test::RunHost("command -v xmllint >/dev/null", &out) != 0) return "xmllint is not installed";
  // The counter lives as long as the process, so each document goes to its own numbered file even
  // when one test reads several.
  static int n = 0;
  const std::string file = TempFolder(L"config-xml") + "\\doc" + std::to_string(++n) + ".xml";
  WriteFile(file, xml);
  // The file was written under a Windows path but the command runs in the host's shell, hence the
  // conversion. Dropping blanks and formatting anew makes the plug-in's own line breaks and
  // indentation irrelevant, while the order of elements still counts.
  const int status =
      kt_test::RunHost("xmllint --noblanks --format '" + kt_test::UnixPath(kt_test::Widen(file)) + "'", &out);
  // A fatal assertion cannot be used in a function that returns a value, so this one records the
  // failure and the caller still compares whatever was printed.
  EXPECT_EQ(0, status) << out;
  return out;
}

// Builds the expected configuration in the order in which the plug-in has to write it, since the
// comparison is textual. The flag keepsSpaces drives the leading and middle spaces together, while
// the trailing entry is false either way. UV raises the front image count from 3 to 5 and leaves
// the rear count and the images per document at 3.
Node Configuration(const std::string& model, const std::string& serial, const std::string& firmware,
                   const std::string& api, bool keepsSpaces, bool uv) {
  const std::string keeps = keepsSpaces ? "true" : "false";
  // Used for the bitonal, grayscale and UV groups of all models. Colour gets 300 only when the
  // model is exactly "KT-S1"; any other name, "Unknown" included, stops at 200.
  const std::string res = "100, 120, 200, 300";
  std::vector<Node> groups = {
      Branch("General",
             {Leaf("Make", "Brenvik"), Leaf("Model", model), Leaf("SerialNumber", serial),
              Leaf("FirmwareVersion", firmware), Leaf("NativeAPI", "VeskOsprin"), Leaf("NativeAPIVersion", api),
              Leaf("MainHopperPresent", "true"), Leaf("DropStationPresent", "true"),
              Leaf("DoubleDocDetectionPresent", "true"), Leaf("RearEndorserPresent", "true"),
              Leaf("UsesFixedEndorsement", "true"), Leaf("RearStampPresent", "false"), Leaf("MicrReaderCount", "1"),
              Leaf("LeadingMICRSpaces", keeps), Leaf("TrailingMICRSpaces", "false"), Leaf("MidMICRSpaces", keeps),
              Leaf("OcrReaderCount", "1"), Leaf("FrontImageCount", uv ? "5" : "3"), Leaf("RearImageCount", "3"),
              Leaf("FrontImagesPerDoc", "3"), Leaf("RearImagesPerDoc", "3"),
              Leaf("ImagesAvailableDuringPocketEvent", "true"), Leaf("ImagesAvailableDuringOutputEvent", "true"),
              Leaf("PocketCount", "1")}),
      Branch("MainHopper", {Leaf("HopperType", "MultipleItems")}),
      Branch("RearEndorser",
             {Leaf("MaxLines", "1"), Leaf("ElectronicPrinterPresent", "true"), Leaf("MaxLineLength", "48"),
              Leaf("BatchModeCapable", "true"), Leaf("BatchModeIncrement", "UserDefined"),
              Leaf("CurrentItemModeCapable", "false"), Leaf("NextItemModeCapable", "false"),
              Leaf("CsnNotationSupported", "true"), Leaf("InkCartridgeSensorPresent", "true"),
              Leaf("SensorIndicatesInkLow", "true"), Leaf("SensorIndicatesInkEmpty", "true"),
              Leaf("SensorIndicatesInkPercentRemaining", "true")}),
      Branch("MicrReader1", {Leaf("Fonts", "E13B, CMC7")}),
      Branch("OcrReader1", {Leaf("Fonts", "CheckWriter,MicrAutoDetect,E13B,OCRB,OCRA")}),
      Branch("DoubleDocDetection",
             {Leaf("InfraredDoubleDocDetectionPresent", "true"), Leaf("MechanicalDoubleDocDetectionPresent", "true")}),
      Branch("BitonalImages", {Leaf("Locations", "Upstream"), Leaf("Resolutions", res), Leaf("Formats", "TIFF-G4, BMP")}),
      Branch("GrayscaleImages",
             {Leaf("Locations", "Upstream"), Leaf("Resolutions", res), Leaf("Formats", "TIFF-JPEG, JPEG, BMP")}),
      Branch("ColorImages", {Leaf("Locations", "Upstream"),
                             Leaf("Resolutions", model == "KT-S1" ? res : "100, 120, 200"),
                             Leaf("Formats", "TIFF-JPEG, JPEG, BMP")})};
  // Both UV groups stand between the colour group and Logging. Adding them after Logging would
  // fail the comparison even with the same content.
  if (uv) {
    groups.push_back(Branch("UltravioletImage1", {Leaf("FrontLocations", "Upstream"), Leaf("Type", "Bitonal"),
                                                  Leaf("Resolutions", res), Leaf("Formats", "TIFF-G4, BMP")}));
    groups.push_back(Branch("UltravioletImage2", {Leaf("FrontLocations", "Upstream"), Leaf("Type", "Grayscale"),
                                                  Leaf("Resolutions", res), Leaf("Formats", "TIFF-JPEG, JPEG, BMP")}));
  }
  groups.push_back(Branch("Logging", {Leaf("OEMLoggingCallbackSupported", "true")}));
  return Branch("DeviceConfiguration", groups);
}

// The four leaves are compared in this order. Values is one string, so the spacing after its
// commas has to match too.
Node Option(const char* name, const char* display, const char* type, const char* values, const char* def) {
  return Branch(name, {Leaf("DisplayName", display), Leaf("ValueType", type), Leaf("Values", values),
                       Leaf("DefaultValue", def)});
}
// All image groups share the defaults 200 and TIFF, which are present in each list passed in
// below, so a shortened list must keep both.
Node Image(const char* name, const char* display, const char* resolutions, const char* formats) {
  return Branch(name, {Leaf("DisplayName", display), Option("Resolution", "Resolution", "List", resolutions, "200"),
                       Option("ImageFormat", "Image Format", "List", formats, "TIFF")});
}

// The model flag changes nothing but the colour resolutions, and the UV flag appends two front
// groups at the end. There is no rear UV group, in line with the unchanged rear count in
// Configuration.
Node Catalogue(bool kts1, bool uv) {
  const char* all = "100, 120, 200, 300";
  const char* colour = kts1 ? all : "100, 120, 200";
  std::vector<Node> groups = {
      Branch("General", {Leaf("DisplayName", "General Options"),
                         Option("DFDThicknessReferenceMin", "Double Feed Thickness Minimum", "Text", "5,0123456789", "0"),
                         Option("MaximumDocumentLength", "Maximum Document Length", "Text", "4,0123456789", "230")}),
      Branch("MICR", {Leaf("DisplayName", "MICR Options"), Option("Font", "Font", "List", "E13B, CMC7", "E13B"),
                      Option("RemoveSpaces", "Remove Spaces from MICR", "List", "true, false", "false")}),
      Branch("OCR", {Leaf("DisplayName", "OCR Options"),
                     Option("RemoveSpaces", "Remove Spaces from OCR", "List", "true, false", "false")}),
      Branch("Endorser", {Leaf("DisplayName", "Endorsing Options"),
                          Option("PrintSide", "Edge to endorse on", "List", "LeadEdge, TrailEdge", "LeadEdge"),
                          Option("YPosition", "Y Position", "Text", "40,0123456789", "40"),
                          Option("Font", "Font", "List", "Normal, Small", "Small")}),
      Image("FrontBitonalImage", "Front Bitonal Image Options", all, "TIFF, BMP"),
      Image("RearBitonalImage", "Rear Bitonal Image Options", all, "TIFF, BMP"),
      Image("FrontGrayscaleImage", "Front Grayscale Image Options", all, "TIFF, JPEG, BMP"),
      Image("RearGrayscaleImage", "Rear Grayscale Image Options", all, "TIFF, JPEG, BMP"),
      Image("FrontColorImage", "Front Color Image Options", colour, "TIFF, JPEG, BMP"),
      Image("RearColorImage", "Rear Color Image Options", colour, "TIFF, JPEG, BMP")};
  if (uv) {
    groups.push_back(Image("FrontUVBitonalImage", "Front UV Bitonal Image Options", all, "TIFF, BMP"));
    groups.push_back(Image("FrontUVGrayscaleImage", "Front UV Grayscale Image Optionss", all, "TIFF, JPEG, BMP"));
  }
  return Branch("UniqueOptions", groups);
}

using DeviceConfiguration = PluginFixture;

}  // namespace

TEST_F(DeviceConfiguration, BeforeStartUpTheIdentityIsUnknown) {
  // InitializeDevices is left out on purpose of the case: the plug-in has to answer both queries
  // from its defaults, before any device has been asked for its identity.
  ASSERT_TRUE(hostWrapper.InitializePlugin(InitializeXml()));
  std::string xml;
  ASSERT_TRUE(hostWrapper.GetDeviceConfiguration("any", xml));
  // The empty API version is expected as a self-closing tag, unlike the other identity fields,
  // which read "Unknown". Spaces are kept and UV is absent by default.
  EXPECT_EQ(Formatted(Configuration("Unknown", "Unknown", "Unknown", "", true, false)), Xmllint(xml));
  ASSERT_TRUE(hostWrapper.GetUniqueOptionsSupported("any", xml));
  EXPECT_EQ(Formatted(Catalogue(false, false)), Xmllint(xml));
}

// (inquiry, UV) -> configuration and catalogue
TEST_F(DeviceConfiguration, PerModelAndUv) {
  // One initialised plug-in serves all cases, so each InitializeDevices has to replace the
  // identity and the UV state of the case before. The order of the table covers UV going off and
  // coming on again.
  ASSERT_TRUE(hostWrapper.InitializePlugin(InitializeXml()));
  const struct {
    const char* model;
    int uv;
  } cases[] = {{"KT-S1", 1}, {"KT-S1", 0}, {"KT-70", 0}, {"KT-70", 1}, {"KT-40", 0}, {"kt-s1", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.model) + (c.uv ? " UV" : ""));
    // Clears the texts and parameter values of the previous case before the new ones are set; done
    // later, it would wipe them.
    fake.Reset();
    // The inquiry text carries both model and firmware. From "BRENVIK  KT-70 3.04" the plug-in has
    // to take Model "KT-70" and FirmwareVersion "3.04", despite the two spaces after the maker.
    fake.SetText(194, std::string("BRENVIK  ") + c.model + " 3.04");
    // This parameter alone decides on UV, independently of the model: KT-S1 and KT-70 are each run
    // with 1 and with 0.
    fake.SetParValue(429, c.uv);
    fake.SetText(290, "K70-0042");
    // The driver's version is expected back as NativeAPIVersion, while the firmware version comes
    // from the inquiry text.
    fake.SetDriverName("Brenvik", "2.0.2018.712");
    ASSERT_TRUE(hostWrapper.InitializeDevices());
    std::string xml;
    ASSERT_TRUE(hostWrapper.GetDeviceConfiguration("K70-0042", xml));
    EXPECT_EQ(Formatted(Configuration(c.model, "K70-0042", "3.04", "2.0.2018.712", true, c.uv != 0)), Xmllint(xml));
    ASSERT_TRUE(hostWrapper.GetUniqueOptionsSupported("K70-0042", xml));
    // The model compares exactly: "kt-s1" is not a KT-S1.
    EXPECT_EQ(Formatted(Catalogue(std::string(c.model) == "KT-S1", c.uv != 0)), Xmllint(xml));
  }
}

// (INI file) -> whether the code line keeps its spaces
TEST_F(DeviceConfiguration, RemoveSpacesFromTheIniFile) {
  ASSERT_TRUE(hostWrapper.InitializePlugin(InitializeXml()));
  // Only a value of false, in capitals here, or a missing key, section or file keeps the spaces.
  // Both "true" and "no" remove them, so an unknown word counts as true. The same key under [OCR]
  // has no influence on the MICR entries.
  const struct {
    const char* ini;  // null: no file
    bool keeps;
  } cases[] = {{nullptr, true},
               {"[MICR]\r\nRemoveSpaces=FALSE\r\n", true},
               {"[MICR]\r\nRemoveSpaces=true\r\n", false},
               {"[MICR]\r\nRemoveSpaces=no\r\n", false},
               {"[MICR]\r\nOther=1\r\n", true},
               {"[OCR]\r\nRemoveSpaces=true\r\n", true}};
  for (const auto& c : cases) {
    // Removes the file of the previous case, without which the null case would not test a missing
    // file. The result is ignored because there may be nothing to delete.
    DeleteFileA(plugin->GetOptionIniPath().c_str());
    if (c.ini) WriteFile(plugin->GetOptionIniPath(), c.ini);
    std::string xml;
    // The plug-in is initialised just once, before the loop, so this query itself has to reflect
    // the file as it stands now; a value kept from the start would fail the later cases.
    ASSERT_TRUE(hostWrapper.GetDeviceConfiguration("", xml));
    const std::string keeps = c.keeps ? "true" : "false";
    EXPECT_EQ(keeps, kt_host::ElementText(xml, "LeadingMICRSpaces")) << (c.ini ? c.ini : "(none)");
    EXPECT_EQ(keeps, kt_host::ElementText(xml, "MidMICRSpaces"));
    EXPECT_EQ("false", kt_host::ElementText(xml, "TrailingMICRSpaces"));
  }
}

namespace {

using LoadingProgress = PluginFixture;

// Picks the pass-through messages out of the host's records and returns their arguments in order
// of sending. On the way it checks that each one is addressed to SN100, bears the progress event's
// name and has no item id. Other host calls are skipped.
std::vector<std::string> EventArguments(kt_host::HostStandIn& host) {
  std::vector<std::string> arguments;
  for (const kt_host::CallRecord& r : host.Records()) {
    if (r.name != "SendPassThroughMessage") continue;
    EXPECT_NE(std::string::npos, r.line.find("SendPassThroughMessage(\"SN100\", ")) << r.line;
    EXPECT_EQ("CBR_UPLOADPROGRESS", kt_host::ElementText(r.line, "EventName"));
    EXPECT_EQ(std::string::npos, r.line.find("ItemId")) << r.line;
    arguments.push_back(kt_host::ElementText(r.line, "Arguments"));
  }
  return arguments;
}

}  // namespace

// (interval, progress values) -> events
TEST_F(LoadingProgress, PacedByTheInterval) {
  BringUp();
  // With "5" the values 3 and 7 are passed over, 5, 10 and 100 are sent, and the second 10 is
  // dropped as a repeat. With "0" or "abc" only 100 is sent. In the absent case 15 goes out once,
  // although a -1 lies between its two reports. The "25" case starts at 100 to show that falling
  // values are still sent.
  const struct {
    const char* interval;  // null: absent
    std::vector<int> progress;
    std::vector<std::string> events;
  } cases[] = {
      {"5", {3, 5, 7, 10, 10, 100}, {"5", "10", "100"}},
      {"0", {3, 5, 7, 10, 100}, {"100"}},
      {"1", {1, 2, 2, 3}, {"1", "2", "3"}},  // an interval of 1: every new percentage
      {nullptr, {-1, 15, -1, 15, 16}, {"15"}},
      {"abc", {50, 100}, {"100"}},
      {"25", {100, 25, 50, 75}, {"100", "25", "50", "75"}},
  };
  for (const auto& c : cases) {
    // Enabling the options again is what brings in the new interval; the absent case passes
    // options without the element, so the previous case's interval must not survive.
    plugin->EnableOptions("SN100", "<GenericOptions></GenericOptions>",
                          c.interval ? "<UniqueOptions><General><LoadingInterval>" + std::string(c.interval) +
                                           "</LoadingInterval></General></UniqueOptions>"
                                     : std::string("<UniqueOptions></UniqueOptions>"));
    // The last progress outlasts a case. The "abc" case ends with 100 and the "25" case begins
    // with it, so without this call that first 100 would be a repeat and its event missing.
    plugin->LoadProgress(uint32_t(-2), 0);  // a value no case repeats first
    // Cleared only after the options and the -2 have gone through, so that the records hold
    // nothing but the events of this case.
    host.ClearRecords();
    for (int p : c.progress) plugin->LoadProgress(uint32_t(p), 0);
    EXPECT_EQ(c.events, EventArguments(host)) << (c.interval ? c.interval : "(absent)");
    // The last value is remembered even when it sends no event: the absent case ends with 16,
    // which is not among its events.
    EXPECT_EQ(c.progress.back(), PluginMain::LastLoadingProgress());
  }
}

TEST_F(LoadingProgress, EventDocuments) {
  BringUp();
  // An item id of 0 is a real id and is written out, whereas the -1 in the next call means no
  // ItemId element at all.
  plugin->FirePassthroughEvent("dev", "CBR_IMP_WARNING", "CBR_IMP_WARNING_INKEMPTY", 0);
  plugin->FirePassthroughEvent("dev", "Name", "a < b & c", -1);
  const std::vector<kt_host::CallRecord> records = host.Records();
  // Exactly two records are expected without clearing first, so BringUp must leave none behind.
  ASSERT_EQ(2u, records.size());
  // Cuts the event document out of the recorded call. The first comma, space and quote after the
  // device name mark where the second argument begins, and the 3 steps over them.
  std::string first = records[0].line.substr(records[0].line.find(", \"") + 3);
  first.erase(first.size() - 2);  // the closing quote and bracket
  EXPECT_EQ("0", kt_host::ElementText(first, "ItemId"));
  const Node expected = Branch("PassThroughEvent", {Leaf("EventName", "CBR_IMP_WARNING"),
                                                    Leaf("Arguments", "CBR_IMP_WARNING_INKEMPTY"), Leaf("ItemId", "0")});
  EXPECT_EQ(Formatted(expected), Xmllint(first));
  // Looked for in the raw line, so that the escapes themselves are checked and not a text already
  // decoded.
  EXPECT_NE(std::string::npos, records[1].line.find("<Arguments>a &lt; b &amp; c</Arguments>")) << records[1].line;
  EXPECT_EQ(std::string::npos, records[1].line.find("ItemId"));
}
