// The whole road of start-up and options: the host stand-in loads the plug-in, the plug-in loads
// the real driver library from "API Files" under the program folder, the real scanner layer
// beside it drives the emulated scanner behind our still-image service. The scanner model comes
// from KT_EMULATOR_MODEL.
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "api_files.h"
#include "kt_host_stand_in.h"
#include "emulator_env.h"
#include "export_table.h"
#include "hang_guard.h"
#include "host_tools.h"
#include "process_start.h"
#include "text_convert.h"

namespace {

using kt_test::Narrow;

std::string Model() {
  char model[32] = {};
  GetEnvironmentVariableA("KT_EMULATOR_MODEL", model, sizeof model);
  return model;
}

bool CopyBin(const std::wstring& file, const std::wstring& to) {
  return CopyFileW(kt_test::BinPath(file).c_str(), to.c_str(), FALSE) != FALSE;
}

std::string Group(const std::string& name, const std::string& inner) { return "<" + name + ">" + inner + "</" + name + ">"; }

// The generic options of a host that asks for the front image alone.
std::string FrontImageOnly() {
  return Group("GenericOptions",
               Group("OptionalDevices", Group("NeedImaging", "true") + Group("NeedFrontImage1", "true")));
}

// Whether `lines` holds lines starting with each of `prefixes`, in this order.
bool InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& prefixes, std::string* missing) {
  size_t next = 0;
  for (const std::string& line : lines)
    if (next < prefixes.size() && line.compare(0, prefixes[next].size(), prefixes[next]) == 0) ++next;
  if (next < prefixes.size()) *missing = prefixes[next];
  return next == prefixes.size();
}

class PluginEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    device = ServiceDevice(L"sti.dll");
    ASSERT_NE(nullptr, device) << "the emulator's sti.dll was not loaded";
    ASSERT_EQ(Model(), device->Profile().product);
    program = kt_test::MakeTempDir(L"plugin-e2e");
    data = kt_test::MakeTempDir(L"plugin-e2e-data");
    ASSERT_TRUE(kt_test::CopyApiFiles(program));
    // The recognition engine beside the driver makes OCR available.
    ASSERT_TRUE(CopyBin(L"ocr\\ZODoderer.dll", program + L"\\API Files\\ZodOderer.dll"));
    std::string error;
    ASSERT_TRUE(host.Load(kt_test::BinPath(L"Brenvik-KT40KT70KTS1.dll"), &error)) << error;
    ASSERT_EQ("1", host.Invoke({"InitializeDll"}));
    host.HandOverCallbacks();
  }
  void TearDown() override {
    if (host.Module()) host.Invoke({"DeInitializeDll"});
    host.Unload();
  }
  std::string InitializeXml(bool oemLogging) const {
    return "<InitializePlugin><LocalDataDirectory>" + Narrow(data) + "</LocalDataDirectory><LocalProgramDirectory>" +
           Narrow(program) + "</LocalProgramDirectory><OEMLoggingEnabled>" + (oemLogging ? "true" : "false") +
           "</OEMLoggingEnabled></InitializePlugin>";
  }
  // The driver the plug-in loaded, and one of its exports.
  FARPROC DriverExport(const char* name) const {
    HMODULE driver = GetModuleHandleW((program + L"\\API Files\\VeskOsprin.dll").c_str());
    return driver ? GetProcAddress(driver, name) : nullptr;
  }

  kt_emu::ScannerDevice* device = nullptr;
  std::wstring program, data;
  kt_host::HostStandIn host;
};

}  // namespace

TEST_F(PluginEndToEnd, StartUpConfigurationAndOptions) {
  const std::string model = Model();
  const bool s1 = model == "KT-S1";
  device->Recorder().Clear();
  ASSERT_EQ("1", host.Invoke({"InitializePlugin", InitializeXml(true)}));
  ASSERT_EQ("1", host.Invoke({"InitializeDevices"}));
  const std::string serial = device->State().Serial();
  ASSERT_FALSE(serial.empty());
  EXPECT_EQ(1u, host.CountCalls("DeviceConnected"));
  bool connected = false;
  for (const std::string& line : host.Lines())
    connected |= line.find("< DeviceConnected(\"" + serial + "\")") != std::string::npos;
  EXPECT_TRUE(connected) << serial;
  EXPECT_EQ(1u, host.CountCalls("DevicesInitialized"));
  EXPECT_EQ(0u, host.CountCalls("RequestPluginDisconnect"));
  // The driver's log lines reach the host.
  EXPECT_LT(0u, host.CountCalls("SendOEMLoggingMessage"));
  // The probe's commands, in order.
  std::string missing;
  EXPECT_TRUE(InOrder(CommandLines(*device),
                      {"00 00 00 00 00 00", "12 00 00 00", "12 01 F0 00", "28 00 8C 00 00 02", "15 ", "28 00 8C 00 00 00"},
                      &missing))
      << missing;

  const std::string configuration = host.Invoke({"GetDeviceConfiguration", serial});
  ASSERT_EQ("1 ", configuration.substr(0, 2));
  EXPECT_EQ(model, kt_host::ElementText(configuration, "Model"));
  EXPECT_EQ(serial, kt_host::ElementText(configuration, "SerialNumber"));
  std::string revision = device->Profile().revision;
  while (!revision.empty() && revision.back() == ' ') revision.pop_back();
  EXPECT_EQ(revision, kt_host::ElementText(configuration, "FirmwareVersion"));
  EXPECT_EQ(s1 ? "5" : "3", kt_host::ElementText(configuration, "FrontImageCount"));
  EXPECT_EQ(s1, configuration.find("UltravioletImage1") != std::string::npos);
  const std::string catalogue = host.Invoke({"GetUniqueOptionsSupported", serial});
  EXPECT_EQ(s1, catalogue.find("FrontUVGrayscaleImage") != std::string::npos);

  // Options: front bitonal and grayscale, rear colour; a gamma curve; the CMC-7 font; an OCR zone.
  FILE* f = _wfopen((data + L"\\curve.txt").c_str(), L"wb");
  ASSERT_NE(nullptr, f);
  fprintf(f, "inverse\n256\n");
  for (int i = 0; i < 256; ++i) fprintf(f, "%d\n", 255 - i);
  fclose(f);
  const std::string generic = Group(
      "GenericOptions",
      Group("OptionalDevices", Group("NeedImaging", "true") + Group("NeedFrontImage1", "true") +
                                   Group("NeedFrontImage2", "true") + Group("NeedRearImage3", "true")) +
          Group("OcrReader1", Group("Right", "12") + Group("Width", "120") + Group("Height", "10") +
                                  Group("VerticalCenter", "30") + Group("Font", "OCRA")));
  const std::string unique = Group(
      "UniqueOptions", Group("MICR", Group("Font", "CMC7")) + Group("GammaCurves", Group("FrontGray", "curve.txt")) +
                           Group("FrontBitonalImage", Group("ImageFormat", "TIFF") + Group("ImageMode", "Dither")) +
                           Group("FrontGrayscaleImage", Group("ImageFormat", "JPEG") + Group("Resolution", "300")) +
                           Group("RearColorImage", Group("ImageFormat", "JPEG") + Group("Resolution", "100")));
  ASSERT_EQ("1", host.Invoke({"PrepareToChangeOptions", serial}));
  ASSERT_EQ("1", host.Invoke({"EnableOptions", serial, generic, unique}));
  EXPECT_EQ(1u, host.CountCalls("OptionsEnabled"));

  using ParGet = int(__stdcall*)(int, void*);
  using ParSet = int(__stdcall*)(int, intptr_t);
  auto get = reinterpret_cast<ParGet>(DriverExport("VdxParGet"));
  auto set = reinterpret_cast<ParSet>(DriverExport("VdxParSet"));
  ASSERT_TRUE(get && set);
  auto value = [&](int id) {
    int32_t v = -12345;
    EXPECT_EQ(0, get(id, &v)) << id;
    return v;
  };
  EXPECT_EQ(2, value(184));   // front windows
  EXPECT_EQ(1, value(185));   // rear windows
  EXPECT_EQ(7, value(170));   // MICR font CMC-7
  ASSERT_EQ(0, set(183, 1));
  EXPECT_EQ(1, value(188));   // OCR on
  EXPECT_EQ(12, value(190));  // OCR zone, of the front window
  EXPECT_EQ(120, value(192));
  EXPECT_EQ(10, value(193));
  EXPECT_EQ(25, value(191));
  EXPECT_EQ(1, value(59));  // gamma correction on
  const struct {
    int32_t window, mode, resolution;
  } windows[] = {{1, 2, 200}, {2, 4, 300}, {-1, 8, 100}};
  for (const auto& w : windows) {
    ASSERT_EQ(0, set(183, w.window));
    EXPECT_EQ(w.mode, value(22)) << w.window;
    EXPECT_EQ(w.resolution, value(6)) << w.window;
    EXPECT_EQ(w.resolution, value(7)) << w.window;
  }
  ASSERT_EQ(0, set(183, 0));
  int32_t table[256] = {};
  ASSERT_EQ(0, get(238, table));
  for (int i = 0; i < 256; ++i) EXPECT_EQ(255 - i, table[i]) << i;
  EXPECT_TRUE(host.Faults().empty());
}

