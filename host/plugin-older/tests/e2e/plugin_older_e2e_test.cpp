// The older plug-in on the whole road of start-up: the older host's stand-in loads the plug-in,
// the plug-in loads the real driver library from "API Files" under the program folder, the real
// scanner layer drives the emulated scanner behind our still-image service (KT_EMULATOR_MODEL).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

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

}  // namespace
