// The task executor on a fake clock: order, timed and repeating tasks, waits and the stop forms;
// then the threads that stop, start, wait and destroy it at once.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "independent_thread_executor.h"
#include "executor_util.h"

using Zor::Thread::IndependentThreadExecutor;
using namespace ex_test;

namespace {

// A fresh executor on a fake clock, not yet started, with the record of its tasks. The clock is
// declared first because exec is constructed from it and must be destroyed before it.
struct Rig {
  FakeClock clock;
  IndependentThreadExecutor exec{clock};
  Recorder rec;

  // A task that records its name and the time it ran at, in ms from the start.
  IndependentThreadExecutor::Function Task(const std::string& name) {
    return [this, name] { rec.Add(name + "@" + std::to_string(clock.NowMs() - 1000000)); };
  }
  // Runs `action` and waits until the worker is idle again.
  void Step(const std::function<void()>& action) {
    // Taken before the action: a quick worker could otherwise wake and go idle again before the
    // mark, and the wait would look for activity that is already past.
    const uint64_t mark = clock.Mark();
    action();
    ASSERT_TRUE(clock.SettleAfter(mark));
  }
  void Advance(int64_t ms) {
    Step([&] { clock.Advance(ms * kMs); });
  }
  // For a stopped executor only, since Start returns false when a worker is already running and
  // the expectation would fail.
  void StartIdle() {
    Step([&] { EXPECT_TRUE(exec.Start()); });
  }
};

// A row of the table: the steps to take on a new rig and the record they must leave, written as
// task@milliseconds since the rig was made.
struct Case {
  const char* name;
  std::function<void(Rig&)> run;
  const char* events;
};

}  // namespace

