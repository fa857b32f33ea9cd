// The KT-40/KT-70 layer's scan geometry (pixels, lines, maximum sizes and page switches from the
// kept windows and pages, and the size of the rasters that receive the device's transfers) and
// its raster storages changing kind with their content.
#include <gtest/gtest.h>
#include <windows.h>

#include <numeric>
#include <string>
#include <vector>

#include "osprin_fixture.h"
#include "qel_file_buffer.h"
#include "qel_vs_osprin.h"

using namespace vsl;
using Bytes = std::vector<uint8_t>;
using osprin_test::Be;
using osprin_test::WindowPage;

namespace {

// A page 0x32 with the scan side and byte 10.
Bytes Page32(uint8_t side, uint8_t byte10, uint16_t pages = 0) {
  Bytes p(20, 0);
  p[4] = 0x32;
  p[5] = 14;
  p[6] = side;
  p[10] = byte10;
  Be(p, 12, pages, 2);
  return p;
}

void Keep(CQelCdbData& d, const Bytes& b) { ASSERT_TRUE(d.SetData(b.data(), b.size())); }

// The layer's state with unit 1200, the vendor page (base 200 x 400 dpi, 1700 x 4000 wide and
// long) and a head distance of 1500 micrometres.
void Prepare(CQelSetting& s, uint16_t unit = 1200) {
  Bytes ms = {0, 0, 0, 0, 0x03, 0x06, 0, 0, 0, 0, 0, 0};
  Be(ms, 8, unit, 2);
  Keep(s.modeSelect, ms);
  Bytes vpd(40, 0);
  Be(vpd, 5, 200, 2);
  Be(vpd, 7, 400, 2);
  Be(vpd, 20, 1700, 4);
  Be(vpd, 24, 4000, 4);
  Keep(s.inquiryEx[1], vpd);
  Bytes head(128, 0);
  Be(head, 0, 1500, 4);
  Keep(s.headDistanceData, head);
}

int __stdcall NoWrite(const uint8_t*, const void*, unsigned, void*) { return 0; }
int __stdcall NoRead(const uint8_t*, void*, unsigned, void*) { return 0; }
int __stdcall NoCommand(const uint8_t*, unsigned, void*) { return 0; }

}  // namespace

TEST(OsprinGeometry, PixelsLinesAndPageSwitches) {
  CQelSetting s(kEditionOsprin);
  Prepare(s);
  Keep(s.Window(0, 0), WindowPage(0, 200, 200, 600, 300, 2400, 3300, 2, 8));
  Keep(s.Window(1, 0), WindowPage(0, 200, 100, 0, -240, 5100, 3300, 5, 8));
  Keep(s.Window(2, 0), WindowPage(0, 100, 100, 1200, 900, 1200, 1200, 0, 1));
  EXPECT_EQ(400, s.GetPixelsPerLine(0, 0));  // 2,400 units at 200 dpi
  EXPECT_EQ(550, s.GetLines(0, 0));
  EXPECT_EQ(275, s.GetLines(1, 0));          // the device's colour window at 100 lines an inch
  EXPECT_EQ(850, s.ScaleWidth(1, 0, 200));
  EXPECT_EQ(100, s.GetXOffsetDifference(2, 0, 0, 200));
  EXPECT_EQ(-100, s.GetXOffsetDifference(0, 2, 0, 200));  // signed
  EXPECT_EQ(3, s.GetSamplesPerPixel(1, 0));
  EXPECT_EQ(24u, s.GetTotalBitsPerPixel(1, 0));
  EXPECT_EQ(2, s.GetColorMode(1, 0));
  EXPECT_EQ(0, s.GetColorMode(2, 0));
  EXPECT_TRUE(s.NeedsBinarization(2, 0, 0));  // a 1-bit target from 8-bit data
  EXPECT_EQ(10200, s.GetMaxWidth(1));         // 1200 x 1700 / 200
  EXPECT_EQ(12000, s.GetMaxLength(1));        // 1200 x 4000 / 400
  EXPECT_EQ(5, s.GetHeadDistance(1));         // 1500 um at 100 lines an inch
  EXPECT_EQ(11, s.GetHeadDistance(0));
  s.extraTopMargin = 240;
  EXPECT_EQ(0, s.GetTopLines(1, 0));

  struct Page {
    const char* what;
    Bytes page;
    bool both, back, single, maxLength;
    uint32_t pages;
  } pages[] = {
      {"front, one page per scan", Page32(0, 0x00), false, false, true, false, 0},
      {"back", Page32(1, 0x40, 3), false, true, false, false, 3},
      {"both sides", Page32(2, 0x40), true, false, false, false, 0},
      {"both sides (3), single page", Page32(3, 0x50), true, false, false, true, 0},
  };
  for (const Page& p : pages) {
    for (auto& copy : s.scanMode32) Keep(copy, p.page);
    EXPECT_EQ(p.both, s.IsBothSides()) << p.what;
    EXPECT_EQ(p.back, s.IsBackOnly()) << p.what;
    EXPECT_EQ(p.single, s.IsSingleDocument()) << p.what;
    EXPECT_EQ(p.maxLength, s.IsMaxLength()) << p.what;
    EXPECT_EQ(p.pages, s.GetMaxDoc()) << p.what;
  }

  // A unit or base resolution of 0 gives 0, never a division fault.
  Prepare(s, 0);
  EXPECT_EQ(0, s.GetPixelsPerLine(0, 0));
  EXPECT_EQ(0, s.GetMaxLength(1));
}

