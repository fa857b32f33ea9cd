// The command layer: choice of the transport, the command trace, errors passing through; the
// caller's device interface; the virtual scanner binding and its callbacks.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "command_object.h"
#include "driver_module.h"
#include "qel_if_obj.h"
#include "qel_sti.h"
#include "registry_key.h"
#include "simulation_mode_obj.h"
#include "vs_tarn.h"
#include "vdx_log.h"
#include "vdx_parameter_cache.h"
#include "export_table.h"
#include "fakes.h"
#include "host_tools.h"
#include "log_capture.h"

namespace {

std::vector<TransportKind> g_made;
int g_openingKind = -1;  // the kind whose transport opens; -1 none

CCommandObject* Factory(TransportKind kind) {
  g_made.push_back(kind);
  if (kind == TransportKind::Simulation) return new CSimulationModeObj;
  return new FakeTransport(int(kind) == g_openingKind ? 1 : 0);
}

class CommandLayer : public testing::Test {
 protected:
  void SetUp() override {
    g_made.clear();
    g_openingKind = -1;
    CCommand::SetTransportFactory(&Factory);
  }
  void TearDown() override {
    CCommand::SetTransportFactory(nullptr);
    CCommand::SetWow64Override(-1);
  }
};

}  // namespace

TEST_F(CommandLayer, TriesStillImageThenAspiThenSimulation) {
  {
    CCommand command;
    EXPECT_EQ(command.OpenDevice(0), 0);
    EXPECT_EQ(command.GetTransport(), nullptr);
    EXPECT_EQ(g_made, (std::vector<TransportKind>{TransportKind::Sti, TransportKind::Aspi}));
  }
  g_made.clear();
  {
    CCommand command;
    command.SetSimulation(true);
    EXPECT_EQ(command.OpenDevice(0), 1);
    EXPECT_NE(dynamic_cast<CSimulationModeObj*>(command.GetTransport()), nullptr);
    // Every command succeeds and a read leaves the buffer as it was.
    uint8_t buffer[4] = {1, 2, 3, 4};
    const uint8_t inquiry[6] = {0x12, 0, 0, 0, 4, 0};
    command.ExecRead(inquiry, 6, buffer, 4);
    EXPECT_EQ(buffer[3], 4);
  }
  g_made.clear();
  {
    CCommand command;
    command.SetSimulation(true);
    g_openingKind = int(TransportKind::Aspi);
    EXPECT_EQ(command.OpenDevice(0), 1);
    EXPECT_EQ(g_made.size(), 2u);  // the first that opens wins
    EXPECT_EQ(command.GetTransport()->GetOwner(), &command);
  }
  g_made.clear();
  CCommand::SetWow64Override(1);
  {
    CCommand command;
    command.OpenDevice(1);
    EXPECT_EQ(g_made, (std::vector<TransportKind>{TransportKind::Sti64, TransportKind::Aspi}));
  }
}

namespace {
std::vector<std::string>& g_log = LogCapture::Lines();

class CommandTraceLog : public CommandLayer {
 protected:
  void SetUp() override {
    CommandLayer::SetUp();
    ASSERT_NO_FATAL_FAILURE(log.Start());
  }
  void TearDown() override {
    log.Stop();
    CommandLayer::TearDown();
  }
  LogCapture log;
};
}  // namespace

TEST_F(CommandTraceLog, SuccessfulCommandsAreTraced) {
  CCommand command;
  FakeTransport* t = new FakeTransport;
  t->fill = [](uint8_t* p, unsigned n) {
    for (unsigned i = 0; i < n; ++i) p[i] = uint8_t(i);
  };
  delete command.SetTransport(t);
  const uint8_t tur[6] = {0, 0, 0, 0, 0, 0};
  const uint8_t read[10] = {0x28, 0, 0x8C, 0, 0, 1, 0, 0, 0x80, 0};
  command.ExecNone(tur, 6);
  std::vector<uint8_t> data(1000);
  command.ExecRead(read, 10, data.data(), 1000);
  ASSERT_EQ(g_log.size(), 2u);
  EXPECT_EQ(g_log[0], "CDB : 00 00 00 00 00 00             \tStatus : 00\tData :  ");
  std::string dump;
  for (int i = 0; i < 196; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%02X ", i);
    dump += b;
  }
  EXPECT_EQ(g_log[1], "CDB : 28 00 8C 00 00 01 00 00 80 00 \tStatus : 00\n\tData :  " + dump);
}

