// The trace client library: a client object that appends each line it is given to a log file,
// starting a new file when the current one would grow past its size limit and keeping a fixed
// number of files (name, name.1, name.2, ...; the highest is dropped).
//
// Pipe mode: with the variable QELTRACE_SERVER set, each call goes to the trace server
// QelTraceEXE over its pipe "\\.\pipe\QelTraceComunicatePipe<pid>" instead: the value is the
// process id of a running server, or "start" to start QelTraceEXE.exe from this library's folder.
// Numbers, wide texts and texts become the server's messages, release sends the close message.
// A pipe write costs far more than a line (the writer waits for the system), so the calls only
// add their messages to a pending block and a sender thread of the client writes what has
// gathered in one write; the caller goes on meanwhile. Flush and release wait until everything
// given before them is written, and a process ending without a release still writes what is
// pending, so no line is lost while a server is there. The sender thread makes the connection:
// opening the client never waits for a server, a server that is missing or lost is tried again
// after a back-off when there are lines to send (the variable read anew, so a restarted server
// is joined), and while there is none the lines wait in a bounded block or are dropped.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "qel_trace_client.h"
#include "hang_guard.h"

namespace {

HMODULE g_module = nullptr;
// Set when the process ends: the threads are gone and every call writes for itself.
volatile bool g_processEnding = false;

enum : uint32_t { kMessageA = 0x20000001, kClose = 0 };
enum : DWORD {
  // How long a server named by its id may take to accept the connection (the pipe's own default
  // time-out); a server that is not there is known at once.
  kConnectWaitMs = 3000,
  // A lost server is tried again after this back-off, doubled after each failed try up to the
  // longest; lines given meanwhile wait in the pending block (bounded).
  kFirstBackoffMs = 250,
  kLongestBackoffMs = 4000,
  // How long a caller waits for room in a full pending block before its message is dropped.
  kStallMs = 2000,
};

// A server this library starts itself may take long to make its pipe (a loaded machine), and
// its end is waited for at the release; both waits are on that process, bounded against a hang.
DWORD ServerProcessWaitMs() { return kt_test::HangGuardMs(); }

// The server the variable names: "start", a process id, or nothing usable (empty).
std::wstring ServerVariable() {
  wchar_t server[64] = {};
  DWORD n = GetEnvironmentVariableW(L"QELTRACE_SERVER", server, 64);
  if (n == 0 || n >= 64) return std::wstring();
  std::wstring value(server, n);
  if (value == L"start") return value;
  wchar_t* end = nullptr;
  const unsigned long pid = wcstoul(value.c_str(), &end, 10);
  return pid != 0 && end && !*end ? value : std::wstring();
}

class CPipeClient {
 public:
  ~CPipeClient() { Close(); }

  // Connects to the server the variable names; false when there is none to reach in time.
  bool Connect(const std::wstring& server) {
    DWORD pid = 0;
    HANDLE serverProcess = nullptr;
    DWORD waitMs = kConnectWaitMs;
    if (server == L"start") {
      if (!StartServer(&pid)) return false;
      waitMs = ServerProcessWaitMs();
    } else {
      wchar_t* end = nullptr;
      pid = wcstoul(server.c_str(), &end, 10);
      if (pid == 0 || !end || *end) return false;
    }
    // A server named by its id is watched too: no such process, or its end, ends the wait.
    HANDLE named = m_process ? nullptr : OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!m_process && !named) return false;
    struct Closer {
      HANDLE h;
      ~Closer() {
        if (h) CloseHandle(h);
      }
    } closeNamed{named};
    serverProcess = m_process ? m_process : named;
    const std::wstring name = L"\\\\.\\pipe\\QelTraceComunicatePipe" + std::to_wstring(pid);
    const ULONGLONG start = GetTickCount64();
    for (;;) {
      m_pipe = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (m_pipe != INVALID_HANDLE_VALUE) return true;
      const DWORD error = GetLastError();
      const ULONGLONG spent = GetTickCount64() - start;
      if (spent >= waitMs) return false;
      const DWORD left = DWORD(waitMs - spent);
      if (error == ERROR_PIPE_BUSY) {
        WaitNamedPipeW(name.c_str(), left < 1000 ? left : 1000);
      } else if (error == ERROR_FILE_NOT_FOUND) {
        // The server has not made its pipe yet: its end, or a moment, ends this wait.
        if (WaitForSingleObject(serverProcess, left < 10 ? left : 10) == WAIT_OBJECT_0) return false;
      } else {
        return false;
      }
      if (WaitForSingleObject(serverProcess, 0) == WAIT_OBJECT_0) return false;  // the server ended
    }
  }

