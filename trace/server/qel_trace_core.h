// The trace server: one client's texts arrive over a named pipe, a communicate thread reads them and
// queues them, a write-log thread hands them to the rotating log writer.
#pragma once
#include <windows.h>

#include <cstdint>
#include <vector>

#include "log_message.h"
#include "log_writer.h"
#include "qel_queue.h"

// Message ids of the pipe protocol.
enum : uint32_t {
  QEL_TRACE_ID_CLOSE = 0,
  QEL_TRACE_ID_INVALID = 0xFFFFFFFFu,
  QEL_TRACE_ID_LOGMODE = 0x40000000u,
  QEL_TRACE_ID_MAXFILESIZE_MSG = 0x40000001u,
  QEL_TRACE_ID_MAXFILEINDEX_MSG = 0x40000002u,
  QEL_TRACE_ID_MESSAGEA = 0x20000001u,
  QEL_TRACE_ID_SIMPLEMESSAGEA = 0x20000002u,
  QEL_TRACE_ID_FILEPATHW_MSG = 0x10000000u,
};

class CQelTraceCore {
 public:
  enum : DWORD { kQueueSize = 4096 };
  // The most text bytes the queue holds (a single longer text still goes into an empty queue).
  enum : size_t { kQueueBytes = 32u << 20 };
  // The longest text and wide text a client may send, in bytes.
  enum : uint32_t { kMaxTextBytes = 16u << 20 };
  // The pipe's inbound buffer.
  enum : DWORD { kPipeBufferSize = 65536 };

  CQelTraceCore();
  ~CQelTraceCore();
  CQelTraceCore(const CQelTraceCore&) = delete;
  CQelTraceCore& operator=(const CQelTraceCore&) = delete;

  // Runs the server until the client's session ended and the queued texts are written. Raises
  // CQelException when the server cannot run.
  void Proc();

 private:
  void CreateComunicatePipe();
  void StartComunicateThread();
  void StartWriteLogThread();
  void WaitForThreadDone();
  static DWORD WINAPI CommunicateThread(void* self);
  static DWORD WINAPI WriteLogThread(void* self);
  void CommunicateThreadMain();
  void WriteLogThreadMain();
  void Connect();
  // Reads exactly `size` bytes; false when the pipe failed or ended first. The pipe is read in
  // blocks of what has arrived, so a message costs one read, not one per field.
  bool ReadExact(void* buffer, DWORD size);
  bool FillBuffer();
  void OnSetLong(uint32_t id);
  void OnSetStringA(uint32_t id);
  void OnSetStringW(uint32_t id);
  void PutClose();

  HANDLE m_hComunicatePipe = INVALID_HANDLE_VALUE;
  HANDLE m_hComunicateThread = nullptr;
  HANDLE m_hWriteLogThread = nullptr;
  HANDLE m_readEvent = nullptr;
  HANDLE m_stopEvent = nullptr;
  CLogWriter* m_writer;
  std::vector<char> m_buffer;
  size_t m_bufferPos = 0;
  size_t m_bufferEnd = 0;
  CQelQueue<CLogMessage*> m_queue;
};
