// The filter base and the panel filter: the steps of the normal chain and the panel's own steps
// on small pieces, and the chain as the edit process calls it.
#include <gtest/gtest.h>

#include "filter_test_support.h"
#include "qel_skerin_filter.h"

using namespace vsl;
using namespace filter_test;

namespace {

// The filter works on the setting next to it, so the setting is declared first: it is built before
// the filter and outlives it. The constructor body fills the setting only after the filter exists,
// and tests change windows later still, so the steps have to read the setting when they run and
// not when the filter is built.
struct ChainFixture {
  CQelSetting setting{kEditionSkerin};
  CQelSkerinFilter filter{setting, Title()};
  explicit ChainFixture(const Win& w = Win(), const Modes& m = Modes()) {
    SetUnit(setting, 1200);
    SetAllWindows(setting, w);
    SetModes(setting, m);
  }
};

// Bytes count up from start and wrap at 256. In a raster one pixel wide, each sample therefore
// names its line.
Bytes Ramp(size_t n, uint8_t start = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(start + i);
  return b;
}

}  // namespace

// A brighter setting gives a lower threshold, so fewer samples fall below it. The value for 96
// lies between the first two: 207 - 102 * 96 / 128 = 130.5, expected as 131.
TEST(FilterChain, BrightnessToThreshold) {
  ChainFixture f;
  EXPECT_EQ(207, f.filter.BrightnessToThreshold(0));
  EXPECT_EQ(105, f.filter.BrightnessToThreshold(128));
  EXPECT_EQ(35, f.filter.BrightnessToThreshold(255));
  EXPECT_EQ(131, f.filter.BrightnessToThreshold(96));
}

// Drop-out copies the chosen sample over all three. Emphasis writes the mean of the other two,
// rounded down: for red (20 + 31) / 2 = 25. The pixel keeps three samples in each case, and an
// unknown code leaves it alone.
TEST(FilterChain, ColourStepsOnOnePixel) {
  struct Case {
    const char* name;
    uint8_t dropOut, emphasis;
    Bytes in, out;
  } cases[] = {
      {"drop-out red", 1, 0, {10, 20, 31}, {10, 10, 10}},
      {"drop-out green", 2, 0, {10, 20, 31}, {20, 20, 20}},
      {"drop-out blue", 3, 0, {10, 20, 31}, {31, 31, 31}},
      {"emphasis red", 0, 1, {10, 20, 31}, {25, 25, 25}},
      {"emphasis green", 0, 2, {10, 20, 31}, {20, 20, 20}},
      {"emphasis blue", 0, 3, {10, 20, 31}, {15, 15, 15}},
      {"unknown colour", 7, 9, {10, 20, 31}, {10, 20, 31}},
  };
  for (const Case& c : cases) {
    Modes m;
    m.dropOut[0] = c.dropOut;
    m.emphasis[0] = c.emphasis;
    ChainFixture f(Win(), m);
    CQelImageRaster image;
    ASSERT_TRUE(MakeImage(image, 1, 1, 8, 3, 0, 3, c.in));
    // Both steps run for every row, so a step whose own code is 0 also has to succeed and pass the
    // pixel on.
    ASSERT_TRUE(f.filter.DropOutColor(image, FIRST_IMAGE, 1, 0, 0)) << c.name;
    ASSERT_TRUE(f.filter.EmphasisColor(image, FIRST_IMAGE, 1, 0, 0)) << c.name;
    EXPECT_EQ(c.out, Data(image)) << c.name;
  }
  // Line-order colour passes both unchanged but cannot become grey.
  Modes m;
  // Had green drop-out been applied to the planes below, 1, 2, 3 would have become 2, 2, 2.
  m.dropOut[0] = 2;
  Win grey;
  ChainFixture f(grey, m);
  CQelImageRaster planes;
  ASSERT_TRUE(MakeImage(planes, 1, 1, 8, 3, 1, 1, {1, 2, 3}));
  EXPECT_TRUE(f.filter.DropOutColor(planes, FIRST_IMAGE, 1, 0, 0));
  EXPECT_EQ((Bytes{1, 2, 3}), Data(planes));
  EXPECT_FALSE(f.filter.ColorToGray(planes, FIRST_IMAGE, 1, 0, 0));
  CQelImageRaster pixel;
  // Two colour pixels take 6 bytes and the line has 8; the two padding bytes must not turn into
  // grey samples. The division truncates: (2990 + 117400 + 3420) / 1000 = 123.81 gives 123.
  ASSERT_TRUE(MakeImage(pixel, 2, 1, 8, 3, 0, 8, {255, 0, 0, 10, 200, 30, 0, 0}));
  ASSERT_TRUE(f.filter.ColorToGray(pixel, FIRST_IMAGE, 1, 0, 0));
  // (299 R + 587 G + 114 B) / 1000, lines unpadded
  EXPECT_EQ((Bytes{76, 123}), Data(pixel));
  EXPECT_EQ(2, pixel.Info().lSync);
}

