// The pieces of the document flow one at a time, on the plug-in object with the driver double:
// code line translation, which images go to the host, item records, the bound of the host's
// confirmation, and the exception documents.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>

#include "plugin_fixture.h"
#include "text_convert.h"

using namespace plugin_test;

namespace {

using plugin_test::Compact;

// An element's text with the five XML escapes undone.
// What xmllint reads from an exception document: Severity to Device# joined by commas, then the
// description, the instructions and the status number, joined by "|". XML names hold no "#", so
// the host's "Type#" and "Device#" are renamed for it; "(malformed)" when xmllint refuses the rest.
std::string XmllintReads(const std::string& folder, const std::string& line) {
  const size_t start = line.find("<Exception>"), end = line.rfind("</Exception>");
  if (start == std::string::npos || end == std::string::npos) return "(no document)";
  const std::string file = folder + "\\exception.xml";
  WriteFile(file, line.substr(start, end + 12 - start));
  const std::string e = "/Exception/";
  const std::string xpath = "concat(" + e + "Severity,\",\"," + e + "Type,\",\"," + e + "TypeN,\",\"," + e +
                            "Device,\",\"," + e + "DeviceN,\"|\"," + e + "Description,\"|\"," + e +
                            "Instructions,\"|\"," + e + "OEM_Error/Number)";
  std::string out;
  if (kt_test::RunHost(
          "sed 's/#>/N>/g' '" + kt_test::UnixPath(kt_test::Widen(file)) + "' | xmllint --xpath '" + xpath + "' - 2>&1",
          &out) != 0)
    return "(malformed) " + out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class Items : public PluginFixture {
 protected:
  void SetUp() override { BringUp(); }
  void Enable(const std::string& optional, const std::string& unique = "") {
    ASSERT_TRUE(hostWrapper.EnableOptions(
        "SN100", Group("GenericOptions", Group("OptionalDevices", optional)), Group("UniqueOptions", unique)));
    host.ClearRecords();
    fake.Reset();
  }
  std::vector<std::string> Calls() {
    std::vector<std::string> calls;
    for (const std::string& c : HostCalls(host)) calls.push_back(Compact(c));
    return calls;
  }
};

}  // namespace

TEST_F(Items, MicrCodeLinesInTheHostsLetters) {
  const struct {
    const char* font;
    const char* driver;
    const char* host;
  } cases[] = {
      {"E13B", "<123<4;=", "c123c4b-"},
      {"", "<123<4;=", "c123c4b-"},  // no font: E13B
      {"OCRB", ":>?", "de!"},        // an unknown font: E13B
      {"CMC7", ">1<2:3=", "d1-2c3e"},
      {"cmc7", ">1<2:3=", "d1-2c3e"},
      {"E13B", "12.34@", "12 34!"},
      {"CMC7", "12.34@?", "12.34!?"},
      {"E13B", "", ""},
  };
  for (const auto& c : cases) {
    Enable("", *c.font ? Group("Micr", Group("Font", c.font)) : "");
    std::string result;
    plugin->TranslateDriverToVarrowMicrCodeLine(c.driver, result);
    EXPECT_EQ(c.host, result) << c.font << " " << c.driver;
  }
}

TEST_F(Items, OcrCodeLinesAreTranslatedForFont13Only) {
  Enable("");
  const struct {
    int status, font;
    const char* host;
  } cases[] = {{0, 13, "d1c2-!b-!"}, {0, 1, "A1C2D?B=@"}, {5, 13, "A1C2D?B=@"}};
  for (const auto& c : cases) {
    fake.Reset();
    fake.SetParValue(189, c.font);
    if (c.status) fake.SetResult("VdxParGet(189)", c.status);
    std::string result;
    plugin->TranslateDriverToVarrowOcrCodeLine("A1C2D?B=@", result);
    EXPECT_EQ(c.host, result) << c.font << " " << c.status;
  }
}

// wanted images -> NewImage calls: the map index of each image (its first data byte), side, colour
TEST_F(Items, WantedImagesToNewImageCalls) {
  const struct {
    const char* needs;
    const char* sent;  // index:side:colour of each image
  } cases[] = {
      {"<NeedFrontImage1>true</NeedFrontImage1><NeedRearImage1>true</NeedRearImage1>", "0:Front:Bitonal 1:Rear:Bitonal"},
      {"<NeedRearImage2>true</NeedRearImage2>", "1:Rear:Grayscale"},
      {"<NeedFrontImage1>true</NeedFrontImage1><NeedFrontImage2>true</NeedFrontImage2>"
       "<NeedFrontImage3>true</NeedFrontImage3><NeedFrontUVBitonalImage>true</NeedFrontUVBitonalImage>",
       "0:Front:Bitonal 1:Front:Grayscale 2:Front:Color"},
      {"<NeedFrontUVGrayscaleImage>true</NeedFrontUVGrayscaleImage><NeedRearImage3>true</NeedRearImage3>",
       "0:Front:GrayscaleUV 1:Rear:Color"},
  };
  for (const auto& c : cases) {
    Enable("<NeedImaging>true</NeedImaging>" + std::string(c.needs));
    BrenvikApiWrapper* driver = plugin->GetDriverWrapper();
    static uint8_t pages[6];
    for (int i = 0; i < 6; ++i) {
      pages[i] = uint8_t(i);
      driver->ImageMapEntryForTest(i).info.lpImage = &pages[i];
      driver->ImageMapEntryForTest(i).info.tImageSize = 1;
    }
    // The wrapper takes the pages of the enabled entries when a window is read (the plug-in
    // object is not told here).
    driver->SetDataTransfer(nullptr);
    driver->CbrDocRead();
    driver->SetDataTransfer(plugin);
    const size_t before = host.Images().size();
    plugin->ProvideImages("7");
    const std::vector<kt_host::HostStandIn::Image> images = host.Images();
    std::string sent;
    for (size_t i = before; i < images.size(); ++i) {
      const auto& image = images[i];
      if (!sent.empty()) sent += " ";
      sent += std::to_string(image.data.empty() ? -1 : image.data[0]) + ":" +
              kt_host::ElementText(image.xml, "Side") + ":" + kt_host::ElementText(image.xml, "ColorType");
      EXPECT_EQ("7", kt_host::ElementText(image.xml, "ItemNumber"));
    }
    EXPECT_EQ(c.sent, sent) << c.needs;
    for (int i = 0; i < 6; ++i) driver->ImageMapEntryForTest(i).info = QELIMAGEINFO2();
    driver->ResetImageMapData();
  }
}

TEST_F(Items, ARecordHoldsTheCodeLineCharactersAndTheOcrTextIsCapped) {
  Enable("<NeedImaging>true</NeedImaging><NeedFrontImage1>true</NeedFrontImage1><NeedOcr>true</NeedOcr>");
  const std::string micr(128, '1');
  const std::string ocr(1500, 'A');
  fake.SetParValue(132, int32_t(micr.size()));
  fake.SetText(133, micr);
  fake.SetParValue(217, int32_t(ocr.size()));
  fake.SetText(216, ocr);
  LogWindow log;
  ASSERT_TRUE(hostWrapper.ItemCreated("SN100", 1));  // confirmed ahead: the event stays set
  host.ClearRecords();
  plugin->CbrMicr();
  const std::vector<std::string> calls = Calls();
  ASSERT_EQ(2u, calls.size());
  // The code line holds 127 characters.
  EXPECT_EQ("< NewItemEx(\"SN100\", \"<NewItemData><ItemNumber>1</ItemNumber><MICR1>" + std::string(127, '1') +
                "</MICR1></NewItemData>\")",
            calls[0]);
  EXPECT_EQ(1u, log.Count("WARNING: OCR data truncated. Length exceeds the maximum of 1024 characters."));
  EXPECT_EQ(std::string(1023, 'A'), plugin->GetOcrText());
  bool known = false;
  const ExtraItemInfo* info = static_cast<const ExtraItemInfo*>(host.ItemReference(1, &known));
  ASSERT_TRUE(known);
  ASSERT_NE(nullptr, info);
  EXPECT_EQ(128, info->MicrCharCount);
  EXPECT_EQ(1500, info->OcrCharCount);
  EXPECT_EQ(20, info->MicrCharInfo[127].size);
  EXPECT_EQ(127, info->MicrCharInfo[127].index);
  EXPECT_EQ(2, info->MicrCharInfo[127].kind);
  EXPECT_EQ(1499, info->OcrCharPositions[1499].index);
  EXPECT_TRUE(hostWrapper.ItemCompleted("SN100", 1));
  EXPECT_EQ(nullptr, host.ItemReference(1));
  // An item the host does not know.
  host.SetAnswer("GetItemReference", 0);
  EXPECT_FALSE(hostWrapper.ItemCompleted("SN100", 9));
}

TEST_F(Items, AnEmptyCodeLineGivesAnEmptyMicrAndNoRecords) {
  Enable("");
  ASSERT_TRUE(hostWrapper.ItemCreated("SN100", 1));
  host.ClearRecords();
  plugin->CbrMicr();
  EXPECT_EQ("< NewItemEx(\"SN100\", \"<NewItemData><ItemNumber>1</ItemNumber><MICR1></MICR1></NewItemData>\")",
            Calls().at(0));
  const ExtraItemInfo* info = static_cast<const ExtraItemInfo*>(host.ItemReference(1));
  ASSERT_NE(nullptr, info);
  EXPECT_EQ(0, info->MicrCharCount);
  EXPECT_EQ(nullptr, info->OcrCharPositions);
  EXPECT_TRUE(hostWrapper.ItemCompleted("SN100", 1));
}

// The host never confirms: the driver's thread goes on after the bound, and the host hears 35.
TEST_F(Items, AnUnconfirmedItemIsReportedAfterTheBound) {
  Enable("");
  plugin->SetItemCreatedBound(50);
  plugin->CbrMicr();
  ASSERT_TRUE(host.WaitForCalls("StartedExceptionHandling", 1, 120000));
  const std::vector<std::string> calls = Calls();
  EXPECT_EQ(1u, host.CountCalls("SetItemReference"));
  EXPECT_NE(std::string::npos, calls.back().find("<Number>35</Number>")) << calls.back();
  EXPECT_TRUE(hostWrapper.ItemCompleted("SN100", 1));
}

// A batch whose item the host does not confirm within the bound: the driver's scan is stopped, the
// host hears an exception that names the application, not the scanner, as the cause, and nothing
// of the item goes to the host while the exception is handled; once the host has processed it, the
// item is deleted and feeding stops.
TEST_F(Items, AnItemTheHostDoesNotConfirmStopsTheBatch) {
  const uint32_t bound = 120000;  // a hang guard only
  // (Not Enable: the double keeps the decision callback the options gave it.)
  ASSERT_TRUE(hostWrapper.EnableOptions(
      "SN100", Group("GenericOptions", Group("OptionalDevices", "<NeedImaging>true</NeedImaging><NeedFrontImage1>true</NeedFrontImage1>")),
      Group("UniqueOptions", "")));
  host.ClearRecords();
  host.SetItemCreatedPolicy(kt_host::HostStandIn::ItemCreatedPolicy::Never);
  fake.ScriptBatch(5, 1, 0, 0);
  plugin->SetItemCreatedBound(50);
  ASSERT_TRUE(hostWrapper.StartFeeding("SN100", FeedSourceMainHopper, 0));
  ASSERT_TRUE(host.WaitForCalls("StartedExceptionHandling", 1, bound));
  std::string exception;
  for (const kt_host::CallRecord& r : host.Records())
    if (r.name == "StartedExceptionHandling") exception = r.line;
  EXPECT_EQ("6", kt_host::ElementText(exception, "Severity"));
  EXPECT_EQ("TransportExceptionInternalSoftwareError", kt_host::ElementText(exception, "Type"));
  EXPECT_EQ("The application did not accept the new item 1 in time", kt_host::ElementText(exception, "Description"));
  EXPECT_EQ(std::string::npos, exception.find("manufacturer")) << exception;
  EXPECT_EQ("35", kt_host::ElementText(exception, "Number"));
  const std::vector<std::string> calls = fake.Calls();
  EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "VdxStopScan()"));
  // The document's read and the next one (the paper's end, the scan being stopped) are over.
  ASSERT_EQ(1, fake.WaitReads(2, bound));
  EXPECT_EQ(1u, host.CountCalls("NewItemEx"));
  EXPECT_EQ(0u, host.CountCalls("NewImage"));
  EXPECT_EQ(0u, host.CountCalls("EndOfUpstreamData"));
  EXPECT_EQ(0u, host.CountCalls("ItemFinished"));
  EXPECT_EQ(0u, host.CountCalls("FeedingStopped"));
  EXPECT_TRUE(hostWrapper.ExceptionProcessed("SN100"));
  ASSERT_TRUE(host.WaitForCalls("DeviceIsIdle", 1, bound));
  std::vector<std::string> finished;
  for (const kt_host::CallRecord& r : host.Records())
    if (r.name == "ItemFinished") finished.push_back(kt_host::ElementText(r.line, "ItemNumber") + " " + kt_host::ElementText(r.line, "ItemState#"));
  EXPECT_EQ(std::vector<std::string>({"1 4"}), finished);
  EXPECT_EQ(0, fake.OutstandingImages());
  EXPECT_TRUE(hostWrapper.ItemCompleted("SN100", 1));
}

