// What the executor leaves in its enciphered log "UMemVw", read back by the log service stand-in:
// the lines of each thread in order, with the system's thread ids.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "independent_thread_executor.h"
#include "process_util.h"

using Zor::Thread::IndependentThreadExecutor;

namespace {

// The log's surroundings are set before the first log line of the program.
const std::string g_Prefix = [] {
  // The process id in the prefix keeps the log objects of two test programs running side by side
  // apart.
  const std::string prefix = "kt-exec-" + std::to_string(GetCurrentProcessId()) + "-";
  SetEnvironmentVariableA("KT_LOG_PREFIX", prefix.c_str());
  std::string appData = hc_test::TempDir(L"execlog");
  appData.pop_back();
  SetEnvironmentVariableA("KT_LOG_APPDATA", appData.c_str());
  SetEnvironmentVariableA("KT_LOG_USER", "Executor Test");
  SetEnvironmentVariableA("KT_LOG_TEMP", hc_test::TempDir(L"exectemp").c_str());
  SetEnvironmentVariableA("KT_LOG_HANDSHAKE_MS", "1");
  return prefix;
}();

// One line of the log: the system id of the thread that wrote it, and the text without its leading
// numbers.
struct Record {
  unsigned thread;
  std::string text;
};

// Runs the log service program on the segment and parses what it prints. A failing exit code is
// reported but does not stop the parsing, so the later checks still show which lines did arrive.
std::vector<Record> ReadSegment() {
  std::string out;
  EXPECT_EQ(0, kt_test::RunProgram("logservice.exe segment Global\\UMemVw enciphered", &out));
  std::vector<Record> records;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    unsigned entry = 0, thread = 0, depth = 0;
    const size_t bar = line.find('|');
    // A log line is three numbers, a bar and the text: "12 4711 1|Acquired Lock" gives thread 4711
    // and "Acquired Lock". Lines without that head are skipped, and only the first bar divides, so
    // bars in the text remain.
    if (bar == std::string::npos || std::sscanf(line.c_str(), "%u %u %u", &entry, &thread, &depth) != 3) continue;
    records.push_back({thread, line.substr(bar + 1)});
  }
  return records;
}

// Checks that `expected` occurs in order among the thread's lines from its last occurrence of the
// first expected line on; an entry ending in "*" matches a line that begins with the rest.
void ExpectInOrder(const std::vector<Record>& records, unsigned thread, const std::vector<std::string>& expected) {
  // The pattern "Notify Count= [2]*" accepts any line that begins with "Notify Count= [2]",
  // whatever follows. An entry must not be empty, because its last character is read.
  auto matches = [](const std::string& line, const std::string& e) {
    return e.back() == '*' ? line.compare(0, e.size() - 1, e, 0, e.size() - 1) == 0 : line == e;
  };
  std::vector<std::string> lines;
  for (const Record& r : records) {
    if (r.thread == thread) lines.push_back(r.text);
  }
  size_t start = lines.size();
  // There is no break, so the last occurrence wins and older lines under the same thread id are
  // passed over. The list size stands for "not found". The first expected line must therefore be
  // one that the run writes once.
  for (size_t i = 0; i < lines.size(); ++i) {
    if (matches(lines[i], expected[0])) start = i;
  }
  ASSERT_LT(start, lines.size()) << expected[0];
  size_t next = 0;
  // Lines that match nothing are skipped, but each line serves one entry at most: two expected
  // "Acquired Lock" entries need two such lines.
  for (size_t i = start; i < lines.size() && next < expected.size(); ++i) {
    if (matches(lines[i], expected[next])) ++next;
  }
  if (next < expected.size()) {
    std::string all;
    for (size_t i = start; i < lines.size(); ++i) all += lines[i] + "\n";
    ADD_FAILURE() << "thread " << thread << ": missing in order: " << expected[next] << "\n" << all;
  }
}

// Eight digits with leading zeros, as the log writes thread ids: 4660 becomes 0x00001234, and 0,
// the id when no worker runs, becomes 0x00000000.
std::string Hex(unsigned id) {
  char t[16];
  std::snprintf(t, sizeof t, "0x%08x", id);
  return t;
}

}  // namespace

