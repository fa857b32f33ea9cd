// A fixed ring of items that one thread fills and another empties: put waits for a free slot,
// get for an item.
#pragma once
#include <windows.h>

#include <vector>

template <class T>
class CQelQueue {
 public:
  CQelQueue() { InitializeCriticalSection(&m_lock); }
  virtual ~CQelQueue() {
    if (m_items) CloseHandle(m_items);
    if (m_free) CloseHandle(m_free);
    DeleteCriticalSection(&m_lock);
  }
  CQelQueue(const CQelQueue&) = delete;
  CQelQueue& operator=(const CQelQueue&) = delete;

  // Takes the oldest item; false when none came within the time-out.
  virtual bool get(T* out, DWORD timeoutMs) {
    if (WaitForSingleObject(m_items, timeoutMs) != WAIT_OBJECT_0) return false;
    EnterCriticalSection(&m_lock);
    *out = m_ring[m_read];
    m_read = (m_read + 1) % m_ring.size();
    --m_count;
    LeaveCriticalSection(&m_lock);
    ReleaseSemaphore(m_free, 1, nullptr);
    return true;
  }
  // Stores an item; false when no slot came free within the time-out.
  virtual bool put(const T& item, DWORD timeoutMs) {
    if (WaitForSingleObject(m_free, timeoutMs) != WAIT_OBJECT_0) return false;
    EnterCriticalSection(&m_lock);
    m_ring[m_write] = item;
    m_write = (m_write + 1) % m_ring.size();
    ++m_count;
    LeaveCriticalSection(&m_lock);
    ReleaseSemaphore(m_items, 1, nullptr);
    return true;
  }

  // Makes the ring and its semaphores; false when any cannot be made.
  bool init(size_t capacity) {
    try {
      m_ring.assign(capacity, T());
    } catch (...) {
      return false;
    }
    m_items = CreateSemaphoreW(nullptr, 0, LONG(capacity), nullptr);
    m_free = CreateSemaphoreW(nullptr, LONG(capacity), LONG(capacity), nullptr);
    return m_items && m_free && capacity > 0;
  }

  size_t count() {
    EnterCriticalSection(&m_lock);
    size_t n = m_count;
    LeaveCriticalSection(&m_lock);
    return n;
  }

 private:
  std::vector<T> m_ring;
  CRITICAL_SECTION m_lock;
  HANDLE m_items = nullptr;
  HANDLE m_free = nullptr;
  size_t m_count = 0;
  size_t m_write = 0;
  size_t m_read = 0;
};
