// The image view: its arithmetic as tables, and through the library's exports the pixels its
// windows show (under a display).
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "qel_image_view.h"
#include "qel_view.h"
#include "view_scale.h"
#include "export_table.h"
#include "view_window.h"

using namespace view_test;

namespace {

// The lists can be followed by hand. For 3 slots and 10 items the first slot starts with 1 and
// takes 1 more before the walk moves on, then the other two take 4 each: 2 + 4 + 4 = 10.
TEST(ViewScale, SpreadCountsExamples) {
  struct Case {
    int32_t s, n;
    std::vector<int32_t> counts;
  } cases[] = {
      {3, 10, {2, 4, 4}}, {4, 10, {2, 3, 3, 2}}, {5, 7, {2, 1, 2, 1, 1}}, {4, 6, {2, 1, 2, 1}},
      {5, 5, {1, 1, 1, 1, 1}}, {1, 1, {1}}, {1, 4, {4}}, {2, 3, {2, 1}},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> counts;
    SpreadCounts(c.s, c.n, counts);
    EXPECT_EQ(counts, c.counts) << c.s << "," << c.n;
  }
  std::vector<int32_t> counts;
  SpreadCounts(100, 500, counts);
  // One slot of 2, three of 6 (at 25, 50 and 75) and ninety-six of 5 add up to 500.
  for (int32_t i = 0; i < 100; ++i) EXPECT_EQ(counts[size_t(i)], i == 0 ? 2 : (i % 25 == 0 ? 6 : 5)) << i;
}

// n starts at s because with fewer items than slots some slot has to stay empty. One vector serves
// all the runs, so counts left from an earlier call would spoil the sum.
TEST(ViewScale, SpreadCountsAddUpAndLeaveNoSlotEmpty) {
  std::vector<int32_t> counts;
  for (int32_t s = 1; s <= 60; ++s)
    for (int32_t n = s; n <= 200; n += 7) {
      SpreadCounts(s, n, counts);
      int64_t sum = 0;
      for (int32_t c : counts) {
        EXPECT_GT(c, 0) << s << "," << n;
        sum += c;
      }
      EXPECT_EQ(sum, n) << s << "," << n;
    }
}

// dw and dh start at -1 so that the client width of 0 proves both are written as 0. For the 1 x
// 100000 page the width is 1 * 500 / 100000 = 0 in integers while the height stays 500, so one
// side alone can come out as 0.
TEST(ViewScale, FitRule) {
  struct Case {
    int cw, ch, w, h, dw, dh;
  } cases[] = {
      {500, 500, 2000, 1000, 500, 250}, {500, 500, 100, 50, 500, 250}, {500, 500, 1000, 2000, 250, 500},
      {500, 400, 500, 400, 500, 400},   {0, 500, 100, 50, 0, 0},       {500, 500, 1, 100000, 0, 500},
  };
  for (const Case& c : cases) {
    int32_t dw = -1, dh = -1;
    FitDisplaySize(c.cw, c.ch, c.w, c.h, &dw, &dh);
    EXPECT_EQ(dw, c.dw) << c.w << "x" << c.h;
    EXPECT_EQ(dh, c.dh) << c.w << "x" << c.h;
  }
}

// The leftmost pixel sits in the high bits of its byte: 0xF8 gives 15 x 17 = 255 and then 8 x 17 =
// 136.
TEST(ViewScale, OneAndFourBitPixelsBecomeGrey) {
  const uint8_t bits[] = {0xFF, 0x00};
  uint8_t grey[16];
  RowTo8Bit(bits, 1, 16, grey);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(grey[i], i < 8 ? 0 : 255);
  const uint8_t nibbles[] = {0xF8, 0x01};
  RowTo8Bit(nibbles, 4, 4, grey);
  EXPECT_EQ(grey[0], 255);
  EXPECT_EQ(grey[1], 136);
  EXPECT_EQ(grey[2], 0);
  EXPECT_EQ(grey[3], 17);
}

TEST(ViewScale, ReducingAveragesAndRounds) {
  // 4 x 2 source to 2 x 1: each display pixel the rounded mean of a 2 x 2 block.
  const uint8_t source[2][4] = {{0, 1, 10, 20}, {1, 1, 30, 41}};
  uint8_t out[4] = {};
  ptrdiff_t offsets[1] = {0};
  ScaleWork work;
  ScaleImage(out, offsets, 2, 1, [&](int32_t y) { return source[y]; }, 4, 2, 1, false, work);
  EXPECT_EQ(out[0], 1);   // (0+1 -> 1)+(1+1 -> 2): columns then rows, each rounded
  // The exact mean of 10, 20, 30 and 41 is 25.25, which rounded once would be 25. The expected 26
  // holds the code to rounding in each direction.
  EXPECT_EQ(out[1], 26);  // columns 40 and 71: (20+36+1)/2
}

// ---------------------------------------------------------------------------------------------
// Through the library.

class ViewDll : public testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so the bodies use create and release
  // without checking them.
  void SetUp() override {
    module = LoadLibraryW(kt_test::BinPath(L"QelOwView.dll").c_str());
    ASSERT_NE(module, nullptr);
    create = reinterpret_cast<PFN_VdxCreateViewClassObject>(GetProcAddress(module, "VdxCreateViewClassObject"));
    release = reinterpret_cast<PFN_VdxReleaseViewClassObject>(GetProcAddress(module, "VdxReleaseViewClassObject"));
    ASSERT_TRUE(create && release);
  }
  void TearDown() override {
    // The views' code lives in the library, so they must be released before it is unloaded. A
    // test's TestWindow is a local and is destroyed before this runs, so release also meets views
    // whose parent window is already gone.
    for (CQelView* v : views) release(v);
    FreeLibrary(module);
  }
  // The fixture keeps the pointer, so the view is released even when an ASSERT leaves the test
  // early.
  CQelView* NewView() {
    CQelView* v = create();
    views.push_back(v);
    return v;
  }

