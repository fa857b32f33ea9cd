// The KT-40/KT-70 layer library under the driver's side of the binding (the emulator's layer
// host): its entry points, registration with the device, argument checks and the commands it
// passes on unchanged.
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
  if (user == 47) g_notified.push_back(code);
}

struct LayerFixture {
  explicit LayerFixture(const char* model = "KT-70")
      : device(std::make_shared<ScannerDevice>(*FindProfile(model))), host(LoadLayer(device, L"QelVSOsprin.dll")) {}
  ~LayerFixture() {
    if (host) host->destroyVirtualScan();
  }
  std::shared_ptr<ScannerDevice> device;
  std::unique_ptr<LayerHost> host;
};

}  // namespace

TEST(OsprinLayer, ExportTablesOfBothBuilds) { ExpectLayerExports(L"QelVSOsprin.dll"); }

TEST(OsprinLayer, RegistrationResetsTheDeviceAndReadsItsState) {
  for (const char* model : {"KT-70", "KT-40"}) {
    LayerFixture f(model);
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
    LayerFixture f;
    f.device->InjectSenseOnOpcode(0xD5, c.sense, c.times);
    EXPECT_EQ(f.host->Register(), c.registered) << c.what;
    EXPECT_EQ(f.device->Recorder().WithOpcode(0xD5).size(), c.reads) << c.what;
  }
  // A device without a vendor page cannot be registered.
  LayerFixture g;
  g.device->InjectSenseOnOpcode(0x12, Sense::Make(5, 0x24, 0));
  EXPECT_EQ(g.host->Register(), 0);
  EXPECT_EQ(g.device->Recorder().WithOpcode(0xD5).size(), 0u);
}

