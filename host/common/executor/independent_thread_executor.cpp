/*
 * Runs queued functions one after another on a single worker thread, each when its due time has
 * come. Callers append elements to the queue of a shared State under its mutex and wake the
 * worker, which waits on the clock for the earliest element and runs it with the mutex released.
 * Stopping and joining are coordinated through the flags and the count of outside stops in the
 * State. Worker and executor both hold the State, so it outlives whichever goes first. Tasks
 * queued while no worker runs stay in the queue for the next Start.
 */
#include "independent_thread_executor.h"

#include <windows.h>
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

#include "log_setup.h"
#include "log_time.h"

namespace Zor {
namespace Thread {

namespace {

// The executor's enciphered log ("UMemVw"), in the executor's group of call depths. Constructed
// before the other static objects of the module, so it is registered, and set up, first.
LogContext g_ExecutorLog __attribute__((init_priority(101)))(LogSetupKind::Encrypted, LogGroup::Executor);

Logger& Log() { return g_ExecutorLog.GetLogger(); }

#define KT_TRACE_NAME(op) "Zor::Thread::IndependentThreadExecutor::" op

// Division drops the fraction, so times below one millisecond are logged as 0.
int64_t Ms(int64_t ns) { return ns / 1000000; }

std::string HexId(uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", unsigned(id));
  return text;
}

class PerformanceCounterClock : public ExecutorClock {
 public:
  int64_t Now() override { return PerformanceCounterNanoseconds(); }
  // May return before the due time, through a notify or a spurious wakeup, so the caller must look
  // at the queue and the clock again.
  void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int64_t due) override {
    if (due == kForever) {
      cv.wait(lock);
      return;
    }
    // The due time is a performance counter reading, not a time point of a standard clock, so it
    // is turned into a remaining duration.
    const int64_t remaining = due - Now();
    if (remaining <= 0) return;
    cv.wait_for(lock, std::chrono::nanoseconds(remaining));
  }
};

}  // namespace

int64_t PerformanceCounterNanoseconds() {
  static const int64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return int64_t(f.QuadPart);
  }();
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  const int64_t count = c.QuadPart;
  // Seconds and remainder are scaled apart because count * 1000000000 would soon overflow 64 bits.
  // At a frequency of 10000000, a count of 25000001 gives 2000000000 + 500000100 = 2500000100 ns.
  return (count / frequency) * 1000000000 + ((count % frequency) * 1000000000) / frequency;
}

ExecutorClock& SystemExecutorClock() {
  static PerformanceCounterClock clock;
  return clock;
}

// One queued task, with times in the clock's nanoseconds. RepeatId 0 marks a one-shot task; any
// other id makes the worker queue it again Delay after each run. The function sits behind a
// pointer so that it can be destroyed before the element is.
struct QueueElement {
  int64_t NextExecutionTime = 0;
  std::unique_ptr<IndependentThreadExecutor::Function> Function;
  uint32_t RepeatId = 0;
  int64_t Delay = 0;
};

// What the executor and its worker share, guarded by m_Mutex. m_IsRunning holds from Start until
// the worker leaves its loop; m_StopRunningQueued asks for that exit. Both are true while a
// stopping worker is still finishing a task.
struct IndependentThreadExecutor::State {
  uint32_t m_NumberOfWaitRequested = 0;
  uint32_t m_NumberOfWaitUntilRequested = 0;
  uint32_t m_NumberOfNotifies = 0;
  bool m_IsRunning = false;
  bool m_StopRunningQueued = false;
  std::thread m_ExecuteThread;
  std::mutex m_Mutex;
  std::condition_variable m_ConditionalVariable;
  std::vector<QueueElement> m_Queue;

  ExecutorClock* m_Clock = nullptr;
  uint32_t m_ExecuteThreadId = 0;  // the system id of the worker that m_ExecuteThread holds or a stop joins
  int m_OutsideStops = 0;          // Stop and StopNow calls of other threads than the worker, not yet ended
  std::condition_variable m_OutsideStopsEnded;

