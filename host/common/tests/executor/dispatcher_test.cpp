// The message dispatcher: handlers on the worker thread, posted, sent and repeating messages, the
// stop forms, and the threads that post, send, stop, start and destroy it at once.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "message_dispatcher.h"
#include "executor_util.h"

using namespace ex_test;

namespace {

// Message parameters in these tests are small integers dressed as pointers: P(7) makes one and V
// turns it back into 7 for the record. They are tags only and must not be dereferenced.
uint8_t* P(uintptr_t v) { return reinterpret_cast<uint8_t*>(v); }
uintptr_t V(uint8_t* p) { return reinterpret_cast<uintptr_t>(p); }

// One fresh dispatcher on a fake clock, with the record its handlers write to. The clock stands
// before the dispatcher because d is constructed from it, and members go in reverse order, so the
// clock also outlives d.
struct DRig {
  FakeClock clock;
  MessageDispatcher d{clock};
  Recorder rec;

  // The name is captured by value because the handler is kept long after the argument has gone. A
  // handler named "h" called with P(1) and P(2) records "h(1,2)", the form that the events strings
  // use.
  MessageDispatcher::Handler Named(const std::string& name) {
    return [this, name](uint8_t* a, uint8_t* b) {
      rec.Add(name + "(" + std::to_string(V(a)) + "," + std::to_string(V(b)) + ")");
    };
  }
  // The mark is taken before the action, so that whatever the worker does because of it falls
  // after the mark, even if the worker is done before the action returns. A failed ASSERT leaves
  // only Step; the case that called it goes on.
  void Step(const std::function<void()>& action) {
    const uint64_t mark = clock.Mark();
    action();
    ASSERT_TRUE(clock.SettleAfter(mark));
  }
  // Starts the worker with a message of its own and waits until it is idle, so that the steps
  // after it are not raced by the lazy start.
  void StartWorker() {
    d.RegisterHandler(99, [](uint8_t*, uint8_t*) {});
    d.SendMessage(99, nullptr, nullptr);
    // SendMessage returns once the handler has run, but the worker may still be on its way back to
    // its wait. Without this line a following Step could take that leftover activity for its own.
    ASSERT_TRUE(clock.WaitBlocked());
  }
  // Moves the fake time and returns only when the worker has dealt with what fell due, so two
  // calls of Advance(10) are two separate turns of the worker.
  void Advance(int64_t ms) {
    Step([&] { clock.Advance(ms * kMs); });
  }
};

// One row of the table: run drives a new rig, and events is what the record must then hold, in
// order and separated by spaces. An empty string means that no handler may have run.
struct DCase {
  const char* name;
  std::function<void(DRig&)> run;
  const char* events;
};

}  // namespace

