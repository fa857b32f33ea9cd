// The KT-S1 filter's steps on small rasters whose results are worked out by hand.
#include <gtest/gtest.h>

#include "filter_test_support.h"
#include "qel_skerin_filter.h"

using namespace vsl;
using namespace filter_test;

namespace {

// The setting has to stay declared before the filter: members are initialised in declaration
// order, and the filter is built from it.
struct StepsFixture {
  CQelSetting setting{kEditionSkerin};
  CQelSkerinFilter filter{setting, Title()};
  StepsFixture() {
    SetUnit(setting, 1200);
    SetAllWindows(setting, Win());
    SetModes(setting, Modes());
  }
};

}  // namespace

// Samples alternate between the heads: even positions go to the front in order, odd ones to the
// back in reverse. So 1 11 2 12 3 13 becomes 1 2 3 and 13 12 11. With an odd width the front takes
// the extra sample. Packed 12-bit input leaves as 16-bit words: the front gets 0x234 and 0x056,
// the back 0x789 and 0xAB1.
TEST(SkerinSteps, SeparateSplitsTheHeadsAndReversesTheBack) {
  struct Case {
    const char* name;
    int32_t width, bps, spp;
    uint32_t order;
    int32_t sync;
    Bytes in;
    int32_t outBps, frontSync;
    Bytes front, back;
  } cases[] = {
      {"grey", 6, 8, 1, 0, 6, {1, 11, 2, 12, 3, 13}, 8, 3, {1, 2, 3}, {13, 12, 11}},
      {"odd width", 5, 8, 1, 0, 5, {1, 11, 2, 12, 3}, 8, 3, {1, 2, 3}, {12, 11}},
      {"colour planes", 2, 8, 3, 1, 2, {1, 11, 2, 12, 3, 13}, 8, 1, {1, 2, 3}, {11, 12, 13}},
      // 0x234 and 0xAB1, then 0x056 and 0x789: little-endian words
      {"packed 12-bit", 4, 12, 1, 0, 6, {0x34, 0x12, 0xAB, 0x56, 0x90, 0x78}, 16, 4, {0x34, 0x02, 0x56, 0x00},
       {0x89, 0x07, 0xB1, 0x0A}},
  };
  for (const Case& c : cases) {
    StepsFixture f;
    CQelImageRaster image, second;
    ASSERT_TRUE(MakeImage(image, c.width, 1, c.bps, c.spp, c.order, c.sync, c.in)) << c.name;
    ASSERT_TRUE(f.filter.Separate(image, second)) << c.name;
    EXPECT_EQ(c.front, Data(image)) << c.name;
    EXPECT_EQ(c.back, Data(second)) << c.name;
    // The width is halved downwards while the line keeps all its samples: for 5 samples the front
    // reports 2 pixels, but its line is 3 bytes long.
    EXPECT_EQ(c.width / 2, image.Info().lWidth) << c.name;
    EXPECT_EQ(c.frontSync, image.Info().lSync) << c.name;
    EXPECT_EQ(c.outBps, second.Info().lBps) << c.name;
  }
  StepsFixture f;
  CQelImageRaster empty, second;
  // An image without data is refused instead of giving two empty sides.
  EXPECT_FALSE(f.filter.Separate(empty, second));
}

