// The driver's waits for its threads step through the injected sleep, which takes no time in the
// tests: a sleep hook that releases threads waits for them to end (bounded only by the hang
// guard), as the real 100 ms steps would give them time to, so that the wait's time-out is not
// spent before they could run.
#pragma once
#include <windows.h>

#include "vdx_thread.h"
#include "hang_guard.h"

inline void LetCountedThreadsEnd() {
  VdxThreadCounter counter = VdxCurrentThreadCounter();
  const ULONGLONG start = GetTickCount64();
  while (counter && counter->load() > 0 && GetTickCount64() - start < kt_test::HangGuardMs()) SwitchToThread();
}
