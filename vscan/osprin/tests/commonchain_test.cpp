// The common chain of the older filter base on small pieces: colour drop-out and emphasis, grey
// conversion, the driver's gamma tables, and the cut-out of the resampled window across pieces.
#include <gtest/gtest.h>

#include "OsprinFixture.h"
#include "QelOsprinFilter.h"

using namespace vsl;
using namespace vsl::osp;
using namespace osprin_test;

namespace {

class CommonChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearSwitches();
    Duplex(setting, 200, 24, 24, 1200, 0, true);
  }
  void TearDown() override { ClearSwitches(); }
  CQelImageRaster Pixel(Bytes rgb) {
    CQelImageRaster r;
    rgb.push_back(0);
    MakeImage(r, 1, 1, 4, 8, 3, PIXEL_ORDER, rgb);
    return r;
  }
  CQelSetting setting{kEditionOsprin};
};

TEST_F(CommonChainTest, DropOutAndEmphasisColours) {
  struct Case {
    int byte;  // 11 drop-out front, 13 emphasis front
    uint8_t colour;
    Bytes out;
  } cases[] = {
      {11, 1, {10, 10, 10}}, {11, 2, {20, 20, 20}}, {11, 3, {31, 31, 31}}, {11, 0, {10, 20, 31}},
      {13, 1, {25, 25, 25}}, {13, 2, {20, 20, 20}}, {13, 3, {15, 15, 15}},
  };
  for (auto& c : cases) {
    Bytes page(20, 0);
    page[4] = 0x36;
    page[c.byte] = c.colour;
    if (c.colour == 0) page[17] = 0x80;  // another filter set: the step runs but leaves the colours
    Keep(setting.scanMode36[0], page);
    CQelOsprinFilter f(setting, TestTitle());
    CQelImageRaster image = Pixel({10, 20, 31});
    ASSERT_TRUE(c.byte == 11 ? f.DropOutColor(image, 0, 1, 0, 0) : f.EmphasisColor(image, 0, 1, 0, 0));
    Bytes got = Content(image);
    got.resize(3);
    EXPECT_EQ(c.out, got) << c.byte << ":" << int(c.colour);
  }
  // Custom colours need the image-processing library, which this build does not bind.
  Bytes page(20, 0);
  page[4] = 0x36;
  page[11] = 4;
  Keep(setting.scanMode36[0], page);
  CQelOsprinFilter f(setting, TestTitle());
  CQelImageRaster image = Pixel({1, 2, 3});
  EXPECT_FALSE(f.DropOutColor(image, 0, 1, 0, 0));
}

TEST_F(CommonChainTest, ColourToGreyAndTheDriversGammaTables) {
  CQelOsprinFilter f(setting, TestTitle());
  // A colour target passes unchanged; a grey target gets (299 R + 587 G + 114 B) / 1000.
  CQelImageRaster image = Pixel({255, 0, 0});
  ASSERT_TRUE(f.ColorToGray(image, 0, 1, 0, 0));
  EXPECT_EQ(3, image.Info().lSpp);
  Keep(setting.Window(0, 0), WindowPage(0, 200, 200, 0, 0, 24, 1200, 2, 8));
  ASSERT_TRUE(f.ColorToGray(image, 0, 1, 0, 0));
  EXPECT_EQ(Bytes({76}), Content(image));
  EXPECT_EQ(1, image.Info().lSync);
  CQelImageRaster planes;
  ASSERT_TRUE(MakeImage(planes, 1, 1, 4, 8, 3, LINE_ORDER, Bytes(12, 9)));
  EXPECT_FALSE(f.ColorToGray(planes, 0, 1, 0, 0));  // line order cannot be converted

  Bytes inverse(256), red(256);
  for (int i = 0; i < 256; ++i) {
    inverse[i] = uint8_t(255 - i);
    red[i] = uint8_t(i / 2);
  }
  Keep(*setting.Gamma(CQelSetting::kGammaGrey, 0), inverse);
  Keep(*setting.Gamma(CQelSetting::kGammaRed, 0), red);
  CQelImageRaster grey;
  ASSERT_TRUE(MakeImage(grey, 2, 1, 4, 8, 1, PIXEL_ORDER, {0, 200, 7, 7}));
  ASSERT_TRUE(f.CustomGamma(grey, 0));
  EXPECT_EQ(Bytes({255, 55, 7, 7}), Content(grey));  // the padding is left alone
  CQelImageRaster colour = Pixel({100, 100, 100});
  ASSERT_TRUE(f.CustomGamma(colour, 0));
  Bytes got = Content(colour);
  got.resize(3);
  EXPECT_EQ(Bytes({50, 100, 100}), got);  // green and blue keep their identity tables
}

