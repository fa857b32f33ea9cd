// A top-level window for a test. The run's desktop keeper holds each Wine desktop open before any
// test starts, so the window is made at once or not at all: a process that Wine gave no display
// cannot get one by trying again, and the failure is said at once, with the system's error code.
#pragma once
#include <windows.h>

#include <cstdio>

namespace kt_test {

inline HWND CreateTopLevelWindow(DWORD exStyle, const wchar_t* className, const wchar_t* title, DWORD style, int x,
                                 int y, int width, int height, HINSTANCE instance) {
  HWND window =
      CreateWindowExW(exStyle, className, title, style, x, y, width, height, nullptr, nullptr, instance, nullptr);
  if (!window)
    std::fprintf(stderr, "top-level test window not made (error %lu): is the desktop there?\n",
                 static_cast<unsigned long>(GetLastError()));
  return window;
}

}  // namespace kt_test
