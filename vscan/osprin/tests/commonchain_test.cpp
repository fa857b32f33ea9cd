// The common chain of the older filter base on small pieces: colour drop-out and emphasis, grey
// conversion, the driver's gamma tables, and the cut-out of the resampled window across pieces.
#include <gtest/gtest.h>

#include "osprin_fixture.h"
#include "qel_osprin_filter.h"
#include "qel_riz_ur.h"

using namespace vsl;
using namespace vsl::osp;
using namespace osprin_test;

namespace {

class CommonChainTest : public ::testing::Test {
 protected:
  void SetUp() override { Duplex(setting, 200, 24, 24, 1200, 0, true); }
  CQelImageRaster Pixel(Bytes rgb) {
    CQelImageRaster r;
    rgb.push_back(0);
    MakeImage(r, 1, 1, 4, 8, 3, PIXEL_ORDER, rgb);
    return r;
  }
  SwitchScope switches;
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
}

// Custom colours go through the image-processing library: the front drops (200, 30, 30) within 10
// per sample out to white, the back emphasises it to black; other pixels become their luma.
TEST_F(CommonChainTest, CustomColoursThroughTheLibrary) {
  Bytes page(20, 0);
  page[4] = 0x36;
  page[11] = 4;  // drop-out front: custom
  page[14] = 4;  // emphasis back: custom
  Keep(setting.scanMode36[0], page);
  Bytes custom(8, 0);
  Be(custom, 0, 0x00C81E1E, 4);
  custom[7] = 10;
  Keep(*setting.Gamma(CQelSetting::kCustomDropOut, 0), custom);
  Keep(*setting.Gamma(CQelSetting::kCustomEmphasis, 1), custom);
  CQelOsprinFilter f(setting, TestTitle());
  for (int side = 0; side < 2; ++side) {
    CQelImageRaster piece;
    ASSERT_TRUE(MakeImage(piece, 2, 1, 8, 8, 3, PIXEL_ORDER, {205, 25, 35, 10, 20, 30, 0, 0}));
    ASSERT_TRUE(side == 0 ? f.DropOutColor(piece, FIRST_IMAGE, 1, 0, 0) : f.EmphasisColor(piece, FIRST_IMAGE, 1, 0, 1));
    EXPECT_EQ(1, piece.Info().lSpp);
    EXPECT_EQ(2, piece.Info().lSync);
    EXPECT_EQ(Bytes({uint8_t(side == 0 ? 255 : 0), 18}), Content(piece)) << side;
  }
}

// Edge emphasis through the library: a page given in pieces (the library holds lines back between
// them) comes out as the whole page does.
TEST_F(CommonChainTest, EdgeInPiecesMatchesTheWholePage) {
  Bytes page(20, 0);
  page[4] = 0x36;
  page[7] = 3;  // edge level
  Keep(setting.scanMode36[0], page);
  ASSERT_EQ(3u, setting.GetEdgeEmphasis(0));
  const int32_t w = 12, h = 12;
  Bytes grey(size_t(w * h));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) grey[size_t(y * w + x)] = uint8_t(x > 4 && x < 9 && y > 3 && y < 8 ? 20 : 8 * (x + y));
  CQelOsprinFilter whole(setting, TestTitle());
  CQelImageRaster all;
  ASSERT_TRUE(MakeImage(all, w, h, w, 8, 1, PIXEL_ORDER, grey));
  ASSERT_TRUE(whole.Edge(all, COMPLETE_IMAGE, 1, 0, 0));
  EXPECT_NE(grey, Content(all));
  const int32_t cuts[][3] = {{5, 5, 2}, {12, 0, 0}, {1, 11, 0}};
  for (const auto& c : cuts) {
    CQelOsprinFilter f(setting, TestTitle());
    Bytes joined;
    int32_t start = 0;
    for (int k = 0; k < 3; ++k) {
      CQelImageRaster piece;
      if (c[k] > 0) {
        ASSERT_TRUE(MakeImage(piece, w, c[k], w, 8, 1, PIXEL_ORDER,
                              Bytes(grey.begin() + start * w, grey.begin() + (start + c[k]) * w)));
      }
      start += c[k];
      ASSERT_TRUE(f.Edge(piece, k == 0 ? FIRST_IMAGE : k == 1 ? MIDLE_IMAGE : LAST_IMAGE, 1, 0, 0));
      Bytes d = Content(piece);
      joined.insert(joined.end(), d.begin(), d.end());
    }
    EXPECT_EQ(Content(all), joined) << c[0] << " " << c[1] << " " << c[2];
  }
  // Cancelled by its switch, or at level 0, the step leaves the piece alone.
  SetSwitch("CancelEdge", 1);
  CQelOsprinFilter cancelled(setting, TestTitle());
  CQelImageRaster piece;
  ASSERT_TRUE(MakeImage(piece, w, h, w, 8, 1, PIXEL_ORDER, grey));
  ASSERT_TRUE(cancelled.Edge(piece, COMPLETE_IMAGE, 1, 0, 0));
  EXPECT_EQ(grey, Content(piece));
}

