// The older plug-in on the whole road of start-up: the older host's stand-in loads the plug-in,
// the plug-in loads the real driver library from "API Files" under the program folder, the real
// scanner layer drives the emulated scanner behind our still-image service (KT_EMULATOR_MODEL).
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>

#include <cstdio>
#include <string>
#include <vector>

#include "OlderHostStandIn.h"
#include "emulator_env.h"
#include "export_table.h"
#include "host_tools.h"

using plugin_xml::XmlFileInfo;

namespace {

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

bool CopyBin(const std::wstring& file, const std::wstring& to) {
  return CopyFileW(kt_test::BinPath(file).c_str(), to.c_str(), FALSE) != FALSE;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

class OlderPluginEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    device = ServiceDevice(L"sti.dll");
    ASSERT_NE(nullptr, device) << "the emulator's sti.dll was not loaded";
    program = kt_test::MakeTempDir(L"older-e2e");
    data = kt_test::MakeTempDir(L"older-e2e-data");
    const std::wstring api = program + L"\\API Files";
    CreateDirectoryW(api.c_str(), nullptr);
    ASSERT_TRUE(CopyBin(L"VeskOsprin.dll", api + L"\\VeskOsprin.dll"));
    ASSERT_TRUE(CopyBin(L"QelVSOsprin.dll", api + L"\\QelVSOsprin.DLL"));
    ASSERT_TRUE(CopyBin(L"QelVSSkerin.dll", api + L"\\QelVSSkerin.DLL"));
    ASSERT_TRUE(host.Load(Narrow(kt_test::BinPath(L"Brenvik-KT40KT70.dll"))));
    host.Plugin()->UseVarrowInterface(&host);
  }
  void TearDown() override {
    if (host.Plugin()) host.Plugin()->ShutdownPlugin();
    if (device) device->SetGone(false);
    host.Unload();
  }
  std::string InitializeXml(const std::string& folder) const {
    return "<InitializePlugin><LocalDataDirectory>" + Narrow(data) + "</LocalDataDirectory><LocalProgramDirectory>" +
           folder + "</LocalProgramDirectory></InitializePlugin>";
  }

  kt_emu::ScannerDevice* device = nullptr;
  std::wstring program, data;
  kt_host::OlderHost host;
};

TEST_F(OlderPluginEndToEnd, StartsUpWithTheEmulatedScanner) {
  VarrowToPluginScannerInterface* plugin = host.Plugin();
  ASSERT_TRUE(plugin->InitializePlugin(InitializeXml(Narrow(program) + "\\").c_str()));
  EXPECT_TRUE(host.HasCall("PluginInitializationComplete(0)"));
  const auto procs = host.CallsStartingWith("message: GetProcAddress(");
  EXPECT_EQ(40u, procs.size());
  for (const std::string& p : procs) EXPECT_EQ(std::string::npos, p.find("returned 0x00000000")) << p;

  EXPECT_EQ(1, plugin->AreDevicesAttached());
  ASSERT_TRUE(plugin->InitializeDevices());
  EXPECT_TRUE(host.HasCall("DeviceConnected()"));
  EXPECT_TRUE(host.HasCall("DevicesInitialized()"));
  EXPECT_EQ(DeviceState_Connected, plugin->GetDeviceState(""));
  EXPECT_EQ(0u, host.CallsStartingWith("RequestPluginDisconnect").size());

  const std::string serial = device->State().Serial();
  ASSERT_FALSE(serial.empty());
  AString xml;
  ASSERT_TRUE(plugin->GetDeviceConfiguration("", xml));
  XmlFileInfo configuration;
  ASSERT_TRUE(configuration.ParseString(xml));
  EXPECT_EQ(serial, std::string(configuration.GetValue("/DeviceConfiguration/General/SerialNumber").c_str()));
  EXPECT_EQ(Trimmed(device->Profile().product),
            std::string(configuration.GetValue("/DeviceConfiguration/General/Model").c_str()));
  EXPECT_EQ(Trimmed(device->Profile().revision),
            std::string(configuration.GetValue("/DeviceConfiguration/General/FirmwareVersion").c_str()));
  EXPECT_STREQ("VeskOsprin", configuration.GetValue("/DeviceConfiguration/General/NativeAPI"));
  // From now on the host hears the serial number as the device's name.
  host.ClearCalls();
  ASSERT_TRUE(plugin->InitializeDevices());
  EXPECT_TRUE(host.HasCall("DeviceConnected(" + serial + ")"));
  AString description;
  EXPECT_TRUE(plugin->GetPluginDescription(description));
}

