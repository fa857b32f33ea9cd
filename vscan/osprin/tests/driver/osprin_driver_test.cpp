// A KT-70 batch as an application scans it: the driver library loaded by name, the real
// KT-40/KT-70 layer beside it, and the emulated KT-70 behind our still-image service.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "qel_image_info.h"
#include "e13b.h"
#include "layer_driver_fixture.h"

namespace {

using kt_test::Likeness;
using Page = kt_test::DriverPage;

class OsprinDriver : public kt_test::LayerDriverTest {
 protected:
  OsprinDriver() : LayerDriverTest(L"QelVSOsprin.dll", "KT-70") {}
  void SetUp() override {
    LayerDriverTest::SetUp();
    ASSERT_EQ(dll.VdxParSet(3, 1), 0);  // "Duplex": both sides of each document
  }
};

}  // namespace

// Three documents, front and back, bi-level, the code line read by the layer.
std::vector<kt_emu::DocumentSpec> Cheques() {
  std::vector<kt_emu::DocumentSpec> docs(3);
  for (int i = 0; i < 3; ++i) {
    docs[size_t(i)].number = i + 1;
    docs[size_t(i)].codeLine = kt_emu::DefaultCodeLine(i + 1);
  }
  return docs;
}

TEST_F(OsprinDriver, ADuplexBatchGivesUprightPagesAtTheDriversWindows) {
  const std::vector<kt_emu::DocumentSpec> docs = Cheques();
  device->LoadHopper(docs);
  ASSERT_EQ(dll.VdxParSet(22, 1), 0);   // bi-level
  ASSERT_EQ(dll.VdxParSet(131, 1), 0);  // the code line of each document
  int32_t resolution = 0;
  ASSERT_EQ(dll.VdxParGet(6, &resolution), 0);
  ASSERT_EQ(start(nullptr, 0, 0), 0);
  std::vector<Page> pages;
  EXPECT_EQ(6, ReadAll(pages));
  ASSERT_EQ(6u, pages.size());
  for (size_t k = 0; k < pages.size(); ++k) {
    SCOPED_TRACE(k);
    const Page& p = pages[k];
    const bool front = k % 2 == 0;
    EXPECT_EQ(front, p.window >= 0);
    EXPECT_EQ(1, p.info.lBps);
    EXPECT_EQ(resolution, p.info.lXResolution);
    const kt_emu::Raster drawn =
        kt_emu::RenderSide(docs[k / 2], front ? kt_emu::Side::Front : kt_emu::Side::Back, resolution, resolution);
    // The whole side, upright: a page sheared by lines of the wrong length matches nothing.
    EXPECT_EQ(drawn.width, p.info.lWidth);
    EXPECT_EQ(drawn.height, p.info.lHeight);
    EXPECT_GT(Likeness(p, drawn), 0.6);
  }
}

TEST_F(OsprinDriver, SimplexGivesTheFrontAndDuplexBothSides) { ExpectSimplexFrontsAndDuplexBoth(2); }

// The code line of each document, through the layer's MICR engine binding.
TEST_F(OsprinDriver, EachDocumentsCodeLineIsTheOneItCarries) {
  const std::vector<kt_emu::DocumentSpec> docs = Cheques();
  device->LoadHopper(docs);
  ASSERT_EQ(dll.VdxParSet(22, 1), 0);
  ASSERT_EQ(dll.VdxParSet(131, 1), 0);
  ASSERT_EQ(start(nullptr, 0, 0), 0);
  std::vector<Page> pages;
  EXPECT_EQ(6, ReadAll(pages));
  ASSERT_EQ(6u, pages.size());
  // Read by the engine from the document's magnetic signal, checked against the front picture;
  // the driver drops the blanks by default.
  for (size_t k = 0; k < pages.size(); k += 2) {
    std::string want = kt_emu::E13BReportedText(docs[k / 2].codeLine);
    want.erase(std::remove(want.begin(), want.end(), ' '), want.end());
    EXPECT_EQ(want, pages[k].codeLine) << k;
  }
}

