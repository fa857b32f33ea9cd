// The bounded, blocking, thread-safe FIFO of message pointers that joins two pipeline stages:
// a critical section guards the list and the find cursor; a reader waits on the "filled"
// condition for a queued message, a writer on the "free" one for an empty place. The waits are
// the process's own (no system object per message: a hand-off between two stages costs no
// round trip through the system when nobody has to wait; unless both sides share a processor, a
// waiter looks for the other side for a few microseconds before it sleeps; a sleeper is woken
// after the lock is left).
// Times are milliseconds; -1 (INFINITE) waits without limit.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>

#include "qel_list.h"
#include "vdx_message.h"

class CVdxMessageQueue : public CQelList<CVdxMessage*> {
 public:
  CVdxMessageQueue();
  ~CVdxMessageQueue() override;  // deletes every queued message

  // Makes the queue usable with `capacity` places: 1, or 0 for a capacity of 0 or above 2^31-1.
  int Create(uint32_t capacity);

  int GetCount() const override;
  bool IsEmpty() const override;
  virtual int PutHead(CVdxMessage* message, DWORD time);
  virtual int PutAll(CVdxMessageQueue* source, DWORD time);
  virtual int Put(CVdxMessage* message, DWORD time);
  virtual CVdxMessage* Get(DWORD time);
  virtual CVdxMessage* Peek(DWORD time);
  virtual CVdxMessage* FindFirst(int32_t type);
  virtual CVdxMessage* FindNext(int32_t type);
  virtual CVdxMessage* FindVal(int32_t id);
  // Runs `use` on the first value message with that id while the list is locked, so that a
  // thread emptying the queue cannot delete the message meanwhile: false when there is none.
  bool UseVal(int32_t id, const std::function<void(CVdxMessage&)>& use);
  // Gives this queue the source's capacity and a copy of each of its messages, in order. A
  // message that cannot be copied throws 26: a replay must not lose part of a page.
  virtual int CreateQueueCopy(CVdxMessageQueue* source);

  // Takes and deletes every queued message.
  void DeleteAll();
  uint32_t GetCapacity() const { return m_capacity; }

  // Says whether the stages on both sides run on one processor. Then a waiter sleeps at once and
  // the lock does not spin: looking for the other side would only keep it from running.
  void SetSharedProcessor(bool shared);

  // The 100 ms wait between two looks of Peek (tests count the waits instead); null restores it.
  static void SetPeekWait(void (*wait)(DWORD ms));

 protected:
  int PutAt(CVdxMessage* message, DWORD time, bool head);

 private:
  // Waits on `condition` (the lock held) until `ready` holds or `time` has passed: false then.
  template <class Ready>
  bool WaitFor(CONDITION_VARIABLE& condition, DWORD time, Ready ready);

  mutable CRITICAL_SECTION m_lock;
  CONDITION_VARIABLE m_filled;
  CONDITION_VARIABLE m_free;
  Node* m_cursor = nullptr;
  uint32_t m_capacity = 0;
  int m_sleepers = 0;                  // threads asleep in WaitFor, on either condition
  bool m_look = true;                  // a waiter looks for the other side before it sleeps
  std::atomic<uint32_t> m_changes{0};  // counts the puts and takes, for a waiter's look
};

// A sink: deletes whatever is put into it, remembering the code of the last error message.
class CGarbageQueue : public CVdxMessageQueue {
 public:
  int Put(CVdxMessage* message, DWORD time) override;
  int PutAll(CVdxMessageQueue* source, DWORD time) override;
  int32_t GetLastErrorCode() const { return m_lastError; }

 private:
  int32_t m_lastError = 0;
};

// Keeps only error and value messages; an end marker empties it.
class CExceptDataAndMessage : public CVdxMessageQueue {
 public:
  int Put(CVdxMessage* message, DWORD time) override;
};

// Capacities of the pipeline's queues.
enum : uint32_t {
  VDX_QUEUE_SCAN = 128,
  VDX_QUEUE_ASSEMBLY = 32,
  VDX_QUEUE_DUPLEX = 1,
  VDX_QUEUE_FILTER = 32,
  VDX_QUEUE_ASSURANCE = 1,
  VDX_QUEUE_SAVE = 32,
  VDX_QUEUE_HOLDING = 268435455,
  VDX_QUEUE_VALUES = 2147483647,
};