TEST_F(CommandTraceLog, DeviceErrorIsTracedAndPassedOnUnchanged) {
  CCommand command;
  FakeTransport* t = new FakeTransport;
  CVdxError* thrown = SenseError(3, 0x80, 0x00);
  t->failNext = [thrown] { throw thrown; };
  delete command.SetTransport(t);
  const uint8_t send[10] = {0x2A, 0, 0x96, 0, 0, 0, 0, 0, 0x02, 0};
  const uint8_t data[2] = {0xAB, 0xCD};
  CVdxError* caught = nullptr;
  try {
    command.ExecWrite(send, 10, data, 2);
  } catch (CVdxError* e) {
    caught = e;
  }
  EXPECT_EQ(caught, thrown);  // the same object
  delete caught;
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_EQ(g_log[0],
            "CDB : 2A 00 96 00 00 00 00 00 02 00 \tStatus : 03\n\tData :  AB CD \n"
            "\tSense : F0 00 03 00 00 00 00 06 00 00 00 00 80 00 ");
  // A thrown status code passes without a trace.
  t->failNext = [] { throw int(26); };
  EXPECT_THROW(command.ExecWrite(send, 10, data, 2), int);
  EXPECT_EQ(g_log.size(), 1u);
}

namespace {

// A caller's device object that answers from a script and counts the calls.
struct FakeQelSti : IQelSti {
  unsigned long __stdcall AddRef() override { return 1; }
  unsigned long __stdcall Release() override { return 1; }
  long __stdcall Lock(unsigned long timeout) override {
    lockTimeout = timeout;
    return 0;
  }
  long __stdcall Unlock() override {
    ++unlocks;
    return 0;
  }
  long __stdcall Reset() override { return 0; }
  long __stdcall ExecWrite(const uint8_t* cdb, const uint8_t*, unsigned long length) override {
    ops.push_back("write " + std::to_string(cdb[0]) + " " + std::to_string(length));
    return result;
  }
  long __stdcall ExecRead(const uint8_t* cdb, uint8_t*, unsigned long length) override {
    ops.push_back("read " + std::to_string(cdb[0]) + " " + std::to_string(length));
    return result;
  }
  long __stdcall ExecNone(const uint8_t* cdb, unsigned long cdbLength) override {
    ops.push_back("none " + std::to_string(cdb[0]) + " " + std::to_string(cdbLength));
    return result;
  }
  long __stdcall GetSense(uint8_t* buffer, unsigned long size) override {
    ++senseCalls;
    senseSize = size;
    uint8_t sense[14] = {0xF0, 0, 5, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0x24, 0};
    for (unsigned long i = 0; i < size && i < 14; ++i) buffer[i] = sense[i];
    return 0;
  }
  std::vector<std::string> ops;
  long result = 0;
  unsigned long lockTimeout = 0, senseSize = 0;
  int unlocks = 0, senseCalls = 0;
};

}  // namespace

TEST_F(CommandLayer, CallerDeviceCarriesCommandsAndSense) {
  FakeQelSti device;
  CCommand command;
  EXPECT_EQ(command.AttachCallerDevice(&device), 1);
  EXPECT_TRUE(g_made.empty());  // no still-image or ASPI transport is made
  EXPECT_EQ(command.GetMaxTransferSize(), 65536u);
  command.Lock();
  command.Unlock();
  EXPECT_EQ(device.lockTimeout, 5000u);
  EXPECT_EQ(device.unlocks, 1);
  const uint8_t read[10] = {0x28, 0, 0x96, 0, 0, 0, 0, 0, 0x10, 0};
  const uint8_t tur[6] = {0, 0, 0, 0, 0, 0};
  uint8_t buffer[16];
  command.ExecRead(read, 10, buffer, 16);
  command.ExecNone(tur, 6);
  EXPECT_EQ(device.ops, (std::vector<std::string>{"read 40 16", "none 0 6"}));
  device.result = 1;
  int code = 0;
  try {
    command.ExecWrite(read, 10, buffer, 16);
  } catch (CVdxError* e) {
    code = e->GetErrorCode();
    delete e;
  }
  EXPECT_EQ(code, 102);
  EXPECT_EQ(device.senseCalls, 1);  // one GetSense of 14 bytes per failure
  EXPECT_EQ(device.senseSize, 14u);
}

