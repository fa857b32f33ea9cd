/*
 * Starts worker threads and keeps a process-wide list of their records, so that they can be
 * suspended, resumed, reprioritised and waited for together. A thread is created suspended, its
 * record is filled in, and it then runs through ThreadStart, which calls the routine and undoes
 * the bookkeeping. The list, the temporary priority and the current batch counter share one
 * recursive lock. Waiting has two stages: the batch counter falls to zero, then the thread handles
 * are joined.
 */
#include "VdxThread.h"

#include <process.h>

#include <algorithm>

#include "DriverModule.h"
#include "VdxLog.h"

namespace {

struct ThreadList {
  std::recursive_mutex lock;
  // Plain pointers, not owners: a record enters in its constructor and leaves in its destructor.
  std::vector<CVdxThread*> records;
  // Handles of threads whose records deleted themselves, kept until the threads are joined.
  std::vector<HANDLE> exited;
  // While set, new threads start at tempPriorityValue, but their records keep the priority that
  // was asked for, which VdxRestoreThreadPriority applies later.
  bool tempPriority = false;
  int tempPriorityValue = 0;
  // Counter given to threads created from now on; when it is null, new threads are not counted.
  VdxThreadCounter counter;
};

ThreadList& List() {
  static ThreadList* list = new ThreadList;  // outlives every thread that may still touch it
  return *list;
}

}  // namespace

CVdxThread::CVdxThread(VDXTHREADPROC routine, void* argument, int priority, bool deleteOnExit)
    : m_routine(routine), m_argument(argument), m_deleteOnExit(deleteOnExit), m_priority(priority) {
  ThreadList& list = List();
  std::lock_guard<std::recursive_mutex> guard(list.lock);
  list.records.push_back(this);
}

CVdxThread::~CVdxThread() {
  ThreadList& list = List();
  {
    std::lock_guard<std::recursive_mutex> guard(list.lock);
    // Finds nothing, harmlessly, when VdxThreadListClear has already emptied the list.
    list.records.erase(std::remove(list.records.begin(), list.records.end(), this), list.records.end());
  }
  // The handle is null here if the thread failed to start or if ThreadStart moved it to the exited
  // list, where it must stay open for the join.
  if (m_handle) CloseHandle(m_handle);
}

// ResumeThread returns the previous suspend count, so true means the call succeeded, not that the
// thread is now running: a count of 2 drops to 1 and the thread stays suspended.
bool CVdxThread::Resume() { return m_handle && ResumeThread(m_handle) != DWORD(-1); }

unsigned __stdcall CVdxThread::ThreadStart(void* argument) {
  CVdxThread* record = static_cast<CVdxThread*>(argument);
  DWORD id = GetCurrentThreadId();
  if (VdxLogEnabled()) VdxLogPrintf("Thread Proc Start(%8X)\n", unsigned(id));
  // Counter and module handle are copied to locals because the record may be deleted before they
  // are used at the end.
  VdxThreadCounter counter = record->m_counter;  // counted since its creation
  HMODULE pin = record->m_pin;
  DWORD result = 0;
  // An exception from the routine ends here, and the thread then exits with result 0.
  try {
    record->m_runningThreadId = id;
    result = record->m_routine(record->m_argument);
  } catch (...) {
  }
  if (record->m_deleteOnExit) {
    ThreadList& list = List();
    // The destructor takes this lock again on the same thread, which is why the mutex must be
    // recursive.
    std::lock_guard<std::recursive_mutex> guard(list.lock);
    if (record->m_handle) list.exited.push_back(record->m_handle);
    // Cleared so that the destructor does not close the handle now owned by the exited list.
    record->m_handle = nullptr;
    delete record;
  }
  if (VdxLogEnabled()) VdxLogPrintf("Terminate Thread (%8X)asdfa\n", unsigned(id));
  if (counter) --*counter;
  // FreeLibraryAndExitThread does not return, so destructors of locals would not run; the shared
  // counter must be released by hand.
  counter.reset();
  // The module reference is dropped by the call that ends the thread, so that no code of the
  // library runs after it: a caller that freed the library mid-batch unloads it only now.
  if (pin) FreeLibraryAndExitThread(pin, result);
  return result;
}

