// A whole raw KT-S1 document through the chain: the device's pieces as the extract stage hands
// them on (decoded from JPEG, colour planes in line order, both heads side by side in every
// line) become the document that was drawn, at the driver's window and resolution.
//
// The raw side is made here the way the device sends it: the device scans its full width at
// 200 dpi with the document centred on a black backdrop; each line holds the two heads' samples
// alternately, the front head's in order and the back head's from the far end (so that, as the
// back head sees the back side mirrored, back sample k of a line is column k of the back side
// as drawn); the back head reads its lines `kLead` lines before the front; no shading; pieces of
// 64 lines, each compressed as a JPEG of its interleaved samples (quality 90, no colour
// subsampling).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "FilterTestSupport.h"
#include "QelSkerinFilter.h"
#include "document.h"
#include "jpeglib.h"
#include "raster.h"

using namespace vsl;
using namespace filter_test;

namespace {

const int kDpi = 200, kDriverDpi = 100, kDeviceWidth = 1700, kLead = 40, kPieceLines = 64;

Bytes Compress(const Bytes& rgb, int width, int height) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = JDIMENSION(width);
  c.image_height = JDIMENSION(height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  // No colour subsampling: neighbouring samples belong to different heads.
  for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(&rgb[size_t(c.next_scanline) * width * 3]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes result(out, out + size);
  free(out);
  return result;
}

// The device's raw lines: 2 x kDeviceWidth interleaved RGB samples per line.
struct RawSide {
  int lines = 0;
  Bytes rgb;
};

RawSide MakeRaw(const kt_emu::Raster& front, const kt_emu::Raster& back) {
  RawSide raw;
  raw.lines = front.height + kLead;
  const int left = (kDeviceWidth - front.width) / 2;
  raw.rgb.assign(size_t(raw.lines) * 2 * kDeviceWidth * 3, 0);
  for (int y = 0; y < raw.lines; ++y) {
    uint8_t* line = &raw.rgb[size_t(y) * 2 * kDeviceWidth * 3];
    const int fy = y - kLead, by = y;
    for (int k = 0; k < kDeviceWidth; ++k) {
      const int x = k - left;
      if (fy >= 0 && x >= 0 && x < front.width) std::memcpy(line + 6 * k, front.Row(fy) + 3 * x, 3);
      if (by < back.height && x >= 0 && x < back.width) std::memcpy(line + 6 * k + 3, back.Row(by) + 3 * x, 3);
    }
  }
  return raw;
}

// A decoded JPEG piece as the extract stage makes it: planes in line order.
bool DecodePiece(const Bytes& jpeg, CQelImageRaster& piece) {
  kt_emu::Raster r;
  if (!kt_emu::ReadJpeg(jpeg, r) || r.channels != 3) return false;
  Bytes planes(size_t(r.width) * r.height * 3);
  for (int y = 0; y < r.height; ++y)
    for (int p = 0; p < 3; ++p)
      for (int x = 0; x < r.width; ++x)
        planes[(size_t(y) * 3 + p) * r.width + x] = r.Row(y)[3 * x + p];
  if (!MakeImage(piece, r.width, r.height, 8, 3, 1, r.width, planes, kDpi)) return false;
  return true;
}

struct Difference {
  double mean = 0;
  int worst = 0;
};

Difference Compare(CQelImageRaster& got, const kt_emu::Raster& want) {
  Difference d;
  const QELIMAGEINFO& i = got.Info();
  uint64_t sum = 0, n = 0;
  for (int y = 0; y < want.height; ++y)
    for (int x = 0; x < want.width * 3; ++x) {
      int a = got.GetPtr()[size_t(y) * i.lSync + x], b = want.Row(y)[x];
      int e = std::abs(a - b);
      sum += e;
      d.worst = std::max(d.worst, e);
      ++n;
    }
  d.mean = double(sum) / n;
  return d;
}

}  // namespace

TEST(RawSide, TheDeviceDocumentBecomesTheDriverWindow) {
  RegistryScope reg;
  reg.Set("CancelGamma", 1);     // the drawn colours, not the device's curves
  reg.Set("CancelSRGB", 1);
  reg.Set("CancelColorGap", 1);

  kt_emu::DocumentSpec doc;
  doc.codeLine = kt_emu::DefaultCodeLine(1);
  kt_emu::Raster front = kt_emu::RenderSide(doc, kt_emu::Side::Front, kDpi, kDpi);
  kt_emu::Raster back = kt_emu::RenderSide(doc, kt_emu::Side::Back, kDpi, kDpi);
  ASSERT_EQ(1200, front.width);
  ASSERT_EQ(550, front.height);
  ASSERT_EQ(3, front.channels);

  CQelSetting setting(kEditionSkerin);
  SetUnit(setting, 1200);
  Win device;  // the device's windows: full width, the document's length, 200 dpi colour
  device.width = 1200 * kDeviceWidth / kDpi;
  device.length = 3300;
  device.composition = 5;
  device.bits = 24;
  Win driver = device;  // the driver's: the document's width at 100 dpi
  driver.width = 7200;
  driver.xres = driver.yres = kDriverDpi;
  for (unsigned side = 0; side < 2; ++side) {
    SetWindow(setting, 1, side, device);
    SetWindow(setting, 0, side, driver);
    SetWindow(setting, 2, side, driver);
  }
  Modes m;
  m.scanSide = 2;
  SetModes(setting, m);
  SetHeadDistance(setting, -kLead * 25400 / kDpi);  // the front reads later: its first lines go

  RawSide raw = MakeRaw(front, back);
  CQelSkerinFilter filter(setting, Title());
  filter.ResetPage();
  CQelImageRaster outFront, outBack;
  for (int top = 0; top < raw.lines; top += kPieceLines) {
    const int lines = std::min(kPieceLines, raw.lines - top);
    Bytes part(raw.rgb.begin() + ptrdiff_t(top) * 2 * kDeviceWidth * 3,
               raw.rgb.begin() + ptrdiff_t(top + lines) * 2 * kDeviceWidth * 3);
    CQelImageRaster piece, second;
    ASSERT_TRUE(DecodePiece(Compress(part, 2 * kDeviceWidth, lines), piece));
    const int status = top == 0 ? FIRST_IMAGE : top + lines >= raw.lines ? LAST_IMAGE : MIDLE_IMAGE;
    ASSERT_TRUE(filter.Separate(piece, second));
    ASSERT_TRUE(filter.PreFilterBothSide(piece, second, status));
    ASSERT_TRUE(filter.Filter(piece, status, 0)) << top;
    ASSERT_TRUE(filter.Filter(second, status, 1)) << top;
    ASSERT_TRUE(outFront.Append(piece));
    ASSERT_TRUE(outBack.Append(second));
  }
  kt_emu::Raster wantFront = kt_emu::Resample(front, 600, 275);
  kt_emu::Raster wantBack = kt_emu::Resample(back, 600, 275);
  CQelImageRaster* got[2] = {&outFront, &outBack};
  const kt_emu::Raster* want[2] = {&wantFront, &wantBack};
  for (int side = 0; side < 2; ++side) {
    CQelImageRaster& g = *got[side];
    g.GetPtr();
    ASSERT_EQ(600, g.Info().lWidth) << side;
    ASSERT_EQ(275, g.Info().lHeight) << side;
    EXPECT_EQ(8, g.Info().lBps);
    EXPECT_EQ(3, g.Info().lSpp);
    EXPECT_EQ(uint32_t(PIXEL_ORDER), g.Info().dwRGBOrder);
    EXPECT_EQ(kDriverDpi, g.Info().lXResolution);
    Difference d = Compare(g, *want[side]);
    // The JPEG pieces blur each head's samples with the other's a little: every sample within 24
    // of the drawn one, and 2.5 apart on average (exact pieces give 0).
    EXPECT_LT(d.mean, 2.5) << side;
    EXPECT_LE(d.worst, 24) << side;
  }
}
