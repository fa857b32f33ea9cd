#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "geometry_steps.h"
#include "filter_test_util.h"

using namespace filter_test;

namespace {

// A light document (220) with a dark bar (60) across its upper part, on a dark backdrop (16).
void Document(CImage& doc, int32_t w, int32_t h) {
  Grey(doc, w, h, 220);
  for (int32_t y = h / 5; y < h / 5 + 6; ++y)
    for (int32_t x = w / 8; x < w / 2; ++x) doc.GetLinePointer(y)[x] = 60;
}

void Backdrop(CImage& page, int32_t w, int32_t h) { Grey(page, w, h, 16); }

TEST(ClipImage, CopiesTheRectangle) {
  CImage grey;
  Grey(grey, 20, 10, 0, 150);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 20; ++x) grey.GetLinePointer(y)[x] = uint8_t(y * 20 + x);
  CClipImage clip;
  clip.SetRect(3, 2, 5, 4);
  ASSERT_EQ(0, clip.IpFunc(grey));
  ASSERT_EQ(5, grey.GetWidth());
  ASSERT_EQ(4, grey.GetHeight());
  EXPECT_EQ(8, grey.GetSync());
  EXPECT_EQ(150, grey.GetXResolution());
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 5; ++x) EXPECT_EQ((y + 2) * 20 + x + 3, At(grey, x, y));

  CImage bits;
  BitsFromRows(bits, {"...........", "....#.##...", "....##.#..."});
  CClipImage clipBits;
  clipBits.SetRect(3, 1, 6, 2);
  ASSERT_EQ(0, clipBits.IpFunc(bits));
  EXPECT_EQ((std::vector<std::string>{".#.##.", ".##.#."}), Rows(bits));
  EXPECT_EQ(1, bits.GetMinIsWhite());
}

TEST(DetectPageSize, FindsTheDocumentOrFallsBackToTheSearchRectangle) {
  struct Case {
    const char* name;
    bool document, sideEdge;
    CRectangle expect;
  } cases[] = {
      {"document", true, false, {10, 6, 30, 20}},
      {"empty page", false, false, {2, 3, 60, 34}},
      // Lines and side edges (the right edge counts inclusive against the lines' end); y and
      // height as searched.
      {"side edges", true, true, {10, 3, 31, 34}},
  };
  for (const Case& c : cases) {
    CImage page;
    Backdrop(page, 64, 40);
    if (c.document)
      for (int32_t y = 6; y < 26; ++y)
        for (int32_t x = 10; x < 40; ++x) page.GetLinePointer(y)[x] = 200;
    CDetectPageSize detect;
    detect.SetSearchRect(CRectangle(2, 3, 60, 34));
    detect.SetSideEdgeDetection(c.sideEdge);
    ASSERT_EQ(0, detect.IpFunc(page)) << c.name;
    EXPECT_TRUE(detect.IsEqual(c.expect)) << c.name << ": " << detect.x << "," << detect.y << " " << detect.width
                                          << "x" << detect.height;
    EXPECT_EQ(64, page.GetWidth());
  }
}

TEST(EraseBackground, PaintsOutsideTheOutlineAndCountsInside) {
  // A trapezoid document on the backdrop: the outside becomes white, the inside stays.
  CImage page;
  Backdrop(page, 120, 90);
  page.SetResolution(50);  // 5 mm is 9 pixels
  for (int32_t y = 10; y < 80; ++y)
    for (int32_t x = 20 + (y - 10) / 7; x < 100 - (y - 10) / 5; ++x) page.GetLinePointer(y)[x] = (x + y) % 2 ? 150 : 180;
  uint32_t histogram[256];
  CEraseBackground erase;
  erase.SetHistogram(histogram);
  ASSERT_EQ(0, erase.IpFunc(page));
  for (int32_t y = 0; y < 90; ++y)
    for (int32_t x = 0; x < 120; ++x) {
      const bool inside = y >= 10 && y < 80 && x >= 20 + (y - 10) / 7 && x < 100 - (y - 10) / 5;
      const uint8_t v = At(page, x, y);
      const bool nearEdge = std::abs(x - (20 + (y - 10) / 7)) <= 2 || std::abs(x - (99 - (y - 10) / 5)) <= 2;
      if (nearEdge) continue;  // within the outline's tolerance
      if (inside)
        EXPECT_TRUE(v == 150 || v == 180) << x << "," << y;
      else
        EXPECT_EQ(255, v) << x << "," << y;
    }
  // Only document samples were counted.
  uint32_t total = 0;
  for (int i = 0; i < 256; ++i) total += histogram[i];
  EXPECT_GT(total, 0u);
  EXPECT_EQ(total, histogram[150] + histogram[180]);
}