  // The element to run next: the earliest due, the longest queued among equals; -1 when empty.
  ptrdiff_t Earliest() const {
    ptrdiff_t best = -1;
    for (size_t i = 0; i < m_Queue.size(); ++i) {
      // The strict comparison keeps the first of equals: due times 30, 10, 10 give index 1. This
      // relies on the vector staying in queueing order.
      if (best < 0 || m_Queue[i].NextExecutionTime < m_Queue[size_t(best)].NextExecutionTime) best = ptrdiff_t(i);
    }
    return best;
  }
  // The caller holds the mutex; waking the worker is left to the caller too, after the mutex is
  // released.
  void Append(int64_t due, Function function, uint32_t repeatId, int64_t delay) {
    QueueElement e;
    e.NextExecutionTime = due;
    e.Function.reset(new Function(std::move(function)));
    e.RepeatId = repeatId;
    e.Delay = delay;
    m_Queue.push_back(std::move(e));
  }
  // Wakes the worker (the mutex not held) and logs the counts.
  void Notify() {
    // The notify comes before the count goes up, so the woken worker may still log the previous
    // count.
    Log().Log("ConditionVariable notify_one():");
    m_ConditionalVariable.notify_one();
    uint32_t notifies, waits, timedWaits;
    {
      std::lock_guard<std::mutex> g(m_Mutex);
      notifies = ++m_NumberOfNotifies;
      waits = m_NumberOfWaitRequested;
      timedWaits = m_NumberOfWaitUntilRequested;
    }
    Log().Log("Notify Count= [", notifies, "], Wait Count= [", waits, "], WaitUntil Count= [", timedWaits, "]");
  }
  void OutsideStopEnded() {
    --m_OutsideStops;
    // Several threads may be waiting in Start and Stop for the count to reach zero, so all are
    // woken. The caller holds the mutex.
    m_OutsideStopsEnded.notify_all();
  }
};