TEST_F(OlderPluginEndToEnd, NoScanner) {
  VarrowToPluginScannerInterface* plugin = host.Plugin();
  ASSERT_TRUE(plugin->InitializePlugin(InitializeXml(Narrow(program)).c_str()));
  device->SetGone(true);
  host.ClearCalls();
  EXPECT_EQ(0, plugin->AreDevicesAttached());
  EXPECT_TRUE(host.HasCall("message: Scanner not found"));
  EXPECT_TRUE(host.HasCall("RequestPluginDisconnect()"));
  host.ClearCalls();
  EXPECT_FALSE(plugin->InitializeDevices());
  EXPECT_TRUE(host.HasCall("message: Scanner not found"));
  EXPECT_TRUE(host.HasCall("RequestPluginDisconnect()"));
  EXPECT_FALSE(host.HasCall("DeviceConnected()"));
}

// The host's way to a batch: started, the scanner connected, the options enabled with a front
// bitonal TIFF and a rear grayscale JPEG image; the serial number is the device's name.
class OlderPluginBatch : public OlderPluginEndToEnd {
 protected:
  void Ready() {
    plugin = host.Plugin();
    ASSERT_TRUE(plugin->InitializePlugin(InitializeXml(Narrow(program)).c_str()));
    Connect();
  }
  // The scanner connected and the options enabled.
  void Connect() {
    ASSERT_TRUE(plugin->InitializeDevices());
    AString xml;
    ASSERT_TRUE(plugin->GetDeviceConfiguration("", xml));
    serial = device->State().Serial();
    ASSERT_TRUE(plugin->PrepareToChangeOptions(serial.c_str()));
    const char* generic =
        "<GenericOptions><OptionalDevices><NeedImaging>true</NeedImaging><NeedFrontImage1>true</NeedFrontImage1>"
        "<NeedRearImage2>true</NeedRearImage2><NeedRearEndorser>true</NeedRearEndorser></OptionalDevices>"
        "</GenericOptions>";
    const char* unique =
        "<UniqueOptions><FrontBitonalImage><ImageFormat>TIFF</ImageFormat><Resolution>200</Resolution>"
        "</FrontBitonalImage><RearGrayscaleImage><ImageFormat>JPEG</ImageFormat><Resolution>100</Resolution>"
        "</RearGrayscaleImage></UniqueOptions>";
    ASSERT_TRUE(plugin->EnableOptions(serial.c_str(), generic, unique));
    ASSERT_TRUE(host.HasCall("OptionsEnabled(" + serial + ")"));
    images = Narrow(kt_test::MakeTempDir(L"older-e2e-images"));
    host.SetImageFolder(images);
    host.ClearCalls();
  }
  void Load(int count, int jamAt = 0, int goneAt = 0) {
    std::vector<kt_emu::DocumentSpec> documents(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      documents[size_t(i)].number = i + 1;
      documents[size_t(i)].codeLine = kt_emu::DefaultCodeLine(i + 1);
      if (i + 1 == jamAt) documents[size_t(i)].jamCode = "P004";
      documents[size_t(i)].gone = i + 1 == goneAt;
    }
    device->LoadHopper(documents);
  }
  // The emulator's document number in each item's code line ("c00000Nc ..."), in order.
  std::vector<int32_t> Documents() const {
    std::vector<int32_t> numbers;
    for (const std::string& c : host.CallsStartingWith("NewItem(")) {
      const size_t at = c.find("<MICR1>c");
      numbers.push_back(at == std::string::npos ? 0 : atoi(c.substr(at + 8, 6).c_str()));
    }
    return numbers;
  }
  // A pass-through request; the text of its one reply.
  std::string Ask(const std::string& method, int item = -1, const std::string& arg = "") {
    std::string xml = "<PassThroughCall><Method>" + method + "</Method><NumberOfArgs>" + (arg.empty() ? "0" : "1") +
                      "</NumberOfArgs>";
    if (!arg.empty()) xml += "<Arg1>" + arg + "</Arg1>";
    if (item >= 0) xml += "<ItemNumber>" + std::to_string(item) + "</ItemNumber>";
    const size_t before = host.PassThroughMessages().size();
    plugin->ReceivePassThroughMessage(serial.c_str(), (xml + "</PassThroughCall>").c_str());
    const auto sent = host.PassThroughMessages();
    EXPECT_EQ(before + 1, sent.size()) << method;
    XmlFileInfo reply;
    if (sent.size() != before + 1 || !reply.ParseString(sent.back().c_str())) return "(none)";
    return reply.GetValue("/PassThroughReturn/Return").c_str();
  }
  std::vector<int32_t> Items(const std::string& prefix) const {
    std::vector<int32_t> items;
    for (const std::string& c : host.CallsStartingWith(prefix)) items.push_back(kt_host::ItemNumberOf(c));
    return items;
  }
  bool WaitFor(const std::function<bool()>& done) { return host.PumpUntil(done, 600000); }
  static std::vector<int32_t> Range(int from, int to) {
    std::vector<int32_t> r;
    for (int i = from; i <= to; ++i) r.push_back(i);
    return r;
  }

