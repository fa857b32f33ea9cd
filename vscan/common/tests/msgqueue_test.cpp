// Messages, queues and worker processes, on one thread and across threads.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "qel_msg.h"
#include "qel_process.h"
#include "qel_semaphore.h"
#include "qel_trace.h"

using namespace vsl;

namespace {

// Pops with a zero wait until the queue is empty. Each popped message belongs to the caller, so
// its type is noted before it is deleted.
std::vector<int> Drain(CQelQueue& q) {
  std::vector<int> types;
  CQelMsg* m = nullptr;
  while (q.Pop(&m, 0)) {
    types.push_back(m->GetType());
    delete m;
  }
  return types;
}

// ASSERT_TRUE needs a void function and returns only from this helper, so a refused push marks the
// test as failed but the test itself runs on.
void PushAll(CQelQueue& q, std::initializer_list<int> types) {
  for (int t : types) ASSERT_TRUE(q.Push(new CQelMsg(t), 0));
}

// A semaphore's count, read by taking and giving back.
int Count(CQelSemaphore& s) {
  // All the counts are taken before any is given back; releasing inside the loop would keep the
  // wait succeeding for ever. The semaphore ends at its old count, so a test can read it again and
  // again.
  int n = 0;
  while (s.Wait(0)) ++n;
  for (int i = 0; i < n; ++i) s.Release();
  return n;
}

// Counts the images it passes; throws at the n-th when asked.
class CountingProcess : public CQelProcess {
 public:
  CountingProcess(CQelQueue* in, CQelQueue* out, int throwAt = 0) : CQelProcess(in, out), throwAt(throwAt) {}
  void OnImageData(CQelMsg* m) override {
    // Counted before the comparison, so throwAt is 1-based and the default 0 never matches. The
    // failing image is counted too.
    if (++images == throwAt) {
      // The handler owns the message it is given: it either forwards it or deletes it, also on the
      // way out by exception.
      delete m;
      throw std::runtime_error("broken image");
    }
    Forward(m);
  }
  int throwAt;
  int images = 0;
};

}  // namespace

TEST(MsgQueue, OrderAbortAndTimeOut) {
  CQelMsgQueue q;
  CQelMsg* m = nullptr;
  // This message lives on the stack, which works only because the push is refused; a queue that
  // took it would later delete it.
  CQelMsg early(QEL_MSG_BATCH_START);
  EXPECT_FALSE(q.Push(&early, 0));  // not created yet: refused
  ASSERT_FALSE(q.Create(0));
  ASSERT_TRUE(q.Create(4));
  PushAll(q, {QEL_MSG_BATCH_START, QEL_MSG_IMAGE_START, QEL_MSG_IMAGE});
  // Fills the fourth and last place. Pushed last with a plain Push, the abort still comes out
  // first in the drain below, ahead of the three waiting messages.
  ASSERT_TRUE(q.Push(new CQelMsg(QEL_MSG_ABORT), 0));
  auto* overflow = new CQelMsg(QEL_MSG_IMAGE);
  EXPECT_FALSE(q.Push(overflow, 10));  // full: stays the caller's
  delete overflow;
  EXPECT_EQ((std::vector<int>{QEL_MSG_ABORT, QEL_MSG_BATCH_START, QEL_MSG_IMAGE_START, QEL_MSG_IMAGE}), Drain(q));
  // A marker value that is never dereferenced: it shows that a timed-out Pop leaves the caller's
  // pointer alone, which a null start value could not prove.
  m = reinterpret_cast<CQelMsg*>(1);
  EXPECT_FALSE(q.Pop(&m, 10));
  EXPECT_EQ(reinterpret_cast<CQelMsg*>(1), m);  // untouched
  ASSERT_TRUE(q.PushTop(new CQelMsg(QEL_MSG_DOC_DONE), 0));
  ASSERT_TRUE(q.PushTop(new CQelMsg(QEL_MSG_NEXT_PAGE), 0));
  EXPECT_EQ((std::vector<int>{QEL_MSG_NEXT_PAGE, QEL_MSG_DOC_DONE}), Drain(q));
}

