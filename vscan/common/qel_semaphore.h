// The scan thread's per-page count: a plain owner of a Win32 semaphore.
#pragma once
#include <windows.h>

namespace vsl {

class CQelSemaphore {
 public:
  CQelSemaphore() = default;
  ~CQelSemaphore() { Close(); }
  CQelSemaphore(const CQelSemaphore&) = delete;
  CQelSemaphore& operator=(const CQelSemaphore&) = delete;

  // False for a maximum of 0 or when the system refuses.
  bool Create(LONG initial, LONG maximum);
  // True when signalled within the time-out.
  bool Wait(DWORD timeoutMs);
  bool Release();
  void Close();
  // A duplicate of the handle for a semaphore message (which closes it), or null.
  HANDLE Duplicate() const;
  HANDLE Handle() const { return m_handle; }

 private:
  HANDLE m_handle = nullptr;
};

}  // namespace vsl