// An outline result as a message holds it: the record, then the points it names.
std::vector<uint8_t> OutlineResult(const std::vector<OUTLINE_POINT>& left, const std::vector<OUTLINE_POINT>& right) {
  std::vector<uint8_t> bytes(sizeof(OUTLINE_RECORD) + (left.size() + right.size()) * sizeof(OUTLINE_POINT));
  OUTLINE_RECORD r = {};
  r.cbSize = sizeof r;
  r.left = reinterpret_cast<OUTLINE_POINT*>(bytes.data() + sizeof r);
  r.leftCount = int32_t(left.size());
  r.right = r.left + left.size();
  r.rightCount = int32_t(right.size());
  std::memcpy(bytes.data() + sizeof r, left.data(), left.size() * sizeof(OUTLINE_POINT));
  std::memcpy(bytes.data() + sizeof r + left.size() * sizeof(OUTLINE_POINT), right.data(),
              right.size() * sizeof(OUTLINE_POINT));
  std::memcpy(bytes.data(), &r, sizeof r);
  return bytes;
}

TEST(EraseDetectedOutline, InnerMarginPullsTheEndsInward) {
  // A 1000-line outline at 200 dpi with an inner margin of -2540 um keeps 960 lines: 20 are
  // painted at each end.
  struct {
    int32_t margin;
    int32_t firstKept, lastKept;
  } cases[] = {{-2540, 20, 979}, {0, 0, 999}, {2540, 0, 999}};
  for (const auto& c : cases) {
    CImage page;
    Grey(page, 8, 1000, 90);
    std::vector<uint8_t> result = OutlineResult({{2, 0}, {2, 999}}, {{5, 0}, {5, 999}});
    EraseDetectedOutline(page, result.data(), uint32_t(result.size()), c.margin, nullptr);
    for (int32_t y = 0; y < 1000; ++y) {
      const bool kept = y >= c.firstKept && y <= c.lastKept;
      ASSERT_EQ(kept ? 90 : 255, At(page, 3, y)) << c.margin << " line " << y;
      ASSERT_EQ(255, At(page, 7, y));
    }
  }
}

TEST(EraseDetectedOutline, RefusesResultsThatDoNotHoldTheirPoints) {
  CImage page;
  Grey(page, 8, 10, 90);
  std::vector<uint8_t> good = OutlineResult({{2, 0}, {2, 9}}, {{5, 0}, {5, 9}});
  std::vector<uint8_t> outside = good;
  OUTLINE_RECORD r;
  std::memcpy(&r, outside.data(), sizeof r);
  r.rightCount = 3;  // one point past the end
  std::memcpy(outside.data(), &r, sizeof r);
  std::vector<uint8_t> elsewhere = good;
  std::memcpy(&r, good.data(), sizeof r);
  static OUTLINE_POINT foreign[2] = {{1, 1}, {2, 2}};
  r.left = foreign;
  std::memcpy(elsewhere.data(), &r, sizeof r);
  struct {
    const char* name;
    const void* data;
    uint32_t size;
  } cases[] = {{"absent", nullptr, 0},
               {"short", good.data(), 47},
               {"past the end", outside.data(), uint32_t(outside.size())},
               {"outside the result", elsewhere.data(), uint32_t(elsewhere.size())}};
  for (const auto& c : cases) {
    int code = 0;
    try {
      EraseDetectedOutline(page, c.data, c.size, 0, nullptr);
    } catch (int raised) {
      code = raised;
    }
    EXPECT_EQ(VDX_NOMEM, code) << c.name;
    EXPECT_EQ(90, At(page, 0, 0)) << c.name;
  }
}

TEST(FreeRotate, TargetCentreFollowsTheAnchor) {
  struct {
    int32_t position, extent, target, source;
    bool atFarSide;
    int32_t centre;
  } cases[] = {
      {-10, 800, 1000, 1000, false, 390},  // a document hanging off the left edge
      {0, 800, 1000, 1000, false, 400},  {150, 800, 1000, 1000, true, 600},
      {300, 800, 1000, 1000, true, 700}, {0, 801, 1000, 1000, true, 599},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.centre, CFreeRotate::TargetCentre(c.position, c.extent, c.target, c.source, c.atFarSide))
        << c.position << " " << c.atFarSide;
}

// How far a straightened document of w x h at the page's top-left is from the upright one:
// the share of its pixels that differ by more than 40.
double Mismatch(const CImage& page, const CImage& doc, int32_t left, int32_t top) {
  int64_t bad = 0, n = 0;
  for (int32_t y = 2; y < doc.GetHeight() - 2; ++y)
    for (int32_t x = 2; x < doc.GetWidth() - 2; ++x, ++n)
      bad += std::abs(int(At(page, x + left, y + top)) - int(At(doc, x, y))) > 40;
  return double(bad) / double(n);
}

