// Holds the Wine desktop open for a whole test run. Wine starts its desktop process with the first
// window a process makes and gives it a few seconds; on a slow or loaded machine that is too short,
// the window is not made, and that process stays without a display for good. This program makes
// one window: with it, it writes "ready" to standard output and then waits until it is ended with
// the run's Wine server; without it, it writes "no desktop" and ends at once, so that the run
// script can start a fresh one (by then the desktop has often come up). While it lives the
// desktop stays, so no test pays for the desktop's start, and no test program starts the desktop
// (which would hold that program's output open until the server ends).
#include <windows.h>

#include <cstdio>

int main() {
  HWND window = CreateWindowExW(0, L"STATIC", L"desktop keeper", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  std::printf(window ? "ready\n" : "no desktop\n");
  std::fflush(stdout);
  if (!window) return 1;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}
