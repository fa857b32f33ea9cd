// A fixed ring of items that one thread fills and another empties: put waits for a free slot,
// and for room in the queue's byte budget when the item tells its size; get waits for an item. The waits are condition variables of the process (no system object is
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
      m_bytes -= m_sizes[m_read];
      m_read = (m_read + 1) % m_ring.size();
      --m_count;
      WakeConditionVariable(&m_free);
    }
    LeaveCriticalSection(&m_lock);
    return ready;
  }
  // Stores an item of `bytes` bytes; false when no slot, or no room in the byte budget, came
  // free within the time-out. An item larger than the whole budget goes into an empty queue.
  virtual bool put(const T& item, DWORD timeoutMs, size_t bytes = 0) {
    EnterCriticalSection(&m_lock);
    const bool ready = Wait(m_free, timeoutMs, [this, bytes] {
      return m_count < m_ring.size() && (m_count == 0 || (m_bytes <= m_maxBytes && bytes <= m_maxBytes - m_bytes));
    });
    if (ready) {
      m_ring[m_write] = item;
      m_sizes[m_write] = bytes;
      m_bytes += bytes;
      m_write = (m_write + 1) % m_ring.size();
      ++m_count;
      WakeConditionVariable(&m_items);
    }
    LeaveCriticalSection(&m_lock);
    return ready;
  }

  // Makes the ring of `capacity` items holding at most `maxBytes` bytes; false when it cannot be
  // made.
  bool init(size_t capacity, size_t maxBytes = size_t(-1)) {
    if (capacity == 0) return false;
    try {
      EnterCriticalSection(&m_lock);
      m_ring.assign(capacity, T());
      m_sizes.assign(capacity, 0);
      m_maxBytes = maxBytes;
      m_count = m_write = m_read = m_bytes = 0;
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
  std::vector<size_t> m_sizes;  // of each item in the ring
  CRITICAL_SECTION m_lock;
  CONDITION_VARIABLE m_items;
  CONDITION_VARIABLE m_free;
  size_t m_count = 0;
  size_t m_write = 0;
  size_t m_read = 0;
  size_t m_bytes = 0;  // of the items in the ring
  size_t m_maxBytes = size_t(-1);
};