// status -> the exception document's type, device, texts
TEST_F(Items, StatusesToExceptionDocuments) {
  const struct {
    int status;
    const char* head;  // Severity to Device#
    const char* texts;
  } cases[] = {
      {7, "1,TransportExceptionJam,1,TransportExceptionDeviceTransport,1",
       "Document jam|Document jam:\nPlease remove the document from the scanner and reprocess it."},
      {20, "1,TransportExceptionDoubleFeed,26,TransportExceptionDeviceMainHopper,2",
       "Double feed has occurred|Double feed has occurred:\nPlease remove the document from the scanner and reprocess it."},
      {30, "1,TransportExceptionEndorserInkCartridgeMissing,21,TransportExceptionDeviceRearEndorser,12",
       "Ink cartridge not detected|Ink cartridge not detected:\nPlease insert ink cartridge or disable endorsements."},
      {1500, "9,TransportExceptionUnknown,-1,TransportExceptionDeviceTransport,1",
       "Scanner software error|Scanner software error:\nPlease contact the scanner manufacturer."},
  };
  for (const auto& c : cases) {
    Enable("");
    plugin->FireDeviceException(c.status);
    const std::vector<kt_host::CallRecord> records = host.Records();
    ASSERT_EQ(1u, records.size()) << c.status;
    const std::string& xml = records[0].line;
    std::string head;
    for (const char* e : {"Severity", "Type", "Type#", "Device", "Device#"})
      head += (head.empty() ? "" : ",") + kt_host::ElementText(xml, e);
    EXPECT_EQ(c.head, head) << c.status;
    EXPECT_EQ(c.texts, kt_host::ElementText(xml, "Description") + "|" + kt_host::ElementText(xml, "Instructions"));
    EXPECT_EQ(std::to_string(c.status), kt_host::ElementText(xml, "Number"));
    EXPECT_EQ(std::string(c.head) + "|" + c.texts + "|" + std::to_string(c.status), XmllintReads(data, xml));
    EXPECT_EQ(DeviceState_HandlingException, plugin->GetCurrentDeviceState());
    // A second error is only logged.
    plugin->FireDeviceException(20);
    EXPECT_EQ(1u, host.Records().size());
    ASSERT_TRUE(hostWrapper.ExceptionProcessed("SN100"));
    ASSERT_TRUE(host.WaitForCalls("DeviceIsIdle", 1, 120000));
    const std::vector<std::string> calls = Calls();
    EXPECT_EQ(std::vector<std::string>({"< EndedExceptionHandling(\"SN100\")", "< FeedingStopped(\"SN100\", -1, 8)",
                                        "< DeviceIsIdle(\"SN100\")"}),
              std::vector<std::string>(calls.begin() + 1, calls.end()));
  }
}

