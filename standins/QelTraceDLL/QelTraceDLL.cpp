// The trace client library: a client object that appends each line it is given to a log file,
// starting a new file when the current one would grow past its size limit and keeping a fixed
// number of files (name, name.1, name.2, ...; the highest is dropped).
//
// Pipe mode: with the variable QELTRACE_SERVER set, each call goes to the trace server
// QelTraceEXE over its pipe "\\.\pipe\QelTraceComunicatePipe<pid>" instead: the value is the
// process id of a running server, or "start" to start QelTraceEXE.exe from this library's folder.
// Numbers, wide texts and texts become the server's messages, release sends the close message.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "QelTraceClient.h"
#include "hang_guard.h"

namespace {

HMODULE g_module = nullptr;

enum : uint32_t { kMessageA = 0x20000001, kClose = 0 };
// How long a client waits for the server's pipe, or for a server it started to end: only a bound
// against a hang, far above a loaded machine (the server ending ends the wait at once).
DWORD PipeWaitMs() { return kt_test::HangGuardMs(); }

class CPipeClient {
 public:
  ~CPipeClient() { Close(); }

  // Connects to the server the variable names; false when there is none to reach.
  bool Connect(const std::wstring& server) {
    DWORD pid = 0;
    if (server == L"start") {
      if (!StartServer(&pid)) return false;
    } else {
      wchar_t* end = nullptr;
      pid = wcstoul(server.c_str(), &end, 10);
      if (pid == 0 || !end || *end) return false;
    }
    const std::wstring name = L"\\\\.\\pipe\\QelTraceComunicatePipe" + std::to_wstring(pid);
    // A server named by its id is watched too: its end ends the wait.
    HANDLE named = m_process ? nullptr : OpenProcess(SYNCHRONIZE, FALSE, pid);
    struct Closer {
      HANDLE h;
      ~Closer() {
        if (h) CloseHandle(h);
      }
    } closeNamed{named};
    const HANDLE serverProcess = m_process ? m_process : named;
    const ULONGLONG start = GetTickCount64();
    while (GetTickCount64() - start < PipeWaitMs()) {
      m_pipe = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (m_pipe != INVALID_HANDLE_VALUE) return true;
      const DWORD error = GetLastError();
      if (serverProcess && WaitForSingleObject(serverProcess, 0) == WAIT_OBJECT_0) return false;  // the server ended
      if (error == ERROR_PIPE_BUSY) {
        if (!WaitNamedPipeW(name.c_str(), 1000)) continue;
      } else if (error == ERROR_FILE_NOT_FOUND) {
        Sleep(10);  // the server has not made its pipe yet
      } else {
        return false;
      }
    }
    return false;
  }

  bool IsOpen() const { return m_pipe != INVALID_HANDLE_VALUE; }

  void Send(const std::string& message) {
    if (!IsOpen()) return;
    DWORD written = 0;
    if (!WriteFile(m_pipe, message.data(), DWORD(message.size()), &written, nullptr) || written != message.size())
      Close();  // the server is gone: the client goes silent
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
      WaitForSingleObject(m_process, PipeWaitMs());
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

class CTraceClient final : public IQelTraceClient {
 public:
  // In pipe mode 0 when the server was reached; otherwise always 0.
  long __stdcall Open() override {
    wchar_t server[64] = {};
    DWORD n = GetEnvironmentVariableW(L"QELTRACE_SERVER", server, 64);
    if (n == 0 || n >= 64) return 0;
    std::lock_guard<std::mutex> guard(m_lock);
    m_pipe.reset(new CPipeClient);
    return m_pipe->Connect(server) ? 0 : 1;
  }

  void __stdcall SetNumber(unsigned long id, unsigned long value) override {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_pipe) {
      m_pending += Field(uint32_t(id)) + Field(uint32_t(value));
      SendPending();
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
    if (m_pipe) {
      if (!text) return;
      const size_t n = wcslen(text) + 1;
      m_pending += Field(uint32_t(id)) + Field(uint32_t(n)) +
                   std::string(reinterpret_cast<const char*>(text), n * sizeof(wchar_t));
      SendPending();
      return;
    }
    if (id == QEL_TRACE_ID_FILEPATHW) m_path = text ? text : L"";
  }

  void __stdcall Write(unsigned long flag, const char* text) override {
    if (!text) return;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_pipe) {
      // The pieces of one line go to the server in one write, when the line ends.
      const size_t n = strlen(text) + 1;
      m_pending += Field(kMessageA) + Field(uint32_t(n)) + std::string(text, n) + Field(uint32_t(flag));
      if ((n > 1 && text[n - 2] == '\n') || m_pending.size() >= kPendingLimit) SendPending();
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
    SendPending();
  }

  void __stdcall Release() override {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      SendPending();
      m_pipe.reset();
    }
    delete this;
  }

 private:
  enum : size_t { kPendingLimit = 16384 };
  // Sends what is waiting (the caller holds the lock).
  void SendPending() {
    if (m_pipe && !m_pending.empty()) m_pipe->Send(m_pending);
    m_pending.clear();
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
  std::unique_ptr<CPipeClient> m_pipe;
  std::string m_pending;
  std::wstring m_path;
  unsigned long m_maxSize = 1048576;
  unsigned long m_maxFiles = 10;
  unsigned long m_flags = 1;
};

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_module = instance;
  return TRUE;
}

extern "C" __declspec(dllexport) IQelTraceClient* __stdcall CreateQelTraceInstance(void) {
  try {
    return new CTraceClient;
  } catch (...) {
    return nullptr;
  }
}
