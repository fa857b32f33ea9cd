#include "vdx_message_queue.h"

#include <atomic>
#include <intrin.h>

#include "vdx_status_codes.h"

namespace {

void PeekSleep(DWORD ms) { Sleep(ms); }
std::atomic<void (*)(DWORD)> g_peekWait{&PeekSleep};
const DWORD kPeekInterval = 100;
// How long a waiter looks for the other side's hand-off before it sleeps: about 7 us at 3 GHz (the
// processor's cycle counter), at most so many looks.
const unsigned long long kLookCycles = 20000;
const int kMostLooks = 20000;
const DWORD kLockSpins = 4000;

class Lock {
 public:
  explicit Lock(CRITICAL_SECTION& section) : m_section(section) { EnterCriticalSection(&m_section); }
  ~Lock() { LeaveCriticalSection(&m_section); }

 private:
  CRITICAL_SECTION& m_section;
};

}  // namespace

void CVdxMessageQueue::SetPeekWait(void (*wait)(DWORD ms)) { g_peekWait = wait ? wait : &PeekSleep; }

CVdxMessageQueue::CVdxMessageQueue() {
  // A hand-off holds the lock for a few instructions: a short spin spares the other side a sleep.
  InitializeCriticalSectionAndSpinCount(&m_lock, kLockSpins);
  InitializeConditionVariable(&m_filled);
  InitializeConditionVariable(&m_free);
}

CVdxMessageQueue::~CVdxMessageQueue() {
  DeleteAll();
  // Whatever a queue never made usable holds (a sink never holds anything).
  while (CVdxMessage* message = RemoveHead()) delete message;
  DeleteCriticalSection(&m_lock);
}

int CVdxMessageQueue::Create(uint32_t capacity) {
  if (capacity == 0 || capacity > 0x7FFFFFFF) return 0;
  Lock guard(m_lock);
  m_capacity = capacity;
  WakeAllConditionVariable(&m_free);  // a writer waiting on a smaller capacity
  return 1;
}

void CVdxMessageQueue::SetSharedProcessor(bool shared) {
  Lock guard(m_lock);
  m_look = !shared;
  SetCriticalSectionSpinCount(&m_lock, shared ? 0 : kLockSpins);
}

int CVdxMessageQueue::GetCount() const {
  Lock guard(m_lock);
  return m_nCount;
}

bool CVdxMessageQueue::IsEmpty() const { return GetCount() == 0; }

template <class Ready>
bool CVdxMessageQueue::WaitFor(CONDITION_VARIABLE& condition, DWORD time, Ready ready) {
  if (m_capacity == 0) return false;  // never made usable: nothing can come
  if (ready()) return true;
  if (time == 0) return false;
  if (m_look && m_sleepers == 0) {
    // The other stage is awake (none sleeps on this queue, not even one woken a moment ago and
    // not yet running) and often puts or takes within microseconds on another processor:
    // looking for that first spares both threads a sleep and a wake in the system.
    const uint32_t seen = m_changes.load(std::memory_order_relaxed);
    LeaveCriticalSection(&m_lock);
    const unsigned long long until = __rdtsc() + kLookCycles;
    for (int look = 0; look < kMostLooks && m_changes.load(std::memory_order_acquire) == seen && __rdtsc() < until;
         ++look)
      YieldProcessor();
    EnterCriticalSection(&m_lock);
    if (ready()) return true;
  }
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    DWORD left = INFINITE;
    if (time != INFINITE) {
      const ULONGLONG spent = GetTickCount64() - start;
      if (spent >= time) return ready();
      left = DWORD(time - spent);
    }
    ++m_sleepers;
    SleepConditionVariableCS(&condition, &m_lock, left);
    --m_sleepers;
    if (ready()) return true;
  }
}

int CVdxMessageQueue::PutAt(CVdxMessage* message, DWORD time, bool head) {
  bool wake;
  {
    Lock guard(m_lock);
    if (!WaitFor(m_free, time, [this] { return m_capacity != 0 && uint32_t(m_nCount) < m_capacity; })) return 0;
    if (head)
      AddHead(message);
    else
      AddTail(message);
    m_changes.fetch_add(1, std::memory_order_release);
    wake = m_sleepers != 0;
  }
  // Woken after the lock is left, so that the reader does not wake only to wait for the lock.
  if (wake) WakeAllConditionVariable(&m_filled);
  return 1;
}

int CVdxMessageQueue::PutHead(CVdxMessage* message, DWORD time) { return PutAt(message, time, true); }