// A batch on the whole road: each emulated document becomes a host item with its code line in the
// host's letters and the images asked for, and the empty hopper ends the batch.
TEST_F(PluginEndToEnd, ABatchBecomesHostItems) {
  std::vector<kt_emu::DocumentSpec> documents(3);
  for (int i = 0; i < 3; ++i) {
    documents[size_t(i)].number = i + 1;
    documents[size_t(i)].codeLine = kt_emu::DefaultCodeLine(i + 1);
  }
  device->LoadHopper(documents);
  ASSERT_EQ("1", host.Invoke({"InitializePlugin", InitializeXml(false)}));
  ASSERT_EQ("1", host.Invoke({"InitializeDevices"}));
  const std::string serial = device->State().Serial();
  const std::string generic = Group(
      "GenericOptions", Group("OptionalDevices", Group("NeedImaging", "true") + Group("NeedFrontImage1", "true") +
                                                     Group("NeedRearImage2", "true")));
  const std::string unique = Group(
      "UniqueOptions", Group("FrontBitonalImage", Group("ImageFormat", "TIFF") + Group("Resolution", "200")) +
                           Group("RearGrayscaleImage", Group("ImageFormat", "JPEG") + Group("Resolution", "100")));
  ASSERT_EQ("1", host.Invoke({"PrepareToChangeOptions", serial}));
  ASSERT_EQ("1", host.Invoke({"EnableOptions", serial, generic, unique}));
  host.ClearRecords();
  ASSERT_EQ("1", host.Invoke({"StartFeeding", serial, "0", "0"}));
  ASSERT_TRUE(host.WaitForCalls("DeviceIsIdle", 1, 600000));
  EXPECT_EQ(3u, host.CountCalls("NewItemEx"));
  EXPECT_EQ(3u, host.CountCalls("ItemFinished"));
  std::vector<std::string> micr, stops;
  for (const kt_host::CallRecord& r : host.Records()) {
    if (r.name == "NewItemEx") micr.push_back(kt_host::ElementText(r.line, "MICR1"));
    if (r.name == "FeedingStopped") stops.push_back(r.line.substr(r.line.find('(')));
  }
  EXPECT_EQ(std::vector<std::string>({"(\"" + serial + "\", 0, 1)"}), stops);
  // The emulator's code line U000001U T123456780T 9876543210U: on-us c, transit d.
  ASSERT_EQ(3u, micr.size());
  EXPECT_EQ("c000001c d123456780d 9876543210c", micr[0]);
  EXPECT_EQ("c000003c d123456780d 9876543210c", micr[2]);
  const std::vector<kt_host::HostStandIn::Image> images = host.Images();
  ASSERT_EQ(12u, images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    const bool front = i % 2 == 0;
    ASSERT_LT(4u, images[i].data.size()) << i;
    EXPECT_EQ(front ? "Front" : "Rear", kt_host::ElementText(images[i].xml, "Side")) << i;
    char head[64];
    snprintf(head, sizeof head, "%u bytes: %02x %02x %02x %02x", unsigned(images[i].data.size()), images[i].data[0],
             images[i].data[1], images[i].data[2], images[i].data[3]);
    if (front)
      EXPECT_EQ(0, memcmp(images[i].data.data(), "II*\0", 4)) << i << " " << head;
    else
      EXPECT_TRUE(images[i].data[0] == 0xFF && images[i].data[1] == 0xD8) << i << " " << head;
  }
  for (int i = 1; i <= 3; ++i) EXPECT_EQ("1", host.Invoke({"ItemCompleted", serial, std::to_string(i)}));
  EXPECT_TRUE(host.Faults().empty());
}

