// Waits of the tests: each waits for the thing itself (a handle, a state other threads change, a
// state with nothing to wait on), bounded only by the hang guard; a wait that ends at the guard
// fails with what it waited for.
//   ASSERT_TRUE(kt_test::Awaited(thread, "the reader thread's end"));
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "hang_guard.h"

namespace kt_test {

inline testing::AssertionResult WaitResult(DWORD r, DWORD count, const std::string& what) {
  if (r < WAIT_OBJECT_0 + count) return testing::AssertionSuccess();
  if (r == WAIT_TIMEOUT)
    return testing::AssertionFailure() << "timed out after " << HangGuardMs() / 1000 << " s waiting for " << what;
  if (r >= WAIT_ABANDONED_0 && r < WAIT_ABANDONED_0 + count)
    return testing::AssertionFailure() << "an abandoned mutex ended the wait for " << what;
  return testing::AssertionFailure() << "the wait for " << what << " failed (" << r << ", error " << GetLastError()
                                     << ")";
}

// Until the handle (an event, a thread, a process) is signalled.
inline testing::AssertionResult Awaited(HANDLE handle, const std::string& what) {
  return WaitResult(WaitForSingleObject(handle, HangGuardMs()), 1, what);
}

// Until every one of the handles (at most MAXIMUM_WAIT_OBJECTS) is signalled.
inline testing::AssertionResult AwaitedAll(const HANDLE* handles, DWORD count, const std::string& what) {
  return WaitResult(WaitForMultipleObjects(count, handles, TRUE, HangGuardMs()), count, what);
}

// Until the first of the handles is signalled; its index in `which`.
inline testing::AssertionResult AwaitedAny(const HANDLE* handles, DWORD count, const std::string& what,
                                           DWORD* which) {
  const DWORD r = WaitForMultipleObjects(count, handles, FALSE, HangGuardMs());
  if (which) *which = r - WAIT_OBJECT_0;
  return WaitResult(r, count, what);
}

// Until `done()` holds, for a state that offers nothing to wait on (another thread's counter, a
// file another process writes): looked at again every millisecond or so.
template <class Done>
testing::AssertionResult AwaitedState(Done done, const std::string& what) {
  const ULONGLONG start = GetTickCount64();
  while (!done()) {
    if (GetTickCount64() - start >= HangGuardMs())
      return testing::AssertionFailure() << "timed out after " << HangGuardMs() / 1000 << " s waiting for " << what;
    Sleep(1);
  }
  return testing::AssertionSuccess();
}

// State that other threads (callbacks) change and a test waits for: every change goes through
// Update, which wakes the waiting test.
class Monitor {
 public:
  template <class Change>
  void Update(Change change) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      change();
    }
    m_changed.notify_all();
  }
  template <class Done>
  testing::AssertionResult Await(Done done, const std::string& what) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_changed.wait_for(lock, std::chrono::milliseconds(HangGuardMs()), done)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "timed out after " << HangGuardMs() / 1000 << " s waiting for " << what;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
};

}  // namespace kt_test