// The cut is a count for the whole page that each piece uses up. Of the 120 lines, the first two
// pieces take 50 each and vanish, and the third loses its first 20 and keeps 30.
TEST(FilterChain, HeadDistanceCutsTheLeadingSideAcrossPieces) {
  Modes m;
  m.scanSide = 2;
  ChainFixture f(Win(), m);
  SetHeadDistance(f.setting, -15240);  // -120 lines at 200 dpi: the front leads
  f.filter.ResetPage();
  int32_t heights[3];
  for (int i = 0; i < 3; ++i) {
    CQelImageRaster piece;
    // The ramp starts at 50 * i, so a sample is its line number on the page and the first one kept
    // must read 120.
    ASSERT_TRUE(MakeImage(piece, 1, 50, 8, 1, 0, 1, Ramp(50, uint8_t(50 * i))));
    ASSERT_TRUE(f.filter.CutOff(piece, i == 0 ? FIRST_IMAGE : MIDLE_IMAGE, 1, 0, 0));
    heights[i] = piece.Info().lHeight;
    if (i == 2) {
      EXPECT_EQ(120, piece.GetPtr()[0]);
    }
  }
  EXPECT_EQ(0, heights[0]);
  EXPECT_EQ(0, heights[1]);
  EXPECT_EQ(30, heights[2]);
  // The back is held to the driver's length: 1200 units at 200 dpi are 200 lines.
  int32_t kept = 0;
  // Five pieces offer 300 lines. The limit also runs across pieces: 60 + 60 + 60 + 20 + 0 = 200,
  // and a piece past the end still succeeds, with no lines left.
  for (int i = 0; i < 5; ++i) {
    CQelImageRaster piece;
    ASSERT_TRUE(MakeImage(piece, 1, 60, 8, 1, 0, 1, Bytes(60, 1)));
    ASSERT_TRUE(f.filter.CutOff(piece, MIDLE_IMAGE, 1, 0, 1));
    kept += piece.Info().lHeight;
  }
  EXPECT_EQ(200, kept);
}

TEST(FilterChain, CenterWidthKeepsTheMiddleColumns) {
  Win device;
  device.width = 12000;  // 2000 pixels at 200 dpi
  Win driver;
  driver.width = 10200;  // 1700
  ChainFixture f(device);
  // Only the front window of set 0 becomes narrower; set 1 keeps the device's 2000 pixels.
  SetWindow(f.setting, 0, 0, driver);
  CQelImageRaster piece;
  Bytes line(2000);
  // Dividing by 10 keeps 2000 column numbers within a byte, so a sample names its column to the
  // nearest ten below.
  for (int i = 0; i < 2000; ++i) line[size_t(i)] = uint8_t(i / 10);
  ASSERT_TRUE(MakeImage(piece, 2000, 1, 8, 1, 0, 2000, line));
  // The last three arguments are the source set, the target set and the side. The surplus of 2000
  // - 1700 = 300 columns is split evenly, 150 off each edge.
  ASSERT_TRUE(f.filter.CenterWidth(piece, FIRST_IMAGE, 1, 0, 0));
  EXPECT_EQ(1700, piece.Info().lWidth);
  EXPECT_EQ(15, piece.GetPtr()[0]);      // column 150
  EXPECT_EQ(184, piece.GetPtr()[1699]);  // column 1849
  CQelImageRaster narrow;
  ASSERT_TRUE(MakeImage(narrow, 1000, 1, 8, 1, 0, 1000, Bytes(1000, 0)));
  // A piece narrower than the target has no middle to cut, so the step refuses it and does not pad
  // it.
  EXPECT_FALSE(f.filter.CenterWidth(narrow, FIRST_IMAGE, 1, 0, 0));
}

