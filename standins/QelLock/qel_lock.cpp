// The cross-process lock: lock number n is the named mutex "QelLock_<n>", shared by every
// process of the session. A mutex left by a process that ended counts as owned by the caller.
// With QELLOCK_NAMESPACE set, the names are "QelLock_<namespace>_<n>": processes that share the
// variable share the locks, apart from every other process (test programs running side by side).
#include <windows.h>

#include <cstdint>
#include <cstdio>

namespace {

const int kLocks = 16;
HANDLE g_mutex[kLocks];
CRITICAL_SECTION g_guard;

HANDLE MutexOf(int32_t lock) {
  if (lock < 0 || lock >= kLocks) return nullptr;
  EnterCriticalSection(&g_guard);
  if (!g_mutex[lock]) {
    char space[64] = {}, name[96];
    const DWORD n = GetEnvironmentVariableA("QELLOCK_NAMESPACE", space, sizeof space);
    if (n > 0 && n < sizeof space)
      snprintf(name, sizeof name, "QelLock_%s_%d", space, int(lock));
    else
      snprintf(name, sizeof name, "QelLock_%d", int(lock));
    g_mutex[lock] = CreateMutexA(nullptr, FALSE, name);
  }
  HANDLE h = g_mutex[lock];
  LeaveCriticalSection(&g_guard);
  return h;
}

}  // namespace

// 0 when entered, 1 on a time-out, -1 for a lock that cannot be made.
extern "C" int32_t __stdcall QelEnterCriticalSection(int32_t lock, DWORD timeout) {
  HANDLE h = MutexOf(lock);
  if (!h) return -1;
  const DWORD r = WaitForSingleObject(h, timeout);
  return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED ? 0 : r == WAIT_TIMEOUT ? 1 : -1;
}

extern "C" int32_t __stdcall QelLeaveCriticalSection(int32_t lock) {
  HANDLE h = MutexOf(lock);
  return h && ReleaseMutex(h) ? 0 : -1;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) InitializeCriticalSection(&g_guard);
  if (reason == DLL_PROCESS_DETACH && !reserved) {
    for (HANDLE& h : g_mutex)
      if (h) CloseHandle(h);
    DeleteCriticalSection(&g_guard);
  }
  return TRUE;
}
