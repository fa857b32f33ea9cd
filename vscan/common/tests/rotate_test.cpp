// The quarter turn of the code-line image, a block of pixels at a time, against the turn written
// a pixel at a time: grey and each sample of colour, rectangles of whole blocks (8 or 16 pixels)
// and with lines and columns beyond them, smaller than a block, away from the image's corner, on
// padded lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "qel_mocr_library.h"
#include "raster_support.h"

namespace {

TEST(QuarterTurn, BlocksAsPixelByPixel) {
  const struct Case {
    const char* name;
    int32_t width, height, sync, spp, sample;
    int32_t left, top, right, bottom;
  } cases[] = {
      {"grey, the whole image, neither side a whole block", 20, 19, 24, 1, 0, 0, 0, 20, 19},
      {"grey, whole blocks away from the corner", 40, 30, 40, 1, 0, 3, 5, 19, 13},
      {"grey, one pixel", 9, 9, 12, 1, 0, 4, 4, 5, 5},
      {"grey, narrower and lower than a block", 12, 12, 12, 1, 0, 2, 1, 9, 10},
      {"grey, one whole block of 16", 16, 16, 16, 1, 0, 0, 0, 16, 16},
      {"grey, one block of 16 and one pixel more each way", 40, 40, 40, 1, 0, 7, 6, 40, 23},
      {"grey, a code line's band", 300, 100, 300, 1, 0, 10, 17, 290, 95},
      {"colour, red", 30, 25, 92, 3, 0, 1, 2, 29, 24},
      {"colour, green", 30, 25, 92, 3, 1, 0, 0, 30, 25},
      {"colour, blue", 30, 25, 92, 3, 2, 5, 0, 21, 16},
  };
  uint32_t state = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes(size_t(c.sync) * size_t(c.height));
    for (auto& b : bytes) b = uint8_t((state = state * 1103515245u + 12345u) >> 16);
    vsl::CQelImageRaster source, target, want;
    ASSERT_TRUE(vsl_test::MakeRaster(source, c.width, c.height, c.sync, 8, c.spp, PIXEL_ORDER, bytes));
    ASSERT_TRUE(vsl::QelRotate90("QuarterTurnTest", source, target, c.left, c.top, c.right, c.bottom, c.sample,
                                 c.spp == 3));
    const int32_t dw = c.bottom - c.top, dh = c.right - c.left;
    ASSERT_TRUE(want.Create(dw, dh, 8, PIXEL_ORDER));
    const int32_t wantSync = want.GetInfo().lSync;
    for (int32_t y = c.top; y < c.bottom; ++y)
      for (int32_t x = c.left; x < c.right; ++x)
        want.GetPtr()[size_t(x - c.left) * wantSync + size_t(dw - 1 - (y - c.top))] =
            bytes[size_t(y) * c.sync + size_t(x) * c.spp + c.sample];
    EXPECT_EQ(dw, target.GetInfo().lWidth);
    EXPECT_EQ(dh, target.GetInfo().lHeight);
    EXPECT_EQ(vsl_test::RasterBytes(want), vsl_test::RasterBytes(target));
  }
}

}  // namespace