// exception.msg variants: two sentences with a line end, no key, no file
TEST_F(Items, TheMessageFileReplacesTheTexts) {
  const struct {
    const char* file;  // null: no file
    const char* texts;
  } cases[] = {
      {"[MessagesText]\r\nVDX_JAM=Paper stuck. Open the lid\\nand pull it out.\r\n",
       "Paper stuck.| Open the lid\nand pull it out."},
      {"[MessagesText]\r\nVDX_COVEROPEN=Lid open.\r\n", "|VDX_JAM"},
      {"[MessagesText]\r\nVDX_JAM=Paper <stuck> & torn. Pull \"it\" out.\r\n", "Paper <stuck> & torn.| Pull \"it\" out."},
      {nullptr, "Document jam|Document jam:\nPlease remove the document from the scanner and reprocess it."},
  };
  for (const auto& c : cases) {
    const std::string path = data + "\\exception.msg";
    DeleteFileA(path.c_str());
    if (c.file) WriteFile(path, c.file);
    Enable("");
    plugin->FireDeviceException(7);
    ASSERT_EQ(1u, host.Records().size());
    const std::string xml = host.Records()[0].line;
    EXPECT_EQ(c.texts, Unescaped(kt_host::ElementText(xml, "Description")) + "|" +
                           Unescaped(kt_host::ElementText(xml, "Instructions")));
    // The texts as an independent reader sees them: escaped where they must be.
    EXPECT_EQ("1,TransportExceptionJam,1,TransportExceptionDeviceTransport,1|" + std::string(c.texts) + "|7",
              XmllintReads(data, xml));
    ASSERT_TRUE(hostWrapper.ExceptionProcessed("SN100"));
    ASSERT_TRUE(host.WaitForCalls("DeviceIsIdle", 1, 120000));
  }
}