TEST(SkerinSteps, PreFilterMirrorsTheBackPlanes) {
  StepsFixture f;
  CQelImageRaster front, back;
  ASSERT_TRUE(MakeImage(front, 3, 1, 8, 3, 1, 3, Bytes(9, 200)));
  ASSERT_TRUE(MakeImage(back, 3, 1, 8, 3, 1, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}));
  ASSERT_TRUE(f.filter.PreFilterBothSide(front, back, FIRST_IMAGE));
  // Each plane is mirrored by itself. Reversing the nine bytes as one run would also swap the
  // first plane with the third.
  EXPECT_EQ((Bytes{3, 2, 1, 6, 5, 4, 9, 8, 7}), Data(back));
  // Lines padded past their pixels (an 850-pixel line takes 852 bytes): the pixels change places,
  // the padding stays behind them.
  CQelImageRaster padded, paddedPlanes;
  ASSERT_TRUE(MakeImage(padded, 3, 2, 8, 1, 1, 4, {1, 2, 3, 0, 4, 5, 6, 0}));
  ASSERT_TRUE(f.filter.PreFilterBothSide(front, padded, FIRST_IMAGE));
  EXPECT_EQ((Bytes{3, 2, 1, 0, 6, 5, 4, 0}), Data(padded));
  ASSERT_TRUE(MakeImage(paddedPlanes, 3, 1, 8, 3, 1, 4, {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0}));
  ASSERT_TRUE(f.filter.PreFilterBothSide(front, paddedPlanes, FIRST_IMAGE));
  EXPECT_EQ((Bytes{3, 2, 1, 0, 6, 5, 4, 0, 9, 8, 7, 0}), Data(paddedPlanes));
}

TEST(SkerinSteps, ExpandPacked12ToWords) {
  StepsFixture f;
  CQelImageRaster image;
  // Two lines of two samples (3 bytes each): 0x234 0xAB1, then 0xFFF 0x000.
  ASSERT_TRUE(MakeImage(image, 2, 2, 12, 1, 0, 3, {0x34, 0x12, 0xAB, 0xFF, 0x0F, 0x00}));
  // Three bytes hold two samples. The first takes byte 0 and the low half of byte 1, the second
  // the high half of byte 1 and all of byte 2: 34 12 AB gives 0x234 and 0xAB1. Each then fills a
  // little-endian word, so the line grows from 3 bytes to 4.
  ASSERT_TRUE(f.filter.ExpandPacked12(image, FIRST_IMAGE, 1, 0, 0));
  EXPECT_EQ(16, image.Info().lBps);
  EXPECT_EQ(4, image.Info().lSync);
  EXPECT_EQ((Bytes{0x34, 0x02, 0xB1, 0x0A, 0xFF, 0x0F, 0x00, 0x00}), Data(image));
  // Three samples a line: the last one takes a byte and a half.
  CQelImageRaster odd;
  ASSERT_TRUE(MakeImage(odd, 3, 1, 12, 1, 0, 5, {0x34, 0x12, 0xAB, 0xCD, 0x0E}));
  ASSERT_TRUE(f.filter.ExpandPacked12(odd, FIRST_IMAGE, 1, 0, 0));
  EXPECT_EQ((Bytes{0x34, 0x02, 0xB1, 0x0A, 0xCD, 0x0E}), Data(odd));
  CQelImageRaster eight;
  ASSERT_TRUE(MakeImage(eight, 2, 1, 8, 1, 0, 2, {5, 6}));
  // Data that is not 12-bit passes through unchanged and still counts as success, so the step can
  // run on images that do not need it.
  ASSERT_TRUE(f.filter.ExpandPacked12(eight, FIRST_IMAGE, 1, 0, 0));
  EXPECT_EQ((Bytes{5, 6}), Data(eight));
}

namespace {

void Words(CQelImageRaster& r, const std::vector<uint16_t>& w, int32_t spp = 1, uint32_t order = 0) {
  Bytes b(w.size() * 2);
  std::memcpy(b.data(), w.data(), b.size());
  int32_t width = int32_t(w.size()) / (spp == 3 ? 3 : 1);
  ASSERT_TRUE(MakeImage(r, width, 1, 16, spp, order, spp == 3 && order == 0 ? 2 * 3 * width : 2 * width, b));
}

// The bytes are copied into words so that the image buffer needs no particular alignment. Without
// data nothing is copied.
std::vector<uint16_t> WordsOf(CQelImageRaster& r) {
  std::vector<uint16_t> w(r.GetSize() / 2);
  if (!w.empty()) std::memcpy(w.data(), r.GetPtr(), r.GetSize());
  return w;
}

}  // namespace

