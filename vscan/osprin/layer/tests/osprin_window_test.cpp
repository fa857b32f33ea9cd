// What the KT-40/KT-70 layer sends the device of the driver's windows and scan-mode pages: the
// window as the device scans it (resolutions, X from the sensor's other edge, 8-bit grey or
// colour), and the page 0x32 and 0x36 checks.
#include <gtest/gtest.h>
#include <windows.h>

#include "host_tools.h"
#include "layer_test_support.h"

using namespace kt_emu;
using namespace emu_test;
using namespace layer_test;

namespace {

struct WindowFixture {
  WindowFixture() : device(std::make_shared<ScannerDevice>(*FindProfile("KT-70"))), host(LoadLayer(device, L"QelVSOsprin.dll")) {
    Ready(*device, *host);  // unit 1/1200 inch; the KT-70's sensor is 5100 units wide
  }
  ~WindowFixture() {
    if (host) host->destroyVirtualScan();
  }
  // The data of the one command the device saw since the last call; empty when it saw none.
  std::vector<BYTE> Sent() {
    std::vector<RecordedCommand> e = device->Recorder().Entries();
    device->Recorder().Clear();
    return e.size() == 1 ? e[0].dataOut : std::vector<BYTE>();
  }
  std::shared_ptr<ScannerDevice> device;
  std::unique_ptr<LayerHost> host;
};

}  // namespace

TEST(OsprinWindow, TheDeviceScansTheDriversWindowFromItsOtherEdge) {
  struct Case {
    const char* what;
    int id, composition, bits, xRes, yRes;
    int64_t x, width;  // 1/1200 inch; x as a signed field
    // What the device gets (refused: nothing).
    bool sent;
    int sentComposition, sentXRes, sentYRes;
    uint32_t sentX;
  } cases[] = {
      {"grey, the sensor's width", 0, 2, 8, 200, 200, 0, 5100, true, 2, 200, 200, 0},
      {"grey, 2 inches at the near edge", 0, 2, 8, 200, 200, 0, 2400, true, 2, 200, 200, 2700},
      {"bi-level back, 2 inches, half an inch in", 1, 0, 1, 200, 200, 600, 2400, true, 2, 200, 200, 2100},
      {"grey 150 dpi", 0, 2, 8, 150, 150, 1200, 2400, true, 2, 200, 200, 1500},
      {"grey 120 by 150 dpi", 0, 2, 8, 120, 150, 0, 3000, true, 2, 200, 200, 2100},
      {"grey 300 dpi, against the far edge", 0, 2, 8, 300, 300, 2100, 3000, true, 2, 300, 300, 0},
      {"grey 100 dpi stays", 0, 2, 8, 100, 100, 0, 5100, true, 2, 100, 100, 0},
      {"multi-bit bi-level becomes grey", 0, 0, 4, 200, 200, 0, 5100, true, 2, 200, 200, 0},
      {"colour 150 dpi", 0, 5, 8, 150, 150, 300, 2400, true, 5, 200, 100, 2400},
      {"colour 200 dpi", 1, 5, 8, 200, 200, 0, 5100, true, 5, 200, 100, 0},
      {"colour 300 dpi", 0, 5, 8, 300, 300, 0, 3000, true, 5, 300, 100, 2100},
      // No place on the sensor.
      {"wider than the sensor", 0, 2, 8, 200, 200, 0, 5101, false, 0, 0, 0, 0},
      {"reaching past the far edge", 0, 2, 8, 200, 200, 100, 5050, false, 0, 0, 0, 0},
      {"a negative X", 1, 2, 8, 200, 200, -6, 2400, false, 0, 0, 0, 0},
  };
  WindowFixture f;
  for (const Case& c : cases) {
    std::vector<BYTE> w = Window(c.id, int(c.width), c.composition, c.bits);
    PutBE(&w[10], 2, uint32_t(c.xRes));
    PutBE(&w[12], 2, uint32_t(c.yRes));
    PutBE(&w[14], 4, uint32_t(int32_t(c.x)));
    PutBE(&w[18], 4, 60);
    w[30] = 0x80;  // brightness
    const int code = f.host->Write(kSetWindow, w.data(), 52).code;
    const std::vector<BYTE> sent = f.Sent();
    if (!c.sent) {
      EXPECT_EQ(code, -4996) << c.what;
      EXPECT_TRUE(sent.empty()) << c.what;
      continue;
    }
    EXPECT_EQ(code, 0) << c.what;
    ASSERT_EQ(sent.size(), 52u) << c.what;
    std::vector<BYTE> want = w;
    PutBE(&want[10], 2, uint32_t(c.sentXRes));
    PutBE(&want[12], 2, uint32_t(c.sentYRes));
    PutBE(&want[14], 4, c.sentX);
    want[33] = BYTE(c.sentComposition);
    want[34] = 8;
    EXPECT_EQ(sent, want) << c.what;
  }
}

