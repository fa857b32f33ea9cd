// Critical-section owners: CRIT_SECT (re-entrant for the owning thread) and SEMI_CRIT_SECT (taken
// only while its switch is on). The Win32 object lives in opaque storage so that users of these
// classes do not include <windows.h>.
#pragma once

#include <atomic>

class CRIT_SECT {
 public:
  CRIT_SECT();
  virtual ~CRIT_SECT();
  CRIT_SECT(const CRIT_SECT&) = delete;
  CRIT_SECT& operator=(const CRIT_SECT&) = delete;

  virtual void Lock();
  virtual void Unlock();

 protected:
  void Enter();
  void Leave();

 private:
  alignas(void*) unsigned char m_section[64];
};

// A critical section with an on/off switch: Lock enters only while the switch is on, and Unlock
// leaves only when the matching Lock entered (tracked per thread, so a switch in between never
// unbalances the section).
class SEMI_CRIT_SECT : public CRIT_SECT {
 public:
  SEMI_CRIT_SECT();
  ~SEMI_CRIT_SECT() override;

  void Lock() override;
  void Unlock() override;

  bool IsEnabled() const { return m_enabled.load(); }
  void SetEnabled(bool enabled) { m_enabled.store(enabled); }

 private:
  std::atomic<bool> m_enabled;
};

// Holds a lock for a scope.
template <class Lockable>
class CScopedLock {
 public:
  explicit CScopedLock(Lockable& lock) : m_lock(lock) { m_lock.Lock(); }
  ~CScopedLock() { m_lock.Unlock(); }
  CScopedLock(const CScopedLock&) = delete;
  CScopedLock& operator=(const CScopedLock&) = delete;

 private:
  Lockable& m_lock;
};
