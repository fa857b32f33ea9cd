// A top-level window for a test, made once Wine's desktop is there. Wine starts its desktop with
// the first window a process makes and gives it a few seconds; on a slow or loaded machine that
// can pass and the window is not made. The making is tried again until the desktop answers (each
// failing attempt has waited already); the hang guard bounds the whole.
#pragma once
#include <windows.h>

#include "hang_guard.h"

namespace kt_test {

inline HWND CreateTopLevelWindow(DWORD exStyle, const wchar_t* className, const wchar_t* title, DWORD style, int x,
                                 int y, int width, int height, HINSTANCE instance) {
  HWND window = nullptr;
  const ULONGLONG start = GetTickCount64();
  while (!window && GetTickCount64() - start < HangGuardMs())
    window = CreateWindowExW(exStyle, className, title, style, x, y, width, height, nullptr, nullptr, instance, nullptr);
  return window;
}

}  // namespace kt_test
