#include "crit_sect.h"

#include <windows.h>

#include <new>

static_assert(sizeof(CRITICAL_SECTION) <= 64, "critical section storage too small");

namespace {
// Depth of SEMI_CRIT_SECT sections each thread entered; a Lock while the switch was off pushes a
// 0 so that its Unlock leaves nothing. Bits of a small per-thread stack, one stack for all locks
// (locks nest properly).
thread_local unsigned long long t_semiEntered = 0;
thread_local int t_semiDepth = 0;
}  // namespace

CRIT_SECT::CRIT_SECT() { InitializeCriticalSection(new (m_section) CRITICAL_SECTION); }

CRIT_SECT::~CRIT_SECT() { DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(m_section)); }

void CRIT_SECT::Enter() { EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(m_section)); }

void CRIT_SECT::Leave() { LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(m_section)); }

void CRIT_SECT::Lock() { Enter(); }

void CRIT_SECT::Unlock() { Leave(); }

SEMI_CRIT_SECT::SEMI_CRIT_SECT() : m_enabled(true) {}

SEMI_CRIT_SECT::~SEMI_CRIT_SECT() = default;

void SEMI_CRIT_SECT::Lock() {
  bool entered = m_enabled.load();
  if (entered) Enter();
  if (t_semiDepth < 64) {
    t_semiEntered = (t_semiEntered << 1) | (entered ? 1u : 0u);
  }
  ++t_semiDepth;
}

void SEMI_CRIT_SECT::Unlock() {
  if (t_semiDepth <= 0) return;  // unbalanced call: nothing was entered
  --t_semiDepth;
  bool entered = false;
  if (t_semiDepth < 64) {
    entered = (t_semiEntered & 1u) != 0;
    t_semiEntered >>= 1;
  }
  if (entered) Leave();
}
