/*
 * Runs one trace session over a named pipe, from the client's connect to the last text written.
 * Proc makes the queue and the pipe, then starts two threads and waits for both. The reader thread
 * takes messages through a block buffer: settings go straight to the log writer, texts go into the
 * queue. The writer thread takes the texts in order and hands them to the log writer. However the
 * reader ends, it queues a close message last, and that ends the writer. Errors inside a thread
 * are logged and end that thread; only setup errors leave Proc.
 */
#include "qel_trace_core.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "qel_exception.h"
#include "text_util.h"
#include "debug_log.h"
#include "trace_errors.h"

namespace {

// Raises a core error after writing its text and number to the debug log.
[[noreturn]] void Raise(const wchar_t* text, int32_t number, int line, const wchar_t* source = L".\\QelTraceCore") {
  TraceDebug(L"%ls", text);
  TraceDebug(L"ErrorCode is %d", int(number));
  // Thrown as a pointer, so whoever catches it has to delete it, as both thread routines do.
  throw new CQelException(text, number, line, source);
}

// Serves the debug log only. OnSetLong calls it before it checks the id, so an id it will refuse
// is logged as "unknown" first.
const wchar_t* LongName(uint32_t id) {
  switch (id) {
    case QEL_TRACE_ID_LOGMODE: return L"QEL_TRACE_ID_LOGMODE";
    case QEL_TRACE_ID_MAXFILESIZE_MSG: return L"QEL_TRACE_ID_MAXFILESIZE";
    case QEL_TRACE_ID_MAXFILEINDEX_MSG: return L"QEL_TRACE_ID_MAXFILEINDEX";
    default: return L"unknown";
  }
}

}  // namespace

