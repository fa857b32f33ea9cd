// Set-up of the log contexts from the logging settings files, the user register "ZazoZoz.ini",
// and the handshake with the log service.
//
// A source file that logs owns a `LogContext`: constructing it (a static object, under the
// loader's lock) only registers it. The first log line of any context sets every registered
// context up, once and in registration order, outside the loader's lock.
#pragma once
#include <string>

#include "shared_memory_logger.h"

std::string GetCommonAppDataFolder();  // backslashes made slashes
std::string GetCommonAppDataPath();    // as the system gives it
void RemoveWhitespace(std::string& text);

bool SetupSharedMemoryLogger(SharedMemoryLogger* context, bool notifyLogService);
bool SetupEncryptedMemoryLogger(SharedMemoryLogger* context);
void ReadEncryptedLoggerSettings(std::string& name, int& recordCount, int& recordLength);
bool NotifyLogService();

// The segment name a plain set-up derived last in this process (for tests and the editor).
std::string LastDerivedSegmentName();

enum class LogSetupKind { Plain, Encrypted };

class LogContext {
 public:
  LogContext(LogSetupKind kind, LogGroup group = LogGroup::Plugin);
  ~LogContext();
  LogContext(const LogContext&) = delete;
  LogContext& operator=(const LogContext&) = delete;

  Logger& GetLogger() { return m_Logger; }
  SharedMemoryLogger& GetContext() { return m_Context; }
  // Runs the set-up of every registered context that has not had it yet.
  static void SetUpAll();
  bool IsSetUp() const { return m_Logger.Context() != nullptr; }
  LogSetupKind Kind() const { return m_Kind; }
  // The contexts in registration order (the order of their set-up).
  static LogContext* First();
  LogContext* Next() const { return m_Next; }

 private:
  friend class Logger;
  void SetUp();

  LogSetupKind m_Kind;
  SharedMemoryLogger m_Context;
  Logger m_Logger;
  LogContext* m_Next = nullptr;
};