TEST(MsgQueue, TracedPopWritesANullMessageOnTimeOut) {
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  std::string path = std::string(folder) + "vscan_queue.log";
  DeleteFileA(path.c_str());
  ASSERT_TRUE(GetTraceLog()->Open("vscan_queue.log"));
  CQelMsgQueue q;
  ASSERT_TRUE(q.Create(2));
  CQelMsg* m = nullptr;
  EXPECT_FALSE(q.Pop(&m, 0));
  // The log is ended before its file is opened, read and deleted here.
  DeleteTraceLog();
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(nullptr, f);
  char line[256] = {};
  std::fgets(line, sizeof line, f);
  std::fclose(f);
  DeleteFileA(path.c_str());
  EXPECT_NE(nullptr, std::strstr(line, "Pop,(pMsg=0x")) << line;
  // A timed-out pop has no message, so the traced line must not carry a type name.
  EXPECT_EQ(nullptr, std::strstr(line, "QEL_MSG")) << line;
}

TEST(MsgQueue, SemaphoreMessagesReleaseWhenTheyDie) {
  CQelSemaphore page;
  ASSERT_FALSE(page.Create(0, 0));
  ASSERT_TRUE(page.Create(0, 10));
  CQelMsgNullQueue sink;
  ASSERT_TRUE(sink.Create(1));
  EXPECT_TRUE(sink.Push(new CQelSemaphoreMsg(page.Duplicate()), 0));
  EXPECT_TRUE(sink.Push(new CQelSemaphoreMsg(page.Duplicate()), 0));  // never fills: each is deleted
  EXPECT_EQ(2, Count(page));
  {
    // The inner scope ends the queue's life before the last count. The semaphore message is still
    // held at the check inside, so the count stays 2 and becomes 3 only at the closing brace.
    CQelMsgQueue held;
    ASSERT_TRUE(held.Create(4));
    ASSERT_TRUE(held.Push(new CQelSemaphoreMsg(page.Duplicate()), 0));
    ASSERT_TRUE(held.Push(new CQelMsg(QEL_MSG_IMAGE), 0));
    EXPECT_EQ(2, Count(page));
  }  // the queue deletes what it still holds
  EXPECT_EQ(3, Count(page));
}

TEST(MsgQueue, LeakReportAndOwnership) {
  size_t before = LiveMessageCount();
  auto* leaked = new CQelTagLongMsg(QEL_SCANSIDE, 1);
  auto* image = new CQelImgMsg(QEL_MSG_IMAGE, new CQelImageRaster);
  EXPECT_EQ(before + 2, LiveMessageCount());
  // After Detach the message no longer owns the raster, so deleting the message leaves it alive
  // and it needs its own delete.
  CQelImageRaster* kept = image->image.Detach();  // a receiver that keeps the payload
  delete image;
  delete kept;
  FILE* out = std::tmpfile();
  ASSERT_NE(nullptr, out);
  ReportLeakedMessages(out);
  std::rewind(out);
  char text[256] = {};
  size_t n = std::fread(text, 1, sizeof text - 1, out);
  std::fclose(out);
  EXPECT_NE(nullptr, std::strstr(std::string(text, n).c_str(), "LeakMessage : 11\n"));
  // Zero and not `before`: the report empties the registry, whatever was alive when the test
  // began.
  EXPECT_EQ(0u, LiveMessageCount());
  delete leaked;  // forgotten by the registry already; deleting it is still sound

  CQelAutoPtr<CQelReadData> p(new CQelReadData);
  p.Reset(new CQelReadData);  // the first is deleted
  EXPECT_TRUE(p.own);
  p.Reset(nullptr);
  EXPECT_FALSE(p.own);
}

TEST(MsgQueue, CancelReleasesABlockedPusher) {
  CQelMsgQueue q;
  ASSERT_TRUE(q.Create(1));
  ASSERT_TRUE(q.Push(new CQelMsg(QEL_MSG_IMAGE), 0));
  // -1 means the pusher has not finished, 0 that its push was refused, 1 that it was taken.
  std::atomic<int> result{-1};
  std::thread pusher([&] {
    auto* m = new CQelMsg(QEL_MSG_IMAGE);
    bool ok = q.Push(m, CQelQueue::kInfinite);
    if (!ok) delete m;
    result = ok;
  });
  // The pusher may not have reached its Push yet. The outcome is the same, because a cancelled
  // queue goes on refusing until Resume; the endless Pop below also returns at once, though a
  // message is waiting.
  q.Cancel();
  pusher.join();
  EXPECT_EQ(0, result.load());
  CQelMsg* m = nullptr;
  EXPECT_FALSE(q.Pop(&m, CQelQueue::kInfinite));
  q.Resume();
  EXPECT_TRUE(q.Pop(&m, 0));
  delete m;
}

