// A top-level test window with child windows for views, and the pixels a window shows.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "top_window.h"

namespace view_test {

// Owns the top window and, through it, the children. Copying is disabled because two owners would
// destroy the same window twice.
class TestWindow {
 public:
  // A visible top-level window holding `count` child windows of w x h, side by side.
  TestWindow(int count, int w, int h) {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = &DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = L"KtViewTestWindow";
    // The class is never unregistered, so for a second TestWindow in the process this call fails
    // and the class from the first one serves.
    RegisterClassW(&wc);
    top = kt_test::CreateTopLevelWindow(0, wc.lpszClassName, L"view test", WS_POPUP | WS_VISIBLE, 0, 0,
                                        count * (w + 20), h + 20, wc.hInstance);
    // Children stand 20 pixels apart: two of width 500 start at 0 and 520. They have no border, so
    // their client area is the full w x h that the tests count on.
    for (int i = 0; i < count; ++i)
      children.push_back(CreateWindowExW(0, L"STATIC", nullptr, WS_CHILD | WS_VISIBLE, i * (w + 20), 0, w, h, top,
                                         nullptr, wc.hInstance, nullptr));
    Pump();
  }
  ~TestWindow() {
    // This destroys the child windows too, with any view window inside them, so handles taken from
    // them are invalid afterwards.
    if (top) DestroyWindow(top);
    Pump();
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  static void Pump() {
    MSG msg;
    // Takes messages for any window of the calling thread and returns once the queue is empty; it
    // does not wait for new ones.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  HWND top = nullptr;
  std::vector<HWND> children;
};

// The first child of `parent` of the given class (null when none).
inline HWND ChildOfClass(HWND parent, const wchar_t* className) {
  return FindWindowExW(parent, nullptr, className, nullptr);
}

inline int CountChildrenOfClass(HWND parent, const wchar_t* className) {
  int n = 0;
  // Passing the last window found continues the search after it. Only direct children are looked
  // at.
  for (HWND w = FindWindowExW(parent, nullptr, className, nullptr); w; w = FindWindowExW(parent, w, className, nullptr))
    ++n;
  return n;
}

// The window's client pixels after it painted (0x00RRGGBB, top row first).
struct Pixels {
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;
  // Nothing checks the range: x must be below width and y below height.
  uint32_t At(int x, int y) const { return rgb[size_t(y) * size_t(width) + size_t(x)]; }
};

inline Pixels ReadPixels(HWND window) {
  // RDW_UPDATENOW has the window painted before the call returns, so the copy below does not catch
  // an old picture.
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  TestWindow::Pump();
  RECT r;
  GetClientRect(window, &r);
  Pixels p;
  p.width = r.right;
  p.height = r.bottom;
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = p.width;
  // A negative height puts the top row first, as At expects. Rows of 32-bit pixels need no
  // padding, so the bits can be copied as one block.
  bi.bmiHeader.biHeight = -p.height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC screen = GetDC(window);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP dib = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, dib);
  BitBlt(mem, 0, 0, p.width, p.height, screen, 0, 0, SRCCOPY);
  // GDI may hold drawing calls back in a batch; they must be finished before the bits are read
  // directly.
  GdiFlush();
  p.rgb.assign(static_cast<uint32_t*>(bits), static_cast<uint32_t*>(bits) + size_t(p.width) * size_t(p.height));
  for (uint32_t& v : p.rgb) v &= 0x00FFFFFF;
  // The bitmap has to leave the DC before it can be deleted. Deleting it frees bits, which is why
  // the pixels were copied first.
  SelectObject(mem, old);
  DeleteObject(dib);
  DeleteDC(mem);
  ReleaseDC(window, screen);
  return p;
}

inline uint32_t Grey(int v) { return uint32_t(v) * 0x010101u; }

// Writes the pixels as a 24-bit BMP (for a person's look).
inline void SaveBmp(const Pixels& p, const std::wstring& path) {
  // BMP rows are padded to 4 bytes: 3 pixels take 9 bytes and get 12.
  const int stride = (p.width * 3 + 3) / 4 * 4;
  BITMAPFILEHEADER fh = {};
  BITMAPINFOHEADER ih = {};
  ih.biSize = sizeof ih;
  ih.biWidth = p.width;
  ih.biHeight = p.height;
  ih.biPlanes = 1;
  ih.biBitCount = 24;
  fh.bfType = 0x4D42;
  fh.bfOffBits = sizeof fh + sizeof ih;
  fh.bfSize = fh.bfOffBits + DWORD(stride * p.height);
  std::vector<uint8_t> rows(size_t(stride) * size_t(p.height));
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      uint32_t v = p.At(x, y);
      // The file stores the bottom row first and blue before red, so y is turned round and the low
      // byte goes first.
      uint8_t* px = &rows[size_t(p.height - 1 - y) * size_t(stride) + size_t(x) * 3];
      px[0] = uint8_t(v);
      px[1] = uint8_t(v >> 8);
      px[2] = uint8_t(v >> 16);
    }
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD n;
  WriteFile(f, &fh, sizeof fh, &n, nullptr);
  WriteFile(f, &ih, sizeof ih, &n, nullptr);
  WriteFile(f, rows.data(), DWORD(rows.size()), &n, nullptr);
  CloseHandle(f);
}

}  // namespace view_test
