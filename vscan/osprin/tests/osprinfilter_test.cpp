// The KT-40/KT-70 filter on small interleaved rasters whose expected pixels are worked out by
// hand: side separation, 12-bit expansion, shading, head distance, width, sRGB and tone curve.
#include <gtest/gtest.h>

#include <memory>
#include <tuple>

#include "older_image.h"
#include "osprin_fixture.h"
#include "qel_osprin_filter.h"

using namespace vsl;
using namespace vsl::osp;
using namespace osprin_test;

namespace {

class OsprinFilterTest : public ::testing::Test {
 protected:
  SwitchScope switches;
  CQelSetting setting{kEditionOsprin};
};

// Packs 12-bit samples two to three bytes as the device does.
Bytes Pack12(const std::vector<uint16_t>& s) {
  Bytes b;
  for (size_t i = 0; i < s.size(); i += 2) {
    uint16_t a = s[i], c = i + 1 < s.size() ? s[i + 1] : 0;
    b.push_back(uint8_t(a));
    b.push_back(uint8_t((a >> 8 & 0x0F) | (c & 0x0F) << 4));
    b.push_back(uint8_t(c >> 4));
  }
  return b;
}

TEST_F(OsprinFilterTest, SeparatesInterleavedSidesIntoReadingOrder) {
  struct Case {
    const char* what;
    int32_t width, height, sync, bps, spp;
    uint32_t order;
    Bytes in;
    int32_t outWidth, outSync, outBps;
    Bytes front, back;
  };
  std::vector<uint16_t> twelve = {0x101, 0x202, 0x303, 0x404, 0x505, 0x606, 0x707, 0xFED};
  std::vector<Case> cases = {
      {"8-bit grey, two rows", 8, 2, 8, 8, 1, PIXEL_ORDER,
       {0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 15, 16, 17}, 4, 8, 8,
       {0, 2, 4, 6, 0, 0, 0, 0, 10, 12, 14, 16, 0, 0, 0, 0},
       {7, 5, 3, 1, 0, 0, 0, 0, 17, 15, 13, 11, 0, 0, 0, 0}},
      // Back position 0 holds input sample 7.
      {"12-bit grey, width 8", 8, 1, 12, 12, 1, PIXEL_ORDER, Pack12(twelve), 4, 8, 16,
       Words({0x101, 0x303, 0x505, 0x707}), Words({0xFED, 0x606, 0x404, 0x202})},
      {"8-bit line-sequential colour", 4, 1, 4, 8, 3, LINE_ORDER, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 2, 4, 8,
       {1, 3, 0, 0, 5, 7, 0, 0, 9, 11, 0, 0}, {4, 2, 0, 0, 8, 6, 0, 0, 12, 10, 0, 0}},
      {"odd width: the last sample belongs to neither side", 5, 1, 8, 8, 1, PIXEL_ORDER, {0, 1, 2, 3, 4, 9, 9, 9}, 2, 4,
       8, {0, 2, 0, 0}, {3, 1, 0, 0}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    CQelOsprinFilter f(setting, TestTitle());
    CQelImageRaster image, back;
    ASSERT_TRUE(MakeImage(image, c.width, c.height, c.sync, c.bps, c.spp, c.order, c.in));
    ASSERT_TRUE(f.Separate(image, back));
    EXPECT_EQ(c.front, Content(image));
    EXPECT_EQ(c.back, Content(back));
    for (CQelImageRaster* r : {&image, &back}) {
      EXPECT_EQ(c.outWidth, r->Info().lWidth);
      EXPECT_EQ(c.outSync, r->Info().lSync);
      EXPECT_EQ(c.outBps, r->Info().lBps);
      EXPECT_EQ(c.height, r->Info().lHeight);
      EXPECT_EQ(c.order, r->Info().dwRGBOrder);
    }
  }
  // Depths the device does not interleave pass untouched; the back stays empty.
  for (int32_t bps : {16, 1}) {
    CQelOsprinFilter f(setting, TestTitle());
    CQelImageRaster image, back;
    ASSERT_TRUE(MakeImage(image, 8, 1, 16, bps, 1, PIXEL_ORDER, Bytes(16, 7)));
    EXPECT_TRUE(f.Separate(image, back));
    EXPECT_EQ(Bytes(16, 7), Content(image));
    EXPECT_EQ(0u, back.GetSize());
  }
  // The back's storage may be a block a freed raster of the same size left dirty: its line
  // padding still comes out zero.
  {
    const int32_t w = 2048, h = 32;
    const size_t bytes = size_t(w) * h;
    CQelOsprinFilter f(setting, TestTitle());
    CQelImageRaster image, back;
    ASSERT_TRUE(MakeImage(image, w, h, w, 8, 1, PIXEL_ORDER, Bytes(bytes, 0x11)));
    { CQelImageRaster dirty; ASSERT_TRUE(MakeImage(dirty, w, h, w, 8, 1, PIXEL_ORDER, Bytes(bytes, 0xEE))); }
    ASSERT_TRUE(f.Separate(image, back));
    Bytes row(w / 2, 0x11);
    row.resize(w, 0);
    Bytes expected;
    for (int32_t y = 0; y < h; ++y) expected.insert(expected.end(), row.begin(), row.end());
    EXPECT_EQ(expected, Content(back));
    EXPECT_EQ(expected, Content(image));
  }
  // A line length too short for the width is refused, the piece left as it was.
  CQelOsprinFilter f(setting, TestTitle());
  CQelImageRaster image, back;
  ASSERT_TRUE(MakeImage(image, 8, 2, 6, 12, 1, PIXEL_ORDER, Bytes(12, 1)));
  EXPECT_FALSE(f.Separate(image, back));
  EXPECT_EQ(12u, image.GetSize());
}

TEST_F(OsprinFilterTest, ExpandsPacked12BitSamples) {
  CQelOsprinFilter f(setting, TestTitle());
  CQelImageRaster grey, colour;
  Bytes packed = Pack12({0xABC, 0x123, 0xFFF, 0});  // three samples on a line of 8 bytes
  packed.resize(8);
  ASSERT_TRUE(MakeImage(grey, 3, 1, 8, 12, 1, PIXEL_ORDER, packed));
  ASSERT_TRUE(f.ExpandPacked12(grey, 0, 1, 0, 0));
  EXPECT_EQ(Words({0xABC, 0x123, 0xFFF}), Content(grey));
  EXPECT_EQ(16, grey.Info().lBps);
  EXPECT_EQ(6, grey.Info().lSync);
  // Pixel-order colour: three samples per pixel on each line.
  ASSERT_TRUE(MakeImage(colour, 2, 1, 9, 12, 3, PIXEL_ORDER, Pack12({1, 2, 3, 4, 5, 6})));
  ASSERT_TRUE(f.ExpandPacked12(colour, 0, 1, 0, 0));
  EXPECT_EQ(Words({1, 2, 3, 4, 5, 6}), Content(colour));
  EXPECT_EQ(12, colour.Info().lSync);
}

// Black entries 160 and white 4000 (8-bit 10 and 250): 8-bit samples shade to the target scale.
TEST_F(OsprinFilterTest, ShadingTakesBlackToZeroAndWhiteToFullScale) {
  CQelImageRaster black, white;
  ASSERT_TRUE(MakeImage(black, 4, 1, 8, 16, 1, PIXEL_ORDER, Words({160, 160, 320, 800})));
  ASSERT_TRUE(MakeImage(white, 4, 1, 8, 16, 1, PIXEL_ORDER, Words({4000, 4000, 320, 4000})));
  {
    // Default grey target 4030: gain 4030 x 4096 / 3840 = 4298; white 250 gives 251.
    CQelOsprinFilter f(setting, TestTitle());
    ASSERT_TRUE(f.PrepareShading(black, white, 0));
    EXPECT_EQ(Words({10, 10, 20, 50}), Content(f.Black(0)));  // shifted right by 4
    EXPECT_EQ(Words({4298, 4298, 65535, 5158}), Content(f.Gain(0)));
    EXPECT_EQ(Words({4000, 4000, 320, 4000}), Content(f.RawWhite(0)));
    CQelImageRaster image;
    ASSERT_TRUE(MakeImage(image, 4, 2, 4, 8, 1, PIXEL_ORDER, {10, 250, 30, 60, 5, 130, 36, 250}));
    ASSERT_TRUE(f.Shading(image, 0, 1, 0, 0));
    // (s - b) x g >> 12, limited to 255: 0, 251, 159 (10 over black at gain 65535), 10 x 5158 >> 12
    // = 12; then below black 0, (120 x 4298) >> 12 = 125, 16 over black 255, 200 x 5158 >> 12 = 251.
    EXPECT_EQ(Bytes({0, 251, 159, 12, 0, 125, 255, 251}), Content(image));
  }
  {
    SetSwitch("ShadingTarget.Feeder.Gray", 4080);  // 16 x 255: white becomes 255
    CQelOsprinFilter f(setting, TestTitle());
    ASSERT_TRUE(f.PrepareShading(black, white, 0));
    CQelImageRaster image;
    ASSERT_TRUE(MakeImage(image, 2, 1, 4, 8, 1, PIXEL_ORDER, {10, 250, 0, 0}));
    ASSERT_TRUE(f.Shading(image, 0, 1, 0, 0));
    EXPECT_EQ(0, Content(image)[0]);
    EXPECT_EQ(255, Content(image)[1]);
  }
  {
    // White 255 over black at target 4080 is the largest gain (a sixteenth of the target), not a
    // wrapped one; 256 over black is the first gain below it.
    SetSwitch("ShadingTarget.Feeder.Gray", 4080);
    CQelImageRaster dim;
    ASSERT_TRUE(MakeImage(dim, 4, 1, 8, 16, 1, PIXEL_ORDER, Words({415, 416, 4000, 4000})));
    CQelOsprinFilter f(setting, TestTitle());
    ASSERT_TRUE(f.PrepareShading(black, dim, 0));
    EXPECT_EQ(Words({65535, 65280, 4541, 5222}), Content(f.Gain(0)));
  }
  {
    SetSwitch("ShadingTarget.Feeder.Gray", 0);  // only a target of 0 gives gain 0
    CQelOsprinFilter f(setting, TestTitle());
    ASSERT_TRUE(f.PrepareShading(black, white, 0));
    EXPECT_EQ(Words({0, 0, 0, 0}), Content(f.Gain(0)));
  }
}

TEST_F(OsprinFilterTest, SixteenBitShadingAndCancelledShading) {
  CQelImageRaster black, white;
  ASSERT_TRUE(MakeImage(black, 2, 1, 4, 16, 1, PIXEL_ORDER, Words({160, 160})));
  ASSERT_TRUE(MakeImage(white, 2, 1, 4, 16, 1, PIXEL_ORDER, Words({4000, 4000})));
  {
    // 16-bit source: (s - b) x g >> 16 into a new 8-bit raster; 4000 - 10 = 3990, x 4298 >> 16 = 261 -> 255.
    CQelOsprinFilter f(setting, TestTitle());
    ASSERT_TRUE(f.PrepareShading(black, white, 1));
    CQelImageRaster image;
    ASSERT_TRUE(MakeImage(image, 2, 1, 4, 16, 1, PIXEL_ORDER, Words({10, 2000})));
    ASSERT_TRUE(f.Shading(image, 0, 1, 0, 1));
    EXPECT_EQ(Bytes({0, 130}), Content(image));  // (1990 x 4298) >> 16 = 130
    EXPECT_EQ(8, image.Info().lBps);
  }
  SetSwitch("CancelShading", 1);
  CQelOsprinFilter f(setting, TestTitle());
  ASSERT_TRUE(f.PrepareShading(black, white, 0));
  EXPECT_EQ(Words({4096, 4096}), Content(f.Gain(0)));
  CQelImageRaster eight, twelve;
  ASSERT_TRUE(MakeImage(eight, 2, 1, 4, 8, 1, PIXEL_ORDER, {7, 200, 0, 0}));
  ASSERT_TRUE(f.Shading(eight, 0, 1, 0, 0));
  EXPECT_EQ(Bytes({7, 200, 0, 0}), Content(eight));
  ASSERT_TRUE(MakeImage(twelve, 2, 1, 4, 16, 1, PIXEL_ORDER, Words({0xFFF, 0x123})));
  ASSERT_TRUE(f.Shading(twelve, 0, 1, 0, 0));
  EXPECT_EQ(Bytes({0xFF, 0x12}), Content(twelve));  // value >> 4
}

TEST_F(OsprinFilterTest, ReferencesNarrowerThanTheImageAndSidesWithoutReferences) {
  CQelOsprinFilter f(setting, TestTitle());
  CQelImageRaster black, white;
  ASSERT_TRUE(MakeImage(black, 2, 1, 4, 16, 1, PIXEL_ORDER, Words({0, 0})));
  ASSERT_TRUE(MakeImage(white, 2, 1, 4, 16, 1, PIXEL_ORDER, Words({4030, 4030})));
  ASSERT_TRUE(f.PrepareShading(black, white, 0));  // gain 4096
  CQelImageRaster image;
  ASSERT_TRUE(MakeImage(image, 4, 1, 4, 8, 1, PIXEL_ORDER, {1, 2, 3, 4}));
  ASSERT_TRUE(f.Shading(image, 0, 1, 0, 0));
  EXPECT_EQ(Bytes({1, 2, 3, 4}), Content(image));  // samples past the references unchanged

  // The back has no references: 16-bit samples x 16 (saturating) to their high byte, lines packed;
  // 8-bit line-sequential colour becomes pixel order.
  CQelImageRaster wide, planes;
  ASSERT_TRUE(MakeImage(wide, 3, 1, 8, 16, 1, PIXEL_ORDER, Words({0xFFF, 0x1000, 0x010, 0})));
  ASSERT_TRUE(f.Shading(wide, 0, 1, 0, 1));
  EXPECT_EQ(Bytes({0xFF, 0xFF, 0x01}), Content(wide));
  ASSERT_TRUE(MakeImage(planes, 2, 1, 4, 8, 3, LINE_ORDER, {1, 2, 0, 0, 3, 4, 0, 0, 5, 6, 0, 0}));
  ASSERT_TRUE(f.Shading(planes, 0, 1, 0, 1));
  EXPECT_EQ(Bytes({1, 3, 5, 2, 4, 6}), Content(planes));
  EXPECT_EQ(PIXEL_ORDER, planes.Info().dwRGBOrder);
}

TEST_F(OsprinFilterTest, ColourReferencesUseOneTargetPerPlane) {
  CQelOsprinFilter f(setting, TestTitle());
  CQelImageRaster black, white;
  // Line-sequential references, one pixel per plane: black 0, white 4000 in every plane.
  ASSERT_TRUE(MakeImage(black, 1, 1, 2, 16, 3, LINE_ORDER, Words({0, 0, 0})));
  ASSERT_TRUE(MakeImage(white, 1, 1, 2, 16, 3, LINE_ORDER, Words({4000, 4000, 4000})));
  ASSERT_TRUE(f.PrepareShading(black, white, 0));
  // Red 3845, green 4020, blue 4025 times 4096 / 4000.
  EXPECT_EQ(Words({3937, 4116, 4121}), Content(f.Gain(0)));
  CQelImageRaster image;
  ASSERT_TRUE(MakeImage(image, 1, 1, 2, 16, 3, LINE_ORDER, Words({4000, 4000, 4000})));
  ASSERT_TRUE(f.Shading(image, 0, 1, 0, 0));
  // (4000 x gain) >> 16: 240, 251, 251; written as one R, G, B pixel.
  EXPECT_EQ(Bytes({240, 251, 251}), Content(image));
  EXPECT_EQ(PIXEL_ORDER, image.Info().dwRGBOrder);
  EXPECT_EQ(3, image.Info().lSpp);
}

// The switches are read once per document: the other side's first piece keeps what the first
// side's read, the next document (or a page reset) reads them again.
TEST_F(OsprinFilterTest, SwitchesAreReadOncePerDocument) {
  struct Probe : CQelOsprinFilter {
    using CQelOsprinFilter::CQelOsprinFilter;
    DWORD Read() { return Switch("CancelEdge", 0); }
  };
  Duplex(setting, 200, 24, 24, 24, 0, false);
  Probe f(setting, TestTitle());
  struct Step {
    DWORD set;  // the registry value before the piece
    int status, side;
    DWORD seen;
  } steps[] = {
      {1, FIRST_IMAGE, 0, 1},    {2, FIRST_IMAGE, 1, 1},    {3, MIDLE_IMAGE, 0, 1},    {4, LAST_IMAGE, 1, 1},
      {5, FIRST_IMAGE, 0, 5},    {6, FIRST_IMAGE, 1, 5},    {7, COMPLETE_IMAGE, 1, 7},  // back alone from here
      {8, COMPLETE_IMAGE, 1, 8},
  };
  for (const Step& s : steps) {
    SetSwitch("CancelEdge", s.set);
    CQelImageRaster empty;
    f.Filter(empty, s.status, s.side);
    EXPECT_EQ(s.seen, f.Read()) << "set " << s.set;
  }
  SetSwitch("CancelEdge", 9);
  f.ResetPage();
  EXPECT_EQ(9u, f.Read());
}

TEST_F(OsprinFilterTest, SRGBMatrix) {
  struct Case {
    Bytes in, out;
  } cases[] = {
      {{255, 255, 255}, {255, 255, 255}}, {{0, 0, 0}, {0, 0, 0}},     {{128, 128, 128}, {128, 128, 128}},
      {{0, 255, 0}, {20, 189, 0}},        {{255, 0, 0}, {208, 22, 28}}, {{0, 0, 255}, {27, 44, 254}},
  };
  CQelOsprinFilter f(setting, TestTitle());
  for (auto& c : cases) {
    CQelImageRaster image;
    Bytes line = c.in;
    line.push_back(0);
    ASSERT_TRUE(MakeImage(image, 1, 1, 4, 8, 3, PIXEL_ORDER, line));
    ASSERT_TRUE(f.SRGBConversion(image, 0, 1, 0, 0));
    Bytes got = Content(image);
    got.resize(3);
    EXPECT_EQ(c.out, got) << int(c.in[0]) << "," << int(c.in[1]) << "," << int(c.in[2]);
  }
  // A custom matrix (identity with the blue row swapped to red), and the switch that cancels it all.
  SetSwitch("CustomSRGB", 1);
  SetSwitch("FeederSRGB22", 0);
  SetSwitch("FeederSRGB20", 1024);
  f.ResetPage();  // switches are read once per document
  CQelImageRaster image;
  ASSERT_TRUE(MakeImage(image, 1, 1, 4, 8, 3, PIXEL_ORDER, {10, 20, 30, 0}));
  ASSERT_TRUE(f.SRGBConversion(image, 0, 1, 0, 0));
  EXPECT_EQ(Bytes({10, 20, 10, 0}), Content(image));
  SetSwitch("CancelSRGB", 1);
  f.ResetPage();
  ASSERT_TRUE(f.SRGBConversion(image, 0, 1, 0, 0));
  EXPECT_EQ(Bytes({10, 20, 10, 0}), Content(image));
}

// A duplex document of three interleaved pieces of two lines: six device pixels per side, four
// kept in the middle; the front leads by three lines, the back is limited to the driver's four.
TEST_F(OsprinFilterTest, WholeChainSeparatesShadesAndRemovesTheHeadDistance) {
  Duplex(setting, 200, 24, 36, 24, -3, false);
  SetSwitch("ShadingTarget.Feeder.Gray", 3840);  // gain 4096 exactly: shaded = sample - 10
  SetSwitch("CancelGamma", 1);
  CQelOsprinFilter f(setting, TestTitle());
  CQelImageRaster black, white;
  ASSERT_TRUE(MakeImage(black, 6, 1, 12, 16, 1, PIXEL_ORDER, Words({160, 160, 160, 160, 160, 160})));
  ASSERT_TRUE(MakeImage(white, 6, 1, 12, 16, 1, PIXEL_ORDER, Words({4000, 4000, 4000, 4000, 4000, 4000})));
  ASSERT_TRUE(f.PrepareShading(black, white, 0));
  ASSERT_TRUE(f.PrepareShading(black, white, 1));
  f.ResetPage();

  Bytes front, back;
  for (int piece = 0; piece < 3; ++piece) {
    Bytes raw;
    for (int line = 0; line < 2; ++line) {
      int r = piece * 2 + line;
      for (int k = 0; k < 6; ++k) {
        raw.push_back(uint8_t(20 + 30 * k + r));       // front pixel k
        raw.push_back(uint8_t(30 + 20 * (5 - k) + r));  // back pixel 5 - k, mirrored by the device
      }
    }
    CQelImageRaster image, rear;
    ASSERT_TRUE(MakeImage(image, 12, 2, 12, 8, 1, PIXEL_ORDER, raw));
    ASSERT_TRUE(f.Separate(image, rear));
    int status = piece == 0 ? FIRST_IMAGE : MIDLE_IMAGE;
    ASSERT_TRUE(f.Filter(image, status, 0));
    ASSERT_TRUE(f.Filter(rear, status, 1));
    Bytes a = Content(image), b = Content(rear);
    front.insert(front.end(), a.begin(), a.end());
    back.insert(back.end(), b.begin(), b.end());
    if (image.GetSize()) {
      EXPECT_EQ(4, image.Info().lWidth);
    }
  }
  Bytes wantFront, wantBack;
  for (int r = 3; r < 6; ++r)
    for (int x = 1; x <= 4; ++x) wantFront.push_back(uint8_t(10 + 30 * x + r));
  for (int r = 0; r < 4; ++r)
    for (int x = 1; x <= 4; ++x) wantBack.push_back(uint8_t(20 + 20 * x + r));
  EXPECT_EQ(wantFront, front);
  EXPECT_EQ(wantBack, back);
  EXPECT_EQ(3, f.LinesDelivered(0));
  EXPECT_EQ(4, f.LinesDelivered(1));
  f.ResetPage();
  EXPECT_EQ(0, f.LinesDelivered(0));
}

// Width centring moves columns line by line: a record whose lines are shorter than its width, or
// whose data is shorter than its lines, is refused instead of read past its end.
TEST_F(OsprinFilterTest, CentringRefusesLinesShorterThanTheWidth) {
  Duplex(setting, 200, 24, 36, 24, 0, false);  // 4 of 6 pixels kept
  CQelOsprinFilter f(setting, TestTitle());
  CQelImageRaster good, shortLines, planes;
  ASSERT_TRUE(MakeImage(good, 6, 2, 6, 8, 1, PIXEL_ORDER, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  ASSERT_TRUE(f.CenterWidth(good, 0, 1, 0, 0));
  EXPECT_EQ(Bytes({1, 2, 3, 4, 7, 8, 9, 10}), Content(good));
  ASSERT_TRUE(MakeImage(shortLines, 6, 2, 5, 8, 1, PIXEL_ORDER, Bytes(10, 1)));
  EXPECT_FALSE(f.CenterWidth(shortLines, 0, 1, 0, 0));
  ASSERT_TRUE(MakeImage(planes, 6, 1, 5, 8, 3, LINE_ORDER, Bytes(15, 1)));
  EXPECT_FALSE(f.CenterWidth(planes, 0, 1, 0, 0));
}

// A back-only scan keeps the back window's width out of the back device window's lines, whatever
// the front windows say.
TEST_F(OsprinFilterTest, CentringOfABackOnlyScanFollowsTheBackWindows) {
  Duplex(setting, 300, 2400, 5100, 24, 0, false);  // 600 of 1275 pixels
  Keep(setting.Window(0, 0), WindowPage(0, 200, 200, 0, 0, 1200, 24, 2, 8));
  Keep(setting.Window(1, 0), WindowPage(0, 200, 200, 0, 0, 2400, 24, 2, 8));
  Bytes back(16, 0);
  back[4] = 0x32;
  back[6] = 1;
  Keep(setting.scanMode32[0], back);
  CQelOsprinFilter f(setting, TestTitle());
  Bytes pixels(1276);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 / 5);
  CQelImageRaster image;
  ASSERT_TRUE(MakeImage(image, 1275, 1, 1276, 8, 1, PIXEL_ORDER, pixels));
  ASSERT_TRUE(f.CenterWidth(image, 0, 1, 0, 1));
  ASSERT_EQ(600, image.Info().lWidth);
  EXPECT_EQ(Bytes(pixels.begin() + 337, pixels.begin() + 937), Content(image));
}

TEST_F(OsprinFilterTest, CutOffIsSkippedForSimplexOrWhenCancelled) {
  Duplex(setting, 200, 24, 24, 24, -3, false);
  CQelOsprinFilter f(setting, TestTitle());
  CQelImageRaster image;
  ASSERT_TRUE(MakeImage(image, 4, 2, 4, 8, 1, PIXEL_ORDER, Bytes(8, 9)));
  ASSERT_TRUE(f.CutOff(image, 0, 1, 0, 0));
  EXPECT_EQ(0u, image.GetSize());  // two lines of the three-line head distance
  SetSwitch("CancelCutOff", 1);
  f.ResetPage();
  ASSERT_TRUE(MakeImage(image, 4, 2, 4, 8, 1, PIXEL_ORDER, Bytes(8, 9)));
  ASSERT_TRUE(f.CutOff(image, 0, 1, 0, 0));
  EXPECT_EQ(8u, image.GetSize());
  SetSwitch("CancelCutOff", 0);
  f.ResetPage();
  Bytes simplex(16, 0);
  simplex[4] = 0x32;
  Keep(setting.scanMode32[0], simplex);
  ASSERT_TRUE(f.CutOff(image, 0, 1, 0, 0));
  EXPECT_EQ(8u, image.GetSize());
}

TEST_F(OsprinFilterTest, ToneCurveFollowsContrastAndBrightness) {
  Duplex(setting, 200, 24, 24, 24, 0, false);
  struct Case {
    uint8_t brightness, contrast;
    uint8_t at100, at0;
  } cases[] = {
      {0, 0, 112, 8},    // brightness 0 counts as 128, contrast 0 is factor 1.00
      {128, 36, 96, 8},  // 1..36: 0.85
      {128, 37, 102, 8},
      {128, 219, 128, 8},  // 219..255: 1.15
      {64, 0, 43, 0},      // darker: slope 136/127 per step, limited at 0
      {200, 0, 180, 76},   // brighter: slope 120/127
  };
  // A new filter for each, and one filter through pages of each setting in turn (twice), which
  // must follow every change.
  CQelOsprinFilter kept(setting, TestTitle());
  for (int round = 0; round < 2; ++round)
    for (auto& c : cases) {
      CQelWindowData& w = setting.Window(0, 0);
      ASSERT_TRUE(w.SetValue(WindowData::Brightness, c.brightness));
      ASSERT_TRUE(w.SetValue(WindowData::Contrast, c.contrast));
      CQelOsprinFilter fresh(setting, TestTitle());
      for (CQelOsprinFilter* f : {&fresh, &kept}) {
        CQelImageRaster image;
        ASSERT_TRUE(MakeImage(image, 2, 1, 4, 8, 1, PIXEL_ORDER, {100, 0, 0, 0}));
        ASSERT_TRUE(f->InternalGamma(image, FIRST_IMAGE, 1, 0, 0));
        EXPECT_EQ(c.at100, Content(image)[0]) << int(c.brightness) << "/" << int(c.contrast) << " " << (f == &kept);
        EXPECT_EQ(c.at0, Content(image)[1]) << int(c.brightness);
      }
    }
  // Colour: the power law, one table for the three channels.
  CQelOsprinFilter f(setting, TestTitle());
  ASSERT_TRUE(setting.Window(0, 0).SetValue(WindowData::Contrast, 0));
  ASSERT_TRUE(setting.Window(0, 0).SetValue(WindowData::Brightness, 128));
  CQelImageRaster colour;
  ASSERT_TRUE(MakeImage(colour, 1, 1, 4, 8, 3, PIXEL_ORDER, {0, 64, 255, 0}));
  ASSERT_TRUE(f.InternalGamma(colour, COMPLETE_IMAGE, 1, 0, 0));
  EXPECT_EQ(Bytes({0, 112, 255, 0}), Content(colour));
  // The resampling variant never applies it.
  CQelOsprinFilterForResampling r(setting, TestTitle());
  ASSERT_TRUE(MakeImage(colour, 1, 1, 4, 8, 3, PIXEL_ORDER, {0, 64, 255, 0}));
  ASSERT_TRUE(r.GRC(colour, FIRST_IMAGE, 1, 0, 0));
  EXPECT_EQ(Bytes({0, 64, 255, 0}), Content(colour));
}

TEST_F(OsprinFilterTest, ThresholdRule) {
  CQelOsprinFilter f(setting, TestTitle());
  const int in[] = {0, 1, 64, 127, 128, 192, 255};
  const int out[] = {245, 244, 188, 132, 132, 83, 35};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(out[i], f.BrightnessToThreshold(uint8_t(in[i]))) << in[i];
}

TEST(OlderImage, CreateFromGeometryAndRecord) {
  CQelImageRaster r;
  ASSERT_TRUE(CreateImage(r, 100, 10, 24));
  EXPECT_EQ(3, r.Info().lSpp);
  EXPECT_EQ(8, r.Info().lBps);
  EXPECT_EQ(300, r.Info().lSync);
  EXPECT_EQ(3000u, r.GetSize());
  EXPECT_EQ(PIXEL_ORDER, r.Info().dwRGBOrder);
  ASSERT_TRUE(CreateImage(r, 100, 10, 1));
  EXPECT_EQ(16, r.Info().lSync);
  EXPECT_FALSE(CreateImage(r, 100, 10, 32));

  QELIMAGEINFO info;
  std::memset(&info, 0, sizeof info);
  info.cbSize = QELIMAGEINFO_SIZE;
  info.lWidth = 10;
  info.lHeight = 2;
  info.lBps = 8;
  info.lSpp = 3;
  info.dwRGBOrder = LINE_ORDER;
  ASSERT_TRUE(CreateImage(r, info));
  EXPECT_EQ(32, r.Info().lSync);
  EXPECT_EQ(PIXEL_ORDER, r.Info().dwRGBOrder);
  EXPECT_EQ(64u, r.GetSize());
  info.lWidth = 0;
  EXPECT_FALSE(CreateImage(r, info));
  EXPECT_EQ(10, r.Info().lWidth);  // untouched
  info.lWidth = 10;
  info.cbSize = 12;
  EXPECT_FALSE(CreateImage(r, info));
  info.cbSize = QELIMAGEINFO_SIZE;
  info.lWidth = INT32_MAX;
  EXPECT_FALSE(CreateImage(r, info));
}

}  // namespace

namespace {

// A document in columns 1 to 3 of an 8-column front, lines 10 to 19 of three 10-line pieces
// (then the empty end of the document); the back holds none.
void FeedDocument(CQelOsprinFilter& f) {
  for (int piece = 0; piece < 3; ++piece) {
    Bytes front(80, 0);
    for (int r = 0; r < 10; ++r)
      for (int c = 1; c <= 3; ++c)
        if (piece == 1) front[size_t(r * 8 + c)] = 200;
    CQelImageRaster a, b;
    ASSERT_TRUE(MakeImage(a, 8, 10, 8, 8, 1, PIXEL_ORDER, front));
    ASSERT_TRUE(MakeImage(b, 8, 10, 8, 8, 1, PIXEL_ORDER, Bytes(80, 0)));
    ASSERT_TRUE(f.PreFilterBothSide(a, b, piece == 0 ? FIRST_IMAGE : MIDLE_IMAGE));
  }
  CQelImageRaster none, noBack;
  ASSERT_TRUE(f.PreFilterBothSide(none, noBack, LAST_IMAGE));
}

TEST_F(OsprinFilterTest, OutlineOfADocumentAcrossPieces) {
  Duplex(setting, 200, 48, 48, 1200, -2, false);
  CQelOsprinFilter f(setting, TestTitle());
  FeedDocument(f);
  int32_t count = -1;
  ASSERT_TRUE(f.GetOutlineResult(nullptr, &count, 0));
  ASSERT_EQ(20, count);
  std::vector<int32_t> pairs(size_t(2 * count), 7);
  ASSERT_TRUE(f.GetOutlineResult(pairs.data(), &count, 0));
  // Rows 10 to 19: the smallest x first, then the largest; y = row less the 2 lines by which
  // the front's lines lag behind the back's, where the pages start.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(1, pairs[2 * i]) << i;
    EXPECT_EQ(8 + i, pairs[2 * i + 1]) << i;
    EXPECT_EQ(3, pairs[2 * (10 + i)]) << i;
    EXPECT_EQ(8 + i, pairs[2 * (10 + i) + 1]) << i;
  }
  // The back's view mirrors the columns.
  ASSERT_TRUE(f.GetOutlineResult(pairs.data(), &count, 1));
  EXPECT_EQ(4, pairs[0]);
  EXPECT_EQ(6, pairs[20]);
}

// Where the device scans at another Y resolution than the driver's window asks for (colour at 100
// lines an inch for a 200-dpi window; 200 for 120), each of the device's lines stands for the
// driver's lines it covers: the outline and the corners come in the driver's lines, which the
// driver process scales to the resampled window as it does the columns.
TEST_F(OsprinFilterTest, OutlineAndCornersInTheDriversLines) {
  const struct Case {
    uint16_t driver, device;  // Y resolutions of the driver's window and the device's
    int32_t top, bottom;      // the document's device lines 10 to 19, as the driver's lines
  } cases[] = {{200, 200, 10, 19}, {200, 100, 20, 39}, {120, 200, 6, 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.driver) + " " + std::to_string(c.device));
    CQelSetting state(kEditionOsprin);
    Duplex(state, 200, 48, 48, 1200, 0, false);
    for (unsigned side = 0; side < 2; ++side) {
      Keep(state.Window(0, side), WindowPage(uint8_t(side), 200, c.driver, 0, 0, 48, 1200, 2, 8));
      Keep(state.Window(1, side), WindowPage(uint8_t(side), 200, c.device, 0, 0, 48, 1200, 2, 8));
    }
    CQelOsprinFilter f(state, TestTitle());
    FeedDocument(f);
    const int32_t rows = c.bottom - c.top + 1;
    int32_t count = -1;
    ASSERT_TRUE(f.GetOutlineResult(nullptr, &count, 0));
    ASSERT_EQ(2 * rows, count);
    std::vector<int32_t> pairs(size_t(2 * count), 7);
    ASSERT_TRUE(f.GetOutlineResult(pairs.data(), &count, 0));
    EXPECT_EQ(c.top, pairs[1]);
    EXPECT_EQ(c.bottom, pairs[2 * (rows - 1) + 1]);
    EXPECT_EQ(c.bottom, pairs[2 * (2 * rows - 1) + 1]);
    for (int32_t i = 0; i < count; ++i) EXPECT_NE(-1, pairs[2 * i]) << i;  // no line left out
    int32_t p[10];
    ASSERT_TRUE(f.GetFourPointResult(p, p + 2, p + 4, p + 6, p + 8, 0));
    EXPECT_EQ(c.top, p[1]);     // left top
    EXPECT_EQ(c.bottom, p[5]);  // left bottom
  }
}

// The same document asked for its corners, at the lines where the pages start: when the front
// lags by 2 lines the corners move up by 2; when the back lags, the merge moves the front's lines
// down by 2 to the back's, and the answer moves them back up. The back's answer mirrors the
// columns (8 of them) and swaps left and right.
TEST_F(OsprinFilterTest, CornersAndSlantOfADocument) {
  struct Case {
    int head;
    std::vector<int32_t> front, back;  // leftTop, rightTop, leftBottom, rightBottom, slant
  } cases[] = {
      {-2, {1, 8, 3, 8, 1, 17, 3, 17, 2, 0}, {4, 8, 6, 8, 4, 17, 6, 17, -2, 0}},
      {2, {1, 10, 3, 10, 1, 19, 3, 19, 2, 0}, {4, 10, 6, 10, 4, 19, 6, 19, -2, 0}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.head);
    CQelSetting state(kEditionOsprin);
    Duplex(state, 200, 48, 48, 1200, c.head, false);
    CQelOsprinFilter f(state, TestTitle());
    int32_t p[10];
    EXPECT_FALSE(f.GetFourPointResult(p, p + 2, p + 4, p + 6, p + 8, 0));  // no document yet
    FeedDocument(f);
    EXPECT_FALSE(f.GetFourPointResult(p, p + 2, p + 4, p + 6, p + 8, 1));  // the front is asked first
    for (int side = 0; side < 2; ++side) {
      std::fill(std::begin(p), std::end(p), 99);
      ASSERT_TRUE(f.GetFourPointResult(p, p + 2, p + 4, p + 6, p + 8, side));
      EXPECT_EQ(side == 0 ? c.front : c.back, std::vector<int32_t>(p, p + 10)) << side;
    }
    // The outline asked in between does not move the profile the corners come from.
    int32_t count = 0;
    ASSERT_TRUE(f.GetOutlineResult(nullptr, &count, 0));
    EXPECT_EQ(20, count);
    ASSERT_TRUE(f.GetFourPointResult(p, p + 2, p + 4, p + 6, p + 8, 0));
    EXPECT_EQ(c.front, std::vector<int32_t>(p, p + 10));
    // A new document forgets the old corners.
    CQelImageRaster a, b;
    ASSERT_TRUE(MakeImage(a, 8, 2, 8, 8, 1, PIXEL_ORDER, Bytes(16, 0)));
    ASSERT_TRUE(MakeImage(b, 8, 2, 8, 8, 1, PIXEL_ORDER, Bytes(16, 0)));
    ASSERT_TRUE(f.PreFilterBothSide(a, b, COMPLETE_IMAGE));
    EXPECT_FALSE(f.GetFourPointResult(p, p + 2, p + 4, p + 6, p + 8, 1));
    EXPECT_FALSE(f.GetFourPointResult(p, p + 2, p + 4, p + 6, p + 8, 0));  // no document in it
  }
}

TEST_F(OsprinFilterTest, OutlineWithoutDocumentReportsNoPoints) {
  Duplex(setting, 200, 48, 48, 1200, 0, false);
  CQelOsprinFilter f(setting, TestTitle());
  int32_t count = -1;
  EXPECT_FALSE(f.GetOutlineResult(nullptr, &count, 0));  // no document started
  CQelImageRaster a, b;
  ASSERT_TRUE(MakeImage(a, 8, 2, 8, 8, 1, PIXEL_ORDER, Bytes(16, 0)));
  ASSERT_TRUE(MakeImage(b, 8, 2, 8, 8, 1, PIXEL_ORDER, Bytes(16, 0)));
  ASSERT_TRUE(f.PreFilterBothSide(a, b, COMPLETE_IMAGE));
  // Nothing to regularise: the detection fails and the edit process reports an empty outline.
  EXPECT_FALSE(f.GetOutlineResult(nullptr, &count, 0));
}

}  // namespace

