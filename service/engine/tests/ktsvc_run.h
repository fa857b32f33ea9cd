// Running the harness ktsvc.exe from a test.
#pragma once
#include <windows.h>

#include <string>

#include "export_table.h"
#include "hang_guard.h"
#include "process_start.h"

namespace svc_test {

// Runs ktsvc.exe from the test program's folder (it inherits this process's environment); its
// exit code.
inline DWORD RunKtsvc(const std::string& arguments) {
  const std::string program = kt_test::BinFolder() + "ktsvc.exe";
  std::string line = "\"" + program + "\" " + arguments;
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!kt_test::StartProcessA(program.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return DWORD(-1);
  DWORD code = DWORD(-2);
  if (WaitForSingleObject(pi.hProcess, kt_test::HangGuardMs()) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

}  // namespace svc_test