  bool IsOpen() const { return m_pipe != INVALID_HANDLE_VALUE; }

  // False when the server is gone (the connection is then ended).
  bool Send(const char* data, size_t size) {
    if (!IsOpen()) return false;
    DWORD written = 0;
    if (WriteFile(m_pipe, data, DWORD(size), &written, nullptr) && written == size) return true;
    Abandon();
    return false;
  }

  // Ends the connection without the close message (the stream was cut inside a message).
  void Abandon() {
    if (IsOpen()) CloseHandle(m_pipe);
    m_pipe = INVALID_HANDLE_VALUE;
  }

  // The close message, then the end of the connection; a server this client started is waited
  // for (bounded), so its log is complete when the client is released.
  void Close() {
    if (IsOpen()) {
      uint32_t id = kClose;
      DWORD written = 0;
      WriteFile(m_pipe, &id, sizeof id, &written, nullptr);
      FlushFileBuffers(m_pipe);
      CloseHandle(m_pipe);
      m_pipe = INVALID_HANDLE_VALUE;
    }
    if (m_process) {
      WaitForSingleObject(m_process, ServerProcessWaitMs());
      CloseHandle(m_process);
      m_process = nullptr;
    }
  }

 private:
  bool StartServer(DWORD* pid) {
    wchar_t path[MAX_PATH] = {};
    DWORD n = GetModuleFileNameW(g_module, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return false;
    std::wstring program(path, n);
    size_t slash = program.find_last_of(L'\\');
    if (slash == std::wstring::npos) return false;
    program = program.substr(0, slash + 1) + L"QelTraceEXE.exe";
    std::wstring command = L"\"" + program + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(program.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
      return false;
    CloseHandle(process.hThread);
    m_process = process.hProcess;
    *pid = process.dwProcessId;
    return true;
  }

  HANDLE m_pipe = INVALID_HANDLE_VALUE;
  HANDLE m_process = nullptr;
};

std::string Field(uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), sizeof value); }

// The sender: a thread that connects to the server and writes the pending block to the pipe, so
// that a caller only appends. A server that is not there yet, or is lost, is tried again after a
// back-off once there is something to send (the variable is read again then, so a restarted
// server is found); the settings given so far go first to a server joined again. Meanwhile the
// pending block keeps what it can hold and drops the rest: no caller waits for a server.
class CPipeSender {
 public:
  CPipeSender() {
    InitializeSRWLock(&m_lock);
    InitializeConditionVariable(&m_wake);
    InitializeConditionVariable(&m_written);
  }

  // Starts the thread; false when it cannot run (nothing is sent then).
  bool Start() {
    HMODULE self = nullptr;
    // The thread keeps the library loaded until its last instruction.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&Run), &self))
      return false;
    m_thread = CreateThread(nullptr, 0, &Run, this, 0, nullptr);
    if (!m_thread) {
      FreeLibrary(self);
      return false;
    }
    return true;
  }

  // Adds a message; `wake` when the sender should write now (a line ended). A setting (an id with
  // its value) is kept as well, to be sent again to a server joined anew.
  void Add(const std::string& message, bool wake, bool setting = false) {
    AcquireSRWLockExclusive(&m_lock);
    if (setting) m_settings[message.substr(0, 4)] = message;
    // A full block: while a server is being joined (a bounded try) the caller waits for it; a
    // connected server slower than its client is waited for a while, and once it took nothing in
    // that while, not again until it has taken something; else the message is dropped.
    const ULONGLONG start = GetTickCount64();
    while (m_pending.size() >= kPendingCap && Running() &&
           (m_connecting || (m_connected && m_done != m_stalledAt && GetTickCount64() - start < kStallMs)))
      SleepConditionVariableSRW(&m_written, &m_lock, kWaitSliceMs, 0);
    if (m_pending.size() >= kPendingCap && m_connected && !m_connecting) m_stalledAt = m_done;
    if (m_pending.size() < kPendingCap) {
      m_pending += message;
      m_added += message.size();
      if (!m_thread || m_finished || g_processEnding) WriteLocked();
      else if (wake || m_pending.size() >= kWakeSize) WakeConditionVariable(&m_wake);
    }
    ReleaseSRWLockExclusive(&m_lock);
  }