// Returns null only when the record cannot be constructed. If the thread itself cannot start, the
// record comes back without a handle, and Resume on it gives false.
CVdxThread* VdxCreateThread(VDXTHREADPROC routine, void* argument, int priority, SIZE_T stackSize,
                            DWORD creationFlags, LPSECURITY_ATTRIBUTES security, bool deleteOnExit) {
  ThreadList& list = List();
  std::lock_guard<std::recursive_mutex> guard(list.lock);
  CVdxThread* record = nullptr;
  try {
    record = new CVdxThread(routine, argument, priority, deleteOnExit);
  } catch (...) {
    return nullptr;
  }
  // Counted from creation, so that a terminate never misses a thread that has not started yet.
  record->m_counter = list.counter;
  if (record->m_counter) ++*record->m_counter;
  // Keeps the library loaded while the thread runs (see ThreadStart).
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                     reinterpret_cast<LPCWSTR>(&CVdxThread::ThreadStart), &record->m_pin);
  unsigned id = 0;
  // Always created suspended, so that handle, id and priority are in place before the routine can
  // run or the record can delete itself.
  uintptr_t handle = _beginthreadex(security, unsigned(stackSize), &CVdxThread::ThreadStart, record,
                                    creationFlags | CREATE_SUSPENDED, &id);
  if (!handle) {
    // No thread will run ThreadStart, so its count and module reference are given back here;
    // otherwise a wait on this counter would never see zero.
    if (record->m_counter) --*record->m_counter;
    record->m_counter.reset();
    if (record->m_pin) FreeLibrary(record->m_pin);
    record->m_pin = nullptr;
    return record;
  }
  record->m_handle = reinterpret_cast<HANDLE>(handle);
  record->m_threadId = id;
  SetThreadPriority(record->m_handle, list.tempPriority ? list.tempPriorityValue : priority);
  if (!(creationFlags & CREATE_SUSPENDED)) ResumeThread(record->m_handle);
  return record;
}

void VdxSuspendThreads() {
  if (VdxLogEnabled()) VdxLogPrintf("VdxSuspendThreads\n");
  ThreadList& list = List();
  // Holding the list lock while suspending ensures that no other thread is frozen while owning it.
  // The caller is skipped, as it would stop itself halfway through the list.
  std::lock_guard<std::recursive_mutex> guard(list.lock);
  DWORD self = GetCurrentThreadId();
  for (CVdxThread* t : list.records)
    if (t->GetHandle() && t->GetThreadId() != self) SuspendThread(t->GetHandle());
}

// Windows counts suspensions, so each VdxSuspendThreads needs one matching call here.
void VdxResumeThreads() {
  if (VdxLogEnabled()) VdxLogPrintf("VdxResumeThreads\n");
  ThreadList& list = List();
  std::lock_guard<std::recursive_mutex> guard(list.lock);
  DWORD self = GetCurrentThreadId();
  for (CVdxThread* t : list.records)
    if (t->GetHandle() && t->GetThreadId() != self) ResumeThread(t->GetHandle());
}

void VdxSetThreadPriorityTemp(int priority) {
  if (VdxLogEnabled()) VdxLogPrintf("VdxSetThreadPriorityTemp\n");
  ThreadList& list = List();
  std::lock_guard<std::recursive_mutex> guard(list.lock);
  DWORD self = GetCurrentThreadId();
  for (CVdxThread* t : list.records)
    if (t->GetHandle() && t->GetThreadId() != self) SetThreadPriority(t->GetHandle(), priority);
  list.tempPriorityValue = priority;
  list.tempPriority = true;
}

