// A chain of pipeline stages passing page-sized images (300 dpi grey cheque, 2,700 x 1,250):
// a producer makes each page image and fills it from a source page, three stage threads pass it
// on (the middle one builds a copy, as a filter builds its result), a consumer deletes it. Time
// per page against a plain in-process copy of the same bytes (memcpy into memory touched
// before), measured in the same run; once with freed blocks kept for reuse and once without,
// which shows what fresh memory costs.
// Then the hand-off of a small value message between two stage threads through queues of the
// scan road's capacities (1 and 32): wall and processor time per hand-off. With capacity 1 both
// threads sleep and wake for every message; with 32 the producer runs ahead.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "block_allocator.h"
#include "vdx_message_proc.h"
#include "bench_timer.h"

namespace {

const int32_t kWidth = 2700, kHeight = 1250;
const int kPages = 40, kRuns = 3, kStages = 3;

using kt_bench::Now;

// A stage that replaces each image by a copy of it.
class CopyStage : public CVdxMessageProc {
 public:
  using CVdxMessageProc::CVdxMessageProc;
  int32_t ValImage(CVdxMessageImage* message) override {
    CVdxMessage* copy = message->CreateCopy();
    delete message;
    if (!copy) throw int(26);
    Forward(copy);
    return 1;
  }
};

DWORD WINAPI RunStage(void* argument) {
  static_cast<CVdxMessageProc*>(argument)->ProcLoop();
  return 0;
}

struct Producer {
  CVdxMessageQueue* out;
  const uint8_t* source;
};

DWORD WINAPI Produce(void* argument) {
  Producer* p = static_cast<Producer*>(argument);
  p->out->Put(new CVdxMessageStart, INFINITE);
  for (int i = 0; i < kPages; ++i) {
    CVdxMessageImage* image = new CVdxMessageImage;
    if (!image->CreateSamples(kWidth, kHeight, 8, 1)) return 1;
    std::memcpy(image->GetImage(), p->source, image->GetImageSize());
    p->out->Put(image, INFINITE);
  }
  p->out->Put(new CVdxMessageEnd, INFINITE);
  return 0;
}

// Seconds per page through the chain.
double ChainTime(const std::vector<uint8_t>& source) {
  double best = 1e30;
  for (int run = 0; run < kRuns; ++run) {
    std::vector<std::unique_ptr<CVdxMessageQueue>> queues;
    for (int i = 0; i <= kStages; ++i) {
      queues.emplace_back(new CVdxMessageQueue);
      queues.back()->Create(2);
    }
    std::vector<std::unique_ptr<CVdxMessageProc>> stages;
    std::vector<HANDLE> threads;
    for (int i = 0; i < kStages; ++i) {
      CVdxMessageProc* s = i == 1 ? new CopyStage(nullptr, queues[i].get(), queues[i + 1].get())
                                  : new CVdxMessageProc(nullptr, queues[i].get(), queues[i + 1].get());
      stages.emplace_back(s);
    }
    Producer producer{queues[0].get(), source.data()};
    const double t0 = Now();
    threads.push_back(CreateThread(nullptr, 0, &Produce, &producer, 0, nullptr));
    for (auto& s : stages) threads.push_back(CreateThread(nullptr, 0, &RunStage, s.get(), 0, nullptr));
    for (;;) {
      CVdxMessage* m = queues[kStages]->Get(INFINITE);
      const bool end = m->GetType() == MSG_END;
      delete m;
      if (end) break;
    }
    const double t = (Now() - t0) / kPages;
    WaitForMultipleObjects(DWORD(threads.size()), threads.data(), TRUE, INFINITE);
    for (HANDLE h : threads) CloseHandle(h);
    best = std::min(best, t);
  }
  return best;
}

using kt_bench::ProcessSeconds;

struct SmallProducer {
  CVdxMessageQueue* out;
  int count;
};

DWORD WINAPI ProduceSmall(void* argument) {
  SmallProducer* p = static_cast<SmallProducer*>(argument);
  p->out->Put(new CVdxMessageStart, INFINITE);
  for (int i = 0; i < p->count; ++i) p->out->Put(new CVdxMessageValLong(183, i), INFINITE);
  p->out->Put(new CVdxMessageEnd, INFINITE);
  return 0;
}

struct HandOff {
  double wall = 0, cpu = 0;  // per message and queue
};

// Small value messages from a producer through one base stage to this thread: two hand-offs a
// message, each through a queue of `capacity`.
HandOff HandOffTime(uint32_t capacity, int count) {
  CVdxMessageQueue first, second;
  first.Create(capacity);
  second.Create(capacity);
  CVdxMessageProc stage(nullptr, &first, &second);
  SmallProducer producer{&first, count};
  const double t0 = Now(), c0 = ProcessSeconds();
  HANDLE threads[2] = {CreateThread(nullptr, 0, &ProduceSmall, &producer, 0, nullptr),
                       CreateThread(nullptr, 0, &RunStage, &stage, 0, nullptr)};
  for (;;) {
    CVdxMessage* m = second.Get(INFINITE);
    const bool end = m->GetType() == MSG_END;
    delete m;
    if (end) break;
  }
  WaitForMultipleObjects(2, threads, TRUE, INFINITE);
  HandOff h;
  h.wall = (Now() - t0) / (2.0 * count);
  h.cpu = (ProcessSeconds() - c0) / (2.0 * count);
  for (HANDLE t : threads) CloseHandle(t);
  return h;
}

}  // namespace