TEST(Dispatcher, Cases) {
  const DCase cases[] = {
      {"a post to an id without a handler queues nothing and starts nothing",
       [](DRig& r) {
         // Plain calls without Step, since there is no worker that could wake and settle. The send
         // has to return as well, although nobody will ever handle it.
         r.d.PostMessage(9, P(1), P(2));
         r.d.SendMessage(9, P(1), P(2));
         r.d.PostRepeatingMessage(9, 10);
         EXPECT_FALSE(r.d.isActive());
         EXPECT_EQ(0u, r.d.GetThreadId());
       },
       ""},
      {"the first post starts the worker; parameters in posting order; posts run in order",
       [](DRig& r) {
         r.d.RegisterHandler(1, r.Named("h"));
         r.d.PostMessage(1, P(1), P(2));
         r.d.PostMessage(1, P(3), P(4));
         r.d.PostMessage(1, P(5), P(6));
         // Waits for the three results and not for an idle worker, because the first post also has
         // to bring the thread up. Only then are the activity and the thread id checked.
         ASSERT_TRUE(r.rec.WaitCount(3));
         EXPECT_TRUE(r.d.isActive());
         EXPECT_NE(0u, r.d.GetThreadId());
       },
       "h(1,2) h(3,4) h(5,6)"},
      {"a replaced handler does not reach messages already queued",
       [](DRig& r) {
         Gate entered, release;
         // Holds the worker inside message 1, so that both messages for id 2 are still queued
         // while their handler is being replaced.
         r.d.RegisterHandler(1, [&](uint8_t*, uint8_t*) {
           entered.Open();
           release.Wait();
         });
         r.d.RegisterHandler(2, r.Named("first"));
         r.d.PostMessage(1, nullptr, nullptr);
         ASSERT_TRUE(entered.Wait());
         r.d.PostMessage(2, P(1), P(1));
         // The message with 1 was posted under "first" and keeps that handler; only the post after
         // this line gets "second". Looking the handler up at run time would give second(1,1)
         // instead.
         r.d.RegisterHandler(2, r.Named("second"));
         r.d.PostMessage(2, P(2), P(2));
         // Step waits until the worker is idle, so it has left the blocking handler before the two
         // gates, captured by reference, go out of scope.
         r.Step([&] { release.Open(); });
       },
       "first(1,1) second(2,2)"},
      {"a send from outside returns after the handler; from a handler it runs at once, ahead of posts",
       [](DRig& r) {
         r.d.RegisterHandler(1, r.Named("posted"));
         r.d.RegisterHandler(2, r.Named("sent"));
         r.d.RegisterHandler(3, [&r](uint8_t*, uint8_t*) {
           // Already on the worker, the post can only queue, while the send runs its handler
           // inside the call; waiting for the queue here would be the worker waiting for itself.
           // Hence sent, then outer, then posted.
           r.d.PostMessage(1, P(0), P(0));
           r.d.SendMessage(2, P(7), P(8));
           r.rec.Add("outer");
         });
         r.d.SendMessage(3, nullptr, nullptr);
         // The send returned when handler 3 was through, but the message that handler posted runs
         // after it, so the third record may still be on its way.
         ASSERT_TRUE(r.rec.WaitCount(3));
       },
       "sent(7,8) outer posted(0,0)"},
      {"a repeating message with interval 0 runs every 10 ms with its id until quit",
       [](DRig& r) {
         r.d.RegisterRepeatingHandler(4, [&r](uint32_t id) { r.rec.Add("rep" + std::to_string(id)); });
         r.StartWorker();
         // Interval 0 is raised to 10 ms. The two advances of 10 give one run each, and the third,
         // after the quit, must add nothing.
         r.Step([&] { r.d.PostRepeatingMessage(4, 0); });
         r.Advance(10);
         r.Advance(10);
         r.Step([&] { r.d.QuitRepeatingMessage(4); });
         r.Advance(10);
       },
       "rep4 rep4"},
      {"posting a repeating id twice keeps one task, re-timed",
       [](DRig& r) {
         // The fake clock starts at 1000000 ms, so the subtraction leaves the time since the rig
         // was made.
         r.d.RegisterRepeatingHandler(4, [&r](uint32_t) { r.rec.Add("rep@" + std::to_string(r.clock.NowMs() - 1000000)); });
         r.StartWorker();
         r.Step([&] { r.d.PostRepeatingMessage(4, 20); });
         r.Advance(5);
         // At 5 ms the same id is posted with 30, which moves its next run to 5 + 30 = 35 and the
         // one after to 65. If the first task with its 20 ms had stayed too, there would be more
         // than two records.
         r.Step([&] { r.d.PostRepeatingMessage(4, 30); });
         r.Advance(30);
         r.Advance(30);
       },
       "rep@35 rep@65"},
      {"Stop from outside: true, inactive, no repeats; a later post starts a new worker",
       [](DRig& r) {
         r.d.RegisterHandler(1, r.Named("h"));
         r.d.RegisterRepeatingHandler(4, [&r](uint32_t) { r.rec.Add("rep"); });
         r.StartWorker();
         r.Step([&] { r.d.PostRepeatingMessage(4, 10); });
         // The repeat is queued but not yet due, so Stop has something to drop. The 50 ms after
         // the restart would hold several runs of it if it had been kept.
         EXPECT_TRUE(r.d.Stop());
         EXPECT_FALSE(r.d.isActive());
         r.Step([&] { r.d.PostMessage(1, P(1), P(1)); });
         r.Advance(50);
       },
       "h(1,1)"},
      {"Stop inside a handler: false; the worker ends after it; later messages stay queued",
       [](DRig& r) {
         r.d.RegisterHandler(1, r.Named("h"));
         r.d.RegisterRepeatingHandler(4, [&r](uint32_t) { r.rec.Add("rep"); });
         r.StartWorker();
         r.d.RegisterHandler(2, [&r](uint8_t*, uint8_t*) {
           // Posted before the Stop and due at once, so Stop handles it on the spot, inside this
           // handler: h(1,1) is recorded before "stopped".
           r.d.PostMessage(1, P(1), P(1));
           EXPECT_FALSE(r.d.Stop());
           r.rec.Add("stopped");
         });
         r.Step([&] { r.d.PostRepeatingMessage(4, 10); });
         // The handle is opened while the worker is surely alive. After the stop the dispatcher no
         // longer leads to this thread, and the handle is the way to see it end.
         HANDLE worker = OpenThread(SYNCHRONIZE, FALSE, r.d.GetThreadId());
         r.d.PostMessage(2, nullptr, nullptr);
         ASSERT_TRUE(r.rec.WaitCount(2));
         // Both records can be there while the worker is still leaving its handler, so the thread
         // itself is awaited before the dispatcher is expected to be inactive and is started
         // again.
         ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(worker, kt_test::HangGuardMs()));
         CloseHandle(worker);
         EXPECT_FALSE(r.d.isActive());
         r.rec.Add("|");
         r.Step([&] { r.d.PostMessage(1, P(2), P(2)); });  // the kept repeat comes back with it
         r.Advance(10);
       },
       "h(1,1) stopped | h(2,2) rep"},
      {"StopKeepingQueue keeps the later messages for the next start",
       [](DRig& r) {
         r.d.RegisterRepeatingHandler(4, [&r](uint32_t) { r.rec.Add("rep"); });
         r.d.RegisterHandler(1, r.Named("h"));
         r.StartWorker();
         r.Step([&] { r.d.PostRepeatingMessage(4, 10); });
         // Unlike Stop from outside, this form leaves the repeat in the queue. The clock has not
         // moved, so after the restart the repeat is still due at 10 and runs once.
         EXPECT_TRUE(r.d.StopKeepingQueue());
         r.Step([&] { r.d.PostMessage(1, P(1), P(1)); });
         r.Advance(10);
       },
       "h(1,1) rep"},
      {"a throwing handler is logged and the next message is handled; a sender gets the exception",
       [](DRig& r) {
         r.d.RegisterHandler(1, [](uint8_t*, uint8_t*) { throw std::runtime_error("handler failed"); });
         r.d.RegisterHandler(2, r.Named("next"));
         // An empty function still counts as a registered handler, so its messages are queued;
         // calling it throws std::bad_function_call.
         r.d.RegisterHandler(3, MessageDispatcher::Handler());
         r.d.PostMessage(1, nullptr, nullptr);
         r.d.PostMessage(3, nullptr, nullptr);
         r.d.PostMessage(2, P(1), P(1));
         // One record is enough to wait for: "next" was posted last, so by then the worker has
         // survived both throwing messages.
         ASSERT_TRUE(r.rec.WaitCount(1));
         try {
           // The same handler now throws for a sender, and the exception comes out of SendMessage
           // on this thread. The last send of the case shows that the worker still handles
           // messages afterwards.
           r.d.SendMessage(1, nullptr, nullptr);
         } catch (const std::runtime_error& e) {
           r.rec.Add(e.what());
         }
         try {
           r.d.SendMessage(3, nullptr, nullptr);
         } catch (const std::bad_function_call&) {
           r.rec.Add("empty");
         }
         r.d.SendMessage(2, P(2), P(2));
       },
       "next(1,1) handler failed empty next(2,2)"},
  };
  for (const DCase& c : cases) {
    SCOPED_TRACE(c.name);
    DRig rig;
    c.run(rig);
    // An ASSERT that fails in a case only leaves its lambda, so the record is still compared, and
    // the trace names the case in both messages.
    EXPECT_EQ(c.events, rig.rec.Joined());
  }
}