TEST(Deskew, TurnedDocumentsComeBackUpright) {
  // Within 0.1 degree of the angle drawn, within 2 pixels of the size, and the document's
  // pixels back in place (top-left anchor).
  for (double degrees : {-6.0, -2.0, 0.0, 0.7, 3.0, 8.0}) {
    SCOPED_TRACE(degrees);
    CImage doc, page;
    Document(doc, 120, 70);
    Backdrop(page, 220, 170);
    DrawTurned(page, doc, degrees * kPi / 180, 100, 90);
    SKEW_INFO info;
    ASSERT_TRUE(DeskewByImage(page, DeskewOptions(), &info));
    EXPECT_NEAR(degrees, info.slant * 180 / kPi, 0.1);
    EXPECT_NEAR(120, info.width, 2);
    EXPECT_NEAR(70, info.height, 2);
    EXPECT_NEAR(100 - 60, info.x, 2);
    EXPECT_NEAR(90 - 35, info.y, 2);
    EXPECT_LT(Mismatch(page, doc, 0, 0), 0.02);
    EXPECT_EQ(0, At(page, 200, 150));  // the cleared copy outside the document
  }
}

TEST(Deskew, PageToPageGivesWhatALoneCallGives) {
  // One workspace over pages of changing sizes (its kept block too small, then larger than the
  // page and holding the last page's pixels) and a page the engine refuses: each page as a lone
  // call leaves it, record and bytes.
  struct {
    int32_t width, height;
    double degrees;
    bool document;
  } const pages[] = {{220, 170, 2.0, true}, {400, 300, -3.0, true}, {150, 120, 1.0, true},
                     {220, 170, 0.0, false}, {220, 170, 4.0, true}};
  DeskewWorkspace kept;
  for (const auto& p : pages) {
    SCOPED_TRACE(std::to_string(p.width) + " x " + std::to_string(p.height));
    CImage doc, lone, page;
    Document(doc, p.width / 2, p.height / 3);
    Backdrop(lone, p.width, p.height);
    if (p.document)
      DrawTurned(lone, doc, p.degrees * kPi / 180, p.width / 2, p.height / 2);
    else
      std::memset(lone.GetImage(), 0, lone.GetImageSize());  // all backdrop: no document
    ASSERT_TRUE(page.CopyFrom(lone));
    int loneCode = 0, keptCode = 0;
    try {
      DeskewByImage(lone, DeskewOptions());
    } catch (int code) {
      loneCode = code;
    }
    try {
      DeskewByImage(page, DeskewOptions(), nullptr, &kept);
    } catch (int code) {
      keptCode = code;
    }
    EXPECT_EQ(p.document ? 0 : 27, keptCode);
    EXPECT_EQ(loneCode, keptCode);
    EXPECT_TRUE(page.IsEqual(lone));
    EXPECT_EQ(lone.GetSync(), page.GetSync());
    EXPECT_EQ(lone.GetXResolution(), page.GetXResolution());
    EXPECT_EQ(lone.GetYResolution(), page.GetYResolution());
    EXPECT_EQ(lone.GetImageSize(), page.GetImageSize());
    EXPECT_EQ(0, std::memcmp(lone.GetImage(), page.GetImage(), lone.GetImageSize()));
  }
}