// The raster of one device transfer: the window's samples per line (both heads for duplex), the
// line rounded to whole 16-bit words, as many lines as one transfer holds (all colour planes
// counted), and none when a line does not fit a transfer.
TEST(OsprinGeometry, TheRasterOfOneTransfer) {
  struct Case {
    const char* what;
    uint32_t width;  // units of 1/1200 inch at 200 dpi: 6 units a pixel
    uint8_t composition, bits, side;
    uint32_t maxTransfer;
    int32_t lWidth, lSync, lHeight, lSpp;
  } cases[] = {
      {"grey, 400 pixels", 2400, 2, 8, 0, 65536, 400, 400, 163, 1},
      {"grey, 401 pixels: the line rounded up", 2406, 2, 8, 0, 65536, 401, 402, 163, 1},
      {"1 bit, 401 pixels: 26 words", 2406, 0, 1, 0, 65536, 401, 52, 1260, 1},
      {"grey duplex, 401 pixels a side", 2406, 2, 8, 2, 65536, 802, 802, 81, 1},
      {"12-bit duplex", 2400, 2, 12, 2, 65536, 800, 1200, 54, 1},
      {"colour: planes count, the line does not", 10200, 5, 8, 0, 65536, 1700, 1700, 12, 3},
      {"a line longer than a transfer", 2400, 2, 8, 0, 399, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    CQelVSOsprin layer;
    VSDRIVERINFO info{NoWrite, NoRead, NoCommand, &layer, c.maxTransfer};
    ASSERT_TRUE(layer.StoreDriverInformation(&info));
    CQelSetting& s = layer.Setting();
    Prepare(s);
    Keep(s.Window(1, 0), WindowPage(0, 200, 200, 0, 0, c.width, 3300, c.composition, c.bits));
    for (auto& copy : s.scanMode32) Keep(copy, Page32(c.side, 0x40));
    CQelImageRaster* r = layer.CreateImageRasterObject();
    if (c.lWidth == 0) {
      EXPECT_EQ(r, nullptr) << c.what;
      continue;
    }
    ASSERT_NE(r, nullptr) << c.what;
    EXPECT_EQ(r->Info().lWidth, c.lWidth) << c.what;
    EXPECT_EQ(r->Info().lSync, c.lSync) << c.what;
    EXPECT_EQ(r->Info().lHeight, c.lHeight) << c.what;
    EXPECT_EQ(r->Info().lSpp, c.lSpp) << c.what;
    EXPECT_EQ(r->GetSize(), size_t(c.lSync) * c.lSpp * c.lHeight) << c.what;
    EXPECT_LE(r->GetSize(), c.maxTransfer) << c.what;
    delete r;
  }
}

// The storage of a raster changes kind with its content (vector, list of blocks, temporary file
// named "CA....tmp", removed with the storage); a fixed kind stays.
TEST(OsprinGeometry, RasterStoragesChangeKindWithTheirContent) {
  CQelVSOsprin layer;  // the layer names its temporary files
  Bytes data(600);
  std::iota(data.begin(), data.end(), 0);
  const int kinds[] = {rst::kStorageVector, rst::kStorageList, rst::kStorageFile};
  for (int from : kinds)
    for (int to : kinds) {
      rst::CQelRaster raster;
      ASSERT_TRUE(raster.SetType(from));
      for (size_t at = 0; at < data.size(); at += 200) {
        rst::CQelVectorBuffer* block = new rst::CQelVectorBuffer;
        block->SetData(&data[at], 200);
        rst::CQelBufferBase* b = block;
        ASSERT_TRUE(raster.Append(b)) << from;
      }
      std::string file;
      auto remember = [&] {
        if (raster.GetType() == rst::kStorageFile) file = static_cast<rst::CQelFileBuffer*>(raster.Storage())->Path();
      };
      remember();
      ASSERT_TRUE(raster.SetType(to)) << from << " to " << to;
      remember();
      EXPECT_EQ(raster.GetType(), to);
      Bytes back(raster.GetSize());
      raster.Seek(0, 0);
      back.resize(raster.Read(back.data(), back.size()));
      EXPECT_EQ(back, data) << from << " to " << to;
      if (!file.empty()) {
        const std::string name = file.substr(file.find_last_of('\\') + 1);
        EXPECT_EQ(name.substr(0, 2), "CA") << file;
      }
      raster.SetTypeFixed(true);
      EXPECT_FALSE(raster.SetType(to == rst::kStorageList ? rst::kStorageVector : rst::kStorageList));
      raster.SetTypeFixed(false);
      ASSERT_TRUE(raster.SetType(rst::kStorageVector));
      if (!file.empty()) {
        EXPECT_EQ(GetFileAttributesA(file.c_str()), INVALID_FILE_ATTRIBUTES) << file;
      }
    }
  // A list cut to 250 bytes keeps its first block whole and 50 bytes of the second.
  rst::CQelListBuffer list;
  for (size_t n : {100, 200, 300}) {
    rst::CQelVectorBuffer* block = new rst::CQelVectorBuffer;
    block->SetSize(n);
    rst::CQelBufferBase* b = block;
    ASSERT_TRUE(list.Append(b));
  }
  ASSERT_TRUE(list.SetSize(250));
  ASSERT_EQ(list.BlockCount(), 2u);
  EXPECT_EQ(list.Block(0)->GetSize(), 100u);
  EXPECT_EQ(list.Block(1)->GetSize(), 150u);
}
