// The stage base: dispatch by type, geometry kept from values, and the rule that a failing stage
// sends an error and the end marker and discards the rest of its input; stage threads started
// through the driver's thread registry all end.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include "block_allocator.h"
#include "vdx_error.h"
#include "vdx_message_proc.h"
#include "vdx_status_codes.h"
#include "vdx_thread.h"
#include "pipeline_test_util.h"

using pipeline_test::CountedMessage;
using pipeline_test::DrainTypes;

namespace {

std::unique_ptr<CVdxMessageQueue> NewQueue(uint32_t capacity = 64) {
  std::unique_ptr<CVdxMessageQueue> q(new CVdxMessageQueue);
  q->Create(capacity);
  return q;
}

// A stage that fails on the n-th data message, with a status code or another exception.
class FailingStage : public CVdxMessageProc {
 public:
  FailingStage(CVdxMessageQueue* in, CVdxMessageQueue* out, int failAt, int how)
      : CVdxMessageProc(nullptr, in, out), m_failAt(failAt), m_how(how) {}
  int32_t Data(CVdxMessageData* m) override {
    if (++m_seen == m_failAt) {
      if (m_how == 0) throw int(VDX_NOMEM);
      if (m_how == 1) throw new CVdxError(VDX_JAM);
      throw std::runtime_error("not a status");
    }
    return CVdxMessageProc::Data(m);
  }
  int32_t BatchFinish(CVdxMessage* m) override {
    if (m_how == 3) throw int(VDX_BADFILE);
    return CVdxMessageProc::BatchFinish(m);
  }
  int handled = 0;

 private:
  int m_failAt, m_how, m_seen = 0;
};

void Feed(CVdxMessageQueue& q, std::initializer_list<int32_t> types) {
  for (int32_t t : types) {
    switch (t) {
      case MSG_START: q.Put(new CVdxMessageStart, 0); break;
      case MSG_END: q.Put(new CVdxMessageEnd, 0); break;
      case MSG_PAGE_START: q.Put(new CVdxMessagePageStart, 0); break;
      case MSG_PAGE_END: q.Put(new CVdxMessagePageEnd, 0); break;
      case MSG_DATA: q.Put(new CVdxMessageData, 0); break;
      case MSG_VAL_SETTING: q.Put(new CVdxMessageSetting, 0); break;
      default: q.Put(new CVdxMessageError(t - 100), 0); break;  // 100 + code: an error message
    }
  }
}

TEST(StageBase, AFailingStageSendsTheErrorAndTheEndAndNothingElseOfTheBatch) {
  struct Case {
    int how;
    int32_t code;
  } cases[] = {{0, VDX_NOMEM}, {1, VDX_JAM}, {2, VDX_UNKNOWN}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    auto in = NewQueue(), out = NewQueue();
    Feed(*in, {MSG_START, MSG_PAGE_START, MSG_DATA, MSG_DATA, MSG_DATA, MSG_PAGE_END, MSG_PAGE_START, MSG_DATA,
               MSG_PAGE_END, MSG_END});
    FailingStage stage(in.get(), out.get(), 2, c.how);
    EXPECT_EQ(1, stage.ProcLoop());
    EXPECT_EQ(0, in->GetCount());
    CVdxMessage* m;
    std::vector<int32_t> types;
    int32_t code = 0;
    while ((m = out->Get(0)) != nullptr) {
      types.push_back(m->GetType());
      if (m->GetType() == MSG_ERROR) code = static_cast<CVdxMessageError*>(m)->GetCode();
      delete m;
    }
    EXPECT_EQ((std::vector<int32_t>{MSG_START, MSG_PAGE_START, MSG_DATA, MSG_ERROR, MSG_END}), types);
    EXPECT_EQ(c.code, code);
  }
  // A failure on the end marker itself still ends with an end marker, without waiting for another.
  auto in = NewQueue(), out = NewQueue();
  Feed(*in, {MSG_START, MSG_END});
  FailingStage stage(in.get(), out.get(), 0, 3);
  stage.ProcLoop();
  EXPECT_EQ((std::vector<int32_t>{MSG_START, MSG_ERROR, MSG_END}), DrainTypes(*out));
}

TEST(StageBase, ForwardsWhatItDoesNotConsumeAndKeepsTheLastErrorAsStatus) {
  auto in = NewQueue(), out = NewQueue();
  CVdxMessage* setting = new CVdxMessageSetting;
  in->Put(new CVdxMessageStart, 0);
  in->Put(setting, 0);
  Feed(*in, {100 + VDX_JAM, 100 + VDX_NOPAPER, MSG_END});
  CVdxMessageProc stage(nullptr, in.get(), out.get());
  stage.ProcLoop();
  EXPECT_TRUE(stage.IsStopped());
  EXPECT_EQ(VDX_NOPAPER, stage.GetStatus());
  delete out->Get(0);
  EXPECT_EQ(setting, out->Get(0));  // the same object, passed untouched
  delete setting;
  EXPECT_EQ((std::vector<int32_t>{MSG_ERROR, MSG_ERROR, MSG_END}), DrainTypes(*out));
}

TEST(StageBase, GeometryFollowsTheLongValuesAndGoesOutInOrder) {
  auto in = NewQueue(), out = NewQueue();
  const int32_t values[][2] = {{183, -2}, {180, 2700}, {181, 1250}, {1001, 2700}, {20, 8},
                               {169, 1},  {6, 300},    {7, 200},    {999, 5}};
  for (const auto& v : values) in->Put(new CVdxMessageValLong(v[0], v[1]), 0);
  CVdxMessageProc stage(nullptr, in.get(), out.get());
  for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i) stage.Dispatch();
  EXPECT_EQ(-2, stage.GetWindow());
  EXPECT_EQ(2700, stage.GetImageWidth());
  EXPECT_EQ(200, stage.GetYResolution());
  EXPECT_EQ(9, out->GetCount());
  DrainTypes(*out);
  stage.PutParams(out.get());
  std::vector<std::pair<int32_t, int32_t>> sent;
  while (CVdxMessage* m = out->Get(0)) {
    auto* v = static_cast<CVdxMessageValLong*>(m);
    sent.emplace_back(v->GetId(), v->GetValue());
    delete m;
  }
  EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{
                {180, 2700}, {181, 1250}, {1001, 2700}, {20, 8}, {169, 1}, {6, 300}, {7, 200}}),
            sent);
}

