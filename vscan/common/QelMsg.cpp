/*
 * Keeps a process-wide list of living messages and hands message pointers between threads through
 * bounded queues. A message joins the list when built and leaves it when destroyed, so what
 * remains can be reported as leaked. Push waits for a free slot and Pop for a message, and each
 * wakes the other side; Cancel ends both waits. While the capacity is 0 both refuse at once, so
 * Create comes first. A queue deletes the messages still in it when it is destroyed.
 */
#include "QelMsg.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "QelTrace.h"

namespace vsl {

namespace {

// The registry is touched by every thread for one insertion or removal at a time.
class LiveMessages {
 public:
  void Add(const CQelMsg* m) {
    Hold h(m_flag);
    m_list.push_back(m);
  }
  void Remove(const CQelMsg* m) {
    Hold h(m_flag);
    m_list.erase(std::remove(m_list.begin(), m_list.end(), m), m_list.end());
  }
  size_t Count() {
    Hold h(m_flag);
    return m_list.size();
  }
  std::vector<const CQelMsg*> Take() {
    Hold h(m_flag);
    std::vector<const CQelMsg*> all;
    // The swap empties the list, so a message is reported once. Its later Remove finds nothing and
    // does no harm.
    all.swap(m_list);
    return all;
  }

 private:
  // A spin lock that is not recursive: a method holding it must not call another that takes it.
  struct Hold {
    explicit Hold(std::atomic<uint32_t>& f) : flag(f) {
      while (flag.exchange(1, std::memory_order_acquire) != 0) {
      }
    }
    ~Hold() { flag.store(0, std::memory_order_release); }
    std::atomic<uint32_t>& flag;
  };
  std::atomic<uint32_t> m_flag{0};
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
  // The messages are read after the lock is released, so no other thread may be deleting them now.
  for (const CQelMsg* m : Registry().Take())
    if (out) std::fprintf(out, "LeakMessage : %d\n", m->GetType());
  if (out) std::fflush(out);
}

// ---- Queues ----

CQelQueue::~CQelQueue() {
  for (CQelMsg* m : m_queue) delete m;
}

bool CQelQueue::Create(unsigned n) {
  if (n == 0) return false;
  std::lock_guard<std::mutex> hold(m_lock);
  m_capacity = n;
  m_cancelled = false;
  return true;
}

void CQelQueue::Cancel() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // Set under the lock so that a waiter cannot miss it between its check and its sleep. Queued
    // messages stay and can be popped after Resume.
    m_cancelled = true;
  }
  m_items.notify_all();
  m_slots.notify_all();
}

void CQelQueue::Resume() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_cancelled = false;
}

bool CQelQueue::IsCancelled() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_cancelled;
}

size_t CQelQueue::Count() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_queue.size();
}

namespace {
template <class Pred>
bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t timeoutMs, Pred ready) {
  if (timeoutMs == CQelQueue::kInfinite) {
    cv.wait(lock, ready);
    return true;
  }
  return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
}
}  // namespace

bool CQelQueue::Pop(CQelMsg** message, uint32_t timeoutMs) {
  if (!message) return false;
  std::unique_lock<std::mutex> lock(m_lock);
  if (m_capacity == 0) return false;
  // Cancellation wins even when messages are waiting.
  if (!WaitFor(m_items, lock, timeoutMs, [this] { return m_cancelled || !m_queue.empty(); }) || m_cancelled)
    return false;
  *message = m_queue.front();
  m_queue.pop_front();
  lock.unlock();
  m_slots.notify_one();
  return true;
}

// On false the message was not queued and still belongs to the caller.
bool CQelQueue::Insert(CQelMsg* message, uint32_t timeoutMs, bool atFront) {
  std::unique_lock<std::mutex> lock(m_lock);
  if (m_capacity == 0) return false;
  if (!WaitFor(m_slots, lock, timeoutMs, [this] { return m_cancelled || m_queue.size() < m_capacity; }) ||
      m_cancelled)
    return false;
  if (atFront) {
    m_queue.push_front(message);
  } else {
    m_queue.push_back(message);
  }
  lock.unlock();
  m_items.notify_one();
  return true;
}

bool CQelQueue::Push(CQelMsg* message, uint32_t timeoutMs) { return Insert(message, timeoutMs, false); }
bool CQelQueue::PushTop(CQelMsg* message, uint32_t timeoutMs) { return Insert(message, timeoutMs, true); }

bool CQelMsgQueue::Pop(CQelMsg** message, uint32_t timeoutMs) {
  // A local takes the result, so the caller's pointer is left alone on failure.
  CQelMsg* popped = nullptr;
  bool ok = CQelQueue::Pop(&popped, timeoutMs);
  if (QelTraceEnabled()) GetTraceLog()->DumpMessage("Pop", popped);
  if (ok) *message = popped;
  return ok;
}

bool CQelMsgQueue::Push(CQelMsg* message, uint32_t timeoutMs) {
  // An abort overtakes everything queued, but in a full queue it still waits for a slot.
  bool abort = message && message->GetType() == QEL_MSG_ABORT;
  if (QelTraceEnabled()) GetTraceLog()->DumpMessage(abort ? "PushTop" : "Push", message);
  return Insert(message, timeoutMs, abort);
}

bool CQelMsgNullQueue::Push(CQelMsg* message, uint32_t) {
  // Success means the message is already deleted, so the caller must not touch it again.
  delete message;
  return true;
}

}  // namespace vsl
