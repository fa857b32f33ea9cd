// The thread registry: counting, waiting for the threads, priorities.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>

#include "driver_module.h"
#include "vdx_thread.h"
#include "thread_waits.h"
#include "hang_guard.h"

namespace {

// Runs real threads through the registry; each blocks in WaitForGate until its Gate's event is
// set. The fixture replaces the registry's sleep with SleepHook, so a test controls what happens
// while VdxWaitForThreads waits: with g_openOnSleep set, the first sleep frees the threads. A Gate
// lives on the test's stack, so its threads must be waited for before the test returns.
struct Gate {
  // Manual reset: one SetEvent frees all waiting threads, and later ones pass too.
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> returned{0};
  ~Gate() { CloseHandle(go); }
};

DWORD WaitForGate(void* p) {
  Gate* gate = static_cast<Gate*>(p);
  // The time limit keeps a thread from blocking forever when a test fails before opening the gate.
  WaitForSingleObject(gate->go, kt_test::HangGuardMs());
  ++gate->returned;
  return 0;
}

// The terminate wait sleeps through this hook: the first sleep opens the gate.
Gate* g_openOnSleep = nullptr;
int g_sleeps = 0;
void SleepHook(DWORD) {
  ++g_sleeps;
  if (!g_openOnSleep) return;
  SetEvent(g_openOnSleep->go);
  LetCountedThreadsEnd();
}

class ThreadRegistry : public testing::Test {
 protected:
  void SetUp() override {
    saved = GetWaits();
    GetWaits().sleep = &SleepHook;
    g_sleeps = 0;
    // Cleared because the previous test's gate no longer exists.
    g_openOnSleep = nullptr;
  }
  void TearDown() override {
    GetWaits() = saved;
    VdxForgetThreadCounter();
  }
  VdxWaits saved;
};

}  // namespace

TEST_F(ThreadRegistry, TerminateWaitsForEveryThreadCountedFromItsCreation) {
  Gate gate;
  VdxThreadCounter counter = VdxNewThreadCounter();
  // Counts are compared with this start value, so records already listed do not matter.
  size_t listed = VdxThreadListCount();
  CVdxThread* selfDeleting =
      VdxCreateThread(&WaitForGate, &gate, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED, nullptr, true);
  CVdxThread* kept = VdxCreateThread(&WaitForGate, &gate, THREAD_PRIORITY_NORMAL, 0, 0, nullptr);
  ASSERT_TRUE(selfDeleting && kept);
  // A thread created suspended already counts: terminate cannot miss it.
  EXPECT_EQ(counter->load(), 2);
  EXPECT_EQ(VdxThreadListCount(), listed + 2);
  // Last use of this pointer: the record deletes itself when its thread ends.
  selfDeleting->Resume();
  g_openOnSleep = &gate;
  EXPECT_TRUE(VdxWaitForThreads(counter, 60000, false));
  EXPECT_EQ(gate.returned.load(), 2);
  EXPECT_EQ(counter->load(), 0);
  EXPECT_GE(g_sleeps, 1);
  // The record not marked delete-on-exit stays listed until its creator deletes it.
  EXPECT_EQ(VdxThreadListCount(), listed + 1);
  // A zero wait succeeds only if the thread has really ended, not merely been counted down.
  EXPECT_EQ(WaitForSingleObject(kept->GetHandle(), 0), WAIT_OBJECT_0);
  delete kept;
  EXPECT_EQ(VdxThreadListCount(), listed);
}

TEST_F(ThreadRegistry, WaitEndsAtItsTimeOut) {
  Gate gate;
  VdxThreadCounter counter = VdxNewThreadCounter();
  CVdxThread* t = VdxCreateThread(&WaitForGate, &gate, THREAD_PRIORITY_NORMAL, 0, 0, nullptr, true);
  ASSERT_NE(t, nullptr);
  // The gate stays shut because g_openOnSleep is null, so the hook only counts: 300 / 100 = 3
  // sleeps.
  EXPECT_FALSE(VdxWaitForThreads(counter, 300, false));
  EXPECT_EQ(g_sleeps, 3);  // 100 ms steps
  SetEvent(gate.go);
  g_openOnSleep = &gate;
  EXPECT_TRUE(VdxWaitForThreads(counter, 60000, false));
}

TEST_F(ThreadRegistry, TemporaryPriorityAndItsRestore) {
  Gate gate;
  VdxNewThreadCounter();
  CVdxThread* before = VdxCreateThread(&WaitForGate, &gate, THREAD_PRIORITY_NORMAL, 0, 0, nullptr);
  VdxSetThreadPriorityTemp(THREAD_PRIORITY_ABOVE_NORMAL);
  CVdxThread* during = VdxCreateThread(&WaitForGate, &gate, THREAD_PRIORITY_BELOW_NORMAL, 0, 0, nullptr);
  ASSERT_TRUE(before && during);
  EXPECT_EQ(GetThreadPriority(before->GetHandle()), THREAD_PRIORITY_ABOVE_NORMAL);
  EXPECT_EQ(GetThreadPriority(during->GetHandle()), THREAD_PRIORITY_ABOVE_NORMAL);
  EXPECT_EQ(during->GetPriority(), THREAD_PRIORITY_BELOW_NORMAL);  // the record keeps what was asked
  // Restoring applies each record's own priority, so "during" reaches BELOW_NORMAL only now.
  VdxRestoreThreadPriority();
  EXPECT_EQ(GetThreadPriority(before->GetHandle()), THREAD_PRIORITY_NORMAL);
  EXPECT_EQ(GetThreadPriority(during->GetHandle()), THREAD_PRIORITY_BELOW_NORMAL);
  CVdxThread* after = VdxCreateThread(&WaitForGate, &gate, THREAD_PRIORITY_NORMAL, 0, 0, nullptr);
  EXPECT_EQ(GetThreadPriority(after->GetHandle()), THREAD_PRIORITY_NORMAL);
  g_openOnSleep = &gate;
  EXPECT_TRUE(VdxWaitForThreads(VdxCurrentThreadCounter(), 60000, false));
  // These records were not marked delete-on-exit, so the test deletes them, after their threads
  // have ended.
  delete before;
  delete during;
  delete after;
}
