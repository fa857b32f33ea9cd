// The lock word of a log segment: bits 0-15 count writers inside a write, bits 16-30 readers
// holding the ring still, bit 31 marks an exclusive holder. The waits spin (yielding the
// processor, never sleeping) and end at the lock-wait bound: a hold left by a process that died
// must not stop the others. A guard that gave up holds nothing (`Held` is false).
#pragma once
#include <windows.h>

#include <cstdint>

namespace Zor {
namespace Logging {

class WriteLock {
 public:
  explicit WriteLock(volatile LONG* word);
  ~WriteLock();
  bool Held() const { return m_Held; }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

 private:
  volatile LONG* m_Word;
  bool m_Held = false;
};

class ReadLock {
 public:
  explicit ReadLock(volatile LONG* word);
  ~ReadLock();
  bool Held() const { return m_Held; }
  ReadLock(ReadLock&& other) noexcept : m_Word(other.m_Word), m_Held(other.m_Held) { other.m_Held = false; }
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;

 private:
  volatile LONG* m_Word;
  bool m_Held = false;
};

class ExclusiveLock {
 public:
  explicit ExclusiveLock(volatile LONG* word);
  ~ExclusiveLock();
  bool Held() const { return m_Held; }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  volatile LONG* m_Word;
  bool m_Held = false;
};

}  // namespace Logging
}  // namespace Zor
