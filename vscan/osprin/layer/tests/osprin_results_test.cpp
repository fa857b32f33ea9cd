// The KT-40/KT-70 layer's page results: after a page's image the driver reads the document's
// size, thickness, imprinted string and slant, which the layer read from the device after the
// side and handed to its driver process.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

#include "emu_test_util.h"
#include "layer_test_support.h"
#include "micr_samples.h"
#include "mocr_support.h"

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

// The document's magnetic waveform: with MICR reading on (page 0x30) the layer reads the three
// channels from the device after the front image, and the driver's READ 0x86 gets the code line
// our engine reads from them, or a channel as the device sent it. Without it nothing is read.
TEST(OsprinResults, TheCodeLineIsReadFromTheDevicesWaveform) {
  const std::string code = "U004711U T021000089T 1234567890U";
  for (bool micr : {true, false}) {
    LayerBatch b("KT-70", L"QelVSOsprin.dll", 1, 1);
    // Calibrated against the sensor model: the engine also looks at the front image.
    kt_emu::DocumentSpec doc;
    doc.number = 1;
    doc.codeLine = code;
    b.device->LoadHopper({doc});
    // Before a scan there is no code line to read.
    LayerHost::Outcome early;
    ReadResult(*b.host, 0x86, 0x0003, 289, &early);
    EXPECT_EQ(early.code, -4999);
    EXPECT_EQ(early.sense.Asc(), 0x2C);
    std::vector<BYTE> page32 = ScanModePage(0x32, {{10, 0x60}});
    PutBE(&page32[12], 2, 1);
    ASSERT_EQ(b.host->Write(kDefineScanMode, page32.data(), 20).code, 0);
    // Resampling keeps the front image for the engine; bit 2 of byte 8 asks for the waveform.
    std::vector<BYTE> page30 = ScanModePage(0x30, {{8, BYTE(micr ? 0x04 : 0x00)}, {9, 0x08}});
    ASSERT_EQ(b.host->Write(kDefineScanMode, page30.data(), 20).code, 0);
    std::vector<BYTE> filters = ScanModePage(0xB6);  // the filter page of the resampled image
    ASSERT_EQ(b.host->Write(kDefineScanMode, filters.data(), 20).code, 0);
    std::vector<BYTE> page3A = ScanModePage(0x3A, {{5, 18}});  // E-13B, the engine's defaults
    page3A.resize(24, 0);
    const BYTE define24[6] = {0xD6, 0x10, 0, 0, 24, 0};
    ASSERT_EQ(b.host->Write(define24, page3A.data(), 24).code, 0);
    // The whole feed path's width (the engine compares the image with the waveform), and the
    // front as the driver takes it again.
    for (BYTE id : {0, 2}) {
      std::vector<BYTE> window = Window(id, 5100);
      ASSERT_EQ(b.host->Write(kSetWindow, window.data(), 52).code, 0);
    }
    ASSERT_EQ(b.Scan().code, 0);
    const BYTE rescan[6] = {0xC3, 0, 0, 0, 1, 0}, front = 0;
    ASSERT_EQ(b.host->Write(rescan, &front, 1).code, 0);
    std::vector<BYTE> picture;
    ASSERT_TRUE(b.ReadPicture(picture).Ili()) << micr;

    std::vector<kt_emu::RecordedCommand> reads = b.device->Recorder().WithOpcode(0x28, 0x86);
    if (!micr) {
      EXPECT_TRUE(reads.empty());
      b.host->destroyVirtualScan();
      continue;
    }
    // A 6-inch cheque: one chunk per channel, ended short by the device.
    ASSERT_EQ(reads.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(reads[i].cdb[5], 0x81 + i);
      EXPECT_EQ(GetBE(&reads[i].cdb[6], 3), 3584u);
    }
    LayerHost::Outcome o;
    std::vector<BYTE> record = ReadResult(*b.host, 0x86, 0x0003, 289, &o);
    ASSERT_EQ(o.code, 0);
    EXPECT_EQ(mocr_support::RecordText(record), micr_samples::Shown(code));
    // The second channel as the device delivers it.
    const std::vector<uint8_t> wave = micr_samples::Waveform(doc);
    const size_t n = wave.size() / 3;
    std::vector<BYTE> channel = ReadResult(*b.host, 0x86, 0x0082, static_cast<DWORD>(n), &o);
    ASSERT_EQ(o.code, 0);
    EXPECT_TRUE(std::equal(channel.begin(), channel.end(), wave.begin() + n));
    // Another qualifier: nothing.
    std::vector<BYTE> none = ReadResult(*b.host, 0x86, 0x0084, 8, &o);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(none, std::vector<BYTE>(8, 0xEE));
    // Read again, the record is the same.
    EXPECT_EQ(ReadResult(*b.host, 0x86, 0x0003, 289, &o), record);
    b.host->destroyVirtualScan();
  }
}
