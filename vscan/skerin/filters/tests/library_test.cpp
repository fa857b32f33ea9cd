// The steps that need the image-processing library, with the stand-in library and without it.
#include <gtest/gtest.h>

#include "filter_test_support.h"
#include "qel_skerin_filter.h"

using namespace vsl;
using namespace filter_test;

namespace {

// One filter carries state from piece to piece, such as gamma tables and the lines Edge works on.
// A test that needs a fresh page therefore builds a new fixture or passes FIRST_IMAGE. The default
// windows are 8-bit grey, 200 by 200 pixels at 200 dpi.
struct LibraryFixture {
  CQelSetting setting{kEditionSkerin};
  CQelSkerinFilter filter{setting, Title()};
  explicit LibraryFixture(const Win& w = Win(), const Modes& m = Modes()) {
    SetUnit(setting, 1200);
    SetAllWindows(setting, w);
    SetModes(setting, m);
  }
};

// Restores the library's name when a test is done with it.
struct LibraryName {
  // Declare it before the filter, so that the name is in force before the filter exists and goes
  // back to the default after the filter is destroyed.
  explicit LibraryName(const char* name) { SetRizurLibraryName(name); }
  ~LibraryName() { SetRizurLibraryName(nullptr); }
};

// A grey page with a diagonal ramp and a dark block, so that edges and thresholds matter.
Bytes Page(int32_t w, int32_t h) {
  Bytes b(size_t(w) * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b[size_t(y * w + x)] = uint8_t((x > 4 && x < 9 && y > 3 && y < 8) ? 20 : 8 * (x + y));
  return b;
}

}  // namespace

TEST(FilterLibrary, LoaderTakesAFolderNameAsItIs) {
  CQelLibrary lib;
  // Without a module the path is used as given; the load fails and must leave the handle null.
  EXPECT_FALSE(lib.LoadLibrary(nullptr, "C:\\no such folder\\rizur.dll"));
  EXPECT_EQ(nullptr, lib.Handle());
  EXPECT_TRUE(lib.LoadLibrary(GetModuleHandleA(nullptr), "rizur.dll"));  // beside the program
  EXPECT_NE(nullptr, lib.GetProcAddress("IpGetLastError"));
  char path[MAX_PATH];
  EXPECT_GT(lib.GetModuleFileName(path, MAX_PATH), 0u);
  // Once a null handle is attached, a lookup must give null and not the export found before.
  lib.Attach(nullptr);
  EXPECT_EQ(nullptr, lib.GetProcAddress("IpGetLastError"));
}

TEST(FilterLibrary, StepsThatNeedTheLibraryFailWithoutIt) {
  // Each name has to lead to the same failures, step by step.
  for (const char* name : {"rizur_missing.dll", "kt_empty_engine.dll"}) {
    LibraryName missing(name);
    // Every step below needs work to do: a bilevel target for GrayToBinary, an edge level for Edge
    // and automatic size for DetectSize.
    Win bilevel;
    bilevel.composition = 0;
    bilevel.bits = 1;
    Modes m;
    m.edge = 2;
    m.autoSize = true;
    LibraryFixture f(Win(), m);
    SetWindow(f.setting, 0, 0, bilevel);
    CQelImageRaster grey, colour;
    ASSERT_TRUE(MakeImage(grey, 12, 12, 8, 1, 0, 12, Page(12, 12)));
    ASSERT_TRUE(MakeImage(colour, 1, 1, 8, 3, 0, 3, {1, 2, 3}));
    EXPECT_FALSE(f.filter.Edge(grey, FIRST_IMAGE, 1, 0, 0)) << name;
    EXPECT_FALSE(f.filter.GrayToBinary(grey, FIRST_IMAGE, 1, 0, 0)) << name;
    EXPECT_FALSE(f.filter.DetectSize(grey, FIRST_IMAGE, 1, 0, 0)) << name;
    EXPECT_FALSE(f.filter.InternalGamma(grey, FIRST_IMAGE, 1, 0, 0)) << name;
    EXPECT_FALSE(f.filter.ColorGap(colour, FIRST_IMAGE, 1, 0, 0)) << name;
    EXPECT_FALSE(f.filter.Filter(grey, COMPLETE_IMAGE, 0)) << name;
    // A second try fails the same way (nothing half-made is used).
    EXPECT_FALSE(f.filter.Edge(grey, MIDLE_IMAGE, 1, 0, 0)) << name;
    // The steps of the device's own data need no library.
    EXPECT_TRUE(f.filter.SRGBConversion(colour, FIRST_IMAGE, 1, 0, 0)) << name;
    CQelImageRaster second;
    EXPECT_TRUE(f.filter.Separate(grey, second)) << name;
    // The outline queries need it too.
    CQelImageRaster front, back;
    // The pages need bright columns: for a page without any, GetOutlineResult succeeds with no
    // points and never asks the library.
    ASSERT_TRUE(MakeImage(front, 12, 12, 8, 1, 0, 12, Page(12, 12)));
    ASSERT_TRUE(MakeImage(back, 12, 12, 8, 1, 0, 12, Page(12, 12)));
    // Collecting the page works without the library; the failure appears only when the outline is
    // asked for.
    ASSERT_TRUE(f.filter.PreFilterBothSide(front, back, COMPLETE_IMAGE)) << name;
    int32_t count = 0;
    EXPECT_FALSE(f.filter.GetOutlineResult(nullptr, &count, 0)) << name;
  }
}

// Edge looks at neighbouring lines, so a piece border must not show in the result. The page
// filtered in one call is the reference, and the same page cut in several ways has to give
// identical bytes.
TEST(FilterLibrary, EdgeInPiecesMatchesTheWholePage) {
  Modes m;
  m.edge = 3;
  const int32_t w = 12, h = 12;
  Bytes page = Page(w, h);
  LibraryFixture whole(Win(), m);
  CQelImageRaster all;
  ASSERT_TRUE(MakeImage(all, w, h, 8, 1, 0, w, page));
  ASSERT_TRUE(whole.filter.Edge(all, COMPLETE_IMAGE, 1, 0, 0));
  EXPECT_NE(page, Data(all));  // the step did something

  // Lines for the first, middle and last call; each row adds up to 12. The rows cover single-line
  // pieces and calls that bring no lines at all.
  const int32_t cuts[][3] = {{5, 5, 2}, {1, 10, 1}, {12, 0, 0}, {4, 8, 0}};
  for (const auto& c : cuts) {
    LibraryFixture f(Win(), m);
    Bytes joined;
    int32_t start = 0;
    for (int k = 0; k < 3; ++k) {
      CQelImageRaster piece;
      int32_t lines = c[k];
      if (lines > 0) {
        ASSERT_TRUE(MakeImage(piece, w, lines, 8, 1, 0, w,
                              Bytes(page.begin() + start * w, page.begin() + (start + lines) * w)));
      }
      start += lines;
      // The call is made for an empty piece too, because the last status ends the page. Output is
      // joined over all three calls, so a line may come out in a later call than the one that
      // brought it in.
      ASSERT_TRUE(f.filter.Edge(piece, k == 0 ? FIRST_IMAGE : k == 1 ? MIDLE_IMAGE : LAST_IMAGE, 1, 0, 0));
      Bytes d = Data(piece);
      joined.insert(joined.end(), d.begin(), d.end());
    }
    Bytes expected = Data(all);
    // The sizes are compared first, so the loop below cannot index past the end of the expected
    // bytes.
    ASSERT_EQ(expected.size(), joined.size()) << c[0] << " " << c[1] << " " << c[2];
    for (size_t i = 0; i < joined.size(); ++i)
      ASSERT_EQ(expected[i], joined[i]) << "line " << i / w << " column " << i % w << " of " << c[0] << " " << c[1]
                                        << " " << c[2];
  }
}

TEST(FilterLibrary, BinarisationUsesTheBrightnessThresholdOncePerPage) {
  Win bilevel;
  bilevel.composition = 0;
  bilevel.bits = 1;
  bilevel.brightness = 128;  // threshold 105
  LibraryFixture f;
  SetWindow(f.setting, 0, 0, bilevel);
  CQelImageRaster piece;
  // 104 is set and 105 is clear, which pins the comparison as strictly below the threshold. Ten
  // pixels need two bytes per line.
  ASSERT_TRUE(MakeImage(piece, 10, 1, 8, 1, 0, 10, {0, 104, 105, 255, 50, 200, 0, 0, 255, 255}));
  ASSERT_TRUE(f.filter.GrayToBinary(piece, FIRST_IMAGE, 1, 0, 0));
  EXPECT_EQ(1, piece.Info().lBps);
  EXPECT_EQ(2, piece.Info().lSync);
  // Set bits are the samples below the threshold: 1 1 0 0 1 0 1 1 | 0 0
  EXPECT_EQ((Bytes{0xCB, 0x00}), Data(piece));
  ASSERT_TRUE(f.filter.InvertBilevel(piece, FIRST_IMAGE, 1, 0, 0));
  // Inversion works on whole bytes: 0xCB becomes 0x34, and the six unused bits of the second byte
  // turn to 1 together with its two pixels.
  EXPECT_EQ((Bytes{0x34, 0xFF}), Data(piece));
  // An empty last piece passes and ends the page.
  CQelImageRaster last;
  EXPECT_TRUE(f.filter.GrayToBinary(last, LAST_IMAGE, 1, 0, 0));
  EXPECT_EQ(0u, last.GetSize());

  // A halftone window diffuses the error: a flat mid grey becomes a mixture of set and clear
  // bits instead of all one or the other.
  Win halftone = bilevel;
  halftone.composition = 1;
  // The window is changed between pages; the next FIRST_IMAGE takes it up.
  SetWindow(f.setting, 0, 0, halftone);
  CQelImageRaster grey;
  // A plain threshold of 105 would leave all 16 samples of 128 clear. Sixteen pixels fill two
  // bytes exactly, so the count below includes no padding bits.
  ASSERT_TRUE(MakeImage(grey, 16, 1, 8, 1, 0, 16, Bytes(16, 128)));
  ASSERT_TRUE(f.filter.GrayToBinary(grey, FIRST_IMAGE, 1, 0, 0));
  ASSERT_EQ(1, grey.Info().lBps);
  int set = 0;
  for (uint8_t b : Data(grey))
    for (int k = 0; k < 8; ++k) set += (b >> k) & 1;
  // Level 128 is about half of 255, so roughly 8 of 16 bits should be set. The bounds accept 5 to
  // 11 and do not fix the exact pattern.
  EXPECT_GT(set, 4);
  EXPECT_LT(set, 12);
}

TEST(FilterLibrary, CustomColourDropOutAndEmphasis) {
  Modes m;
  m.dropOut[0] = 4;
  m.emphasis[1] = 4;
  LibraryFixture f(Win(), m);
  Bytes custom(8, 0);
  Be(custom, 0, 0x00C81E1E, 4);  // (200, 30, 30)
  custom[7] = 10;                // within 10 per sample
  // Each side has its own custom colour: the front gets one for drop-out only, the back one for
  // emphasis only, matching the codes set above.
  f.setting.Gamma(CQelSetting::kCustomDropOut, 0)->SetData(custom.data(), custom.size());
  f.setting.Gamma(CQelSetting::kCustomEmphasis, 1)->SetData(custom.data(), custom.size());
  for (int side = 0; side < 2; ++side) {
    CQelImageRaster piece;
    // The first pixel differs from (200, 30, 30) by 5 in each sample and so matches. The second is
    // far off and becomes (2990 + 11740 + 3420) / 1000 = 18.
    ASSERT_TRUE(MakeImage(piece, 2, 1, 8, 3, 0, 6, {205, 25, 35, 10, 20, 30}));
    ASSERT_TRUE(side == 0 ? f.filter.DropOutColor(piece, FIRST_IMAGE, 1, 0, 0)
                          : f.filter.EmphasisColor(piece, FIRST_IMAGE, 1, 0, 1));
    // Unlike the fixed colours, which leave three equal samples, a custom colour turns the piece
    // into grey with one 8-bit sample per pixel.
    EXPECT_EQ(8, piece.Info().lBps * piece.Info().lSpp);
    // The colour becomes white (drop-out) or black (emphasis); the other pixel its luma 18.
    EXPECT_EQ((Bytes{uint8_t(side == 0 ? 255 : 0), 18}), Data(piece));
  }
}

TEST(FilterLibrary, InternalGammaMapsThroughTheCurves) {
  Win w;
  w.brightness = 128;
  w.contrast = 0;
  LibraryFixture f(w);
  CQelImageRaster piece;
  ASSERT_TRUE(MakeImage(piece, 3, 1, 8, 1, 0, 3, {0, 128, 255}));
  ASSERT_TRUE(f.filter.InternalGamma(piece, FIRST_IMAGE, 1, 0, 0));
  // The curve keeps both ends and lifts the middle: 128 becomes 152 even at brightness 128 and
  // contrast 0.
  EXPECT_EQ((Bytes{0, 152, 255}), Data(piece));
  // The tables stay for the page: a changed brightness shows only on the next page.
  w.brightness = 200;
  SetAllWindows(f.setting, w);
  CQelImageRaster more;
  ASSERT_TRUE(MakeImage(more, 1, 1, 8, 1, 0, 1, {128}));
  // A middle piece has to use the tables built at FIRST_IMAGE, otherwise the tone would change
  // partway down the page.
  ASSERT_TRUE(f.filter.InternalGamma(more, MIDLE_IMAGE, 1, 0, 0));
  EXPECT_EQ(152, more.GetPtr()[0]);
  CQelImageRaster next;
  ASSERT_TRUE(MakeImage(next, 1, 1, 8, 1, 0, 1, {128}));
  ASSERT_TRUE(f.filter.InternalGamma(next, FIRST_IMAGE, 1, 0, 0));
  EXPECT_EQ(224, next.GetPtr()[0]);  // 152 + 200 - 128
}

TEST(FilterLibrary, OutlineAndFourPointsOfBothSides) {
  Modes m;
  m.scanSide = 2;
  LibraryFixture f(Win(), m);
  // Front: a bright document over columns 10..29 and lines 5..24 of a 40 x 30 piece pair; the
  // back sees it mirrored.
  const int32_t w = 40, h = 30;
  Bytes page(size_t(w * h), 0);
  for (int y = 5; y < 25; ++y)
    for (int x = 10; x < 30; ++x) page[size_t(y * w + x)] = 220;
  CQelImageRaster front, back;
  ASSERT_TRUE(MakeImage(front, w, h, 8, 1, 0, w, page));
  ASSERT_TRUE(MakeImage(back, w, h, 8, 1, 0, w, page));
  ASSERT_TRUE(f.filter.PreFilterBothSide(front, back, COMPLETE_IMAGE));
  int32_t count = -1;
  // A null array asks only for the count, so the caller can size the array for the second call.
  ASSERT_TRUE(f.filter.GetOutlineResult(nullptr, &count, 0));
  EXPECT_EQ(40, count);  // 2 x (24 - 5) + 2
  std::vector<OUTLINE_POINT> points(static_cast<size_t>(count));
  ASSERT_TRUE(f.filter.GetOutlineResult(points.data(), &count, 0));
  // The points come in two runs of 20, one per line from 5 to 24: indexes 0 to 19 follow the left
  // edge and 20 to 39 the right edge.
  EXPECT_EQ(10, points[0].x);
  EXPECT_EQ(5, points[0].y);
  EXPECT_EQ(29, points[20].x);
  EXPECT_EQ(24, points[39].y);
  // The array and count of the front are reused, since the document covers the same 20 lines on
  // the back. Mirroring turns column c into 39 - c, so the edges 10 and 29 change places.
  ASSERT_TRUE(f.filter.GetOutlineResult(points.data(), &count, 1));
  EXPECT_EQ(10, points[0].x);  // mirrored columns of a centred document
  EXPECT_EQ(29, points[20].x);

  OUTLINE_POINT lt, rt, lb, rb, slant;
  ASSERT_TRUE(f.filter.GetFourPointResult(&lt, &rt, &lb, &rb, &slant, 0));
  EXPECT_EQ(10, lt.x);
  EXPECT_EQ(5, lt.y);
  EXPECT_EQ(29, rt.x);
  EXPECT_EQ(24, rb.y);
  // The document is upright, so its slant has no vertical part.
  EXPECT_EQ(0, slant.y);
  OUTLINE_POINT blt, brt, blb, brb, bslant;
  ASSERT_TRUE(f.filter.GetFourPointResult(&blt, &brt, &blb, &brb, &bslant, 1));
  // Mirroring also swaps left and right: the back's left corner comes from the front's right one,
  // 39 - 29 = 10, and the horizontal slant changes sign.
  EXPECT_EQ(w - 1 - rt.x, blt.x);
  EXPECT_EQ(w - 1 - lt.x, brt.x);
  EXPECT_EQ(-slant.x, bslant.x);
}

TEST(FilterLibrary, AnEmptyPageHasNoOutlinePoints) {
  LibraryFixture f;
  CQelImageRaster front, back;
  ASSERT_TRUE(MakeImage(front, 8, 4, 8, 1, 0, 8, Bytes(32, 0)));
  ASSERT_TRUE(MakeImage(back, 8, 4, 8, 1, 0, 8, Bytes(32, 0)));
  ASSERT_TRUE(f.filter.PreFilterBothSide(front, back, COMPLETE_IMAGE));
  // Starting from -1 shows that the call really writes the 0.
  int32_t count = -1;
  // No bright column: no points (the library is not asked).
  EXPECT_TRUE(f.filter.GetOutlineResult(nullptr, &count, 0));
  EXPECT_EQ(0, count);
}

// The steps chain up: the target window cuts 100 columns and 50 lines out of 200 by 100, and the
// reduction from 200 to 100 dpi then halves both, leaving 50 by 25.
TEST(FilterLibrary, ResampleCutsAndScalesAStoredImageAndLeavesItAsItWas) {
  CQelSetting setting(kEditionSkerin);
  SetUnit(setting, 1200);
  Win all;
  all.width = 1200;  // 200 pixels
  all.length = 600;  // 100 lines
  SetAllWindows(setting, all);
  Win target;
  target.xres = target.yres = 100;
  target.ulx = 120;     // 20 pixels in
  target.uly = 60;      // 10 lines down
  target.width = 600;   // 100 pixels at 200 dpi, 50 at 100
  target.length = 300;  // 50 lines, 25 at 100
  SetWindow(setting, 2, 0, target);
  SetModes(setting, Modes());
  CQelSkerinFilterForResampling filter(setting, Title());
  int notified = 0;
  // The callback gets the error code and the pointer registered with it, here the address of
  // notified, which stays 0 as long as nothing is reported.
  filter.SetErrorNotify([](int code, void* n) { *static_cast<int*>(n) = code; }, &notified);

  CQelImageRaster stored;
  Bytes all8;
  // The stored image is built from four appended pieces. Every line holds its column numbers, so
  // averaging two lines changes nothing and a sample shows which columns it came from.
  for (int block = 0; block < 4; ++block) {
    Bytes data(200 * 25);
    for (int y = 0; y < 25; ++y)
      for (int x = 0; x < 200; ++x) data[size_t(200 * y + x)] = uint8_t(x);
    all8.insert(all8.end(), data.begin(), data.end());
    CQelImageRaster piece;
    ASSERT_TRUE(MakeImage(piece, 200, 25, 8, 1, 0, 200, data));
    ASSERT_TRUE(stored.Append(piece));
  }
  CQelImageRaster out;
  ASSERT_EQ(0, filter.Resample(out, stored));
  EXPECT_EQ(0, notified);
  out.GetPtr();
  EXPECT_EQ(50, out.Info().lWidth);
  EXPECT_EQ(25, out.Info().lHeight);
  EXPECT_EQ(20, out.GetPtr()[0]);   // columns 20 and 21 averaged
  // The cut ends at column 20 + 100 - 1 = 119, so the last sample averages 118 and 119 and rounds
  // down to 118.
  EXPECT_EQ(118, out.GetPtr()[49]);
  EXPECT_EQ(100, stored.Info().lHeight);
  EXPECT_EQ(all8, Data(stored));

  // A stored image the chain cannot take (1 bit) is reported and refused.
  CQelImageRaster bits, none;
  ASSERT_TRUE(MakeImage(bits, 8, 1, 1, 1, 0, 1, {0xFF}));
  // The same code is returned and passed to the callback.
  EXPECT_EQ(-4997, filter.Resample(none, bits));
  EXPECT_EQ(-4997, notified);
}

// Results are limited to 0..255. At level 7 the factor is 11 / 8: 200 gives 128 + 72 * 11 / 8 =
// 227, while 0 would give -48 and becomes 0. At level 1 it is 5 / 8, so 0 gives 128 - 80 = 48. The
// bilevel row ignores its contrast of 255 and only moves by 118 - 128 = -10.
TEST(FilterLibrary, PanelGammaFromBrightnessAndContrast) {
  // The stand-in's tables: samples spread about 128 by (level + 4) / 8, shifted by the
  // brightness; bilevel targets only shift.
  struct Case {
    const char* name;
    uint8_t brightness, contrast, composition;
    Bytes out;  // of 0, 100, 200
  } cases[] = {
      {"contrast 0 is level 4", 128, 0, 2, {0, 100, 200}},
      {"brighter", 138, 0, 2, {10, 110, 210}},
      {"contrast 255 is level 7", 128, 255, 2, {0, 90, 227}},
      {"contrast 20 is level 1", 128, 20, 2, {48, 111, 173}},
      {"bilevel target", 118, 255, 0, {0, 90, 190}},
  };
  for (const Case& c : cases) {
    Win w;
    w.brightness = c.brightness;
    w.contrast = c.contrast;
    w.composition = c.composition;
    w.bits = c.composition == 0 ? 1 : 8;
    CQelSetting setting(kEditionSkerin);
    SetUnit(setting, 1200);
    SetAllWindows(setting, Win());
    // Only the front window of set 0, the target of the call below, differs from the defaults, so
    // its values must be the ones that choose the table.
    SetWindow(setting, 0, 0, w);
    SetModes(setting, Modes());
    CQelPanFilter filter(setting, Title());
    CQelImageRaster piece;
    ASSERT_TRUE(MakeImage(piece, 3, 1, 8, 1, 0, 3, {0, 100, 200}));
    // Here brightness 128 with contrast 0 leaves samples as they are, whereas the same values in
    // CQelSkerinFilter lift 128 to 152.
    ASSERT_TRUE(filter.InternalGamma(piece, COMPLETE_IMAGE, 1, 0, 0)) << c.name;
    EXPECT_EQ(c.out, Data(piece)) << c.name;
  }
}
