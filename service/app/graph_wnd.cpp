// The line graph window, its zoom window and the canvas below the zoom graph.
#include "graph_wnd.h"

#include <algorithm>

#include "adjust_resource.h"
#include "tool_dialogs.h"
#include "tool_services.h"

namespace {
// Two timers pass a line to the zoom window: this one belongs to the small graph and feeds the
// current line, and kZoomTimer belongs to the zoom window and draws it.
const UINT_PTR kFeedTimer = 140;
const UINT_PTR kZoomTimer = 120;
}  // namespace

// ---- line graph ------------------------------------------------------------------------------------

KT_BEGIN_MESSAGES(CGraphWnd, CWnd)
  KT_ON_PAINT(OnPaint)
  KT_ON_SIZE(OnSize)
  KT_ON_TIMER(OnTimer)
  KT_ON_MOUSE(WM_LBUTTONDBLCLK, OnDoubleClick)
  KT_ON_MOUSE(WM_LBUTTONDOWN, OnButtonDown)
  {MessagePlain, WM_NCHITTEST, 0, 0, 0, KT_THUNK((void)self_; return HTCLIENT;)},
  {MessagePlain, WM_ERASEBKGND, 0, 0, 0, KT_THUNK((void)self_; return 1;)},
  {MessagePlain, WM_DESTROY, 0, 0, 0, KT_THUNK(self_->OnDestroyWindow(); return self_->Default();)},
KT_END_MESSAGES()

CGraphWnd::CGraphWnd() = default;

// GDI does not delete a bitmap that is still selected into a device context, so the original one
// is put back first, then the bitmap and the context are freed.
CGraphWnd::~CGraphWnd() {
  Lock();
  if (m_memory && m_oldBitmap) SelectObject(m_memory, m_oldBitmap);
  m_oldBitmap = nullptr;
  if (m_bitmap) DeleteObject(m_bitmap);
  m_bitmap = nullptr;
  if (m_memory) DeleteDC(m_memory);
  m_memory = nullptr;
  Unlock();
}

// A spin lock over the memory context, its bitmap and m_Profile. It is not re-entrant: a second
// Lock by the holder would wait forever. For this reason methods that lock for themselves, such as
// DrawBackground, are called only after Unlock.
void CGraphWnd::Lock() {
  while (InterlockedExchange(&m_lBusy, 1) == 1) Sleep(1);
}

void CGraphWnd::Unlock() { InterlockedExchange(&m_lBusy, 0); }

// The caller holds the lock and has created m_memory. The bitmap is made compatible with the
// window's context, since a new memory context would give a monochrome one.
void CGraphWnd::MakeBitmap() {
  GetClientRect(m_hWnd, &m_rcClient);
  HDC screen = GetDC(m_hWnd);
  // A window with no width or height still gets a bitmap of at least 1 by 1.
  m_bitmap = CreateCompatibleBitmap(screen, std::max<LONG>(m_rcClient.right, 1), std::max<LONG>(m_rcClient.bottom, 1));
  ReleaseDC(m_hWnd, screen);
  HGDIOBJ old = SelectObject(m_memory, m_bitmap);
  // Keeps only the context's original bitmap, which has to be selected again before ours can be
  // deleted.
  if (!m_oldBitmap) m_oldBitmap = old;
}

// Must run once the window exists and before a line can be drawn; until then SetProfile and
// SetProfiles only store the line. Further calls change nothing.
void CGraphWnd::CreateBuffer() {
  if (!m_hWnd) return;
  Lock();
  if (!m_memory) {
    HDC screen = GetDC(m_hWnd);
    m_memory = CreateCompatibleDC(screen);
    ReleaseDC(m_hWnd, screen);
    MakeBitmap();
  }
  Unlock();
}

