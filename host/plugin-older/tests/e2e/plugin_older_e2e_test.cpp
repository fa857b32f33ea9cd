// The older plug-in on the whole road of start-up: the older host's stand-in loads the plug-in,
// the plug-in loads the real driver library from "API Files" under the program folder, the real
// scanner layer drives the emulated scanner behind our still-image service (KT_EMULATOR_MODEL).
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <functional>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api_files.h"
#include "older_host_stand_in.h"
#include "emulator_env.h"
#include "export_table.h"
#include "host_tools.h"
#include "test_wait.h"
#include "text_convert.h"

using plugin_xml::XmlFileInfo;

namespace {

using kt_test::Narrow;

bool CopyBin(const std::wstring& file, const std::wstring& to) {
  return CopyFileW(kt_test::BinPath(file).c_str(), to.c_str(), FALSE) != FALSE;
}

// The threads of this process, as the system's thread list has them.
int ThreadCount() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  }
  CloseHandle(snapshot);
  return count;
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
    ASSERT_TRUE(kt_test::CopyApiFiles(program));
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

// The older host's script records each call with the document the call filled in.
TEST_F(OlderPluginEndToEnd, TheScriptRecordsTheDocumentsTheCallsFill) {
  auto write = [](const std::wstring& path, const std::string& text) {
    FILE* f = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(nullptr, f);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  };
  write(data + L"\\init.xml", InitializeXml(Narrow(program)));
  write(data + L"\\script.txt",
        "InitializePlugin @init.xml\nGetPluginDescription\nInitializeDevices\nGetDeviceConfiguration $DEVICE\n"
        "GetUniqueOptionsSupported $DEVICE\n");
  FILE* out = tmpfile();
  ASSERT_NE(nullptr, out);
  std::string error;
  EXPECT_EQ(0, host.RunScript(Narrow(data + L"\\script.txt"), &error, out)) << error;
  fclose(out);
  for (const char* call : {"host: GetPluginDescription(", "host: GetDeviceConfiguration(", "host: GetUniqueOptionsSupported("}) {
    const std::vector<std::string> lines = host.CallsStartingWith(call);
    ASSERT_EQ(1u, lines.size()) << call;
    EXPECT_NE(std::string::npos, lines[0].find(") = 1 <")) << lines[0];
  }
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
  // The process's threads and handles, counted before a batch; once it ended, the driver's scan
  // threads have ended and every handle of the batch is closed. The first document the driver
  // reads makes what it keeps until it is unloaded (its libraries' objects): a batch of one
  // document comes before the count.
  void CountThreadsAndHandles() {
    threadsBefore = ThreadCount();
    host.SetImageFolder("");
    Load(1);
    ASSERT_TRUE(plugin->StartFeeding(serial.c_str(), 0, 0));
    ASSERT_TRUE(WaitFor([&] { return host.HasCall("DeviceIsIdle(" + serial + ")"); }));
    ASSERT_TRUE(kt_test::AwaitedState([&] { return ThreadCount() <= threadsBefore; }, "the first batch's threads to end"));
    host.SetImageFolder(images);
    host.ClearCalls();
    handlesBefore = kt_test::OpenHandleCount();
    ASSERT_GT(threadsBefore, 0);
    ASSERT_GT(handlesBefore, 0u);
  }
  // A lock of the runtime's mutexes makes its wait event the first time two threads meet at it
  // and keeps it while the mutex lives: a longer batch may meet at a few locks of the plug-in,
  // the host or the driver for the first time (their number bounds these; a loaded machine makes
  // threads meet at more of them: three in one batch of a loaded run, five in one of the emulated
  // 32-bit machine). A handle lost per document or per item of the ten-document batches goes past
  // this.
  static constexpr DWORD kHandleSlack = 8;
  void ExpectNoThreadOrHandleLeft() {
    int threads = 0;
    DWORD handles = 0;
    EXPECT_TRUE(kt_test::AwaitedState(
        [&] {
          threads = ThreadCount();
          handles = kt_test::OpenHandleCount();
          return threads <= threadsBefore && handles <= handlesBefore + kHandleSlack;
        },
        "the batch's threads to end and its handles to be closed"))
        << "threads " << threadsBefore << " -> " << threads << ", handles " << handlesBefore << " -> " << handles;
  }
  static std::vector<int32_t> Range(int from, int to) {
    std::vector<int32_t> r;
    for (int i = from; i <= to; ++i) r.push_back(i);
    return r;
  }

  VarrowToPluginScannerInterface* plugin = nullptr;
  std::string serial, images;
  int threadsBefore = 0;
  DWORD handlesBefore = 0;
};

