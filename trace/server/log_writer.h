// The trace server's rotating log: texts appended to a live file that, once larger than its size
// limit, becomes generation 0 of a fixed number of older generations.
#pragma once
#include <windows.h>

#include <string>

#include "log_message.h"

class CLogWriter {
 public:
  enum { kPathLength = 260 };
  CLogWriter();
  virtual ~CLogWriter();
  CLogWriter(const CLogWriter&) = delete;
  CLogWriter& operator=(const CLogWriter&) = delete;

  // Writes one message as the settings say; failures go to the debug log only.
  void WriteLog(CLogMessage* message);
  // Writes the texts not yet in the file and closes it (the next write opens it again).
  void Close();

  // The settings, changed by another thread than the writer's: each takes the writer's lock.
  // A null path raises CQelException 16; a path of 260 characters or more is refused (false).
  bool SetFilePath(const wchar_t* path);
  void SetMaxFileSize(int32_t size);
  void SetMaxFileIndex(int32_t count);
  // Bit 0: write the log file; bit 1: pass each text to the debugger output.
  void SetMode(uint32_t mode);
  std::wstring GetFilePath();

  // The name of a generation, or of the live file for -1.
  std::wstring GenerationName(int generation);

 protected:
  virtual void WriteMain(CLogMessage* message);
  // The pause before an open refused for sharing is tried again.
  virtual void WaitForSharedFile() { Sleep(5); }

 private:
  void OpenLogFile();
  void Opened();
  void WriteBlock();
  HANDLE OpenShared(DWORD disposition);
  void EvaluateFiles();
  void SplitPath(std::wstring* stem, std::wstring* extension);

  enum : DWORD { kSharingWaitMs = 5000 };
  enum : size_t { kBlockSize = 65536 };
  CRITICAL_SECTION m_lock;
  int32_t m_maxFileSize = 0x100000;
  int32_t m_maxFileIndex = 10;
  int m_writeFile = 1;
  int m_writeDebugger = 0;
  wchar_t m_tchLogFilePath[kPathLength];
  HANDLE m_file = INVALID_HANDLE_VALUE;
  uint64_t m_size = 0;       // bytes in the open file
  bool m_sizeKnown = false;  // its size could be read
  std::string m_block;       // texts not yet written
};
