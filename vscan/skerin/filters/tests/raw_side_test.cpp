// A whole raw KT-S1 document through the chain: the scanner emulator scans a document with the
// window the layer sends it (the full width at 200 dpi colour, compression 0x80: one JPEG of
// both heads' raw samples), the picture is decoded the way the extract stage decodes it, and
// the chain must turn it into the document the emulator drew, at the driver's window and
// resolution. The head distance is the device's own answer, read as the layer reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "filter_test_support.h"
#include "qel_pipeline.h"
#include "qel_skerin_filter.h"
#include "device.h"
#include "document.h"
#include "emu_test_util.h"
#include "raster.h"

using namespace vsl;
using namespace filter_test;
using emu_test::In;
using emu_test::Out;

namespace {

const int kDeviceDpi = 200, kDriverDpi = 100;
const uint32_t kDeviceWidth = 5100, kDriverWidth = 3600, kLength = 3300;  // 1/1200 inch

// The device's window as the layer sends it, and the driver's, centred in the device's width.
Win DeviceWindow() {
  Win w;
  w.width = kDeviceWidth;
  w.length = kLength;
  w.composition = 5;
  w.bits = 8;
  w.compression = 0x80;
  w.compressionArgument = 90;
  return w;
}

Win DriverWindow() {
  Win w;
  w.xres = w.yres = kDriverDpi;
  w.ulx = int32_t(kDeviceWidth - kDriverWidth) / 2;
  w.width = kDriverWidth;
  w.length = kLength;
  w.composition = 5;
  w.bits = 24;
  return w;
}

// The emulator's answers for one document: the head-distance page and the raw picture.
struct DeviceScan {
  Bytes headDistance, picture;
};

::testing::AssertionResult ScanOnEmulator(const kt_emu::DocumentSpec& doc, int32_t offsetMicrometres,
                                          DeviceScan& scan) {
  kt_emu::ScannerDevice device(*kt_emu::FindProfile("KT-S1"));
  kt_emu::DeviceState state = device.State();
  state.SetServiceValue(kt_emu::DeviceState::kFrontBackOffset, uint32_t(offsetMicrometres));
  device.SetState(state);
  device.LoadHopper({doc});
  const Bytes unit = {0, 0, 0, 0, 0x03, 6, 0, 0, 0x04, 0xB0, 0, 0};
  if (!Out(device, {0x15, 0x10, 0, 0, 12, 0}, unit).Good()) return ::testing::AssertionFailure() << "MODE SELECT";
  const Bytes window = WindowBytes(0, DeviceWindow());
  if (!Out(device, {0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0}, window).Good())
    return ::testing::AssertionFailure() << "SET WINDOW";
  emu_test::Reply head = In(device, {0x28, 0, 0x8C, 0, 0, 0, 0, 0, 0x80, 0}, 128);
  if (!head.r.Good()) return ::testing::AssertionFailure() << "READ 8C";
  scan.headDistance = head.data;
  if (!Out(device, {0x1B, 0, 0, 0, 1, 0}, {0}).Good()) return ::testing::AssertionFailure() << "SCAN";
  scan.picture.clear();
  for (int i = 0; i < 1000; ++i) {
    emu_test::Reply r = In(device, {0x28, 0, 0, 0, 0, 0, 0x01, 0, 0, 0}, 0x10000);
    scan.picture.insert(scan.picture.end(), r.data.begin(), r.data.end());
    if (!r.r.Good()) {
      if (r.r.sense.Ili()) return ::testing::AssertionSuccess();  // the incorrect-length end
      return ::testing::AssertionFailure() << "READ ended with sense key " << int(r.r.sense.Key());
    }
  }
  return ::testing::AssertionFailure() << "the picture has no end";
}

// Lines [top, top + lines) of a decoded picture (planes in line order) as a piece of their own.
bool Lines(CQelImageRaster& picture, int top, int lines, CQelImageRaster& piece) {
  const QELIMAGEINFO& i = picture.Info();
  const size_t lineBytes = size_t(i.lSync) * i.lSpp;
  Bytes data(picture.GetPtr() + top * lineBytes, picture.GetPtr() + (top + lines) * lineBytes);
  return MakeImage(piece, i.lWidth, lines, i.lBps, i.lSpp, i.dwRGBOrder, i.lSync, data, i.lXResolution);
}

// The drawn side under the driver's window, at the driver's resolution.
kt_emu::Raster DriverView(const kt_emu::Raster& drawn) {
  const Win w = DriverWindow();
  const int left = w.ulx * kDeviceDpi / 1200, width = int(w.width) * kDeviceDpi / 1200;
  const int lines = int(w.length) * kDeviceDpi / 1200;
  kt_emu::Raster cut(width, lines, 3);
  for (int y = 0; y < lines; ++y) std::memcpy(cut.Row(y), drawn.Row(y) + 3 * left, size_t(3) * width);
  return kt_emu::Resample(cut, width * kDriverDpi / kDeviceDpi, lines * kDriverDpi / kDeviceDpi);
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
      int e = std::abs(int(got.GetPtr()[size_t(y) * i.lSync + x]) - int(want.Row(y)[x]));
      sum += e;
      d.worst = std::max(d.worst, e);
      ++n;
    }
  d.mean = double(sum) / n;
  return d;
}

}  // namespace

