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
  // The scan-mode pages are not read: the layer keeps its own until the driver sends them.
  std::vector<RecordedCommand> e = f.device->Recorder().Entries();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].cdb, B({0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(e[1].cdb, B({0x31, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(e[2].cdb, B({0x12, 0x01, 0xF0, 0, 40, 0}));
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
    std::vector<BYTE> sent;  // the CDB the device gets, when not the driver's
  } cases[] = {
      {"TEST UNIT READY", B({0, 0, 0, 0, 0, 0}), Direction::None, {}, 0},
      {"REQUEST SENSE", B({0x03, 0, 0, 0, 14, 0}), Direction::In, {}, 14},
      {"INQUIRY", B({0x12, 0, 0, 0, 36, 0}), Direction::In, {}, 36},
      {"READ 84", B({0x28, 0, 0x84, 0, 0, 0, 0, 0, 8, 0}), Direction::In, {}, 8},
      {"READ 8B", B({0x28, 0, 0x8B, 0, 0, 0, 0, 0, 1, 0}), Direction::In, {}, 1},
      {"STOP BATCH", B({0xD8, 0, 0, 0, 0, 0}), Direction::None, {}, 0},
      {"GET SCAN MODE 31", B({0xD5, 0, 0x31, 0, 20, 0}), Direction::In, {}, 20},
      // The service inquiry goes out as the KT-S1's vendor command FD.
      {"vendor CF", B({0xFF, 0, 0xCF, 0, 0, 0, 0, 0, 16, 0}), Direction::In, {}, 16,
       B({0xFD, 0, 0xCF, 0, 0, 0, 0, 0, 16, 0})},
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
    EXPECT_EQ(e[0].cdb, c.sent.empty() ? c.cdb : c.sent) << c.what;
    EXPECT_EQ(e[0].dataOut, c.data) << c.what;
  }
  // Another vendor command goes out as it came (the device refuses it).
  f.device->Recorder().Clear();
  const BYTE vendor[10] = {0xFF, 0, 0xCE, 0, 0, 0, 0, 0, 0, 0};
  f.host->None(vendor, 10);
  ASSERT_EQ(f.Commands(), 1u);
  EXPECT_EQ(f.device->Recorder().Entries()[0].cdb, B({0xFF, 0, 0xCE, 0, 0, 0, 0, 0, 0, 0}));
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

TEST(SkerinLayer, DriverStandInTalksToTheDeviceThroughTheLayer) {
  std::string out;
  EXPECT_EQ(RunDriverStandIn(L"KT-S1", L"QelVSSkerin.dll", L"probe service", &out), 0) << out;
  EXPECT_NE(out.find("layer: SetDriverInformation = 1"), std::string::npos) << out;
  EXPECT_NE(out.find("probe: BRENVIK KT-S1"), std::string::npos) << out;
  EXPECT_NE(out.find("service: serial S1A0000001"), std::string::npos) << out;
}
