/*
 * SystemClock's time is counted from a start point that the first call sets and all instances
 * share.
 */
#include "clock.h"

#include <chrono>

namespace kt_emu {

uint64_t SystemClock::NowMs() const {
  static const auto start = std::chrono::steady_clock::now();
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace kt_emu
