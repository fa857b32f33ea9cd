// The processor time an engine stand-in spends in its entries, for the benchmarks that tell the
// driver's and the layers' own time from the engines' they call. Off unless the process has
// KT_ENGINE_CLOCK set when the module loads: reading a thread's times is a system request here.
// Each entry holds an EngineEntry; the outermost one on a thread adds the thread's processor time
// inside it to the module's sum, which the module's KtEngineSeconds export gives.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "bench_timer.h"

namespace kt_standin {

inline bool EngineClockOn() {
  static const bool on = GetEnvironmentVariableA("KT_ENGINE_CLOCK", nullptr, 0) != 0;
  return on;
}

// In microseconds.
inline std::atomic<int64_t>& EngineMicroseconds() {
  static std::atomic<int64_t> spent{0};
  return spent;
}
// The entries timed.
inline std::atomic<long>& EngineEntries() {
  static std::atomic<long> entries{0};
  return entries;
}

class EngineEntry {
 public:
  EngineEntry() {
    if (!EngineClockOn() || Depth()++ != 0) return;
    ++EngineEntries();
    m_start = kt_bench::ThreadSeconds();
    m_timed = true;
  }
  ~EngineEntry() {
    if (!EngineClockOn()) return;
    --Depth();
    if (m_timed) EngineMicroseconds() += int64_t((kt_bench::ThreadSeconds() - m_start) * 1e6);
  }
  EngineEntry(const EngineEntry&) = delete;
  EngineEntry& operator=(const EngineEntry&) = delete;

 private:
  static int& Depth() {
    static thread_local int depth = 0;
    return depth;
  }
  double m_start = 0;
  bool m_timed = false;
};

}  // namespace kt_standin

// The export of a module's sum, in seconds, with the count of entries timed (each read the
// thread's times twice). One definition in each module.
#define KT_ENGINE_SECONDS_EXPORT                                        \
  extern "C" double __stdcall KtEngineSeconds(long* entries) {          \
    if (entries) *entries = kt_standin::EngineEntries().load();         \
    return double(kt_standin::EngineMicroseconds().load()) * 1e-6;     \
  }