  VarrowToPluginScannerInterface* plugin = nullptr;
  std::string serial, images;
};

TEST_F(OlderPluginBatch, TenDocumentsBecomeItemsWithCodeLinesAndImages) {
  Ready();
  Load(10);
  ASSERT_TRUE(plugin->StartFeeding(serial.c_str(), 0, 10));
  ASSERT_TRUE(WaitFor([&] {
    return host.HasCall("DeviceIsIdle(" + serial + ")") && host.CallsStartingWith("ItemFinished(").size() >= 10;
  }));
  EXPECT_EQ(Range(1, 10), Items("NewItem(" + serial + ","));
  EXPECT_EQ(Range(1, 10), Items("EndOfUpstreamData(" + serial + ","));
  EXPECT_EQ(Range(1, 10), Items("ItemFinished(" + serial + ","));
  EXPECT_TRUE(host.HasCall("FeedingStopped(" + serial + ",0,0)"));
  EXPECT_TRUE(host.CallsStartingWith("StartedExceptionHandling(").empty());
  // The emulator's code line U000001U T123456780T 9876543210U in the host's letters.
  const auto items = host.CallsStartingWith("NewItem(");
  ASSERT_EQ(10u, items.size());
  EXPECT_NE(std::string::npos, items[0].find("<MICR1>c000001c d123456780d 9876543210c</MICR1>")) << items[0];
  EXPECT_NE(std::string::npos, items[9].find("<MICR1>c000010c d123456780d 9876543210c</MICR1>")) << items[9];
  // Every item's record went back; each image is read by the tools at the resolution asked for.
  EXPECT_TRUE(host.ItemsWithReference().empty());
  const auto files = host.ImageFiles();
  ASSERT_EQ(20u, files.size());
  for (const std::string& f : files) {
    const bool front = f.find("-Front-0.tif") != std::string::npos;
    const bool rear = f.find("-Rear-1.jpg") != std::string::npos;
    ASSERT_TRUE(front || rear) << f;
    std::string output;
    const std::string unixPath = kt_test::UnixPath(std::wstring(f.begin(), f.end()));
    if (front) {
      ASSERT_EQ(0, kt_test::RunHost("tiffinfo '" + unixPath + "'", &output)) << output;
      EXPECT_NE(std::string::npos, output.find("Resolution: 200, 200")) << output;
      EXPECT_NE(std::string::npos, output.find("CCITT Group 4")) << output;
    } else {
      ASSERT_EQ(0, kt_test::RunHost("djpeg -outfile /dev/null '" + unixPath + "'", &output)) << output;
    }
  }
}

