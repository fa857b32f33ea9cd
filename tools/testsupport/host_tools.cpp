#include "host_tools.h"

#include "hang_guard.h"
#include "process_start.h"
#include "text_convert.h"

#include <windows.h>

#include <atomic>
#include <vector>
#include <mutex>
#include <cstdio>

namespace kt_test {
namespace {

std::string ReadAll(const std::wstring& path) {
  std::string s;
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) return s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

// Wine's process ids repeat (across Wine servers, and after a server restarts): a counter value
// taken once per process keeps the names of files and folders apart.
unsigned long long ProcessNonce() {
  static const unsigned long long nonce = [] {
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return static_cast<unsigned long long>(c.QuadPart);
  }();
  return nonce;
}

}  // namespace

std::string UnixPath(const std::wstring& windowsPath) {
  using Fn = char*(CDECL*)(LPCWSTR);
  static Fn fn = reinterpret_cast<Fn>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
  if (!fn) return {};
  char* p = fn(windowsPath.c_str());
  if (!p) return {};
  std::string s(p);
  HeapFree(GetProcessHeap(), 0, p);
  return s;
}

std::wstring WindowsPath(const std::string& unixPath) {
  std::wstring w = L"Z:";
  for (char c : unixPath) w += c == '/' ? L'\\' : wchar_t(static_cast<unsigned char>(c));
  return w;
}

int RunHost(const std::string& command, std::string* output) {
  static std::atomic<unsigned> seq{0};
  char name[128];
  snprintf(name, sizeof name, "/tmp/kt-host-%lu-%llx-%u", GetCurrentProcessId(), ProcessNonce(), seq++);
  std::string out = std::string(name) + ".out", rc = std::string(name) + ".rc", sh = std::string(name) + ".sh";
  // The command goes through a script file: the command line of a host program is split with
  // Windows quoting rules, which a shell command would not survive.
  std::string script = "(" + command + "\n) >" + out + " 2>&1\necho $? >" + rc + "\n";
  {
    FILE* f = _wfopen(WindowsPath(sh).c_str(), L"wb");
    if (!f) return -1;
    fwrite(script.data(), 1, script.size(), f);
    fclose(f);
  }
  std::string cmdline = "/bin/sh " + sh;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::string buf = cmdline;
  if (!kt_test::StartProcessA(nullptr, &buf[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    DeleteFileW(WindowsPath(sh).c_str());
    return -1;
  }
  // For a host program Wine fills in no process or thread handle: what comes back is whatever
  // its stack held, often a handle of this process still in use (a UI thread's, say). Closing or
  // waiting on it would hit that other object, so neither handle is touched. The command's end is
  // its code file, written last, however long the command takes on a loaded machine (the hang
  // guard only ends a command that never finishes).
  std::string code;
  const ULONGLONG start = GetTickCount64();
  while ((code = ReadAll(WindowsPath(rc))).empty() && GetTickCount64() - start < kt_test::HangGuardMs()) Sleep(5);
  if (output) *output = ReadAll(WindowsPath(out));
  DeleteFileW(WindowsPath(out).c_str());
  DeleteFileW(WindowsPath(rc).c_str());
  DeleteFileW(WindowsPath(sh).c_str());
  return code.empty() ? -1 : atoi(code.c_str());
}

namespace {
// The folders this program made, removed when it ends (unless KT_KEEP_TEMP is set, to look at
// them after a run).
class TempSweep {
 public:
  ~TempSweep() {
    if (GetEnvironmentVariableW(L"KT_KEEP_TEMP", nullptr, 0)) return;
    for (auto it = m_dirs.rbegin(); it != m_dirs.rend(); ++it) RemoveTree(*it);
  }
  void Add(const std::wstring& dir) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_dirs.push_back(dir);
  }

 private:
  std::mutex m_lock;
  std::vector<std::wstring> m_dirs;
};
TempSweep& Sweep() {
  static TempSweep sweep;
  return sweep;
}
}  // namespace

std::wstring MakeTempDir(const std::wstring& tag) {
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  // A folder that exists already is never reused.
  static std::atomic<unsigned> seq{0};
  for (;;) {
    std::wstring dir = std::wstring(tmp) + L"kt-" + tag + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                       std::to_wstring(ProcessNonce()) + L"-" + std::to_wstring(seq++);
    if (CreateDirectoryW(dir.c_str(), nullptr)) {
      Sweep().Add(dir);
      return dir;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
}

unsigned long OpenHandleCount() {
  unsigned long count = 0;
  for (uintptr_t value = 4, misses = 0; misses < 1024; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
      ++count;
      misses = 0;
    } else {
      ++misses;
    }
  }
  return count;
}

bool RemoveTree(const std::wstring& dir) {
  if (dir.empty()) return false;
  bool all = true;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring path = dir + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        all = RemoveTree(path) && all;
      } else {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        all = DeleteFileW(path.c_str()) && all;
      }
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  SetFileAttributesW(dir.c_str(), FILE_ATTRIBUTE_NORMAL);
  return RemoveDirectoryW(dir.c_str()) && all;
}

// What the program writes goes to a file, not to a pipe: reading a pipe to its end waits for every
// process that inherited its end too (one the program leaves running), past the hang guard.
int RunProgram(const std::wstring& commandLine, std::string* output) {
  static std::atomic<int> runs{0};
  static const std::wstring folder = MakeTempDir(L"run");
  const std::wstring outFile = folder + L"\\out-" + std::to_wstring(++runs) + L".txt";
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE out = CreateFileW(outFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return -1;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = si.hStdError = out;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  std::wstring cmd = commandLine;
  const BOOL ok = kt_test::StartProcessW(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  CloseHandle(out);
  if (!ok) return -1;
  int code = -1;
  if (WaitForSingleObject(pi.hProcess, kt_test::HangGuardMs()) == WAIT_OBJECT_0) {
    DWORD c = 0;
    GetExitCodeProcess(pi.hProcess, &c);
    code = static_cast<int>(c);
  } else {
    TerminateProcess(pi.hProcess, 0xFFFE);
  }
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  if (output) *output = ReadAll(outFile);
  return code;
}

int RunProgram(const std::string& commandLine, std::string* output) { return RunProgram(Widen(commandLine), output); }

size_t HeapBytesInUse() {
  HANDLE heaps[64];
  const DWORD count = GetProcessHeaps(64, heaps);
  size_t bytes = 0;
  for (DWORD i = 0; i < count && i < 64; ++i) {
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry = {};
    while (HeapWalk(heaps[i], &entry))
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) bytes += entry.cbData;
    HeapUnlock(heaps[i]);
  }
  return bytes;
}

}  // namespace kt_test
