// The registry of the driver's threads: every thread the driver starts is created here, counted
// while it runs, and joined before the driver object goes away.
#pragma once
#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

typedef DWORD (*VDXTHREADPROC)(void* argument);

// Counter of the registry's threads that have not ended yet; one per probe.
using VdxThreadCounter = std::shared_ptr<std::atomic<long>>;

class CVdxThread;
CVdxThread* VdxCreateThread(VDXTHREADPROC routine, void* argument, int priority, SIZE_T stackSize,
                            DWORD creationFlags, LPSECURITY_ATTRIBUTES security, bool deleteOnExit);
void VdxSetThreadRelativePriority(int delta);

class CVdxThread {
 public:
  CVdxThread(VDXTHREADPROC routine, void* argument, int priority, bool deleteOnExit);
  virtual ~CVdxThread();
  CVdxThread(const CVdxThread&) = delete;
  CVdxThread& operator=(const CVdxThread&) = delete;

  HANDLE GetHandle() const { return m_handle; }
  DWORD GetThreadId() const { return m_threadId; }
  DWORD GetRunningThreadId() const { return m_runningThreadId; }
  int GetPriority() const { return m_priority; }
  bool Resume();

 private:
  friend CVdxThread* VdxCreateThread(VDXTHREADPROC, void*, int, SIZE_T, DWORD, LPSECURITY_ATTRIBUTES, bool);
  friend void VdxSetThreadRelativePriority(int delta);
  static unsigned __stdcall ThreadStart(void* record);

  VDXTHREADPROC m_routine;
  void* m_argument;
  bool m_deleteOnExit;
  HANDLE m_handle = nullptr;
  std::atomic<DWORD> m_runningThreadId{0};
  DWORD m_threadId = 0;
  int m_priority;
  VdxThreadCounter m_counter;
  // A reference on the module holding the thread's code, released as the thread exits, so that
  // the library stays mapped until the thread is out of it.
  HMODULE m_pin = nullptr;
};

// Creates a registry thread. The record, or null when none could be made; a thread that failed
// to start leaves a record without a handle.
inline CVdxThread* VdxCreateThread(VDXTHREADPROC routine, void* argument, int priority, SIZE_T stackSize,
                                   DWORD creationFlags, LPSECURITY_ATTRIBUTES security) {
  return VdxCreateThread(routine, argument, priority, stackSize, creationFlags, security, false);
}

void VdxSuspendThreads();
void VdxResumeThreads();
void VdxSetThreadPriorityTemp(int priority);
void VdxRestoreThreadPriority();

// The counter of the current probe's threads; a probe starts a new one.
VdxThreadCounter VdxNewThreadCounter();
VdxThreadCounter VdxCurrentThreadCounter();
void VdxForgetThreadCounter();

// Waits until every thread counted by `counter` has ended its routine, polling every 100 ms for at
// most `timeoutMs`; then, unless `underLoaderLock`, waits for the threads themselves to end. False
// when the threads did not end in time.
bool VdxWaitForThreads(const VdxThreadCounter& counter, DWORD timeoutMs, bool underLoaderLock);

// Number of listed records (tests).
size_t VdxThreadListCount();
// Empties the list at unload (the records are not deleted: their threads may still use them).
void VdxThreadListClear();