TEST(FilterChain, CutOutCountsDownAcrossPieces) {
  // Resampling cut: set 2 starts 70 lines (420 units at 200 dpi) and 2 pixels into set 0.
  Win all;
  ChainFixture f(all);
  Win target = all;
  target.uly = 420;
  target.ulx = 12;
  target.width = 24;   // 4 pixels
  target.length = 300;  // 50 lines
  SetWindow(f.setting, 2, 0, target);
  Modes m;
  m.autoSize = true;  // no top margin added
  SetModes(f.setting, m);
  CQelImageRaster stored;
  ASSERT_TRUE(MakeImage(stored, 8, 1, 8, 1, 0, 8, Bytes(8, 0)));
  // The offsets come from the windows of sets 0 and 2, so both have to be in place before this
  // call. At 200 dpi a pixel is 1200 / 200 = 6 units: 420 / 6 = 70 lines and 12 / 6 = 2 columns.
  ASSERT_TRUE(f.filter.SetupResampling(stored));
  CQelCutOut* c = f.filter.CutOutOf(0);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(70, c->yOffset);
  EXPECT_EQ(2, c->xOffset);
  int32_t heights[3];
  for (int i = 0; i < 3; ++i) {
    CQelImageRaster piece;
    Bytes data(8 * 50);
    for (int y = 0; y < 50; ++y)
      for (int x = 0; x < 8; ++x) data[size_t(8 * y + x)] = uint8_t(50 * i + y);
    ASSERT_TRUE(MakeImage(piece, 8, 50, 8, 1, 0, 8, data));
    // The first piece uses up 50 of the 70 lines to skip. The second drops the other 20 and yields
    // 30, and the third gives the 20 that complete the target's 50 lines.
    ASSERT_TRUE(f.filter.CutOut(piece, i == 0 ? FIRST_IMAGE : MIDLE_IMAGE, 0, 2, 0));
    heights[i] = piece.Info().lHeight;
    if (i == 1) {
      EXPECT_EQ(4, piece.Info().lWidth);
      EXPECT_EQ(70, piece.GetPtr()[0]);  // line 20 of the second piece
    }
  }
  EXPECT_EQ(0, heights[0]);
  EXPECT_EQ(30, heights[1]);
  EXPECT_EQ(20, heights[2]);
}

TEST(FilterChain, ResolutionUpAndDownOnEachAxis) {
  struct Case {
    const char* name;
    uint16_t sx, sy, tx, ty;
    int32_t w, h;  // source piece
    int32_t ow, oh;
  } cases[] = {
      {"down both", 200, 200, 100, 100, 4, 4, 2, 2},
      {"up both", 100, 100, 200, 200, 2, 2, 4, 4},
      {"wider, shorter", 100, 200, 200, 100, 2, 4, 4, 2},
      {"narrower, taller", 200, 100, 100, 200, 4, 2, 2, 4},
  };
  for (const Case& c : cases) {
    Win source;
    source.xres = c.sx;
    source.yres = c.sy;
    // The size in units follows from the pixels and the resolution, 4 * 1200 / 200 = 24, so source
    // and target cover the same area and differ only in resolution.
    source.width = uint32_t(c.w) * 1200 / c.sx;
    source.length = uint32_t(c.h) * 1200 / c.sy;
    Win target = source;
    target.xres = c.tx;
    target.yres = c.ty;
    ChainFixture f(source);
    SetWindow(f.setting, 0, 0, target);
    CQelImageRaster piece;
    Bytes data(size_t(c.w * c.h));
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) data[size_t(y * c.w + x)] = uint8_t(100 * y + 10 * x);
    ASSERT_TRUE(MakeImage(piece, c.w, c.h, 8, 1, 0, c.w, data, c.sx));
    // MakeImage takes a single dpi value, given here as the X resolution, so the Y resolution has
    // to be set separately for the mixed cases.
    piece.SetYResolution(c.sy);
    ASSERT_TRUE(f.filter.ResolutionConvert(piece, COMPLETE_IMAGE, 1, 0, 0)) << c.name;
    EXPECT_EQ(c.ow, piece.Info().lWidth) << c.name;
    EXPECT_EQ(c.oh, piece.Info().lHeight) << c.name;
    EXPECT_EQ(c.tx, piece.Info().lXResolution) << c.name;
    // The corner pixel: average of the box (down) or the source corner (up).
    uint8_t corner = piece.GetPtr()[0];
    // Halving X averages 0 and 10 to 5, halving Y averages 0 and 100 to 50, and both together give
    // 55. Enlargement repeats the corner sample, which is 0.
    uint8_t expect = uint8_t((c.sx > c.tx ? 5 : 0) + (c.sy > c.ty ? 50 : 0));
    EXPECT_EQ(expect, corner) << c.name;
  }
}