// Both events are manual-reset and start unsignalled: m_readEvent must be reset before each
// overlapped call, and m_stopEvent stays set once signalled. A failed CreateEventW is not reported
// here but by Proc.
CQelTraceCore::CQelTraceCore() {
  TraceDebug(L"CQelTraceCore::CQelTraceCore start");
  m_writer = new CLogWriter;
  m_readEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

// Both threads must have ended by now, since they use the pipe, the writer and the events freed
// here. Proc sees to that on its normal return and when the writer thread cannot be started.
CQelTraceCore::~CQelTraceCore() {
  if (m_hComunicatePipe != INVALID_HANDLE_VALUE) CloseHandle(m_hComunicatePipe);
  delete m_writer;
  if (m_readEvent) CloseHandle(m_readEvent);
  if (m_stopEvent) CloseHandle(m_stopEvent);
  TraceDebug(L"CQelTraceCore::CQelTraceCore end");
  // Messages the writer never took (a server that failed to start its writer).
  CLogMessage* left = nullptr;
  while (m_queue.count() > 0 && m_queue.get(&left, 0)) delete left;
}

// The order matters: put and get fail at once on a queue without a ring, and the reader connects
// on the pipe as soon as it runs, so both are made before the first thread starts.
void CQelTraceCore::Proc() {
  if (!m_queue.init(kQueueSize, kQueueBytes) || !m_readEvent || !m_stopEvent)
    Raise(L"CQelTraceCore::Proc this->m_queue.init(1024*2) == false", kTraceErrorQueueInit, __LINE__);
  CreateComunicatePipe();
  StartComunicateThread();
  try {
    StartWriteLogThread();
  } catch (...) {
    // The reader must not wait for a client nobody will serve.
    SetEvent(m_stopEvent);
    // A reader still waiting in Connect wakes on the stop event and raises ERROR_CANCELLED, which
    // its thread routine catches. It still queues its close message, which nobody takes; the
    // destructor deletes it.
    WaitForSingleObject(m_hComunicateThread, INFINITE);
    CloseHandle(m_hComunicateThread);
    m_hComunicateThread = nullptr;
    throw;
  }
  WaitForThreadDone();
}

// The name ends in the server's process id: process 1234 gives
// \\.\pipe\QelTraceComunicatePipe1234. The fixed part is 31 characters and the id at most 10
// digits, so 64 is enough. The overlapped mode is what lets Connect wait for the client and the
// stop event together.
void CQelTraceCore::CreateComunicatePipe() {
  wchar_t name[64];
  swprintf(name, 64, L"\\\\.\\pipe\\QelTraceComunicatePipe%lu", static_cast<unsigned long>(GetCurrentProcessId()));
  TraceDebug(L"Pipe Name : %ls", name);
  // The first and only instance of its name, for local clients only. An inbound buffer lets a
  // client's write return before the server has read it.
  m_hComunicatePipe = CreateNamedPipeW(name, PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                       0, kPipeBufferSize, 3000, nullptr);
  // The error code is read as an argument, before Raise writes its log lines, which could change
  // it.
  if (m_hComunicatePipe == INVALID_HANDLE_VALUE)
    Raise(L"CQelTraceCore::CreateComunicatePipe this->m_hComunicatePipe == INVALID_HANDLE_VALUE", int32_t(GetLastError()),
          __LINE__);
}

void CQelTraceCore::StartComunicateThread() {
  TraceDebug(L"StartComunicateThread....");
  m_hComunicateThread = CreateThread(nullptr, 0, &CommunicateThread, this, 0, nullptr);
  if (!m_hComunicateThread)
    Raise(L"CQelTraceCore::StartComunicateThread m_hComunicateThread == NULL", kTraceErrorThreadStart, __LINE__);
}

void CQelTraceCore::StartWriteLogThread() {
  TraceDebug(L"StartWriteLogThread....");
  m_hWriteLogThread = CreateThread(nullptr, 0, &WriteLogThread, this, 0, nullptr);
  if (!m_hWriteLogThread)
    Raise(L"CQelTraceCore::StartWriteLogThread this->m_hWriteLogThread == NULL", kTraceErrorThreadStart, __LINE__);
}

// The reader is awaited first because its end queues the close message the writer stops at. The
// writer then still works through the texts queued before it.
void CQelTraceCore::WaitForThreadDone() {
  TraceDebug(L"Waiting to finish Communicate Thread...");
  WaitForSingleObject(m_hComunicateThread, INFINITE);
  TraceDebug(L"Communicate Thread End.");
  CloseHandle(m_hComunicateThread);
  m_hComunicateThread = nullptr;
  TraceDebug(L"Waiting to finish WriteLog Thread...");
  WaitForSingleObject(m_hWriteLogThread, INFINITE);
  TraceDebug(L"WriteLog Thread End.");
  CloseHandle(m_hWriteLogThread);
  m_hWriteLogThread = nullptr;
}

// No exception may leave a thread routine, so all are caught here. Proc sees only that the thread
// ended, and therefore returns normally after a session that failed.
DWORD WINAPI CQelTraceCore::CommunicateThread(void* self) {
  CQelTraceCore* core = static_cast<CQelTraceCore*>(self);
  TraceDebug(L"------------------------------- Comunication Thread start ------------------------------");
  try {
    core->CommunicateThreadMain();
  } catch (CQelException* error) {
    TraceDebug(L"!!!!!!!!!!!!CommunicateThread CQelException Error!!!!!!!!!!!");
    delete error;
  } catch (...) {
    TraceDebug(L"!!!!!!!!!!!!CommunicateThread Unknown Error!!!!!!!!!!!");
  }
  // However the session ended, the writer is told to finish.
  core->PutClose();
  TraceDebug(L"------------------------------- Comunication Thread end ------------------------------");
  return 0;
}

DWORD WINAPI CQelTraceCore::WriteLogThread(void* self) {
  CQelTraceCore* core = static_cast<CQelTraceCore*>(self);
  TraceDebug(L"------------------------------- WriteLog Thread start ------------------------------");
  try {
    core->WriteLogThreadMain();
  } catch (CQelException* error) {
    TraceDebug(L"!!!!!!!!!!!!WriteLogThread CQelException Error!!!!!!!!!!!");
    delete error;
  } catch (...) {
    TraceDebug(L"!!!!!!!!!!!!WriteLogThread Unknown Error!!!!!!!!!!!");
  }
  TraceDebug(L"------------------------------- WriteLog Thread end ------------------------------");
  return 0;
}

// The message counts as 0 bytes, so it needs a free slot but no room in the byte budget. The queue
// keeps its order, so texts put earlier are taken first.
void CQelTraceCore::PutClose() {
  CLogMessage* close = new (std::nothrow) CCloseMessage;
  // Without memory for it the writer still ends: a null message is the end as well.
  m_queue.put(close, INFINITE);
}

void CQelTraceCore::Connect() {
  OVERLAPPED overlapped = {};
  overlapped.hEvent = m_readEvent;
  ResetEvent(m_readEvent);
  if (ConnectNamedPipe(m_hComunicatePipe, &overlapped)) return;
  DWORD error = GetLastError();
  // A client that already wrote and closed its end: what it wrote is still read.
  if (error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA) return;
  if (error == ERROR_IO_PENDING) {
    // The read event stands first: when both are signalled the wait reports the lower index, and
    // the client that came is served.
    HANDLE waits[2] = {m_readEvent, m_stopEvent};
    // However long it takes: the server is there for the one client that comes.
    DWORD r = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    DWORD transferred = 0;
    if (r == WAIT_OBJECT_0 && GetOverlappedResult(m_hComunicatePipe, &overlapped, &transferred, FALSE)) return;
    // A stop, or a wait that failed, is reported as ERROR_CANCELLED; otherwise the code is that of
    // the failed connect.
    error = r == WAIT_OBJECT_0 ? GetLastError() : DWORD(ERROR_CANCELLED);
    if (error == ERROR_NO_DATA) return;
    CancelIo(m_hComunicatePipe);
    // Waits until the cancelled connect has really finished. The system may write to the local
    // OVERLAPPED until then, so returning or raising earlier would leave it a dead stack frame.
    GetOverlappedResult(m_hComunicatePipe, &overlapped, &transferred, TRUE);
  }
  Raise(L"CQelTraceCore::CommunicateThreadMain ::ConnectNamedPipe(this->m_hComunicatePipe, NULL)==false", int32_t(error),
        __LINE__);
}

// Overwrites the buffer from its start, so it may be called only when the bytes there are used up,
// as ReadExact does. A failure leaves both positions as they were.
bool CQelTraceCore::FillBuffer() {
  if (m_buffer.empty()) m_buffer.resize(65536);
  OVERLAPPED overlapped = {};
  overlapped.hEvent = m_readEvent;
  ResetEvent(m_readEvent);
  DWORD got = 0;
  if (!ReadFile(m_hComunicatePipe, m_buffer.data(), DWORD(m_buffer.size()), &got, &overlapped)) {
    if (GetLastError() != ERROR_IO_PENDING) return false;
  }
  // Fetches the byte count whether the read finished at once or is pending. Zero bytes count as
  // the end, or ReadExact would go round without progress.
  if (!GetOverlappedResult(m_hComunicatePipe, &overlapped, &got, TRUE) || got == 0) return false;
  m_bufferPos = 0;
  m_bufferEnd = got;
  return true;
}

// A field may straddle two blocks: with 3 bytes left of a 4-byte number, 3 are copied, FillBuffer
// runs, and 1 more follows. On false, part of the output may already be filled.
bool CQelTraceCore::ReadExact(void* buffer, uint32_t size) {
  char* out = static_cast<char*>(buffer);
  while (size > 0) {
    if (m_bufferPos == m_bufferEnd && !FillBuffer()) return false;
    size_t n = m_bufferEnd - m_bufferPos;
    if (n > size) n = size;
    std::memcpy(out, m_buffer.data() + m_bufferPos, n);
    m_bufferPos += n;
    out += n;
    size -= DWORD(n);
  }
  return true;
}

void CQelTraceCore::CommunicateThreadMain() {
  Connect();
  TraceDebug(L"Succeeded to establish the connect");
  TraceDebug(L"-----------Start Comunication Loop-----------");
  TraceMessage message;
  for (;;) {
    ReadTraceMessage(*this, kMaxTextBytes, &message);
    if (message.kind == TraceMessage::kEnd) {
      TraceDebug(L"Comunication Loop ReadFile(this->m_hComunicatePipe, &id, sizeof(id), &dw, NULL) == FALSE : %08x",
                 unsigned(GetLastError()));
      break;
    }
    const uint32_t id = message.id;
    TraceDebug(L"ID : 0x%08x", unsigned(id));
    if (message.kind == TraceMessage::kClose) {
      TraceDebug(L"Received Close Message");
      break;
    }
    if (message.kind == TraceMessage::kInvalid) {
      TraceDebug(L"!!Invalid id!!");
      break;
    }
    // The first matching bit decides, so an id with both 0x40000000 and 0x20000000 goes to
    // OnSetLong. A handler that raises ends the session, while an id with none of the three bits
    // is only logged.
    if (id & 0x40000000u) OnSetLong(message);
    else if (id & 0x20000000u) OnSetStringA(message);
    else if (id & 0x10000000u) OnSetStringW(message);
    else TraceDebug(L"!!Unknown id flag ignore it!!");
  }
  TraceDebug(L"-----------End Comunication Loop-----------");
}

// Runs on the reader's thread and bypasses the queue, so a setting can reach the writer before
// texts the client sent earlier.
void CQelTraceCore::OnSetLong(const TraceMessage& message) {
  const wchar_t* source = L".\\QelTraceCore_OnSetLong";
  if (message.kind == TraceMessage::kFault)
    Raise(L"::ReadFile(this->m_hComunicatePipe, &lParam, sizeof(lParam), &dw, NULL) == FALSE", kTraceErrorNumberUnread,
          __LINE__, source);
  const int32_t value = message.value;
  TraceDebug(L"OnSetLong, param is %d", int(value));
  TraceDebug(L"%ls", LongName(message.id));
  switch (message.id) {
    case QEL_TRACE_ID_LOGMODE: m_writer->SetMode(uint32_t(value)); break;
    case QEL_TRACE_ID_MAXFILESIZE_MSG: m_writer->SetMaxFileSize(value); break;
    case QEL_TRACE_ID_MAXFILEINDEX_MSG: m_writer->SetMaxFileIndex(value); break;
    default:
      Raise(L"CQelTraceCore::OnSetLong unknown id", kTraceErrorUnknownId, __LINE__, source);
  }
}

void CQelTraceCore::OnSetStringA(const TraceMessage& message) {
  const wchar_t* source = L".\\QelTraceCore_OnSetStringA";
  switch (message.fault) {
    case TraceMessage::kTextLengthUnread:
      Raise(L"::ReadFile(this->m_hComunicatePipe, &lCharLen, sizeof(lCharLen), &dw, NULL) == FALSE",
            kTraceErrorTextUnread, __LINE__, source);
    case TraceMessage::kTextLengthRange:
      // The length comes from the client: a negative or huge one ends the session.
      Raise(L"CQelTraceCore::OnSetStringA lCharLen out of range", kTraceErrorTextUnread, __LINE__, source);
    case TraceMessage::kTextNoMemory:
      Raise(L"CQelTraceCore::OnSetStringA lpValue == NULL", kTraceErrorNoMemory, __LINE__, source);
    case TraceMessage::kTextUnread:
      Raise(L"::ReadFile(this->m_hComunicatePipe, lpValue, sizeof(CHAR)*lCharLen, &dw, NULL) == FALSE",
            kTraceErrorTextUnread, __LINE__, source);
    // An unread flag also comes through here: the text itself arrived, so it is logged before that
    // fault is raised below.
    default: break;
  }
  if (message.id == QEL_TRACE_ID_SIMPLEMESSAGEA) TraceDebug(L"QEL_TRACE_ID_SIMPLEMESSAGEA");
  if (message.id != QEL_TRACE_ID_MESSAGEA)
    Raise(L"CQelTraceCore::OnSetStringA unknown id", kTraceErrorUnknownId, __LINE__, source);
  CQelHtmlTrace* log = CQelHtmlTrace::GetInstance();
  if (log && log->IsEnabled()) log->Printf(L"OnSetStringA value : %ls", Widen(message.text).c_str());
  if (message.fault == TraceMessage::kFlagUnread)
    Raise(L"::ReadFile(this->m_hComunicatePipe, &flag, sizeof(flag), &dw, NULL) == FALSE", kTraceErrorFlagUnread,
          __LINE__, source);
  TraceDebug(L"flag : %08x", unsigned(message.flag));
  std::unique_ptr<CLogMessage> queued(new (std::nothrow) CLogMessage);
  if (!queued)
    Raise(L"CLogMessage::SetMessage this->m_lpMessage == NULL", kTraceErrorNoMemory, __LINE__, L".\\LogMessage");
  queued->SetMessage(message.text.c_str());
  queued->SetFlag(message.flag);
  // The queue owns the message once put succeeds; until then the unique_ptr does. The writer may
  // already have deleted it when release runs, which is fine because release only forgets the
  // pointer. The 1 counts the terminator: two texts of 16777216 bytes make 33554434, over the
  // budget of 33554432, so the second waits until the first is taken.
  if (m_queue.put(queued.get(), INFINITE, message.text.size() + 1)) queued.release();
}

void CQelTraceCore::OnSetStringW(const TraceMessage& message) {
  const wchar_t* source = L".\\QelTraceCore_OnSetStringW";
  switch (message.fault) {
    case TraceMessage::kWideLengthUnread:
      Raise(
          L"CQelTraceCore::OnSetStringW ::ReadFile(this->m_hComunicatePipe, &lCharLen, sizeof(lCharLen), &dw, NULL) "
          L"== FALSE",
          kTraceErrorWideTextUnread, __LINE__, source);
    case TraceMessage::kWideLengthRange:
      Raise(L"CQelTraceCore::OnSetStringW lCharLen out of range", kTraceErrorWideTextUnread, __LINE__, source);
    case TraceMessage::kWideNoMemory:
      Raise(L"CQelTraceCore::OnSetStringW lpValue == NULL", kTraceErrorNoMemory, __LINE__, source);
    case TraceMessage::kWideUnread:
      Raise(L"::ReadFile(this->m_hComunicatePipe, lpValue, sizeof(WCHAR)*lCharLen, &dw, NULL) == FALSE",
            kTraceErrorWideTextUnread, __LINE__, source);
    default: break;
  }
  const std::wstring text(message.wide.begin(), message.wide.end());
  TraceDebug(L"OnSetStringW value : %ls", text.c_str());
  if (message.id != QEL_TRACE_ID_FILEPATHW_MSG)
    Raise(L"CQelTraceCore::OnSetStringW unknown id", kTraceErrorUnknownId, __LINE__, source);
  // A refused path does not raise, so the session goes on, unlike after an unknown id.
  if (!m_writer->SetFilePath(text.c_str())) TraceDebug(L"CLogWriter::SetFilePath path too long, kept the last one");
}

void CQelTraceCore::WriteLogThreadMain() {
  for (;;) {
    // Set to null in each round because get leaves it untouched when it fails; a failed get then
    // ends the loop like a null message.
    CLogMessage* message = nullptr;
    m_queue.get(&message, INFINITE);
    if (!message) Raise(L"CQelTraceCore::WriteLogThreadMain pmsg == NULL", kTraceErrorNoMessage, __LINE__);
    if (message->Kind() == 1) {
      TraceDebug(L"Receive close mesasge");
      delete message;
      TraceDebug(L"-------- End WriteLog Loop---------");
      break;
    }
    m_writer->WriteLog(message);
    delete message;
    // Closing when nothing waits gets the texts into the file and frees it for other programs;
    // during a burst it stays open. A text put just after the count only costs another open.
    if (m_queue.count() == 0) m_writer->Close();
  }
  // Needed when the last text was taken with the close message already behind it: the count was
  // then 1, so the file was left open.
  m_writer->Close();
}
