// The pass-through virtual scanner layer under the driver stand-in: every command reaches the
// device through the driver's callbacks, and the device's sense comes back as the layer's own.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

#include "emu_test_util.h"
#include "export_table.h"
#include "host_tools.h"
#include "layer_host.h"
#include "win_test_util.h"

using namespace kt_emu;
using namespace emu_test;

namespace {

std::vector<LONG> g_notified;
void __stdcall OnNotify(LONG code, LONG_PTR user) {
  if (user == 77) g_notified.push_back(code);
}

std::unique_ptr<LayerHost> Loaded(std::shared_ptr<ScannerDevice> device) {
  auto host = std::make_unique<LayerHost>(std::move(device));
  std::string error;
  EXPECT_TRUE(host->Load(kt_test::BinPath(L"KtPassThroughVS.dll"), &error)) << error;
  return host;
}

}  // namespace

TEST(EmulatorLayer, CommandsPassThroughToTheDevice) {
  auto device = std::make_shared<ScannerDevice>(*FindProfile("KT-70"));
  auto host = Loaded(device);
  ASSERT_EQ(host->Register(), 1);
  const BYTE inquiry[6] = {0x12, 0, 0, 0, 0x24, 0};
  BYTE data[36] = {};
  LayerHost::Outcome o = host->Read(inquiry, data, 36);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data + 8), 13), "BRENVIK KT-70");
  const BYTE tur[6] = {0};
  EXPECT_EQ(host->None(tur, 6).code, 0);
  // The device's sense reaches the driver as the layer's check condition (-4999).
  const BYTE setWindow[10] = {0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0};
  BYTE window[52] = {};
  o = host->Write(setWindow, window, 52);
  EXPECT_EQ(o.code, -4999);
  EXPECT_EQ(Vec(o.sense), SenseBytes(5, 0x26, 0));
  EXPECT_EQ(o.status, 103);
  const BYTE unknown[6] = {0x0B, 0, 0, 0, 0, 0};
  o = host->None(unknown, 6);
  EXPECT_EQ(o.status, 104);
  // The incorrect-length end of a read keeps its residue.
  const BYTE readUser[10] = {0x28, 0, 0x8C, 0, 0, 1, 0, 0, 0xC8, 0};
  BYTE page[200];
  o = host->Read(readUser, page, 200);
  ASSERT_TRUE(o.Ili());
  EXPECT_EQ(o.sense.Information(), 72u);
  // Each command went through a callback, with the driver's command-block lengths.
  EXPECT_EQ(host->CallbackCalls(), 5);
  std::vector<RecordedCommand> e = device->Recorder().Entries();
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[0].cdb.size(), 6u);
  EXPECT_EQ(e[2].cdb.size(), 10u);
  // A device that is gone: the callback's own code comes back unchanged.
  device->SetGone(true);
  EXPECT_EQ(host->None(tur, 6).code, 2);
}

TEST(EmulatorLayer, ArgumentChecksAndRegistration) {
  auto host = Loaded(std::make_shared<ScannerDevice>(*FindProfile("KT-40")));
  g_notified.clear();
  host->setNotifyErrorInfo(OnNotify, 77);
  const BYTE tur[6] = {0};
  BYTE buf[16];
  // Before registration no callback exists.
  EXPECT_EQ(host->execNone(tur, 6), -1);
  // A record with a zero field is refused.
  VSDRIVERINFO info{};
  EXPECT_EQ(host->setDriverInformation(&info), 0);
  EXPECT_EQ(host->setDriverInformation(nullptr), 0);
  ASSERT_EQ(host->Register(), 1);
  EXPECT_EQ(host->execRead(tur, nullptr, 16), -4998);
  EXPECT_EQ(host->execWrite(nullptr, buf, 16), -4998);
  EXPECT_EQ(host->execNone(nullptr, 6), -4996);
  EXPECT_EQ(g_notified, (std::vector<LONG>{-1, -4998, -4998}));
  // GetSenseData: 14 bytes are what the layer holds.
  BYTE sense[20];
  EXPECT_EQ(host->getSenseData(sense, 20), 1);
  EXPECT_EQ(host->getSenseData(sense, 14), 0);
  EXPECT_EQ(sense[0], 0xF0);
  EXPECT_EQ(host->setSenseData(nullptr, 14), 0);
  EXPECT_EQ(host->setSenseData(sense, 0), 0);
  host->setSimulationMode(1);
  EXPECT_EQ(host->isSimulationMode(), 1);
  EXPECT_EQ(host->createVirtualScan(), 1);
}

TEST(EmulatorLayer, IncompleteLayerIsRefused) {
  LayerHost host(std::make_shared<ScannerDevice>(*FindProfile("KT-70")));
  std::string error;
  EXPECT_FALSE(host.Load(kt_test::BinPath(L"ktemu.exe"), &error));
  EXPECT_FALSE(host.Load(kt_test::BinPath(L"KtNoSuchLayer.dll"), &error));
  EXPECT_EQ(error, "cannot load the layer");
}

TEST(EmulatorLayer, DriverStandInScansThroughTheLayer) {
  wchar_t folder[MAX_PATH];
  std::wstring state = kt_test::MakeTempDir(L"emu-standin");
  GetEnvironmentVariableW(L"KT_EMULATOR_STATE", folder, MAX_PATH);
  SetEnvironmentVariableW(L"KT_EMULATOR_STATE", state.c_str());
  std::wstring cmd = L"\"" + kt_test::BinPath(L"KtDriverStandIn.exe") + L"\" \"" + kt_test::BinPath(L"KtPassThroughVS.dll") +
                     L"\" probe service scan 3";
  std::string out;
  int code = RunChild(cmd, &out);
  SetEnvironmentVariableW(L"KT_EMULATOR_STATE", folder);
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("probe: BRENVIK KT-70"), std::string::npos) << out;
  EXPECT_NE(out.find("scan 3: 660000 bytes"), std::string::npos) << out;
}
