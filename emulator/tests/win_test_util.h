// Helpers of the emulator's Win32 front-end tests.
#pragma once
#include <windows.h>

#include <string>
#include "hang_guard.h"

namespace emu_test {

// Runs a program of the build folder and returns its exit code and what it printed.
inline int RunChild(const std::wstring& commandLine, std::string* output) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readEnd, writeEnd;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return -1;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = si.hStdError = writeEnd;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  std::wstring cmd = commandLine;
  BOOL ok = CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  CloseHandle(writeEnd);
  if (!ok) {
    CloseHandle(readEnd);
    return -1;
  }
  std::string out;
  char buf[512];
  DWORD n;
  while (ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n) out.append(buf, n);
  CloseHandle(readEnd);
  if (WaitForSingleObject(pi.hProcess, kt_test::HangGuardMs()) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 0xFFFE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  if (output) *output = out;
  return static_cast<int>(code);
}

}  // namespace emu_test