  // Returns once everything added before is written, or given up: the sender has no server and
  // one more try to reach one (the back-off included) failed.
  void Flush() {
    AcquireSRWLockExclusive(&m_lock);
    const uint64_t target = m_added;
    const uint64_t failures = m_failedTries;
    if (!m_pending.empty()) WakeConditionVariable(&m_wake);
    while (m_done < target && Running() && (m_connected || m_failedTries == failures))
      SleepConditionVariableSRW(&m_written, &m_lock, kWaitSliceMs, 0);
    if (m_done < target && !Running()) WriteLocked();
    ReleaseSRWLockExclusive(&m_lock);
  }

  // Writes what is pending, ends the thread and hands the pipe back for its close message.
  std::unique_ptr<CPipeClient> Stop() {
    Flush();
    AcquireSRWLockExclusive(&m_lock);
    m_stop = true;
    WakeConditionVariable(&m_wake);
    ReleaseSRWLockExclusive(&m_lock);
    if (m_thread) {
      // Its end is not awaited (that could need the loader lock this call may hold): only that
      // it is past its last use of this object, or gone.
      AcquireSRWLockExclusive(&m_lock);
      while (!m_finished && Running()) SleepConditionVariableSRW(&m_written, &m_lock, kWaitSliceMs, 0);
      ReleaseSRWLockExclusive(&m_lock);
      CloseHandle(m_thread);
      m_thread = nullptr;
    }
    return TakePipe();
  }

  // At the process's end (the thread is gone then): what is pending is written by the caller.
  void WriteLeftover() {
    if (!TryAcquireSRWLockExclusive(&m_lock)) return;  // held by a thread the end has stopped
    WriteLocked();
    ReleaseSRWLockExclusive(&m_lock);
  }

  // The pipe, for its close message; none when the stream was cut inside a message.
  std::unique_ptr<CPipeClient> TakePipe() {
    if (m_inWrite && m_pipe) m_pipe->Abandon();
    return std::move(m_pipe);
  }

 private:
  enum : size_t { kPendingCap = 1u << 20, kWakeSize = 16384, kPieceSize = 16384 };
  enum : DWORD { kWaitSliceMs = 50 };

  // True while the thread is there to write (the lock held; asks the system: for waits only).
  bool Running() {
    return m_thread && !m_finished && WaitForSingleObject(m_thread, 0) == WAIT_TIMEOUT;
  }

  // Writes on the calling thread, the sender being gone, what it had not written and what is
  // pending (the lock held). A sender stopped inside a write leaves the stream cut at an unknown
  // point: nothing more can be understood by the server then, so nothing more is written.
  void WriteLocked() {
    if (!m_inWrite && m_pipe && m_connected) {
      const size_t sent = m_blockSent;
      if (sent < m_block.size()) m_pipe->Send(m_block.data() + sent, m_block.size() - sent);
      if (!m_pending.empty()) m_pipe->Send(m_pending.data(), m_pending.size());
    }
    m_block.clear();
    m_blockSent = 0;
    m_pending.clear();
    m_done = m_added;
  }

  static DWORD WINAPI Run(void* self) {
    static_cast<CPipeSender*>(self)->Loop();
    FreeLibraryAndExitThread(g_module, 0);
  }

  // Connects (the lock held, released while the connection is made).
  void TryConnect() {
    std::unique_ptr<CPipeClient> old = std::move(m_pipe);
    m_connecting = true;
    ReleaseSRWLockExclusive(&m_lock);
    old.reset();  // a lost server's end, or its close message
    const std::wstring server = ServerVariable();
    std::unique_ptr<CPipeClient> pipe(new CPipeClient);
    const bool joined = !server.empty() && pipe->Connect(server);
    AcquireSRWLockExclusive(&m_lock);
    m_connecting = false;
    if (joined) {
      m_pipe = std::move(pipe);
      m_connected = true;
      m_backoffMs = kFirstBackoffMs;
      if (m_everConnected) {
        std::string settings;
        for (const auto& s : m_settings) settings += s.second;
        m_pending.insert(0, settings);
      }
      m_everConnected = true;
      WakeAllConditionVariable(&m_written);
    } else {
      Lost();
    }
  }