// A bi-level page's first and last columns are left out of the detection, whatever the width's
// remainder over eight: a page whose edge columns are ink gives the record and the pixels of the same
// page with them blank.
TEST(Deskew, BiLevelEdgeColumnsAreLeftOutOfTheDetection) {
  for (int32_t width : {216, 219, 221, 223}) {
    SCOPED_TRACE(width);
    CImage doc, grey;
    Document(doc, 120, 70);
    Backdrop(grey, width, 170);
    DrawTurned(grey, doc, 2.0 * kPi / 180, 100, 90);
    CImage pages[2];
    for (int edges = 0; edges < 2; ++edges) {
      CImage& page = pages[edges];
      page.CreateEx(width, (width + 31) / 32 * 4, 170, 1, 1, LINE_ORDER);
      std::memset(page.GetImage(), 0, page.GetImageSize());
      page.SetMinIsWhite(1);
      page.SetResolution(200);
      for (int32_t y = 0; y < 170; ++y)
        for (int32_t x = 0; x < width; ++x) {
          const bool edge = x == 0 || x == width - 1;
          if (edge ? edges == 1 : At(grey, x, y) < 128) page.GetLinePointer(y)[x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
    }
    SKEW_INFO blank, inked;
    ASSERT_TRUE(DeskewByImage(pages[0], DeskewOptions(), &blank));
    ASSERT_TRUE(DeskewByImage(pages[1], DeskewOptions(), &inked));
    EXPECT_EQ(0, std::memcmp(&blank, &inked, sizeof blank));
    ASSERT_EQ(pages[0].GetImageSize(), pages[1].GetImageSize());
    EXPECT_EQ(0, std::memcmp(pages[0].GetImage(), pages[1].GetImage(), pages[0].GetImageSize()));
  }
}

TEST(Deskew, AnchorMirrorsThePageAroundTheEngine) {
  // Anchored bottom-right, the upright document lands in the bottom-right corner.
  CImage doc, page;
  Document(doc, 120, 70);
  Backdrop(page, 220, 170);
  DrawTurned(page, doc, 2.5 * kPi / 180, 100, 90);
  DeskewOptions options;
  options.anchor = ANCHOR_RIGHT | ANCHOR_BOTTOM;
  ASSERT_TRUE(DeskewByImage(page, options));
  EXPECT_LT(Mismatch(page, doc, 220 - 120, 170 - 70), 0.03);

  // With auto size the anchor mirrors nothing: top-left.
  CImage page2;
  Backdrop(page2, 220, 170);
  DrawTurned(page2, doc, 2.5 * kPi / 180, 100, 90);
  options.autoSize = true;
  ASSERT_TRUE(DeskewByImage(page2, options));
  EXPECT_LT(Mismatch(page2, doc, 0, 0), 0.03);
}

TEST(Deskew, ScannedAnchorUndoesMirrorsAndTheTurn) {
  struct {
    uint32_t anchor;
    bool lr, ud;
    int32_t rotation;
    uint32_t expect;
  } cases[] = {
      {5, false, false, 0, 5},   {5, true, false, 0, 6},  {5, false, true, 0, 9},  {5, false, false, 180, 10},
      {5, false, false, 90, 9},  // left -> bottom, top -> left
      {5, false, false, 270, 6}, {6, true, true, 90, 10},  // right-top, both mirrors: left-bottom, turned
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.expect, ScannedAnchor(c.anchor, c.lr, c.ud, c.rotation)) << c.anchor << " " << c.rotation;
}

TEST(RotateByDetectedSkew, PutsTheDocumentUprightAtItsAnchor) {
  const double angle = 4 * kPi / 180;
  struct {
    uint32_t anchor;
    int32_t left, top;
  } cases[] = {{ANCHOR_LEFT | ANCHOR_TOP, 0, 0}, {ANCHOR_RIGHT | ANCHOR_BOTTOM, 220 - 120, 170 - 70}};
  for (const auto& c : cases) {
    CImage doc, page;
    Document(doc, 120, 70);
    Backdrop(page, 220, 170);
    DrawTurned(page, doc, angle, 100, 90);
    SKEW_INFO skew = {angle, 100 - 60, 90 - 35, 120, 70};
    RotateByDetectedSkew(page, &skew, sizeof skew, c.anchor, false);
    EXPECT_LT(Mismatch(page, doc, c.left, c.top), 0.03) << c.anchor;
    EXPECT_EQ(255, At(page, c.left ? 2 : 210, c.top ? 2 : 160));  // filled white
  }
}

TEST(RotateByFourPoints, SelectorChoosesTheTransform) {
  // A vertical ramp (value 2 y); corners of a trapezoid. The bilinear map (selector 0) takes the
  // target's centre to the corners' mean (y = 35); the projective one (selector 1) to the
  // crossing of the diagonals (y = 43.3).
  struct {
    int32_t selector;
    int expect;
  } cases[] = {{0, 70}, {1, 87}};
  for (const auto& c : cases) {
    CImage page;
    Grey(page, 128, 80, 0);
    for (int32_t y = 0; y < 80; ++y) std::memset(page.GetLinePointer(y), 2 * y, 128);
    uint8_t result[FOURPOINT_RESULT_SIZE] = {};
    FOURPOINT_RECORD points = {};
    points.leftTop = {10, 10};
    points.rightTop = {110, 10};
    points.leftBottom = {10, 60};
    points.rightBottom = {60, 60};
    std::memcpy(result, &points, sizeof points);
    std::memcpy(result + sizeof points, &c.selector, 4);
    RotateByFourPoints(page, result, sizeof result, 1);
    EXPECT_NEAR(c.expect, At(page, 50, 25), 2) << c.selector;
    EXPECT_EQ(20, At(page, 0, 0));
    EXPECT_EQ(255, At(page, 120, 70));  // beyond the paper (101 x 51): the fill
  }
}

}  // namespace
