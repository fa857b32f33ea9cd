/*
 * Shows a page image, scaled to fit, in a child window and repaints it from memory. Display checks
 * the record, scales the rows into m_bits and copies them to the bitmap in m_memDC; painting then
 * only copies from that bitmap. RegisterViewClass must run before Create, and without a window
 * Display draws nothing. Unusable images and failed scaling buffers are thrown as int codes, while
 * failures of the window or the bitmap are returned.
 */
#include "qel_image_view.h"

#include <cstring>
#include <new>

#include "image.h"

namespace {

const wchar_t kClassName[] = L"VdxView";
HINSTANCE g_instance = nullptr;

enum { kCannotDraw = 1000, kNoMemory = 26, kNoWindow = 27 };

LRESULT CALLBACK ViewWindowProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    // Arrives before WM_CREATE. With the word at zero, messages sent in between go to the default
    // procedure.
    SetWindowLongPtrW(hWnd, 0, 0);
  } else if (message == WM_CREATE) {
    const CREATESTRUCTW* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    // The view comes from the last argument of CreateWindowExW in Create. This same message is
    // then passed on to it, so the view knows its window before that call returns.
    SetWindowLongPtrW(hWnd, 0, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  CQelImageView* view = reinterpret_cast<CQelImageView*>(GetWindowLongPtrW(hWnd, 0));
  if (view) return view->WindowProc(hWnd, message, wParam, lParam);
  return DefWindowProcW(hWnd, message, wParam, lParam);
}

}  // namespace

BOOL RegisterViewClass(HINSTANCE instance) {
  g_instance = instance;
  WNDCLASSW wc = {};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = &ViewWindowProc;
  wc.cbClsExtra = 0;
  wc.cbWndExtra = 12 > sizeof(LONG_PTR) ? 12 : sizeof(LONG_PTR);  // the first word holds the view
  wc.hInstance = instance;
  wc.hbrBackground = CreateSolidBrush(RGB(128, 128, 128));
  wc.lpszClassName = kClassName;
  return RegisterClassW(&wc) != 0;
}

void UnregisterViewClass(HINSTANCE instance) {
  WNDCLASSW wc = {};
  HBRUSH brush = nullptr;
  if (GetClassInfoW(instance, kClassName, &wc)) brush = wc.hbrBackground;
  UnregisterClassW(kClassName, instance);
  if (brush) DeleteObject(brush);
}

// ---------------------------------------------------------------------------------------------

int CQelView::DisplayImage(CImage* image) {
  // A null image gives a return code here, whereas Display throws for a null record.
  if (!image) return 5;
  // The image object's record begins with the 52-byte image record.
  QELIMAGEINFO copy;
  std::memcpy(&copy, static_cast<const tagQELIMAGEINFO2*>(image), sizeof copy);
  return Display(&copy);
}

CQelImageView::CQelImageView() : m_hWnd(nullptr), m_memDC(nullptr), m_bitmap(nullptr), m_oldBitmap(nullptr) {
  std::memset(&m_header, 0, sizeof m_header);
  m_rect = RECT{0, 0, 0, 0};
}

CQelImageView::~CQelImageView() { Close(); }

int CQelImageView::Create(HWND parent) {
  if (m_hWnd) Close();  // one window per view
  RECT r = {0, 0, 0, 0};
  if (!parent || !IsWindow(parent) || !GetWindowRect(parent, &r)) return kNoWindow;
  // The child takes the parent's outer size, taken from its window rectangle, and sits at the top
  // left of its client area.
  HWND hWnd = CreateWindowExW(0, kClassName, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, r.right - r.left,
                              r.bottom - r.top, parent, nullptr, g_instance, this);
  if (!hWnd) return kNoWindow;
  m_hWnd = hWnd;
  return 0;
}