// The imprinter prints its counter field on each document and counts on: the imprinted string,
// the counter's value (420) and its digits (421) come back per document as printed.
TEST_F(OsprinDriver, TheImprintCounterComesBackPerDocumentAsPrinted) {
  device->LoadHopper(Cheques());
  ASSERT_EQ(dll.VdxParSet(22, 1), 0);
  ASSERT_EQ(dll.VdxParSetAscii("VDXP_IMPRINTER", "1"), 0);
  ASSERT_EQ(dll.VdxParSetAscii("VDXP_IMPSTRING", "KT <C4>"), 0);
  ASSERT_EQ(start(nullptr, 0, 0), 0);
  struct Results {
    int32_t counter = -1;
    std::string digits, imprinted;
  };
  std::vector<Results> results;
  std::vector<Page> pages;
  EXPECT_EQ(6, ReadAll(pages, [&] {
    Results r;
    final(420, &r.counter);
    char text[512] = {};
    if (final(421, text) == 0) r.digits = text;
    char printed[512] = {};
    if (final(256, printed) == 0) r.imprinted = printed;
    results.push_back(r);
  }));
  ASSERT_EQ(6u, results.size());
  // The counter goes on from what the device held: one up per document, the same on both sides.
  const int32_t first = results[0].counter;
  for (size_t k = 0; k < results.size(); ++k) {
    SCOPED_TRACE(k);
    const int32_t expected = (first + int32_t(k / 2)) % 10000;
    char digits[8];
    snprintf(digits, sizeof digits, "%04d", int(expected));
    EXPECT_EQ(expected, results[k].counter);
    EXPECT_EQ(digits, results[k].digits);
    EXPECT_EQ(std::string("KT ") + digits, results[k].imprinted);
  }
}

// The device's results of each document reach the application with its pages: the thickness the
// sensor measured (with its maximum and minimum along the document), which the layer reads with
// the front side only, and the text the imprinter printed, read with both.
TEST_F(OsprinDriver, EachPageCarriesItsDocumentsResults) {
  std::vector<kt_emu::DocumentSpec> docs = Cheques();
  const int thickness[] = {80, 120, 250};
  for (size_t i = 0; i < docs.size(); ++i) docs[i].thickness = thickness[i];
  device->LoadHopper(docs);
  ASSERT_EQ(dll.VdxParSet(22, 1), 0);
  ASSERT_EQ(dll.VdxParSetAscii("VDXP_IMPRINTER", "1"), 0);
  ASSERT_EQ(dll.VdxParSetAscii("VDXP_IMPSTRING", "KT TEST"), 0);
  ASSERT_EQ(start(nullptr, 0, 0), 0);
  struct Results {
    int32_t thickness = -1, maximum = -1, minimum = -1;
    std::string imprinted;
  };
  std::vector<Results> results;
  std::vector<Page> pages;
  EXPECT_EQ(6, ReadAll(pages, [&] {
    Results r;
    final(294, &r.thickness);
    final(298, &r.maximum);
    final(299, &r.minimum);
    char text[512] = {};
    if (final(256, text) == 0) r.imprinted = text;
    results.push_back(r);
  }));
  ASSERT_EQ(6u, results.size());
  for (size_t k = 0; k < results.size(); ++k) {
    SCOPED_TRACE(k);
    const bool front = k % 2 == 0;
    EXPECT_EQ(front ? thickness[k / 2] : 0, results[k].thickness);
    EXPECT_EQ(front ? thickness[k / 2] + 10 : 0, results[k].maximum);
    EXPECT_EQ(front ? thickness[k / 2] - 10 : 0, results[k].minimum);
    EXPECT_EQ("KT TEST", results[k].imprinted);
  }
}

namespace {

// Rows [first, first + count) of a drawn side.
kt_emu::Raster Rows(const kt_emu::Raster& r, int first, int count) {
  kt_emu::Raster out(r.width, count, r.channels);
  for (int y = 0; y < count; ++y)
    for (int x = 0; x < r.width; ++x)
      for (int c = 0; c < r.channels; ++c) {
        const int from = first + y;
        out.Row(y)[x * r.channels + c] = from >= 0 && from < r.height ? r.Row(from)[x * r.channels + c] : 0;
      }
  return out;
}

}  // namespace

