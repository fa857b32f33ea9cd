// The ASPI transport: the device is found by INQUIRY on adapters and targets 0-6 and each command
// is an 80-byte execute request.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "library.h"
#include "scsi_device.h"

class CAspiDevice : public virtual CScsiDevice {
 public:
  CAspiDevice() = default;
  ~CAspiDevice() override;

  int Open() override;
  int Close() override;
  int Read(const CCdb& cdb, void* data, size_t length) override;
  int Write(const CCdb& cdb, const void* data, size_t length) override;
  int ExecNone(const CCdb& cdb) override;
  int Reset() override;

  const std::string& GetOpenDeviceName() const { return m_name; }
  int GetHostAdapterId() const { return m_haId; }
  int GetTargetId() const { return m_targetId; }

  // How long a pending request is waited for before it ends in a command error, and the wait
  // itself (a seam for tests): true when the event was set within the time.
  void SetCompletionTimeout(DWORD ms) { m_timeoutMs = ms; }
  typedef bool (*WaitFunction)(HANDLE event, DWORD timeoutMs);
  void SetWaitFunction(WaitFunction wait) { m_wait = wait; }
  static const DWORD kDefaultCompletionTimeoutMs = 60000;

 private:
  int Exec(uint8_t direction, const CCdb& cdb, void* data, size_t length, const void* out);
  void Lock();
  void Unlock() { m_lock.store(0); }
  void Unselect() { m_haId = m_targetId = -1; }

  typedef DWORD(__cdecl* SendFn)(void*);
  typedef DWORD(__cdecl* InfoFn)(void);
  std::atomic<long> m_lock{0};
  CLibrary m_library;
  bool m_loaded = false;
  int m_adapters = 0;
  int m_targetId = -1;
  int m_haId = -1;
  SendFn m_send = nullptr;
  InfoFn m_supportInfo = nullptr;
  void* m_getBuffer = nullptr;
  void* m_freeBuffer = nullptr;
  void* m_translate = nullptr;
  DWORD m_timeoutMs = kDefaultCompletionTimeoutMs;
  WaitFunction m_wait = nullptr;
  std::string m_name;
};