namespace {

// The executor whose worker the calling thread is (it stays so after a detach).
thread_local IndependentThreadExecutor::State* t_WorkerOf = nullptr;

void LogException(const std::exception_ptr& e) {
  try {
    // Rethrowing is the way to get at the type of a stored exception; the pointer must not be
    // null.
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    const char* what = x.what();
    Log().Log("IndependentThreadExecutor Exception Thrown: [", (what && *what) ? what : "Unknown exception", "]");
  } catch (...) {
    Log().Log("IndependentThreadExecutor Exception Thrown: [", "Unknown exception", "]");
  }
}

// Worker side, mutex held on entry and on return.
bool ProcessAnItemIfReady(IndependentThreadExecutor::State& s, std::unique_lock<std::mutex>& lock) {
  // Runs at most one due element and returns whether it did. The mutex is released during the run,
  // so the queue may be different afterwards and indexes found earlier are no longer valid.
  auto trace = Log().TraceReturning(KT_TRACE_NAME("ProcessAnItemIfReady"));
  const ptrdiff_t index = s.Earliest();
  if (index < 0) {
    Log().Log("No elements found");
    return trace.SetReturn(false);
  }
  if (s.m_Clock->Now() < s.m_Queue[size_t(index)].NextExecutionTime) {
    Log().Log("Time now is before next execution time, most likely spurious wakeup");
    return trace.SetReturn(false);
  }
  QueueElement e = std::move(s.m_Queue[size_t(index)]);
  // The element leaves the queue before the mutex is released, so a Stop called from inside the
  // task does not pick the same element again.
  s.m_Queue.erase(s.m_Queue.begin() + index);
  // The task may itself call the executor, which takes this non-recursive mutex.
  lock.unlock();
  Log().Log("Unlocked Lock");
  try {
    (*e.Function)();
  } catch (...) {
    // An exception from a task is logged and goes no further, so it does not end the worker; a
    // repeating task is queued again even after one.
    LogException(std::current_exception());
  }
  // A one-shot task and what it holds go before the lock is taken again.
  if (e.RepeatId == 0) e.Function.reset();
  lock.lock();
  Log().Log("Acquired Lock");
  if (e.RepeatId != 0 && !s.m_StopRunningQueued) {
    // The delay counts from the end of the run: a task started at 1000 ms that takes 30 ms with a
    // delay of 100 ms is next due at 1130 ms, not 1100 ms.
    e.NextExecutionTime = s.m_Clock->Now() + e.Delay;
    Log().Log("Adding Timer back to queue.");
    Log().Log("Next Execution Time= [", Ms(e.NextExecutionTime), "]");
    s.m_Queue.push_back(std::move(e));
  }
  return trace.SetReturn(true);
}

// The worker loop. The worker holds the state, so the executor object may go while it runs.
void Execute(std::shared_ptr<IndependentThreadExecutor::State> state) {
  IndependentThreadExecutor::State& s = *state;
  t_WorkerOf = &s;
  {
    auto trace = Log().Trace(KT_TRACE_NAME("Execute"));
    std::unique_lock<std::mutex> lock(s.m_Mutex);
    // The flag and the queue are checked with the mutex held, and the wait releases it atomically,
    // so a task or a stop that comes in between is not missed.
    while (!s.m_StopRunningQueued) {
      if (s.m_Queue.empty()) {
        Log().Log("Process Queue Empty, Waiting... Wait Count: [", ++s.m_NumberOfWaitRequested, "]");
        s.m_Clock->WaitUntil(s.m_ConditionalVariable, lock, ExecutorClock::kForever);
        Log().Log("ConditionVariable woke up Notify Count= [", s.m_NumberOfNotifies, "]");
        // Go back to the loop condition: the wakeup may mean a stop, a new task or nothing at all.
        continue;
      }
      const int64_t due = s.m_Queue[size_t(s.Earliest())].NextExecutionTime;
      Log().Log("m_ConditionalVariable.wait_until m_NumberOfWaitUntilRequested= [", ++s.m_NumberOfWaitUntilRequested,
                "] Wait time = [", Ms(due - s.m_Clock->Now()), "] Next Exec as Epoch= [", Ms(due), "]");
      s.m_Clock->WaitUntil(s.m_ConditionalVariable, lock, due);
      Log().Log("ConditionVariable woke up Notify Count= [", s.m_NumberOfNotifies, "]");
      // A notify for a new element also ends the timed wait, so this call looks up the earliest
      // element again and runs it only if it is due.
      ProcessAnItemIfReady(s, lock);
    }
    Log().Log("Execute Finished");
    // Set under the mutex as the last change to the shared state; from here on a Start has to
    // create a new worker.
    s.m_IsRunning = false;
  }
  t_WorkerOf = nullptr;
}

// Destroys discarded elements (and with them the promises of their waiters) outside the lock.
void Discard(std::vector<QueueElement>& elements) { std::vector<QueueElement>().swap(elements); }

// Joins a worker taken out of the state; a join that fails detaches it instead.
bool JoinWorker(std::thread& worker) {
  if (!worker.joinable()) return true;
  Log().Log("Thread Joinable.");
  try {
    worker.join();
  } catch (...) {
    LogException(std::current_exception());
    // Destroying a std::thread that is still joinable would terminate the process.
    if (worker.joinable()) worker.detach();
    return false;
  }
  Log().Log("Thread join() called.");
  return true;
}

}  // namespace

IndependentThreadExecutor::IndependentThreadExecutor() : IndependentThreadExecutor(SystemExecutorClock()) {}

IndependentThreadExecutor::IndependentThreadExecutor(ExecutorClock& clock) : m_State(std::make_shared<State>()) {
  // Only the address is kept, so the clock must outlive the executor and also a worker that was
  // detached.
  m_State->m_Clock = &clock;
}

IndependentThreadExecutor::~IndependentThreadExecutor() {
  auto trace = Log().Trace(KT_TRACE_NAME("~IndependentThreadExecutor"));
  // Pending tasks are dropped, and a running one is waited for unless the executor is being
  // destroyed from that very task; then the worker is detached and lives on with its own hold on
  // the state.
  StopNow();
}