namespace {

// The driver side the layer's callbacks reach: the real transport and the layer installed.
struct Host : CVSHost {
  FakeTransport real;
  CVSTarn* layer = nullptr;
  CCommandObject* GetRealTransport() override { return &real; }
  CCommandObject* GetInstalledTransport() override { return layer; }
  unsigned GetHostMaxTransferSize() override { return 65504; }
};

// Loads test layers from a folder of their own, which stands for the driver library's folder.
class LayerBinding : public testing::Test {
 protected:
  void SetUp() override {
    folder = kt_test::MakeTempDir(L"layers");
    CopyFileW(kt_test::BinPath(L"kt_test_layer.dll").c_str(), (folder + L"\\QelVSOsprin.DLL").c_str(), FALSE);
    CopyFileW(kt_test::BinPath(L"kt_test_layer_incomplete.dll").c_str(), (folder + L"\\QelVSSkerin.DLL").c_str(),
              FALSE);
    CopyFileW(kt_test::BinPath(L"kt_test_layer.dll").c_str(), (folder + L"\\anchor.dll").c_str(), FALSE);
    anchor = LoadLibraryW((folder + L"\\anchor.dll").c_str());
    SetDriverModule(anchor);
  }
  void TearDown() override {
    SetDriverModule(nullptr);
    FreeLibrary(anchor);
  }
  std::wstring folder;
  HMODULE anchor = nullptr;
};

}  // namespace

TEST(LayerFile, ChosenByTheDeviceName) {
  EXPECT_STREQ(CVSTarn::LayerFileName("BRENVIK KT-S1"), "QelVSSkerin.DLL");
  EXPECT_STREQ(CVSTarn::LayerFileName("BRENVIK KT-70"), "QelVSOsprin.DLL");
  EXPECT_STREQ(CVSTarn::LayerFileName("BRENVIK KT-40"), "QelVSOsprin.DLL");
  EXPECT_STREQ(CVSTarn::LayerFileName(""), "QelVSOsprin.DLL");
  EXPECT_STREQ(CVSTarn::LayerFileName(nullptr), "QelVSOsprin.DLL");
}

TEST_F(LayerBinding, IncompleteLayerIsRefused) {
  Host host;
  CVSTarn layer;
  EXPECT_EQ(layer.Bind(&host, "BRENVIK KT-S1"), 0);  // the folder's KT-S1 layer lacks an entry
}

TEST_F(LayerBinding, CallbacksUseTheLengthTableAndHandSenseToTheLayer) {
  Host host;
  host.layer = new CVSTarn;
  ASSERT_EQ(host.layer->Bind(&host, "BRENVIK KT-70"), 1);
  HMODULE module = LoadLibraryW((folder + L"\\QelVSOsprin.DLL").c_str());  // held past the layer
  ASSERT_NE(module, nullptr);
  auto getInfo = reinterpret_cast<void(__stdcall*)(VSDRIVERINFO*)>(GetProcAddress(module, "TestLayerGetInfo"));
  auto senseCalls = reinterpret_cast<int(__stdcall*)()>(GetProcAddress(module, "TestLayerSetSenseCalls"));
  auto setNext = reinterpret_cast<void(__stdcall*)(int, const uint8_t*)>(GetProcAddress(module, "TestLayerSetNextResult"));
  auto destroys = reinterpret_cast<int(__stdcall*)()>(GetProcAddress(module, "TestLayerDestroyCalls"));
  VSDRIVERINFO info{};
  getInfo(&info);
  EXPECT_EQ(info.context, static_cast<CVSHost*>(&host));
  EXPECT_EQ(info.maxTransferSize, 65504u);

  // The callbacks give the real transport the block length of the table.
  uint8_t buffer[64] = {};
  const uint8_t read28[10] = {0x28, 0, 0x8C, 0, 0, 1, 0, 0, 0x80, 0};
  const uint8_t inquiry[6] = {0x12, 0, 0, 0, 0x24, 0};
  const uint8_t op0B[6] = {0x0B, 0, 0, 0, 0, 0};
  EXPECT_EQ(info.read(read28, buffer, 64, info.context), 0);
  EXPECT_EQ(info.read(inquiry, buffer, 36, info.context), 0);
  EXPECT_EQ(info.read(op0B, buffer, 4, info.context), 5);  // not in the table: refused, not sent
  EXPECT_EQ(info.none(inquiry, 99, info.context), 0);
  ASSERT_EQ(host.real.calls.size(), 3u);
  EXPECT_EQ(host.real.calls[0].cdbLength, 10u);
  EXPECT_EQ(host.real.calls[1].cdbLength, 6u);
  EXPECT_EQ(host.real.calls[2].cdbLength, 6u);  // the callback's second value is not used

  // A device error reaches the driver as the code of its sense, after the layer got the sense.
  host.real.failNext = [] { throw SenseError(5, 0x24, 0x00); };
  int before = senseCalls();
  int code = 0;
  try {
    host.layer->ExecRead(read28, 10, buffer, 64);
  } catch (CVdxError* e) {
    code = e->GetErrorCode();
    delete e;
  }
  EXPECT_EQ(code, 102);
  EXPECT_EQ(senseCalls(), before + 1);

  // An incorrect-length end of a read is -4700 to the layer.
  host.real.failNext = [] { throw SenseError(0, 0, 0, true); };
  EXPECT_EQ(info.read(read28, buffer, 64, info.context), -4700);
  host.real.failNext = [] { throw int(35); };
  EXPECT_EQ(info.write(read28, buffer, 64, info.context), 35);  // a plain code is the result

  // -4999 from the layer: the driver takes the layer's sense data.
  const uint8_t sense[14] = {0xF0, 0, 3, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0x3A, 0};
  setNext(-4999, sense);
  try {
    host.layer->ExecNone(inquiry, 6);
  } catch (CVdxError* e) {
    EXPECT_EQ(e->GetKind(), CVdxError::KIND_SENSE);
    EXPECT_EQ(e->GetErrorCode(), 6);
    delete e;
  }
  setNext(17, nullptr);
  try {
    host.layer->ExecNone(inquiry, 6);
  } catch (CVdxError* e) {
    EXPECT_EQ(e->GetErrorCode(), 17);
    delete e;
  }
  int destroyed = destroys();
  delete host.layer;
  EXPECT_EQ(destroys(), destroyed + 1);  // removing the layer ends its object
  FreeLibrary(module);
}

