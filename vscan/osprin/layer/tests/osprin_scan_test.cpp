// A batch through the KT-40/KT-70 layer: the pictures the driver reads, abort and unload in the
// middle of a batch, and a layer dropped with a batch unread.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>

#include "emu_test_util.h"
#include "export_table.h"
#include "layer_test_support.h"
#include "host_tools.h"
#include "win_test_util.h"

using namespace kt_emu;
using namespace emu_test;
using namespace layer_test;

namespace {

// A batch through the KT-70 layer, the layer object destroyed at the end.
struct Batch : LayerBatch {
  // The device holds a stored calibration, so that a SCAN goes to the documents at once.
  explicit Batch(int docs, int maxDoc = 3) : LayerBatch("KT-70", L"QelVSOsprin.dll", docs, maxDoc) {
    GiveStoredCalibration(*device, 0x70A70001);
  }
  ~Batch() {
    if (host) host->destroyVirtualScan();
  }
};

// The image bytes the device delivered since the recorder was last cleared, page by page (a
// page ends with a short READ).
std::vector<size_t> DevicePages(ScannerDevice& device) {
  std::vector<size_t> pages;
  size_t n = 0;
  for (const RecordedCommand& r : device.Recorder().Entries()) {
    if (r.Opcode() != 0x28 || r.cdb[2] != 0x00 || (r.status != ExecStatus::Good && r.dataIn == 0)) continue;
    n += r.dataIn;
    if (r.dataIn < r.length) {
      pages.push_back(n);
      n = 0;
    }
  }
  return pages;
}

}  // namespace

TEST(OsprinScan, ABatchOfTwoDocuments) {
  const size_t threadsBefore = ThreadCount();
  {
    Batch b(2, 2);
    ASSERT_EQ(b.Scan().code, 0);
    for (int doc = 1; doc <= 2; ++doc) {
      if (doc > 1) {
        EXPECT_EQ(b.host->None(kLoad, 10).code, 0) << doc;
      }
      std::vector<BYTE> picture;
      LayerHost::Outcome o = b.ReadPicture(picture);
      ASSERT_TRUE(o.Ili()) << doc << " " << o.code << " key " << int(o.sense.Key()) << " asc " << int(o.sense.Asc());
      // The driver's window: 2 inches at 200 dpi, 550 lines of 8-bit grey.
      EXPECT_EQ(picture.size(), 400u * 550) << doc;
    }
    // The batch is over: LOAD goes to the device. The device sent the window's width (400
    // pixels) as raw lines.
    EXPECT_EQ(b.host->None(kLoad, 10).code, 0);
    EXPECT_EQ(b.device->Recorder().Entries().back().cdb, B({0x31, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(DevicePages(*b.device), std::vector<size_t>(2, 400 * 550));
    // Reading on after the end is out of sequence.
    std::vector<BYTE> picture;
    LayerHost::Outcome o = b.ReadPicture(picture);
    EXPECT_EQ(o.code, -4999);
    EXPECT_EQ(o.sense.Asc(), 0x2C);
  }
  EXPECT_LE(ThreadCount(), threadsBefore);
}

TEST(OsprinScan, DeviceFaultsReachTheDriver) {
  struct Case {
    const char* what;
    int key, asc;
  } cases[] = {{"no paper", 5, 0x3A}, {"unit attention", 6, 0x29}, {"jam", 3, 0x80}};
  for (const Case& c : cases) {
    Batch b(2);
    b.device->InjectSenseOnOpcode(0x28, Sense::Make(static_cast<uint8_t>(c.key), static_cast<uint8_t>(c.asc), 0), 1, 0x00);
    ASSERT_EQ(b.Scan().code, 0) << c.what;
    std::vector<BYTE> picture;
    LayerHost::Outcome o = b.ReadPicture(picture);
    EXPECT_EQ(o.code, -4999) << c.what;
    EXPECT_EQ(o.sense.Key(), c.key) << c.what;
    EXPECT_EQ(o.sense.Asc(), c.asc) << c.what;
    EXPECT_TRUE(picture.empty()) << c.what;
    EXPECT_EQ(b.host->None(kLoad, 10).code, 0) << c.what;
  }
}

// Unload, a second SCAN and destroy in the middle of a batch: nothing hangs, the threads end and
// the next batch starts clean.
TEST(OsprinScan, ABatchLeftHalfWay) {
  const size_t threadsBefore = ThreadCount();
  {
    Batch b(3);
    ASSERT_EQ(b.Scan().code, 0);
    std::vector<BYTE> picture;
    ASSERT_TRUE(b.ReadPicture(picture).Ili());
    EXPECT_EQ(b.host->None(kUnload, 10).code, 0);
    EXPECT_EQ(b.device->Recorder().Entries().back().cdb, B({0x31, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    b.device->LoadHopper(std::vector<DocumentSpec>(1));
    ASSERT_EQ(b.Scan().code, 0);
    ASSERT_TRUE(b.ReadPicture(picture).Ili());
    EXPECT_GT(picture.size(), 0u);
  }
  {
    Batch b(4, 0);
    ASSERT_EQ(b.Scan().code, 0);
    b.device->LoadHopper(std::vector<DocumentSpec>(2));
    ASSERT_EQ(b.Scan().code, 0);
    std::vector<BYTE> picture;
    ASSERT_TRUE(b.ReadPicture(picture).Ili());
  }
  {
    Batch b(3, 0);
    ASSERT_EQ(b.Scan().code, 0);
    EXPECT_EQ(b.host->destroyVirtualScan(), 1);
    const BYTE tur[6] = {0};
    EXPECT_EQ(b.host->execNone(tur, 6), -1);
  }
  EXPECT_LE(ThreadCount(), threadsBefore);
}

// A vendor page that could not be read at registration is read at SCAN, with its length.
TEST(OsprinScan, AMissingVendorPageIsReadAgainAtScan) {
  auto device = std::make_shared<ScannerDevice>(*FindProfile("KT-70"));
  LayerHost host(device);
  std::string error;
  ASSERT_TRUE(host.Load(kt_test::BinPath(L"QelVSOsprin.dll"), &error)) << error;
  device->InjectSenseOnOpcode(0x12, Sense::Make(2, 0x04, 0));
  EXPECT_EQ(host.Register(kMaxTransfer), 0);
  device->LoadHopper(std::vector<DocumentSpec>(1));
  device->Recorder().Clear();
  // Without a window the device could scan with, the SCAN itself is refused after the reads.
  const BYTE scan[6] = {0x1B, 0, 0, 0, 1, 0}, ids[1] = {0};
  EXPECT_EQ(host.Write(scan, ids, 1).code, -1);
  std::vector<RecordedCommand> e = device->Recorder().Entries();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].cdb, B({0x12, 0x01, 0xF0, 0, 40, 0}));
  EXPECT_EQ(e[0].dataIn, 40u);
  EXPECT_EQ(e[1].cdb, B({0x28, 0, 0x8C, 0, 0, 0, 0, 0, 0x80, 0}));
  host.destroyVirtualScan();
}