TEST(OsprinLayer, ArgumentChecksRefusedRegistrationAndLifeCycle) {
  LayerFixture f;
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

namespace {

void ReadyLayer(LayerFixture& f) { layer_test::Ready(*f.device, *f.host); }

}  // namespace

// What reaches the device for each kind of command: passed unchanged, changed, kept only, or
// answered by the layer.
TEST(OsprinLayer, DispatchByCommandClass) {
  LayerFixture f;
  ReadyLayer(f);
  std::vector<BYTE> gamma(256, 7);
  std::vector<BYTE> w3 = Window(3, 2400), w4 = Window(4, 2400), w1 = Window(1, 2400, 0, 1), wc = Window(0, 1700, 5, 8);
  std::vector<BYTE> p32 = ScanModePage(0x32, {{7, 1}}), p32Saved = ScanModePage(0xB2), p30 = ScanModePage(0x30);
  std::vector<BYTE> p37 = ScanModePage(0x37);
  enum Expect { kSame, kNothing, kChanged };
  struct Case {
    const char* what;
    std::vector<BYTE> cdb;
    Direction dir;
    std::vector<BYTE> data;  // out
    size_t in;
    Expect expect;
  } cases[] = {
      {"TEST UNIT READY", B({0, 0, 0, 0, 0, 0}), Direction::None, {}, 0, kSame},
      {"REQUEST SENSE", B({0x03, 0, 0, 0, 14, 0}), Direction::In, {}, 14, kSame},
      {"INQUIRY", B({0x12, 0, 0, 0, 36, 0}), Direction::In, {}, 36, kSame},
      {"INQUIRY vendor page", B({0x12, 1, 0xF0, 0, 40, 0}), Direction::In, {}, 40, kSame},
      {"READ 84", B({0x28, 0, 0x84, 0, 0, 0, 0, 0, 8, 0}), Direction::In, {}, 8, kSame},
      {"READ 8C", B({0x28, 0, 0x8C, 0, 0, 0, 0, 0, 128, 0}), Direction::In, {}, 128, kSame},
      {"STOP BATCH", B({0xD8, 0, 0, 0, 0, 0}), Direction::None, {}, 0, kSame},
      {"GET SCAN MODE 32", B({0xD5, 0, 0x32, 0, 20, 0}), Direction::In, {}, 20, kSame},
      // (byte 7 is 1 as the device is always sent it)
      {"DEFINE SCAN MODE 32", B({0xD6, 0x10, 0, 0, 20, 0}), Direction::Out, p32, 0, kSame},
      {"DEFINE SCAN MODE 37", B({0xD6, 0x10, 0, 0, 20, 0}), Direction::Out, p37, 0, kSame},
      {"DEFINE SCAN MODE 32 with save bit", B({0xD6, 0x10, 0, 0, 20, 0}), Direction::Out, p32Saved, 0, kNothing},
      {"DEFINE SCAN MODE 30", B({0xD6, 0x10, 0, 0, 20, 0}), Direction::Out, p30, 0, kSame},
      {"DEFINE SCAN MODE 3A", B({0xD6, 0x10, 0, 0, 20, 0}), Direction::Out, ScanModePage(0x3A), 0, kNothing},
      {"SEND gamma 16 back", B({0x2A, 0, 0x03, 0, 0x50, 0, 0, 1, 0, 0}), Direction::Out, gamma, 0, kNothing},
      {"SEND gamma 60 front", B({0x2A, 0, 0x03, 0, 0x3C, 0, 0, 1, 0, 0}), Direction::Out, gamma, 0, kNothing},
      {"SET WINDOW 3", B({0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0}), Direction::Out, w3, 0, kNothing},
      {"SET WINDOW 4 (a back window here)", B({0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0}), Direction::Out, w4, 0, kChanged},
      {"SET WINDOW 1 line art", B({0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0}), Direction::Out, w1, 0, kChanged},
      {"SET WINDOW 0 colour", B({0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0}), Direction::Out, wc, 0, kChanged},
      {"unknown", B({0xFF, 0, 0xCF, 0, 0, 0, 0, 0, 16, 0}), Direction::In, {}, 16, kSame},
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
    if (c.expect == kNothing) {
      EXPECT_EQ(e.size(), 0u) << c.what;
      continue;
    }
    ASSERT_EQ(e.size(), 1u) << c.what;
    EXPECT_EQ(e[0].cdb, c.cdb) << c.what;
    if (c.expect == kSame) {
      EXPECT_EQ(e[0].dataOut, c.data) << c.what;
      continue;
    }
    // A changed window: its X counted from the sensor's other edge (5100 wide at the unit of
    // 1200), 8 bits, grey unless colour, the rest as the driver gave it.
    const std::vector<BYTE>& sent = e[0].dataOut;
    ASSERT_EQ(sent.size(), 52u) << c.what;
    EXPECT_EQ(GetBE(&sent[22], 4), GetBE(&c.data[22], 4)) << c.what;
    EXPECT_EQ(GetBE(&sent[14], 4), 5100u - GetBE(&c.data[22], 4)) << c.what;
    EXPECT_EQ(sent[33], c.data[33] == 5 ? 5 : 2) << c.what;
    EXPECT_EQ(sent[34], 8) << c.what;
    EXPECT_EQ(GetBE(&sent[26], 4), 3300u) << c.what;
  }
  // Page 0x30 reaches the device without its resampling option (byte 9 bit 3).
  f.device->Recorder().Clear();
  std::vector<BYTE> resampling = ScanModePage(0x30, {{6, 0x01}, {9, 0x0C}});
  EXPECT_EQ(f.host->Write(kDefineScanMode, resampling.data(), 20).code, 0);
  resampling[9] = 0x04;
  EXPECT_EQ(f.device->ScanModePage(0x30), resampling);
  // A window wider than the device is refused and not sent; empty window data is refused too.
  f.device->Recorder().Clear();
  std::vector<BYTE> wide = Window(1, 5101);
  EXPECT_EQ(f.host->Write(kSetWindow, wide.data(), 52).code, -4996);
  const BYTE none = 0;
  EXPECT_EQ(f.host->Write(kSetWindow, &none, 0).code, -4996);
  EXPECT_EQ(f.host->Write(kDefineScanMode, &none, 0).code, -4996);
  EXPECT_EQ(f.device->Recorder().Size(), 0u);
  // OBJECT POSITION 2 goes out unchanged; the device's refusal (no document) comes back as is.
  f.device->Recorder().Clear();
  const BYTE position2[10] = {0x31, 2, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_GT(f.host->None(position2, 10).code, 0);
  ASSERT_EQ(f.device->Recorder().Size(), 1u);
  EXPECT_EQ(f.device->Recorder().Entries()[0].cdb, B({0x31, 2, 0, 0, 0, 0, 0, 0, 0, 0}));
  // An unknown operation code without data goes out as a 10-byte block.
  f.device->Recorder().Clear();
  const BYTE unknown[10] = {0xEE, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  f.host->None(unknown, 6);
  ASSERT_EQ(f.device->Recorder().Size(), 1u);
  EXPECT_EQ(f.device->Recorder().Entries()[0].cdb.size(), 10u);
}

TEST(OsprinLayer, DriverStandInTalksToTheDeviceThroughTheLayer) {
  std::string out;
  EXPECT_EQ(RunDriverStandIn(L"KT-70", L"QelVSOsprin.dll", L"probe service", &out), 0) << out;
  EXPECT_NE(out.find("layer: SetDriverInformation = 1"), std::string::npos) << out;
  EXPECT_NE(out.find("probe: BRENVIK KT-70"), std::string::npos) << out;
  EXPECT_NE(out.find("service: serial K70A000001"), std::string::npos) << out;
}

// A data-in buffer is marked before the device fills it, so that what the device left out shows;
// READ and SEND blocks given shorter than 10 bytes are refused without a device call.
TEST(OsprinLayer, ReadBuffersAreMarkedAndShortBlocksRefused) {
  LayerFixture f;
  ReadyLayer(f);
  struct Case {
    DWORD length;
    std::vector<size_t> marked, untouched;
  } cases[] = {{1024, {1023, 256}, {14, 255, 257, 768, 1022}}, {200, {199}, {14, 100, 198}}, {14, {}, {}}};
  const BYTE requestSense[6] = {0x03, 0, 0, 0, 14, 0};
  for (const Case& c : cases) {
    std::vector<BYTE> buffer(c.length, 0);
    ASSERT_EQ(f.host->Read(requestSense, buffer.data(), c.length).code, 0) << c.length;
    EXPECT_EQ(buffer[0], 0xF0) << c.length;  // what the device wrote stays
    for (size_t at : c.marked) EXPECT_EQ(buffer[at], 0x6A) << c.length << " at " << at;
    for (size_t at : c.untouched) EXPECT_EQ(buffer[at], 0) << c.length << " at " << at;
  }
  f.device->Recorder().Clear();
  const BYTE read[10] = {0x28, 0, 0x84, 0, 0, 0, 0, 0, 8, 0}, send[10] = {0x2A, 0, 0x8C, 0, 0, 0, 0, 0, 0x80, 0};
  EXPECT_EQ(f.host->None(read, 6).code, -4996);
  EXPECT_EQ(f.host->None(send, 9).code, -4996);
  EXPECT_EQ(f.device->Recorder().Size(), 0u);
}