TEST(ExecutorLog, AScriptedRunLeavesEachThreadsLinesInOrder) {
  unsigned scriptThread = 0, worker = 0;
  // The script has a thread to itself, so its lines can be picked out by id. The executor is local
  // to it, which puts the destructor's lines under that id too, before join() returns.
  std::thread script([&] {
    scriptThread = GetCurrentThreadId();
    IndependentThreadExecutor exec;
    exec.Start();
    // Has to be read before Stop, after which the executor reports 0.
    worker = exec.GetThreadId();
    exec.Queue([] {});
    exec.QueueAndWait([] {});
    // The interval shows in the log as 1 and is raised to the minimum of 10, which brings the
    // warning line expected below.
    exec.QueueRepeating([] {}, 1000000, 1);
    exec.Queue([] { throw std::runtime_error("boom"); });
    // Returns only after the worker has got past the throwing task, so the line about "boom" is
    // written before the stop begins.
    exec.QueueAndWait([] {});
    exec.Stop();
    // The second Stop finds no worker and takes the short way: execute thread 0x00000000, "Thread
    // Not Running", and still true.
    exec.Stop();
  });
  script.join();
  ASSERT_NE(0u, worker);
  EXPECT_EQ(worker, worker);
  const std::vector<Record> records = ReadSegment();
  const std::string T = "Zor::Thread::IndependentThreadExecutor::";
  // Each thread is checked on its own, because how the two interleave changes from run to run. The
  // wait count depends on timing as well and is left to the wildcard; the notify count goes up by
  // one per call and is fixed.
  ExpectInOrder(records, scriptThread,
                {"-> " + T + "Start()", "lock_guard created", "Execute Thread Started.", "<- " + T + "Start() returned true",
                 "-> " + T + "Queue()", "Acquired Lock", "Unlocked Lock", "ConditionVariable notify_one():",
                 "Notify Count= [1], Wait Count= [*", "<- " + T + "Queue()", "-> " + T + "QueueAndWait()",
                 "Acquired Lock", "Not in the execute thread, adding lambda with promise being set queue.",
                 "Unlocked Lock", "ConditionVariable notify_one():", "Notify Count= [2]*",
                 "Waiting for FunctionFinished to be Set...", "FunctionFinished has been set",
                 "<- " + T + "QueueAndWait()", "-> " + T + "QueueRepeating(1, 1)",
                 "Warning: Delay specified is below the minimum delay, setting to minimum [10]",
                 "-> " + T + "Queue()", "<- " + T + "Queue()", "<- " + T + "QueueRepeating(1, 1) returned true",
                 "-> " + T + "Stop()", "Acquired Lock", "This Thread: [" + Hex(scriptThread) + "] Execute Thread: [" + Hex(worker) + "]",
                 "Not in the execute thread, adding lambda with promise being set queue.",
                 "Waiting for PromiseAllPreviousElementsProcessed to be Set...",
                 "PromiseAllPreviousElementsProcessed has been set", "Thread Joinable.", "Thread join() called.",
                 "Thread no longer running.", "<- " + T + "Stop() returned true", "-> " + T + "Stop()",
                 "This Thread: [" + Hex(scriptThread) + "] Execute Thread: [0x00000000]", "Thread Not Running",
                 "<- " + T + "Stop() returned true", "-> " + T + "~IndependentThreadExecutor()", "-> " + T + "StopNow()",
                 "Stop Running Queued Not Previously Set.", "<- " + T + "StopNow() returned true"});
  // The first "Setting FunctionFinished..." belongs to the wait before the repeat, the second to
  // the wait after the exception. The order thus also shows that the worker went on after "boom".
  ExpectInOrder(records, worker,
                {"-> " + T + "Execute()", "m_ConditionalVariable.wait_until m_NumberOfWaitUntilRequested= [*",
                 "ConditionVariable woke up Notify Count= [*", "-> " + T + "ProcessAnItemIfReady()", "Unlocked Lock",
                 "Acquired Lock", "<- " + T + "ProcessAnItemIfReady() returned true", "Setting FunctionFinished...",
                 "-> QueueRepeatingLambda()", "Acquired Lock", "Did not find element in Queue, adding: CurrentTimePoint= [*",
                 "Unlocked Lock", "<- QueueRepeatingLambda()", "IndependentThreadExecutor Exception Thrown: [boom]",
                 "Setting FunctionFinished...", "Setting PromiseAllPreviousElementsProcessed...", "Execute Finished",
                 "<- " + T + "Execute()"});
}