  HMODULE module = nullptr;
  PFN_VdxCreateViewClassObject create = nullptr;
  PFN_VdxReleaseViewClassObject release = nullptr;
  std::vector<CQelView*> views;
};

// An image record together with the memory it describes. lpImage points into data, so data must
// not be resized afterwards, and a copied Page would still point at the original's bytes.
struct Page {
  Page(int32_t w, int32_t h, int32_t bps, int32_t spp, uint8_t fill) {
    // Bits are rounded up to bytes and bytes to a multiple of 4: 100 pixels of 1 bit need 13 bytes
    // and get rows of 16.
    sync = ((w * bps * spp + 7) / 8 + 3) / 4 * 4;
    data.assign(size_t(sync) * size_t(h), fill);
    info.cbSize = QELIMAGEINFO_SIZE;
    info.lpImage = data.data();
    info.lWidth = w;
    info.lHeight = h;
    info.lSync = sync;
    info.tImageSize = uint32_t(data.size());
    info.lBps = bps;
    info.lSpp = spp;
    info.lXResolution = 200;
    info.lYResolution = 200;
  }
  int32_t sync;
  std::vector<uint8_t> data;
  QELIMAGEINFO info = {};
};

TEST_F(ViewDll, ExportsAreTheTwoFactoryCalls) {
  // A build that is not there is passed over. The skip is reported only at the end, so the build
  // that exists has been checked by then.
  for (const std::wstring& path : {kt_test::BinPath(L"QelOwView.dll"), kt_test::X86BinPath(L"QelOwView.dll")}) {
    if (path.empty() || GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    std::vector<kt_test::ExportEntry> entries;
    ASSERT_TRUE(kt_test::ReadExportTable(path, entries));
    auto names = kt_test::ExportsByName(entries);
    EXPECT_EQ(names.size(), 2u);
    EXPECT_EQ(names.count("VdxCreateViewClassObject"), 1u);
    EXPECT_EQ(names.count("VdxReleaseViewClassObject"), 1u);
  }
  release(nullptr);  // nothing for null
  if (kt_test::X86BinPath(L"QelOwView.dll").empty()) GTEST_SKIP() << kt_test::kNoX86Build;
}

// A 2000 x 1000 page in a 500 x 500 window is drawn as 500 x 250, so row 249 is the last of the
// page and row 250 the first of the grey background.
TEST_F(ViewDll, APageIsDrawnFittedAtTheTopLeftOnGrey) {
  TestWindow window(1, 500, 500);
  CQelView* view = NewView();
  ASSERT_EQ(view->Create(window.children[0]), 0);
  HWND child = ChildOfClass(window.children[0], L"VdxView");
  ASSERT_NE(child, nullptr);
  Page page(2000, 1000, 8, 1, 50);
  ASSERT_EQ(view->Display(&page.info), 0);
  Pixels p = ReadPixels(child);
  ASSERT_EQ(p.width, 500);
  ASSERT_EQ(p.height, 500);
  EXPECT_EQ(p.At(0, 0), Grey(50));
  EXPECT_EQ(p.At(499, 249), Grey(50));
  EXPECT_EQ(p.At(499, 250), Grey(128));
  EXPECT_EQ(p.At(0, 499), Grey(128));
  SaveBmp(p, kt_test::BinPath(L"view-fit-screenshot.bmp"));

  // Refresh: grey until the next page.
  ASSERT_EQ(view->Refresh(), 0);
  // The handle is looked up again, so the test does not depend on Refresh keeping the same window.
  // The count of 1 below shows that no second one is left behind.
  child = ChildOfClass(window.children[0], L"VdxView");
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(ReadPixels(child).At(10, 10), Grey(128));
  EXPECT_EQ(CountChildrenOfClass(window.children[0], L"VdxView"), 1);
  ASSERT_EQ(view->Close(), 0);
  // Closing a view that has no window any more is not an error.
  EXPECT_EQ(view->Close(), 0);
  EXPECT_EQ(ChildOfClass(window.children[0], L"VdxView"), nullptr);
}

// The pages are square like the window and fill it, so the far corner (399, 399) belongs to the
// page as much as the near one.
TEST_F(ViewDll, PixelRulesOfEachKind) {
  TestWindow window(1, 400, 400);
  CQelView* view = NewView();
  ASSERT_EQ(view->Create(window.children[0]), 0);
  HWND child = ChildOfClass(window.children[0], L"VdxView");
  struct Case {
    const char* what;
    int32_t bps, spp;
    uint8_t fill;
    uint32_t shown;
  } cases[] = {
      {"1-bit all set", 1, 1, 0xFF, Grey(0)},     {"1-bit all clear", 1, 1, 0x00, Grey(255)},
      {"4-bit 15", 4, 1, 0xFF, Grey(255)},        {"4-bit 8", 4, 1, 0x88, Grey(136)},
      {"8-bit 77", 8, 1, 77, Grey(77)},
  };
  for (const Case& c : cases) {
    Page page(100, 100, c.bps, c.spp, c.fill);
    ASSERT_EQ(view->Display(&page.info), 0) << c.what;
    Pixels p = ReadPixels(child);
    EXPECT_EQ(p.At(0, 0), c.shown) << c.what;
    EXPECT_EQ(p.At(399, 399), c.shown) << c.what;
  }
  Page colour(60, 30, 8, 3, 0);
  // 60 pixels of 3 bytes make rows of 180 bytes, already a multiple of 4. With no padding between
  // rows, the data can be filled as one run of triples.
  for (size_t i = 0; i + 2 < colour.data.size(); i += 3) {
    colour.data[i] = 200;  // red
    colour.data[i + 1] = 100;
    colour.data[i + 2] = 50;
  }
  colour.sync = 180;
  colour.info.lSync = 180;
  colour.info.tImageSize = 180 * 30;
  ASSERT_EQ(view->Display(&colour.info), 0);
  // 200, 100 and 50 are 0xC8, 0x64 and 0x32. Had red and blue been exchanged on the way to the
  // screen, this would read 0x3264C8.
  EXPECT_EQ(ReadPixels(child).At(5, 5), 0xC86432u);
}

TEST_F(ViewDll, ImagesItCannotDrawRaise1000AndDrawNothing) {
  TestWindow window(1, 300, 300);
  CQelView* view = NewView();
  ASSERT_EQ(view->Create(window.children[0]), 0);
  HWND child = ChildOfClass(window.children[0], L"VdxView");
  Page good(100, 100, 8, 1, 30);
  // This page is drawn first so that a refused image can be told from a drawn one: the window must
  // still show 30, not the 200 of the spoiled pages.
  ASSERT_EQ(view->Display(&good.info), 0);
  struct Case {
    const char* what;
    void (*spoil)(QELIMAGEINFO&);
  } cases[] = {
      {"width 0", [](QELIMAGEINFO& i) { i.lWidth = 0; }},
      {"height 0", [](QELIMAGEINFO& i) { i.lHeight = 0; }},
      {"rows shorter than the width", [](QELIMAGEINFO& i) { i.lWidth = 200; }},
      {"data shorter than the rows", [](QELIMAGEINFO& i) { i.tImageSize -= 1; }},
      {"line-order colour", [](QELIMAGEINFO& i) {
         i.lSpp = 3;
         i.dwRGBOrder = 1;
       }},
      {"2 samples", [](QELIMAGEINFO& i) { i.lSpp = 2; }},
      {"16 bits", [](QELIMAGEINFO& i) { i.lBps = 16; }},
  };
  for (const Case& c : cases) {
    Page page(100, 100, 8, 1, 200);
    // Each case starts from a fresh valid page of 100-byte rows and 10000 bytes. A width of 200
    // then needs more than a row holds, and 9999 bytes fall one short of 100 rows.
    c.spoil(page.info);
    // The error arrives as a thrown int, not as a return value. code stays 0 when nothing is
    // thrown, which fails the check below.
    int code = 0;
    try {
      view->Display(&page.info);
    } catch (int raised) {
      code = raised;
    }
    EXPECT_EQ(code, 1000) << c.what;
    EXPECT_EQ(ReadPixels(child).At(10, 10), Grey(30)) << c.what << ": the earlier page stays";
  }
}

// Display, Refresh and Close count as successful without a window. Only Create reports a bad
// parent, and it returns 27 where Display would throw.
TEST_F(ViewDll, WithoutAWindowDisplayDrawsNothingAndCreateOnANonWindowIs27) {
  CQelView* view = NewView();
  Page page(100, 100, 8, 1, 30);
  EXPECT_EQ(view->Display(&page.info), 0);
  EXPECT_EQ(view->Refresh(), 0);
  EXPECT_EQ(view->Close(), 0);
  EXPECT_EQ(view->Create(reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234))), 27);
  EXPECT_EQ(view->Create(nullptr), 27);
}