int main() {
  const size_t bytes = size_t(kWidth) * kHeight;
  std::vector<uint8_t> source(bytes), target(bytes);
  for (size_t i = 0; i < bytes; ++i) source[i] = uint8_t(i * 7);
  double copy = 1e30;
  for (int i = 0; i < 15; ++i) {
    const double t0 = Now();
    std::memcpy(target.data(), source.data(), bytes);
    copy = std::min(copy, Now() - t0);
  }
  SetBlockCacheLimit(kDefaultBlockCacheLimit);
  const double reused = ChainTime(source);
  SetBlockCacheLimit(0);
  const double fresh = ChainTime(source);
  SetBlockCacheLimit(kDefaultBlockCacheLimit);

  std::printf("chain of %d stages, %d pages of %d x %d 8-bit (%.1f MB), queues of 2, best of %d runs\n", kStages,
              kPages, kWidth, kHeight, bytes / 1e6, kRuns);
  std::printf("%-34s %10s %12s %12s\n", "", "ms/page", "pages/s", "x memcpy");
  std::printf("%-34s %10.3f %12.1f %12.2f\n", "memcpy of the page (reference)", copy * 1e3, 1 / copy, 1.0);
  std::printf("%-34s %10.3f %12.1f %12.2f\n", "chain, freed blocks reused", reused * 1e3, 1 / reused, reused / copy);
  std::printf("%-34s %10.3f %12.1f %12.2f\n", "chain, fresh blocks each page", fresh * 1e3, 1 / fresh, fresh / copy);
  std::printf("fresh memory costs %.3f ms per page (two page blocks per page: the producer's and the copy's)\n",
              (fresh - reused) * 1e3);
  std::printf("x memcpy: chain time per page / memcpy time of the page's bytes (each page is copied twice)\n");

  // The hand-off of a small message between two stage threads, as the scan road's value
  // messages travel (the capacities of its queues: 1 and 32).
  const int kSmall = 20000;
  std::printf("\nhand-off of a small value message (producer -> stage -> reader, %d messages, best of %d runs)\n",
              kSmall, kRuns);
  std::printf("%-34s %12s %12s\n", "queue capacity", "wall us", "cpu us");
  for (uint32_t capacity : {1u, 32u}) {
    HandOff h = HandOffTime(capacity, kSmall);
    for (int run = 1; run < kRuns; ++run) {
      const HandOff again = HandOffTime(capacity, kSmall);
      h.wall = std::min(h.wall, again.wall);
      h.cpu = std::min(h.cpu, again.cpu);
    }
    std::printf("%-34u %12.2f %12.2f\n", capacity, h.wall * 1e6, h.cpu * 1e6);
  }
  return 0;
}
