/*
 * Admits threads or shuts them out through one 32-bit word changed by interlocked operations: the
 * low 16 bits count writers, bits 16 to 30 count readers, and the top bit is an exclusive claim.
 * Writers share the word; readers bar new writers and wait for those inside to leave; an exclusive
 * holder waits for both. A constructor that times out leaves m_Held false, and its destructor then
 * changes nothing.
 */
#include "LogLocks.h"

#include "LogSeams.h"

namespace Zor {
namespace Logging {
namespace {

// Counts spins and reads the clock only now and then; true once the bound has passed.
class SpinBound {
 public:
  SpinBound() : m_Bound(GetLogSeams().lockWaitMs) {}
  bool Expired() {
    if (++m_Spins % 64 != 0) {
      YieldProcessor();
      return false;
    }
    SwitchToThread();
    const ULONGLONG now = GetTickCount64();
    // The time limit runs from this first clock reading, made at the 64th spin, not from
    // construction.
    if (m_Start == 0) m_Start = now;
    return now - m_Start >= m_Bound;
  }

 private:
  ULONGLONG m_Bound, m_Start = 0;
  uint32_t m_Spins = 0;
};

inline LONG Read(volatile LONG* w) { return InterlockedCompareExchange(w, 0, 0); }

}  // namespace

WriteLock::WriteLock(volatile LONG* word) : m_Word(word) {
  if (!word) {
    m_Held = true;
    return;
  }
  SpinBound bound;
  for (;;) {
    LONG v = Read(word);
    if ((uint32_t(v) & 0xFFFF0000u) == 0 && InterlockedCompareExchange(word, v + 1, v) == v) break;
    if (bound.Expired()) return;
  }
  m_Held = true;
}

WriteLock::~WriteLock() {
  if (m_Held && m_Word) InterlockedDecrement(m_Word);
}

ReadLock::ReadLock(volatile LONG* word) : m_Word(word) {
  if (!word) {
    m_Held = true;
    return;
  }
  SpinBound bound;
  for (;;) {
    LONG v = Read(word);
    // The claim goes in before the wait: with two writers inside, 0x00000002 becomes 0x00010002,
    // which stops new writers, and the lock is held once the word reaches 0x00010000.
    if ((uint32_t(v) & 0x80000000u) == 0 && InterlockedCompareExchange(word, LONG(uint32_t(v) + 0x10000u), v) == v) break;
    if (bound.Expired()) return;
  }
  while ((uint32_t(Read(word)) & 0xFFFFu) != 0) {
    if (bound.Expired()) {
      // Withdraw the claim, or it would keep writers out for good.
      InterlockedExchangeAdd(word, -0x10000);
      return;
    }
  }
  m_Held = true;
}

ReadLock::~ReadLock() {
  if (m_Held && m_Word) InterlockedExchangeAdd(m_Word, -0x10000);
}

ExclusiveLock::ExclusiveLock(volatile LONG* word) : m_Word(word) {
  if (!word) {
    m_Held = true;
    return;
  }
  SpinBound bound;
  for (;;) {
    LONG v = Read(word);
    if ((uint32_t(v) & 0x80000000u) == 0 &&
        InterlockedCompareExchange(word, LONG(uint32_t(v) + 0x80000000u), v) == v)
      break;
    if (bound.Expired()) return;
  }
  while ((uint32_t(Read(word)) & 0xFFFFu) != 0 || (uint32_t(Read(word)) & 0x7FFF0000u) != 0) {
    if (bound.Expired()) {
      InterlockedExchangeAdd(word, LONG(0x80000000u));
      return;
    }
  }
  m_Held = true;
}

ExclusiveLock::~ExclusiveLock() {
  // Adding the top bit a second time carries out of the word, which clears the bit and leaves the
  // counts alone.
  if (m_Held && m_Word) InterlockedExchangeAdd(m_Word, LONG(0x80000000u));
}

}  // namespace Logging
}  // namespace Zor