// Returns true if it started a worker or took back a stop request that the worker had not yet
// acted on, and false if the executor was already running normally or the old worker could not be
// joined.
bool IndependentThreadExecutor::Start() {
  State& s = *m_State;
  auto trace = Log().TraceReturning(KT_TRACE_NAME("Start"));
  std::unique_lock<std::mutex> lock(s.m_Mutex);
  Log().Log("lock_guard created");
  if (s.m_OutsideStops > 0) {
    // Another thread stops the executor and will join the worker. The worker cannot wait for
    // that; any other thread waits, then starts a new worker.
    if (t_WorkerOf == &s) {
      Log().Log("Queue already running");
      return trace.SetReturn(false);
    }
    while (s.m_OutsideStops > 0) s.m_OutsideStopsEnded.wait(lock);
  }
  if (s.m_StopRunningQueued) {
    Log().Log("Stop Running Previously Queued, Resetting variable.");
    // With the request withdrawn in time, the worker still in its loop simply carries on, and no
    // second one is needed.
    s.m_StopRunningQueued = false;
    if (s.m_IsRunning) {
      Log().Log("Queue already running");
      return trace.SetReturn(true);
    }
  } else if (s.m_IsRunning) {
    Log().Log("Queue already running");
    return trace.SetReturn(false);
  }
  if (s.m_ExecuteThread.joinable()) {
    // That worker has left its loop and needs the mutex no more.
    if (!JoinWorker(s.m_ExecuteThread)) return trace.SetReturn(false);
  }
  s.m_IsRunning = true;
  // The new worker first waits for the mutex held here, so its id is recorded before it runs a
  // task. The previous thread had to be joined above, since assigning over a joinable std::thread
  // terminates the process.
  s.m_ExecuteThread = std::thread(&Execute, m_State);
  // The scope operator picks the Windows function over the member of the same name.
  s.m_ExecuteThreadId = uint32_t(::GetThreadId(pthread_gethandle(s.m_ExecuteThread.native_handle())));
  Log().Log("Execute Thread Started.");
  return trace.SetReturn(true);
}

