// Starting a program from a test.
//
// Wine, on a busy machine, now and then loses a new process in its start-up, before a line of the
// program has run: CreateProcess then fails with ERROR_INTERNAL_ERROR. Nothing of the program ran,
// so such a start is simply made again (a few times); every other failure is the caller's to see.
#pragma once
#include <windows.h>

namespace kt_test {

namespace detail {
template <class Create, class... Args>
BOOL StartRetrying(Create create, Args... args) {
  for (int attempt = 1;; ++attempt) {
    if (create(args...)) return TRUE;
    if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == 5) return FALSE;
  }
}
}  // namespace detail

// CreateProcessA / CreateProcessW, with the lost start-ups made again.
inline BOOL StartProcessA(LPCSTR application, LPSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                          LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD flags, LPVOID environment,
                          LPCSTR folder, LPSTARTUPINFOA startup, LPPROCESS_INFORMATION info) {
  return detail::StartRetrying(CreateProcessA, application, commandLine, processAttributes, threadAttributes,
                               inheritHandles, flags, environment, folder, startup, info);
}

inline BOOL StartProcessW(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                          LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD flags, LPVOID environment,
                          LPCWSTR folder, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION info) {
  return detail::StartRetrying(CreateProcessW, application, commandLine, processAttributes, threadAttributes,
                               inheritHandles, flags, environment, folder, startup, info);
}

}  // namespace kt_test