TEST(Executor, CasesOnTheFakeClock) {
  const Case cases[] = {
      {"queued in order; a timed task after a later one, at its time",
       [](Rig& r) {
         r.StartIdle();
         r.Step([&] { r.exec.Queue(r.Task("a")); });
         // Queued at 0 and due at 50. It does not hold up c, which is queued later but due at
         // once, and the bar after 49 ms proves that b did not come early.
         r.Step([&] { r.exec.QueueAndWaitFor(r.Task("b"), 50 * kMs); });
         r.Step([&] { r.exec.Queue(r.Task("c")); });
         r.Advance(49);
         r.rec.Add("|");
         r.Advance(1);
       },
       "a@0 c@0 | b@50"},
      {"tasks queued before Start run after it, earliest due first, the first queued among equals",
       [](Rig& r) {
         // The due times are +5, 0, 0 and -5 ms, queued in that order. The one in the past goes
         // first, x and y keep their order among equals, and "late" waits for the clock to reach
         // 5.
         r.exec.QueueAndWaitUntil(r.Task("late"), r.clock.Now() + 5 * kMs);
         r.exec.Queue(r.Task("x"));
         r.exec.Queue(r.Task("y"));
         r.exec.QueueAndWaitUntil(r.Task("early"), r.clock.Now() - 5 * kMs);
         r.StartIdle();
         r.Advance(5);
       },
       "early@0 x@0 y@0 late@5"},
      {"a 1 ms repeat runs every 10 ms, first one delay after queueing",
       [](Rig& r) {
         r.StartIdle();
         // The interval of 1 ms is raised to 10. Nothing runs at 9, so the first run is a full
         // interval after queueing and not immediate.
         r.Step([&] { EXPECT_TRUE(r.exec.QueueRepeating(r.Task("r"), 1 * kMs, 7)); });
         r.Advance(9);
         r.rec.Add("|");
         r.Advance(1);
         r.Advance(10);
         r.Advance(10);
       },
       "| r@10 r@20 r@30"},
      {"id 0 is refused",
       [](Rig& r) {
         r.StartIdle();
         EXPECT_FALSE(r.exec.QueueRepeating(r.Task("r"), 10 * kMs, 0));  // queues nothing, wakes nothing
         r.Advance(100);
       },
       ""},
      {"queueing a known id again re-times it and keeps its callable",
       [](Rig& r) {
         r.StartIdle();
         r.Step([&] { r.exec.QueueRepeating(r.Task("r1"), 20 * kMs, 5); });
         r.Advance(5);
         // At 5 ms the known id gets the new interval, so it is due at 35 and then 65. Only the
         // timing is taken over: r2 is dropped and r1 goes on running.
         r.Step([&] { r.exec.QueueRepeating(r.Task("r2"), 30 * kMs, 5); });
         r.Advance(30);
         r.Advance(30);
       },
       "r1@35 r1@65"},
      {"quitting an unknown id changes nothing; quitting the id ends it",
       [](Rig& r) {
         r.StartIdle();
         r.Step([&] { r.exec.QueueRepeating(r.Task("r"), 10 * kMs, 5); });
         r.Step([&] { r.exec.QuitRepeating(9); });
         r.Advance(10);
         r.Step([&] { r.exec.QuitRepeating(5); });
         r.Advance(10);
       },
       "r@10"},
      {"a repeating task that quits itself runs no more",
       [](Rig& r) {
         r.StartIdle();
         r.Step([&] {
           r.exec.QueueRepeating(
               [&r] {
                 r.rec.Add("self");
                 // The quit comes while the task is itself running, so it must also keep the task
                 // from being put back for its next turn. The two further advances would show a
                 // second "self".
                 r.exec.QuitRepeating(3);
               },
               10 * kMs, 3);
         });
         r.Advance(10);
         r.Advance(10);
         r.Advance(10);
       },
       "self"},
      {"QuitRepeating(0) leaves a one-shot task alone",
       [](Rig& r) {
         r.StartIdle();
         r.Step([&] { r.exec.QueueAndWaitFor(r.Task("one"), 10 * kMs); });
         // As 0 is refused as a repeating id, quitting it must not be taken to mean the tasks that
         // have no repeating id.
         r.exec.QuitRepeating(0);  // queues nothing, wakes nothing
         r.Advance(10);
       },
       "one@10"},
      {"QueueAndWait on a stopped executor neither runs nor queues",
       [](Rig& r) {
         // With no worker to run the task, waiting would never end, so the call returns at once.
         // The start afterwards shows that nothing was left in the queue either.
         r.exec.QueueAndWait(r.Task("never"));
         r.StartIdle();
         r.Advance(10);
       },
       ""},
      {"QueueAndWait on the worker runs at once, ahead of what is queued; from outside it returns after the run",
       [](Rig& r) {
         r.StartIdle();
         r.Step([&] {
           r.exec.Queue([&r] {
             r.exec.Queue(r.Task("queued"));
             // On the worker the task is run inside the call, ahead of "queued", which was put in
             // first. Waiting for the queue here would block the one thread that empties it.
             r.exec.QueueAndWait(r.Task("inline"));
             r.rec.Add("outer");
           });
         });
         // From this thread the call goes through the queue and comes back after the run, so
         // "returned" is last without any further waiting.
         r.exec.QueueAndWait(r.Task("waited"));
         r.rec.Add("returned");
       },
       "inline@0 outer queued@0 waited@0 returned"},
      {"Stop from outside runs what is due, keeps a 10 s task, and Start runs it at its time",
       [](Rig& r) {
         r.StartIdle();
         r.Step([&] { r.exec.QueueAndWaitFor(r.Task("10s"), 10000 * kMs); });
         r.exec.Queue(r.Task("a"));
         r.exec.Queue(r.Task("b"));
         // Tasks a and b were queued without a Step, so it is Stop that must see them run before
         // it returns. The 10 s task is not due and stays in the queue.
         EXPECT_TRUE(r.exec.Stop());
         EXPECT_FALSE(r.exec.isActive());
         EXPECT_EQ(0u, r.exec.GetThreadId());
         EXPECT_TRUE(r.exec.Stop());  // not running
         r.rec.Add("|");
         r.StartIdle();
         // The fake time stood still during the stop, so the kept task is due at 10000 as before;
         // the restart does not count its delay anew.
         r.Advance(9999);
         r.Advance(1);
       },
       "a@0 b@0 | 10s@10000"},
      {"Stop inside a task runs the due tasks at once; the worker ends after the task; later ones stay",
       [](Rig& r) {
         r.StartIdle();
         // Opened while the worker is running, so that its end can be awaited after the executor
         // has stopped reporting its id.
         HANDLE worker = OpenThread(SYNCHRONIZE, FALSE, r.exec.GetThreadId());
         r.exec.Queue([&r] {
           r.exec.Queue(r.Task("due"));
           r.exec.QueueAndWaitFor(r.Task("later"), 5 * kMs);
           // Stop cannot join its own thread, so it runs the due task here, leaves "later" in the
           // queue and returns true with the stop pending. From then on isActive() is false
           // although this thread is still in the task.
           EXPECT_TRUE(r.exec.Stop());
           EXPECT_FALSE(r.exec.isActive());
           EXPECT_TRUE(r.exec.Stop());  // already pending
           r.rec.Add("task");
         });
         ASSERT_TRUE(r.rec.WaitCount(2));
         // The second record is added inside the task, a little before the thread ends, so the
         // count alone does not show that the worker is gone.
         ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(worker, kt_test::HangGuardMs()));
         CloseHandle(worker);
         r.StartIdle();  // joins the ended worker, starts another
         r.Advance(5);
       },
       "due@0 task later@5"},
      {"Start during a stop requested on the worker cancels it; the same worker goes on",
       [](Rig& r) {
         r.StartIdle();
         // Kept to tell whether Start revived this worker or made another.
         const uint32_t first = r.exec.GetThreadId();
         r.Step([&] {
           r.exec.Queue([&r] {
             r.exec.Stop();
             EXPECT_FALSE(r.exec.isActive());
             // Start returns true because it cancels a pending stop; the later call outside finds
             // a worker running with no stop pending and returns false.
             EXPECT_TRUE(r.exec.Start());
             EXPECT_TRUE(r.exec.isActive());
             r.rec.Add("cancelled");
           });
         });
         EXPECT_EQ(first, r.exec.GetThreadId());
         EXPECT_FALSE(r.exec.Start());  // running
         r.Step([&] { r.exec.Queue(r.Task("after")); });
       },
       "cancelled after@0"},
      {"StopNow discards everything, repeating tasks too; Start starts anew",
       [](Rig& r) {
         r.StartIdle();
         r.Step([&] { r.exec.QueueRepeating(r.Task("rep"), 10 * kMs, 3); });
         r.Step([&] { r.exec.QueueAndWaitFor(r.Task("one"), 5 * kMs); });
         // Neither task is due yet. After the new start, 100 ms would be enough for the one-shot
         // and for ten runs of the repeat, so an empty record means that both were discarded.
         EXPECT_TRUE(r.exec.StopNow());
         EXPECT_FALSE(r.exec.isActive());
         r.StartIdle();
         r.Advance(100);
       },
       ""},
      {"Clear is refused while running and empties the queue once stopped",
       [](Rig& r) {
         r.StartIdle();
         r.Step([&] { r.exec.QueueAndWaitFor(r.Task("one"), 5 * kMs); });
         EXPECT_FALSE(r.exec.Clear());
         // Stop keeps the task that is not due, which leaves Clear something to remove; otherwise
         // "one" would run after the restart.
         EXPECT_TRUE(r.exec.Stop());
         EXPECT_TRUE(r.exec.Clear());
         r.StartIdle();
         r.Advance(10);
       },
       ""},
      {"an exception escaping a task is caught on the worker; the next task runs; a waiter gets it",
       [](Rig& r) {
         r.StartIdle();
         r.Step([&] { r.exec.Queue([] { throw std::runtime_error("boom"); }); });
         // An empty function throws std::bad_function_call when it is called, so the worker has to
         // survive this kind of failure too.
         r.Step([&] { r.exec.Queue(IndependentThreadExecutor::Function()); });
         r.Step([&] { r.exec.Queue(r.Task("next")); });
         try {
           // The exception is raised on the worker but leaves QueueAndWait on this thread, with
           // its type intact.
           r.exec.QueueAndWait([] { throw std::logic_error("to the waiter"); });
           r.rec.Add("no exception");
         } catch (const std::logic_error& e) {
           r.rec.Add(e.what());
         }
         r.exec.QueueAndWait([&r] {
           try {
             // Here the inner call runs directly on the worker and throws into the surrounding
             // task, which catches it. The outer QueueAndWait therefore returns normally.
             r.exec.QueueAndWait([] { throw std::logic_error("inline"); });
           } catch (const std::logic_error& e) {
             r.rec.Add(e.what());
           }
         });
       },
       "next@0 to the waiter inline"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.run(rig);
    // Compared even when an ASSERT has cut the case short, since that only leaves the lambda.
    EXPECT_EQ(c.events, rig.rec.Joined());
  }
}

