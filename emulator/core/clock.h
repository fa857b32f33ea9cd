// The device's sense of time. Nothing in the emulator sleeps: time moves when a test steps it
// (ManualClock) or with the host's clock (SystemClock) in a demonstration.
#pragma once
#include <atomic>
#include <cstdint>

namespace kt_emu {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t NowMs() const = 0;
};

class ManualClock : public Clock {
 public:
  explicit ManualClock(uint64_t start = 0) : now_(start) {}
  uint64_t NowMs() const override { return now_.load(); }
  void Advance(uint64_t ms) { now_ += ms; }
  void Set(uint64_t ms) { now_ = ms; }

 private:
  std::atomic<uint64_t> now_;
};

// Milliseconds of the host's steady clock since the first call.
class SystemClock : public Clock {
 public:
  uint64_t NowMs() const override;
};

}  // namespace kt_emu