// The resampled window starts 70 lines and one pixel into the driver's and is 20 lines of two
// pixels: over pieces of 50 lines the first becomes empty, the second keeps its lines 20 to 39.
TEST_F(CommonChainTest, CutOutAcrossPieces) {
  Keep(setting.Window(0, 0), WindowPage(0, 200, 200, 0, 0, 24, 1200, 2, 8));
  Keep(setting.Window(2, 0), WindowPage(0, 200, 200, 6, 420, 12, 120, 2, 8));
  CQelOsprinFilterForResampling f(setting, TestTitle());
  Bytes kept;
  for (int piece = 0; piece < 3; ++piece) {
    Bytes b;
    for (int r = 0; r < 50; ++r)
      for (int c = 0; c < 4; ++c) b.push_back(uint8_t((piece * 50 + r) % 200 + c));
    CQelImageRaster image;
    ASSERT_TRUE(MakeImage(image, 4, 50, 4, 8, 1, PIXEL_ORDER, b));
    ASSERT_EQ(0, f.Resample(image, piece == 0 ? FIRST_IMAGE : MIDLE_IMAGE, 0));
    if (piece != 1) {
      EXPECT_EQ(0u, image.GetSize()) << piece;
      continue;
    }
    EXPECT_EQ(2, image.Info().lWidth);
    kept = Content(image);
  }
  Bytes want;
  for (int r = 70; r < 90; ++r)
    for (int c = 1; c <= 2; ++c) want.push_back(uint8_t(r + c));
  EXPECT_EQ(want, kept);
  CQelCutOut* c = f.CutOutOf(0);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(0, c->newLength);
}

// Bilevel output through the image-processing library: the threshold comes from the driver's
// brightness and is set once per page.
TEST_F(CommonChainTest, GreyToBinaryThroughTheLibrary) {
  Keep(setting.Window(1, 0), WindowPage(0, 200, 200, 0, 0, 24, 1200, 2, 8));
  struct Case {
    uint8_t brightness;
    int status;
    uint8_t bits;
  } cases[] = {
      {128, COMPLETE_IMAGE, 0xA0},  // threshold 132: 100 and 131 are black
      {0, FIRST_IMAGE, 0xF0},       // threshold 245: all four black
      {128, LAST_IMAGE, 0xF0},      // the page's parameters hold until its last piece
      {128, FIRST_IMAGE, 0xA0},
  };
  CQelOsprinFilter f(setting, TestTitle());
  for (auto& c : cases) {
    Bytes w = WindowPage(0, 200, 200, 0, 0, 24, 1200, 0, 1);
    w[30] = c.brightness;
    Keep(setting.Window(0, 0), w);
    CQelImageRaster image;
    ASSERT_TRUE(MakeImage(image, 4, 1, 4, 8, 1, PIXEL_ORDER, {100, 200, 131, 133}));
    ASSERT_TRUE(f.GrayToBinary(image, c.status, 1, 0, 0));
    EXPECT_EQ(1, image.BitsPerPixel());
    EXPECT_EQ(Bytes({c.bits}), Content(image)) << int(c.brightness);
  }
  // The whole chain inverts the bilevel result last.
  CQelImageRaster image;
  ASSERT_TRUE(MakeImage(image, 4, 1, 4, 8, 1, PIXEL_ORDER, {100, 200, 131, 133}));
  SetSwitch("CancelGamma", 1);
  f.ResetPage();
  ASSERT_TRUE(f.NormalFilter(image, COMPLETE_IMAGE, 0));
  EXPECT_EQ(Bytes({0x5F}), Content(image));
}

// Automatic size through the library's width detection, accumulated over three pieces of ten
// lines: a document in columns 4 to 13 of 20, lines 5 to 24; at 200 dpi a pixel is 6 units.
TEST_F(CommonChainTest, AutomaticSizeOverPieces) {
  Bytes page(16, 0);
  page[4] = 0x32;
  page[6] = 2;
  page[10] = 0x20;  // the driver's auto-size switch
  Keep(setting.scanMode32[0], page);
  CQelOsprinFilter f(setting, TestTitle());
  int32_t x = -1, y = -1, w = -1, l = -1;
  EXPECT_FALSE(f.GetAutoSizeResult(&x, &y, &w, &l, 0));  // no detector yet
  for (int piece = 0; piece < 3; ++piece) {
    Bytes b;
    for (int r = piece * 10; r < piece * 10 + 10; ++r)
      for (int c = 0; c < 20; ++c) b.push_back(r >= 5 && r < 25 && c >= 4 && c < 14 ? 220 : 10);
    CQelImageRaster image;
    ASSERT_TRUE(MakeImage(image, 20, 10, 20, 8, 1, PIXEL_ORDER, b));
    ASSERT_TRUE(f.DetectSize(image, piece == 0 ? FIRST_IMAGE : piece == 1 ? MIDLE_IMAGE : LAST_IMAGE, 1, 0, 0));
  }
  ASSERT_TRUE(f.GetAutoSizeResult(&x, &y, &w, &l, 0));
  EXPECT_EQ(24, x);
  EXPECT_EQ(30, y);
  EXPECT_EQ(60, w);
  EXPECT_EQ(120, l);
  // A whole document in one piece is not measured.
  CQelImageRaster whole;
  ASSERT_TRUE(MakeImage(whole, 20, 1, 20, 8, 1, PIXEL_ORDER, Bytes(20, 200)));
  EXPECT_TRUE(f.DetectSize(whole, COMPLETE_IMAGE, 1, 0, 0));
  ASSERT_TRUE(f.GetAutoSizeResult(&x, &y, &w, &l, 0));
  EXPECT_EQ(120, l);
}

}  // namespace