// Draws the frame and grid in a temporary context and copies the finished picture over in one
// step, so the lock is held only for the copy. It erases the previous line, so the lines are drawn
// after it.
void CGraphWnd::DrawBackground() {
  if (!m_memory) return;
  const int width = m_rcClient.right, height = m_rcClient.bottom;
  HDC screen = GetDC(m_hWnd);
  HDC temporary = CreateCompatibleDC(screen);
  HBITMAP picture = CreateCompatibleBitmap(screen, std::max(width, 1), std::max(height, 1));
  ReleaseDC(m_hWnd, screen);
  HGDIOBJ oldPicture = SelectObject(temporary, picture);
  RECT all = {0, 0, width, height};
  FillRect(temporary, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  HPEN white = CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
  HGDIOBJ oldPen = SelectObject(temporary, white);
  HGDIOBJ oldBrush = SelectObject(temporary, GetStockObject(HOLLOW_BRUSH));
  Rectangle(temporary, 0, 0, width, height);
  HPEN red = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
  SelectObject(temporary, red);
  const uint32_t n = m_nGridDivisions;
  // Draws the inner grid lines only: a width of 400 with 4 divisions gives x = 100, 200 and 300.
  // With 0 or 1 divisions there are none, and the n > 1 test comes first. The 64-bit product
  // cannot overflow for wide windows.
  for (uint32_t i = 1; n > 1 && i < n; ++i) {
    const int x = int(int64_t(width) * i / n);
    MoveToEx(temporary, x, 0, nullptr);
    LineTo(temporary, x, height);
  }
  // The original pen must be back in the context before the two pens are deleted.
  SelectObject(temporary, oldBrush);
  SelectObject(temporary, oldPen);
  DeleteObject(white);
  DeleteObject(red);
  Lock();
  BitBlt(m_memory, 0, 0, width, height, temporary, 0, 0, SRCCOPY);
  Unlock();
  SelectObject(temporary, oldPicture);
  DeleteObject(picture);
  DeleteDC(temporary);
}

// Works on a copy: one value per pixel column, then values turned into pixel heights. With a full
// scale of 256 and a height of 200, the value 128 becomes 128 * 200 / 256 = 100. The callers make
// sure that m_nFullScale is not 0.
CLineProfile CGraphWnd::Scaled(const CLineProfile& profile, int method, int width, int height) const {
  CLineProfile copy(profile);
  copy.Resize(size_t(std::max(width, 0)), method);
  copy.Multiply(uint32_t(height));
  copy.Divide(m_nFullScale);
  return copy;
}

// The caller holds the lock. Value 0 lands on the lowest row, height - 1, and larger values go up:
// 100 in a height of 200 is row 99. An empty line returns early because the first value is read to
// set the starting point.
void CGraphWnd::DrawLine(const CLineProfile& scaled, COLORREF colour, int height) {
  if (scaled.GetSize() == 0) return;
  HPEN pen = CreatePen(PS_SOLID, 1, colour);
  HGDIOBJ oldPen = SelectObject(m_memory, pen);
  // Rows far above the window are held at a height the drawing functions take.
  auto row = [height](uint32_t v) { return int(std::max<int64_t>(int64_t(height) - int64_t(v) - 1, -0x7FFF)); };
  MoveToEx(m_memory, 0, row(scaled[0]), nullptr);
  for (size_t x = 0; x < scaled.GetSize(); ++x) LineTo(m_memory, int(x), row(scaled[x]));
  SelectObject(m_memory, oldPen);
  DeleteObject(pen);
}

// The unscaled line is stored before the buffer check, so CurrentLine can pass it to the zoom
// window even if nothing is drawn here. With a full scale of 0 only the background appears.
void CGraphWnd::SetProfile(const CLineProfile& profile, int method, int) {
  Lock();
  m_Profile = profile;
  Unlock();
  if (!m_memory) return;
  DrawBackground();
  if (m_nFullScale != 0) {
    const CLineProfile scaled = Scaled(profile, method, m_rcClient.right, m_rcClient.bottom);
    Lock();
    DrawLine(scaled, RGB(255, 255, 0), m_rcClient.bottom);
    Unlock();
  }
  InvalidateRect(m_hWnd, nullptr, FALSE);
}

void CGraphWnd::SetProfiles(const CLineProfile& red, const CLineProfile& green, const CLineProfile& blue, int method) {
  Lock();
  // Only the red line is kept, so the zoom window shows that one even when three are drawn here.
  m_Profile = red;
  Unlock();
  if (!m_memory) return;
  DrawBackground();
  if (m_nFullScale != 0) {
    const int width = m_rcClient.right, height = m_rcClient.bottom;
    const CLineProfile r = Scaled(red, method, width, height), g = Scaled(green, method, width, height),
                       b = Scaled(blue, method, width, height);
    Lock();
    // A red line alone is treated as a single line and drawn in yellow, as in SetProfile.
    // Otherwise the three are drawn in turn, and blue covers the others where they meet.
    if (red.GetSize() && !green.GetSize() && !blue.GetSize()) {
      DrawLine(r, RGB(255, 255, 0), height);
    } else {
      DrawLine(r, RGB(255, 0, 0), height);
      DrawLine(g, RGB(0, 255, 0), height);
      DrawLine(b, RGB(0, 0, 255), height);
    }
    Unlock();
  }
  InvalidateRect(m_hWnd, nullptr, FALSE);
}

// Returns false when there is no buffer yet or the copy failed. The lock keeps the bitmap from
// being replaced during the copy.
bool CGraphWnd::CopyPicture(HDC dc) {
  Lock();
  const bool copied = m_memory &&
                      BitBlt(dc, 0, 0, m_rcClient.right, m_rcClient.bottom, m_memory, 0, 0, SRCCOPY) != FALSE;
  Unlock();
  return copied;
}

// Returns a copy made under the lock, so the caller can use it without holding the lock.
CLineProfile CGraphWnd::CurrentLine() {
  Lock();
  CLineProfile line(m_Profile);
  Unlock();
  return line;
}

// Only copies the prepared picture. BeginPaint and EndPaint run even without a buffer, because
// they mark the area as painted; otherwise Windows would keep sending paint messages.
void CGraphWnd::OnPaint() {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(m_hWnd, &paint);
  CopyPicture(dc);
  EndPaint(m_hWnd, &paint);
}

// A bitmap cannot change its size, so it is replaced. The original is selected first to release
// ours, and m_oldBitmap is cleared so that MakeBitmap records the original again.
void CGraphWnd::OnSize(UINT, int, int) {
  Lock();
  if (m_memory) {
    SelectObject(m_memory, m_oldBitmap);
    m_oldBitmap = nullptr;
    DeleteObject(m_bitmap);
    m_bitmap = nullptr;
    MakeBitmap();
  }
  Unlock();
}

void CGraphWnd::OnDestroyWindow() {
  StopTimer(kFeedTimer);
  Lock();
  if (m_memory && m_oldBitmap) SelectObject(m_memory, m_oldBitmap);
  m_oldBitmap = nullptr;
  Unlock();
}

// The graph covers part of the zoom window and receives the mouse press there, so it passes the
// drag on to its owner. Outside a zoom window it does nothing.
void CGraphWnd::OnButtonDown(UINT, POINT) {
  if (m_zoomOwner) m_zoomOwner->StartDrag();
}

// The same double click opens and closes the zoom: inside the zoom window it ends that dialog,
// elsewhere it opens one if zooming is allowed and none is open.
void CGraphWnd::OnDoubleClick(UINT, POINT) {
  if (m_zoomOwner) {
    m_zoomOwner->EndDialog(IDOK);
    return;
  }
  if (!m_bZoom || m_zoom) return;
  CGraphZoomDlg zoom;
  zoom.m_graph.m_nGridDivisions = m_nGridDivisions;
  zoom.m_graph.m_nFullScale = m_nFullScale;
  // Supplies a first line before the window exists; it is only stored and is drawn at the zoom
  // window's first timer tick.
  zoom.Feed(CurrentLine());
  m_zoom = &zoom;
  StartTimer(kFeedTimer, ToolPeriod(100));
  DoModalLocalized(zoom, IDD_GRAPHZOOM);
  StopTimer(kFeedTimer);
  // The zoom window is a local object, so the pointer must be cleared before it goes out of scope.
  m_zoom = nullptr;
}

void CGraphWnd::OnTimer(UINT_PTR id) {
  if (id != kFeedTimer) return;
  if (!m_zoom || !m_zoom->m_hWnd) return;  // not open (yet or any more)
  // A new line is passed on only when the previous one has been drawn, so slow drawing does not
  // build up a backlog.
  if (!m_zoom->RedrawPending()) m_zoom->Feed(CurrentLine());
}

// ---- canvas ------------------------------------------------------------------------------------------

KT_BEGIN_MESSAGES(CCanvasStatic, CWnd)
  KT_ON_PAINT(OnPaint)
  {MessagePlain, WM_DESTROY, 0, 0, 0, KT_THUNK(self_->OnDestroyWindow(); return self_->Default();)},
KT_END_MESSAGES()

CCanvasStatic::~CCanvasStatic() {
  if (m_memory && m_oldBitmap) SelectObject(m_memory, m_oldBitmap);
  if (m_bitmap) DeleteObject(m_bitmap);
  if (m_memory) DeleteDC(m_memory);
}

// Creates the buffer once, filled with the dialog's face colour. It does nothing without a window,
// so the control must be attached first.
void CCanvasStatic::Prepare() {
  if (!m_hWnd || m_memory) return;
  RECT client;
  GetClientRect(m_hWnd, &client);
  HDC screen = GetDC(m_hWnd);
  m_memory = CreateCompatibleDC(screen);
  m_bitmap = CreateCompatibleBitmap(screen, std::max<LONG>(client.right, 1), std::max<LONG>(client.bottom, 1));
  ReleaseDC(m_hWnd, screen);
  m_oldBitmap = SelectObject(m_memory, m_bitmap);
  FillRect(m_memory, &client, GetSysColorBrush(COLOR_BTNFACE));
}

void CCanvasStatic::OnPaint() {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(m_hWnd, &paint);
  if (m_memory) {
    RECT client;
    GetClientRect(m_hWnd, &client);
    BitBlt(dc, 0, 0, client.right, client.bottom, m_memory, 0, 0, SRCCOPY);
  }
  EndPaint(m_hWnd, &paint);
}

// Releases the bitmap from the context; the destructor deletes both. Clearing m_oldBitmap keeps
// the destructor from selecting it a second time.
void CCanvasStatic::OnDestroyWindow() {
  if (m_memory && m_oldBitmap) SelectObject(m_memory, m_oldBitmap);
  m_oldBitmap = nullptr;
}

// ---- zoom window -------------------------------------------------------------------------------------

KT_BEGIN_MESSAGES(CGraphZoomDlg, CDialog)
  KT_ON_TIMER(OnTimer)
  KT_ON_MOUSE(WM_MOUSEMOVE, OnMouseMove)
  KT_ON_MOUSE(WM_LBUTTONUP, OnButtonUp)
  KT_ON_MOUSE(WM_LBUTTONDOWN, OnButtonDown)
  {MessagePlain, WM_DESTROY, 0, 0, 0, KT_THUNK(self_->OnDestroyWindow(); return self_->Default();)},
KT_END_MESSAGES()

CGraphZoomDlg::CGraphZoomDlg() = default;

// Each control is attached before its buffer is created, because CreateBuffer and Prepare return
// at once without a window handle.
BOOL CGraphZoomDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  m_graph.AttachDlgItem(1088, this);
  m_graph.MakeZoomGraph(this);
  m_graph.CreateBuffer();
  StartTimer(kZoomTimer, ToolPeriod(100));
  m_canvas.AttachDlgItem(1089, this);
  m_canvas.Prepare();
  return TRUE;
}

