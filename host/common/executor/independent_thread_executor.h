// One worker thread that runs queued callables one at a time, the earliest due first (among equal
// due times the first queued), with waits, timed tasks and fixed-delay repeats. Every step is
// traced into the executor's enciphered log.
//
// The executor's state lives apart from the object and is shared with its worker, so an executor
// may be destroyed by a task running on its own worker. A waiter whose task is discarded is
// released, an exception escaping a task is logged and handed to a waiting caller, and a `Start`
// made while another thread stops the executor waits for that stop to end.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace Zor {
namespace Thread {

// The executor's clock and timed wait, replaceable for tests. Time points and durations are signed
// nanosecond counts.
class ExecutorClock {
 public:
  virtual ~ExecutorClock() = default;
  virtual int64_t Now() = 0;
  // Waits on `cv` (whose mutex `lock` holds) until it is notified or the clock reaches `due`;
  // returns at once when `due` has passed. `kForever` waits for a notification alone.
  virtual void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int64_t due) = 0;
  static const int64_t kForever = INT64_MAX;
};

// The performance-counter clock and the condition variable's own timed wait.
ExecutorClock& SystemExecutorClock();

class IndependentThreadExecutor {
 public:
  using Function = std::function<void()>;
  using ThreadId = uint32_t;  // the system's thread id; 0 for none

  static const int64_t kMinimumRepeatDelay = 10000000;  // 10 ms

  IndependentThreadExecutor();
  explicit IndependentThreadExecutor(ExecutorClock& clock);
  ~IndependentThreadExecutor();
  IndependentThreadExecutor(const IndependentThreadExecutor&) = delete;
  IndependentThreadExecutor& operator=(const IndependentThreadExecutor&) = delete;

  bool Start();
  bool Stop();
  bool StopNow();
  bool isActive();
  bool Clear();

  void Queue(Function function);
  void QueueAndWait(Function function);
  void QueueAndWaitFor(Function function, int64_t duration);
  void QueueAndWaitUntil(Function function, int64_t timePoint);
  bool QueueRepeating(Function function, int64_t delay, uint32_t id);
  void QuitRepeating(uint32_t id);

  ThreadId GetThreadId();

  struct State;

 private:
  std::shared_ptr<State> m_State;
};

// The nanosecond reading of the performance counter.
int64_t PerformanceCounterNanoseconds();

}  // namespace Thread
}  // namespace Zor
