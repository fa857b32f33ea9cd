// A lock held across the test programs of one run, for what they all share (a registry value, a
// machine setting): a named mutex, waited for up to the hang guard. A holder that died leaves it
// free for the next.
#pragma once
#include <windows.h>

#include "hang_guard.h"

namespace kt_test {

class ProcessLock {
 public:
  explicit ProcessLock(const wchar_t* name) : m_mutex(CreateMutexW(nullptr, FALSE, name)) {
    const DWORD r = m_mutex ? WaitForSingleObject(m_mutex, HangGuardMs()) : WAIT_FAILED;
    m_held = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
  }
  ~ProcessLock() {
    if (m_held) ReleaseMutex(m_mutex);
    if (m_mutex) CloseHandle(m_mutex);
  }
  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;
  bool Held() const { return m_held; }

 private:
  HANDLE m_mutex;
  bool m_held = false;
};

}  // namespace kt_test