// The display image itself, in this process.
TEST(ImageView, HeaderOfTheDisplayImage) {
  // Here the view is compiled into the test itself, so its getters can be called. No library
  // attach registers the window class, so the test has to do it before Create.
  ASSERT_TRUE(RegisterViewClass(GetModuleHandleW(nullptr)));
  TestWindow window(1, 500, 500);
  // The destructor is protected, so the object has to be made with new and ended through Delete().
  auto* view = new CQelImageView;
  ASSERT_EQ(view->Create(window.children[0]), 0);
  Page page(100, 50, 8, 1, 90);
  ASSERT_EQ(view->Display(&page.info), 0);
  // This refers to the view's own header, not to a copy, so the first page is checked before the
  // second Display.
  const BITMAPINFOHEADER& h = view->GetDisplayHeader();
  EXPECT_EQ(h.biSize, 40u);
  EXPECT_EQ(h.biWidth, 500);
  EXPECT_EQ(h.biHeight, 250);
  EXPECT_EQ(h.biPlanes, 1);
  EXPECT_EQ(h.biBitCount, 8);
  EXPECT_EQ(h.biCompression, DWORD(BI_RGB));
  // 200 dots per inch divided by 0.0254 metres per inch is 7874 per metre; the 300 dpi page below
  // gives 11811.
  EXPECT_EQ(h.biXPelsPerMeter, 7874);
  EXPECT_EQ(h.biYPelsPerMeter, 7874);
  EXPECT_EQ(h.biClrUsed, 256u);
  EXPECT_EQ(view->GetDisplayRect().right, 500);
  EXPECT_EQ(view->GetDisplayRect().bottom, 250);
  EXPECT_EQ(view->GetDisplayBits().size(), size_t(500) * 250);
  Page colour(100, 50, 8, 3, 90);
  colour.info.lXResolution = 300;
  ASSERT_EQ(view->Display(&colour.info), 0);
  EXPECT_EQ(view->GetDisplayHeader().biBitCount, 24);
  EXPECT_EQ(view->GetDisplayHeader().biClrUsed, 0u);
  EXPECT_EQ(view->GetDisplayHeader().biXPelsPerMeter, 11811);
  view->Delete();
  // Windows does not unregister a class that still has windows, so this comes after the view is
  // deleted.
  UnregisterViewClass(GetModuleHandleW(nullptr));
}

}  // namespace
