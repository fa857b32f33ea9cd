// The text-enhancing binarizer's companion program: a tray window of its own class titled
// "Brenvik Tressline", shown at start, ending when it is closed.
#include <windows.h>

#include "filter_engines.h"

namespace {

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.lpszClassName = TRSL_COMPANION_CLASS;
  if (!RegisterClassA(&wc)) return 1;
  HWND window = CreateWindowA(TRSL_COMPANION_CLASS, TRSL_COMPANION_TITLE, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 160,
                              60, nullptr, nullptr, instance, nullptr);
  if (!window) return 1;
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return 0;
}
