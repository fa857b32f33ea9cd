// The driver's waits for its threads step through the injected sleep, which takes no time in the
// tests: a sleep hook that releases threads gives them the time to end (bounded), as the real
// 100 ms steps would, so that the wait's time-out is not spent before they could run.
#pragma once
#include <windows.h>

#include "VdxThread.h"

inline void LetCountedThreadsEnd(DWORD limitMs = 10000) {
  VdxThreadCounter counter = VdxCurrentThreadCounter();
  const DWORD start = GetTickCount();
  while (counter && counter->load() > 0 && GetTickCount() - start < limitMs) SwitchToThread();
}
