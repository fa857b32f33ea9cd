#include "log_locks.h"

#include "log_seams.h"

namespace Zor {
namespace Logging {
namespace {

// Counts spins and reads the clock only now and then (and the bound only once a wait is long);
// true once the bound has passed.
class SpinBound {
 public:
  bool Expired() {
    if (++m_Spins % 64 != 0) {
      YieldProcessor();
      return false;
    }
    SwitchToThread();
    const ULONGLONG now = GetTickCount64();
    if (m_Start == 0) {
      m_Start = now;
      m_Bound = GetLogSeams().lockWaitMs;
    }
    return now - m_Start >= m_Bound;
  }

 private:
  ULONGLONG m_Bound = 0, m_Start = 0;
  uint32_t m_Spins = 0;
};

inline LONG Read(volatile LONG* w) { return InterlockedCompareExchange(w, 0, 0); }

// Adds `add` to the word once none of the `blocking` bits is set; false if the bound passed first.
bool AddWhenClear(volatile LONG* w, uint32_t blocking, uint32_t add, SpinBound& bound) {
  for (;;) {
    LONG v = Read(w);
    if ((uint32_t(v) & blocking) == 0 && InterlockedCompareExchange(w, LONG(uint32_t(v) + add), v) == v) return true;
    if (bound.Expired()) return false;
  }
}

// Waits until none of the `busy` bits is set; if the bound passes first, takes `add` back out.
bool DrainOrUndo(volatile LONG* w, uint32_t busy, uint32_t add, SpinBound& bound) {
  while ((uint32_t(Read(w)) & busy) != 0) {
    if (bound.Expired()) {
      InterlockedExchangeAdd(w, LONG(0u - add));
      return false;
    }
  }
  return true;
}

const uint32_t kWriters = 0x0000FFFFu, kReaders = 0x7FFF0000u, kExclusive = 0x80000000u;
const uint32_t kOneWriter = 1, kOneReader = 0x10000u;

}  // namespace

WriteLock::WriteLock(volatile LONG* word) : m_Word(word) {
  SpinBound bound;
  m_Held = !word || AddWhenClear(word, kReaders | kExclusive, kOneWriter, bound);
}

WriteLock::~WriteLock() {
  if (m_Held && m_Word) InterlockedExchangeAdd(m_Word, LONG(0u - kOneWriter));
}

ReadLock::ReadLock(volatile LONG* word) : m_Word(word) {
  SpinBound bound;
  m_Held = !word || (AddWhenClear(word, kExclusive, kOneReader, bound) && DrainOrUndo(word, kWriters, kOneReader, bound));
}

ReadLock::~ReadLock() {
  if (m_Held && m_Word) InterlockedExchangeAdd(m_Word, LONG(0u - kOneReader));
}

ExclusiveLock::ExclusiveLock(volatile LONG* word) : m_Word(word) {
  SpinBound bound;
  m_Held = !word || (AddWhenClear(word, kExclusive, kExclusive, bound) &&
                     DrainOrUndo(word, kWriters | kReaders, kExclusive, bound));
}

ExclusiveLock::~ExclusiveLock() {
  if (m_Held && m_Word) InterlockedExchangeAdd(m_Word, LONG(0u - kExclusive));
}

}  // namespace Logging
}  // namespace Zor
