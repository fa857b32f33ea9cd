// The driver log with the registry switch "WriteLog" set and sent to a callback only, its lines
// collected for a test to read. Stop puts the parameters and the switch back as they were.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "DriverModule.h"
#include "RegistryKey.h"
#include "VdxLog.h"
#include "VdxParameterCache.h"

class LogCapture {
 public:
  // The lines the log wrote since the capture started.
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void __stdcall Collect(const char*, int, const char* text) { Lines().push_back(text); }

  void Start() {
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
  }

 private:
  VdxParameterCache m_cache;
};