// Batches on the whole road with one plug-in brought up once for them all: the document flow at
// the ends of a batch, the emulator's faults as host exceptions, images as asked, pass-through
// replies from fed items. Each case feeds a few documents; the hopper of one batch may leave
// documents for the next, and no document may be lost or fed twice on the way.
namespace {

const uint32_t kBound = 600000;  // a hang guard only

struct Outcome {
  std::string end;                   // DeviceIsIdle or RequestPluginDisconnect
  std::vector<int> documents;        // per NewItemEx: the document number in its code line
  std::vector<std::string> finished; // per ItemFinished: "N 2" (in the pocket) or "N 4" (deleted)
  std::vector<std::string> stops;    // FeedingStopped: "source, reason"
  std::vector<std::string> exceptions;  // StartedExceptionHandling documents
  std::vector<std::string> handled;     // ExceptionProcessing results: "answer flag text"
  std::vector<std::string> names;    // "< Callback" or "> EntryPoint", in order
  std::vector<std::string> lines;
  std::vector<kt_host::HostStandIn::Image> images;
  // Whether a deleted item was finished before the host started processing the exception.
  bool deletedEarly = false;
  int InPocket() const {
    int n = 0;
    for (const std::string& f : finished) n += f.size() > 2 && f.compare(f.size() - 2, 2, " 2") == 0;
    return n;
  }
};

// The document number in a host code line "c00000Nc d123456780d 9876543210c" (0 when none).
int DocumentOf(const std::string& micr) {
  return micr.size() > 7 && micr[0] == 'c' ? atoi(micr.substr(1, 6).c_str()) : 0;
}

std::vector<kt_emu::DocumentSpec> Documents(int first, int count) {
  std::vector<kt_emu::DocumentSpec> documents(size_t(count > 0 ? count : 0));
  for (int i = 0; i < count; ++i) {
    documents[size_t(i)].number = first + i;
    documents[size_t(i)].codeLine = kt_emu::DefaultCodeLine(first + i);
  }
  return documents;
}

class PluginBatches : public testing::Test {
 public:
  static void SetUpTestSuite() {
    device = ServiceDevice(L"sti.dll");
    if (!device) return;
    program = kt_test::MakeTempDir(L"plugin-batches");
    data = kt_test::MakeTempDir(L"plugin-batches-data");
    if (!kt_test::CopyApiFiles(program)) return;
    host = new kt_host::HostStandIn;
    std::string error;
    if (!host->Load(kt_test::BinPath(L"Brenvik-KT40KT70KTS1.dll"), &error) || host->Invoke({"InitializeDll"}) != "1")
      return;
    host->HandOverCallbacks();
    host->SetExceptionPolicy(kt_host::HostStandIn::ExceptionPolicy::HostThread);
    const std::string xml = "<InitializePlugin><LocalDataDirectory>" + Narrow(data) +
                            "</LocalDataDirectory><LocalProgramDirectory>" + Narrow(program) +
                            "</LocalProgramDirectory></InitializePlugin>";
    if (host->Invoke({"InitializePlugin", xml}) != "1" || host->Invoke({"InitializeDevices"}) != "1") return;
    serial = device->State().Serial();
    ready = true;
  }
  static void TearDownTestSuite() {
    if (host) {
      if (host->Module()) {
        host->Invoke({"ShutdownPlugin"});
        host->Invoke({"DeInitializeDll"});
      }
      host->Unload();
      delete host;
      host = nullptr;
    }
    ready = false;
  }

 protected:
  void SetUp() override {
    ASSERT_TRUE(ready) << "the plug-in did not come up on the emulated " << Model();
  }
  void TearDown() override { EXPECT_TRUE(host->Faults().empty()); }

  // The options of the next batches (set again only when they change).
  static void Options(const std::string& generic, const std::string& unique) {
    const std::string both = generic + unique;
    if (both == options) return;
    ASSERT_EQ("1", host->Invoke({"PrepareToChangeOptions", serial}));
    ASSERT_EQ("1", host->Invoke({"EnableOptions", serial, Group("GenericOptions", generic),
                                 Group("UniqueOptions", unique)}));
    options = both;
  }
  // Front bitonal and rear grey, small and quick.
  static void PlainOptions() {
    Options(Group("OptionalDevices", Group("NeedImaging", "true") + Group("NeedFrontImage1", "true") +
                                         Group("NeedRearImage2", "true")),
            Group("FrontBitonalImage", Group("ImageFormat", "TIFF") + Group("Resolution", "200")) +
                Group("RearGrayscaleImage", Group("ImageFormat", "JPEG") + Group("Resolution", "100")));
  }

  // Feeds a batch (`during` runs once it started) and waits for its end; the host completes
  // every item it was told of (unless `keep`: then Complete does).
  static Outcome Feed(int count, const std::function<void()>& during = nullptr, bool keep = false) {
    Outcome o;
    host->ClearRecords();
    const size_t before = host->Images().size();
    EXPECT_EQ("1", host->Invoke({"StartFeeding", serial, "0", std::to_string(count)}));
    if (during) during();
    o.end = host->WaitForAnyCall({"DeviceIsIdle", "RequestPluginDisconnect"}, kBound);
    EXPECT_NE("", o.end) << "the batch did not end";
    host->JoinHostThreads();
    bool processed = false;
    for (const kt_host::CallRecord& r : host->Records()) {
      o.names.push_back((r.fromPlugin ? "< " : "> ") + r.name);
      o.lines.push_back(r.line);
      const std::string args = r.line.substr(r.line.find('(') + 1);
      if (r.name == "NewItemEx") o.documents.push_back(DocumentOf(kt_host::ElementText(r.line, "MICR1")));
      if (r.name == "ItemFinished") {
        const std::string state = kt_host::ElementText(r.line, "ItemState#");
        o.finished.push_back(kt_host::ElementText(r.line, "ItemNumber") + " " + state);
        o.deletedEarly |= state == "4" && !processed;
      }
      if (r.name == "FeedingStopped") o.stops.push_back(args.substr(args.find(", ") + 2, args.rfind(')') - args.find(", ") - 2));
      if (r.name == "StartedExceptionHandling") o.exceptions.push_back(args);
      if (r.name == "ExceptionProcessing") o.handled.push_back(r.line.substr(r.line.find(" = ") + 3));
      if (r.name == "ExceptionProcessing") processed = true;  // the host goes on to ExceptionProcessed
    }
    const std::vector<kt_host::HostStandIn::Image> images = host->Images();
    o.images.assign(images.begin() + std::ptrdiff_t(before), images.end());
    if (!keep) Complete(o);
    return o;
  }
  static void Complete(const Outcome& o) {
    for (const std::string& f : o.finished)
      EXPECT_EQ("1", host->Invoke({"ItemCompleted", serial, f.substr(0, f.find(' '))})) << f;
  }
  // A pass-through request about an item; the text of the one reply.
  static std::string Ask(const std::string& method, int item, const std::string& arg = "") {
    std::string xml = "<PassThroughCall><Method>" + method + "</Method><NumberOfArgs>" + (arg.empty() ? "0" : "1") +
                      "</NumberOfArgs>";
    if (!arg.empty()) xml += "<Arg1>" + arg + "</Arg1>";
    xml += "<ItemNumber>" + std::to_string(item) + "</ItemNumber></PassThroughCall>";
    host->ClearRecords();
    host->Invoke({"ReceivePassThroughMessage", serial, xml});
    std::string reply = "(none)";
    for (const kt_host::CallRecord& r : host->Records())
      if (r.name == "SendPassThroughMessage") reply = kt_host::ElementText(r.line, "Return");
    return reply;
  }