TEST(Process, BatchFlowAbortAndErrors) {
  // Each row gives the types fed in, the image to fail at (0 for none) and the types expected out.
  // In the abort row 3, 5 and 7 after the 0 are dropped, and the 1 behind the 9 does not come out.
  // In the throwing row the second 3 is replaced by error 10, the 5 is dropped and 9 still closes
  // the batch.
  struct Case {
    const char* what;
    std::vector<int> in;
    int throwAt;
    std::vector<int> out;
  } cases[] = {
      {"empty batch", {1, 9}, 0, {1, 9}},
      {"abort mid-batch", {1, 2, 3, 0, 3, 5, 7, 9, 1}, 0, {1, 2, 3, 0, 9}},
      {"unbuilt types pass", {1, 12, 13, 15, 17, 9}, 0, {1, 12, 13, 15, 17, 9}},
      {"handler throws", {1, 2, 3, 3, 5, 9}, 2, {1, 2, 3, 10, 9}},
  };
  for (const Case& c : cases) {
    size_t live = LiveMessageCount();
    {
      // Declared before the process that points to them, so they outlive it. Leaving the scope
      // also deletes what they still hold, which the live count after it relies on.
      CQelQueue in, out;
      ASSERT_TRUE(in.Create(16));
      ASSERT_TRUE(out.Create(16));
      for (int t : c.in) ASSERT_TRUE(in.Push(new CQelMsg(t), 0));  // the plain queue keeps the order
      CountingProcess p(&in, &out, c.throwAt);
      p.waitMs = 0;
      EXPECT_TRUE(p.ended);
      p.Run();
      EXPECT_TRUE(p.ended || c.throwAt) << c.what;
      std::vector<int> got;
      CQelMsg* m = nullptr;
      while (out.Pop(&m, 0)) {
        got.push_back(m->GetType());
        if (auto* e = dynamic_cast<CQelErrorMsg*>(m)) {
          EXPECT_TRUE(e->sense.IsSense(7, 0x0100)) << c.what;
          EXPECT_EQ(0xF0, *e->sense.At(0));
        }
        delete m;
      }
      EXPECT_EQ(c.out, got) << c.what;
    }
    EXPECT_EQ(live, LiveMessageCount()) << c.what;
  }
}

TEST(Process, FlagsFollowTheMessages) {
  CQelQueue in, out;
  ASSERT_TRUE(in.Create(8));
  ASSERT_TRUE(out.Create(8));
  CQelProcess p(&in, &out);
  p.waitMs = 0;
  PushAll(in, {QEL_MSG_IMAGE_DONE, QEL_MSG_NEXT_PAGE, QEL_MSG_ERROR, QEL_MSG_IMAGE_START});
  p.Reset();
  EXPECT_EQ(QEL_MSG_IMAGE_DONE, p.Dispatch());
  EXPECT_EQ(QEL_MSG_NEXT_PAGE, p.Dispatch());
  // The flags add up over several messages; neither of these two ends the process, while the error
  // below does. The next image start clears all three.
  EXPECT_TRUE(p.imageDone && p.nextPage && !p.IsEnd());
  EXPECT_EQ(QEL_MSG_ERROR, p.Dispatch());
  EXPECT_TRUE(p.IsEnd());
  EXPECT_EQ(QEL_MSG_IMAGE_START, p.Dispatch());
  EXPECT_FALSE(p.imageDone || p.nextPage || p.error);
  EXPECT_EQ(QEL_MSG_BATCH_DONE, p.Dispatch());  // nothing to pop
  Drain(out);
}

