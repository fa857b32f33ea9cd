// A batch through the panel layer: the layer's own commands on the device, the pictures the
// driver reads, and faults from the device on the way.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>

#include "emu_test_util.h"
#include "export_table.h"
#include "layer_test_support.h"

using namespace kt_emu;
using namespace emu_test;
using namespace layer_test;

namespace {

std::vector<LONG> g_codes;
void __stdcall OnNotify(LONG code, LONG_PTR) { g_codes.push_back(code); }

// A batch through the KT-S1 layer, what it notifies collected in `g_codes`.
struct Batch : LayerBatch {
  explicit Batch(int docs, int maxDoc = 3)
      : LayerBatch("KT-S1", L"QelVSSkerin.dll", docs, maxDoc, [](LayerHost& host) {
          g_codes.clear();
          host.setNotifyErrorInfo(OnNotify, 0);
        }) {}
};

// The device's window is the full width: 5100/1200 inch at 200 dpi, 850 pixels per head, both
// heads side by side; 3300/1200 inch at 200 dpi, 550 lines, and the back head reads the device's
// head distance (1500 micrometres, 11 lines) ahead.
const int kBackLead = 11;
const size_t kPictureBytes = 1700 * (550 + kBackLead);

}  // namespace

TEST(SkerinScan, ABatchOfThreeDocuments) {
  Batch b(3);
  ASSERT_EQ(b.Scan().code, 0);
  for (int doc = 1; doc <= 3; ++doc) {
    if (doc > 1) {
      EXPECT_EQ(b.host->None(kLoad, 10).code, 0) << doc;
    }
    std::vector<BYTE> picture;
    LayerHost::Outcome o = b.ReadPicture(picture);
    ASSERT_TRUE(o.Ili()) << doc << " " << o.code;
    EXPECT_EQ(picture.size(), kPictureBytes) << doc;
    // Both heads in one picture: the front at even positions, the back at odd ones as its side is
    // seen (its columns run opposite to the front's), its lines the head distance later (the
    // picture went through JPEG, so only close).
    DocumentSpec spec;
    spec.number = doc;
    Raster front = RenderSide(spec, Side::Front, 200, 200), back = RenderSide(spec, Side::Back, 200, 200);
    ASSERT_FALSE(front.Empty() || back.Empty());
    double frontError = 0, backError = 0, frontInk = 0;
    int n = 0;
    for (int y = 0; y < 550; y += 7) {
      for (int x = 0; x < 850; x += 5) {
        frontError += std::abs(int(picture[1700 * y + 2 * x]) - int(front.Gray(x, y)));
        backError += std::abs(int(picture[1700 * (y + kBackLead) + 2 * x + 1]) - int(back.Gray(x, y)));
        frontInk += 255 - front.Gray(x, y);
        ++n;
      }
    }
    EXPECT_LT(frontError / n, 8.0) << doc;
    EXPECT_LT(backError / n, 8.0) << doc;
    EXPECT_GT(frontInk / n, 8.0) << doc;  // the front is not blank paper
  }
  // The batch is over: LOAD goes to the device.
  LayerHost::Outcome o = b.host->None(kLoad, 10);
  EXPECT_EQ(o.code, 0);
  EXPECT_NE(std::find(g_codes.begin(), g_codes.end(), -5000), g_codes.end());
  // What the device saw: the head-distance page before the scan, SCAN with the driver's list,
  // then only image and margin reads, and the LOAD at the end.
  std::vector<RecordedCommand> e = b.device->Recorder().Entries();
  ASSERT_GE(e.size(), 3u);
  EXPECT_EQ(e[0].cdb, B({0x28, 0, 0x8C, 0, 0, 0, 0, 0, 0x80, 0}));
  EXPECT_EQ(e[1].cdb, B({0x1B, 0, 0, 0, 1, 0}));
  size_t margins = 0, images = 0;
  for (size_t i = 2; i + 1 < e.size(); ++i) {
    ASSERT_EQ(e[i].Opcode(), 0x28) << i;
    if (e[i].cdb[2] == 0x80) ++margins;
    else if (e[i].cdb[2] == 0x00) ++images;
    else ADD_FAILURE() << "READ " << int(e[i].cdb[2]);
  }
  EXPECT_EQ(margins, 3u);
  EXPECT_GE(images, 3u);
  EXPECT_EQ(e.back().cdb, B({0x31, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Reading on after the end is out of sequence.
  std::vector<BYTE> picture;
  o = b.ReadPicture(picture);
  EXPECT_EQ(o.code, -4999);
  EXPECT_EQ(o.sense.Asc(), 0x2C);
}

TEST(SkerinScan, DeviceFaultsReachTheDriver) {
  struct Case {
    const char* what;
    int key, asc;
  } cases[] = {{"no paper", 5, 0x3A}, {"unit attention", 6, 0x29}};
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
    // The batch ended with the error: LOAD goes to the device without waiting.
    EXPECT_EQ(b.host->None(kLoad, 10).code, 0) << c.what;
  }
}

TEST(SkerinScan, ACorruptPictureIsDroppedAndTheBatchGoesOn) {
  Batch b(2, 2);
  b.device->InjectCorruptImage();
  ASSERT_EQ(b.Scan().code, 0);
  std::vector<BYTE> picture;
  LayerHost::Outcome o = b.ReadPicture(picture);
  ASSERT_TRUE(o.Ili()) << o.code;
  EXPECT_EQ(picture.size(), kPictureBytes);
  EXPECT_EQ(b.device->Counters().documentsFed, 2u);
  // Nothing else came: the next LOAD is the device's.
  EXPECT_EQ(b.host->None(kLoad, 10).code, 0);
  EXPECT_EQ(b.device->Recorder().Entries().back().Opcode(), 0x31);
}

TEST(SkerinScan, AVanishingDeviceAndAnUnloadEndTheBatch) {
  {
    Batch b(3);
    ASSERT_EQ(b.Scan().code, 0);
    b.device->SetGone(true);
    std::vector<BYTE> picture;
    LayerHost::Outcome o = b.ReadPicture(picture);
    EXPECT_EQ(o.code, -4999);
    b.device->SetGone(false);
  }
  {
    // An unload in the middle of a batch drains it; the device gets the unload.
    Batch b(3);
    ASSERT_EQ(b.Scan().code, 0);
    std::vector<BYTE> picture;
    ASSERT_TRUE(b.ReadPicture(picture).Ili());
    EXPECT_EQ(b.host->None(kUnload, 10).code, 0);
    EXPECT_EQ(b.device->Recorder().Entries().back().cdb, B({0x31, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // A new batch after the unload starts clean (the first may have read every document ahead,
    // so the hopper gets one more).
    b.device->LoadHopper(std::vector<DocumentSpec>(1));
    ASSERT_EQ(b.Scan().code, 0);
    ASSERT_TRUE(b.ReadPicture(picture).Ili());
    EXPECT_EQ(picture.size(), kPictureBytes);
  }
}

TEST(SkerinScan, ABatchLeftHalfWay) {
  {
    // A second SCAN while the first batch still runs ends the first one.
    Batch b(4, 0);
    ASSERT_EQ(b.Scan().code, 0);
    b.device->LoadHopper(std::vector<DocumentSpec>(2));  // the first may have read all ahead
    ASSERT_EQ(b.Scan().code, 0);
    std::vector<BYTE> picture;
    ASSERT_TRUE(b.ReadPicture(picture).Ili());
    EXPECT_EQ(picture.size(), kPictureBytes);
  }
  {
    // The layer is destroyed with a batch unread: its threads end, nothing hangs.
    Batch b(3, 0);
    ASSERT_EQ(b.Scan().code, 0);
    EXPECT_EQ(b.host->destroyVirtualScan(), 1);
    // The next use makes a fresh layer, which has no callbacks until it is registered.
    const BYTE tur[6] = {0};
    EXPECT_EQ(b.host->execNone(tur, 6), -1);
  }
}
