// The help library: QelHelpA takes the arguments of WinHelpA, shows nothing and answers TRUE.
// Each call is appended to the file that KT_QELHELP_LOG names, as "file|command|data".
#include <windows.h>

#include <cstdio>

extern "C" BOOL __stdcall QelHelpA(HWND, const char* file, UINT command, ULONG_PTR data) {
  char log[MAX_PATH];
  DWORD n = GetEnvironmentVariableA("KT_QELHELP_LOG", log, sizeof log);
  if (n == 0 || n >= sizeof log) return TRUE;
  if (FILE* f = std::fopen(log, "a")) {
    std::fprintf(f, "%s|%u|%lu\n", file ? file : "(null)", command, static_cast<unsigned long>(data));
    std::fclose(f);
  }
  return TRUE;
}