TEST(SkerinSteps, PrepareShadingGainsAndTheSwitchThatCancelsIt) {
  RegistryScope reg;
  {
    StepsFixture f;
    CQelImageRaster black, white;
    Words(black, {200, 0, 100});
    Words(white, {3000, 0, 50});  // a zero white word and one below black
    ASSERT_TRUE(f.filter.PrepareShading(black, white, 0));
    // A gain of 4096 stands for 1. The first value fits a grey white target of 4030: 4096 * 4030 /
    // (3000 - 200) = 5895. Where white is not above black there is no usable range, and the gain
    // is the largest word.
    EXPECT_EQ((std::vector<uint16_t>{5895, 0xFFFF, 0xFFFF}), WordsOf(f.filter.GainData(0)));
    // The stored black is the measured one divided by 16: 200 gives 12 and 100 gives 6.
    EXPECT_EQ((std::vector<uint16_t>{12, 0, 6}), WordsOf(f.filter.BlackData(0)));  // 12-bit black as 8-bit
  }
  {
    // Colour white data in pixel order: red, green and blue targets by position.
    StepsFixture f;
    CQelImageRaster black, white;
    Words(black, {0, 0, 0}, 3);
    Words(white, {3845, 4020, 4025}, 3);
    ASSERT_TRUE(f.filter.PrepareShading(black, white, 1));
    // Black is 0 and each white equals its own colour's target, so all three gains come out as
    // exactly 1. Targets applied in the wrong order would show here.
    EXPECT_EQ((std::vector<uint16_t>{4096, 4096, 4096}), WordsOf(f.filter.GainData(1)));
  }
  reg.Set("CancelShading", 1);
  StepsFixture f;
  CQelImageRaster black, white;
  Words(black, {200, 300});
  Words(white, {3000, 1000});
  ASSERT_TRUE(f.filter.PrepareShading(black, white, 0));
  // With the switch set the measured lines are ignored: a gain of 1 and a black of 0 leave the
  // samples as they are.
  EXPECT_EQ((std::vector<uint16_t>{4096, 4096}), WordsOf(f.filter.GainData(0)));
  EXPECT_EQ((std::vector<uint16_t>{0, 0}), WordsOf(f.filter.BlackData(0)));
}

// The result is (sample - black) * gain / 4096, held within 0 to 255. (200 - 10) * 2 = 380 becomes
// 255, and 5 - 10 becomes 0. Sixteen-bit samples carry 12 bits and are also divided by 16: 0x0800
// is 2048 and gives 128.
TEST(SkerinSteps, ShadingCorrectsEachSample) {
  struct Case {
    const char* name;
    uint16_t black, gain;
    int32_t bps;
    uint16_t sample;
    uint8_t out;
  } cases[] = {
      {"8-bit", 10, 4096, 8, 200, 190},
      {"8-bit saturates", 10, 8192, 8, 200, 255},
      {"8-bit below black", 10, 4096, 8, 5, 0},
      {"16-bit", 0, 4096, 16, 0x0800, 128},
      {"16-bit saturates", 0, 8192, 16, 0x0FFF, 255},
  };
  for (const Case& c : cases) {
    StepsFixture f;
    CQelImageRaster black, gain, image;
    Words(black, {c.black, c.black});
    Words(gain, {c.gain, c.gain});
    // The last argument tells which line is being stored: false for black, true for gain.
    ASSERT_TRUE(f.filter.SetShadingData(black, 0, false));
    ASSERT_TRUE(f.filter.SetShadingData(gain, 0, true));
    if (c.bps == 8) {
      ASSERT_TRUE(MakeImage(image, 2, 1, 8, 1, 0, 2, {uint8_t(c.sample), uint8_t(c.sample)}));
    } else {
      Words(image, {c.sample, c.sample});
    }
    ASSERT_TRUE(f.filter.Shading(image, FIRST_IMAGE, 1, 0, 0)) << c.name;
    EXPECT_EQ(8, image.Info().lBps) << c.name;
    EXPECT_EQ((Bytes{c.out, c.out}), Data(image)) << c.name;
  }
  // Gain data shorter than the line: the rest of the line stays as it was.
  StepsFixture f;
  CQelImageRaster black, gain, image;
  Words(black, {10});
  Words(gain, {4096});
  f.filter.SetShadingData(black, 0, false);
  f.filter.SetShadingData(gain, 0, true);
  ASSERT_TRUE(MakeImage(image, 3, 1, 8, 1, 0, 3, {200, 200, 200}));
  ASSERT_TRUE(f.filter.Shading(image, FIRST_IMAGE, 1, 0, 0));
  // Only the first sample has a black and a gain, so it alone becomes 200 - 10 = 190.
  EXPECT_EQ((Bytes{190, 200, 200}), Data(image));
}

