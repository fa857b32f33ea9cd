// The layer classes in-process over a scripted transport: the chunked image read, exceptions
// in handlers, unknown commands, and the panel layer's page limits.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "qel_vs_pan.h"
#include "test_wait.h"

using namespace vsl;

namespace {

// The driver's side: records each command; a read fails with ILI and the residue when the
// script says so, delivering the sense to the layer first as the driver does.
struct Transport {
  static Transport* current;
  CQelVS* layer = nullptr;
  std::vector<std::vector<uint8_t>> cdbs;
  std::vector<uint32_t> lengths;
  int failReadAt = -1;      // 0-based index of the read that ends short
  uint32_t residue = 0;

  static int __stdcall Write(const uint8_t* cdb, const void*, unsigned length, void*) {
    current->Note(cdb, 10, length);
    return 0;
  }
  static int __stdcall Read(const uint8_t* cdb, void*, unsigned length, void*) {
    Transport* t = current;
    int index = static_cast<int>(t->cdbs.size());
    t->Note(cdb, 10, length);
    if (index == t->failReadAt) {
      uint8_t sense[14] = {0xF0, 0, 0x20, 0, 0, 0, 0, 6};
      sense[3] = static_cast<uint8_t>(t->residue >> 24);
      sense[4] = static_cast<uint8_t>(t->residue >> 16);
      sense[5] = static_cast<uint8_t>(t->residue >> 8);
      sense[6] = static_cast<uint8_t>(t->residue);
      t->layer->SetScannerSense(sense, 14);
      return -4700;
    }
    return 0;
  }
  static int __stdcall None(const uint8_t* cdb, unsigned cdbLength, void*) {
    current->Note(cdb, cdbLength ? cdbLength : 6, 0);
    return 0;
  }
  void Note(const uint8_t* cdb, unsigned n, uint32_t length) {
    cdbs.emplace_back(cdb, cdb + n);
    lengths.push_back(length);
  }
  void Attach(CQelVS& l, uint32_t maxTransfer) {
    current = this;
    layer = &l;
    VSDRIVERINFO info{Write, Read, None, this, maxTransfer};
    ASSERT_TRUE(l.StoreDriverInformation(&info));
  }
};
Transport* Transport::current = nullptr;

class ThrowingLayer : public CQelVS {
 public:
  int Read84(const uint8_t*, void*, uint32_t) override { throw std::runtime_error("handler failed"); }
};

uint32_t Information(const CQelRequestSenseData& s) {
  const uint8_t* b = s.Data();
  return (uint32_t(b[3]) << 24) | (uint32_t(b[4]) << 16) | (uint32_t(b[5]) << 8) | b[6];
}

}  // namespace

TEST(SkerinDispatch, ImageDataIsReadInPiecesOfTheMaximumTransfer) {
  CQelVS layer;
  Transport t;
  t.Attach(layer, 4096);
  rst::CQelRaster raster;
  ASSERT_TRUE(raster.SetType(rst::kStorageVector));
  ASSERT_TRUE(raster.SetSize(10000));
  EXPECT_EQ(layer.ReadImageData(raster), 0);
  EXPECT_EQ(t.lengths, (std::vector<uint32_t>{4096, 4096, 1808}));
  EXPECT_EQ(t.cdbs[2], (std::vector<uint8_t>{0x28, 0, 0, 0, 0, 0, 0, 0x07, 0x10, 0}));

  // The second piece ends short by 96 bytes: 96 + 1808 bytes of the raster did not arrive.
  Transport shortRead;
  shortRead.failReadAt = 1;
  shortRead.residue = 96;
  shortRead.Attach(layer, 4096);
  EXPECT_EQ(layer.ReadImageData(raster), -4700);
  EXPECT_EQ(shortRead.lengths.size(), 2u);
  CQelRequestSenseData sense = layer.ScannerSense();
  EXPECT_EQ(Information(sense), 1904u);
  EXPECT_EQ(sense.Data()[2], 0x20);
  EXPECT_EQ(sense.Data()[12], 0);

  // A residue larger than the piece asked for counts as the whole piece.
  Transport wild;
  wild.failReadAt = 0;
  wild.residue = 0x7FFFFFFF;
  wild.Attach(layer, 4096);
  EXPECT_EQ(layer.ReadImageData(raster), -4700);
  EXPECT_EQ(Information(layer.ScannerSense()), 10000u);

  rst::CQelRaster empty;
  EXPECT_EQ(layer.ReadImageData(empty), -4996);
}