TEST_F(Items, CancelAndAFullDeliveryEndFeedingWithoutADocument) {
  for (int status : {29, 34}) {
    Enable("");
    plugin->FireDeviceException(status);
    ASSERT_TRUE(host.WaitForCalls("DeviceIsIdle", 1, 120000));
    EXPECT_EQ(std::vector<std::string>({"< FeedingStopped(\"SN100\", -1, 8)", "< DeviceIsIdle(\"SN100\")"}), Calls());
    EXPECT_FALSE(plugin->ExceptionInProgress());
  }
}

TEST_F(Items, AScannerGoneAfterTheExceptionAsksForADisconnect) {
  Enable("");
  plugin->FireDeviceException(7);
  fake.SetResult("VdxParGet(179)", 2);
  bool handled = true;
  std::string message;
  EXPECT_TRUE(plugin->ExceptionProcessing("SN100", handled, message));
  EXPECT_TRUE(handled);
  ASSERT_TRUE(hostWrapper.ExceptionProcessed("SN100"));
  ASSERT_TRUE(host.WaitForCalls("RequestPluginDisconnect", 1, 120000));
  EXPECT_EQ(0u, host.CountCalls("FeedingStopped"));
  // A scanner still jammed: not handled, nothing sent.
  Enable("");
  plugin->FireDeviceException(7);
  host.ClearRecords();
  fake.SetResult("VdxParGet(179)", 7);
  EXPECT_TRUE(plugin->ExceptionProcessing("SN100", handled, message));
  EXPECT_FALSE(handled);
  EXPECT_TRUE(HostCalls(host).empty());
}