int CQelImageView::Close() {
  if (m_memDC) {
    // A bitmap cannot be deleted while it is selected into a device context, so the original one
    // goes back first.
    if (m_oldBitmap) SelectObject(m_memDC, m_oldBitmap);
    DeleteDC(m_memDC);
  }
  if (m_bitmap) DeleteObject(m_bitmap);
  m_memDC = nullptr;
  m_bitmap = nullptr;
  m_oldBitmap = nullptr;
  if (m_hWnd) {
    HWND hWnd = m_hWnd;
    // Both links are cut before the window is destroyed, so the messages sent during destruction
    // go to the default procedure and not to a view that may be in its destructor.
    m_hWnd = nullptr;
    SetWindowLongPtrW(hWnd, 0, 0);
    DestroyWindow(hWnd);
  }
  return 0;
}

int CQelImageView::Refresh() {
  if (!m_hWnd) return 0;
  // Read before Close, which clears m_hWnd. The new window stays without a picture until Display
  // runs again, because Close also frees the bitmap.
  HWND parent = GetParent(m_hWnd);
  Close();
  Create(parent);
  return 0;
}

void CQelImageView::CheckImage(const QELIMAGEINFO& i) {
  // Sizes that cannot be drawn (or would be read past the caller's data) are refused like an
  // image of an unknown kind.
  if (i.lWidth <= 0 || i.lHeight <= 0 || i.lSync <= 0 || !i.lpImage) throw int(kCannotDraw);
  const bool grey = i.lSpp == 1 && (i.lBps == 1 || i.lBps == 4 || i.lBps == 8);
  const bool colour = i.lSpp == 3 && i.lBps == 8 && i.dwRGBOrder == PIXEL_ORDER;
  if (!grey && !colour) throw int(kCannotDraw);
  // Bits are rounded up to whole bytes: a 1-bit row of 2550 pixels needs 319. The 64-bit products
  // keep large sizes from overflowing and slipping past the test below.
  const int64_t rowBytes = (int64_t(i.lWidth) * i.lBps * i.lSpp + 7) / 8;
  if (i.lSync < rowBytes || int64_t(i.lSync) * i.lHeight > int64_t(i.tImageSize)) throw int(kCannotDraw);
}