// Windows that take a band of each side at other resolutions and in colour: each page is the
// driver's window and shows the band of the document it asked for. The driver places a back
// window by its offset down the side; a front window of this feeder alignment lies at the side's
// top edge whatever its offset (the driver's own placement rule).
TEST_F(OsprinDriver, WindowsOfABandOfEachSide) {
  const struct Case {
    const char* what;
    int mode, dpi;
    int top, length;  // pixels at the window's resolution
  } cases[] = {
      {"grey 200 dpi, an inch from half an inch down", 4, 200, 100, 200},
      // The device scans at 200 dpi; the layer converts.
      {"bi-level 120 dpi, an inch from half an inch down", 1, 120, 60, 120},
      {"grey 300 dpi, an inch from half an inch down", 4, 300, 150, 300},
      // The device scans at 200 by 100 dpi; the layer converts.
      {"colour 200 dpi, an inch from half an inch down", 8, 200, 100, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<kt_emu::DocumentSpec> docs = Cheques();
    docs.resize(1);
    device->LoadHopper(docs);
    for (int window : {1, -1}) {
      ASSERT_EQ(dll.VdxParSet(183, window), 0);
      ASSERT_EQ(dll.VdxParSet(22, c.mode), 0);
      ASSERT_EQ(dll.VdxParSet(6, c.dpi), 0);
      ASSERT_EQ(dll.VdxParSet(7, c.dpi), 0);
      ASSERT_EQ(dll.VdxParSet(41, c.top), 0);
      ASSERT_EQ(dll.VdxParSet(181, c.length), 0);
    }
    ASSERT_EQ(start(nullptr, 0, 0), 0);
    std::vector<Page> pages;
    EXPECT_EQ(6, ReadAll(pages));
    ASSERT_EQ(2u, pages.size());
    for (size_t k = 0; k < pages.size(); ++k) {
      SCOPED_TRACE(k);
      const Page& p = pages[k];
      EXPECT_EQ(c.mode == 1 ? 1 : 8, p.info.lBps);
      EXPECT_EQ(c.mode == 8 ? 3 : 1, p.info.lSpp);
      EXPECT_EQ(c.dpi, p.info.lXResolution);
      EXPECT_EQ(c.dpi, p.info.lYResolution);
      const kt_emu::Raster drawn =
          kt_emu::RenderSide(docs[0], k == 0 ? kt_emu::Side::Front : kt_emu::Side::Back, c.dpi, c.dpi);
      EXPECT_EQ(drawn.width, p.info.lWidth);
      EXPECT_EQ(c.length, p.info.lHeight);
      EXPECT_GT(Likeness(p, Rows(drawn, k == 0 ? 0 : c.top, c.length)), 0.6);
    }
  }
}

// Auto size: each page is the document's side cut from the window by the outline the layer
// reports, the drawing's own size and place, without backdrop or a cut edge.
TEST_F(OsprinDriver, AutoSizePagesAreTheDocumentsSides) {
  std::vector<kt_emu::DocumentSpec> docs = Cheques();
  docs.resize(2);
  docs[1].widthInch = 7.5;  // a longer, higher document
  docs[1].heightInch = 3.5;
  ExpectAutoSizePagesAreTheSides(docs);
}

// The maximum document length is kept in the device's user settings, which the driver reads and
// writes through the layer: the sides of the pages after it stay where they were.
TEST_F(OsprinDriver, TheMaximumDocumentLengthLeavesThePagesAsTheyWere) {
  int32_t length = 0;
  ASSERT_EQ(dll.VdxParGet(425, &length), 0);
  EXPECT_EQ(230, length);
  ASSERT_EQ(dll.VdxParSet(425, 230), 0);
  std::vector<kt_emu::DocumentSpec> docs = Cheques();
  docs.resize(1);
  ExpectAutoSizePagesAreTheSides(docs);
}

// A cheque fed skewed: with deskew by image (257 = 2) and auto size the page is the cheque
// straight, by the slant the layer finds in the device's lines; without deskew it stays as it
// lay.
TEST_F(OsprinDriver, ASkewedChequeComesOutStraightWithDeskew) {
  for (double skew : {3.0, -2.0}) {
    kt_emu::DocumentSpec doc = Cheques()[0];
    doc.skew = skew;
    ExpectSkewedChequeStraightOnlyWithDeskew(doc);
  }
}


// Colour with auto size: the device reads colour at 100 lines an inch whatever the window asks,
// and the layer's outline of the document comes in the window's lines; each page is the whole
// side, at 200 dpi and at 100.
TEST_F(OsprinDriver, AutoSizeColourPagesAreTheWholeSides) {
  std::vector<kt_emu::DocumentSpec> docs = Cheques();
  docs.resize(1);
  for (int dpi : {200, 100}) {
    SCOPED_TRACE(dpi);
    device->LoadHopper(docs);
    ASSERT_EQ(dll.VdxParSet(22, 8), 0);
    ASSERT_EQ(dll.VdxParSet(6, dpi), 0);
    ASSERT_EQ(dll.VdxParSet(7, dpi), 0);
    ASSERT_EQ(dll.VdxParSet(12, 1), 0);
    ASSERT_EQ(start(nullptr, 0, 0), 0);
    std::vector<Page> pages;
    EXPECT_EQ(6, ReadAll(pages));
    ASSERT_EQ(2u, pages.size());
    for (size_t k = 0; k < pages.size(); ++k) {
      SCOPED_TRACE(k);
      const Page& p = pages[k];
      EXPECT_EQ(3, p.info.lSpp);
      EXPECT_EQ(dpi, p.info.lXResolution);
      const kt_emu::Raster drawn =
          kt_emu::RenderSide(docs[0], k == 0 ? kt_emu::Side::Front : kt_emu::Side::Back, dpi, dpi);
      EXPECT_NEAR(drawn.width, p.info.lWidth, 1);
      EXPECT_NEAR(drawn.height, p.info.lHeight, 1);
    }
  }
}
