/*
 * Starts the driver's threads, lists a record for each, and suspends, resumes or reprioritizes
 * them as a group. VdxCreateThread makes the record, which lists itself, and starts the thread
 * suspended so that its handle and id are stored before it runs. Each thread holds the counter
 * that was current at its creation and lowers it after its routine. VdxWaitForThreads first polls
 * such a counter and then waits on the handles of the listed threads.
 */
#include "vdx_thread.h"

#include <process.h>

#include <algorithm>
#include <list>

#include "driver_module.h"
#include "vdx_log.h"

// The registry list of thread records; touched only under its own lock.
class CVdxThreadList {
 public:
  void Add(CVdxThread* record) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    records.push_back(record);
  }
  // Unlinks the first node of `record`; a record not listed is left alone.
  void Remove(CVdxThread* record) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    auto found = std::find(records.begin(), records.end(), record);
    if (found != records.end()) records.erase(found);
  }

  // Recursive because VdxCreateThread holds it while the record's constructor takes it again in
  // Add.
  std::recursive_mutex lock;
  std::list<CVdxThread*> records;
  // While this is set, new threads start at tempPriorityValue; their records still keep the
  // priority asked for, which VdxRestoreThreadPriority applies later.
  bool tempPriority = false;
  int tempPriorityValue = 0;
  VdxThreadCounter counter;
};

namespace {

CVdxThreadList& List() {
  static CVdxThreadList* list = new CVdxThreadList;  // outlives every thread that may still touch it
  return *list;
}

}  // namespace

CVdxThread::CVdxThread(VDXTHREADPROC routine, void* argument, int priority, bool deleteOnExit)
    : m_routine(routine), m_argument(argument), m_deleteOnExit(deleteOnExit), m_priority(priority) {
  List().Add(this);
}

CVdxThread::~CVdxThread() {
  List().Remove(this);
  if (m_handle) CloseHandle(m_handle);
}

bool CVdxThread::Resume() { return m_handle && ResumeThread(m_handle) != DWORD(-1); }

unsigned __stdcall CVdxThread::ThreadStart(void* argument) {
  CVdxThread* record = static_cast<CVdxThread*>(argument);
  DWORD id = GetCurrentThreadId();
  if (VdxLogEnabled()) VdxLogPrintf("Thread Proc Start(%8X)\n", unsigned(id));
  // The counter and the module reference are copied to locals because the record may be deleted
  // before they are used.
  VdxThreadCounter counter = record->m_counter;  // counted since its creation
  HMODULE pin = record->m_pin;
  DWORD result = 0;
  // An exception from the routine stops here and the thread exits with 0, so the steps below run
  // in either case.
  try {
    record->m_runningThreadId = id;
    result = record->m_routine(record->m_argument);
  } catch (...) {
  }
  // The record leaves the registry and closes its handle; the module reference keeps the code
  // mapped for the few steps the thread still takes.
  if (record->m_deleteOnExit) delete record;
  if (VdxLogEnabled()) VdxLogPrintf("Terminate Thread (%8X)asdfa\n", unsigned(id));
  // Lowered after the delete above, so a self-deleting record has already left the list when a
  // waiter sees the count fall.
  if (counter) --*counter;
  // FreeLibraryAndExitThread does not return and runs no destructors, so this share must be
  // dropped by hand.
  counter.reset();
  // The module reference is dropped by the call that ends the thread, so that no code of the
  // library runs after it: a caller that freed the library mid-batch unloads it only now.
  if (pin) FreeLibraryAndExitThread(pin, result);
  return result;
}