TEST(SkerinDispatch, ExceptionsAndUnknownCommands) {
  ThrowingLayer layer;
  Transport t;
  t.Attach(layer, 4096);
  const uint8_t read84[10] = {0x28, 0, 0x84, 0, 0, 0, 0, 0, 8, 0};
  uint8_t buf[16];
  EXPECT_EQ(layer.ExecRead(read84, buf, 8), -4996);
  // The lock was released: another thread can run a command.
  struct Other {
    static DWORD __stdcall Run(void* p) {
      const uint8_t tur[6] = {0};
      return static_cast<DWORD>(static_cast<CQelVS*>(p)->ExecNone(tur, 6));
    }
  };
  HANDLE thread = CreateThread(nullptr, 0, Other::Run, &layer, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_TRUE(kt_test::Awaited(thread, "the other thread's command"));
  DWORD code = 1;
  GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  EXPECT_EQ(code, 0u);

  // An unknown operation code with no data goes out with a 10-byte length; an unknown
  // direction is refused without the device.
  t.cdbs.clear();
  const uint8_t unknown[10] = {0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(layer.ExecNone(unknown, 6), 0);
  ASSERT_EQ(t.cdbs.size(), 1u);
  EXPECT_EQ(t.cdbs[0].size(), 10u);
  EXPECT_EQ(layer.OnCommand(unknown, 10, buf, 4, 3), -4996);
  EXPECT_EQ(t.cdbs.size(), 1u);
  EXPECT_EQ(layer.OnCommand(nullptr, 10, buf, 4, 0), -4996);
}

namespace {

void SetPages(CQelSetting& s, uint32_t scanSide, uint32_t composition, uint32_t dpi) {
  CQelDefineScanModeData page(kEditionSkerin);
  ASSERT_TRUE(page.Fill(20, 0));
  *page.At(4) = 0x32;
  ASSERT_TRUE(page.Set(ScanSide, scanSide));
  s.scanMode32[0].CopyFrom(page);
  s.scanMode32[1].CopyFrom(page);
  for (unsigned side = 0; side < 3; ++side) {
    CQelWindowData& w = s.Window(1, side);
    ASSERT_TRUE(w.Fill(52, 0));
    *w.At(7) = 44;
    ASSERT_TRUE(w.SetValue(WindowData::XResolution, dpi));
    ASSERT_TRUE(w.SetValue(WindowData::YResolution, dpi));
    ASSERT_TRUE(w.SetValue(WindowData::ImageComposition, composition));
    ASSERT_TRUE(w.SetValue(WindowData::BitsPerPixel, 8));
  }
}

}  // namespace

TEST(SkerinPanel, PagesInFlightAndTheEndOfABatch) {
  struct Case {
    uint32_t scanSide, composition, dpi;
    unsigned count;
  } cases[] = {
      {2, 5, 400, 1}, {2, 5, 300, 100}, {0, 5, 400, 2}, {1, 5, 400, 2}, {2, 2, 400, 100},
  };
  for (const Case& c : cases) {
    CQelVSPan panel;
    SetPages(panel.Setting(), c.scanSide, c.composition, c.dpi);
    EXPECT_EQ(panel.GetPageSemaphoreCount(), c.count) << c.scanSide << " " << c.composition << " " << c.dpi;
  }

  // MaxDoc 3 with more documents allowed and no maximum length: the third page ends it.
  CQelVSPan panel;
  SetPages(panel.Setting(), 0, 2, 200);
  CQelDefineScanModeData& page = panel.Setting().scanMode32[0];
  ASSERT_TRUE(page.Set(ScanModeBit10_6, 1));
  ASSERT_TRUE(page.Set(MaxDoc, 3));
  EXPECT_FALSE(panel.IsBatchEnd());
  EXPECT_FALSE(panel.IsBatchEnd());
  EXPECT_TRUE(panel.IsBatchEnd());
  ASSERT_TRUE(page.Set(ScanModeBit10_6, 0));
  EXPECT_TRUE(panel.IsBatchEnd());
}

namespace {

// A device with one picture of `total` bytes: READs take from it; the one that finds too little
// ends short with the residue; `failFirst` makes the first READ fail with no paper instead.
struct PictureDevice {
  static PictureDevice* current;
  CQelVS* layer = nullptr;
  size_t total = 0, delivered = 0;
  bool failFirst = false;

  static void Deliver(CQelVS* layer, uint8_t key, uint8_t asc, bool ili, uint32_t residue) {
    uint8_t sense[14] = {0xF0, 0, static_cast<uint8_t>(key | (ili ? 0x20 : 0)), 0, 0, 0, 0, 6};
    for (int i = 0; i < 4; ++i) sense[3 + i] = static_cast<uint8_t>(residue >> (24 - 8 * i));
    sense[12] = asc;
    layer->SetScannerSense(sense, 14);
  }
  static int __stdcall Read(const uint8_t*, void*, unsigned length, void*) {
    PictureDevice* d = current;
    if (d->failFirst) {
      d->failFirst = false;
      Deliver(d->layer, 5, 0x3A, false, 0);
      return 6;
    }
    size_t left = d->total - d->delivered;
    if (left >= length) {
      d->delivered += length;
      return 0;
    }
    d->delivered = d->total;
    Deliver(d->layer, 0, 0, true, static_cast<uint32_t>(length - left));
    return -4700;
  }
  static int __stdcall Write(const uint8_t*, const void*, unsigned, void*) { return 0; }
  static int __stdcall None(const uint8_t*, unsigned, void*) { return 0; }
};
PictureDevice* PictureDevice::current = nullptr;

// The panel layer with a grey 200-pixel front window (200 bytes a line) and a maximum transfer
// of 400 bytes: each raster holds 20 lines, 4000 bytes.
struct PanelPages {
  CQelVSPan panel;
  PictureDevice device;

  PanelPages() {
    PictureDevice::current = &device;
    device.layer = &panel;
    VSDRIVERINFO info{PictureDevice::Write, PictureDevice::Read, PictureDevice::None, &device, 400};
    EXPECT_TRUE(panel.StoreDriverInformation(&info));
    EXPECT_TRUE(panel.Initialize());
    CQelSetting& s = panel.Setting();
    EXPECT_TRUE(s.modeSelect.LoadTemplate());
    SetPages(s, 0, 2, 200);
    EXPECT_TRUE(s.Window(1, 0).SetValue(WindowData::Width, 1200));
  }
  // The types of the messages the page left in the scan queue, and the line counts of its
  // pieces.
  std::vector<int> Messages(std::vector<int32_t>* heights = nullptr) {
    std::vector<int> types;
    CQelMsg* m = nullptr;
    while (panel.m_qScanImage.Count() && panel.m_qScanImage.Pop(&m, 0)) {
      types.push_back(m->GetType());
      if (heights && m->GetType() == QEL_MSG_IMAGE) heights->push_back(static_cast<CQelImgMsg*>(m)->image.Ptr()->Info().lHeight);
      delete m;
    }
    return types;
  }
};

}  // namespace

TEST(SkerinPanel, OnePageFromTheDevice) {
  {
    // A page that ends inside a raster: its lines, then the end.
    PanelPages p;
    p.device.total = 1000;
    p.panel.ReadImageProcess();
    std::vector<int32_t> heights;
    EXPECT_EQ(p.Messages(&heights), (std::vector<int>{QEL_MSG_IMAGE_START, QEL_MSG_IMAGE, QEL_MSG_IMAGE_DONE}));
    EXPECT_EQ(heights, (std::vector<int32_t>{5}));
  }
  {
    // A page that ends exactly at a raster's end: the next raster gets nothing and is not sent.
    PanelPages p;
    p.device.total = 4000;
    p.panel.ReadImageProcess();
    std::vector<int32_t> heights;
    EXPECT_EQ(p.Messages(&heights), (std::vector<int>{QEL_MSG_IMAGE_START, QEL_MSG_IMAGE, QEL_MSG_IMAGE_DONE}));
    EXPECT_EQ(heights, (std::vector<int32_t>{20}));
  }
  {
    // A device error on the first piece: the error and nothing else.
    PanelPages p;
    p.device.total = 4000;
    p.device.failFirst = true;
    p.panel.ReadImageProcess();
    EXPECT_EQ(p.Messages(), (std::vector<int>{QEL_MSG_ERROR}));
  }
}
