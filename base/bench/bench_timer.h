// Timing for the benchmark programs: a high-resolution clock in seconds, the processor time of the
// whole process and of the calling thread, and the best of several timed runs of a piece of work with an untimed
// preparation before each.
#pragma once
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <functional>

namespace kt_bench {

inline double Now() {
  static LARGE_INTEGER freq = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return double(t.QuadPart) / double(freq.QuadPart);
}

// Kernel and user time as the system reports them, in seconds.
inline double ProcessorSeconds(const FILETIME& kernel, const FILETIME& user) {
  auto seconds = [](const FILETIME& t) { return double((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime) * 1e-7; };
  return seconds(kernel) + seconds(user);
}

// Processor time of the whole process (every thread), in seconds.
inline double ProcessSeconds() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  return ProcessorSeconds(kernel, user);
}

// Processor time of the calling thread, in seconds.
inline double ThreadSeconds() {
  FILETIME created, exited, kernel, user;
  GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
  return ProcessorSeconds(kernel, user);
}

inline double Best(int runs, const std::function<void()>& prepare, const std::function<void()>& work) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    prepare();
    double t0 = Now();
    work();
    best = std::min(best, Now() - t0);
  }
  return best;
}

}  // namespace kt_bench