// A sender whose message is discarded by a third thread's StopNow returns, while the worker still
// runs the handler before it.
TEST(Dispatcher, SendReleasedByAThirdThreadsStopNow) {
  FakeClock clock;
  MessageDispatcher d(clock);
  Gate entered, release;
  std::atomic<bool> ran{false};
  d.RegisterHandler(1, [&](uint8_t*, uint8_t*) {
    entered.Open();
    release.Wait();
  });
  d.RegisterHandler(2, [&](uint8_t*, uint8_t*) { ran = true; });
  d.PostMessage(1, nullptr, nullptr);
  ASSERT_TRUE(entered.Wait());
  // With the worker held in handler 1, the next clock reading after this count comes from the
  // sender queueing its message. Waiting for it keeps StopNow from running before there is
  // anything to discard.
  const uint64_t mark = clock.NowCalls();
  auto sender = std::async(std::launch::async, [&] { d.SendMessage(2, nullptr, nullptr); });
  ASSERT_TRUE(clock.WaitNowCalls(mark));
  auto stopper = std::async(std::launch::async, [&] { return d.StopNow(); });
  // The gate is still shut, so handler 2 cannot have run; a sender that returns now was released
  // by the discard.
  ASSERT_EQ(std::future_status::ready, sender.wait_for(std::chrono::milliseconds(kt_test::HangGuardMs())));
  EXPECT_FALSE(ran);
  release.Open();
  // StopNow needs the running handler to finish, so it can return only after the gate opens. The
  // timed wait comes before get(), which would block without limit.
  ASSERT_EQ(std::future_status::ready, stopper.wait_for(std::chrono::milliseconds(kt_test::HangGuardMs())));
  EXPECT_TRUE(stopper.get());
  EXPECT_FALSE(ran);
}

