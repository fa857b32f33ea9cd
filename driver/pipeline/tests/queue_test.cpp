// Message queues: bounded, blocking, ordered; the finds; the two filtering subclasses; many
// threads moving messages with memory bounded by the queue's capacity.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>

#include "vdx_message_queue.h"
#include "vdx_status_codes.h"
#include "pipeline_test_util.h"
#include "test_wait.h"

using pipeline_test::CountedMessage;
using pipeline_test::DrainTypes;

std::atomic<long> CountedMessage::live{0};

namespace {

TEST(MessageQueue, CapacityOneBlocksTheSecondPutUntilTheFirstIsTaken) {
  CVdxMessageQueue q;
  std::unique_ptr<CVdxMessage> early(new CVdxMessageStart);
  EXPECT_EQ(0, q.Put(early.get(), 0));  // no places before Create
  ASSERT_EQ(1, q.Create(1));
  ASSERT_EQ(1, q.Put(new CVdxMessageStart, 0));
  std::unique_ptr<CVdxMessage> second(new CVdxMessageEnd);
  EXPECT_EQ(0, q.Put(second.get(), 0));  // no free place: it stays with the caller
  EXPECT_EQ(1, q.GetCount());
  delete q.Get(0);
  EXPECT_EQ(1, q.Put(second.release(), 0));
  EXPECT_EQ((std::vector<int32_t>{MSG_END}), DrainTypes(q));
  EXPECT_EQ(nullptr, q.Get(0));  // empty: none at once
}

TEST(MessageQueue, PutHeadIsTakenNext) {
  CVdxMessageQueue q;
  ASSERT_EQ(1, q.Create(8));
  q.Put(new CVdxMessagePageStart, 0);
  q.Put(new CVdxMessagePageEnd, 0);
  q.PutHead(new CVdxMessageError(5), 0);
  EXPECT_EQ((std::vector<int32_t>{MSG_ERROR, MSG_PAGE_START, MSG_PAGE_END}), DrainTypes(q));
}

std::vector<DWORD> g_waits;
void CountWait(DWORD ms) { g_waits.push_back(ms); }

TEST(MessageQueue, PeekWaitsInWholeStepsOfAHundred) {
  CVdxMessageQueue q;
  ASSERT_EQ(1, q.Create(4));
  CVdxMessageQueue::SetPeekWait(&CountWait);
  g_waits.clear();
  EXPECT_EQ(nullptr, q.Peek(250));
  EXPECT_EQ((std::vector<DWORD>{100, 100, 100}), g_waits);
  g_waits.clear();
  EXPECT_EQ(nullptr, q.Peek(0));
  EXPECT_TRUE(g_waits.empty());
  CVdxMessage* m = new CVdxMessageEnd;
  q.Put(m, 0);
  EXPECT_EQ(m, q.Peek(250));
  EXPECT_EQ(1, q.GetCount());
  CVdxMessageQueue::SetPeekWait(nullptr);
}

TEST(MessageQueue, FindsByTypeAndValueId) {
  CVdxMessageQueue q;
  ASSERT_EQ(1, q.Create(16));
  CVdxMessage* page = new CVdxMessagePageStart;
  CVdxMessage* data1 = new CVdxMessageData;
  CVdxMessage* data2 = new CVdxMessageData;
  CVdxMessage* rect = new CVdxMessageValRect(7, CRectangle(0, 0, 1, 1));
  CVdxMessage* rat = new CVdxMessageValRat(7, 1, 2);
  for (CVdxMessage* m : {page, data1, rect, data2, rat}) q.Put(m, 0);
  EXPECT_EQ(data1, q.FindFirst(MSG_DATA));
  EXPECT_EQ(data2, q.FindNext(MSG_DATA));
  EXPECT_EQ(nullptr, q.FindNext(MSG_DATA));
  // After a FindFirst that found nothing, FindNext starts behind the head.
  EXPECT_EQ(nullptr, q.FindFirst(MSG_END));
  EXPECT_EQ(nullptr, q.FindNext(MSG_PAGE_START));
  EXPECT_EQ(data1, q.FindNext(MSG_DATA));
  // A rectangle value is never found by id; the rational of the same id is.
  EXPECT_EQ(rat, q.FindVal(7));
  q.Put(new CVdxMessageStr(9, "x"), 0);
  q.Put(new CVdxMessageSetting, 0);
  EXPECT_NE(nullptr, q.FindVal(9));
  EXPECT_NE(nullptr, q.FindVal(0));
  EXPECT_EQ(nullptr, q.FindVal(8));
}

TEST(MessageQueue, DestroyingAQueueDeletesWhatItHolds) {
  const long before = CountedMessage::live;
  {
    CVdxMessageQueue q;
    ASSERT_EQ(1, q.Create(4));
    for (int i = 0; i < 3; ++i) q.Put(new CountedMessage(i), 0);
    EXPECT_EQ(before + 3, CountedMessage::live);
  }
  EXPECT_EQ(before, CountedMessage::live);
}

TEST(MessageQueue, SinkAndValueStoreFilters) {
  CGarbageQueue sink;
  EXPECT_EQ(1, sink.Put(new CVdxMessageError(6), INFINITE));
  EXPECT_EQ(1, sink.Put(new CVdxMessageError(14), INFINITE));
  EXPECT_EQ(1, sink.Put(new CVdxMessageEnd, INFINITE));
  EXPECT_EQ(14, sink.GetLastErrorCode());
  EXPECT_EQ(0, sink.GetCount());

  CExceptDataAndMessage store;
  ASSERT_EQ(1, store.Create(VDX_QUEUE_VALUES));
  for (CVdxMessage* m : std::initializer_list<CVdxMessage*>{
           new CVdxMessageStart, new CVdxMessagePageStart, new CVdxMessageValLong(183, 1), new CVdxMessageData,
           new CVdxMessageWindowEnd, new CVdxMessageError(4), new VdxMessageEventHandle(nullptr),
           new CVdxMessageStr(133, "x")}) {
    EXPECT_EQ(1, store.Put(m, 0));
  }
  EXPECT_EQ(3, store.GetCount());  // the long, the error, the text
  EXPECT_EQ(1, store.Put(new CVdxMessageEnd, 0));
  EXPECT_EQ(0, store.GetCount());
}

TEST(MessageQueue, QueueCopyReplaysAndRefusesToLoseAMessage) {
  CVdxMessageQueue held;
  ASSERT_EQ(1, held.Create(VDX_QUEUE_HOLDING));
  held.Put(new CVdxMessageValLong(180, 10), 0);
  held.Put(new CVdxMessageStr(15, "name"), 0);
  CVdxMessageQueue copy;
  EXPECT_EQ(1, copy.CreateQueueCopy(&held));
  EXPECT_EQ(VDX_QUEUE_HOLDING, copy.GetCapacity());
  EXPECT_EQ(2, held.GetCount());
  EXPECT_EQ((std::vector<int32_t>{MSG_VAL_LONG, MSG_VAL_STRING}), DrainTypes(copy));

  // A message that cannot be copied (a skew record too short) fails the copy with 26.
  CVdxSkewResult* skew = new CVdxSkewResult;
  held.Put(skew, 0);
  CVdxMessageQueue copy2;
  int code = 0;
  try {
    copy2.CreateQueueCopy(&held);
  } catch (int c) {
    code = c;
  }
  EXPECT_EQ(VDX_NOMEM, code);
}

// Producers and consumers on several threads.
struct Traffic {
  CVdxMessageQueue queue;
  std::atomic<long> received{0};
  std::atomic<long> sum{0};
  std::atomic<long> maxLive{0};
  long perProducer = 0;
};

DWORD WINAPI Produce(void* arg) {
  Traffic* t = static_cast<Traffic*>(arg);
  for (long i = 0; i < t->perProducer; ++i) {
    long live = ++CountedMessage::live;  // counts this one before it exists
    --CountedMessage::live;
    long seen = t->maxLive.load();
    while (live > seen && !t->maxLive.compare_exchange_weak(seen, live)) {
    }
    t->queue.Put(new CountedMessage(int32_t(i)), INFINITE);
  }
  return 0;
}

DWORD WINAPI Consume(void* arg) {
  Traffic* t = static_cast<Traffic*>(arg);
  for (;;) {
    CVdxMessage* m = t->queue.Get(INFINITE);
    if (m->GetType() == MSG_END) {
      delete m;
      return 0;
    }
    t->sum += static_cast<CountedMessage*>(m)->Tag();
    ++t->received;
    delete m;
  }
}

// Capacity 8, and capacity 1, where nearly every put and take meets a full or an empty queue and
// the threads sleep and wake each other in both directions; and capacity 1 with every thread on
// one processor and the queue told so, where a waiter sleeps without looking first.
TEST(MessageQueue, ManyThreadsMoveEveryMessageOnceWithinTheCapacity) {
  const struct {
    uint32_t capacity;
    bool shared;
  } kCases[] = {{8, false}, {1, false}, {1, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << (c.shared ? ", one processor" : ""));
    const int kProducers = 3, kConsumers = 2;
    Traffic t;
    t.perProducer = 3000;
    ASSERT_EQ(1, t.queue.Create(c.capacity));
    t.queue.SetSharedProcessor(c.shared);
    DWORD_PTR process = 0, system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
    const long before = CountedMessage::live;
    HANDLE threads[kProducers + kConsumers];
    for (int i = 0; i < kProducers + kConsumers; ++i) {
      threads[i] = CreateThread(nullptr, 0, i < kProducers ? &Produce : &Consume, &t, CREATE_SUSPENDED, nullptr);
      ASSERT_NE(nullptr, threads[i]);
      if (c.shared) {
        EXPECT_NE(0u, SetThreadAffinityMask(threads[i], process & (~process + 1)));
      }
    }
    for (HANDLE h : threads) ResumeThread(h);
    ASSERT_TRUE(kt_test::AwaitedAll(threads, kProducers, "the producers' end"));
    for (int i = 0; i < kConsumers; ++i) t.queue.Put(new CVdxMessageEnd, INFINITE);
    ASSERT_TRUE(kt_test::AwaitedAll(threads + kProducers, kConsumers, "the consumers' end"));
    for (HANDLE h : threads) CloseHandle(h);
    EXPECT_EQ(kProducers * t.perProducer, t.received.load());
    EXPECT_EQ(kProducers * (t.perProducer * (t.perProducer - 1) / 2), t.sum.load());
    // Never more messages alive than the queue holds plus one in the hands of each thread.
    EXPECT_LE(t.maxLive.load() - before, long(c.capacity) + kProducers + kConsumers);
    EXPECT_EQ(before, CountedMessage::live.load());
    EXPECT_EQ(0, t.queue.GetCount());
  }
}

}  // namespace