  static kt_emu::ScannerDevice* device;
  static kt_host::HostStandIn* host;
  static std::wstring program, data;
  static std::string serial, options;
  static bool ready;
};

kt_emu::ScannerDevice* PluginBatches::device = nullptr;
kt_host::HostStandIn* PluginBatches::host = nullptr;
std::wstring PluginBatches::program, PluginBatches::data;
std::string PluginBatches::serial, PluginBatches::options;
bool PluginBatches::ready = false;

}  // namespace

// The ends of a batch and the emulator's feed faults. After each batch the documents left in the
// hopper make a second batch, which must begin with the next document.
TEST_F(PluginBatches, EndsOfABatchAndFeedFaults) {
  enum class Fault { None, Jam, DoubleFeed };
  const struct Case {
    const char* name;
    int documents;   // in the hopper
    int faultAt;     // the document (from 1) with the fault
    Fault fault;
    int count;       // StartFeeding's item count
    int inPocket;    // items finished
    int exception;   // the driver status of the exception (0: none)
    const char* device;  // its Device#
    int reason;      // FeedingStopped's reason
    int next;        // the first document of the next batch (0: the hopper is empty)
  } cases[] = {
      {"the count reached", 3, 0, Fault::None, 2, 2, 0, "", 0, 3},
      {"the hopper runs empty", 2, 0, Fault::None, 0, 2, 0, "", 1, 0},
      {"an empty hopper", 0, 0, Fault::None, 0, 0, 0, "", 1, 0},
      {"a jam", 3, 2, Fault::Jam, 0, 1, 7, "1", 8, 3},
      {"a double feed", 3, 2, Fault::DoubleFeed, 0, 1, 20, "2", 8, 3},
  };
  PlainOptions();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<kt_emu::DocumentSpec> documents = Documents(1, c.documents);
    if (c.fault == Fault::Jam) documents[size_t(c.faultAt - 1)].jamCode = "P004";
    if (c.fault == Fault::DoubleFeed) documents[size_t(c.faultAt - 1)].doubleFeed = true;
    device->LoadHopper(documents);
    const Outcome o = Feed(c.count);
    EXPECT_EQ("DeviceIsIdle", o.end);
    EXPECT_EQ(std::vector<std::string>({"0, " + std::to_string(c.reason)}), o.stops);
    EXPECT_EQ(c.inPocket, o.InPocket());
    // Items come in document order from the first; each is finished once, in the pocket or
    // deleted, and deleted only after the host processed the exception.
    ASSERT_LE(o.documents.size(), size_t(c.documents));
    for (size_t i = 0; i < o.documents.size(); ++i) EXPECT_EQ(int(i) + 1, o.documents[i]) << i;
    ASSERT_EQ(o.documents.size(), o.finished.size());
    for (size_t i = 0; i < o.finished.size(); ++i)
      EXPECT_EQ(std::to_string(i + 1) + (int(i) < c.inPocket ? " 2" : " 4"), o.finished[i]);
    EXPECT_FALSE(o.deletedEarly);
    if (c.exception) {
      ASSERT_EQ(1u, o.exceptions.size());
      EXPECT_EQ(std::to_string(c.exception), kt_host::ElementText(o.exceptions[0], "Number"));
      EXPECT_EQ(c.device, kt_host::ElementText(o.exceptions[0], "Device#"));
      std::string missing;
      // (An entry point is recorded as it returns: ExceptionProcessed's end may come after its
      // effects, ExceptionProcessing's, which the host thread calls first, cannot.)
      EXPECT_TRUE(InOrder(o.names, {"< StartedExceptionHandling", "> ExceptionProcessing", "< EndedExceptionHandling",
                                    "< FeedingStopped", "< DeviceIsIdle"},
                          &missing))
          << missing;
      // The scanner answers its state (a document waits for the next batch): handled.
      ASSERT_EQ(1u, o.handled.size());
      EXPECT_EQ("1 1", o.handled[0].substr(0, 3)) << o.handled[0];
    } else {
      EXPECT_TRUE(o.exceptions.empty()) << (o.exceptions.empty() ? "" : o.exceptions[0]);
    }
    // The rest of the hopper.
    const Outcome next = Feed(0);
    EXPECT_EQ(std::vector<std::string>({"0, 1"}), next.stops);
    if (c.next == 0) {
      EXPECT_TRUE(next.documents.empty());
    } else {
      ASSERT_FALSE(next.documents.empty());
      for (size_t i = 0; i < next.documents.size(); ++i) EXPECT_EQ(c.next + int(i), next.documents[i]) << i;
      EXPECT_EQ(c.documents, next.documents.back());
    }
    EXPECT_EQ(0u, device->HopperCount());
  }
}

// The host stops feeding once the first item is announced: the batch ends with reason 4, and
// the documents not fed wait in the hopper for the next batch.
TEST_F(PluginBatches, StopFeedingMidBatch) {
  PlainOptions();
  device->LoadHopper(Documents(1, 4));
  const Outcome o = Feed(0, [] {
    ASSERT_TRUE(host->WaitForCalls("NewItemEx", 1, kBound));
    EXPECT_EQ("1", host->Invoke({"StopFeeding", serial}));
  });
  EXPECT_EQ("DeviceIsIdle", o.end);
  EXPECT_EQ(std::vector<std::string>({"0, 4"}), o.stops);
  ASSERT_FALSE(o.documents.empty());
  EXPECT_EQ(int(o.documents.size()), o.InPocket());
  const Outcome next = Feed(0);
  EXPECT_EQ(std::vector<std::string>({"0, 1"}), next.stops);
  std::vector<int> all = o.documents;
  all.insert(all.end(), next.documents.begin(), next.documents.end());
  EXPECT_EQ(std::vector<int>({1, 2, 3, 4}), all);
}

// The device disappears as the second document is fed: the exception the operator sees is that
// of a scanner that is not there (status 2, "Scanner is not recognized", severity 7), whatever
// status the driver's read ended with; after the host has processed the exception the scanner's
// status is 2 and the plug-in asks to be disconnected; the device back, the host brings it up
// again and the last document is fed.
TEST_F(PluginBatches, TheDeviceGoesMidBatch) {
  PlainOptions();
  std::vector<kt_emu::DocumentSpec> documents = Documents(1, 3);
  documents[1].gone = true;
  device->LoadHopper(documents);
  const Outcome o = Feed(0);
  EXPECT_EQ("RequestPluginDisconnect", o.end);
  ASSERT_EQ(1u, o.exceptions.size());
  EXPECT_EQ("2", kt_host::ElementText(o.exceptions[0], "Number"));
  EXPECT_EQ("Scanner is not recognized", kt_host::ElementText(o.exceptions[0], "Description"));
  EXPECT_EQ("7", kt_host::ElementText(o.exceptions[0], "Severity"));
  EXPECT_EQ(1, o.InPocket());
  EXPECT_TRUE(o.stops.empty());
  EXPECT_FALSE(o.deletedEarly);
  EXPECT_EQ("0", host->Invoke({"AreDevicesAttached"}));
  device->SetGone(false);
  EXPECT_EQ("1", host->Invoke({"AreDevicesAttached"}));
  ASSERT_EQ("1", host->Invoke({"InitializeDevices"}));
  options.clear();
  PlainOptions();
  const Outcome next = Feed(0);
  EXPECT_EQ(std::vector<int>({3}), next.documents);
  EXPECT_EQ(std::vector<std::string>({"0, 1"}), next.stops);
}

