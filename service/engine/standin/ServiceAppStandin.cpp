// Stand-in for the service tool application's log and localisation table: entries go to
// "TarnTool.log" in the temporary folder, texts stay English.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "ServiceText.h"

namespace {
// Held while the log file is open, so that entries from different threads of the process do not
// mix.
std::mutex g_logLock;
}

// The result is the full formatted length, even when the entry was cut to the 4095 characters the
// buffer holds. No line break is added, so the format has to bring its own.
int WriteLog(const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  char folder[MAX_PATH] = {};
  // Without a temporary folder the entry is dropped, but the caller still gets its count.
  if (!GetTempPathA(MAX_PATH, folder)) return n;
  const std::string path = std::string(folder) + "TarnTool.log";
  SYSTEMTIME t;
  GetLocalTime(&t);
  std::lock_guard<std::mutex> hold(g_logLock);
  if (std::FILE* f = std::fopen(path.c_str(), "a")) {
    std::fprintf(f, "%04d/%02d/%02d %02d:%02d:%02d.%03d [%lu] %s", t.wYear, t.wMonth, t.wDay,
                 t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, GetCurrentThreadId(), text);
    std::fclose(f);
  }
  return n;
}

// Texts stay English, so the translation is as long as the text itself; null counts as no text.
int GetLocalizedTextLength(const char* text) { return text ? int(std::strlen(text)) : 0; }

char* GetLocalizedText(char* buffer, const char* text) {
  std::strcpy(buffer, text);
  return buffer;
}

// The profile: HKEY_CURRENT_USER\Software\Brenvik Electronics Inc.\KT-40/70-ServiceTool\PROGRAM\SECTION,
// integers as DWORD values and texts as string values.
namespace {

// The section's key depends on the running program's file name: C:\Tools\svc.exe gives "svc" as
// the level above the section. Only backslashes separate registry levels, so the slash in
// "KT-40/70" stays part of one key name.
std::string SectionKey(const char* section) {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string program = path;
  const size_t slash = program.find_last_of("\\/");
  if (slash != std::string::npos) program.erase(0, slash + 1);
  const size_t dot = program.find_last_of('.');
  if (dot != std::string::npos) program.erase(dot);
  return "Software\\Brenvik Electronics Inc.\\KT-40/70-ServiceTool\\" + program + "\\" + section;
}

}  // namespace

int GetProfileIntValue(const char* section, const char* key, int defaultValue) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, SectionKey(section).c_str(), 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS)
    return defaultValue;
  DWORD value = 0, type = 0, size = sizeof value;
  // A value of another type or size counts as absent and yields the default.
  const bool ok = RegQueryValueExA(k, key, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
                  type == REG_DWORD && size == sizeof value;
  RegCloseKey(k);
  // Negative numbers survive the round trip: -1 is stored as 0xFFFFFFFF and cast back to -1.
  return ok ? int(value) : defaultValue;
}

std::string GetProfileStringValue(const char* section, const char* key, const char* defaultValue) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, SectionKey(section).c_str(), 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS)
    return defaultValue;
  DWORD type = 0, size = 0;
  std::string value = defaultValue;
  // The first query only asks for the size, the second reads the text. If either fails, value
  // keeps the default.
  if (RegQueryValueExA(k, key, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ) {
    // The registry may hold a string without its terminating NUL; the extra zero byte ends it in
    // that case.
    std::string text(size + 1, '\0');
    if (RegQueryValueExA(k, key, nullptr, &type, reinterpret_cast<BYTE*>(&text[0]), &size) == ERROR_SUCCESS)
      value = text.c_str();
  }
  RegCloseKey(k);
  return value;
}

void WriteProfileIntValue(const char* section, const char* key, int value) {
  HKEY k = nullptr;
  // Creates the missing levels of the key. A failure here is not reported, and the value stays
  // unwritten.
  if (RegCreateKeyExA(HKEY_CURRENT_USER, SectionKey(section).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k,
                      nullptr) != ERROR_SUCCESS)
    return;
  const DWORD v = DWORD(value);
  RegSetValueExA(k, key, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
  RegCloseKey(k);
}

void WriteProfileStringValue(const char* section, const char* key, const char* value) {
  HKEY k = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, SectionKey(section).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k,
                      nullptr) != ERROR_SUCCESS)
    return;
  // The stored size of a REG_SZ value includes the terminating NUL, hence the plus one.
  RegSetValueExA(k, key, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), DWORD(std::strlen(value) + 1));
  RegCloseKey(k);
}
