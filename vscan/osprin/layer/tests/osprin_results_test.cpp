// The KT-40/KT-70 layer's page results: after a page's image the driver reads the document's
// size, thickness, imprinted string and slant, which the layer read from the device after the
// side and handed to its driver process.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

#include "emu_test_util.h"
#include "layer_test_support.h"

using namespace kt_emu;
using namespace emu_test;
using namespace layer_test;

namespace {

std::vector<BYTE> ReadResult(LayerHost& host, BYTE type, uint16_t qualifier, DWORD length, LayerHost::Outcome* o) {
  BYTE cdb[10] = {0x28, 0, type, 0, BYTE(qualifier >> 8), BYTE(qualifier), 0, 0, 0, 0};
  PutBE(&cdb[6], 3, length);
  std::vector<BYTE> data(length, 0xEE);
  *o = host.Read(cdb, data.data(), length);
  return data;
}

}  // namespace

TEST(OsprinResults, TheDriverReadsThePageResultsOfTheDevice) {
  for (bool imprint : {true, false}) {
    LayerBatch b("KT-70", L"QelVSOsprin.dll", 1, 1);
    GiveStoredCalibration(*b.device, 0x70A70002);
    DeviceState state = b.device->State();
    std::memcpy(&state.layer[223], "PAID 42", 7);
    b.device->SetState(state);
    // Size detection and one document per scan (page 0x32), imprinting (page 0x30).
    std::vector<BYTE> page32 = ScanModePage(0x32, {{10, 0x60}});
    PutBE(&page32[12], 2, 1);
    ASSERT_EQ(b.host->Write(kDefineScanMode, page32.data(), 20).code, 0);
    std::vector<BYTE> page30 = ScanModePage(0x30, {{6, BYTE(imprint ? 0x01 : 0x00)}});
    ASSERT_EQ(b.host->Write(kDefineScanMode, page30.data(), 20).code, 0);
    ASSERT_EQ(b.Scan().code, 0);
    std::vector<BYTE> picture;
    ASSERT_TRUE(b.ReadPicture(picture).Ili()) << imprint;

    // The device's own answers, read after the layer's.
    LayerHost::Outcome o;
    std::vector<BYTE> thickness = ReadResult(*b.host, 0x99, 0, 16, &o);
    ASSERT_EQ(o.code, 0) << imprint;
    Reply device = In(*b.device, B({0x28, 0, 0x99, 0, 0, 0, 0, 0, 16, 0}), 16);
    EXPECT_EQ(thickness, device.data) << imprint;

    if (imprint) {
      std::vector<BYTE> text = ReadResult(*b.host, 0x8E, 0, 98, &o);
      ASSERT_EQ(o.code, 0);
      std::vector<BYTE> expected(98, 0);
      expected[1] = 7;
      std::memcpy(&expected[2], "PAID 42", 7);
      EXPECT_EQ(text, expected);
    }
    // The layer read the imprinted string from the device only when imprinting was on.
    EXPECT_EQ(b.device->Recorder().WithOpcode(0x28, 0x8E).size(), imprint ? 1u : 0u);
    EXPECT_EQ(b.device->Recorder().WithOpcode(0x28, 0x99).size(), 2u);  // the layer's and the test's

    std::vector<BYTE> size = ReadResult(*b.host, 0x80, 0, 16, &o);
    ASSERT_EQ(o.code, 0) << imprint;
    EXPECT_EQ(GetBE(&size[12], 4), 2.75 * 1200) << imprint;  // the document's length
    b.host->destroyVirtualScan();
  }
}
