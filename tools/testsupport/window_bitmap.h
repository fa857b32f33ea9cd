// A window as its thread painted it, written as a 24-bit BMP file.
#pragma once
#include <windows.h>

#include <cstdio>
#include <string>

namespace kt_test {

// Copies the window's own surface (frame included), whether or not the display shows it yet.
inline bool SaveWindowBitmap(HWND window, const std::wstring& path) {
  RECT r;
  if (!GetWindowRect(window, &r)) return false;
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return false;
  HDC screen = GetWindowDC(window);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool ok = false;
  if (bitmap) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    SetLayout(screen, 0);  // a right-to-left window's surface as shown, not mirrored again
    BitBlt(memory, 0, 0, w, h, screen, 0, 0, SRCCOPY);
    GdiFlush();
    SelectObject(memory, old);
    const DWORD stride = (DWORD(w) * 3 + 3) & ~3u, imageSize = stride * DWORD(h);
    info.bmiHeader.biSizeImage = imageSize;
    if (FILE* f = _wfopen(path.c_str(), L"wb")) {
      BITMAPFILEHEADER file = {};
      file.bfType = 0x4D42;
      file.bfOffBits = sizeof file + sizeof info.bmiHeader;
      file.bfSize = file.bfOffBits + imageSize;
      ok = fwrite(&file, sizeof file, 1, f) == 1 && fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, f) == 1 &&
           fwrite(bits, imageSize, 1, f) == 1;
      ok = (fclose(f) == 0) && ok;
    }
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  ReleaseDC(window, screen);
  return ok;
}

}  // namespace kt_test
