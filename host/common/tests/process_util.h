// Starting the helper programs of the logging tests and reading what they print.
#pragma once
#include <windows.h>

#include <string>

#include "test_util.h"
#include "test_wait.h"
#include "process_start.h"

namespace hc_test {

// Starts a program of the build folder; its standard output goes to `outFile` when given.
inline HANDLE Start(const std::string& commandLine, const std::string& outFile = "") {
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE out = INVALID_HANDLE_VALUE;
  STARTUPINFOA si = {sizeof si};
  if (!outFile.empty()) {
    out = CreateFileA(outFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  }
  PROCESS_INFORMATION pi;
  std::string cmd = commandLine;
  BOOL ok = kt_test::StartProcessA(nullptr, &cmd[0], nullptr, nullptr, !outFile.empty(), 0, nullptr, nullptr, &si, &pi);
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  if (!ok) return nullptr;
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

// Runs a program to its end; its exit code (-1 when it did not start or end), its output in `output`.
inline int RunProgram(const std::string& commandLine, std::string* output, const std::string& outFile) {
  HANDLE p = Start(commandLine, outFile);
  if (!p) return -1;
  int code = -1;
  if (kt_test::Awaited(p, commandLine)) {
    DWORD c;
    GetExitCodeProcess(p, &c);
    code = int(c);
  }
  CloseHandle(p);
  if (output) *output = ReadFileBytes(outFile);
  return code;
}

}  // namespace hc_test