// Lets the tasks already due run before the worker ends; those due later stay queued. On the
// worker itself it runs them here and then requests the exit, which follows once the current task
// returns. From another thread it queues a final task that requests the exit, then joins the
// worker.
bool IndependentThreadExecutor::Stop() {
  State& s = *m_State;
  auto trace = Log().TraceReturning(KT_TRACE_NAME("Stop"));
  std::unique_lock<std::mutex> lock(s.m_Mutex);
  Log().Log("Acquired Lock");
  Log().Log("This Thread: [", HexId(GetCurrentThreadId()), "] Execute Thread: [", HexId(s.m_ExecuteThreadId), "]");
  if (!s.m_IsRunning) {
    Log().Log("Thread Not Running");
    return trace.SetReturn(true);
  }
  if (s.m_StopRunningQueued) {
    Log().Log("Stop Running Already Queued");
    // The exit was already requested, so this returns without waiting for the worker to end.
    return trace.SetReturn(true);
  }
  if (t_WorkerOf == &s) {
    Log().Log("On the Execute Thread");
    // One reading serves the whole drain. Tasks that queue new ones, and repeating tasks that go
    // back with a later due time, therefore cannot keep it going forever.
    const int64_t reading = s.m_Clock->Now();
    for (;;) {
      const ptrdiff_t i = s.Earliest();
      if (i < 0 || s.m_Queue[size_t(i)].NextExecutionTime > reading) break;
      ProcessAnItemIfReady(s, lock);
    }
    s.m_StopRunningQueued = true;
    Log().Log("Stop Thread Running Queued");
    return trace.SetReturn(true);
  }
  if (s.m_OutsideStops > 0) {
    // Another thread's stop is under way: its end is this stop's end.
    Log().Log("Stop Running Already Queued");
    while (s.m_OutsideStops > 0) s.m_OutsideStopsEnded.wait(lock);
    return trace.SetReturn(true);
  }
  Log().Log("Not in the execute thread, adding lambda with promise being set queue.");
  // Counted before the mutex is released, so that a Start or another Stop from outside waits until
  // this one has joined the worker.
  ++s.m_OutsideStops;
  std::future<void> finished;
  {
    // The block ends this thread's share of the promise. If StopNow then discards the task, the
    // promise is broken, the future becomes ready and the wait below ends.
    auto promise = std::make_shared<std::promise<void>>();
    finished = promise->get_future();
    // A plain pointer, because a shared one inside a queued task would make the state own itself.
    // The worker that runs the task keeps the state alive.
    State* state = &s;
    s.Append(s.m_Clock->Now(),
             [state, promise]() {
               Log().Log("Setting PromiseAllPreviousElementsProcessed...");
               promise->set_value();
               std::lock_guard<std::mutex> g(state->m_Mutex);
               state->m_StopRunningQueued = true;
             },
             0, 0);
  }
  lock.unlock();
  Log().Log("Unlocked Lock");
  s.Notify();
  Log().Log("Waiting for PromiseAllPreviousElementsProcessed to be Set...");
  finished.wait();  // also released when the stop task is discarded
  Log().Log("PromiseAllPreviousElementsProcessed has been set");
  lock.lock();
  // The thread is moved out under the mutex, so only one of several stops can join it. If StopNow
  // took it first, this one is empty and counts as joined.
  std::thread worker = std::move(s.m_ExecuteThread);
  // The worker needs the mutex to leave its loop, so joining with it held would deadlock.
  lock.unlock();
  const bool joined = JoinWorker(worker);
  lock.lock();
  if (!s.m_ExecuteThread.joinable()) s.m_ExecuteThreadId = 0;
  s.OutsideStopEnded();
  if (!joined) return trace.SetReturn(false);
  // Cleared only now that the worker is gone; any earlier and the loop could miss the request and
  // go on.
  s.m_StopRunningQueued = false;
  Log().Log("Thread no longer running.");
  return trace.SetReturn(true);
}

// Drops all queued tasks and ends the worker after the task it is running, which is not
// interrupted. Another thread waits for that end; the worker cannot join itself and is detached.
// Unlike a completed outside Stop, this leaves the stop flag set until the next Start clears it.
bool IndependentThreadExecutor::StopNow() {
  State& s = *m_State;
  auto trace = Log().TraceReturning(KT_TRACE_NAME("StopNow"));
  std::unique_lock<std::mutex> lock(s.m_Mutex);
  Log().Log("Acquired Lock");
  Log().Log("This Thread: [", HexId(GetCurrentThreadId()), "] Execute Thread: [", HexId(s.m_ExecuteThreadId), "]");
  if (s.m_StopRunningQueued) {
    Log().Log("Stop Running Queued Previously Set.");
  } else {
    Log().Log("Stop Running Queued Not Previously Set.");
    s.m_StopRunningQueued = true;
  }
  std::vector<QueueElement> discarded;
  // The tasks are taken out under the mutex but destroyed after its release, because destroying
  // what they captured can run code that calls the executor again.
  discarded.swap(s.m_Queue);
  const bool onWorker = t_WorkerOf == &s;
  std::thread worker;
  if (!onWorker) {
    ++s.m_OutsideStops;
    worker = std::move(s.m_ExecuteThread);
  }
  lock.unlock();
  Log().Log("Unlocked Lock");
  Discard(discarded);
  s.Notify();
  bool ok = true;
  if (onWorker) {
    lock.lock();
    // Not joinable if an outside stop has already taken the thread; that stop will then join it.
    if (s.m_ExecuteThread.joinable()) {
      Log().Log("Thread Joinable.");
      Log().Log("Thread is joinable yet not on the correct thread, detaching");
      try {
        s.m_ExecuteThread.detach();
      } catch (...) {
        LogException(std::current_exception());
        ok = false;
      }
      s.m_ExecuteThreadId = 0;
    }
    return trace.SetReturn(ok);
  }
  ok = JoinWorker(worker);
  lock.lock();
  if (!s.m_ExecuteThread.joinable()) s.m_ExecuteThreadId = 0;
  s.OutsideStopEnded();
  return trace.SetReturn(ok);
}

