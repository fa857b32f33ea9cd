// A named mutex shared by every process of the session, for the device state file and the
// device lock. An abandoned mutex (its owner ended without releasing it) counts as owned.
#pragma once
#include <windows.h>

#include <string>

#include "device_state.h"

namespace kt_emu {

class NamedMutex {
 public:
  explicit NamedMutex(const std::wstring& name);
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  bool Valid() const { return handle_ != nullptr; }
  // True when owned within `timeoutMs` (INFINITE waits without limit).
  bool Acquire(DWORD timeoutMs = INFINITE);
  void Release();

 private:
  HANDLE handle_;
};

class NamedMutexLock : public StateLock {
 public:
  explicit NamedMutexLock(const std::wstring& name) : mutex_(name) {}
  void Lock() override { mutex_.Acquire(); }
  void Unlock() override { mutex_.Release(); }

 private:
  NamedMutex mutex_;
};

// "Local\KtEmulator<kind>-<hash of the text>": a mutex name for a folder or device.
std::wstring MutexNameFor(const wchar_t* kind, const std::wstring& text);

}  // namespace kt_emu