// A handler that deletes its dispatcher: the worker finishes the handler and ends.
TEST(Dispatcher, HandlerDeletingItsDispatcher) {
  for (int round = 0; round < 20; ++round) {
    auto* d = new MessageDispatcher();
    Recorder rec;
    // The handler deletes the dispatcher once this thread's post has returned.
    HANDLE posted = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    d->RegisterHandler(1, [&](uint8_t*, uint8_t*) {
      WaitForSingleObject(posted, kt_test::HangGuardMs());
      delete d;
      rec.Add("deleted");
    });
    d->RegisterRepeatingHandler(2, [](uint32_t) {});
    // Posting the repeat starts the worker, which gives a thread id to open, and leaves a task
    // pending when the dispatcher is deleted.
    d->PostRepeatingMessage(2, 10);
    // Opened before message 1 is posted, since the dispatcher may be gone soon after the event is
    // set and could not be asked for its thread then.
    HANDLE worker = OpenThread(SYNCHRONIZE, FALSE, d->GetThreadId());
    ASSERT_NE(nullptr, worker);
    d->PostMessage(1, nullptr, nullptr);
    SetEvent(posted);
    // The handler uses locals of this round by reference, so the round may not end before the
    // worker thread has.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(worker, kt_test::HangGuardMs()));
    CloseHandle(worker);
    CloseHandle(posted);
    EXPECT_EQ("deleted", rec.Joined());
  }
}

// Three threads post, send, stop and start for many rounds: no hang, no crash, every send returns.
TEST(Dispatcher, ThreeThreadsPostSendStopAndStart) {
  MessageDispatcher d;
  std::atomic<int> handled{0};
  d.RegisterHandler(1, [&](uint8_t*, uint8_t*) { ++handled; });
  // Runs on the worker while the other threads stop it, so its nested post and its inline send
  // meet a stop in any phase.
  d.RegisterHandler(2, [&](uint8_t*, uint8_t*) {
    ++handled;
    d.PostMessage(1, nullptr, nullptr);
    d.SendMessage(1, nullptr, nullptr);
  });
  const int rounds = 300;
  std::atomic<int> sendsReturned{0};
  auto poster = std::async(std::launch::async, [&] {
    for (int i = 0; i < rounds; ++i) d.PostMessage(i % 2 ? 1 : 2, nullptr, nullptr);
  });
  auto sender = std::async(std::launch::async, [&] {
    for (int i = 0; i < rounds; ++i) {
      d.SendMessage(i % 2 ? 2 : 1, nullptr, nullptr);
      // Counted only after the call is back, so 300 at the end means that no send was left
      // waiting, whether its message was handled or discarded by a stop.
      ++sendsReturned;
    }
  });
  auto stopper = std::async(std::launch::async, [&] {
    for (int i = 0; i < rounds; ++i) {
      // Stop, StopNow and a post take turns, 100 times each over the 300 rounds; the post brings
      // the worker up again for the next stop.
      switch (i % 3) {
        case 0: d.Stop(); break;
        case 1: d.StopNow(); break;
        default: d.PostMessage(1, nullptr, nullptr); break;  // a start
      }
    }
  });
  const auto guard = std::chrono::milliseconds(kt_test::HangGuardMs());
  const bool done = poster.wait_for(guard) == std::future_status::ready &&
                    sender.wait_for(guard) == std::future_status::ready &&
                    stopper.wait_for(guard) == std::future_status::ready;
  if (!done) {
    ADD_FAILURE() << "hung: " << sendsReturned << " sends returned";
    std::fflush(nullptr);
    // A future from std::async waits for its thread when it is destroyed, so leaving the test
    // normally would hang as well. The streams are flushed first because this ends the process
    // without doing so.
    TerminateProcess(GetCurrentProcess(), 9);
  }
  EXPECT_EQ(rounds, sendsReturned.load());
  // No exact number can be expected, because StopNow discards messages that were queued but not
  // yet handled.
  EXPECT_GT(handled.load(), 0);
  EXPECT_TRUE(d.Stop() || !d.isActive());
}
