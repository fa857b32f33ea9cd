/*
 * Runs nested, returning, throwing and wrapping traces through loggers that share one
 * shared-memory context, then compares the records, read back by a separate program, with the
 * expected depth and text. A trace writes its entry line when made and its exit line when
 * destroyed, both at the same depth, and lines of its own group in between are one level deeper.
 * The depth is counted per log group.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <stdexcept>
#include <thread>

#include "log_seams.h"
#include "shared_memory_logger.h"
#include "process_util.h"

using Zor::Logging::LogSeams;

namespace {

struct Traces : testing::Test {
  LogSeams saved = Zor::Logging::GetLogSeams();
  SharedMemoryLogger context;
  Logger plugin{&context, LogGroup::Plugin};
  Logger executor{&context, LogGroup::Executor};
  void SetUp() override {
    static int n = 0;
    LogSeams s = saved;
    // The process id and the counter keep the names of parallel runs and of successive tests
    // apart.
    s.objectPrefix = "kt-trace-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++n) + "-";
    Zor::Logging::SetLogSeams(s);
    // The seams hold only in this process; a child process inherits the environment, which carries
    // the same prefix to it.
    SetEnvironmentVariableA("KT_LOG_PREFIX", s.objectPrefix.c_str());
    ASSERT_TRUE(context.Open("Traces", 1000, 256, false));
  }
  void TearDown() override {
    SetEnvironmentVariableA("KT_LOG_PREFIX", nullptr);
    Zor::Logging::SetLogSeams(saved);
  }
  // The records written so far, oldest first, as the log service's reader prints them from the
  // segment: "depth|text".
  std::vector<std::string> Records() {
    std::string printed;
    EXPECT_EQ(0, kt_test::RunProgram("logservice.exe segment Traces", &printed));
    std::vector<std::string> out;
    size_t at = 0;
    while (at < printed.size()) {
      size_t end = printed.find('\n', at);
      if (end == std::string::npos) end = printed.size();
      const std::string line = printed.substr(at, end - at);  // "entryId threadId depth|text"
      at = end + 1;
      // The text may hold blanks itself, so the first bar is found and then the last blank before
      // it: "7 12 1|a b" gives "1|a b".
      const size_t bar = line.find('|'), space = line.rfind(' ', bar);
      EXPECT_TRUE(bar != std::string::npos && space != std::string::npos) << line;
      if (bar != std::string::npos && space != std::string::npos) out.push_back(line.substr(space + 1));
    }
    return out;
  }
};

void Inner(Logger& log) {
  // The trace needs a name: an unnamed temporary would be destroyed at once and write its exit
  // line before the body ran.
  auto t = log.Trace("Inner");
  log.Log("inner line");
}
void Middle(Logger& log) {
  auto t = log.Trace("Middle", 1, "x");
  log.Log("middle line");
  Inner(log);
}
int Outer(Logger& log) {
  auto t = log.TraceReturning("Outer", std::string("s"), true);
  log.Log("outer line ", 7, " end");
  Middle(log);
  // SetReturn hands its argument back, so one statement logs and returns it; the exit line follows
  // when t is destroyed.
  return t.SetReturn(42);
}

}  // namespace

TEST_F(Traces, NestedDepths) {
  EXPECT_EQ(42, Outer(plugin));
  const std::vector<std::string> want = {
      "0|-> Outer(s, true)",  "1|outer line 7 end",  "1|-> Middle(1, x)", "2|middle line",
      "2|-> Inner()",         "3|inner line",        "2|<- Inner()",      "1|<- Middle(1, x)",
      "0|<- Outer(s, true) returned 42"};
  EXPECT_EQ(want, Records());
  EXPECT_EQ(0, LogCallDepth(LogGroup::Plugin));
}

TEST_F(Traces, ReturnFormsAndExceptions) {
  {
    auto t = plugin.TraceReturning("NoReturn");
  }
  {
    auto t = plugin.TraceReturning("Empty", 3);
    // An empty text still counts as a logged return.
    t.SetReturn("");
  }
  {
    auto t = plugin.TraceReturning("Null");
    t.SetReturn(nullptr);
    t.SetReturn(nullptr);
  }
  {
    auto t = plugin.Trace("Plain");
    EXPECT_EQ(DeviceState_Idle, t.SetReturn(DeviceState_Idle));
  }
  {
    auto t = plugin.TraceReturning("Byte");
    unsigned char b = 200;
    t.SetReturn(b);
  }
  try {
    // Unwinding destroys the trace before the handler runs, so the exit line is written and the
    // depth drops back.
    auto t = plugin.TraceReturning("Throws");
    throw std::runtime_error("boom");
  } catch (const std::exception&) {
  }
  const std::vector<std::string> want = {
      "0|-> NoReturn()", "0|<- NoReturn() :  Did not log a return.",
      "0|-> Empty(3)",   "0|<- Empty(3) returned ",
      "0|-> Null()",     "0|<- Null() returned (nullptr)",
      "0|-> Plain()",    "0|<- Plain() returned DeviceState_Idle",
      "0|-> Byte()",     "0|<- Byte() returned 200",
      "0|-> Throws()",   "0|<- Throws() :  Did not log a return."};
  EXPECT_EQ(want, Records());
  EXPECT_EQ(0, LogCallDepth(LogGroup::Plugin));
}

TEST_F(Traces, GroupsThreadsAndWrap) {
  {
    auto e = executor.Trace("Exec");
    plugin.Log("plugin line");
    executor.Log("executor line");
    std::thread other([&] { plugin.Log("other thread"); });
    // Joined inside the scope of the trace, so the other thread's line comes before the exit line.
    other.join();
  }
  EXPECT_EQ((std::vector<std::string>{"0|-> Exec()", "0|plugin line", "1|executor line", "0|other thread", "0|<- Exec()"}),
            Records());
  context.GetLogger().Clear();
  // The depth wraps as a 16-bit number: the entry is logged at 65535, the line inside at 0, the
  // exit at 65535 again.
  LogCallDepth(LogGroup::Plugin) = 65535;
  {
    auto t = plugin.Trace("Wrap");
    plugin.Log("wrapped");
  }
  // The count does not belong to the fixture, so the value set above would carry over into later
  // tests.
  LogCallDepth(LogGroup::Plugin) = 0;
  EXPECT_EQ((std::vector<std::string>{"65535|-> Wrap()", "0|wrapped", "65535|<- Wrap()"}), Records());
}

TEST_F(Traces, DetachedLoggerDropsLines) {
  Logger none(nullptr);
  EXPECT_FALSE(none.Log("lost"));
  EXPECT_TRUE(plugin.Log("kept"));
}