TEST(RawSide, TheEmulatorsRawDocumentBecomesTheDriverWindow) {
  struct Case {
    const char* what;
    int32_t offset;   // the device's head distance, micrometres
    int leadLines;    // the same at 200 dpi: the leading head's lines before the document
    int pieceLines;   // 0: the whole document as one image, as the extract stage hands it on
  } cases[] = {
      {"back head ahead, whole document", 1500, 11, 0},
      {"front head ahead, in pieces", -3000, 23, 64},
  };
  RegistryScope reg;
  reg.Set("CancelGamma", 1);  // the drawn colours, not the device's curves
  reg.Set("CancelSRGB", 1);
  reg.Set("CancelColorGap", 1);

  kt_emu::DocumentSpec doc;  // narrower than the device, so the back's endorsement is under the window
  doc.widthInch = 4.0;
  doc.codeLine = kt_emu::DefaultCodeLine(1);
  const kt_emu::Raster front = kt_emu::RenderSide(doc, kt_emu::Side::Front, kDeviceDpi, kDeviceDpi);
  const kt_emu::Raster back = kt_emu::RenderSide(doc, kt_emu::Side::Back, kDeviceDpi, kDeviceDpi);
  ASSERT_EQ(3, front.channels);
  ASSERT_EQ(800, front.width);
  ASSERT_EQ(550, front.height);
  const kt_emu::Raster want[2] = {DriverView(front), DriverView(back)};

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceScan scan;
    ASSERT_TRUE(ScanOnEmulator(doc, c.offset, scan));

    CQelSetting setting(kEditionSkerin);
    SetUnit(setting, 1200);
    for (unsigned side = 0; side < 2; ++side) {
      SetWindow(setting, 1, side, DeviceWindow());
      SetWindow(setting, 0, side, DriverWindow());
      SetWindow(setting, 2, side, DriverWindow());
    }
    Modes m;
    m.scanSide = 2;
    SetModes(setting, m);
    ASSERT_TRUE(setting.headDistanceData.SetData(scan.headDistance.data(), scan.headDistance.size()));

    // Both heads, 850 samples each, over the window and the leading head's lines.
    std::unique_ptr<CQelImageRaster> picture(DecodeJpegImage(scan.picture.data(), scan.picture.size()));
    ASSERT_TRUE(picture);
    picture->SetXResolution(kDeviceDpi);
    picture->SetYResolution(kDeviceDpi);
    ASSERT_EQ(1700, picture->Info().lWidth);
    ASSERT_EQ(550 + c.leadLines, picture->Info().lHeight);
    ASSERT_EQ(3, picture->Info().lSpp);

    CQelSkerinFilter filter(setting, Title());
    filter.ResetPage();
    CQelImageRaster out[2];
    const int lines = picture->Info().lHeight, step = c.pieceLines ? c.pieceLines : lines;
    for (int top = 0; top < lines; top += step) {
      const int n = std::min(step, lines - top);
      const int status = !c.pieceLines ? COMPLETE_IMAGE : top == 0 ? FIRST_IMAGE : top + n >= lines ? LAST_IMAGE
                                                                                                   : MIDLE_IMAGE;
      CQelImageRaster piece, second;
      ASSERT_TRUE(Lines(*picture, top, n, piece));
      ASSERT_TRUE(filter.Separate(piece, second));
      ASSERT_TRUE(filter.PreFilterBothSide(piece, second, status));
      ASSERT_TRUE(filter.Filter(piece, status, 0)) << top;
      ASSERT_TRUE(filter.Filter(second, status, 1)) << top;
      ASSERT_TRUE(out[0].Append(piece));
      ASSERT_TRUE(out[1].Append(second));
    }
    for (int side = 0; side < 2; ++side) {
      CQelImageRaster& g = out[side];
      g.GetPtr();
      ASSERT_EQ(want[side].width, g.Info().lWidth) << side;
      ASSERT_EQ(want[side].height, g.Info().lHeight) << side;
      EXPECT_EQ(8, g.Info().lBps);
      EXPECT_EQ(3, g.Info().lSpp);
      EXPECT_EQ(uint32_t(PIXEL_ORDER), g.Info().dwRGBOrder);
      EXPECT_EQ(kDriverDpi, g.Info().lXResolution);
      Difference d = Compare(g, want[side]);
      // The JPEG blurs each head's samples with the other's a little: every sample within 32 of
      // the drawn one and under 2.5 apart on average (these scans give at most 22 and 1.6; a
      // wrong head order or a mirrored back is off by 200 and more).
      EXPECT_LT(d.mean, 2.5) << side;
      EXPECT_LE(d.worst, 32) << side;
    }
  }
}