bool IndependentThreadExecutor::isActive() {
  State& s = *m_State;
  auto trace = Log().TraceReturning(KT_TRACE_NAME("isActive"));
  std::lock_guard<std::mutex> g(s.m_Mutex);
  // Turns false as soon as a stop is requested, even while the last task is still running.
  return trace.SetReturn(s.m_IsRunning && !s.m_StopRunningQueued);
}

bool IndependentThreadExecutor::Clear() {
  State& s = *m_State;
  auto trace = Log().TraceReturning(KT_TRACE_NAME("Clear"));
  std::vector<QueueElement> discarded;
  {
    std::lock_guard<std::mutex> g(s.m_Mutex);
    // The queue is emptied only while no worker runs; otherwise nothing is changed.
    if (s.m_IsRunning) return trace.SetReturn(false);
    discarded.swap(s.m_Queue);
  }
  Discard(discarded);
  return trace.SetReturn(true);
}

namespace {

// Queues a one-shot task. The due time was computed before the mutex was taken, so among
// concurrent callers the earlier reading goes first, whatever the order of insertion.
void Enqueue(IndependentThreadExecutor::State& s, int64_t due, IndependentThreadExecutor::Function function) {
  {
    std::lock_guard<std::mutex> g(s.m_Mutex);
    Log().Log("Acquired Lock");
    s.Append(due, std::move(function), 0, 0);
  }
  Log().Log("Unlocked Lock");
  s.Notify();
}

}  // namespace

void IndependentThreadExecutor::Queue(Function function) {
  auto trace = Log().Trace(KT_TRACE_NAME("Queue"));
  Enqueue(*m_State, m_State->m_Clock->Now(), std::move(function));
}

// Does not block: the duration, in nanoseconds, is how long the task waits in the queue at least,
// and the call returns at once.
void IndependentThreadExecutor::QueueAndWaitFor(Function function, int64_t duration) {
  auto trace = Log().Trace(KT_TRACE_NAME("QueueAndWaitFor"), Ms(duration));
  Enqueue(*m_State, m_State->m_Clock->Now() + duration, std::move(function));
}

void IndependentThreadExecutor::QueueAndWaitUntil(Function function, int64_t timePoint) {
  auto trace = Log().Trace(KT_TRACE_NAME("QueueAndWaitUntil"), Zor::Logging::FormatClockTimeWithMilliseconds(timePoint));
  // A time point already past makes the task due at once and puts it ahead of tasks with later due
  // times.
  Enqueue(*m_State, timePoint, std::move(function));
}

// Blocks until the function has run and passes its exception on to the caller. If the executor is
// not running, it returns without running or queueing the function.
void IndependentThreadExecutor::QueueAndWait(Function function) {
  State& s = *m_State;
  auto trace = Log().Trace(KT_TRACE_NAME("QueueAndWait"));
  std::unique_lock<std::mutex> lock(s.m_Mutex);
  Log().Log("Acquired Lock");
  if (!s.m_IsRunning) return;
  if (t_WorkerOf == &s) {
    lock.unlock();
    Log().Log("Unlocked Lock");
    Log().Log("In the execute thread, running function now");
    // Waiting for a queued task here would deadlock, since this thread is the one that would have
    // to run it.
    function();
    return;
  }
  Log().Log("Not in the execute thread, adding lambda with promise being set queue.");
  std::future<void> finished;
  {
    // The task alone owns the promise: a task that is discarded breaks it and releases the wait.
    auto promise = std::make_shared<std::promise<void>>();
    finished = promise->get_future();
    s.Append(s.m_Clock->Now(),
             [function, promise]() {
               try {
                 function();
               } catch (...) {
                 promise->set_exception(std::current_exception());
                 // The waiting caller gets the exception through the promise; throwing it again
                 // lets the worker log it as for any other task.
                 throw;
               }
               Log().Log("Setting FunctionFinished...");
               promise->set_value();
             },
             0, 0);
  }
  lock.unlock();
  Log().Log("Unlocked Lock");
  s.Notify();
  Log().Log("Waiting for FunctionFinished to be Set...");
  finished.wait();
  Log().Log("FunctionFinished has been set");
  try {
    finished.get();
  } catch (const std::future_error& e) {
    // A broken promise means the task was discarded before it ran, for example by StopNow; the
    // call then returns normally although the function did not run.
    if (e.code() != std::future_errc::broken_promise) throw;
  }
}

