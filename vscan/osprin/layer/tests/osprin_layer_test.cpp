// The KT-40/KT-70 layer library under the driver's side of the binding (the emulator's layer
// host): its entry points, registration with the device, argument checks and the commands it
// passes on unchanged.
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
  if (user == 47) g_notified.push_back(code);
}

struct Fixture {
  explicit Fixture(const char* model = "KT-70") : device(std::make_shared<ScannerDevice>(*FindProfile(model))) {
    host = std::make_unique<LayerHost>(device);
    std::string error;
    EXPECT_TRUE(host->Load(kt_test::BinPath(L"QelVSOsprin.dll"), &error)) << error;
  }
  ~Fixture() {
    if (host) host->destroyVirtualScan();
  }
  std::shared_ptr<ScannerDevice> device;
  std::unique_ptr<LayerHost> host;
};

}  // namespace

TEST(OsprinLayer, ExportTablesOfBothBuilds) {
  const std::map<std::string, uint16_t> expected = {
      {"ExecWrite", 1},         {"ExecRead", 2},          {"ExecNone", 3},          {"CreateVirtualScan", 4},
      {"DestroyVirtualScan", 5}, {"SetDriverInformation", 6}, {"SetSenseData", 7},   {"GetSenseData", 8},
      {"SetSimulationMode", 9}, {"IsSimulationMode", 10}, {"SetNotifyErrorInfo", 11}, {"_SetDriverInformationEx@4", 12}};
  int checked = 0;
  for (const std::wstring& path : {kt_test::BinPath(L"QelVSOsprin.dll"), kt_test::X86BinPath(L"QelVSOsprin.dll")}) {
    if (path.empty()) continue;
    std::vector<kt_test::ExportEntry> entries;
    std::string error;
    ASSERT_TRUE(kt_test::ReadExportTable(path, entries, &error)) << error;
    EXPECT_EQ(kt_test::ExportsByName(entries), expected);
    ++checked;
  }
  EXPECT_GE(checked, 1);
}

TEST(OsprinLayer, RegistrationResetsTheDeviceAndReadsItsState) {
  for (const char* model : {"KT-70", "KT-40"}) {
    Fixture f(model);
    ASSERT_EQ(f.host->Register(), 1) << model;
    std::vector<RecordedCommand> e = f.device->Recorder().Entries();
    ASSERT_EQ(e.size(), 6u) << model;
    EXPECT_EQ(e[0].cdb, B({0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(e[1].cdb, B({0x31, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(e[2].cdb, B({0x12, 0x01, 0xF0, 0, 40, 0}));
    EXPECT_EQ(e[3].cdb, B({0xD5, 0, 0x32, 0, 20, 0}));
    EXPECT_EQ(e[4].cdb, B({0xD5, 0, 0x36, 0, 20, 0}));
    EXPECT_EQ(e[5].cdb, B({0xD5, 0, 0x30, 0, 20, 0}));
  }
}

TEST(OsprinLayer, ScanModePagesAreReadOnceMoreOnlyAfterAPowerOnReset) {
  struct Case {
    const char* what;
    Sense sense;
    int times;
    LONG registered;
    size_t reads;
  } cases[] = {
      {"one power-on reset", Sense::Make(6, 0x29, 0), 1, 1, 4},
      {"two power-on resets", Sense::Make(6, 0x29, 0), 2, 0, 2},
      {"another unit attention", Sense::Make(6, 0x2A, 0), 1, 0, 1},
      {"not ready", Sense::Make(2, 0x04, 0), 1, 0, 1},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.device->InjectSenseOnOpcode(0xD5, c.sense, c.times);
    EXPECT_EQ(f.host->Register(), c.registered) << c.what;
    EXPECT_EQ(f.device->Recorder().WithOpcode(0xD5).size(), c.reads) << c.what;
  }
  // A device without a vendor page cannot be registered.
  Fixture g;
  g.device->InjectSenseOnOpcode(0x12, Sense::Make(5, 0x24, 0));
  EXPECT_EQ(g.host->Register(), 0);
  EXPECT_EQ(g.device->Recorder().WithOpcode(0xD5).size(), 0u);
}

TEST(OsprinLayer, ArgumentChecksRefusedRegistrationAndLifeCycle) {
  Fixture f;
  g_notified.clear();
  f.host->setNotifyErrorInfo(OnNotify, 47);
  const BYTE tur[6] = {0};
  BYTE buf[16] = {};
  // Before registration no callback exists: -1, notified.
  EXPECT_EQ(f.host->execNone(tur, 6), -1);
  // A record with any zero field registers nothing and sends nothing.
  VSDRIVERINFO empty{};
  EXPECT_EQ(f.host->setDriverInformation(&empty), 0);
  EXPECT_EQ(f.host->setDriverInformation(nullptr), 0);
  EXPECT_EQ(f.device->Recorder().Size(), 0u);
  EXPECT_EQ(f.host->execNone(tur, 6), -1);
  ASSERT_EQ(f.host->Register(), 1);
  EXPECT_EQ(f.host->execRead(tur, nullptr, 16), -4998);
  EXPECT_EQ(f.host->execWrite(nullptr, buf, 16), -4998);
  EXPECT_EQ(f.host->execNone(nullptr, 6), -4996);
  EXPECT_EQ(g_notified, (std::vector<LONG>{-1, -1, -4998, -4998}));
  // The driver sense is 14 bytes: asking for more says so.
  BYTE sense[20];
  EXPECT_EQ(f.host->getSenseData(sense, 14), 0);
  EXPECT_EQ(sense[0], 0xF0);
  EXPECT_EQ(f.host->getSenseData(sense, 20), 1);
  EXPECT_EQ(f.host->setSenseData(nullptr, 14), 0);
  EXPECT_EQ(f.host->setSenseData(sense, 0), 0);
  EXPECT_EQ(f.host->setSenseData(sense, 14), 1);
  // Simulation flag; create twice is one object; a repeated registration is harmless.
  f.host->setSimulationMode(1);
  EXPECT_EQ(f.host->createVirtualScan(), 1);
  EXPECT_EQ(f.host->createVirtualScan(), 1);
  EXPECT_EQ(f.host->isSimulationMode(), 1);
  EXPECT_EQ(f.host->Register(), 1);
  // After destroy a fresh object exists, not started.
  EXPECT_EQ(f.host->destroyVirtualScan(), 1);
  EXPECT_EQ(f.host->isSimulationMode(), 0);
  EXPECT_EQ(f.host->execNone(tur, 6), -1);
  EXPECT_EQ(f.host->destroyVirtualScan(), 1);
}