TEST(SkerinSteps, WithoutShadingDataPiecesOnlyChangeTheirLayout) {
  StepsFixture f;
  CQelImageRaster planes;
  ASSERT_TRUE(MakeImage(planes, 2, 1, 8, 3, 1, 2, {1, 2, 11, 12, 21, 22}));
  // Planes come out in pixel order even when there is nothing to correct, so the steps after this
  // one see a single layout.
  ASSERT_TRUE(f.filter.Shading(planes, FIRST_IMAGE, 1, 0, 0));
  EXPECT_EQ(uint32_t(PIXEL_ORDER), planes.Info().dwRGBOrder);
  EXPECT_EQ((Bytes{1, 11, 21, 2, 12, 22}), Data(planes));
  CQelImageRaster words;
  Words(words, {0x0FFF, 0x0123, 0x1FFF});
  ASSERT_TRUE(f.filter.Shading(words, FIRST_IMAGE, 1, 0, 0));
  EXPECT_EQ(8, words.Info().lBps);
  // Words lose their low four bits, and what is still above 255 is held there: 0x0123 gives 0x12,
  // while 0x1FFF gives 0x1FF and so 0xFF.
  EXPECT_EQ((Bytes{0xFF, 0x12, 0xFF}), Data(words));
}

TEST(SkerinSteps, SrgbMatrix) {
  RegistryScope reg;
  struct Case {
    Bytes in, out;
  } cases[] = {
      {{255, 255, 255}, {255, 255, 255}},
      {{255, 0, 0}, {219, 25, 45}},
      {{0, 255, 0}, {38, 232, 0}},  // blue would be negative
      {{0, 0, 0}, {0, 0, 0}},
  };
  // The full red and full green inputs each show one column of the matrix. Results are held within
  // 0 to 255: for full green the blue result would fall below 0 and is written as 0.
  for (const Case& c : cases) {
    StepsFixture f;
    CQelImageRaster image;
    ASSERT_TRUE(MakeImage(image, 1, 1, 8, 3, 0, 3, c.in));
    ASSERT_TRUE(f.filter.SRGBConversion(image, FIRST_IMAGE, 1, 0, 0));
    EXPECT_EQ(c.out, Data(image));
  }
  // A custom matrix from the registry: identity but red from green.
  reg.Set("CustomSRGB", 1);
  reg.Set("FeederSRGB00", 0);
  // Matrix entries count in 1/1024, and the two digits are the output and the input sample. Entry
  // 00 at 0 and entry 01 at 1024 make red equal to green, so 10 20 30 becomes 20 20 30.
  reg.Set("FeederSRGB01", 1024);
  StepsFixture f;
  CQelImageRaster image;
  ASSERT_TRUE(MakeImage(image, 1, 1, 8, 3, 0, 3, {10, 20, 30}));
  ASSERT_TRUE(f.filter.SRGBConversion(image, FIRST_IMAGE, 1, 0, 0));
  EXPECT_EQ((Bytes{20, 20, 30}), Data(image));
  reg.Set("CancelSRGB", 1);  // read when the next page starts
  f.filter.ResetPage();
  ASSERT_TRUE(f.filter.SRGBConversion(image, FIRST_IMAGE, 1, 0, 0));
  EXPECT_EQ((Bytes{20, 20, 30}), Data(image));
}

