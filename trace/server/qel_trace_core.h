// The trace server: one client's texts arrive over a named pipe, a communicate thread reads them and
// queues them, a write-log thread hands them to the rotating log writer.
#pragma once
#include <windows.h>

#include <cstdint>
#include <vector>

#include "log_message.h"
#include "log_writer.h"
#include "qel_queue.h"
#include "trace_messages.h"

class CQelTraceCore : private ITraceByteSource {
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
  bool ReadExact(void* buffer, uint32_t size) override;
  bool FillBuffer();
  // What each family of messages does (their faults raise the errors of the protocol).
  void OnSetLong(const TraceMessage& message);
  void OnSetStringA(const TraceMessage& message);
  void OnSetStringW(const TraceMessage& message);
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
