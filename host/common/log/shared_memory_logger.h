// The log context of a source file (its segment, lock segment and logger), the system-wide entry
// ids, and `Logger`, through which code writes log lines and function traces.
#pragma once
#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "encrypted_memory_logger.h"
#include "log_text.h"
#include "log_time.h"
#include "memory_logger.h"
#include "shared_memory.h"

class SharedMemoryLogger {
 public:
  // `encrypted`: the records' texts are enciphered (the executor's log).
  explicit SharedMemoryLogger(bool encrypted = false);
  SharedMemoryLogger(const SharedMemoryLogger&) = delete;
  SharedMemoryLogger& operator=(const SharedMemoryLogger&) = delete;

  // Creates or opens the segment `name` ("Global\" in front when useGlobal) and its lock segment
  // "Global\" + name + "Lk", and attaches the logger. False when the segment cannot be had or its
  // geometry does not fit 32 bits.
  bool Open(const std::string& name, uint32_t recordCount, uint32_t recordLength, bool useGlobal);

  Zor::Logging::MemoryLogger& GetLogger() { return *m_Logger; }
  SharedMemoryHandle& GetSegment() { return m_Segment; }

 private:
  SharedMemoryHandle m_Segment;
  SharedMemoryHandle m_LockSegment;
  std::string m_LockName;
  std::unique_ptr<Zor::Logging::MemoryLogger> m_Logger;
};

// Entry ids shared by every logger of every process: the counter in the mapping
// "Global\ZorLogEntryId" (or the plain name), else a counter of this object. The mapping is
// opened at the first id, not at construction (loggers are static objects).
class LogEntryIdCounter {
 public:
  LogEntryIdCounter() = default;
  LogEntryIdCounter(const LogEntryIdCounter&) = delete;
  LogEntryIdCounter& operator=(const LogEntryIdCounter&) = delete;
  uint32_t Next();
  bool IsGlobal();

 private:
  void OpenOnce();
  std::once_flag m_Once;
  SharedMemoryHandle m_Handle;
  volatile LONG m_Local = 0;
};

// The two groups of call depth: the plug-in's own code, and the task executor.
enum class LogGroup { Plugin, Executor };

// The calling thread's depth counter of a group.
int32_t& LogCallDepth(LogGroup group);

class FunctionTrace;

// Sets up the registered log contexts that wait for it (log_setup.h); cheap once all are set up.
void RunPendingLogSetUps();

class Logger {
 public:
  explicit Logger(SharedMemoryLogger* context, LogGroup group = LogGroup::Plugin) : m_Context(context), m_Group(group) {}
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  template <class... Values>
  bool Log(const Values&... values) {
    const uint32_t threadId = GetCurrentThreadId();
    const int64_t time = Zor::Logging::CurrentLogTime();
    const uint32_t entryId = m_Ids.Next();
    const std::string text = MakeLogString(values...);
    return WriteText(time, entryId, threadId, text);
  }

  template <class... Args>
  FunctionTrace Trace(const char* name, const Args&... args);
  template <class... Args>
  FunctionTrace TraceReturning(const char* name, const Args&... args);

  LogGroup Group() const { return m_Group; }
  SharedMemoryLogger* Context() const { return m_Context.load(); }
  void SetContext(SharedMemoryLogger* context) { m_Context.store(context); }
  LogEntryIdCounter& Ids() { return m_Ids; }

 private:
  bool WriteText(int64_t time, uint32_t entryId, uint32_t threadId, const std::string& text);

  std::atomic<SharedMemoryLogger*> m_Context;
  LogEntryIdCounter m_Ids;
  LogGroup m_Group;
};

template <class... Args>
std::string FormatFunctionCall(const std::string& name, const Args&... args) {
  if constexpr (sizeof...(Args) == 0)
    return MakeLogString(name, "()");
  else
    return MakeLogString(name, "(", JoinLogValues(", ", args...), ")");
}

class FunctionTrace {
 public:
  template <class... Args>
  FunctionTrace(Logger* logger, bool returnExpected, const std::string& name, const Args&... args)
      : m_CallText(FormatFunctionCall(name, args...)), m_Logger(logger) {
    m_Logger->Log("-> ", m_CallText);
    m_ExitLine = "<- " + m_CallText;
    if (returnExpected) m_ExitLine += " :  Did not log a return.";
    ++LogCallDepth(m_Logger->Group());
  }
  FunctionTrace(const FunctionTrace&) = delete;
  FunctionTrace& operator=(const FunctionTrace&) = delete;
  ~FunctionTrace() noexcept;

  template <class T>
  const T& SetReturn(const T& value) {
    m_ExitLine = MakeLogString("<- ", m_CallText, " returned ", value);
    return value;
  }

 private:
  std::string m_ExitLine;
  std::string m_CallText;
  Logger* m_Logger;
};

// Guaranteed copy elision builds the trace in the caller's variable: one exit line, one depth step.
template <class... Args>
FunctionTrace Logger::Trace(const char* name, const Args&... args) {
  return FunctionTrace(this, false, std::string(name), args...);
}
template <class... Args>
FunctionTrace Logger::TraceReturning(const char* name, const Args&... args) {
  return FunctionTrace(this, true, std::string(name), args...);
}