// The panel filter's own gamma: tables from the library for the page's brightness (160: every
// sample 32 brighter at contrast 0), kept for the page and computed again for the next.
TEST_F(CommonChainTest, PanelFilterGammaFromTheLibrary) {
  Keep(setting.Window(0, 0), WindowPage(0, 200, 200, 0, 0, 24, 1200, 2, 8));
  ASSERT_TRUE(setting.Window(0, 0).SetValue(WindowData::Brightness, 160));
  CQelPanFilter f(setting, TestTitle());
  CQelImageRaster piece;
  ASSERT_TRUE(MakeImage(piece, 3, 1, 4, 8, 1, PIXEL_ORDER, {0, 100, 250, 7}));
  ASSERT_TRUE(f.InternalGamma(piece, FIRST_IMAGE, 1, 0, 0));
  EXPECT_EQ(Bytes({32, 132, 255, 7}), Content(piece));
  ASSERT_TRUE(setting.Window(0, 0).SetValue(WindowData::Brightness, 100));
  CQelImageRaster more, last, next;
  ASSERT_TRUE(MakeImage(more, 1, 1, 4, 8, 1, PIXEL_ORDER, {100, 0, 0, 0}));
  ASSERT_TRUE(f.InternalGamma(more, MIDLE_IMAGE, 1, 0, 0));
  EXPECT_EQ(132, Content(more)[0]);  // the page's tables
  ASSERT_TRUE(f.InternalGamma(last, LAST_IMAGE, 1, 0, 0));  // an empty last piece ends the page
  ASSERT_TRUE(MakeImage(next, 1, 1, 4, 8, 1, PIXEL_ORDER, {100, 0, 0, 0}));
  ASSERT_TRUE(f.InternalGamma(next, FIRST_IMAGE, 1, 0, 0));
  EXPECT_EQ(72, Content(next)[0]);  // 100 + 100 - 128
  // Colour: three tables (the back's own brightness).
  ASSERT_TRUE(setting.Window(0, 1).SetValue(WindowData::Brightness, 100));
  CQelImageRaster colour;
  ASSERT_TRUE(MakeImage(colour, 1, 1, 4, 8, 3, PIXEL_ORDER, {100, 150, 200, 9}));
  ASSERT_TRUE(f.InternalGamma(colour, COMPLETE_IMAGE, 1, 0, 1));
  EXPECT_EQ(Bytes({72, 122, 172, 9}), Content(colour));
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

// Without the library (or with one that lacks the entry points) the steps that need it fail and
// leave the piece; a later try fails the same way.
TEST_F(CommonChainTest, LibraryStepsFailWithoutTheLibrary) {
  struct Name {
    Name() { SetRizurLibraryName("rizur_missing.dll"); }
    ~Name() { SetRizurLibraryName(nullptr); }
  } missing;
  Bytes page(20, 0);
  page[4] = 0x36;
  page[7] = 2;   // edge
  page[11] = 4;  // custom drop-out
  Keep(setting.scanMode36[0], page);
  Keep(*setting.Gamma(CQelSetting::kCustomDropOut, 0), Bytes(8, 1));
  CQelOsprinFilter f(setting, TestTitle());
  CQelPanFilter panel(setting, TestTitle());
  for (int attempt = 0; attempt < 2; ++attempt) {
    CQelImageRaster grey, colour;
    ASSERT_TRUE(MakeImage(grey, 4, 2, 4, 8, 1, PIXEL_ORDER, Bytes(8, 50)));
    ASSERT_TRUE(MakeImage(colour, 1, 1, 4, 8, 3, PIXEL_ORDER, {1, 2, 3, 0}));
    EXPECT_FALSE(f.Edge(grey, FIRST_IMAGE, 1, 0, 0));
    EXPECT_FALSE(f.DropOutColor(colour, FIRST_IMAGE, 1, 0, 0));
    EXPECT_FALSE(panel.InternalGamma(grey, FIRST_IMAGE, 1, 0, 0));
    EXPECT_EQ(Bytes(8, 50), Content(grey));
    EXPECT_EQ(Bytes({1, 2, 3, 0}), Content(colour));
  }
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
