// A thread object: a function and its argument, a priority, started suspended or running, and
// optionally deleting itself when the thread ends.
#pragma once
#include <windows.h>

#include "frame_app.h"

class KTAPPFRAME_API FrameThread : public FrameObject {
 public:
  typedef UINT (*Function)(LPVOID argument);
  FrameThread(Function function, LPVOID argument);
  ~FrameThread() override;  // closes the handle (the thread itself is not stopped)
  FrameThread(const FrameThread&) = delete;
  FrameThread& operator=(const FrameThread&) = delete;

  // With autoDelete the object deletes itself when the function returns (make it with new).
  bool m_autoDelete = false;

  // Starts the thread (suspended with CREATE_SUSPENDED).
  bool Start(int priority = THREAD_PRIORITY_NORMAL, DWORD createFlags = 0);
  // The previous suspend count, or (DWORD)-1.
  DWORD Resume();
  HANDLE Handle() const { return m_handle; }
  DWORD ThreadId() const { return m_threadId; }
  // STILL_ACTIVE while the thread runs, then the function's result.
  DWORD ExitCode() const;

  // Starts a self-deleting thread object; null on failure.
  static FrameThread* Begin(Function function, LPVOID argument, int priority = THREAD_PRIORITY_NORMAL,
                            DWORD createFlags = 0);

 private:
  static DWORD WINAPI Entry(LPVOID self);
  Function m_function;
  LPVOID m_argument;
  HANDLE m_handle = nullptr;
  DWORD m_threadId = 0;
};