// Images as asked: each window's picture as the host got it, read by the system's own tools, at
// the size and resolution asked; the KT-S1's UV picture and its thickness.
TEST_F(PluginBatches, ImagesAsAsked) {
  const bool s1 = Model() == "KT-S1";
  const struct Window {
    const char* need;    // the generic option
    const char* group;   // the unique options' group
    const char* format;
    int dpi;
    const char* side, *colour;  // as NewImage names them
    const char* tool;    // what reads it; its output must hold each of `expect`
    std::vector<std::string> expect;
  } all[] = {
      {"NeedFrontImage1", "FrontBitonalImage", "TIFF", 200, "Front", "Bitonal", "tiffinfo",
       {"CCITT Group 4", "Bits/Sample: 1", "Resolution: 200, 200 pixels/inch"}},
      {"NeedFrontImage3", "FrontColorImage", "TIFF", 100, "Front", "Color", "tiffinfo",
       {"Compression Scheme: Old-style JPEG", "Samples/Pixel: 3", "Resolution: 100, 100 pixels/inch"}},
      {"NeedRearImage2", "RearGrayscaleImage", "JPEG", 100, "Rear", "Grayscale", "identify -units PixelsPerInch -format '%m %[colorspace] %x\\n'",
       {"JPEG Gray 100"}},
      {"NeedRearImage3", "RearColorImage", "BMP", 100, "Rear", "Color", "identify -format '%m %[colorspace]\\n'", {"BMP", "sRGB"}},
      {"NeedFrontUVGrayscaleImage", "FrontUVGrayscaleImage", "JPEG", 200, "Front", "GrayscaleUV", "djpeg -verbose",
       {"JFIF"}},
  };
  std::vector<const Window*> windows;
  for (const Window& w : all)
    if (s1 || std::string(w.need).find("UV") == std::string::npos) windows.push_back(&w);
  std::string generic = Group("NeedImaging", "true"), unique;
  for (const Window* w : windows) {
    generic += Group(w->need, "true");
    unique += Group(w->group, Group("ImageFormat", w->format) + Group("Resolution", std::to_string(w->dpi)));
  }
  Options(Group("OptionalDevices", generic), unique);
  std::vector<kt_emu::DocumentSpec> documents = Documents(1, 1);
  documents[0].thickness = 180;
  device->LoadHopper(documents);
  const Outcome o = Feed(0, nullptr, true);
  ASSERT_EQ(std::vector<int>({1}), o.documents);
  // The first NewImage of each kind (the item's images go out twice).
  for (const Window* w : windows) {
    SCOPED_TRACE(w->group);
    const kt_host::HostStandIn::Image* image = nullptr;
    for (const kt_host::HostStandIn::Image& i : o.images)
      if (!image && kt_host::ElementText(i.xml, "Side") == w->side && kt_host::ElementText(i.xml, "ColorType") == w->colour)
        image = &i;
    ASSERT_NE(nullptr, image);
    const std::wstring file = data + L"\\window-" + std::wstring(w->group, w->group + strlen(w->group));
    FILE* f = _wfopen(file.c_str(), L"wb");
    ASSERT_NE(nullptr, f);
    fwrite(image->data.data(), 1, image->data.size(), f);
    fclose(f);
    std::string out;
    ASSERT_EQ(0, kt_test::RunHost(std::string(w->tool) + " '" + kt_test::UnixPath(file) + "' 2>&1", &out)) << out;
    for (const std::string& e : w->expect) EXPECT_NE(std::string::npos, out.find(e)) << e << " in\n" << out;
    // The size: the document's 6 by 2.75 inches at the resolution asked.
    ASSERT_EQ(0, kt_test::RunHost("identify -format '%w %h' '" + kt_test::UnixPath(file) + "' 2>/dev/null", &out))
        << out;
    const int width = atoi(out.c_str()), height = atoi(out.substr(out.find(' ') + 1).c_str());
    EXPECT_NEAR(6.0 * w->dpi, width, 2) << out;
    EXPECT_NEAR(2.75 * w->dpi, height, 2) << out;
  }
  // The thickness of the item, as the KT-S1 measured it.
  if (s1) {
    EXPECT_EQ("180", Ask("GetLastDocumentThickness", 1));
    EXPECT_EQ("190", Ask("GetLastDocumentThicknessMax", 1));
    EXPECT_EQ("170", Ask("GetLastDocumentThicknessMin", 1));
  }
  Complete(o);
}

// An endorsement text set by the host is printed on the next document by the physical endorser
// and comes back through the pass-through request.
TEST_F(PluginBatches, AnEndorsementRoundTrip) {
  Options(Group("OptionalDevices", Group("NeedImaging", "true") + Group("NeedFrontImage1", "true") +
                                       Group("NeedRearEndorser", "true")) +
              Group("RearEndorser", Group("Type", "Physical")),
          Group("FrontBitonalImage", Group("ImageFormat", "TIFF") + Group("Resolution", "200")));
  ASSERT_EQ("1", host->Invoke({"SetEndorseText", serial, "1",
                               "<EndorseText><Line1>PAID 0042</Line1></EndorseText>"}));
  device->LoadHopper(Documents(1, 1));
  const Outcome o = Feed(0);
  ASSERT_EQ(std::vector<int>({1}), o.documents);
  EXPECT_EQ("PAID 0042", Ask("GetLastEndorseText", 1));
}

namespace {

// The threads of this process.
size_t ThreadCount() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  size_t n = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    n += entry.th32OwnerProcessID == GetCurrentProcessId();
  CloseHandle(snapshot);
  return n;
}

}  // namespace

