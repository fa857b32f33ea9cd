/*
 * Hands heap-allocated messages from one worker thread to the next and records the ones still
 * alive. The CQelMsg constructor and destructor enter and remove the object in one process-wide
 * registry, which the leak report empties. A queue is a deque behind a critical section, with one
 * condition variable for arriving items and one for freed slots. Create must set a capacity before
 * Push or Pop can succeed; a message belongs to the queue from a successful push until it is
 * popped.
 */
#include "qel_msg.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "qel_trace.h"

namespace vsl {

namespace {

// The registry is touched by every thread for one insertion or removal at a time (a waiting
// thread sleeps: a spinning one would burn its whole time slice behind a holder that lost the
// processor).
class LiveMessages {
 public:
  LiveMessages() { InitializeCriticalSection(&m_lock); }
  void Add(const CQelMsg* m) {
    Hold h(m_lock);
    m_list.push_back(m);
  }
  void Remove(const CQelMsg* m) {
    Hold h(m_lock);
    m_list.erase(std::remove(m_list.begin(), m_list.end(), m), m_list.end());
  }
  size_t Count() {
    Hold h(m_lock);
    return m_list.size();
  }
  // Swapping the list out leaves the registry empty, so a message destroyed after the report finds
  // no entry and Remove does nothing.
  std::vector<const CQelMsg*> Take() {
    Hold h(m_lock);
    std::vector<const CQelMsg*> all;
    all.swap(m_list);
    return all;
  }

 private:
  struct Hold {
    explicit Hold(CRITICAL_SECTION& lock) : lock(lock) { EnterCriticalSection(&lock); }
    ~Hold() { LeaveCriticalSection(&lock); }
    CRITICAL_SECTION& lock;
  };
  CRITICAL_SECTION m_lock;
  std::vector<const CQelMsg*> m_list;
};

LiveMessages& Registry() {
  static LiveMessages* registry = new LiveMessages;  // outlives every static message holder
  return *registry;
}

}  // namespace

CQelMsg::CQelMsg(int type) : type(type) { Registry().Add(this); }
CQelMsg::~CQelMsg() { Registry().Remove(this); }

size_t LiveMessageCount() { return Registry().Count(); }

void ReportLeakedMessages(FILE* out) {
  for (const CQelMsg* m : Registry().Take())
    if (out) std::fprintf(out, "LeakMessage : %d\n", m->GetType());
  if (out) std::fflush(out);
}

// ---- Queues ----

struct CQelQueue::Sync {
  CRITICAL_SECTION lock;
  CONDITION_VARIABLE items, slots;
  Sync() {
    InitializeCriticalSection(&lock);
    InitializeConditionVariable(&items);
    InitializeConditionVariable(&slots);
  }
  ~Sync() { DeleteCriticalSection(&lock); }
};

namespace {

class Hold {
 public:
  explicit Hold(CRITICAL_SECTION& lock) : m_lock(lock) { EnterCriticalSection(&m_lock); }
  ~Hold() { LeaveCriticalSection(&m_lock); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  CRITICAL_SECTION& m_lock;
};

// Waits on `condition` (the lock held) until `ready` holds or the time-out has passed: false then.
template <class Ready>
bool WaitFor(CONDITION_VARIABLE& condition, CRITICAL_SECTION& lock, uint32_t timeoutMs, Ready ready) {
  // The condition is tested before the time-out, so a time-out of 0 still succeeds when an item or
  // a slot is there already.
  if (ready()) return true;
  if (timeoutMs == 0) return false;
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    DWORD left = INFINITE;
    if (timeoutMs != CQelQueue::kInfinite) {
      // A further round waits only for what is left: with a time-out of 100 ms and a wake-up after
      // 30 ms that brought nothing, the next sleep is at most 70 ms.
      const ULONGLONG spent = GetTickCount64() - start;
      if (spent >= timeoutMs) return ready();
      left = DWORD(timeoutMs - spent);
    }
    // The lock is released during the sleep and held again on return. The result is ignored
    // because the loop tests the condition and the clock itself, also after a spurious wake-up.
    SleepConditionVariableCS(&condition, &lock, left);
    if (ready()) return true;
  }
}

}  // namespace

CQelQueue::CQelQueue() : m_sync(new Sync) {}

// Messages still queued belong to the queue and die with it. The lock is not taken, so the worker
// threads must be done with the queue by now.
CQelQueue::~CQelQueue() {
  for (CQelMsg* m : m_queue) delete m;
}

bool CQelQueue::Create(unsigned n) {
  if (n == 0) return false;
  Hold hold(m_sync->lock);
  m_capacity = n;
  m_cancelled = false;
  return true;
}

void CQelQueue::Cancel() {
  Hold hold(m_sync->lock);
  m_cancelled = true;
  WakeAllConditionVariable(&m_sync->items);
  WakeAllConditionVariable(&m_sync->slots);
}

void CQelQueue::Resume() {
  Hold hold(m_sync->lock);
  m_cancelled = false;
}

bool CQelQueue::IsCancelled() const {
  Hold hold(m_sync->lock);
  return m_cancelled;
}

size_t CQelQueue::Count() const {
  Hold hold(m_sync->lock);
  return m_queue.size();
}

bool CQelQueue::Pop(CQelMsg** message, uint32_t timeoutMs) {
  if (!message) return false;
  Hold hold(m_sync->lock);
  if (m_capacity == 0) return false;
  // The wait also ends on a cancel, so the flag is tested again: a cancelled queue hands out
  // nothing, even when messages are still in it.
  if (!WaitFor(m_sync->items, m_sync->lock, timeoutMs, [this] { return m_cancelled || !m_queue.empty(); }) ||
      m_cancelled)
    return false;
  *message = m_queue.front();
  m_queue.pop_front();
  WakeAllConditionVariable(&m_sync->slots);
  return true;
}

bool CQelQueue::Insert(CQelMsg* message, uint32_t timeoutMs, bool atFront) {
  Hold hold(m_sync->lock);
  if (m_capacity == 0) return false;
  if (!WaitFor(m_sync->slots, m_sync->lock, timeoutMs, [this] { return m_cancelled || m_queue.size() < m_capacity; }) ||
      m_cancelled)
    return false;
  if (atFront) {
    m_queue.push_front(message);
  } else {
    m_queue.push_back(message);
  }
  WakeAllConditionVariable(&m_sync->items);
  return true;
}

bool CQelQueue::Push(CQelMsg* message, uint32_t timeoutMs) { return Insert(message, timeoutMs, false); }
bool CQelQueue::PushTop(CQelMsg* message, uint32_t timeoutMs) { return Insert(message, timeoutMs, true); }

bool CQelMsgQueue::Pop(CQelMsg** message, uint32_t timeoutMs) {
  CQelMsg* popped = nullptr;
  bool ok = CQelQueue::Pop(&popped, timeoutMs);
  if (QelTraceEnabled()) GetTraceLog()->DumpMessage("Pop", popped);
  if (ok) *message = popped;
  return ok;
}

bool CQelMsgQueue::Push(CQelMsg* message, uint32_t timeoutMs) {
  bool abort = message && message->GetType() == QEL_MSG_ABORT;
  // Traced before the insertion, because once queued the message may be popped and deleted by
  // another thread at once.
  if (QelTraceEnabled()) GetTraceLog()->DumpMessage(abort ? "PushTop" : "Push", message);
  return Insert(message, timeoutMs, abort);
}

// Answers true so that the sender counts the message as handed over and does not delete it a
// second time.
bool CQelMsgNullQueue::Push(CQelMsg* message, uint32_t) {
  delete message;
  return true;
}

}  // namespace vsl
