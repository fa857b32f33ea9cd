// Starting the helper programs of the logging tests (kt_test::RunProgram runs one to its end and
// reads what it prints).
#pragma once
#include <windows.h>

#include <string>

#include "host_tools.h"
#include "test_util.h"
#include "test_wait.h"
#include "process_start.h"

namespace hc_test {

// Starts a program of the build folder.
inline HANDLE Start(const std::string& commandLine) {
  STARTUPINFOA si = {sizeof si};
  PROCESS_INFORMATION pi;
  std::string cmd = commandLine;
  if (!kt_test::StartProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return nullptr;
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

}  // namespace hc_test