// Page 0x32 always goes with byte 7 set; page 0x36 without bytes 7 and 9, and without any colour
// filter when a scanned side asks for filter 4.
TEST(OsprinWindow, ScanModePageChecks) {
  struct Case {
    const char* what;
    int scanSide;  // byte 6 of page 0x32 defined before
    std::vector<std::pair<int, BYTE>> page36;
    std::vector<std::pair<int, BYTE>> sent36;  // the bytes 7 .. 18 the device gets (others as given)
  } cases[] = {
      {"edge emphasis and byte 9 cleared", 0, {{7, 3}, {9, 0x41}, {11, 2}, {17, 0xC0}},
       {{7, 0}, {9, 0}, {11, 2}, {17, 0xC0}}},
      {"front drop-out 4 clears every colour filter", 0,
       {{11, 4}, {12, 1}, {13, 2}, {14, 3}, {15, 5}, {16, 6}, {17, 0xC1}, {18, 0x80}},
       {{11, 0}, {12, 0}, {13, 0}, {14, 0}, {15, 0}, {16, 0}, {17, 0x41}, {18, 0}}},
      {"front emphasis 4", 0, {{13, 4}, {15, 1}}, {{13, 0}, {15, 0}}},
      {"back drop-out 4 of a front-only scan stays", 0, {{12, 4}, {15, 1}}, {{12, 4}, {15, 1}}},
      {"back emphasis 4 of a duplex scan", 2, {{14, 4}, {11, 1}, {18, 0xC0}}, {{14, 0}, {11, 0}, {18, 0x40}}},
      {"back drop-out 4 of a duplex scan", 3, {{12, 4}, {16, 2}}, {{12, 0}, {16, 0}}},
      {"other filters stay", 2, {{11, 3}, {12, 2}, {13, 1}, {14, 5}, {17, 0x80}}, {{11, 3}, {12, 2}, {13, 1}, {14, 5}, {17, 0x80}}},
  };
  WindowFixture f;
  for (const Case& c : cases) {
    std::vector<BYTE> p32 = ScanModePage(0x32, {{6, BYTE(c.scanSide)}, {7, 0}, {10, 0x40}});
    ASSERT_EQ(f.host->Write(kDefineScanMode, p32.data(), 20).code, 0) << c.what;
    std::vector<BYTE> want32 = p32;
    want32[7] = 1;
    EXPECT_EQ(f.Sent(), want32) << c.what;

    std::vector<BYTE> p36 = ScanModePage(0x36, {{10, 0x5A}, {19, 0x33}});
    for (auto& b : c.page36) p36[size_t(b.first)] = b.second;
    ASSERT_EQ(f.host->Write(kDefineScanMode, p36.data(), 20).code, 0) << c.what;
    std::vector<BYTE> want36 = p36;
    want36[7] = want36[9] = 0;
    for (auto& b : c.sent36) want36[size_t(b.first)] = b.second;
    EXPECT_EQ(f.Sent(), want36) << c.what;
  }
  // A page 0x36 too short for its checks is refused and not sent.
  std::vector<BYTE> shortPage = ScanModePage(0x36);
  shortPage.resize(9);
  shortPage[5] = 3;
  EXPECT_EQ(f.host->Write(kDefineScanMode, shortPage.data(), 9).code, -4996);
  EXPECT_TRUE(f.Sent().empty());
  // A page with the save bit is kept, not checked and not sent.
  std::vector<BYTE> saved = ScanModePage(0xB6, {{7, 3}});
  ASSERT_EQ(f.host->Write(kDefineScanMode, saved.data(), 20).code, 0);
  EXPECT_TRUE(f.Sent().empty());
}
