// The driver log with the registry switch "WriteLog" set and sent to a callback only, its lines
// collected for a test to read. Stop puts the parameters and the switch back as they were.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "driver_module.h"
#include "registry_key.h"
#include "vdx_log.h"
#include "vdx_parameter_cache.h"
#include "hang_guard.h"

// The switch lives in the registry that every test program of the run shares: a test that sets
// it, and one that needs it off, hold this lock across the processes while they run.
class WriteLogSwitchLock {
 public:
  void Acquire() {
    if (!m_mutex) m_mutex = CreateMutexW(nullptr, FALSE, L"Local\\KtTestsDriverWriteLogSwitch");
    const DWORD r = m_mutex ? WaitForSingleObject(m_mutex, kt_test::HangGuardMs()) : WAIT_FAILED;
    m_held = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
  }
  void Release() {
    if (m_held) ReleaseMutex(m_mutex);
    m_held = false;
  }
  ~WriteLogSwitchLock() {
    Release();
    if (m_mutex) CloseHandle(m_mutex);
  }

 private:
  HANDLE m_mutex = nullptr;
  bool m_held = false;
};

class LogCapture {
 public:
  // The lines the log wrote since the capture started.
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void __stdcall Collect(const char*, int, const char* text) { Lines().push_back(text); }

  void Start() {
    m_switch.Acquire();
    m_cache = GetParameterCache();
    CRegistryKey key;
    ASSERT_EQ(key.CreateCurrentUser(GetDriverRegistryKey().c_str()), ERROR_SUCCESS);
    key.SetDwordValue(1, "WriteLog");
    VdxLogReset();
    GetParameterCache().loggingCallbackOn = true;
    GetParameterCache().loggingCallback = &Collect;
    VdxLogOpen();
    VdxLogSetFileName("0");  // callback only
    Lines().clear();
  }
  void Stop() {
    CRegistryKey key;
    if (key.CreateCurrentUser(GetDriverRegistryKey().c_str()) == ERROR_SUCCESS) key.DeleteValue("WriteLog");
    GetParameterCache() = m_cache;
    VdxLogReset();
    m_switch.Release();
  }

 private:
  VdxParameterCache m_cache;
  WriteLogSwitchLock m_switch;
};