void VdxRestoreThreadPriority() {
  if (VdxLogEnabled()) VdxLogPrintf("VdxRestoreThreadPriority\n");
  ThreadList& list = List();
  std::lock_guard<std::recursive_mutex> guard(list.lock);
  DWORD self = GetCurrentThreadId();
  for (CVdxThread* t : list.records)
    if (t->GetHandle() && t->GetThreadId() != self) SetThreadPriority(t->GetHandle(), t->GetPriority());
  list.tempPriority = false;
}

// Unlike the temporary change, this includes the calling thread and updates the stored priority:
// from 0 with delta -1, both become -1, and a later restore goes back to -1.
void VdxSetThreadRelativePriority(int delta) {
  if (VdxLogEnabled()) VdxLogPrintf("VdxSetThreadRelativePriority\n");
  ThreadList& list = List();
  std::lock_guard<std::recursive_mutex> guard(list.lock);
  for (CVdxThread* t : list.records) {
    if (!t->GetHandle()) continue;
    int priority = GetThreadPriority(t->GetHandle()) + delta;
    SetThreadPriority(t->GetHandle(), priority);
    t->m_priority = priority;
  }
}

VdxThreadCounter VdxNewThreadCounter() {
  ThreadList& list = List();
  std::lock_guard<std::recursive_mutex> guard(list.lock);
  // Threads already running keep their own reference to the previous counter, so a wait on the old
  // batch is not disturbed by the new one.
  list.counter = std::make_shared<std::atomic<long>>(0);
  return list.counter;
}

VdxThreadCounter VdxCurrentThreadCounter() {
  ThreadList& list = List();
  std::lock_guard<std::recursive_mutex> guard(list.lock);
  return list.counter;
}

void VdxForgetThreadCounter() {
  ThreadList& list = List();
  std::lock_guard<std::recursive_mutex> guard(list.lock);
  list.counter.reset();
}

bool VdxWaitForThreads(const VdxThreadCounter& counter, DWORD timeoutMs, bool underLoaderLock) {
  ThreadList& list = List();
  DWORD waited = 0;
  while (counter && counter->load() > 0) {
    // Checked before each sleep, so time is rounded up to steps of 100: with a timeout of 250 the
    // call gives up after three sleeps, and with 0 it fails at once if a thread is still counted.
    if (waited >= timeoutMs) return false;
    VdxSleep(100);
    waited += 100;
  }
  if (underLoaderLock) return true;  // a thread cannot finish ending while the loader lock is held
  std::vector<HANDLE> handles;
  {
    std::lock_guard<std::recursive_mutex> guard(list.lock);
    // The swap takes over the handles of the exited list. Handles of live records are duplicated,
    // since a record may be deleted and close its own during the wait.
    handles.swap(list.exited);
    for (CVdxThread* t : list.records) {
      HANDLE h = nullptr;
      if (t->GetHandle() && DuplicateHandle(GetCurrentProcess(), t->GetHandle(), GetCurrentProcess(), &h, 0, FALSE,
                                            DUPLICATE_SAME_ACCESS))
        handles.push_back(h);
    }
  }
  bool ended = true;
  // The waits run without the list lock, because an ending thread may need it in ThreadStart. The
  // timeout applies to each handle separately.
  for (HANDLE h : handles) {
    if (WaitForSingleObject(h, timeoutMs) != WAIT_OBJECT_0) ended = false;
    CloseHandle(h);
  }
  return ended;
}

size_t VdxThreadListCount() {
  ThreadList& list = List();
  std::lock_guard<std::recursive_mutex> guard(list.lock);
  return list.records.size();
}

void VdxThreadListClear() {
  ThreadList& list = List();
  std::lock_guard<std::recursive_mutex> guard(list.lock);
  // The records are forgotten, not deleted, and their handles stay open until their destructors
  // run.
  list.records.clear();
  for (HANDLE h : list.exited) CloseHandle(h);
  list.exited.clear();
}