TEST_F(OlderPluginBatch, AJamIsOneExceptionAndTheNextBatchRuns) {
  Ready();
  Load(5, 3);
  ASSERT_TRUE(plugin->StartFeeding(serial.c_str(), 0, 5));
  ASSERT_TRUE(WaitFor([&] { return !host.CallsStartingWith("StartedExceptionHandling(").empty(); }));
  const std::string report = host.CallsStartingWith("StartedExceptionHandling(")[0];
  XmlFileInfo d;
  ASSERT_TRUE(d.ParseString(report.substr(report.find(',') + 1, report.size() - report.find(',') - 2).c_str()));
  EXPECT_STREQ("1", d.GetValue("/Exception/Severity"));
  EXPECT_STREQ("ExceptionJam", d.GetValue("/Exception/Type"));
  EXPECT_STREQ("VDX_JAM", d.GetValue("/Exception/OEM_Error/Name"));
  EXPECT_STREQ("2", d.GetValue("/Exception/OEM_Error/Number"));
  EXPECT_STREQ("VDX_JAM", d.GetValue("/Exception/Instructions"));  // no message file: the fallback
  // The host asks; the plug-in reads the scanner's status, which the driver reads with an OBJECT
  // POSITION command (load).
  device->Recorder().Clear();
  bool handled = false;
  AString unused;
  ASSERT_TRUE(plugin->ExceptionProcessing(serial.c_str(), handled, unused));
  EXPECT_FALSE(device->Recorder().WithOpcode(0x31).empty());
  ASSERT_TRUE(plugin->ExceptionProcessed(serial.c_str()));
  ASSERT_TRUE(WaitFor([&] { return host.HasCall("DeviceIsIdle(" + serial + ")"); }));
  EXPECT_TRUE(host.HasCall("EndedExceptionHandling(" + serial + ")"));
  EXPECT_TRUE(host.HasCall("FeedingStopped(" + serial + ",0,8)"));
  // Every item the host heard of is finished once: in the pocket or deleted.
  const auto created = Items("NewItem(");
  const auto finished = Items("ItemFinished(");
  EXPECT_EQ(created, finished);
  EXPECT_EQ(1u, host.CallsStartingWith("StartedExceptionHandling(").size());

  // The documents left, and two more, run as the next batch, ended by the empty hopper.
  host.ClearCalls();
  Load(2);
  ASSERT_TRUE(plugin->StartFeeding(serial.c_str(), 0, 5));
  ASSERT_TRUE(WaitFor([&] { return host.HasCall("DeviceIsIdle(" + serial + ")"); }));
  const auto next = Items("NewItem(");
  ASSERT_FALSE(next.empty());
  EXPECT_EQ(Range(1, int(next.size())), next);
  EXPECT_EQ(next, Items("ItemFinished("));
  EXPECT_TRUE(host.HasCall("FeedingStopped(" + serial + ",0,1)"));
  EXPECT_TRUE(host.CallsStartingWith("StartedExceptionHandling(").empty());
}

// An empty hopper: no item, the stop with MainHopperEmpty, and the device idle.
TEST_F(OlderPluginBatch, AnEmptyHopperStopsAtOnce) {
  Ready();
  Load(0);
  ASSERT_TRUE(plugin->StartFeeding(serial.c_str(), 0, 0));
  ASSERT_TRUE(WaitFor([&] { return host.HasCall("DeviceIsIdle(" + serial + ")"); }));
  EXPECT_TRUE(host.CallsStartingWith("NewItem(").empty());
  EXPECT_EQ(std::vector<std::string>({"FeedingStopped(" + serial + ",0,1)"}), host.CallsStartingWith("FeedingStopped("));
  EXPECT_TRUE(host.CallsStartingWith("StartedExceptionHandling(").empty());
}

