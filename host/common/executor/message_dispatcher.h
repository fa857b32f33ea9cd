// Message ids mapped to handlers that run on one worker thread (an IndependentThreadExecutor): a
// message is posted (queued) or sent (queued and waited for; run at once when sent from a
// handler), and a repeating message calls its handler at a fixed delay until it is quit.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "independent_thread_executor.h"

// The members carry the names of two Win32 macros: a file that has included <windows.h> sees them
// undefined from here on (call the Win32 functions by their A or W names).
#ifdef PostMessage
#undef PostMessage
#endif
#ifdef SendMessage
#undef SendMessage
#endif

class MessageDispatcher {
 public:
  using Handler = std::function<void(uint8_t*, uint8_t*)>;
  using RepeatingHandler = std::function<void(uint32_t)>;

  MessageDispatcher();
  explicit MessageDispatcher(Zor::Thread::ExecutorClock& clock);  // the executor's clock (tests)
  ~MessageDispatcher();
  MessageDispatcher(const MessageDispatcher&) = delete;
  MessageDispatcher& operator=(const MessageDispatcher&) = delete;

  void RegisterHandler(uint32_t id, Handler handler);
  void RegisterRepeatingHandler(uint32_t id, RepeatingHandler handler);
  void PostMessage(uint32_t id, uint8_t* first, uint8_t* second);
  void SendMessage(uint32_t id, uint8_t* first, uint8_t* second);
  void PostRepeatingMessage(uint32_t id, int64_t intervalMs);
  void QuitRepeatingMessage(uint32_t id);
  bool Stop();
  bool StopKeepingQueue();
  bool StopNow();
  bool Clear();
  bool isActive();
  Zor::Thread::IndependentThreadExecutor::ThreadId GetThreadId();

 private:
  // The queued callable of a message, with the executor started; empty when the id has no handler.
  std::function<void()> Prepare(uint32_t id, uint8_t* first, uint8_t* second);

  std::mutex m_HandlerMutex;
  Zor::Thread::IndependentThreadExecutor m_Executor;
  std::map<uint32_t, Handler> m_Handlers;
  std::map<uint32_t, RepeatingHandler> m_RepeatingHandlers;
};