// Producer thread -> two processes on their own threads -> this thread.
TEST(ProcessThreads, ImagesTravelAcrossThreadsInOrder) {
  size_t live = LiveMessageCount();
  {
    // The producer sends 62 messages through queues of four places, so pushes have to wait for the
    // stage behind them.
    CQelMsgQueue q1, q2, q3;
    ASSERT_TRUE(q1.Create(4) && q2.Create(4) && q3.Create(4));
    CountingProcess first(&q1, &q2), second(&q2, &q3);
    CQelProcessThread t1, t2;
    ASSERT_TRUE(t1.Start(first));
    ASSERT_TRUE(t2.Start(second));
    const int kImages = 60;
    std::thread producer([&] {
      q1.Push(new CQelMsg(QEL_MSG_BATCH_START), CQelQueue::kInfinite);
      for (int i = 0; i < kImages; ++i) {
        auto* r = new CQelImageRaster;
        r->Create(8, 1, 8, 0);
        // The first pixel carries the image's number, which fits a byte as there are only 60, so
        // the receiver can check order and completeness.
        r->GetPtr()[0] = static_cast<uint8_t>(i);
        q1.Push(new CQelImgMsg(QEL_MSG_IMAGE, r), CQelQueue::kInfinite);
      }
      q1.Push(new CQelMsg(QEL_MSG_BATCH_DONE), CQelQueue::kInfinite);
    });
    std::vector<int> seen;
    for (;;) {
      CQelMsg* m = nullptr;
      // The ten-second limit turns a stalled stage into a failed assertion instead of an endless
      // wait.
      ASSERT_TRUE(q3.Pop(&m, 10000));
      int type = m->GetType();
      if (auto* img = dynamic_cast<CQelImgMsg*>(m)) seen.push_back(img->image.Ptr()->GetPtr()[0]);
      delete m;
      if (type == QEL_MSG_BATCH_DONE) break;
    }
    producer.join();
    t1.Join();
    t2.Join();
    EXPECT_FALSE(t1.IsRunning() || t2.IsRunning());
    ASSERT_EQ(size_t(kImages), seen.size());
    for (int i = 0; i < kImages; ++i) EXPECT_EQ(i, seen[i]);
    // Written on the second stage's thread, so it is read only after the joins.
    EXPECT_EQ(kImages, second.images);
  }
  EXPECT_EQ(live, LiveMessageCount());
}

// The first stage fails on its third image: the later stage sees the error and the end of the
// batch; the producer, blocked on the failed stage's full queue, is freed by the stop, and
// nothing is left running or alive.
TEST(ProcessThreads, FailureMidStreamAndStop) {
  size_t live = LiveMessageCount();
  {
    CQelMsgQueue q1, q2, q3;
    ASSERT_TRUE(q1.Create(2) && q2.Create(2) && q3.Create(8));
    CountingProcess first(&q1, &q2, 3), second(&q2, &q3);
    CQelProcessThread t1, t2;
    ASSERT_TRUE(t1.Start(first));
    ASSERT_TRUE(t2.Start(second));
    std::atomic<int> pushed{0};
    std::thread producer([&] {
      if (!q1.Push(new CQelMsg(QEL_MSG_BATCH_START), CQelQueue::kInfinite)) return;
      for (int i = 0; i < 50; ++i) {
        auto* m = new CQelImgMsg(QEL_MSG_IMAGE, new CQelImageRaster);
        // A refused message stays the producer's, so it is deleted here; the live count at the end
        // would show it otherwise.
        if (!q1.Push(m, CQelQueue::kInfinite)) {
          delete m;
          return;
        }
        ++pushed;
      }
    });
    std::vector<int> got;
    for (;;) {
      CQelMsg* m = nullptr;
      ASSERT_TRUE(q3.Pop(&m, 10000));
      got.push_back(m->GetType());
      delete m;
      if (got.back() == QEL_MSG_BATCH_DONE) break;
    }
    // Images one and two pass both stages; the third throws in the first stage, so an error and
    // the batch end take its place.
    EXPECT_EQ((std::vector<int>{QEL_MSG_BATCH_START, QEL_MSG_IMAGE, QEL_MSG_IMAGE, QEL_MSG_ERROR, QEL_MSG_BATCH_DONE}),
              got);
    t1.Join();  // both stages ended by themselves
    t2.Join();
    // Must come before the join: nobody reads q1 any more, so a producer waiting without limit on
    // its two places would never return.
    q1.Cancel();  // what a stopping owner does for the producer side
    producer.join();
    EXPECT_LT(pushed.load(), 50);
  }
  EXPECT_EQ(live, LiveMessageCount());
}

TEST(ProcessThreads, StopEndsAStageWaitingOnAnEmptyQueue) {
  CQelMsgQueue in, out;
  ASSERT_TRUE(in.Create(4) && out.Create(4));
  CQelProcess p(&in, &out);
  CQelProcessThread t;
  ASSERT_TRUE(t.Start(p));
  ASSERT_TRUE(in.Push(new CQelMsg(QEL_MSG_BATCH_START), 0));
  CQelMsg* m = nullptr;
  // Receiving the batch start proves that the stage has begun its loop, so Stop is tried on a
  // running stage and not on one still starting.
  ASSERT_TRUE(out.Pop(&m, 10000));  // the stage is running and now waits for more
  delete m;
  EXPECT_TRUE(t.IsRunning());
  t.Stop();
  EXPECT_FALSE(t.IsRunning());
  t.Stop();  // twice is harmless
}