// The host stops feeding once the first item is announced: the batch ends with FeedStopRequested,
// and the documents not fed wait in the hopper for the next batch; none is lost or fed twice.
TEST_F(OlderPluginBatch, StopFeedingMidBatch) {
  Ready();
  Load(4);
  ASSERT_TRUE(plugin->StartFeeding(serial.c_str(), 0, 0));
  ASSERT_TRUE(WaitFor([&] { return !host.CallsStartingWith("NewItem(").empty(); }));
  ASSERT_TRUE(plugin->StopFeeding(serial.c_str()));
  ASSERT_TRUE(WaitFor([&] { return host.HasCall("DeviceIsIdle(" + serial + ")"); }));
  EXPECT_EQ(std::vector<std::string>({"FeedingStopped(" + serial + ",0,4)"}), host.CallsStartingWith("FeedingStopped("));
  std::vector<int32_t> fed = Documents();
  ASSERT_FALSE(fed.empty());
  EXPECT_EQ(Items("NewItem("), Items("ItemFinished("));
  EXPECT_EQ(fed.size(), host.CallsStartingWith("ItemFinished(").size());
  for (const std::string& f : host.CallsStartingWith("ItemFinished(")) {
    EXPECT_NE(std::string::npos, f.find("VarrowItemInPocket")) << f;
  }

  host.ClearCalls();
  ASSERT_TRUE(plugin->StartFeeding(serial.c_str(), 0, 0));
  ASSERT_TRUE(WaitFor([&] { return host.HasCall("DeviceIsIdle(" + serial + ")"); }));
  EXPECT_TRUE(host.HasCall("FeedingStopped(" + serial + ",0,1)"));
  const std::vector<int32_t> rest = Documents();
  fed.insert(fed.end(), rest.begin(), rest.end());
  EXPECT_EQ(Range(1, 4), fed);
  EXPECT_EQ(0u, device->HopperCount());
}

// The device disappears as the second document is fed: one exception; once the host has
// processed it the plug-in asks to be disconnected. The device back, the host brings it up again
// with the last document still in the hopper.
TEST_F(OlderPluginBatch, TheDeviceGoesMidBatch) {
  Ready();
  Load(3, 0, 2);
  ASSERT_TRUE(plugin->StartFeeding(serial.c_str(), 0, 0));
  ASSERT_TRUE(WaitFor([&] { return !host.CallsStartingWith("StartedExceptionHandling(").empty(); }));
  const std::string report = host.CallsStartingWith("StartedExceptionHandling(")[0];
  XmlFileInfo d;
  ASSERT_TRUE(d.ParseString(report.substr(report.find(',') + 1, report.size() - report.find(',') - 2).c_str()));
  EXPECT_STREQ("VDX_UNKNOWN", d.GetValue("/Exception/OEM_Error/Name"));
  EXPECT_STREQ("ExceptionUnknown", d.GetValue("/Exception/Type"));
  bool handled = false;
  AString unused;
  ASSERT_TRUE(plugin->ExceptionProcessing(serial.c_str(), handled, unused));
  EXPECT_TRUE(handled);
  ASSERT_TRUE(plugin->ExceptionProcessed(serial.c_str()));
  ASSERT_TRUE(WaitFor([&] { return host.HasCall("RequestPluginDisconnect()"); }));
  EXPECT_TRUE(host.HasCall("EndedExceptionHandling(" + serial + ")"));
  EXPECT_EQ(1u, host.CallsStartingWith("StartedExceptionHandling(").size());
  EXPECT_TRUE(host.CallsStartingWith("FeedingStopped(").empty());
  // The first document in the pocket; every item the host heard of finished once.
  const std::vector<int32_t> fed = Documents();
  ASSERT_FALSE(fed.empty());
  EXPECT_EQ(1, fed[0]);
  EXPECT_EQ(Items("NewItem("), Items("ItemFinished("));
  EXPECT_NE(std::string::npos, host.CallsStartingWith("ItemFinished(")[0].find("VarrowItemInPocket"));

  EXPECT_EQ(0, plugin->AreDevicesAttached());
  device->SetGone(false);
  EXPECT_EQ(1, plugin->AreDevicesAttached());
  EXPECT_EQ(1u, device->HopperCount());
  Connect();

  // The document that waited in the hopper through the reconnection is the next batch.
  ASSERT_TRUE(plugin->StartFeeding(serial.c_str(), 0, 0));
  ASSERT_TRUE(WaitFor([&] { return host.HasCall("DeviceIsIdle(" + serial + ")"); }));
  EXPECT_EQ(std::vector<int32_t>({3}), Documents());
  EXPECT_EQ(std::vector<int32_t>({1}), Items("ItemFinished("));
  EXPECT_TRUE(host.HasCall("FeedingStopped(" + serial + ",0,1)"));
  EXPECT_EQ(0u, device->HopperCount());
}

