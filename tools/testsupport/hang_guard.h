// The one bound on every wait of the tests and their helper programs. A test waits for the event
// itself (a handle, a callback, a process end, a file); the bound only keeps a hang from blocking
// the run, so it lies far above the slowest machine (the emulated 32-bit machine under full load):
// 120 s, times KT_TEST_TIME_SCALE when that is set to a positive number.
#pragma once
#include <windows.h>

#include <cstdlib>

namespace kt_test {

inline DWORD HangGuardMs() {
  double scale = 1;
  char text[32] = {};
  const DWORD n = GetEnvironmentVariableA("KT_TEST_TIME_SCALE", text, sizeof text);
  if (n > 0 && n < sizeof text) {
    const double v = std::atof(text);
    if (v > 0) scale = v;
  }
  const double ms = 120000.0 * scale;
  return ms >= double(INFINITE - 1) ? INFINITE - 1 : ms < 1 ? 1 : DWORD(ms);
}

}  // namespace kt_test