// The host shuts the plug-in down while a batch feeds, with ShutdownPlugin first or with
// DeInitializeDll alone: the calls return, and no thread of the plug-in or the driver is left.
TEST_F(PluginEndToEnd, ShutdownDuringFeeding) {
  const size_t threads = ThreadCount();
  for (const bool shutdownFirst : {true, false}) {
    // (No SCOPED_TRACE here: its thread-local list starts a watcher thread of the test framework.)
    const char* const road = shutdownFirst ? "ShutdownPlugin, then DeInitializeDll" : "DeInitializeDll alone";
    if (!host.Module()) {
      std::string error;
      ASSERT_TRUE(host.Load(kt_test::BinPath(L"Brenvik-KT40KT70KTS1.dll"), &error)) << error;
      ASSERT_EQ("1", host.Invoke({"InitializeDll"}));
      host.HandOverCallbacks();
    }
    ASSERT_EQ("1", host.Invoke({"InitializePlugin", InitializeXml(false)})) << road;
    ASSERT_EQ("1", host.Invoke({"InitializeDevices"}));
    const std::string serial = device->State().Serial();
    ASSERT_EQ("1", host.Invoke({"PrepareToChangeOptions", serial}));
    ASSERT_EQ("1", host.Invoke({"EnableOptions", serial, FrontImageOnly(), Group("UniqueOptions", "")}));
    device->LoadHopper(Documents(1, 3));
    host.ClearRecords();
    ASSERT_EQ("1", host.Invoke({"StartFeeding", serial, "0", "0"}));
    ASSERT_TRUE(host.WaitForCalls("NewItemEx", 1, kBound)) << road;
    if (shutdownFirst) {
      EXPECT_EQ("1", host.Invoke({"ShutdownPlugin"}));
    }
    EXPECT_EQ("1", host.Invoke({"DeInitializeDll"})) << road;
    host.JoinHostThreads();
    host.Unload();
    EXPECT_EQ(threads, ThreadCount()) << road;
    EXPECT_TRUE(host.Faults().empty()) << road;
  }
}

// The host shuts the plug-in down after the third new item of a batch of 60: the scan stops, every
// item announced is finished in the pocket, the host hears FeedingStopped (4) and DeviceIsIdle, and
// the plug-in started again feeds from the next document in the hopper: none lost, none twice.
TEST_F(PluginEndToEnd, ShutdownAfterTheThirdItemOfSixty) {
  ASSERT_EQ("1", host.Invoke({"InitializePlugin", InitializeXml(false)}));
  ASSERT_EQ("1", host.Invoke({"InitializeDevices"}));
  std::string serial = device->State().Serial();
  const std::string generic =
      Group("GenericOptions", Group("OptionalDevices", Group("NeedImaging", "true") + Group("NeedFrontImage1", "true")));
  ASSERT_EQ("1", host.Invoke({"PrepareToChangeOptions", serial}));
  ASSERT_EQ("1", host.Invoke({"EnableOptions", serial, generic, Group("UniqueOptions", "")}));
  device->LoadHopper(Documents(1, 60));
  host.ClearRecords();
  ASSERT_EQ("1", host.Invoke({"StartFeeding", serial, "0", "0"}));
  ASSERT_TRUE(host.WaitForCalls("NewItemEx", 3, kBound));
  const ULONGLONG start = GetTickCount64();
  ASSERT_EQ("1", host.Invoke({"ShutdownPlugin"}));
  printf("ShutdownPlugin during the batch took %llu ms\n", static_cast<unsigned long long>(GetTickCount64() - start));
  std::vector<int> documents;
  std::vector<std::string> finished, stops, names;
  for (const kt_host::CallRecord& r : host.Records()) {
    if (!r.fromPlugin) continue;
    names.push_back(r.name);
    if (r.name == "NewItemEx") documents.push_back(DocumentOf(kt_host::ElementText(r.line, "MICR1")));
    if (r.name == "ItemFinished")
      finished.push_back(kt_host::ElementText(r.line, "ItemNumber") + " " + kt_host::ElementText(r.line, "ItemState#"));
    if (r.name == "FeedingStopped") stops.push_back(r.line.substr(r.line.find('(')));
  }
  ASSERT_LE(3u, documents.size());
  std::vector<std::string> inPocket;
  for (size_t i = 0; i < documents.size(); ++i) {
    EXPECT_EQ(int(i) + 1, documents[i]) << i;
    inPocket.push_back(std::to_string(i + 1) + " 2");
  }
  EXPECT_EQ(inPocket, finished);
  EXPECT_EQ(std::vector<std::string>({"(\"" + serial + "\", 0, 4)"}), stops);
  ASSERT_LE(2u, names.size());
  EXPECT_EQ(std::vector<std::string>({"FeedingStopped", "DeviceIsIdle"}), std::vector<std::string>(names.end() - 2, names.end()));
  EXPECT_EQ(0u, host.CountCalls("StartedExceptionHandling"));
  for (size_t i = 1; i <= documents.size(); ++i) EXPECT_EQ("1", host.Invoke({"ItemCompleted", serial, std::to_string(i)}));
  EXPECT_EQ(60u - documents.size(), device->HopperCount());
  ASSERT_EQ("1", host.Invoke({"DeInitializeDll"}));
  host.Unload();
  // Started again: the next documents.
  std::string error;
  ASSERT_TRUE(host.Load(kt_test::BinPath(L"Brenvik-KT40KT70KTS1.dll"), &error)) << error;
  ASSERT_EQ("1", host.Invoke({"InitializeDll"}));
  host.HandOverCallbacks();
  ASSERT_EQ("1", host.Invoke({"InitializePlugin", InitializeXml(false)}));
  ASSERT_EQ("1", host.Invoke({"InitializeDevices"}));
  serial = device->State().Serial();
  ASSERT_EQ("1", host.Invoke({"PrepareToChangeOptions", serial}));
  ASSERT_EQ("1", host.Invoke({"EnableOptions", serial, generic, Group("UniqueOptions", "")}));
  host.ClearRecords();
  ASSERT_EQ("1", host.Invoke({"StartFeeding", serial, "0", "2"}));
  ASSERT_TRUE(host.WaitForCalls("DeviceIsIdle", 1, kBound));
  std::vector<int> next;
  for (const kt_host::CallRecord& r : host.Records())
    if (r.name == "NewItemEx") next.push_back(DocumentOf(kt_host::ElementText(r.line, "MICR1")));
  const int after = int(documents.size());
  EXPECT_EQ(std::vector<int>({after + 1, after + 2}), next);
  for (int i = 1; i <= 2; ++i) EXPECT_EQ("1", host.Invoke({"ItemCompleted", serial, std::to_string(i)}));
  EXPECT_TRUE(host.Faults().empty());
}