// What crosses the layer boundary besides sense: a lost device goes back as its own code without
// sense for the layer; a power-on reported once is absorbed by sending the command again; the
// read callback's own -4700 coming back unchanged is the device's incorrect-length sense.
TEST_F(LayerBinding, ALostDeviceAPowerOnAndAShortReadThroughTheLayer) {
  Host host;
  host.layer = new CVSTarn;
  ASSERT_EQ(host.layer->Bind(&host, "BRENVIK KT-70"), 1);
  HMODULE module = LoadLibraryW((folder + L"\\QelVSOsprin.DLL").c_str());
  ASSERT_NE(module, nullptr);
  auto getInfo = reinterpret_cast<void(__stdcall*)(VSDRIVERINFO*)>(GetProcAddress(module, "TestLayerGetInfo"));
  auto senseCalls = reinterpret_cast<int(__stdcall*)()>(GetProcAddress(module, "TestLayerSetSenseCalls"));
  auto setNext = reinterpret_cast<void(__stdcall*)(int, const uint8_t*)>(GetProcAddress(module, "TestLayerSetNextResult"));
  ASSERT_TRUE(getInfo && senseCalls && setNext);
  VSDRIVERINFO info{};
  getInfo(&info);
  uint8_t buffer[64] = {};
  const uint8_t read28[10] = {0x28, 0, 0x84, 0, 0, 0, 0, 0, 0x40, 0};

  host.real.failNext = [] { throw new CVdxError(VDX_NODEVICE); };
  int before = senseCalls();
  EXPECT_EQ(info.read(read28, buffer, 64, info.context), VDX_NODEVICE);
  EXPECT_EQ(senseCalls(), before);

  host.real.failNext = [] { throw SenseError(6, 0x29, 0x00); };
  host.real.calls.clear();
  EXPECT_EQ(info.read(read28, buffer, 64, info.context), 0);
  EXPECT_EQ(host.real.calls.size(), 2u);  // sent again once

  // The device's short read handed to the layer, and the layer returning -4700 as it is.
  host.real.failNext = [] { throw SenseError(0, 0, 0, true); };
  EXPECT_EQ(info.read(read28, buffer, 64, info.context), -4700);
  setNext(-4700, nullptr);
  bool thrown = false;
  try {
    host.layer->ExecRead(read28, 10, buffer, 64);
  } catch (CVdxError* e) {
    thrown = true;
    EXPECT_EQ(e->GetKind(), CVdxError::KIND_SENSE);
    EXPECT_TRUE(e->IsIncorrectLength());
    EXPECT_EQ(e->GetErrorCode(), VDX_UNKNOWN);
    delete e;
  }
  EXPECT_TRUE(thrown);
  delete host.layer;
  FreeLibrary(module);
}