// A waiter whose task is discarded is released: by StopNow from a third thread, and by the
// destructor.
TEST(Executor, DiscardedTasksReleaseTheirWaiters) {
  for (int form = 0; form < 2; ++form) {
    SCOPED_TRACE(form == 0 ? "StopNow" : "destructor");
    FakeClock clock;
    // On the heap, because in the second form another thread destroys it while this test is still
    // running.
    auto* exec = new IndependentThreadExecutor(clock);
    Gate entered, release;
    ASSERT_TRUE(exec->Start());
    exec->Queue([&] {
      entered.Open();
      release.Wait();
    });
    ASSERT_TRUE(entered.Wait());
    // The worker is held in the blocking task, so the next clock reading comes from the waiter
    // queueing its own. Without the wait for it, the stop could come first and find nothing to
    // discard.
    const uint64_t mark = clock.NowCalls();
    bool ran = false;
    auto waiter = std::async(std::launch::async, [&] { exec->QueueAndWait([&] { ran = true; }); });
    ASSERT_TRUE(clock.WaitNowCalls(mark));  // the waiter's task is queued
    auto stopper = std::async(std::launch::async, [&] {
      if (form == 0)
        exec->StopNow();
      else
        delete exec;
    });
    // The waiter returns while the worker still holds the blocking task.
    ASSERT_EQ(std::future_status::ready, waiter.wait_for(std::chrono::milliseconds(kt_test::HangGuardMs())));
    EXPECT_FALSE(ran);
    // The gate is still shut, so the waiter was released by the discard and not because the worker
    // got round to its task.
    EXPECT_FALSE(release.IsOpen());
    release.Open();
    ASSERT_EQ(std::future_status::ready, stopper.wait_for(std::chrono::milliseconds(kt_test::HangGuardMs())));
    // In the destructor form the other thread has already deleted the executor.
    if (form == 0) delete exec;
  }
}