int CVdxMessageQueue::Put(CVdxMessage* message, DWORD time) { return PutAt(message, time, false); }

int CVdxMessageQueue::PutAll(CVdxMessageQueue* source, DWORD time) {
  if (!source) return 1;
  while (source->GetCount() > 0) {
    CVdxMessage* message = source->Get(time);
    if (!message) return 0;
    if (!Put(message, time)) {
      source->PutHead(message, 0);  // the message stays with its source
      return 0;
    }
  }
  return 1;
}

CVdxMessage* CVdxMessageQueue::Get(DWORD time) {
  CVdxMessage* message;
  bool wake;
  {
    Lock guard(m_lock);
    if (!WaitFor(m_filled, time, [this] { return m_capacity != 0 && m_pHead != nullptr; })) return nullptr;
    if (m_cursor == m_pHead) m_cursor = nullptr;
    message = RemoveHead();
    m_changes.fetch_add(1, std::memory_order_release);
    wake = m_sleepers != 0;
  }
  if (wake) WakeAllConditionVariable(&m_free);
  return message;
}

CVdxMessage* CVdxMessageQueue::Peek(DWORD time) {
  for (;;) {
    {
      Lock guard(m_lock);
      if (m_pHead) return m_pHead->element;
    }
    if (time == 0) return nullptr;
    g_peekWait.load()(kPeekInterval);
    if (time != INFINITE) time -= time < kPeekInterval ? time : kPeekInterval;
  }
}

CVdxMessage* CVdxMessageQueue::FindFirst(int32_t type) {
  Lock guard(m_lock);
  m_cursor = nullptr;
  for (Node* n = m_pHead; n; n = n->pNext) {
    if (n->element->GetType() == type) {
      m_cursor = n;
      return n->element;
    }
  }
  return nullptr;
}

CVdxMessage* CVdxMessageQueue::FindNext(int32_t type) {
  Lock guard(m_lock);
  // After a search that found nothing the walk starts behind the head.
  Node* start = m_cursor ? m_cursor->pNext : (m_pHead ? m_pHead->pNext : nullptr);
  for (Node* n = start; n; n = n->pNext) {
    if (n->element->GetType() == type) {
      m_cursor = n;
      return n->element;
    }
  }
  return nullptr;
}

bool CVdxMessageQueue::UseVal(int32_t id, const std::function<void(CVdxMessage&)>& use) {
  Lock guard(m_lock);
  CVdxMessage* message = FindVal(id);
  if (!message) return false;
  use(*message);
  return true;
}

CVdxMessage* CVdxMessageQueue::FindVal(int32_t id) {
  Lock guard(m_lock);
  for (Node* n = m_pHead; n; n = n->pNext) {
    const int32_t type = n->element->GetType();
    if (type < MSG_VAL || type > MSG_VAL_SETTING) continue;
    const CVdxVal* value = n->element->GetVal();
    if (value && value->GetId() == id) {
      m_cursor = n;
      return n->element;
    }
  }
  return nullptr;
}

int CVdxMessageQueue::CreateQueueCopy(CVdxMessageQueue* source) {
  DeleteAll();
  if (!source || !Create(source->m_capacity)) throw int(VDX_NOMEM);
  Lock guard(source->m_lock);
  for (Node* n = source->m_pHead; n; n = n->pNext) {
    CVdxMessage* copy = n->element->CreateCopy();
    if (!copy) throw int(VDX_NOMEM);
    Put(copy, INFINITE);
  }
  return 1;
}

void CVdxMessageQueue::DeleteAll() {
  while (GetCount() > 0) {
    CVdxMessage* message = Get(INFINITE);
    delete message;
  }
}

int CGarbageQueue::Put(CVdxMessage* message, DWORD) {
  if (message && message->GetType() == MSG_ERROR) m_lastError = static_cast<CVdxMessageError*>(message)->GetCode();
  delete message;
  return 1;
}

int CGarbageQueue::PutAll(CVdxMessageQueue* source, DWORD) {
  if (source) source->DeleteAll();
  return 1;
}

int CExceptDataAndMessage::Put(CVdxMessage* message, DWORD time) {
  if (!message) return 1;
  const int32_t type = message->GetType();
  if (type == MSG_START || (type >= MSG_PAGE_START && type <= MSG_HANDLE)) {
    delete message;
    return 1;
  }
  if (type == MSG_END) {
    DeleteAll();
    delete message;
    return 1;
  }
  return CVdxMessageQueue::Put(message, time);
}