// The source window says 200 dpi but the piece itself is at 100. The piece's own resolution
// decides, otherwise it would be reduced a second time.
TEST(FilterChain, ResolutionKeepsAPieceAlreadyAtTheTarget) {
  Win source;
  Win target;
  target.xres = target.yres = 100;
  ChainFixture f(source);
  SetWindow(f.setting, 0, 0, target);
  CQelImageRaster piece;
  ASSERT_TRUE(MakeImage(piece, 2, 1, 8, 1, 0, 2, {1, 2}, 100));
  ASSERT_TRUE(f.filter.ResolutionConvert(piece, FIRST_IMAGE, 1, 0, 0));
  EXPECT_EQ((Bytes{1, 2}), Data(piece));
}

// Pixels become units through a whole-number factor of 1200 / dpi. At 250 dpi, 4.8 is cut to 4
// before multiplying, so ten columns are reported as 40 units.
TEST(FilterChain, AutoSizeResultInMeasurementUnits) {
  struct Case {
    int32_t dpi;
    int32_t factor;
  } cases[] = {{200, 6}, {240, 5}, {250, 4}};
  for (const Case& c : cases) {
    Modes m;
    m.autoSize = true;
    ChainFixture f(Win(), m);
    // A bright rectangle on black: columns 4..13, lines 5..14 of a 20 x 20 piece.
    Bytes data(400, 0);
    for (int y = 5; y < 15; ++y)
      for (int x = 4; x < 14; ++x) data[size_t(20 * y + x)] = 230;
    CQelImageRaster piece;
    ASSERT_TRUE(MakeImage(piece, 20, 20, 8, 1, 0, 20, data, c.dpi));
    ASSERT_TRUE(f.filter.DetectSize(piece, FIRST_IMAGE, 1, 0, 0));
    int32_t x, y, w, l;
    ASSERT_TRUE(f.filter.GetAutoSizeResult(&x, &y, &w, &l, 0));
    EXPECT_EQ(4 * c.factor, x);
    EXPECT_EQ(5 * c.factor, y);
    EXPECT_EQ(10 * c.factor, w);
    EXPECT_EQ(10 * c.factor, l);
  }
  ChainFixture f;
  int32_t x, y, w, l;
  EXPECT_FALSE(f.filter.GetAutoSizeResult(&x, &y, &w, &l, 1));  // no detector for the side
}

TEST(FilterChain, ACompletePieceDoesNotTouchTheDetector) {
  Modes m;
  m.autoSize = true;
  ChainFixture f(Win(), m);
  CQelImageRaster piece;
  ASSERT_TRUE(MakeImage(piece, 4, 1, 8, 1, 0, 4, Bytes(4, 0)));
  ASSERT_TRUE(f.filter.DetectSize(piece, COMPLETE_IMAGE, 1, 0, 0));
  EXPECT_EQ(Bytes(4, 0), Data(piece));
}

TEST(FilterChain, RawImageDumpWritesAPageAndCountsOn) {
  // Declared before the filter, so the key is removed only after the filter is gone.
  RegistryScope reg;
  reg.Set("RawImage", 7);
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  const std::string path = std::string(folder) + "rawImageBack[07].bmp";
  // A file left by an earlier run would satisfy the checks below, so it goes first.
  DeleteFileA(path.c_str());
  Win narrow;
  narrow.width = 24;  // 4 pixels
  ChainFixture f(narrow);
  const int statuses[] = {FIRST_IMAGE, MIDLE_IMAGE, LAST_IMAGE};
  // The last call passes an empty raster, which only ends the page. The dump then holds two pieces
  // of 3 lines, and the stored number has moved from 7 to 8.
  for (int status : statuses) {
    CQelImageRaster piece;
    if (status != LAST_IMAGE) {
      ASSERT_TRUE(MakeImage(piece, 4, 3, 8, 1, 0, 4, Bytes(12, 50)));
    }
    ASSERT_TRUE(f.filter.Filter(piece, status, 1));
  }
  WIN32_FILE_ATTRIBUTE_DATA a;
  ASSERT_TRUE(GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &a));
  EXPECT_EQ(54u + 1024u + 4u * 6u, a.nFileSizeLow);  // 4 x 6 grey pixels with their palette
  EXPECT_EQ(8u, reg.Get("RawImage"));
  DeleteFileA(path.c_str());
}
