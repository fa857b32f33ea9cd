/*
 * Implements the page count over a single unnamed Win32 semaphore, which Create makes and Close
 * gives up. A duplicated handle can travel in a message, whose destructor signals once and then
 * closes it.
 */
#include "qel_semaphore.h"

#include "qel_msg.h"
#include "qel_trace.h"

namespace vsl {

bool CQelSemaphore::Create(LONG initial, LONG maximum) {
  if (maximum <= 0) return false;
  // A bad maximum leaves the old semaphore in place, but from here on it is gone even if creation
  // fails.
  Close();
  m_handle = CreateSemaphoreA(nullptr, initial, maximum, nullptr);
  return m_handle != nullptr;
}

bool CQelSemaphore::Wait(DWORD timeoutMs) {
  return m_handle && WaitForSingleObject(m_handle, timeoutMs) == WAIT_OBJECT_0;
}

bool CQelSemaphore::Release() { return m_handle && ReleaseSemaphore(m_handle, 1, nullptr); }

void CQelSemaphore::Close() {
  if (m_handle) CloseHandle(m_handle);
  m_handle = nullptr;
}

HANDLE CQelSemaphore::Duplicate() const {
  HANDLE copy = nullptr;
  if (!m_handle ||
      !DuplicateHandle(GetCurrentProcess(), m_handle, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return nullptr;
  return copy;
}

CQelSemaphoreMsg::~CQelSemaphoreMsg() {
  if (handle) {
    ReleaseSemaphore(static_cast<HANDLE>(handle), 1, nullptr);
    CloseHandle(static_cast<HANDLE>(handle));
    QelTrace("ScanPage close handle end(semaphore)");
  }
}

}  // namespace vsl
