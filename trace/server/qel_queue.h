// A fixed ring of items that one thread fills and another empties: put waits for a free slot,
// get for an item. The waits are condition variables of the process (no system object is
// signalled per item: a hand-off nobody waits for costs no call into the system).
#pragma once
#include <windows.h>

#include <vector>

template <class T>
class CQelQueue {
 public:
  CQelQueue() {
    InitializeCriticalSection(&m_lock);
    InitializeConditionVariable(&m_items);
    InitializeConditionVariable(&m_free);
  }
  virtual ~CQelQueue() { DeleteCriticalSection(&m_lock); }
  CQelQueue(const CQelQueue&) = delete;
  CQelQueue& operator=(const CQelQueue&) = delete;

  // Takes the oldest item; false when none came within the time-out.
  virtual bool get(T* out, DWORD timeoutMs) {
    EnterCriticalSection(&m_lock);
    const bool ready = Wait(m_items, timeoutMs, [this] { return m_count > 0; });
    if (ready) {
      *out = m_ring[m_read];
      m_read = (m_read + 1) % m_ring.size();
      --m_count;
      WakeConditionVariable(&m_free);
    }
    LeaveCriticalSection(&m_lock);
    return ready;
  }
  // Stores an item; false when no slot came free within the time-out.
  virtual bool put(const T& item, DWORD timeoutMs) {
    EnterCriticalSection(&m_lock);
    const bool ready = Wait(m_free, timeoutMs, [this] { return m_count < m_ring.size(); });
    if (ready) {
      m_ring[m_write] = item;
      m_write = (m_write + 1) % m_ring.size();
      ++m_count;
      WakeConditionVariable(&m_items);
    }
    LeaveCriticalSection(&m_lock);
    return ready;
  }

  // Makes the ring; false when it cannot be made.
  bool init(size_t capacity) {
    if (capacity == 0) return false;
    try {
      EnterCriticalSection(&m_lock);
      m_ring.assign(capacity, T());
      m_count = m_write = m_read = 0;
      LeaveCriticalSection(&m_lock);
    } catch (...) {
      LeaveCriticalSection(&m_lock);
      return false;
    }
    return true;
  }

  size_t count() {
    EnterCriticalSection(&m_lock);
    size_t n = m_count;
    LeaveCriticalSection(&m_lock);
    return n;
  }

 private:
  // Waits (the lock held) until `ready` holds or the time-out has passed: false then.
  template <class Ready>
  bool Wait(CONDITION_VARIABLE& condition, DWORD timeoutMs, Ready ready) {
    if (m_ring.empty()) return false;  // never made: nothing can come
    if (ready()) return true;
    if (timeoutMs == 0) return false;
    const ULONGLONG start = GetTickCount64();
    for (;;) {
      DWORD left = INFINITE;
      if (timeoutMs != INFINITE) {
        const ULONGLONG spent = GetTickCount64() - start;
        if (spent >= timeoutMs) return ready();
        left = DWORD(timeoutMs - spent);
      }
      SleepConditionVariableCS(&condition, &m_lock, left);
      if (ready()) return true;
    }
  }

  std::vector<T> m_ring;
  CRITICAL_SECTION m_lock;
  CONDITION_VARIABLE m_items;
  CONDITION_VARIABLE m_free;
  size_t m_count = 0;
  size_t m_write = 0;
  size_t m_read = 0;
};
