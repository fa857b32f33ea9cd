// Holds the Wine desktop open for a whole test run. Wine starts its desktop process with the first
// window a process makes and gives it a few seconds; on a slow or loaded machine that is too short
// and the window is not made. This program makes one window, trying again until the desktop is
// there, writes "ready" to standard output, and then waits until it is ended with the run's Wine
// server. While it lives the desktop stays, so no test pays for the desktop's start.
#include <windows.h>

#include <cstdio>

#include "top_window.h"

int main() {
  HWND window = kt_test::CreateTopLevelWindow(0, L"STATIC", L"desktop keeper", WS_POPUP, 0, 0, 1, 1,
                                              GetModuleHandleW(nullptr));
  std::printf(window ? "ready\n" : "no desktop\n");
  std::fflush(stdout);
  if (!window) return 1;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}