TEST_F(OlderPluginBatch, TenDocumentsBecomeItemsWithCodeLinesAndImages) {
  Ready();
  CountThreadsAndHandles();
  Load(10);
  ASSERT_TRUE(plugin->StartFeeding(serial.c_str(), 0, 10));
  ASSERT_TRUE(WaitFor([&] {
    return host.HasCall("DeviceIsIdle(" + serial + ")") && host.CallsStartingWith("ItemFinished(").size() >= 10;
  }));
  ExpectNoThreadOrHandleLeft();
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
    const std::string unixPath = kt_test::UnixPath(kt_test::Widen(f));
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
  CountThreadsAndHandles();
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
  ExpectNoThreadOrHandleLeft();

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
  ExpectNoThreadOrHandleLeft();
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
  CountThreadsAndHandles();
  Load(3, 0, 2);
  ASSERT_TRUE(plugin->StartFeeding(serial.c_str(), 0, 0));
  ASSERT_TRUE(WaitFor([&] { return !host.CallsStartingWith("StartedExceptionHandling(").empty(); }));
  const std::string report = host.CallsStartingWith("StartedExceptionHandling(")[0];
  XmlFileInfo d;
  ASSERT_TRUE(d.ParseString(report.substr(report.find(',') + 1, report.size() - report.find(',') - 2).c_str()));
  // A vanished scanner, whatever status the driver's read ended with.
  EXPECT_STREQ("VDX_NODEVICE", d.GetValue("/Exception/OEM_Error/Name"));
  EXPECT_STREQ("ExceptionTransportOffLine", d.GetValue("/Exception/Type"));
  EXPECT_STREQ("7", d.GetValue("/Exception/Severity"));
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
  ExpectNoThreadOrHandleLeft();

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

// An open cover, and the scanner taken away between two host calls: the batch each starts ends
// in the exception of its row (a cover that is open, a scanner that is not there). Processed, the
// first stops feeding and, the cover closed, the next batch feeds every document; the second asks
// to be disconnected.
TEST_F(OlderPluginBatch, CoverOpenOrUnpluggedBeforeABatch) {
  const struct {
    const char* name;
    bool unplugged;
    const char* status;
    const char* type;
    const char* severity;
  } cases[] = {{"cover open", false, "VDX_COVEROPEN", "ExceptionCoverOpen", "1"},
               {"unplugged", true, "VDX_NODEVICE", "ExceptionTransportOffLine", "7"}};
  Ready();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Load(2);
    if (c.unplugged) device->SetGone(true);
    else device->SetSensorBits(1u << 2);
    plugin->StartFeeding(serial.c_str(), 0, 0);
    ASSERT_TRUE(WaitFor([&] { return !host.CallsStartingWith("StartedExceptionHandling(").empty(); }));
    const std::string report = host.CallsStartingWith("StartedExceptionHandling(")[0];
    XmlFileInfo d;
    ASSERT_TRUE(d.ParseString(report.substr(report.find(',') + 1, report.size() - report.find(',') - 2).c_str()));
    EXPECT_STREQ(c.status, d.GetValue("/Exception/OEM_Error/Name"));
    EXPECT_STREQ(c.type, d.GetValue("/Exception/Type"));
    EXPECT_STREQ(c.severity, d.GetValue("/Exception/Severity"));
    device->SetSensorBits(0);
    bool handled = false;
    AString unused;
    ASSERT_TRUE(plugin->ExceptionProcessing(serial.c_str(), handled, unused));
    ASSERT_TRUE(plugin->ExceptionProcessed(serial.c_str()));
    EXPECT_TRUE(Documents().empty());
    if (c.unplugged) {
      ASSERT_TRUE(WaitFor([&] { return host.HasCall("RequestPluginDisconnect()"); }));
      EXPECT_TRUE(host.CallsStartingWith("FeedingStopped(").empty());
      device->SetGone(false);
      continue;
    }
    ASSERT_TRUE(WaitFor([&] { return host.HasCall("DeviceIsIdle(" + serial + ")"); }));
    EXPECT_TRUE(host.HasCall("FeedingStopped(" + serial + ",0,8)"));
    host.ClearCalls();
    ASSERT_TRUE(plugin->StartFeeding(serial.c_str(), 0, 0));
    ASSERT_TRUE(WaitFor([&] { return host.HasCall("DeviceIsIdle(" + serial + ")"); }));
    EXPECT_EQ(std::vector<int32_t>({1, 2}), Documents());
    host.ClearCalls();
  }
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

// Between batches a status read (a hopper question, the end of a jam's exception) draws the next
// document into the feed path; what the host calls next before it feeds again (the device
// question, a new start-up, new options) must leave it there. Every document is fed once and
// reaches the host in its batch.
TEST_F(OlderPluginBatch, AStatusReadBetweenBatchesLosesNoDocument) {
  Ready();
  const auto loadDocuments = [&](std::initializer_list<int> numbers, int jamAt = 0) {
    std::vector<kt_emu::DocumentSpec> documents;
    for (int n : numbers) {
      documents.emplace_back();
      documents.back().number = n;
      documents.back().codeLine = kt_emu::DefaultCodeLine(n);
      if (n == jamAt) documents.back().jamCode = "P004";
    }
    device->LoadHopper(documents);
  };
  const auto options = [&] {
    ASSERT_TRUE(plugin->PrepareToChangeOptions(serial.c_str()));
    ASSERT_TRUE(plugin->EnableOptions(serial.c_str(), "<GenericOptions/>", "<UniqueOptions/>"));
  };
  struct Case {
    const char* between;
    std::function<void()> call;
  };
  const std::vector<Case> cases = {
      {"AreDevicesAttached and EnableOptions",
       [&] {
         EXPECT_EQ(1, plugin->AreDevicesAttached());
         options();
       }},
      {"EnableOptions", options},
      {"InitializeDevices and EnableOptions", [&] { Connect(); }},
  };
  int number = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.between);
    loadDocuments({number, number + 1});
    const uint64_t fedBefore = device->Counters().documentsFed;
    EXPECT_EQ("false", Ask("IsHopperEmpty"));
    c.call();
    host.ClearCalls();
    ASSERT_TRUE(plugin->StartFeeding(serial.c_str(), 0, 0));
    ASSERT_TRUE(WaitFor([&] { return host.HasCall("DeviceIsIdle(" + serial + ")"); }));
    EXPECT_EQ(std::vector<int32_t>({number, number + 1}), Documents());
    EXPECT_EQ(2u, device->Counters().documentsFed - fedBefore);
    EXPECT_EQ(0u, device->HopperCount());
    number += 2;
  }

  // A jam: the end of its exception reads the status and draws the document after the jammed
  // one in; new options follow before the next batch.
  SCOPED_TRACE("the end of a jam's exception, then EnableOptions");
  loadDocuments({number, number + 1, number + 2}, number + 1);
  host.ClearCalls();
  ASSERT_TRUE(plugin->StartFeeding(serial.c_str(), 0, 0));
  ASSERT_TRUE(WaitFor([&] { return !host.CallsStartingWith("StartedExceptionHandling(").empty(); }));
  bool handled = false;
  AString unused;
  ASSERT_TRUE(plugin->ExceptionProcessing(serial.c_str(), handled, unused));
  ASSERT_TRUE(plugin->ExceptionProcessed(serial.c_str()));
  ASSERT_TRUE(WaitFor([&] { return host.HasCall("DeviceIsIdle(" + serial + ")"); }));
  std::vector<int32_t> fed = Documents();
  options();
  host.ClearCalls();
  ASSERT_TRUE(plugin->StartFeeding(serial.c_str(), 0, 0));
  ASSERT_TRUE(WaitFor([&] { return host.HasCall("DeviceIsIdle(" + serial + ")"); }));
  const std::vector<int32_t> next = Documents();
  fed.insert(fed.end(), next.begin(), next.end());
  EXPECT_EQ(std::vector<int32_t>({number, number + 2}), fed);
  EXPECT_EQ(0u, device->HopperCount());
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