// The plug-in object goes away while the driver's thread waits for the host to confirm an item,
// with no bound on that wait: the destruction lets the thread go on (the double's end does not
// wait for it, the real driver's does), and the record the host never received goes with it.
TEST_F(Items, TheObjectGoesWhileAnItemWaitsForTheHost) {
  const uint32_t bound = 120000;  // a hang guard only
  // (Not Enable: the double keeps the decision callback the options gave it.)
  ASSERT_TRUE(hostWrapper.EnableOptions(
      "SN100", Group("GenericOptions", Group("OptionalDevices", "<NeedImaging>true</NeedImaging><NeedFrontImage1>true</NeedFrontImage1>")),
      Group("UniqueOptions", "")));
  host.ClearRecords();
  host.SetItemCreatedPolicy(kt_host::HostStandIn::ItemCreatedPolicy::Never);
  fake.ScriptBatch(3, 1, 0, 0);
  plugin->SetItemCreatedBound(INFINITE);
  ASSERT_TRUE(hostWrapper.StartFeeding("SN100", FeedSourceMainHopper, 0));
  const bool announced = host.WaitForCalls("NewItemEx", 1, bound);
  std::future<void> gone = std::async(std::launch::async, [] { DeletePluginObject(); });
  const bool ended = gone.wait_for(std::chrono::milliseconds(bound)) == std::future_status::ready;
  EXPECT_TRUE(announced);
  ASSERT_TRUE(ended) << "the destruction waits for the driver's thread";
  // The driver's thread has left the plug-in: its read ends.
  EXPECT_EQ(1, fake.WaitReads(1, bound));
  EXPECT_EQ(0u, host.CountCalls("SetItemReference"));
}
