/*
 * Appends formatted lines to a log file and rotates it by size. InitDiagnosticLog sets the switch
 * and the path, which the write calls then read without a lock, so it has to run first. Both
 * public writers pass their arguments to WriteLine, which formats on the stack, then opens,
 * appends and closes the file under one mutex and starts the rotation.
 */
#include "diagnostic_log.h"

#include <cstdarg>
#include <cwchar>
#include <mutex>

namespace {

std::mutex g_logLock;
bool g_logOn = false;
std::wstring g_logPath;

// "<name>.log" -> "<name><n>.log"
std::wstring Generation(const std::wstring& path, int n) {
  // The ending is matched in any case: "a.LOG" with 3 gives "a3.log", while "a.txt" gives
  // "a.txt3.log".
  std::wstring base = path;
  if (base.size() >= 4 && _wcsicmp(base.c_str() + base.size() - 4, L".log") == 0) base.resize(base.size() - 4);
  return base + std::to_wstring(n) + L".log";
}

void Rotate(const std::wstring& path) {
  // Runs from the oldest down, so each name is free before its younger neighbour moves in: 9 is
  // dropped, 8 becomes 9, and finally 0 becomes 1.
  for (int n = 9; n >= 1; --n) {
    DeleteFileW(Generation(path, n).c_str());
    MoveFileW(Generation(path, n - 1).c_str(), Generation(path, n).c_str());
  }
  DeleteFileW(Generation(path, 0).c_str());
  MoveFileW(path.c_str(), Generation(path, 0).c_str());
}

void WriteLine(const std::wstring& path, const wchar_t* format, va_list args) {
  wchar_t message[1024 + 2];
  int n = _vsnwprintf(message, 1024, format, args);
  // A negative or too large result means the text was cut. At most 1023 characters stay, so "\r\n"
  // and the terminator exactly fill the 1026 places.
  if (n < 0 || n > 1023) n = 1023;
  message[n] = L'\0';
  wcscat(message, L"\r\n");

  SYSTEMTIME t;
  GetLocalTime(&t);
  wchar_t header[64];
  int h = _snwprintf(header, 63, L"%08x\t %04d/%d/%d\t %02d:%02d:%02d.%03d\t [%08X.%08X]\t  ", 0, t.wYear, t.wMonth,
                     t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, unsigned(GetCurrentProcessId()),
                     unsigned(GetCurrentThreadId()));
  if (h < 0 || h > 63) h = 63;
  header[h] = L'\0';

  std::lock_guard<std::mutex> lock(g_logLock);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  SetFilePointer(file, 0, nullptr, FILE_END);
  DWORD written = 0;
  WriteFile(file, header, DWORD(wcslen(header) * sizeof(wchar_t)), &written, nullptr);
  WriteFile(file, message, DWORD(wcslen(message) * sizeof(wchar_t)), &written, nullptr);
  LARGE_INTEGER size = {};
  bool rotate = GetFileSizeEx(file, &size) && size.QuadPart > LONGLONG(kLogRotateSize);
  CloseHandle(file);
  // The handle must be closed first, since it was opened without delete sharing and would block
  // the rename.
  if (rotate) Rotate(path);
}

}  // namespace

void InitDiagnosticLog(HMODULE module) {
  DWORD value = 0, size = sizeof value, type = 0;
  if (RegQueryValueExW(HKEY_CURRENT_USER, L"WriteLog", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD)
    value = 0;
  g_logOn = (value & kLogSwitchBit) != 0;

  wchar_t temp[MAX_PATH + 1] = {}, self[MAX_PATH + 1] = {};
  DWORD t = GetTempPathW(MAX_PATH, temp);
  DWORD s = GetModuleFileNameW(module, self, MAX_PATH);
  // Leaving here keeps the path empty, which turns the log off whatever the switch says.
  if (t == 0 || t > MAX_PATH || s == 0 || s >= MAX_PATH) return;
  std::wstring name = self;
  size_t slash = name.find_last_of(L"\\/");
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  size_t dot = name.find_last_of(L'.');
  if (dot != std::wstring::npos) name.erase(dot);
  // GetTempPathW ends its result with a backslash, so no separator is added.
  g_logPath = std::wstring(temp) + name + L".log";
}

bool DiagnosticLogOn() { return g_logOn && !g_logPath.empty(); }

const std::wstring& DiagnosticLogPath() { return g_logPath; }

void WriteDiagnosticLog(const wchar_t* format, ...) {
  if (!DiagnosticLogOn()) return;
  va_list args;
  va_start(args, format);
  WriteLine(g_logPath, format, args);
  va_end(args);
}

void WriteDiagnosticLogTo(const std::wstring& path, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLine(path, format, args);
  va_end(args);
}