// Documents in the hopper before the plug-in starts: the status reads of start-up and option
// enabling (OBJECT POSITION load) draw the first one in before any scan, and it is still the
// batch's first item; every document is fed and reported once.
TEST_F(OlderPluginBatch, AHopperLoadedBeforeStartUpLosesNoDocument) {
  Load(4);
  device->Recorder().Clear();
  const uint64_t fedBefore = device->Counters().documentsFed;
  Ready();
  ASSERT_TRUE(plugin->SetEndorseText(serial.c_str(), 1, "<EndorseText><Line1>PAID</Line1></EndorseText>"));
  ASSERT_TRUE(plugin->StartFeeding(serial.c_str(), 0, 0));
  ASSERT_TRUE(WaitFor([&] { return host.HasCall("DeviceIsIdle(" + serial + ")"); }));
  bool loads = false;
  for (const auto& c : device->Recorder().WithOpcode(0x31)) loads = loads || (c.cdb.size() > 1 && (c.cdb[1] & 7) == 1);
  EXPECT_TRUE(loads);
  EXPECT_EQ(Range(1, 4), Documents());
  EXPECT_EQ(Range(1, 4), Items("ItemFinished("));
  EXPECT_TRUE(host.HasCall("FeedingStopped(" + serial + ",0,1)"));
  EXPECT_EQ(0u, device->HopperCount());
  EXPECT_EQ(4u, device->Counters().documentsFed - fedBefore);
}

// Pass-through requests answered from the scanner, the driver and a fed item: the endorsement
// the emulator printed, the item's MICR candidates and thickness, the hopper status read with an
// OBJECT POSITION command; the item's record gone once the host completes it.
TEST_F(OlderPluginBatch, PassThroughRoundTrip) {
  Ready();
  ASSERT_TRUE(plugin->SetEndorseText(serial.c_str(), 1, "<EndorseText><Line1>PAID 0042</Line1></EndorseText>"));
  Load(1);
  host.SetCompleteItems(false);
  ASSERT_TRUE(plugin->StartFeeding(serial.c_str(), 0, 0));
  ASSERT_TRUE(WaitFor([&] { return host.HasCall("DeviceIsIdle(" + serial + ")"); }));
  ASSERT_EQ(std::vector<int32_t>({1}), Documents());
  EXPECT_EQ("PAID 0042", Ask("GetLastEndorseText"));
  EXPECT_EQ(Trimmed(device->Profile().revision), Ask("GetFirmwareVersion"));
  EXPECT_EQ(serial, Ask("getserialnumber"));
  EXPECT_EQ("", Ask("GetInkLevel"));
  // The code line "c000001c ...": the driver's second character is the digit 0.
  const std::string candidates = Ask("GetMICRCharInfo", 1, "1");
  EXPECT_EQ("0,", candidates.substr(0, 2)) << candidates;
  EXPECT_NE("ERROR: Item not available", Ask("GetLastDocumentThickness", 1));
  EXPECT_EQ("ERROR", Ask("GetMICRCharInfo", 1, "40"));
  device->Recorder().Clear();
  EXPECT_EQ("true", Ask("IsHopperEmpty"));
  EXPECT_FALSE(device->Recorder().WithOpcode(0x31).empty());
  ASSERT_TRUE(plugin->ItemCompleted(serial.c_str(), 1));
  EXPECT_TRUE(host.ItemsWithReference().empty());
  EXPECT_EQ("ERROR: Item not available", Ask("GetLastDocumentThickness", 1));
}

}  // namespace
