// The KT-S1 layer library under the driver's side of the binding (the emulator's layer host):
// its entry points, registration, the commands it passes to the device unchanged, the ones it
// answers itself, and sense data in both directions.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

#include "host_tools.h"
#include "layer_test_support.h"

using namespace kt_emu;
using namespace emu_test;
using namespace layer_test;

namespace {

std::vector<LONG> g_notified;
void __stdcall OnNotify(LONG code, LONG_PTR user) {
  if (user == 31) g_notified.push_back(code);
}

struct Fixture {
  std::shared_ptr<ScannerDevice> device = std::make_shared<ScannerDevice>(*FindProfile("KT-S1"));
  std::unique_ptr<LayerHost> host = LoadLayer(device, L"QelVSSkerin.dll");

  // Registers and sends the measurement unit, then forgets what the device saw so far.
  void Ready() { layer_test::Ready(*device, *host); }
  size_t Commands() { return device->Recorder().Size(); }
};

}  // namespace

TEST(SkerinLayer, ExportTablesOfBothBuilds) { ExpectLayerExports(L"QelVSSkerin.dll"); }

TEST(SkerinLayer, RegistrationReadsTheDeviceState) {
  Fixture f;
  ASSERT_EQ(f.host->Register(), 1);
  std::vector<RecordedCommand> e = f.device->Recorder().Entries();
  ASSERT_EQ(e.size(), 6u);
  EXPECT_EQ(e[0].cdb, B({0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(e[1].cdb, B({0x31, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(e[2].cdb, B({0x12, 0x01, 0xF0, 0, 30, 0}));
  EXPECT_EQ(e[3].cdb, B({0xD5, 0, 0x32, 0, 20, 0}));
  EXPECT_EQ(e[4].cdb, B({0xD5, 0, 0x36, 0, 20, 0}));
  EXPECT_EQ(e[5].cdb, B({0xD5, 0, 0x30, 0, 20, 0}));
}

TEST(SkerinLayer, ScanModePagesAreReadOnceMoreAfterAPowerOnReset) {
  Fixture f;
  f.device->InjectSenseOnOpcode(0xD5, Sense::Make(6, 0x29, 0));
  ASSERT_EQ(f.host->Register(), 1);
  EXPECT_EQ(f.device->Recorder().WithOpcode(0xD5).size(), 4u);
  // Another failure is not retried: the registration fails.
  Fixture g;
  g.device->InjectSenseOnOpcode(0xD5, Sense::Make(6, 0x29, 0), 2);
  EXPECT_EQ(g.host->Register(), 0);
  EXPECT_EQ(g.device->Recorder().WithOpcode(0xD5).size(), 2u);
}

TEST(SkerinLayer, ArgumentChecksAndRefusedRegistration) {
  Fixture f;
  g_notified.clear();
  f.host->setNotifyErrorInfo(OnNotify, 31);
  const BYTE tur[6] = {0};
  BYTE buf[16] = {};
  // Before registration no callback exists.
  EXPECT_EQ(f.host->execNone(tur, 6), -1);
  VSDRIVERINFO info{};
  EXPECT_EQ(f.host->setDriverInformation(&info), 0);
  EXPECT_EQ(f.host->setDriverInformation(nullptr), 0);
  EXPECT_EQ(f.device->Recorder().Size(), 0u);
  ASSERT_EQ(f.host->Register(), 1);
  EXPECT_EQ(f.host->execRead(tur, nullptr, 16), -4998);
  EXPECT_EQ(f.host->execWrite(nullptr, buf, 16), -4998);
  EXPECT_EQ(f.host->execNone(nullptr, 6), -4996);
  EXPECT_EQ(g_notified, (std::vector<LONG>{-1, -4998, -4998}));
  BYTE sense[20];
  EXPECT_EQ(f.host->getSenseData(sense, 20), 1);
  EXPECT_EQ(f.host->getSenseData(sense, 14), 0);
  EXPECT_EQ(sense[0], 0xF0);
  EXPECT_EQ(f.host->getSenseData(nullptr, 14), 0);
  EXPECT_EQ(f.host->setSenseData(nullptr, 14), 0);
  EXPECT_EQ(f.host->setSenseData(sense, 0), 0);
  f.host->setSimulationMode(1);
  EXPECT_EQ(f.host->isSimulationMode(), 1);
  // A second registration is harmless.
  EXPECT_EQ(f.host->Register(), 1);
  // Destroy, and destroy again without a create: each answers 1.
  EXPECT_EQ(f.host->destroyVirtualScan(), 1);
  EXPECT_EQ(f.host->destroyVirtualScan(), 1);
  EXPECT_EQ(f.host->isSimulationMode(), 0);
}

TEST(SkerinLayer, PassedCommandsReachTheDeviceUnchanged) {
  Fixture f;
  f.Ready();
  struct Case {
    const char* what;
    std::vector<BYTE> cdb;
    Direction dir;
    std::vector<BYTE> data;  // out
    size_t in;
  } cases[] = {
      {"TEST UNIT READY", B({0, 0, 0, 0, 0, 0}), Direction::None, {}, 0},
      {"REQUEST SENSE", B({0x03, 0, 0, 0, 14, 0}), Direction::In, {}, 14},
      {"INQUIRY", B({0x12, 0, 0, 0, 36, 0}), Direction::In, {}, 36},
      {"READ 84", B({0x28, 0, 0x84, 0, 0, 0, 0, 0, 8, 0}), Direction::In, {}, 8},
      {"READ 8B", B({0x28, 0, 0x8B, 0, 0, 0, 0, 0, 1, 0}), Direction::In, {}, 1},
      {"STOP BATCH", B({0xD8, 0, 0, 0, 0, 0}), Direction::None, {}, 0},
      {"DEFINE SCAN MODE 37", B({0xD6, 0x10, 0, 0, 20, 0}), Direction::Out, ScanModePage(0x37), 0},
      {"GET SCAN MODE 31", B({0xD5, 0, 0x31, 0, 20, 0}), Direction::In, {}, 20},
      {"vendor", B({0xFF, 0, 0xCF, 0, 0, 0, 0, 0, 16, 0}), Direction::In, {}, 16},
  };
  for (const Case& c : cases) {
    f.device->Recorder().Clear();
    std::vector<BYTE> buffer(c.in + 1, 0);
    LayerHost::Outcome o;
    if (c.dir == Direction::None) o = f.host->None(c.cdb.data(), static_cast<DWORD>(c.cdb.size()));
    else if (c.dir == Direction::In) o = f.host->Read(c.cdb.data(), buffer.data(), static_cast<DWORD>(c.in));
    else o = f.host->Write(c.cdb.data(), c.data.data(), static_cast<DWORD>(c.data.size()));
    EXPECT_EQ(o.code, 0) << c.what;
    std::vector<RecordedCommand> e = f.device->Recorder().Entries();
    ASSERT_EQ(e.size(), 1u) << c.what;
    EXPECT_EQ(e[0].cdb, c.cdb) << c.what;
    EXPECT_EQ(e[0].dataOut, c.data) << c.what;
  }
}

TEST(SkerinLayer, DeviceSenseReachesTheLayerAndItsOwnSenseTheDriver) {
  Fixture f;
  f.Ready();
  // A device failure: the driver's own code comes back and the layer kept the device's sense.
  f.device->InjectSenseOnOpcode(0x28, Sense::Make(3, 0x3A, 0x00), 1, 0x84);
  const BYTE read84[10] = {0x28, 0, 0x84, 0, 0, 0, 0, 0, 8, 0};
  BYTE page[8];
  LayerHost::Outcome o = f.host->Read(read84, page, 8);
  EXPECT_EQ(o.code, 6);
  // An unknown operation code with no data goes out with the driver's length.
  const BYTE unknown[10] = {0xFE, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  o = f.host->None(unknown, 6);
  EXPECT_EQ(o.code, 104);
  // The layer's own check condition: a RESCAN of the back while the scan is simplex.
  const BYTE rescan[6] = {0xC3, 0, 0, 0, 1, 0};
  const BYTE back = 1;
  f.device->Recorder().Clear();
  o = f.host->Write(rescan, &back, 1);
  EXPECT_EQ(o.code, -4999);
  EXPECT_EQ(Vec(o.sense).at(2) & 0x0F, 5);
  EXPECT_EQ(o.sense.Asc(), 0x2C);
  EXPECT_EQ(o.status, 100);
  EXPECT_EQ(f.Commands(), 0u);
  // A device that is gone: the driver's code, unchanged.
  f.device->SetGone(true);
  const BYTE tur[6] = {0};
  EXPECT_EQ(f.host->None(tur, 6).code, 2);
}

TEST(SkerinLayer, WindowsAndPagesAreKeptAndChanged) {
  Fixture f;
  f.Ready();
  // Windows 2 to 4 are kept only.
  std::vector<BYTE> w4 = Window(4, 2400);
  EXPECT_EQ(f.host->Write(kSetWindow, w4.data(), 52).code, 0);
  EXPECT_EQ(f.Commands(), 0u);
  // Window 0 goes out at the device's full width as 8-bit grey.
  std::vector<BYTE> w0 = Window(0, 2400, 0, 1);
  EXPECT_EQ(f.host->Write(kSetWindow, w0.data(), 52).code, 0);
  ASSERT_EQ(f.Commands(), 1u);
  std::vector<BYTE> sent = f.device->Recorder().Entries()[0].dataOut;
  ASSERT_EQ(sent.size(), 52u);
  EXPECT_EQ(GetBE(&sent[22], 4), 5100u);
  EXPECT_EQ(sent[33], 2);
  EXPECT_EQ(sent[34], 8);
  EXPECT_EQ(f.device->Windows().at(0).width, 5100);
  // A window wider than the device is refused and not sent.
  f.device->Recorder().Clear();
  std::vector<BYTE> wide = Window(1, 5101);
  EXPECT_EQ(f.host->Write(kSetWindow, wide.data(), 52).code, -4996);
  EXPECT_EQ(f.Commands(), 0u);
  // Page 0x30 and a savable page 0x32 are kept only; page 0x32 itself is passed on.
  std::vector<BYTE> p30 = ScanModePage(0x30, {{9, 0x08}});
  std::vector<BYTE> p32Saved = ScanModePage(0xB2, {{6, 2}});
  std::vector<BYTE> p32 = ScanModePage(0x32, {{6, 2}});
  EXPECT_EQ(f.host->Write(kDefineScanMode, p30.data(), 20).code, 0);
  EXPECT_EQ(f.host->Write(kDefineScanMode, p32Saved.data(), 20).code, 0);
  EXPECT_EQ(f.Commands(), 0u);
  EXPECT_EQ(f.host->Write(kDefineScanMode, p32.data(), 20).code, 0);
  EXPECT_EQ(f.device->ScanModePage(0x32), p32);
  // Gamma tables are answered, whatever their kind.
  std::vector<BYTE> table(256, 7);
  for (BYTE kind : {BYTE(2), BYTE(0x42), BYTE(17), BYTE(5)}) {
    const BYTE send[10] = {0x2A, 0, 0x03, 0, kind, 0, 0, 1, 0, 0};
    EXPECT_EQ(f.host->Write(send, table.data(), 256).code, 0);
  }
  EXPECT_EQ(f.Commands(), 1u);
  // With page 0x32 asking for both sides, a RESCAN of the back is no longer refused for the
  // side (it is, for now, for want of a scan).
  const BYTE rescan[6] = {0xC3, 0, 0, 0, 1, 0};
  const BYTE back = 1;
  EXPECT_EQ(f.host->Write(rescan, &back, 1).code, -4999);
}

TEST(SkerinLayer, DriverStandInTalksToTheDeviceThroughTheLayer) {
  wchar_t folder[MAX_PATH] = L"", model[32] = L"";
  GetEnvironmentVariableW(L"KT_EMULATOR_STATE", folder, MAX_PATH);
  GetEnvironmentVariableW(L"KT_EMULATOR_MODEL", model, 32);
  std::wstring state = kt_test::MakeTempDir(L"skerin-standin");
  SetEnvironmentVariableW(L"KT_EMULATOR_STATE", state.c_str());
  SetEnvironmentVariableW(L"KT_EMULATOR_MODEL", L"KT-S1");
  std::wstring cmd = L"\"" + kt_test::BinPath(L"KtDriverStandIn.exe") + L"\" \"" +
                     kt_test::BinPath(L"QelVSSkerin.dll") + L"\" probe service";
  std::string out;
  int code = RunChild(cmd, &out);
  SetEnvironmentVariableW(L"KT_EMULATOR_STATE", folder[0] ? folder : nullptr);
  SetEnvironmentVariableW(L"KT_EMULATOR_MODEL", model[0] ? model : nullptr);
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("layer: SetDriverInformation = 1"), std::string::npos) << out;
  EXPECT_NE(out.find("probe: BRENVIK KT-S1"), std::string::npos) << out;
  EXPECT_NE(out.find("service: serial S1A0000001"), std::string::npos) << out;
}