  // No server (the lock held): the next try after the back-off.
  void Lost() {
    m_connected = false;
    m_nextTry = GetTickCount64() + m_backoffMs;
    m_backoffMs = m_backoffMs * 2 < kLongestBackoffMs ? m_backoffMs * 2 : DWORD(kLongestBackoffMs);
    ++m_failedTries;
    WakeAllConditionVariable(&m_written);
  }

  void Loop() {
    AcquireSRWLockExclusive(&m_lock);
    TryConnect();
    for (;;) {
      while (m_pending.empty() && !m_stop) SleepConditionVariableSRW(&m_wake, &m_lock, INFINITE, 0);
      if (m_pending.empty()) break;
      if (!m_connected) {
        const ULONGLONG now = GetTickCount64();
        if (now < m_nextTry && !m_stop) {
          SleepConditionVariableSRW(&m_wake, &m_lock, DWORD(m_nextTry - now), 0);
          continue;
        }
        TryConnect();
        if (!m_connected) {
          if (!m_stop) continue;
          m_pending.clear();  // released with no server to take them
          m_done = m_added;
          break;
        }
      }
      m_block.swap(m_pending);
      m_blockSent = 0;
      const uint64_t upTo = m_added - m_pending.size();
      ReleaseSRWLockExclusive(&m_lock);
      // Only this thread uses the pipe while it runs. The block goes in pieces, each marked as
      // under way while it is written: a process ending between two pieces still writes the rest.
      const size_t size = m_block.size();
      bool sent = true;
      for (size_t at = 0; at < size && sent;) {
        const size_t n = size - at < kPieceSize ? size - at : size_t(kPieceSize);
        m_inWrite = true;
        sent = m_pipe->Send(m_block.data() + at, n);
        at += n;
        m_blockSent = at;
        m_inWrite = false;
      }
      AcquireSRWLockExclusive(&m_lock);
      m_block.clear();
      m_blockSent = 0;
      m_done = upTo > m_done ? upTo : m_done;  // written, or lost with the server
      if (!sent) Lost();
      WakeAllConditionVariable(&m_written);
    }
    m_finished = true;
    WakeAllConditionVariable(&m_written);
    ReleaseSRWLockExclusive(&m_lock);
  }

  std::unique_ptr<CPipeClient> m_pipe;
  SRWLOCK m_lock;
  CONDITION_VARIABLE m_wake;     // the sender waits for messages
  CONDITION_VARIABLE m_written;  // callers wait for a block written or room
  std::string m_pending;
  std::string m_block;                 // taken by the sender, being written
  std::atomic<size_t> m_blockSent{0};  // of it, written
  std::atomic<bool> m_inWrite{false};  // a piece of it is being written
  std::map<std::string, std::string> m_settings;  // the last message of each setting id
  uint64_t m_added = 0;  // bytes given so far
  uint64_t m_done = 0;   // bytes written (or given up) so far
  uint64_t m_failedTries = 0;
  uint64_t m_stalledAt = ~uint64_t(0);  // m_done when a server last took nothing for a whole wait
  ULONGLONG m_nextTry = 0;
  DWORD m_backoffMs = kFirstBackoffMs;
  bool m_connected = false;
  bool m_connecting = true;  // a try to join a server is under way (the first from the start)
  bool m_everConnected = false;
  bool m_stop = false;
  bool m_finished = false;
  HANDLE m_thread = nullptr;
};

// The clients in pipe mode, for the process's end.
std::mutex g_sendersLock;
std::set<CPipeSender*> g_senders;

class CTraceClient final : public IQelTraceClient {
 public:
  ~CTraceClient() { StopSender(); }

  // Pipe mode: 1 when the variable names no server (the client then stays silent), else 0 at
  // once: the sender connects by itself. Without the variable: always 0.
  long __stdcall Open() override {
    wchar_t server[64] = {};
    DWORD n = GetEnvironmentVariableW(L"QELTRACE_SERVER", server, 64);
    if (n == 0 || n >= 64) return 0;
    if (ServerVariable().empty()) return 1;
    std::lock_guard<std::mutex> guard(m_lock);
    std::unique_ptr<CPipeSender> sender(new CPipeSender);
    if (!sender->Start()) return 1;
    m_sender = std::move(sender);
    std::lock_guard<std::mutex> all(g_sendersLock);
    g_senders.insert(m_sender.get());
    return 0;
  }