namespace {

// The driver settings in a result log: "NAME VALUE STATUS" per VdxParSet the wrapper logged, the
// addresses of callbacks and texts shown as <address>.
std::vector<std::string> DriverSettings(const std::vector<std::string>& results) {
  const std::string head = "result: BrenvikApiWrapper::VdxParSet(";
  const std::vector<std::string> addresses = {"VDXP_LOGGING_CALLBACK_FUNC", "VDXP_LOADCALLBACK_FUNC", "VDXP_CALLBACK_FUNC",
                                              "VDXP_IMPCUPAS1", "VDXP_DEBUG_LOGGING_DIRECTORYA"};
  std::vector<std::string> settings;
  for (const std::string& r : results) {
    const size_t comma = r.find(", ", head.size()), close = r.find(") returned ", head.size());
    if (r.compare(0, head.size(), head) != 0 || comma == std::string::npos || close == std::string::npos) continue;
    const std::string name = r.substr(head.size(), comma - head.size());
    const bool address = std::find(addresses.begin(), addresses.end(), name) != addresses.end();
    settings.push_back(name + " " + (address ? "<address>" : r.substr(comma + 2, close - comma - 2)) + " " +
                       r.substr(close + 11));
  }
  return settings;
}

// Option enabling through the real driver: for each option document, every setting in its order
// with the driver's answer. The driver refuses a few: the text-enhancement brightness of 0 that an
// absent option gives (its range starts at 1), a front contrast other than 0 while the last window
// set is a rear one, and MICR levels the emulated scanner's reader does not offer.
TEST_F(OlderPluginBatch, OptionSettingsThroughTheRealDriver) {
  // The driver takes the OCR settings when it finds its OCR engine.
  ASSERT_TRUE(CopyBin(L"ocr\\ZODoderer.dll", program + L"\\API Files\\ZodOderer.dll"));
  plugin = host.Plugin();
  ASSERT_TRUE(plugin->InitializePlugin(InitializeXml(Narrow(program)).c_str()));
  ASSERT_TRUE(plugin->InitializeDevices());
  AString configuration;
  ASSERT_TRUE(plugin->GetDeviceConfiguration("", configuration));
  serial = device->State().Serial();
  const std::vector<std::string> trace = {"VDXP_DEBUG_LOGGING 0 VDX_OK", "VDXP_LOGGING_SILENT_ON_IDLE 0 VDX_OK",
                                          "VDXP_PREVENT_FIRMUPDATE 0 VDX_OK", "VDXP_HIDE_LOADING 0 VDX_OK"};
  const std::vector<std::string> micr = {"VDXP_MICR 1 VDX_OK", "VDXP_MICR_REMOVE_SPACE 0 VDX_OK", "VDXP_MICR_FONT 13 VDX_OK",
                                         "VDXP_MICR_SENSITIVITY_LEVEL 0 VDX_OK", "VDXP_MICR_PLURALITY_LEVEL 0 VDX_OK"};
  const std::vector<std::string> imaging = {
      "VDXP_WINDOWCOUNT_FRONT 1 VDX_OK", "VDXP_FEEDER 1 VDX_OK", "VDXP_JPEGQUALITY 75 VDX_OK", "VDXP_WINDOW 0 VDX_OK",
      "VDXP_EDGEEMPHASIS 3 VDX_OK", "VDXP_BACK_BRIGHTNESS 128 VDX_OK", "VDXP_FRONT_BRIGHTNESS 128 VDX_OK",
      "VDXP_AUTOSIZE 1 VDX_OK", "VDXP_NEGATIVE 0 VDX_OK", "VDXP_DESKEW 0 VDX_OK", "VDXP_BACKGROUNDERASE 0 VDX_OK"};
  const std::vector<std::string> frontBitonal = {"VDXP_WINDOW 1 VDX_OK", "VDXP_MODE 11 VDX_OK",
                                                 "VDX_TEXTENHANCE_BRIGHTNESS 128 VDX_OK", "VDXP_XRESOLUTION 200 VDX_OK",
                                                 "VDXP_YRESOLUTION 200 VDX_OK", "VDXP_NEGATIVE2 0 VDX_OK"};
  const std::vector<std::string> ocr = {
      "VDXP_WINDOW 0 VDX_OK", "VDXP_OCR 1 VDX_OK", "VDXP_OCR_POS_ORIGIN 513 VDX_OK", "VDXP_OCR_XPOS 0 VDX_OK",
      "VDXP_OCR_WIDTH 0 VDX_OK", "VDXP_OCR_LENGTH 6 VDX_OK", "VDXP_OCR_YPOS 0 VDX_OK", "VDXP_OCR_FONT 20 VDX_OK",
      "VDXP_OCR_REMOVE_SPACE 0 VDX_OK"};
  auto join = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  struct Fixture {
    const char* name;
    std::string generic, unique;
    std::vector<std::string> settings;
  };
  const std::vector<Fixture> fixtures = {
      {"empty documents: every default", "<GenericOptions/>", "<UniqueOptions/>",
       join({trace, micr, imaging, {"VDXP_FEEDER 0 VDX_OK", "VDXP_WINDOWCOUNT_BACK 0 VDX_OK"}, frontBitonal,
             {"VDXP_BACK_CONTRAST 0 VDX_OK", "VDXP_FRONT_CONTRAST 0 VDX_OK", "VDXP_IMPRINTER 0 VDX_OK",
              "VDXP_ADDON 0 VDX_OK", "VDXP_CALLBACK_FUNC <address> VDX_OK", "VDXP_DBLFEEDINFRAREDLED 0 VDX_OK"},
             ocr})},
      {"front bitonal TIFF, rear grayscale JPEG, the endorser",
       "<GenericOptions><OptionalDevices><NeedImaging>true</NeedImaging><NeedFrontImage1>true</NeedFrontImage1>"
       "<NeedRearImage2>true</NeedRearImage2><NeedRearEndorser>true</NeedRearEndorser></OptionalDevices></GenericOptions>",
       "<UniqueOptions><FrontBitonalImage><ImageFormat>TIFF</ImageFormat><Resolution>200</Resolution></FrontBitonalImage>"
       "<RearGrayscaleImage><ImageFormat>JPEG</ImageFormat><Resolution>100</Resolution></RearGrayscaleImage></UniqueOptions>",
       join({trace, micr, imaging, {"VDXP_WINDOWCOUNT_BACK 1 VDX_OK"}, frontBitonal,
             {"VDXP_WINDOW -1 VDX_OK", "VDXP_MODE 4 VDX_OK", "VDXP_XRESOLUTION 100 VDX_OK", "VDXP_YRESOLUTION 100 VDX_OK",
              "VDXP_NEGATIVE2 0 VDX_OK", "VDXP_BACK_CONTRAST 0 VDX_OK", "VDXP_FRONT_CONTRAST 0 VDX_OK",
              "VDXP_IMPRINTER 1 VDX_OK", "VDXP_IMPYPOSFROM 0 VDX_OK", "VDXP_IMPYPOS 40 VDX_OK", "VDXP_IMPCHARROT 0 VDX_OK",
              "VDXP_IMPCHARFONT 1 VDX_OK", "VDXP_IMPCUPAS1 <address> VDX_OK", "VDXP_ADDON 0 VDX_OK",
              "VDXP_CALLBACK_FUNC <address> VDX_OK", "VDXP_DBLFEEDINFRAREDLED 0 VDX_OK"},
             ocr})},
      {"every step with values of its own",
       "<GenericOptions><OptionalDevices><NeedImaging>true</NeedImaging><NeedFrontImage1>true</NeedFrontImage1>"
       "<NeedFrontImage2>true</NeedFrontImage2><NeedFrontImage3>true</NeedFrontImage3><NeedRearImage3>true</NeedRearImage3>"
       "<BWTiffCompliance>X9.100-181ToughTiff</BWTiffCompliance><NeedRearEndorser>true</NeedRearEndorser>"
       "<NeedDoubleDocDetection>true</NeedDoubleDocDetection><NeedIQA>true</NeedIQA></OptionalDevices>"
       "<Logging><IncludeOEMLogging>true</IncludeOEMLogging></Logging><OcrReader1><Right>100</Right><Width>50</Width>"
       "<Height>40</Height><VerticalCenter>60</VerticalCenter><Font>OCRB</Font></OcrReader1></GenericOptions>",
       "<UniqueOptions><General><EnableBrenvikTrace>OutputDebugString</EnableBrenvikTrace>"
       "<SilentLoggingOnIdle>true</SilentLoggingOnIdle><HideUpgradingView>true</HideUpgradingView>"
       "<DFDThicknessReference>150</DFDThicknessReference><DFDThicknessReferenceMin>50</DFDThicknessReferenceMin>"
       "<MaximumDocumentLength>2000</MaximumDocumentLength></General>"
       "<MICR><Font>CMC7</Font><RemoveSpaces>true</RemoveSpaces><Sensitivity>3</Sensitivity><Plurality>2</Plurality></MICR>"
       "<Imaging><ImageFormat>JPEG</ImageFormat><JpegQuality>90</JpegQuality><EdgeEmphasis>1</EdgeEmphasis>"
       "<BackBrightness>120</BackBrightness><FrontBrightness>140</FrontBrightness><Autosize>false</Autosize>"
       "<Negative>true</Negative><Deskew>true</Deskew><BackgroundErase>true</BackgroundErase>"
       "<BackContrast>5</BackContrast><FrontContrast>6</FrontContrast></Imaging>"
       "<FrontBitonalImage><ImageFormat>TIFF</ImageFormat><Resolution>300</Resolution><ImageMode>Dither</ImageMode></FrontBitonalImage>"
       "<FrontGrayscaleImage><ImageFormat>JPG</ImageFormat><Resolution>120</Resolution><ImageMode>4Bit</ImageMode></FrontGrayscaleImage>"
       "<FrontColorImage><ImageFormat>BMP</ImageFormat><Resolution>300</Resolution></FrontColorImage>"
       "<RearColorImage><ImageFormat>JPEG</ImageFormat><Resolution>200</Resolution><Negative>true</Negative></RearColorImage>"
       "<Endorser><PrintSide>trailedge</PrintSide><YPosition>200</YPosition><Font>Normal</Font>"
       "<PageCountIncrement>3</PageCountIncrement></Endorser>"
       "<VirtualEndorsement><Mode>On</Mode><XPosition>10</XPosition><YPosition>20</YPosition><Font>SmallHighQuality</Font>"
       "<Rotation>90</Rotation><PageCountIncrement>2</PageCountIncrement></VirtualEndorsement>"
       "<OCR><RemoveSpaces>true</RemoveSpaces><Filter>upper | numeric</Filter></OCR></UniqueOptions>",
       {"VDXP_DEBUG_LOGGING 1 VDX_OK", "VDXP_LOGGING_CALLBACK 1 VDX_OK", "VDXP_LOGGING_CALLBACK_FUNC <address> VDX_OK",
        "VDXP_LOGGING_SILENT_ON_IDLE 1 VDX_OK", "VDXP_PREVENT_FIRMUPDATE 0 VDX_OK", "VDXP_HIDE_LOADING 1 VDX_OK",
        "VDXP_LOADCALLBACK_FUNC <address> VDX_OK",
        "VDXP_MICR 1 VDX_OK", "VDXP_MICR_REMOVE_SPACE 1 VDX_OK", "VDXP_MICR_FONT 7 VDX_OK",
        "VDXP_MICR_SENSITIVITY_LEVEL 3 VDX_BADPARM", "VDXP_MICR_PLURALITY_LEVEL 2 VDX_BADPARM",
        "VDXP_WINDOWCOUNT_FRONT 3 VDX_OK", "VDXP_FEEDER 1 VDX_OK", "VDXP_JPEGQUALITY 90 VDX_OK", "VDXP_WINDOW 0 VDX_OK",
        "VDXP_EDGEEMPHASIS 1 VDX_OK", "VDXP_BACK_BRIGHTNESS 120 VDX_OK", "VDXP_FRONT_BRIGHTNESS 140 VDX_OK",
        "VDXP_AUTOSIZE 0 VDX_OK", "VDXP_NEGATIVE 1 VDX_OK", "VDXP_DESKEW 2 VDX_OK", "VDXP_BACKGROUNDERASE 1 VDX_OK",
        "VDXP_WINDOWCOUNT_BACK 1 VDX_OK",
        // front bitonal (300 dpi made 200 by the X9.100-181 rule), front grayscale, front colour (300 made
        // 100), rear colour
        "VDXP_WINDOW 1 VDX_OK", "VDXP_MODE 2 VDX_OK", "VDXP_XRESOLUTION 200 VDX_OK", "VDXP_YRESOLUTION 200 VDX_OK",
        "VDXP_NEGATIVE2 0 VDX_OK",
        "VDXP_WINDOW 2 VDX_OK", "VDXP_MODE 3 VDX_OK", "VDXP_XRESOLUTION 120 VDX_OK", "VDXP_YRESOLUTION 120 VDX_OK",
        "VDXP_NEGATIVE2 0 VDX_OK",
        "VDXP_WINDOW 3 VDX_OK", "VDXP_MODE 8 VDX_OK", "VDXP_XRESOLUTION 100 VDX_OK", "VDXP_YRESOLUTION 100 VDX_OK",
        "VDXP_NEGATIVE2 0 VDX_OK",
        "VDXP_WINDOW -1 VDX_OK", "VDXP_MODE 8 VDX_OK", "VDXP_XRESOLUTION 200 VDX_OK", "VDXP_YRESOLUTION 200 VDX_OK",
        "VDXP_NEGATIVE2 1 VDX_OK",
        "VDXP_BACK_CONTRAST 5 VDX_OK", "VDXP_FRONT_CONTRAST 6 VDX_BADPARM",
        "VDXP_IMPRINTER 1 VDX_OK", "VDXP_IMPYPOSFROM 1 VDX_OK", "VDXP_IMPYPOS 80 VDX_OK", "VDXP_IMPCHARROT 0 VDX_OK",
        "VDXP_IMPCHARFONT 0 VDX_OK", "VDXP_IMPCUPAS1 <address> VDX_OK",
        "VDXP_ADDON 1 VDX_OK", "VDXP_ADDONYPOS 20 VDX_OK", "VDXP_ADDONXPOS 10 VDX_OK", "VDXP_ADDONCHARROT 1 VDX_OK",
        "VDXP_ADDONCHARFONT 32 VDX_OK", "VDXP_ADDONCUPA1 2 VDX_OK",
        "VDXP_CALLBACK_FUNC <address> VDX_OK", "VDXP_DBLFEEDINFRAREDLED 1 VDX_OK", "VDXP_DFD_THICKNESS_REFERENCE 150 VDX_OK",
        "VDXP_DFD_THICKNESS_REFERENCE_MIN 50 VDX_OK", "VDXP_MAXDOCUMENT_LENGTH 2000 VDX_OK",
        "VDXP_WINDOW 0 VDX_OK", "VDXP_OCR 1 VDX_OK", "VDXP_OCR_POS_ORIGIN 513 VDX_OK", "VDXP_OCR_XPOS 100 VDX_OK",
        "VDXP_OCR_WIDTH 50 VDX_OK", "VDXP_OCR_LENGTH 40 VDX_OK", "VDXP_OCR_YPOS 40 VDX_OK", "VDXP_OCR_FONT 2 VDX_OK",
        "VDXP_OCR_REMOVE_SPACE 1 VDX_OK", "VDXP_OCR_CHARFILTER 6 VDX_OK",
        "VDXP_WINDOW 0 VDX_OK", "VDXP_IQA_BRIGHTNESS 1 VDX_OK", "VDXP_IQA_FILESIZE 1 VDX_OK"}},
  };
  for (const Fixture& f : fixtures) {
    ASSERT_TRUE(plugin->PrepareToChangeOptions(serial.c_str())) << f.name;
    host.ClearCalls();
    ASSERT_TRUE(plugin->EnableOptions(serial.c_str(), f.generic.c_str(), f.unique.c_str())) << f.name;
    const std::vector<std::string> sent = DriverSettings(host.CallsStartingWith("result: BrenvikApiWrapper::VdxParSet("));
    EXPECT_EQ(f.settings.size(), sent.size()) << f.name;
    for (size_t i = 0; i < f.settings.size() && i < sent.size(); ++i) {
      EXPECT_EQ(f.settings[i], sent[i]) << f.name << ", setting " << i;
    }
  }
}

}  // namespace
