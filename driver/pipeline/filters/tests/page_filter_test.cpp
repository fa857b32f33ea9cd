// The page filter object: anchor bits through mirrors and turns, run tables, resampling, the
// block filter and the page sequence on small synthetic pages.
#include <gtest/gtest.h>

#include <vector>

#include "geometry_filters.h"
#include "page_filter.h"
#include "vdx_status_codes.h"
#include "filter_test_util.h"

using namespace filter_test;

namespace {

// Runs body on the image and turns a thrown status code into a return value, 0 when nothing is
// thrown. Other exception types pass through.
int Raised(void (*body)(CImage&), CImage& image) {
  try {
    body(image);
  } catch (int code) {
    return code;
  }
  return 0;
}

// The anchor pairs a left or right bit (1, 2) with a top or bottom bit (4, 8), so 5 is top-left
// and 10 bottom-right. A mirror swaps within one pair; the 45 degree case must leave the corner
// alone.
TEST(Anchor, MirrorsAndTurnsPermuteTheCorner) {
  struct Case {
    uint32_t anchor;
    bool leftRight, upDown;
    int32_t rotation;
    uint32_t expected;
  } cases[] = {
      {5, true, false, 90, 10},   // mirrored top-left is top-right; a quarter turn puts it bottom-right
      {5, false, false, 180, 10},
      {5, false, false, 90, 6},
      {5, false, false, 270, 9},
      {5, false, true, 0, 9},
      {6, true, true, 0, 9},
      {5, false, false, 45, 5},
  };
  for (const Case& c : cases) {
    uint32_t a = c.anchor;
    // The mirrors come before the turn, and the order matters: 5 mirrored is 6 and turned by 90 is
    // 10, while turning first gives 6 and mirroring that gives back 5.
    if (c.leftRight) a = AnchorAfterMirrorLeftRight(a);
    if (c.upDown) a = AnchorAfterMirrorUpDown(a);
    EXPECT_EQ(c.expected, AnchorAfterRotation(a, c.rotation)) << c.anchor << " " << c.rotation;
  }
}

TEST(Resample, RunTablesSpreadEvenly) {
  EXPECT_EQ((std::vector<int32_t>{2, 2}), DistributionRuns(2, 4));
  // The runs add up to the second argument, 2 + 1 + 2 + 1 + 1 = 7, with the longer runs spread out
  // instead of bunched at the start.
  EXPECT_EQ((std::vector<int32_t>{2, 1, 2, 1, 1}), DistributionRuns(5, 7));
  const std::vector<int32_t> sparse = DistributionRuns(4, 2);  // fewer than entries: some are 0
  EXPECT_EQ(1, sparse[0]);
  int32_t sum = 0;
  for (int32_t r : sparse) sum += r;
  EXPECT_EQ(2, sum);
}

TEST(Resample, HalvingAveragesAndDoublingRepeats) {
  CImage im;
  Grey(im, 4, 2, 0);
  const uint8_t values[2][4] = {{10, 21, 100, 100}, {30, 40, 0, 255}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) im.GetLinePointer(y)[x] = values[y][x];
  ResampleImage(im, 2, 2);  // stretch X 1/2
  ASSERT_EQ(2, im.GetWidth());
  EXPECT_EQ(16, At(im, 0, 0));  // (10 + 21 + 1) / 2
  EXPECT_EQ(100, At(im, 1, 0));
  EXPECT_EQ(35, At(im, 0, 1));
  EXPECT_EQ(128, At(im, 1, 1));

  ResampleImage(im, 4, 4);  // stretch 2/1 both ways
  ASSERT_EQ(4, im.GetWidth());
  ASSERT_EQ(4, im.GetHeight());
  const uint8_t expected[4] = {16, 16, 100, 100};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(expected[x], At(im, x, y));
  EXPECT_EQ(35, At(im, 1, 3));

  // One direction enlarged, the other reduced: each axis takes its own method.
  Grey(im, 2, 4, 0);
  for (int y = 0; y < 4; ++y) im.GetLinePointer(y)[0] = im.GetLinePointer(y)[1] = uint8_t(y * 10);
  ResampleImage(im, 4, 2);
  EXPECT_EQ(5, At(im, 3, 0));  // (0 + 10 + 1) / 2
  EXPECT_EQ(25, At(im, 0, 1));

  CImage bits;
  BitsFromRows(bits, {"#..#"});
  EXPECT_EQ(VDX_SOFTWARE, Raised([](CImage& i) { ResampleImage(i, 2, 1); }, bits));
}

// A filter object loaded for an 8-bit page of w x h at 200 dpi, put out at the same size.
FILTERPARAM PageParams(int32_t w, int32_t h) {
  FILTERPARAM p;
  p.current = {0, 0, w, h, 8, 1, 200, 200};
  p.output.width = w;
  p.output.length = h;
  p.output.bitsPerSample = 8;
  p.output.samplesPerPixel = 1;
  p.output.xResolution = p.output.yResolution = 200;
  p.filter.deskewRotatePoint = 5;
  return p;
}

// Gives each pixel its own index, y * w + x, so a misplaced one shows. That holds up to 256
// pixels, after which the byte wraps.
void Numbered(CImage& im, int32_t w, int32_t h) {
  Grey(im, w, h, 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) im.GetLinePointer(y)[x] = uint8_t(y * w + x);
}

TEST(PageSequence, MirrorWithQuarterTurnIsOneTranspose) {
  for (int32_t bits : {8, 24}) {
    FILTERPARAM p = PageParams(3, 2);
    p.filter.mirrorLeftRight = 1;
    p.filter.rotation = 90;
    p.current.samplesPerPixel = bits == 24 ? 3 : 1;
    // A quarter turn swaps the sides; with the output left at 3 x 2, fitting to the output size
    // would cut and pad the turned page.
    p.output.width = 2;
    p.output.length = 3;
    CFilterImage f;
    f.Load(p);
    ASSERT_TRUE(f.IsPageMode());
    CImage page, expected;
    if (bits == 8) {
      Numbered(page, 3, 2);
      Numbered(expected, 3, 2);
    } else {
      page.CreateSamples(3, 2, 8, 3);
      expected.CreateSamples(3, 2, 8, 3);
      for (uint32_t i = 0; i < page.GetImageSize(); ++i)
        static_cast<uint8_t*>(page.GetImage())[i] = static_cast<uint8_t*>(expected.GetImage())[i] = uint8_t(i);
    }
    page.SetResolution(200);
    expected.SetResolution(200);
    f.FilterPage(page);
    ASSERT_TRUE(expected.MirrorHorizontal());
    ASSERT_TRUE(expected.Rotate90());
    ASSERT_EQ(2, page.GetWidth());
    ASSERT_EQ(3, page.GetHeight());
    // Whole lines are compared, GetSync bytes each, so bytes past the last pixel must agree too.
    for (int32_t y = 0; y < 3; ++y)
      EXPECT_EQ(0, std::memcmp(expected.GetLinePointer(y), page.GetLinePointer(y), size_t(page.GetSync())));
    EXPECT_EQ(10, f.GetAnchor()) << bits;
    EXPECT_EQ(1, f.GetPageCounter());
  }
}

TEST(PageSequence, HalfTurnMovesTheAnchorAndFixesToTheOutputSize) {
  FILTERPARAM p = PageParams(4, 3);
  p.filter.rotation = 180;
  // The turned page is still 4 x 3 and the output 6 x 2: each line gains two pixels and the last
  // line, by then holding 3 down to 0, is cut. The 0 checked at the end is therefore padding, not
  // a page pixel.
  p.output.width = 6;
  p.output.length = 2;
  CFilterImage f;
  f.Load(p);
  CImage page;
  Numbered(page, 4, 3);
  page.SetResolution(200);
  f.FilterPage(page);
  EXPECT_EQ(10, f.GetAnchor());
  ASSERT_EQ(6, page.GetWidth());
  ASSERT_EQ(2, page.GetHeight());
  EXPECT_EQ(11, At(page, 0, 0));  // the last pixel first
  EXPECT_EQ(0, At(page, 5, 0));   // padded black
}

TEST(PageSequence, StretchHalfAveragesAndSetsTheOutputResolution) {
  FILTERPARAM p = PageParams(4, 1);
  // The first number divides: {2, 1} means 1/2, taking 4 pixels to 2 and 200 dpi to 100.
  p.filter.stretchX = {2, 1};
  p.output.width = 2;
  p.output.xResolution = 100;
  CFilterImage f;
  f.Load(p);
  ASSERT_TRUE(f.IsPageMode());
  CImage page;
  Grey(page, 4, 1, 0);
  const uint8_t v[4] = {10, 21, 200, 100};
  std::memcpy(page.GetLinePointer(0), v, 4);
  f.FilterPage(page);
  ASSERT_EQ(2, page.GetWidth());
  EXPECT_EQ(16, At(page, 0, 0));
  EXPECT_EQ(150, At(page, 1, 0));
  EXPECT_EQ(100, page.GetXResolution());
}

// The loaded parameters describe an 8-bit grey page in both cases. It is the image handed over
// that has the wrong format, so Load passes and FilterPage raises.
TEST(PageSequence, FormatsAFilterDoesNotTakeRaise1000) {
  FILTERPARAM p = PageParams(4, 2);
  p.filter.binarize = 1;
  CFilterImage f;
  f.Load(p);
  CImage colour;
  colour.CreateSamples(4, 2, 8, 3);
  try {
    f.FilterPage(colour);
    ADD_FAILURE() << "binarizing colour must fail";
  } catch (int code) {
    EXPECT_EQ(VDX_SOFTWARE, code);
  }
  p.filter.binarize = 0;
  p.filter.to4BitGray = 1;
  f.Load(p);
  CImage bits;
  BitsFromRows(bits, {"#...", "...."});
  try {
    f.FilterPage(bits);
    ADD_FAILURE() << "4-bit grey of a 1-bit page must fail";
  } catch (int code) {
    EXPECT_EQ(VDX_SOFTWARE, code);
  }
}

TEST(BlockFilter, PhotometricBinarizeNegativeAndLength) {
  FILTERPARAM p = PageParams(8, 5);
  CFilterImage f;
  f.Load(p);
  CImage bits;
  BitsFromRows(bits, {"#.......", "........"});
  bits.SetMinIsWhite(0);
  f.FilterBlock(bits);  // photometric 1 on a 1-bit block inverts it, marked min-is-white
  EXPECT_EQ(1, bits.GetMinIsWhite());
  EXPECT_FALSE(Bit(bits, 0, 0));
  EXPECT_TRUE(Bit(bits, 1, 0));

  p.filter.binarize = 1;
  p.filter.negative = 1;
  // Load also restarts the line count: the two lines filtered above would otherwise count toward
  // the output length of 5 and leave none for the second grey block.
  f.Load(p);
  EXPECT_FALSE(f.IsPageMode());  // plain binarization stays in block mode
  CImage grey;
  FromRows(grey, {"#.......", "........", "........"});
  f.FilterBlock(grey);
  ASSERT_EQ(1, grey.GetBitsPerSample());
  EXPECT_FALSE(Bit(grey, 0, 0));  // dark, then negative
  EXPECT_TRUE(Bit(grey, 1, 0));
  FromRows(grey, {"........", "........", "........"});
  f.FilterBlock(grey);  // 3 + 3 lines against an output length of 5
  // Three lines went out before, so only 5 - 3 = 2 of this block are kept.
  EXPECT_EQ(2, grey.GetHeight());
  EXPECT_EQ(5, f.GetLinesPassed());
}

TEST(BlockFilter, UpperInvalidMarginSpansBlocks) {
  FILTERPARAM p = PageParams(4, 10);
  p.current.yResolution = 100;
  p.filter.upperInvalid = {20, 1};  // 1/20 inch at 100 dpi: 5 lines
  CFilterImage f;
  f.Load(p);
  EXPECT_EQ(5, f.GetUpperMargin());
  CImage block;
  Grey(block, 4, 3, 7);
  EXPECT_TRUE(f.BlockFirstImage(block));  // all three lines dropped
  EXPECT_EQ(2, f.GetUpperMargin());
  // What is left of the margin is also written back to the parameters as a fraction of an inch,
  // here 2 lines at 100 dpi.
  EXPECT_EQ(2, f.filter.upperInvalid.numerator * 100 / f.filter.upperInvalid.denominator);
  Numbered(block, 4, 3);
  EXPECT_FALSE(f.BlockFirstImage(block));
  ASSERT_EQ(1, block.GetHeight());
  EXPECT_EQ(8, At(block, 0, 0));
  EXPECT_EQ(0, f.GetUpperMargin());
}

}  // namespace
