// A scanned cheque from the emulator, skewed on the dark backdrop by a known angle, deskewed and
// cropped to the document.
#include <gtest/gtest.h>

#include <cmath>

#include "geometry_steps.h"
#include "document.h"
#include "filter_test_util.h"

using namespace filter_test;

namespace {

TEST(EmulatorPage, SkewedChequeComesOutUprightAndCropped) {
  kt_emu::Raster side = kt_emu::ToGray(kt_emu::RenderSide(kt_emu::DocumentSpec(), kt_emu::Side::Front, 200, 200));
  ASSERT_FALSE(side.Empty());
  CImage cheque;
  Grey(cheque, side.width, side.height, 0);
  for (int32_t y = 0; y < side.height; ++y) std::memcpy(cheque.GetLinePointer(y), side.Row(y), size_t(side.width));

  for (double degrees : {-3.5, 2.0}) {
    SCOPED_TRACE(degrees);
    // The page as scanned: a 7.2 x 3.6 inch window with the cheque turned about (640, 360).
    CImage page;
    Grey(page, 1440, 720, 16);
    DrawTurned(page, cheque, degrees * kPi / 180, 640, 360);

    SKEW_INFO info;
    ASSERT_TRUE(DeskewByImage(page, DeskewOptions(), &info));
    EXPECT_NEAR(degrees, info.slant * 180 / kPi, 0.1);
    CClipImage crop;
    crop.SetRect(0, 0, info.width, info.height);
    ASSERT_EQ(0, crop.IpFunc(page));

    // Within 3 pixels (0.4 mm) of the cheque's size, and its pixels back in place: the mean
    // difference is small, and no backdrop shows where the cheque is light (a strip one pixel
    // wide along a side would be 550 pixels or more).
    EXPECT_NEAR(cheque.GetWidth(), page.GetWidth(), 3);
    EXPECT_NEAR(cheque.GetHeight(), page.GetHeight(), 3);
    const int32_t w = std::min(page.GetWidth(), cheque.GetWidth()), h = std::min(page.GetHeight(), cheque.GetHeight());
    int64_t difference = 0, dark = 0;
    for (int32_t y = 3; y < h - 3; ++y)
      for (int32_t x = 3; x < w - 3; ++x) {
        difference += std::abs(int(At(page, x, y)) - int(At(cheque, x, y)));
        dark += At(page, x, y) < 24 && At(cheque, x, y) > 100;
      }
    EXPECT_LT(double(difference) / (double(w - 6) * (h - 6)), 12.0);
    EXPECT_LT(dark, 200);
  }
}

}  // namespace