// Starts a repeating task or changes the timing of one with the same id. The work is done by a
// queued one-shot task, so true means that the request was queued, not that it has taken effect.
bool IndependentThreadExecutor::QueueRepeating(Function function, int64_t delay, uint32_t id) {
  auto trace = Log().TraceReturning(KT_TRACE_NAME("QueueRepeating"), Ms(delay), id);
  if (delay < kMinimumRepeatDelay) {
    Log().Log("Warning: Delay specified is below the minimum delay, setting to minimum [", Ms(kMinimumRepeatDelay), "]");
    delay = kMinimumRepeatDelay;
  }
  if (id == 0) return trace.SetReturn(false);
  State* s = m_State.get();
  Queue([s, function, delay, id]() {
    auto inner = Log().Trace("QueueRepeatingLambda");
    {
      std::lock_guard<std::mutex> g(s->m_Mutex);
      Log().Log("Acquired Lock");
      const int64_t now = s->m_Clock->Now();
      QueueElement* found = nullptr;
      for (QueueElement& e : s->m_Queue) {
        if (e.RepeatId == id) {
          found = &e;
          break;
        }
      }
      if (found) {
        Log().Log("Found element in queue, updating: CurrentTimePoint= [",
                  Zor::Logging::FormatClockTimeWithMilliseconds(now), "]");
        // An id already in the queue keeps its old function; only the timing changes, and the new
        // function is dropped.
        found->NextExecutionTime = now + delay;
        found->Delay = delay;
      } else {
        Log().Log("Did not find element in Queue, adding: CurrentTimePoint= [",
                  Zor::Logging::FormatClockTimeWithMilliseconds(now), "]");
        // The first run comes one delay after this task: executed at 500 ms with a delay of 200
        // ms, it is due at 700 ms.
        s->Append(now + delay, function, id, delay);
      }
    }
    Log().Log("Unlocked Lock");
    s->Notify();
  });
  return trace.SetReturn(true);
}

// Id 0 names no repeating task (one-shot tasks carry it): nothing is queued.
void IndependentThreadExecutor::QuitRepeating(uint32_t id) {
  auto trace = Log().Trace(KT_TRACE_NAME("QuitRepeating"), id);
  if (id == 0) return;
  State* s = m_State.get();
  // The removal waits its turn in the queue, so the repeating task can still run between this call
  // and the removal.
  Queue([s, id]() {
    auto inner = Log().TraceReturning("QuitRepeatingLambda");
    std::vector<QueueElement> removed;
    std::unique_lock<std::mutex> lock(s->m_Mutex);
    Log().Log("Acquired Lock");
    for (size_t i = 0; i < s->m_Queue.size(); ++i) {
      if (s->m_Queue[i].RepeatId == id) {
        // The element is moved out so that its function is destroyed after the mutex is released.
        removed.push_back(std::move(s->m_Queue[i]));
        s->m_Queue.erase(s->m_Queue.begin() + ptrdiff_t(i));
        break;
      }
    }
    lock.unlock();
    const bool found = !removed.empty();
    Discard(removed);
    inner.SetReturn(found);
  });
}

IndependentThreadExecutor::ThreadId IndependentThreadExecutor::GetThreadId() {
  std::lock_guard<std::mutex> g(m_State->m_Mutex);
  // Zero before the first Start and once the worker has been joined or detached. A worker that
  // ended after calling Stop itself keeps its id here until a later Start or StopNow.
  return m_State->m_ExecuteThreadId;
}

}  // namespace Thread
}  // namespace Zor
