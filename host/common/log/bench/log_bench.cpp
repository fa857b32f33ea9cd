// Benchmark of the log calls (bash tools/run.sh bench): nanoseconds per line, and the ratio to a
// plain formatted write of the same values (snprintf, then a memcpy of the record into a local
// ring), on one and on four threads; and the pause of an automatic dump's snapshot against a
// memcpy of the log area.
#include <windows.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "log_seams.h"
#include "shared_memory_logger.h"
#include "bench_timer.h"

namespace {

double NowNs() { return kt_bench::Now() * 1e9; }

// ns per call of f over n calls on each of `threads` threads (wall time / calls per thread).
template <class F>
double PerCall(int threads, int n, F f) {
  std::vector<std::thread> ts;
  const double t0 = NowNs();
  for (int t = 0; t < threads; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < n; ++i) f(i);
    });
  for (auto& t : ts) t.join();
  return (NowNs() - t0) / n;
}

// The reference: format the same values and copy a record into a private ring.
struct Reference {
  std::vector<char> ring = std::vector<char>(size_t(10000) * 276);
  std::atomic<uint32_t> next{0};
  void Write(const char* text) {
    char rec[276] = {};
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    memcpy(rec, &c, 8);
    memcpy(rec + 20, text, std::min<size_t>(strlen(text), 255));
    memcpy(ring.data() + size_t(next++ % 10000) * 276, rec, sizeof rec);
  }
};

}  // namespace

int main() {
  Zor::Logging::LogSeams s = Zor::Logging::GetLogSeams();
  s.objectPrefix = "kt-bench-" + std::to_string(GetCurrentProcessId()) + "-";
  Zor::Logging::SetLogSeams(s);
  SharedMemoryLogger plain, enc(true);
  if (!plain.Open("Bench", 10000, 256, false) || !enc.Open("BenchEnc", 10000, 1024, false)) {
    fprintf(stderr, "cannot open the segments\n");
    return 1;
  }
  Logger log(&plain), encLog(&enc, LogGroup::Executor);
  Reference ref;
  const std::string name = "scanner";
  const int n = 100000;
  printf("%-28s %8s %10s %10s %8s\n", "line", "threads", "ns/line", "ref ns", "ratio");
  for (int threads : {1, 4}) {
    struct Row {
      const char* what;
      double ours, theirs;
    };
    std::vector<Row> rows;
    rows.push_back({"literal", PerCall(threads, n, [&](int) { log.Log("Entering the feed loop"); }),
                    PerCall(threads, n, [&](int) {
                      char b[512];
                      snprintf(b, sizeof b, "%s", "Entering the feed loop");
                      ref.Write(b);
                    })});
    rows.push_back({"literal string literal", PerCall(threads, n, [&](int) { log.Log("Device ", name, " attached"); }),
                    PerCall(threads, n, [&](int) {
                      char b[512];
                      snprintf(b, sizeof b, "%s%s%s", "Device ", name.c_str(), " attached");
                      ref.Write(b);
                    })});
    rows.push_back({"literal int literal", PerCall(threads, n, [&](int i) { log.Log("Item ", i, " in pocket"); }),
                    PerCall(threads, n, [&](int i) {
                      char b[512];
                      snprintf(b, sizeof b, "%s%d%s", "Item ", i, " in pocket");
                      ref.Write(b);
                    })});
    rows.push_back({"trace pair (2 lines)", PerCall(threads, n, [&](int i) { auto t = log.Trace("PluginMain::ProcessItem", name, i); }),
                    PerCall(threads, n, [&](int i) {
                      char b[512];
                      snprintf(b, sizeof b, "-> %s(%s, %d)", "PluginMain::ProcessItem", name.c_str(), i);
                      ref.Write(b);
                      snprintf(b, sizeof b, "<- %s(%s, %d)", "PluginMain::ProcessItem", name.c_str(), i);
                      ref.Write(b);
                    })});
    rows.push_back({"enciphered executor line", PerCall(threads, n / 4, [&](int i) { encLog.Log("Queue Count ", i); }),
                    PerCall(threads, n / 4, [&](int i) {
                      char b[512];
                      snprintf(b, sizeof b, "%s%d", "Queue Count ", i);
                      ref.Write(b);
                    })});
    for (const Row& r : rows) printf("%-28s %8d %10.0f %10.0f %8.2f\n", r.what, threads, r.ours, r.theirs, r.ours / r.theirs);
  }
  // The snapshot pause: what a writer does under the exclusive hold when it starts a dump.
  Zor::Logging::MemoryLogger& m = plain.GetLogger();
  std::vector<uint8_t> copy(m.GetSize());
  double t0 = NowNs();
  for (int i = 0; i < 20; ++i) memcpy(copy.data(), m.GetAddress(), m.GetSize());
  const double area = (NowNs() - t0) / 20;
  // A dump's snapshot copies into the buffer the previous dump gave back; only the first one
  // touches fresh memory.
  Zor::Util::ByteBuffer snapshot;
  t0 = NowNs();
  snapshot.Assign(m.GetAddress(), m.GetSize());
  const double first = NowNs() - t0;
  t0 = NowNs();
  for (int i = 0; i < 20; ++i) {
    Zor::Logging::ExclusiveLock hold(nullptr);
    snapshot.Assign(m.GetAddress(), m.GetSize());
  }
  const double snap = (NowNs() - t0) / 20;
  printf("%-28s %8s %10.0f %10.0f %8.2f\n", "first snapshot of 2.76 MB", "-", first, area, first / area);
  printf("%-28s %8s %10.0f %10.0f %8.2f\n", "later snapshots", "-", snap, area, snap / area);
  return 0;
}
