/*
 * Wraps a shared ScannerDevice in a reference-counted object with COM-style calls. The three Exec
 * methods check their pointers, run the command on the device and pass the result through Run,
 * which turns it into a return code and keeps the sense of a failure for GetSense.
 */
#include "emulated_qelsti.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

namespace kt_emu {

namespace {

// The sense a vanished device leaves: not ready.
const Sense kGoneSense = Sense::Make(kNotReady, 0x04, 0x01);

class EmulatedQelSti final : public IQelSti {
 public:
  explicit EmulatedQelSti(std::shared_ptr<ScannerDevice> d) : device_(std::move(d)) {}

  ULONG __stdcall AddRef() override { return ++refs_; }
  // The count is copied first because the object no longer exists after the delete.
  ULONG __stdcall Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  // Lock only counts; it neither blocks nor keeps other callers out.
  LONG __stdcall Lock(DWORD) override {
    ++locks_;
    return 0;
  }
  LONG __stdcall Unlock() override {
    if (locks_ > 0) --locks_;
    return 0;
  }
  LONG __stdcall Reset() override {
    std::lock_guard<std::mutex> g(m_);
    sense_ = Sense::None();
    return 0;
  }
  LONG __stdcall ExecWrite(const BYTE* cdb, const BYTE* data, DWORD length) override {
    // A null data pointer is accepted when length is 0.
    if (!cdb || (!data && length)) return kQelStiBadArgument;
    return Run(device_->Execute(cdb, 0, Direction::Out, const_cast<BYTE*>(data), length));
  }
  LONG __stdcall ExecRead(const BYTE* cdb, BYTE* buffer, DWORD length) override {
    if (!cdb || (!buffer && length)) return kQelStiBadArgument;
    return Run(device_->Execute(cdb, 0, Direction::In, buffer, length));
  }
  LONG __stdcall ExecNone(const BYTE* cdb, DWORD cdbLength) override {
    if (!cdb) return kQelStiBadArgument;
    return Run(device_->Execute(cdb, cdbLength, Direction::None, nullptr, 0));
  }
  LONG __stdcall GetSense(BYTE* buffer, DWORD size) override {
    if (!buffer) return kQelStiBadArgument;
    std::lock_guard<std::mutex> g(m_);
    // Copies at most 14 bytes: a size of 20 leaves the last 6 untouched. Reading does not clear
    // the sense.
    std::memcpy(buffer, sense_.bytes.data(), size < 14 ? size : 14);
    return 0;
  }

 private:
  LONG Run(const ExecResult& r) {
    // Success leaves the stored sense alone, so GetSense still returns the last failure until
    // Reset or another failure replaces it.
    if (r.status == ExecStatus::Good) return 0;
    std::lock_guard<std::mutex> g(m_);
    sense_ = r.status == ExecStatus::NoDevice ? kGoneSense : r.sense;
    return r.status == ExecStatus::NoDevice ? kQelStiNoDevice : kQelStiCheckCondition;
  }

  std::shared_ptr<ScannerDevice> device_;
  std::atomic<ULONG> refs_{1};
  std::atomic<int> locks_{0};
  std::mutex m_;
  Sense sense_ = Sense::None();
};

}  // namespace

// Returns null for a null device or when memory runs out. Otherwise the caller owns the first
// reference and gives it up with Release.
IQelSti* CreateEmulatedQelSti(std::shared_ptr<ScannerDevice> device) {
  return device ? new (std::nothrow) EmulatedQelSti(std::move(device)) : nullptr;
}

}  // namespace kt_emu
