// A batch through the KT-40/KT-70 layer: the pictures the driver reads, abort and unload in the
// middle of a batch, and a layer dropped with a batch unread.
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdlib>

#include "emu_test_util.h"
#include "export_table.h"
#include "layer_host.h"
#include "host_tools.h"
#include "win_test_util.h"

using namespace kt_emu;
using namespace emu_test;

namespace {

const DWORD kMaxTransfer = 0x10000;
const BYTE kLoad[10] = {0x31, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
const BYTE kUnload[10] = {0x31, 0, 0, 0, 0, 0, 0, 0, 0, 0};

struct Batch {
  std::shared_ptr<ScannerDevice> device = std::make_shared<ScannerDevice>(*FindProfile("KT-70"));
  std::unique_ptr<LayerHost> host;

  // Registered, unit 1/1200 inch, window 0 grey at 200 dpi, `docs` documents in the hopper
  // and page 0x32 asking for up to `maxDoc` documents in one batch.
  explicit Batch(int docs, int maxDoc = 3) {
    host = std::make_unique<LayerHost>(device);
    std::string error;
    EXPECT_TRUE(host->Load(kt_test::BinPath(L"QelVSOsprin.dll"), &error)) << error;
    EXPECT_EQ(host->Register(kMaxTransfer), 1);
    const BYTE modeSelect[6] = {0x15, 0x10, 0, 0, 12, 0};
    const BYTE unit[12] = {0, 0, 0, 0, 0x03, 6, 0, 0, 0x04, 0xB0, 0, 0};
    EXPECT_EQ(host->Write(modeSelect, unit, 12).code, 0);
    std::vector<BYTE> w(52, 0);
    w[7] = 44;
    PutBE(&w[10], 2, 200);
    PutBE(&w[12], 2, 200);
    PutBE(&w[22], 4, 2400);
    PutBE(&w[26], 4, 3300);
    w[33] = 2;
    w[34] = 8;
    const BYTE setWindow[10] = {0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0};
    EXPECT_EQ(host->Write(setWindow, w.data(), 52).code, 0);
    std::vector<BYTE> page(20, 0);
    page[4] = 0x32;
    page[5] = 14;
    page[10] = 0x40;  // more than one document
    PutBE(&page[12], 2, static_cast<uint32_t>(maxDoc));
    const BYTE define[6] = {0xD6, 0x10, 0, 0, 20, 0};
    EXPECT_EQ(host->Write(define, page.data(), 20).code, 0);
    std::vector<DocumentSpec> hopper(docs);
    for (int i = 0; i < docs; ++i) hopper[i].number = i + 1;
    device->LoadHopper(hopper);
    device->Recorder().Clear();
  }
  ~Batch() {
    if (host) host->destroyVirtualScan();
  }

  LayerHost::Outcome Scan() {
    const BYTE scan[6] = {0x1B, 0, 0, 0, 1, 0}, ids[1] = {0};
    return host->Write(scan, ids, 1);
  }

  // Reads one picture the way the driver's scan thread does: READs to the incorrect-length end.
  LayerHost::Outcome ReadPicture(std::vector<BYTE>& picture) {
    picture.clear();
    std::vector<BYTE> buffer(kMaxTransfer);
    for (int i = 0; i < 1000; ++i) {
      BYTE cdb[10] = {0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0};
      PutBE(&cdb[6], 3, kMaxTransfer);
      LayerHost::Outcome o = host->Read(cdb, buffer.data(), kMaxTransfer);
      if (o.code == 0) {
        picture.insert(picture.end(), buffer.begin(), buffer.end());
        continue;
      }
      if (o.Ili()) picture.insert(picture.end(), buffer.begin(), buffer.begin() + (kMaxTransfer - o.sense.Information()));
      return o;
    }
    return LayerHost::Outcome();
  }
};

// Threads of this process, to see that a batch leaves none behind.
size_t ThreadCount() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  THREADENTRY32 t{};
  t.dwSize = sizeof t;
  size_t n = 0;
  for (BOOL more = Thread32First(snap, &t); more; more = Thread32Next(snap, &t))
    if (t.th32OwnerProcessID == GetCurrentProcessId()) ++n;
  CloseHandle(snap);
  return n;
}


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
    std::vector<size_t> got;
    for (int doc = 1; doc <= 2; ++doc) {
      if (doc > 1) EXPECT_EQ(b.host->None(kLoad, 10).code, 0) << doc;
      std::vector<BYTE> picture;
      LayerHost::Outcome o = b.ReadPicture(picture);
      ASSERT_TRUE(o.Ili()) << doc << " " << o.code << " key " << int(o.sense.Key()) << " asc " << int(o.sense.Asc());
      got.push_back(picture.size());
      // Full-width 8-bit grey lines: 1700 bytes each (both sides of 850 pixels).
      EXPECT_EQ(picture.size() % 1700, 0u) << doc;
    }
    // The batch is over: LOAD goes to the device and the pictures are the device's pages.
    EXPECT_EQ(b.host->None(kLoad, 10).code, 0);
    EXPECT_EQ(b.device->Recorder().Entries().back().cdb, B({0x31, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(DevicePages(*b.device), got);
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
  const BYTE scan[6] = {0x1B, 0, 0, 0, 1, 0}, ids[1] = {0};
  host.Write(scan, ids, 1);
  std::vector<RecordedCommand> e = device->Recorder().Entries();
  ASSERT_GE(e.size(), 3u);
  EXPECT_EQ(e[0].cdb, B({0x12, 0x01, 0xF0, 0, 40, 0}));
  EXPECT_EQ(e[0].dataIn, 40u);
  EXPECT_EQ(e[1].cdb, B({0x28, 0, 0x8C, 0, 0, 0, 0, 0, 0x80, 0}));
  EXPECT_EQ(e[2].Opcode(), 0x1B);
  host.destroyVirtualScan();
}