namespace {

// The child of the process-end test: a host that starts a batch and ends its process as a
// program's main returns, with or without ShutdownPlugin first.
void EndTheProcessWhileFeeding(bool shutdownFirst) {
  kt_emu::ScannerDevice* device = ServiceDevice(L"sti.dll");
  ASSERT_NE(nullptr, device);
  const std::wstring program = kt_test::MakeTempDir(L"plugin-exit");
  const std::wstring api = program + L"\\API Files";
  CreateDirectoryW(api.c_str(), nullptr);
  ASSERT_TRUE(CopyBin(L"VeskOsprin.dll", api + L"\\VeskOsprin.dll"));
  ASSERT_TRUE(CopyBin(L"QelVSOsprin.dll", api + L"\\QelVSOsprin.DLL"));
  ASSERT_TRUE(CopyBin(L"QelVSSkerin.dll", api + L"\\QelVSSkerin.DLL"));
  // Never destroyed: the process ends under it, while the plug-in's threads may still call it (a
  // static object would be torn down by exit() under them).
  kt_host::HostStandIn& host = *new kt_host::HostStandIn;
  std::string error;
  ASSERT_TRUE(host.Load(kt_test::BinPath(L"Brenvik-KT40KT70KTS1.dll"), &error)) << error;
  ASSERT_EQ("1", host.Invoke({"InitializeDll"}));
  host.HandOverCallbacks();
  ASSERT_EQ("1", host.Invoke({"InitializePlugin", "<InitializePlugin><LocalDataDirectory>" + Narrow(program) +
                                                      "</LocalDataDirectory><LocalProgramDirectory>" + Narrow(program) +
                                                      "</LocalProgramDirectory></InitializePlugin>"}));
  ASSERT_EQ("1", host.Invoke({"InitializeDevices"}));
  const std::string serial = device->State().Serial();
  ASSERT_EQ("1", host.Invoke({"PrepareToChangeOptions", serial}));
  ASSERT_EQ("1", host.Invoke({"EnableOptions", serial, FrontImageOnly(), Group("UniqueOptions", "")}));
  device->LoadHopper(Documents(1, 60));
  ASSERT_EQ("1", host.Invoke({"StartFeeding", serial, "0", "0"}));
  ASSERT_TRUE(host.WaitForCalls("NewItemEx", 3, kBound));
  if (shutdownFirst) {
    ASSERT_EQ("1", host.Invoke({"ShutdownPlugin"}));
  }
  fflush(stdout);
  // The parent measures the end from here.
  if (HANDLE ending = OpenEventA(EVENT_MODIFY_STATE, FALSE, "kt-plugin-exit-child-ending")) SetEvent(ending);
  exit(0);
}

}  // namespace

TEST(PluginProcessEnd, ChildEndsWhileFeeding) {
  char mode[16] = {};
  if (GetEnvironmentVariableA("KT_PLUGIN_EXIT_CHILD", mode, sizeof mode) == 0) GTEST_SKIP() << "runs in the child process";
  EndTheProcessWhileFeeding(std::string(mode) == "shutdown");
}

// A host process that ends in the middle of a batch ends, with ShutdownPlugin first and without
// it, in seconds.
TEST(PluginProcessEnd, AHostEndingWhileFeedingEnds) {
  if (GetEnvironmentVariableA("KT_PLUGIN_EXIT_CHILD", nullptr, 0) != 0) GTEST_SKIP();
  wchar_t self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  HANDLE ending = CreateEventA(nullptr, TRUE, FALSE, "kt-plugin-exit-child-ending");
  ASSERT_NE(nullptr, ending);
  for (const char* mode : {"plain", "shutdown"}) {
    ResetEvent(ending);
    SetEnvironmentVariableA("KT_PLUGIN_EXIT_CHILD", mode);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=PluginProcessEnd.ChildEndsWhileFeeding";
    STARTUPINFOW si = {sizeof si};
    PROCESS_INFORMATION pi = {};
    const BOOL started = kt_test::StartProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableA("KT_PLUGIN_EXIT_CHILD", nullptr);
    ASSERT_TRUE(started) << mode;
    const HANDLE either[] = {ending, pi.hProcess};
    const bool reached = WaitForMultipleObjects(2, either, FALSE, kt_test::HangGuardMs()) == WAIT_OBJECT_0;
    const ULONGLONG start = GetTickCount64();
    const bool ended = WaitForSingleObject(pi.hProcess, kt_test::HangGuardMs()) == WAIT_OBJECT_0;
    const ULONGLONG took = GetTickCount64() - start;
    if (!ended) TerminateProcess(pi.hProcess, 99);  // the child is this test's own
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    printf("The host process (%s) took %llu ms to end\n", mode, static_cast<unsigned long long>(took));
    EXPECT_TRUE(reached) << mode << ": the child did not start its batch";
    EXPECT_TRUE(ended) << mode << ": the process did not end";
    EXPECT_EQ(0u, code) << mode;
  }
  CloseHandle(ending);
}

// The scanner's status is read without a value buffer during a batch, from the host's thread and
// from inside the item's announcement on the driver's thread: the driver answers it. The read
// draws the next document in to wait, which the batch then feeds once. A document value read
// there without a buffer is refused, not written through a null pointer.
TEST_F(PluginBatches, TheScannerStatusDuringABatch) {
  PlainOptions();
  device->LoadHopper(Documents(1, 3));
  using ParGet = int(__stdcall*)(int, void*);
  HMODULE driver = GetModuleHandleW((program + L"\\API Files\\VeskOsprin.dll").c_str());
  const auto get = reinterpret_cast<ParGet>(driver ? GetProcAddress(driver, "VdxParGet") : nullptr);
  ASSERT_TRUE(get);
  std::mutex lock;
  std::vector<std::string> inside;
  host->SetNewItemHook([&](const std::string& item) {
    const std::string seen = item + ": " + std::to_string(get(179, nullptr)) + " " + std::to_string(get(132, nullptr));
    std::lock_guard<std::mutex> g(lock);
    inside.push_back(seen);
  });
  int outside = -1;
  const Outcome o = Feed(0, [&] {
    ASSERT_TRUE(host->WaitForCalls("NewItemEx", 1, kBound));
    outside = get(179, nullptr);
  });
  host->SetNewItemHook(nullptr);
  // Whether a document still waits when a status is read depends on how far the feed has run
  // ahead of the host: the status answers 0 or 6 (the hopper empty), never a refusal.
  EXPECT_TRUE(outside == 0 || outside == 6) << outside;
  ASSERT_EQ(3u, inside.size());
  for (size_t i = 0; i < inside.size(); ++i) {
    const std::string item = std::to_string(i + 1) + ": ";
    EXPECT_TRUE(inside[i] == item + "0 5" || inside[i] == item + "6 5") << inside[i];
  }
  EXPECT_EQ(std::vector<int>({1, 2, 3}), o.documents);
  EXPECT_EQ(3, o.InPocket());
  EXPECT_EQ(std::vector<std::string>({"0, 1"}), o.stops);
  EXPECT_TRUE(o.exceptions.empty());
  EXPECT_EQ(6, get(179, nullptr));
}

namespace {

// The host's code line of each item of a batch, in order.
std::vector<std::string> CodeLines(const Outcome& o) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < o.names.size(); ++i)
    if (o.names[i] == "< NewItemEx") lines.push_back(kt_host::ElementText(o.lines[i], "MICR1"));
  return lines;
}