TEST(StageBase, WithoutAnOutputEverythingGoesToItsOwnSink) {
  auto in = NewQueue();
  const long before = CountedMessage::live;
  in->Put(new CountedMessage, 0);
  Feed(*in, {100 + VDX_ABORTED, MSG_END});
  CVdxMessageProc stage(nullptr, in.get(), nullptr);
  stage.ProcLoop();
  EXPECT_EQ(before, CountedMessage::live);
  EXPECT_EQ(VDX_ABORTED, stage.GetStatus());
}

TEST(StageBase, DispatchIfEndHandlesOnlyTheEndMarker) {
  auto in = NewQueue(), out = NewQueue();
  Feed(*in, {MSG_DATA, MSG_END});
  CVdxMessageProc stage(nullptr, in.get(), out.get());
  EXPECT_EQ(MSG_DATA, stage.DispatchIfEnd(0));
  EXPECT_EQ(2, in->GetCount());
  stage.Dispatch();
  EXPECT_EQ(1, stage.DispatchIfEnd(0));
  EXPECT_TRUE(stage.IsStopped());
  EXPECT_EQ((std::vector<int32_t>{MSG_DATA, MSG_END}), DrainTypes(*out));
}

TEST(StageBase, AnInputThatCannotBeReadEndsTheBatchInsteadOfSpinning) {
  CVdxMessageQueue never;  // no places: nothing can be taken
  auto out = NewQueue();
  CVdxMessageProc stage(nullptr, &never, out.get());
  stage.ProcLoop();
  EXPECT_EQ((std::vector<int32_t>{MSG_ERROR, MSG_END}), DrainTypes(*out));
}

TEST(StageBase, AfterAFailureTheWaitForTheEndMarkerEndsOnceTheScanIsAborted) {
  CVdxMessageProc::SetDrainWait(1, 3);
  auto in = NewQueue(), out = NewQueue();
  Feed(*in, {MSG_START, MSG_PAGE_START, MSG_DATA, MSG_DATA});  // no end marker ever comes
  std::atomic<bool> aborted{true};
  FailingStage stage(in.get(), out.get(), 1, 0);
  stage.SetAbortFlag(&aborted);
  EXPECT_EQ(1, stage.ProcLoop());
  EXPECT_EQ((std::vector<int32_t>{MSG_START, MSG_PAGE_START, MSG_ERROR, MSG_END}), DrainTypes(*out));
  CVdxMessageProc::SetDrainWait(100, 50);
}

