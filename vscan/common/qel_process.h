// The base of every stage of the layer's image pipeline: pops messages from its input queue,
// hands each to the handler of its type and by default forwards it to its output queue.
#pragma once
#include <atomic>
#include <cstdint>
#include <thread>

#include "qel_msg.h"

namespace vsl {

class CQelProcess {
 public:
  CQelProcess(CQelQueue* inQueue, CQelQueue* outQueue) : inQueue(inQueue), outQueue(outQueue) {}
  virtual ~CQelProcess() = default;
  CQelProcess(const CQelProcess&) = delete;
  CQelProcess& operator=(const CQelProcess&) = delete;

  // Dispatches until the end of the batch or until nothing can be popped; an exception ends the
  // batch for the later stages (UnknownErrorProcess).
  virtual void Run();
  virtual void Reset() { error = false; ended = false; }
  virtual void OnBatchStart(CQelMsg* m) { Forward(m); }
  virtual void OnImageStart(CQelMsg* m) { error = false; Forward(m); }
  virtual void OnImageData(CQelMsg* m) { Forward(m); }
  virtual void OnImages(CQelMsg* m) { Forward(m); }
  virtual void OnImageDone(CQelMsg* m) { Forward(m); }
  virtual void OnDocDone(CQelMsg* m) { Forward(m); }
  virtual void OnBatchDone(CQelMsg* m) { ended = true; Forward(m); }
  virtual void OnError(CQelMsg* m) { Forward(m); }
  virtual void OnNextInformation(CQelMsg* m) { Forward(m); }
  virtual void OnNextPage(CQelMsg* m) { Forward(m); }
  virtual void OnPointer(CQelMsg* m) { Forward(m); }
  virtual void OnTagLong(CQelMsg* m) { Forward(m); }
  virtual void OnAbort(CQelMsg* m);
  virtual void OnSemaphore(CQelMsg* m) { Forward(m); }
  virtual CQelMsg* PopMessage();

  // The type of the message handled, or 9 when none could be popped.
  int Dispatch();
  bool IsEnd() const { return error || ended; }
  void SkipToBatchDone();
  void UnknownErrorProcess();

  CQelQueue* inQueue;
  CQelQueue* outQueue;
  int32_t side = 0;
  int32_t status = 0;
  bool error = false;
  bool ended = true;
  bool imageDone = false;
  bool nextPage = false;
  // How long a pop or a forward waits (the pipeline waits without limit; a stopping owner
  // cancels the queues instead).
  uint32_t waitMs = CQelQueue::kInfinite;

 protected:
  // Pushes into the output queue; a message that cannot be pushed is deleted.
  void Forward(CQelMsg* m);
  // The same, answering whether the message went on (false for a null message).
  bool Push(CQelMsg* m);
  // An error message with sense 7/01/00 for the later stages.
  void SendInnerError();
};

// Runs one process's Run on a thread of its own and joins it. Stop cancels the process's two
// queues, so a stage blocked on a full or empty queue returns, and then joins.
class CQelProcessThread {
 public:
  CQelProcessThread() = default;
  ~CQelProcessThread() { Stop(); }
  CQelProcessThread(const CQelProcessThread&) = delete;
  CQelProcessThread& operator=(const CQelProcessThread&) = delete;

  bool Start(CQelProcess& process);
  // Waits for Run to return by itself (the batch ended).
  void Join();
  void Stop();
  bool IsRunning() const { return m_running.load(); }

 private:
  std::thread m_thread;
  CQelProcess* m_process = nullptr;
  std::atomic<bool> m_running{false};
};

}  // namespace vsl