// The x of the formulas is the index divided by 255. Values outside a byte are held at its ends:
// index 0 would give -2 and index 255 would give 287. With 1 in place of 4 the slope is scaled by
// 0.6 and 54 is added, so the same ends become 52 and 225.
TEST(SkerinSteps, GammaCurves) {
  uint8_t t[256];
  CQelSkerinFilter::GreyCurve(128, 4, t);  // x^0.909 * 289 - 2
  EXPECT_EQ(0, t[0]);
  EXPECT_EQ(255, t[255]);
  EXPECT_EQ(152, t[128]);  // 0.50196^0.909 * 289 - 2 = 152.4
  CQelSkerinFilter::GreyCurve(128, 1, t);  // x^0.909 * 289 * 0.6 - 2 + 54
  EXPECT_EQ(52, t[0]);
  EXPECT_EQ(225, t[255]);
  CQelSkerinFilter::ColourCurve(128, 4, t);  // x^0.4545 * 350 - 80 + 0.5
  EXPECT_EQ(0, t[0]);
  EXPECT_EQ(255, t[255]);
  EXPECT_EQ(176, t[128]);  // 0.50196^0.4545 * 350 - 79.5 = 176.4
}

TEST(SkerinSteps, ColourGapNeedsTheLibraryAndChangesOnlyRedAndBlue) {
  StepsFixture f;
  CQelImageRaster image;
  ASSERT_TRUE(MakeImage(image, 1, 2, 8, 3, 0, 3, {30, 60, 90, 0, 60, 0}));
  ASSERT_TRUE(f.filter.ColorGap(image, FIRST_IMAGE, 1, 0, 0));
  // The image is one pixel wide and two lines high. The first line stays as it is. In the second,
  // red and blue come out at a third of the 30 and 90 above them, and green keeps its 60.
  EXPECT_EQ((Bytes{30, 60, 90, 10, 60, 30}), Data(image));
}

TEST(SkerinSteps, RotationsTurnARectangleClockwise) {
  CQelImageRaster src, dst;
  // 3 x 2 colour pixels; sample 1 holds 10 y + x.
  Bytes px;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) px.insert(px.end(), {0, uint8_t(10 * y + x), 0});
  ASSERT_TRUE(MakeImage(src, 3, 2, 8, 3, 0, 9, px));
  // The last argument picks the sample to extract. The other two samples are 0 everywhere, so
  // taking the wrong one would show. A source pixel (x, y) lands in column height - 1 - y of row
  // x, which turns 3 x 2 into 2 x 3.
  ASSERT_TRUE(ExtractColorAndRot90(src, dst, 0, 0, 3, 2, 1));
  EXPECT_EQ(2, dst.Info().lWidth);
  EXPECT_EQ(3, dst.Info().lHeight);
  const uint8_t* d = dst.GetPtr();
  const int32_t s = dst.Info().lSync;
  EXPECT_EQ(0, d[1]);  // top-right is the source's (0, 0)
  EXPECT_EQ(10, d[0]);
  EXPECT_EQ(12, d[2 * s]);
  EXPECT_EQ(2, d[2 * s + 1]);
  struct Refusal {
    // The right and bottom edges are exclusive. The refused rectangles are, in order: empty,
    // reversed, past the right edge, past the bottom, and starting left of the image.
    int32_t l, t, r, b;
  } refusals[] = {{0, 0, 0, 2}, {2, 0, 1, 2}, {0, 0, 4, 2}, {0, 1, 3, 3}, {-1, 0, 2, 2}};
  for (const Refusal& r : refusals) EXPECT_FALSE(ExtractColorAndRot90(src, dst, r.l, r.t, r.r, r.b, 1));
  EXPECT_FALSE(GrayRot90(src, dst, 0, 0, 3, 2));  // a colour source
  CQelImageRaster grey;
  ASSERT_TRUE(MakeImage(grey, 2, 1, 8, 1, 0, 2, {7, 8}));
  ASSERT_TRUE(GrayRot90(grey, dst, 0, 0, 2, 1));
  // A single row turns into a single column read from the top, so the second pixel sits one stride
  // further on.
  EXPECT_EQ(7, dst.GetPtr()[0]);
  EXPECT_EQ(8, dst.GetPtr()[dst.Info().lSync]);
}