namespace {

// The filter does shading, width, sRGB and the tone curve in one pass over each line where the
// piece allows; the steps one by one are the reference. Pieces are wide enough for the vector
// loops and their tails, and the references can stop short of the kept width.
TEST_F(OsprinFilterTest, OnePassEqualsTheStepsOneByOne) {
  struct Case {
    const char* what;
    int32_t bps;
    bool colour;
    int32_t referenceWidth;  // entries per plane of the references
    std::vector<std::pair<const char*, DWORD>> switches;
    bool resampling;
    bool backOnly = false;  // the front device window then differs from the back's
  };
  const int32_t kDevice = 45, kDriver = 40;  // pixels per side; 40 kept from column 2
  std::vector<Case> cases = {
      {"8-bit grey", 8, false, kDevice, {}, false},
      {"8-bit grey, short references", 8, false, 30, {}, false},
      {"12-bit grey, short references", 12, false, 30, {}, false},
      {"8-bit colour", 8, true, kDevice, {}, false},
      {"12-bit colour, short references", 12, true, 30, {}, false},
      {"8-bit colour, no sRGB, no curve", 8, true, kDevice, {{"CancelSRGB", 1}, {"CancelGamma", 1}}, false},
      {"colour, custom matrix beyond 16 bits", 8, true, kDevice,
       {{"CustomSRGB", 1}, {"FeederSRGB01", 40000}, {"FeederSRGB12", DWORD(-40000)}}, false},
      {"colour, resampling filter", 8, true, kDevice, {}, true},
      {"8-bit grey, back only", 8, false, kDevice, {}, false, true},
      {"12-bit colour, back only", 12, true, kDevice, {}, false, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClearSwitches();
    for (auto& s : c.switches) SetSwitch(s.first, s.second);
    CQelSetting state(kEditionOsprin);
    Duplex(state, 200, kDriver * 6, kDevice * 6, 1200, 0, c.colour);
    if (c.backOnly) {
      Keep(state.Window(1, 0), WindowPage(0, 200, 200, 0, 0, (kDevice - 4) * 6, 1200, c.colour ? 5 : 2, c.colour ? 24 : 8));
      Bytes mode(16, 0);
      mode[4] = 0x32;
      mode[6] = 1;  // the back alone
      Keep(state.scanMode32[0], mode);
    }
    ASSERT_TRUE(state.Window(0, 0).SetValue(WindowData::Contrast, 200));
    ASSERT_TRUE(state.Window(0, 1).SetValue(WindowData::Brightness, 90));
    std::unique_ptr<CQelOsprinFilter> fused, steps;
    for (auto* f : {&fused, &steps})
      f->reset(c.resampling ? new CQelOsprinFilterForResampling(state, TestTitle())
                            : new CQelOsprinFilter(state, TestTitle()));
    int32_t planes = c.colour ? 3 : 1, refWords = c.referenceWidth * planes;
    std::vector<uint16_t> blackWords, whiteWords;
    for (int32_t i = 0; i < refWords; ++i) {
      blackWords.push_back(uint16_t(100 + 37 * i % 300));
      whiteWords.push_back(uint16_t(2500 + 91 * i % 1500));
    }
    Bytes blackBytes, whiteBytes;
    for (int32_t i = 0; i < refWords; ++i) {
      blackBytes.push_back(uint8_t(blackWords[i]));
      blackBytes.push_back(uint8_t(blackWords[i] >> 8));
      whiteBytes.push_back(uint8_t(whiteWords[i]));
      whiteBytes.push_back(uint8_t(whiteWords[i] >> 8));
    }
    CQelImageRaster black, white;
    uint32_t order = c.colour ? LINE_ORDER : PIXEL_ORDER;
    ASSERT_TRUE(MakeImage(black, c.referenceWidth, 1, 2 * c.referenceWidth, 16, planes, order, blackBytes));
    ASSERT_TRUE(MakeImage(white, c.referenceWidth, 1, 2 * c.referenceWidth, 16, planes, order, whiteBytes));
    for (int side = 0; side < 2; ++side) {
      ASSERT_TRUE(fused->PrepareShading(black, white, side));
      ASSERT_TRUE(steps->PrepareShading(black, white, side));
    }
    // Three lines of 90 interleaved samples per plane.
    const int32_t w = 2 * kDevice, height = 3;
    const int32_t sync = c.bps == 12 ? w * 3 / 2 : w;
    Bytes raw(size_t(sync) * planes * height);
    uint32_t seed = 12345;
    for (auto& b : raw) b = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
    for (int piece = 0; piece < 2; ++piece) {
      int status = piece == 0 ? FIRST_IMAGE : MIDLE_IMAGE;
      CQelImageRaster a, aBack, b, bBack;
      ASSERT_TRUE(MakeImage(a, w, height, sync, c.bps, planes, order, raw));
      ASSERT_TRUE(MakeImage(b, w, height, sync, c.bps, planes, order, raw));
      ASSERT_TRUE(fused->Separate(a, aBack));
      ASSERT_TRUE(steps->Separate(b, bBack));
      CQelImageRaster* one[2] = {&a, &aBack};
      CQelImageRaster* other[2] = {&b, &bBack};
      for (int side = 0; side < 2; ++side) {
        ASSERT_TRUE(fused->Filter(*one[side], status, side));
        CQelImageRaster& x = *other[side];
        ASSERT_TRUE(steps->CutOff(x, status, 1, 0, side) && steps->ExpandPacked12(x, status, 1, 0, side) &&
                    steps->Shading(x, status, 1, 0, side) && steps->ColorGap(x, status, 1, 0, side) &&
                    steps->CenterWidth(x, status, 1, 0, side) && steps->SRGBConversion(x, status, 1, 0, side) &&
                    steps->PackLines(x, status, 1, 0, side) && steps->NormalFilter(x, status, side));
        EXPECT_EQ(Content(x), Content(*one[side])) << "side " << side << " piece " << piece;
        const QELIMAGEINFO &p = one[side]->Info(), &q = x.Info();
        EXPECT_EQ(kDriver, p.lWidth);
        EXPECT_EQ(std::make_tuple(q.lWidth, q.lHeight, q.lSync, q.lBps, q.lSpp, q.dwRGBOrder, q.tImageSize),
                  std::make_tuple(p.lWidth, p.lHeight, p.lSync, p.lBps, p.lSpp, p.dwRGBOrder, p.tImageSize));
      }
      for (int i = 0; i < 7; ++i) raw[size_t(i * 13)] ^= 0x5A;  // the next piece differs a little
    }
  }
}

// Pieces of random widths through the whole filter at each vector level, against the steps one
// by one with the plain loops: the wide loops work over the piece in place, in steps of up to 64
// samples, so widths around those steps and references shorter than the lines matter.
TEST_F(OsprinFilterTest, OnePassGivesTheSameBytesAtEveryVectorLevel) {
  struct Random {
    uint32_t state = 7;
    uint32_t Next() { return (state = state * 1103515245u + 12345u) >> 8; }
  } rnd;
  auto run = [](px::Vectors level, bool steps, int32_t bps, bool colour, int32_t device, int32_t driver,
                int32_t refWidth, bool backOnly, uint32_t seed) {
    px::LimitVectors(level);
    CQelSetting state(kEditionOsprin);
    Duplex(state, 200, driver * 6, device * 6, 1200, 2, colour);
    if (backOnly) {
      Bytes mode(16, 0);
      mode[4] = 0x32;
      mode[6] = 1;
      Keep(state.scanMode32[0], mode);
    }
    CQelOsprinFilter f(state, TestTitle());
    const int32_t planes = colour ? 3 : 1;
    const uint32_t order = colour ? LINE_ORDER : PIXEL_ORDER;
    Bytes blackBytes, whiteBytes;
    for (int32_t i = 0; i < refWidth * planes; ++i) {
      uint16_t b = uint16_t(100 + 37 * i % 300), w = uint16_t(2500 + 91 * i % 1500);
      blackBytes.insert(blackBytes.end(), {uint8_t(b), uint8_t(b >> 8)});
      whiteBytes.insert(whiteBytes.end(), {uint8_t(w), uint8_t(w >> 8)});
    }
    CQelImageRaster black, white;
    EXPECT_TRUE(MakeImage(black, refWidth, 1, 2 * refWidth, 16, planes, order, blackBytes));
    EXPECT_TRUE(MakeImage(white, refWidth, 1, 2 * refWidth, 16, planes, order, whiteBytes));
    for (int side = 0; side < 2; ++side) EXPECT_TRUE(f.PrepareShading(black, white, side));
    const int32_t w = 2 * device, height = 3, sync = bps == 12 ? (w * 3 + 1) / 2 : w;
    Bytes raw(size_t(sync) * planes * height), all;
    for (auto& b : raw) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    for (int piece = 0; piece < 2; ++piece) {
      const int status = piece == 0 ? FIRST_IMAGE : MIDLE_IMAGE;
      CQelImageRaster front, back;
      EXPECT_TRUE(MakeImage(front, w, height, sync, bps, planes, order, raw));
      EXPECT_TRUE(f.Separate(front, back));
      CQelImageRaster* sides[2] = {&front, &back};
      for (int side = 0; side < 2; ++side) {
        CQelImageRaster& x = *sides[side];
        if (steps)
          EXPECT_TRUE(f.CutOff(x, status, 1, 0, side) && f.ExpandPacked12(x, status, 1, 0, side) &&
                      f.Shading(x, status, 1, 0, side) && f.CenterWidth(x, status, 1, 0, side) &&
                      f.SRGBConversion(x, status, 1, 0, side) && f.PackLines(x, status, 1, 0, side) &&
                      f.NormalFilter(x, status, side));
        else
          EXPECT_TRUE(f.Filter(x, status, side));
        Bytes c = Content(x);
        all.insert(all.end(), c.begin(), c.end());
      }
      raw[size_t(piece * 7) % raw.size()] ^= 0x5A;
    }
    return all;
  };
  for (int t = 0; t < 40; ++t) {
    const int32_t device = 2 + int32_t(rnd.Next() % 200), driver = 1 + int32_t(rnd.Next() % uint32_t(device));
    const int32_t bps = rnd.Next() % 2 ? 12 : 8, ref = rnd.Next() % 3 ? device : 1 + int32_t(rnd.Next() % uint32_t(device));
    const bool colour = rnd.Next() % 2, backOnly = rnd.Next() % 4 == 0;
    const uint32_t seed = rnd.Next();
    SCOPED_TRACE(testing::Message() << "device " << device << ", driver " << driver << ", " << bps << " bits, "
                                    << (colour ? "colour" : "grey") << ", references " << ref
                                    << (backOnly ? ", back only" : ""));
    const Bytes want = run(px::Vectors::kPlain, true, bps, colour, device, driver, ref, backOnly, seed);
    for (px::Vectors level : {px::Vectors::kPlain, px::Vectors::kSse2, px::Vectors::kAvx2, px::Vectors::kAvx512})
      EXPECT_EQ(want, run(level, false, bps, colour, device, driver, ref, backOnly, seed)) << int(level);
  }
  px::LimitVectors(px::Vectors::kAvx512);
}

}  // namespace
