// Stand-in for the operator's application program: appends "<program path>|<command line>" as
// one line to the file that KT_OPERATOR_LOG names (nothing without it), and ends with the code
// that KT_OPERATOR_EXIT gives (0 without it).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  char log[MAX_PATH] = {};
  if (GetEnvironmentVariableA("KT_OPERATOR_LOG", log, MAX_PATH) && *log) {
    // Appended under a named lock: the line of one start is never mixed with another's.
    HANDLE lock = CreateMutexA(nullptr, FALSE, "KtOperatorAppLog");
    if (lock) WaitForSingleObject(lock, 10000);
    if (FILE* f = std::fopen(log, "ab")) {
      std::fprintf(f, "%s|%s\r\n", path, GetCommandLineA());
      std::fclose(f);
    }
    if (lock) {
      ReleaseMutex(lock);
      CloseHandle(lock);
    }
  }
  char code[32] = {};
  GetEnvironmentVariableA("KT_OPERATOR_EXIT", code, sizeof code);
  return std::atoi(code);
}