  void __stdcall SetNumber(unsigned long id, unsigned long value) override {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_sender) {
      m_sender->Add(Field(uint32_t(id)) + Field(uint32_t(value)), true, true);
      return;
    }
    if (id == QEL_TRACE_ID_MAXFILESIZE) m_maxSize = value ? value : 1;
    else if (id == QEL_TRACE_ID_MAXFILEINDEX) m_maxFiles = value ? value : 1;
    else if (id == QEL_TRACE_ID_FLAGS) m_flags = value;
  }

  void __stdcall SetText(unsigned long id, const char* text) override {
    if (id != QEL_TRACE_ID_FILEPATHW || !text) return;
    wchar_t wide[MAX_PATH] = {};
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide, MAX_PATH);
    wide[MAX_PATH - 1] = 0;
    SetWideText(id, wide);
  }

  void __stdcall SetWideText(unsigned long id, const wchar_t* text) override {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_sender) {
      if (!text) return;
      const size_t n = wcslen(text) + 1;
      m_sender->Add(Field(uint32_t(id)) + Field(uint32_t(n)) +
                        std::string(reinterpret_cast<const char*>(text), n * sizeof(wchar_t)),
                    true, true);
      return;
    }
    if (id == QEL_TRACE_ID_FILEPATHW) m_path = text ? text : L"";
  }

  void __stdcall Write(unsigned long flag, const char* text) override {
    if (!text) return;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_sender) {
      // The sender is woken when a line ends, so the pieces of a line travel together.
      const size_t n = strlen(text) + 1;
      m_message.clear();
      m_message += Field(kMessageA);
      m_message += Field(uint32_t(n));
      m_message.append(text, n);
      m_message += Field(uint32_t(flag));
      m_sender->Add(m_message, n > 1 && text[n - 2] == '\n');
      return;
    }
    if (m_path.empty() || (m_flags & 3) == 0) return;
    size_t length = strlen(text);
    WIN32_FILE_ATTRIBUTE_DATA info;
    if (GetFileAttributesExW(m_path.c_str(), GetFileExInfoStandard, &info)) {
      unsigned long long size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
      if (size > 0 && size + length > m_maxSize) Rotate();
    }
    HANDLE file = CreateFileW(m_path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, text, DWORD(length), &written, nullptr);
    CloseHandle(file);
  }

  void __stdcall Flush() override {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_sender) m_sender->Flush();
  }

  void __stdcall Release() override {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      StopSender();
    }
    delete this;
  }

 private:
  // Everything pending written, the sender ended, then the close message (the caller holds the
  // lock or is the destructor).
  void StopSender() {
    if (!m_sender) return;
    {
      std::lock_guard<std::mutex> all(g_sendersLock);
      g_senders.erase(m_sender.get());
    }
    std::unique_ptr<CPipeClient> pipe = m_sender->Stop();
    m_sender.reset();
    pipe.reset();
  }

  std::wstring Numbered(unsigned long index) const {
    return index == 0 ? m_path : m_path + L"." + std::to_wstring(index);
  }

  void Rotate() {
    if (m_maxFiles <= 1) {
      DeleteFileW(m_path.c_str());
      return;
    }
    DeleteFileW(Numbered(m_maxFiles - 1).c_str());
    for (unsigned long i = m_maxFiles - 1; i > 0; --i) MoveFileW(Numbered(i - 1).c_str(), Numbered(i).c_str());
  }

  std::mutex m_lock;
  std::unique_ptr<CPipeSender> m_sender;
  std::string m_message;  // one message being built (reused)
  std::wstring m_path;
  unsigned long m_maxSize = 1048576;
  unsigned long m_maxFiles = 10;
  unsigned long m_flags = 1;
};

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) g_module = instance;
  // The process ends without releasing its clients: their sender threads are gone, so what is
  // still pending is written here; the pipe's end then tells the server.
  if (reason == DLL_PROCESS_DETACH && reserved) {
    g_processEnding = true;
    if (g_sendersLock.try_lock()) {
      for (CPipeSender* sender : g_senders) sender->WriteLeftover();
      g_sendersLock.unlock();
    }
  }
  return TRUE;
}

extern "C" __declspec(dllexport) IQelTraceClient* __stdcall CreateQelTraceInstance(void) {
  try {
    return new CTraceClient;
  } catch (...) {
    return nullptr;
  }
}