// Only stores the line and counts it as pending; no window is needed. A later line replaces one
// that has not been drawn.
void CGraphZoomDlg::Feed(const CLineProfile& line) {
  m_line = line;
  m_hasLine = true;
  InterlockedIncrement(&m_pending);
}

void CGraphZoomDlg::OnTimer(UINT_PTR id) {
  if (id != kZoomTimer) return;
  if (m_hasLine && m_line.GetSize() && m_pending > 0) {
    m_graph.SetProfile(m_line, 3, 0);
    // Counted down after the drawing, so the line stays pending until it is on the graph.
    InterlockedDecrement(&m_pending);
  }
}

// Captures the mouse and records the cursor and window positions that the moves are measured from.
// Capture is needed because the cursor can leave the window during a quick drag.
void CGraphZoomDlg::StartDrag() {
  SetCapture(m_hWnd);
  m_dragging = true;
  GetCursorPos(&m_dragStart);
  GetWindowRect(m_hWnd, &m_dragWindow);
}

void CGraphZoomDlg::OnButtonDown(UINT, POINT) { StartDrag(); }

// The new position is always worked out from the start of the drag, so no rounding or missed move
// adds up: a left edge of 200, a start at x = 500 and a cursor at 530 give 230. Screen coordinates
// are used because client coordinates would shift with the window. If another window has taken the
// capture, nothing moves.
void CGraphZoomDlg::OnMouseMove(UINT, POINT) {
  if (!m_dragging || GetCapture() != m_hWnd) return;
  POINT cursor;
  GetCursorPos(&cursor);
  SetWindowPos(m_hWnd, nullptr, m_dragWindow.left + cursor.x - m_dragStart.x, m_dragWindow.top + cursor.y - m_dragStart.y,
               0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CGraphZoomDlg::OnButtonUp(UINT, POINT) {
  if (!m_dragging) return;
  // Cleared before the capture is released, so the drag is already over when Windows reports the
  // change.
  m_dragging = false;
  ReleaseCapture();
}

void CGraphZoomDlg::OnDestroyWindow() {
  StopTimer(kZoomTimer);
  m_dragging = false;
}