// A Start from a third thread while another thread's Stop is under way waits for that stop, then
// starts a new worker.
TEST(Executor, StartDuringAnotherThreadsStopWaitsForIt) {
  FakeClock clock;
  IndependentThreadExecutor exec(clock);
  Gate entered, release;
  ASSERT_TRUE(exec.Start());
  const uint32_t first = exec.GetThreadId();
  // Serves to see the first worker end, and must be opened before the stop, while the id still
  // names that thread.
  HANDLE firstThread = OpenThread(SYNCHRONIZE, FALSE, first);
  ASSERT_NE(nullptr, firstThread);
  exec.Queue([&] {
    entered.Open();
    release.Wait();
  });
  ASSERT_TRUE(entered.Wait());
  const uint64_t mark = clock.NowCalls();
  auto stopper = std::async(std::launch::async, [&] { return exec.Stop(); });
  ASSERT_TRUE(clock.WaitNowCalls(mark));  // the stop task is queued
  // Whether Start gets in during the stop or just after it is left open, and both must end the
  // same way: the old worker gone, a new one running, and true from both calls.
  auto starter = std::async(std::launch::async, [&] { return exec.Start(); });
  release.Open();
  ASSERT_EQ(std::future_status::ready, stopper.wait_for(std::chrono::milliseconds(kt_test::HangGuardMs())));
  ASSERT_EQ(std::future_status::ready, starter.wait_for(std::chrono::milliseconds(kt_test::HangGuardMs())));
  EXPECT_TRUE(stopper.get());
  EXPECT_TRUE(starter.get());
  // Start has returned true, so the old worker must end as well; two workers on one queue would
  // break the order of the tasks.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(firstThread, kt_test::HangGuardMs()));
  EXPECT_TRUE(exec.isActive());
  EXPECT_NE(first, exec.GetThreadId());  // the old id is held by the open handle
  CloseHandle(firstThread);
  Recorder rec;
  // A task that runs is better proof of a working thread than isActive(). The call returns after
  // the run, so the record can be read at once.
  exec.QueueAndWait([&] { rec.Add("new worker"); });
  EXPECT_EQ("new worker", rec.Joined());
}

// An executor destroyed by a task on its own worker: the worker finishes the task and ends.
TEST(Executor, DestroyedFromItsOwnWorker) {
  // Repeated because the order in which the worker and this thread proceed varies from round to
  // round.
  for (int round = 0; round < 20; ++round) {
    auto* exec = new IndependentThreadExecutor();
    ASSERT_TRUE(exec->Start());
    HANDLE worker = OpenThread(SYNCHRONIZE, FALSE, exec->GetThreadId());
    ASSERT_NE(nullptr, worker);
    Recorder rec;
    // Leaves a repeating task pending, so the delete also has to deal with a queue that is not
    // empty.
    exec->QueueRepeating([] {}, 10 * kMs, 4);
    // The task deletes the executor once this thread's call has returned (a call still running
    // on another thread when its object goes is the caller's fault, not the executor's).
    HANDLE queued = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    exec->Queue([&] {
      WaitForSingleObject(queued, kt_test::HangGuardMs());
      delete exec;
      rec.Add("deleted");
    });
    SetEvent(queued);
    // Waits for the thread and not just for the record: the task refers to locals of this round,
    // and the worker still has to find its way out after its executor is gone.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(worker, kt_test::HangGuardMs()));
    CloseHandle(queued);
    CloseHandle(worker);
    EXPECT_EQ("deleted", rec.Joined());
  }
}