std::vector<kt_emu::DocumentSpec> Cmc7Documents(int first, int count) {
  std::vector<kt_emu::DocumentSpec> documents = Documents(first, count);
  for (kt_emu::DocumentSpec& d : documents) {
    d.micrFont = kt_emu::MicrFont::CMC7;
    d.codeLine = kt_emu::DefaultCmc7CodeLine(d.number);
  }
  return documents;
}

}  // namespace

// A batch of CMC-7 cheques with the CMC-7 font asked: every document an item, its code line read
// from the magnetic signal and written in the host's CMC-7 letters (S1 c, S2 b, S3 -, S4 e, S5 d).
TEST_F(PluginBatches, ACmc7Batch) {
  Options(Group("OptionalDevices", Group("NeedImaging", "true") + Group("NeedFrontImage1", "true")),
          Group("MICR", Group("Font", "CMC7")) +
              Group("FrontBitonalImage", Group("ImageFormat", "TIFF") + Group("Resolution", "200")));
  device->LoadHopper(Cmc7Documents(1, 3));
  const Outcome o = Feed(0);
  EXPECT_EQ("DeviceIsIdle", o.end);
  EXPECT_TRUE(o.exceptions.empty()) << (o.exceptions.empty() ? "" : o.exceptions[0]);
  EXPECT_EQ(std::vector<std::string>({"0, 1"}), o.stops);
  EXPECT_EQ(std::vector<std::string>({"c000001c b12345b -9876543210e 0d", "c000002c b12345b -9876543210e 0d",
                                      "c000003c b12345b -9876543210e 0d"}),
            CodeLines(o));
  EXPECT_EQ(3, o.InPocket());
}

// Code lines that cannot be read are items like any other: a CMC-7 line under the E-13B font has
// the reject mark (!) in every inked place, a cheque without a code line gives an empty one,
// a spoilt character its one reject mark; the batch runs to the end of the hopper.
TEST_F(PluginBatches, UnreadableCodeLinesAreItems) {
  PlainOptions();
  std::vector<kt_emu::DocumentSpec> documents = Documents(1, 5);
  documents[1] = Cmc7Documents(2, 1)[0];
  documents[2].codeLine = "      ";
  documents[3].micr.noiseAt = 3;
  device->LoadHopper(documents);
  const Outcome o = Feed(0);
  EXPECT_EQ("DeviceIsIdle", o.end);
  EXPECT_TRUE(o.exceptions.empty()) << (o.exceptions.empty() ? "" : o.exceptions[0]);
  EXPECT_EQ(std::vector<std::string>({"0, 1"}), o.stops);
  EXPECT_EQ(5, o.InPocket());
  const std::vector<std::string> lines = CodeLines(o);
  ASSERT_EQ(5u, lines.size());
  EXPECT_EQ("c000001c d123456780d 9876543210c", lines[0]);
  EXPECT_LT(20u, lines[1].size()) << lines[1];
  EXPECT_EQ(std::string::npos, lines[1].find_first_not_of("! ")) << lines[1];
  EXPECT_EQ("", lines[2]);
  EXPECT_EQ("c0!0004c d123456780d 9876543210c", lines[3]);
  EXPECT_EQ("c000005c d123456780d 9876543210c", lines[4]);
}

// The scanner is taken away between two host calls: the next batch ends at once in the exception
// of a scanner that is not there (status 2, "Scanner is not recognized"), and the plug-in asks to
// be disconnected; plugged in again and brought up, the batch feeds every document.
TEST_F(PluginBatches, TheScannerUnpluggedBetweenCalls) {
  PlainOptions();
  device->LoadHopper(Documents(1, 2));
  device->SetGone(true);
  const Outcome o = Feed(0);
  device->SetGone(false);
  EXPECT_EQ("RequestPluginDisconnect", o.end);
  ASSERT_EQ(1u, o.exceptions.size());
  EXPECT_EQ("2", kt_host::ElementText(o.exceptions[0], "Number"));
  EXPECT_EQ("VDX_NODEVICE", kt_host::ElementText(o.exceptions[0], "Name"));
  EXPECT_EQ("Scanner is not recognized", kt_host::ElementText(o.exceptions[0], "Description"));
  EXPECT_EQ("7", kt_host::ElementText(o.exceptions[0], "Severity"));
  EXPECT_EQ("5", kt_host::ElementText(o.exceptions[0], "Type#"));
  EXPECT_TRUE(o.documents.empty());
  ASSERT_EQ("1", host->Invoke({"InitializeDevices"}));
  options.clear();
  PlainOptions();
  const Outcome next = Feed(0);
  EXPECT_EQ(std::vector<int>({1, 2}), next.documents);
  EXPECT_EQ(std::vector<std::string>({"0, 1"}), next.stops);
}

// The cover opened before a batch and during one (as the second document's feed starts): the batch
// ends in the cover-open exception ("Cover is open", type 24), the host is told feeding stopped, and
// once the cover is closed the next batch goes on with the next document: every document is an
// item once, none is lost.
TEST_F(PluginBatches, CoverOpenStopsTheBatch) {
  PlainOptions();
  for (const bool during : {false, true}) {
    SCOPED_TRACE(during ? "opened during the batch" : "open before the batch");
    std::vector<kt_emu::DocumentSpec> documents = Documents(1, 4);
    if (during) documents[1].coverOpens = true;
    device->LoadHopper(documents);
    if (!during) device->SetSensorBits(1u << 26);
    const Outcome o = Feed(0);
    device->SetSensorBits(0);
    EXPECT_EQ("DeviceIsIdle", o.end);
    ASSERT_EQ(1u, o.exceptions.size());
    EXPECT_EQ("8", kt_host::ElementText(o.exceptions[0], "Number"));
    EXPECT_EQ("VDX_COVEROPEN", kt_host::ElementText(o.exceptions[0], "Name"));
    EXPECT_EQ("Cover is open", kt_host::ElementText(o.exceptions[0], "Description"));
    EXPECT_EQ("TransportExceptionCoverOpen", kt_host::ElementText(o.exceptions[0], "Type"));
    EXPECT_EQ("24", kt_host::ElementText(o.exceptions[0], "Type#"));
    EXPECT_EQ(std::vector<std::string>({"0, 8"}), o.stops);
    EXPECT_EQ(during ? std::vector<int>({1}) : std::vector<int>(), o.documents);
    EXPECT_EQ(o.documents.size(), o.finished.size());
    const Outcome next = Feed(0);
    EXPECT_TRUE(next.exceptions.empty());
    std::vector<int> all = o.documents;
    all.insert(all.end(), next.documents.begin(), next.documents.end());
    EXPECT_EQ(std::vector<int>({1, 2, 3, 4}), all);
  }
}