CVdxThread* VdxCreateThread(VDXTHREADPROC routine, void* argument, int priority, SIZE_T stackSize,
                            DWORD creationFlags, LPSECURITY_ATTRIBUTES security, bool deleteOnExit) {
  CVdxThreadList& list = List();
  // Held until the return: a self-deleting thread that finishes early blocks in Remove, so its
  // record stays valid while the fields below are filled in.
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
  // Always created suspended; the caller's own flag decides below whether the thread is resumed
  // here or later through Resume.
  uintptr_t handle = _beginthreadex(security, unsigned(stackSize), &CVdxThread::ThreadStart, record,
                                    creationFlags | CREATE_SUSPENDED, &id);
  // ThreadStart will never run for this record, so its count and module reference are undone here.
  // The caller must delete the record, even one marked deleteOnExit.
  if (!handle) {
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
  CVdxThreadList& list = List();
  std::lock_guard<std::recursive_mutex> guard(list.lock);
  DWORD self = GetCurrentThreadId();
  // The calling thread is skipped, or it would stop itself while holding the lock. Windows counts
  // suspensions, so each call needs a matching VdxResumeThreads.
  for (CVdxThread* t : list.records)
    if (t->GetHandle() && t->GetThreadId() != self) SuspendThread(t->GetHandle());
}

void VdxResumeThreads() {
  if (VdxLogEnabled()) VdxLogPrintf("VdxResumeThreads\n");
  CVdxThreadList& list = List();
  std::lock_guard<std::recursive_mutex> guard(list.lock);
  DWORD self = GetCurrentThreadId();
  for (CVdxThread* t : list.records)
    if (t->GetHandle() && t->GetThreadId() != self) ResumeThread(t->GetHandle());
}

void VdxSetThreadPriorityTemp(int priority) {
  if (VdxLogEnabled()) VdxLogPrintf("VdxSetThreadPriorityTemp\n");
  CVdxThreadList& list = List();
  std::lock_guard<std::recursive_mutex> guard(list.lock);
  DWORD self = GetCurrentThreadId();
  // The records' own priorities stay untouched, so that they can be restored.
  for (CVdxThread* t : list.records)
    if (t->GetHandle() && t->GetThreadId() != self) SetThreadPriority(t->GetHandle(), priority);
  list.tempPriorityValue = priority;
  list.tempPriority = true;
}

void VdxRestoreThreadPriority() {
  if (VdxLogEnabled()) VdxLogPrintf("VdxRestoreThreadPriority\n");
  CVdxThreadList& list = List();
  std::lock_guard<std::recursive_mutex> guard(list.lock);
  DWORD self = GetCurrentThreadId();
  for (CVdxThread* t : list.records)
    if (t->GetHandle() && t->GetThreadId() != self) SetThreadPriority(t->GetHandle(), t->GetPriority());
  list.tempPriority = false;
}

void VdxSetThreadRelativePriority(int delta) {
  if (VdxLogEnabled()) VdxLogPrintf("VdxSetThreadRelativePriority\n");
  CVdxThreadList& list = List();
  std::lock_guard<std::recursive_mutex> guard(list.lock);
  for (CVdxThread* t : list.records) {
    if (!t->GetHandle()) continue;
    // Starts from the live priority, not the stored one, and stores the sum: a live 1 with a delta
    // of -2 becomes -1. The calling thread is included here.
    int priority = GetThreadPriority(t->GetHandle()) + delta;
    SetThreadPriority(t->GetHandle(), priority);
    t->m_priority = priority;
  }
}

VdxThreadCounter VdxNewThreadCounter() {
  CVdxThreadList& list = List();
  std::lock_guard<std::recursive_mutex> guard(list.lock);
  // Threads already running keep the counter they were created with, so an earlier counter can
  // still be waited on.
  list.counter = std::make_shared<std::atomic<long>>(0);
  return list.counter;
}

VdxThreadCounter VdxCurrentThreadCounter() {
  CVdxThreadList& list = List();
  std::lock_guard<std::recursive_mutex> guard(list.lock);
  return list.counter;
}

void VdxForgetThreadCounter() {
  CVdxThreadList& list = List();
  std::lock_guard<std::recursive_mutex> guard(list.lock);
  // Threads created from here on are not counted until a new counter is made.
  list.counter.reset();
}

bool VdxWaitForThreads(const VdxThreadCounter& counter, DWORD timeoutMs, bool underLoaderLock) {
  CVdxThreadList& list = List();
  DWORD waited = 0;
  while (counter && counter->load() > 0) {
    // The limit is checked before each sleep: 250 ms allows three sleeps, and 0 fails at once if a
    // thread is still counted. A null counter skips the polling.
    if (waited >= timeoutMs) return false;
    VdxSleep(100);
    waited += 100;
  }
  if (underLoaderLock) return true;  // a thread cannot finish ending while the loader lock is held
  // Duplicates stay valid when a thread closes its own handle. They are waited on outside the
  // lock, because an ending thread may need it to unlist its record.
  std::vector<HANDLE> handles;
  {
    std::lock_guard<std::recursive_mutex> guard(list.lock);
    for (CVdxThread* t : list.records) {
      HANDLE h = nullptr;
      if (t->GetHandle() && DuplicateHandle(GetCurrentProcess(), t->GetHandle(), GetCurrentProcess(), &h, 0, FALSE,
                                            DUPLICATE_SAME_ACCESS))
        handles.push_back(h);
    }
  }
  bool ended = true;
  for (HANDLE h : handles) {
    if (WaitForSingleObject(h, timeoutMs) != WAIT_OBJECT_0) ended = false;
    CloseHandle(h);
  }
  return ended;
}

size_t VdxThreadListCount() {
  CVdxThreadList& list = List();
  std::lock_guard<std::recursive_mutex> guard(list.lock);
  return list.records.size();
}

void VdxThreadListClear() {
  CVdxThreadList& list = List();
  std::lock_guard<std::recursive_mutex> guard(list.lock);
  // A record deleted after this is no longer found by Remove, which accepts that.
  list.records.clear();
}