int CQelImageView::Display(const QELIMAGEINFO* record) {
  if (!record) throw int(kCannotDraw);
  const QELIMAGEINFO image = *record;
  // Comes before the window test, so an unusable image throws even when there is no window.
  CheckImage(image);
  if (!m_hWnd) return 0;  // no window: nothing to draw into
  RECT client;
  if (!GetClientRect(m_hWnd, &client)) return 0;
  int32_t dw = 0, dh = 0;
  FitDisplaySize(client.right - client.left, client.bottom - client.top, image.lWidth, image.lHeight, &dw, &dh);
  if (dw <= 0 || dh <= 0) return 0;  // nothing to draw in an empty client area

  if (!m_memDC) {
    // Made at the first drawing and kept until Close, in full-screen size so that resizing the
    // window needs no new bitmap. The bitmap is made from the window's context because a new
    // memory context is monochrome.
    HDC windowDC = GetDC(m_hWnd);
    m_memDC = CreateCompatibleDC(windowDC);
    if (m_memDC)
      m_bitmap = CreateCompatibleBitmap(windowDC, GetSystemMetrics(SM_CXFULLSCREEN), GetSystemMetrics(SM_CYFULLSCREEN));
    ReleaseDC(m_hWnd, windowDC);
    if (!m_memDC || !m_bitmap) {
      // Clearing the context after a failed bitmap lets the next Display try both again.
      if (m_memDC) DeleteDC(m_memDC);
      m_memDC = nullptr;
      return kNoMemory;
    }
    m_oldBitmap = SelectObject(m_memDC, m_bitmap);
  }

  const int bpp = image.lSpp == 3 ? 3 : 1;
  // Bitmap rows must end on a 4-byte boundary: 101 grey pixels take 104 bytes, 101 colour pixels
  // 304.
  const size_t stride = size_t((int64_t(dw) * bpp * 8 + 31) / 32 * 4);
  try {
    m_bits.resize(stride * size_t(dh));
    m_rowOffsets.resize(size_t(dh));
    for (int32_t r = 0; r < dh; ++r) m_rowOffsets[size_t(r)] = ptrdiff_t(size_t(dh - 1 - r) * stride);  // bottom row first
    const uint8_t* data = static_cast<const uint8_t*>(image.lpImage);
    if (image.lBps == 8) {
      ScaleImage(m_bits.data(), m_rowOffsets.data(), dw, dh,
                 [&](int32_t y) { return data + size_t(y) * size_t(image.lSync); }, image.lWidth, image.lHeight, bpp,
                 bpp == 3, m_work);
    } else {
      // 1 and 4 bits: each row brought to 8-bit grey when it is read.
      m_source.resize(size_t(image.lWidth));
      ScaleImage(m_bits.data(), m_rowOffsets.data(), dw, dh,
                 [&](int32_t y) {
                   // One buffer serves all rows, so the returned pointer holds its row only until
                   // the next one is asked for.
                   RowTo8Bit(data + size_t(y) * size_t(image.lSync), image.lBps, image.lWidth, m_source.data());
                   return static_cast<const uint8_t*>(m_source.data());
                 },
                 image.lWidth, image.lHeight, 1, false, m_work);
    }
  } catch (const std::bad_alloc&) {
    // Gives callers the same kind of exception as CheckImage, an int code.
    throw int(kNoMemory);
  }

  BITMAPINFOHEADER& h = m_header.bmiHeader;
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = dw;
  h.biHeight = dh;
  h.biPlanes = 1;
  h.biBitCount = WORD(bpp * 8);
  h.biCompression = BI_RGB;
  h.biSizeImage = 0;
  // Converts dots per inch to pixels per metre, where 254/10000 is the inch in metres and 127
  // rounds to nearest: 300 becomes 11811.
  h.biXPelsPerMeter = LONG((int64_t(image.lXResolution) * 10000 + 127) / 254);
  h.biYPelsPerMeter = LONG((int64_t(image.lYResolution) * 10000 + 127) / 254);
  h.biClrUsed = bpp == 1 ? 256 : 0;
  h.biClrImportant = bpp == 1 ? 256 : 0;
  // Each index stands for the grey of the same value, so 8-bit samples serve directly as palette
  // indexes.
  for (int i = 0; i < 256; ++i) m_header.bmiColors[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
  SetDIBitsToDevice(m_memDC, 0, 0, DWORD(dw), DWORD(dh), 0, 0, 0, UINT(dh), m_bits.data(),
                    reinterpret_cast<const BITMAPINFO*>(&m_header), DIB_RGB_COLORS);
  m_rect = RECT{0, 0, dw, dh};
  // Nothing is drawn on the screen here; the picture appears with the next WM_PAINT.
  InvalidateRect(m_hWnd, nullptr, TRUE);
  return 0;
}

void CQelImageView::OnPaint() {
  PAINTSTRUCT ps;
  // The BeginPaint and EndPaint pair runs even without a bitmap, since it marks the area as
  // painted; otherwise Windows would keep sending WM_PAINT.
  HDC hdc = BeginPaint(m_hWnd, &ps);
  if (hdc && m_memDC)
    BitBlt(hdc, 0, 0, m_rect.right - m_rect.left, m_rect.bottom - m_rect.top, m_memDC, 0, 0, SRCCOPY);
  EndPaint(m_hWnd, &ps);
}

LRESULT CQelImageView::WindowProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      m_hWnd = hWnd;
      break;
    case WM_SIZE:
      OnSize(wParam, lParam);
      return 0;
    case WM_PAINT:
      OnPaint();
      return 0;
    case WM_COMMAND:
      // Commands that OnCommand does not report as handled go on to the default procedure.
      if (OnCommand(wParam, lParam)) return 0;
      break;
    default:
      break;
  }
  return DefWindowProcW(hWnd, message, wParam, lParam);
}