// A chain of stage threads started through the thread registry.
TEST(StageBase, AChainOfStageThreadsCarriesTheBatchAndEveryThreadEnds) {
  const size_t threadsBefore = VdxThreadListCount();
  VdxThreadCounter counter = VdxNewThreadCounter();
  const int kStages = 4;
  std::vector<std::unique_ptr<CVdxMessageQueue>> queues;
  for (int i = 0; i <= kStages; ++i) queues.push_back(NewQueue(i == 0 ? 128 : 2));
  for (int i = 0; i < kStages; ++i) {
    CVdxMessageProc* stage = i == 2 ? new FailingStage(queues[i].get(), queues[i + 1].get(), 40, 0)
                                    : new CVdxMessageProc(nullptr, queues[i].get(), queues[i + 1].get());
    ASSERT_TRUE(CVdxMessageProc::StartThread(stage, THREAD_PRIORITY_NORMAL));
  }
  const long before = CountedMessage::live;
  queues[0]->Put(new CVdxMessageStart, INFINITE);
  for (int i = 0; i < 100; ++i) queues[0]->Put(new CountedMessage(i), INFINITE);
  queues[0]->Put(new CVdxMessageEnd, INFINITE);
  std::vector<int32_t> types;
  for (;;) {
    CVdxMessage* m = queues[kStages]->Get(10000);
    ASSERT_NE(nullptr, m);
    types.push_back(m->GetType());
    delete m;
    if (types.back() == MSG_END) break;
  }
  ASSERT_EQ(size_t(1 + 39 + 2), types.size());
  EXPECT_EQ(MSG_ERROR, types[types.size() - 2]);
  EXPECT_TRUE(VdxWaitForThreads(counter, 10000, false));
  VdxForgetThreadCounter();
  EXPECT_EQ(threadsBefore, VdxThreadListCount());  // auto-deleted records left the registry
  EXPECT_EQ(before, CountedMessage::live);
}

}  // namespace

namespace {

// A stage that builds a new image for each image it receives, as a filter does.
class CopyingStage : public CVdxMessageProc {
 public:
  using CVdxMessageProc::CVdxMessageProc;
  int32_t ValImage(CVdxMessageImage* message) override {
    CVdxMessage* copy = message->CreateCopy();
    delete message;
    if (!copy) throw int(VDX_NOMEM);
    Forward(copy);
    return 1;
  }
};

// Page images through two copying stages; the number of fresh blocks taken from the system.
uint64_t FreshBlocksOfABatch(int pages) {
  std::vector<std::unique_ptr<CVdxMessageQueue>> queues;
  for (int i = 0; i < 3; ++i) queues.push_back(NewQueue(2));
  EXPECT_TRUE(CVdxMessageProc::StartThread(new CopyingStage(nullptr, queues[0].get(), queues[1].get()), 0));
  EXPECT_TRUE(CVdxMessageProc::StartThread(new CopyingStage(nullptr, queues[1].get(), queues[2].get()), 0));
  const uint64_t before = FreshVirtualBlockCount();
  int produced = 0, received = 0;
  queues[0]->Put(new CVdxMessageStart, INFINITE);
  for (;;) {
    // The chain is kept fed (the pages, then the end marker) without ever waiting on a full
    // first queue: this thread is also the one that empties the last.
    while (produced <= pages && queues[0]->GetCount() < 2) {
      if (produced++ == pages) {
        queues[0]->Put(new CVdxMessageEnd, INFINITE);
        break;
      }
      CVdxMessageImage* page = new CVdxMessageImage;
      EXPECT_TRUE(page->CreateSamples(1500, 1000, 8, 1));  // 1.5 MB: a virtual block
      std::memset(page->GetImage(), produced - 1, page->GetImageSize());
      queues[0]->Put(page, INFINITE);
    }
    CVdxMessage* m = queues[2]->Get(10000);
    if (!m) {
      ADD_FAILURE() << "the chain stopped";
      return 0;
    }
    const int32_t type = m->GetType();
    if (type == MSG_VAL_IMAGE) {
      EXPECT_EQ(uint8_t(received), static_cast<uint8_t*>(static_cast<CVdxMessageImage*>(m)->GetImage())[4321]);
      ++received;
    }
    delete m;
    if (type == MSG_END) break;
  }
  EXPECT_EQ(pages, received);
  return FreshVirtualBlockCount() - before;
}

TEST(StageBase, ASteadyBatchOfPageImagesTouchesNoFreshMemory) {
  // 90 page images are made (each page, and a copy in each stage). Without keeping freed blocks
  // each is a fresh block; with it, only the blocks in flight at once (queues and stages) are.
  SetBlockCacheLimit(0);
  EXPECT_EQ(90u, FreshBlocksOfABatch(30));
  SetBlockCacheLimit(kDefaultBlockCacheLimit);
  const uint64_t first = FreshBlocksOfABatch(30);
  EXPECT_LE(first, 14u);
  // A second batch finds the blocks of the first kept: it takes fresh ones only where more are in
  // flight at once than ever were in the first (how many depends on how the threads ran), so the
  // two batches together stay within what the chain holds at once.
  EXPECT_LE(first + FreshBlocksOfABatch(30), 14u);
}

}  // namespace
