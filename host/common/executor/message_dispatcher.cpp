#include "message_dispatcher.h"

MessageDispatcher::MessageDispatcher() {}

MessageDispatcher::MessageDispatcher(Zor::Thread::ExecutorClock& clock) : m_Executor(clock) {}

// The maps go first, then the executor, whose destructor discards what is queued and ends the worker.
MessageDispatcher::~MessageDispatcher() {}

void MessageDispatcher::RegisterHandler(uint32_t id, Handler handler) {
  std::lock_guard<std::mutex> g(m_HandlerMutex);
  m_Handlers[id] = std::move(handler);
}

void MessageDispatcher::RegisterRepeatingHandler(uint32_t id, RepeatingHandler handler) {
  std::lock_guard<std::mutex> g(m_HandlerMutex);
  m_RepeatingHandlers[id] = std::move(handler);
}

// The executor is started after the handler mutex is released: a start made while another thread
// stops the executor waits for that stop, and the handlers still to run before it may post.
std::function<void()> MessageDispatcher::Prepare(uint32_t id, uint8_t* first, uint8_t* second) {
  std::function<void()> bound;
  {
    std::lock_guard<std::mutex> g(m_HandlerMutex);
    auto it = m_Handlers.find(id);
    if (it == m_Handlers.end()) return bound;
    Handler handler = it->second;
    bound = [handler, first, second]() { handler(first, second); };
  }
  if (!m_Executor.isActive()) m_Executor.Start();
  return bound;
}

void MessageDispatcher::PostMessage(uint32_t id, uint8_t* first, uint8_t* second) {
  std::function<void()> bound = Prepare(id, first, second);
  if (bound) m_Executor.Queue(std::move(bound));
}

void MessageDispatcher::SendMessage(uint32_t id, uint8_t* first, uint8_t* second) {
  std::function<void()> bound = Prepare(id, first, second);
  if (bound) m_Executor.QueueAndWait(std::move(bound));
}

void MessageDispatcher::PostRepeatingMessage(uint32_t id, int64_t intervalMs) {
  std::function<void()> bound;
  {
    std::lock_guard<std::mutex> g(m_HandlerMutex);
    auto it = m_RepeatingHandlers.find(id);
    if (it == m_RepeatingHandlers.end()) return;
    RepeatingHandler handler = it->second;
    bound = [handler, id]() { handler(id); };
  }
  if (!m_Executor.isActive()) m_Executor.Start();
  m_Executor.QueueRepeating(std::move(bound), intervalMs * 1000000, id);
}

void MessageDispatcher::QuitRepeatingMessage(uint32_t id) { m_Executor.QuitRepeating(id); }

bool MessageDispatcher::Stop() {
  m_Executor.Stop();
  return m_Executor.Clear();
}

bool MessageDispatcher::StopKeepingQueue() { return m_Executor.Stop(); }

bool MessageDispatcher::StopNow() { return m_Executor.StopNow(); }

bool MessageDispatcher::Clear() { return m_Executor.Clear(); }

bool MessageDispatcher::isActive() { return m_Executor.isActive(); }

Zor::Thread::IndependentThreadExecutor::ThreadId MessageDispatcher::GetThreadId() { return m_Executor.GetThreadId(); }
