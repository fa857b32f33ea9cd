// The whole road of start-up and options: the host stand-in loads the plug-in, the plug-in loads
// the real driver library from "API Files" under the program folder, the real scanner layer
// beside it drives the emulated scanner behind our still-image service. The scanner model comes
// from KT_EMULATOR_MODEL.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "KtHostStandIn.h"
#include "emulator_env.h"
#include "export_table.h"
#include "host_tools.h"

namespace {

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

std::string Model() {
  char model[32] = {};
  GetEnvironmentVariableA("KT_EMULATOR_MODEL", model, sizeof model);
  return model;
}

bool CopyBin(const std::wstring& file, const std::wstring& to) {
  return CopyFileW(kt_test::BinPath(file).c_str(), to.c_str(), FALSE) != FALSE;
}

std::string Group(const std::string& name, const std::string& inner) { return "<" + name + ">" + inner + "</" + name + ">"; }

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
    const std::wstring api = program + L"\\API Files";
    CreateDirectoryW(api.c_str(), nullptr);
    ASSERT_TRUE(CopyBin(L"VeskOsprin.dll", api + L"\\VeskOsprin.dll"));
    ASSERT_TRUE(CopyBin(L"QelVSOsprin.dll", api + L"\\QelVSOsprin.DLL"));
    ASSERT_TRUE(CopyBin(L"QelVSSkerin.dll", api + L"\\QelVSSkerin.DLL"));
    // The recognition engine beside the driver makes OCR available.
    ASSERT_TRUE(CopyBin(L"ocr\\ZODoderer.dll", api + L"\\ZodOderer.dll"));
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
