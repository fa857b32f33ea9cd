// Runs with a display (Xvfb): the holder paints into a real window.
#include "qel_gdi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error_box.h"
#include "top_window.h"

namespace {

std::vector<std::string> g_boxes;
void RecordBox(const char* text) { g_boxes.push_back(text); }

class QelGDI : public ::testing::Test {
 protected:
  // One window for the suite: creating and destroying a window under X takes a while.
  static void SetUpTestSuite() {
    window_ = kt_test::CreateTopLevelWindow(0, L"STATIC", L"gdi", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 120, 120,
                                            GetModuleHandleW(nullptr));
  }
  static void TearDownTestSuite() { DestroyWindow(window_); }
  void SetUp() override {
    ASSERT_NE(window_, nullptr);
    g_boxes.clear();
    previousHook_ = SetQelErrorBoxHook(RecordBox);
  }
  void TearDown() override { SetQelErrorBoxHook(previousHook_); }
  static HWND window_;
  QelErrorBoxHook previousHook_ = nullptr;
};

HWND QelGDI::window_ = nullptr;

TEST_F(QelGDI, DeletingASelectedPenPutsTheInitialPenBackFirst) {
  CQelDC dc(window_);
  HDC hdc = dc.GetHDC();
  ASSERT_NE(hdc, nullptr);
  HGDIOBJ initial = GetCurrentObject(hdc, OBJ_PEN);
  HGDIOBJ first, second;
  {
    CQelPen a(PS_SOLID, 1, RGB(255, 0, 0));
    CQelPen b(PS_SOLID, 2, RGB(0, 255, 0));
    first = a.GetHandle();
    second = b.GetHandle();
    EXPECT_EQ(dc.SelectPen(&a), initial);
    EXPECT_EQ(dc.SelectPen(&b), first);
    EXPECT_EQ(GetCurrentObject(hdc, OBJ_PEN), second);
    EXPECT_EQ(b.Delete(), 1);  // puts the DC's initial pen back, not pen a
    EXPECT_EQ(GetCurrentObject(hdc, OBJ_PEN), initial);
    EXPECT_EQ(GetObjectType(second), 0u);
  }
  EXPECT_EQ(GetObjectType(first), 0u);
  EXPECT_TRUE(g_boxes.empty());
}

TEST_F(QelGDI, HolderPutsInitialObjectsBackAndWrappersMayOutliveIt) {
  CQelBrush brush(BS_SOLID, RGB(0, 0, 255), 0);
  HGDIOBJ initialBrush;
  {
    CQelDC dc(window_);
    initialBrush = GetCurrentObject(dc.GetHDC(), OBJ_BRUSH);
    dc.SelectBrush(&brush);
  }
  // The holder is gone; deleting the brush must not reach back into it.
  EXPECT_EQ(brush.Delete(), 1);
  EXPECT_NE(initialBrush, nullptr);
  EXPECT_TRUE(g_boxes.empty());
}

// A pen whose handle went stale behind its back, so that DeleteObject fails.
struct StalePen : CQelPen {
  StalePen() : CQelPen(PS_SOLID, 1, RGB(0, 0, 0)) { DeleteObject(m_handle); }
};

TEST_F(QelGDI, FailingDeleteShowsTheErrorCodeOnce) {
  {
    StalePen pen;
    EXPECT_TRUE(g_boxes.empty());  // nothing is reported until Delete
    EXPECT_EQ(pen.Delete(), 0);
    EXPECT_EQ(pen.GetHandle(), nullptr);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_FALSE(g_boxes[0].empty());
    EXPECT_EQ(g_boxes[0].find_first_not_of("-0123456789"), std::string::npos) << g_boxes[0];
  }
  EXPECT_EQ(g_boxes.size(), 1u);  // the destructor does not delete a second time
  {
    CQelPen neverMade;  // nothing was created, so nothing is reported
  }
  EXPECT_EQ(g_boxes.size(), 1u);
}

TEST_F(QelGDI, DrawFilledRectIncludesRightAndBottomEdges) {
  UpdateWindow(window_);
  CQelDC dc(window_);
  HDC hdc = dc.GetHDC();
  HGDIOBJ initialPen = GetCurrentObject(hdc, OBJ_PEN);
  const COLORREF red = RGB(255, 0, 0);
  EXPECT_TRUE(dc.DrawFilledRect(10, 10, 20, 15, red));
  EXPECT_EQ(GetPixel(hdc, 10, 10), red);
  EXPECT_EQ(GetPixel(hdc, 20, 15), red);
  EXPECT_EQ(GetPixel(hdc, 15, 12), red);
  EXPECT_NE(GetPixel(hdc, 21, 15), red);
  EXPECT_NE(GetPixel(hdc, 20, 16), red);
  EXPECT_EQ(GetCurrentObject(hdc, OBJ_PEN), initialPen);  // its pen and brush are gone again
  EXPECT_TRUE(g_boxes.empty());
}

TEST_F(QelGDI, RawHandleSelectionRecordsTheFirstReplacedObject) {
  CQelDC dc(window_);
  HDC hdc = dc.GetHDC();
  HGDIOBJ initial = GetCurrentObject(hdc, OBJ_PEN);
  HGDIOBJ white = GetStockObject(WHITE_PEN);
  HGDIOBJ black = GetStockObject(BLACK_PEN);
  EXPECT_EQ(dc.SelectPenHandle(white), initial);
  EXPECT_EQ(dc.SelectPenHandle(black), white);
  CQelPen pen(PS_SOLID, 1, RGB(1, 2, 3));
  dc.SelectPen(&pen);
  pen.Delete();
  EXPECT_EQ(GetCurrentObject(hdc, OBJ_PEN), initial);
}

TEST(QelDCEmpty, NullWindowGivesAnEmptyHolder) {
  CQelDC dc(nullptr);
  EXPECT_EQ(dc.GetHDC(), nullptr);
}

}  // namespace
