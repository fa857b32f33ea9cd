/*
 * Keeps integers and texts as registry values of the current user, under one key for each program
 * and section. Readers and writers build the path with the same helper, and each call opens and
 * closes the key itself, so nothing is cached between calls. A reader falls back to the caller's
 * default when the key or value is missing or has another type. A writer creates the key when
 * needed and returns silently if that fails.
 */
#include "tool_profile.h"

#include <windows.h>

#include <cstring>

namespace {
// The slash is an ordinary character in a registry key name; only backslashes separate levels.
const char kProfileKey[] = "Brenvik Electronics Inc.\\KT-40/70-ServiceTool";

std::string SectionKey(const char* section) {
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // A result of MAX_PATH means that the path was cut off, so it is treated like a failure and the
  // program part stays empty.
  std::string program = n && n < MAX_PATH ? path : "";
  // Without a separator npos + 1 wraps to 0 and the whole text is kept. "C:\Tools\Service.exe"
  // ends up as "Service".
  program = program.substr(program.find_last_of("\\/") + 1);
  const size_t dot = program.find_last_of('.');
  if (dot != std::string::npos) program.erase(dot);
  std::string key = std::string("Software\\") + kProfileKey + "\\" + program;
  if (section && *section) key += std::string("\\") + section;
  return key;
}
}  // namespace

int ReadToolProfileInt(const char* section, const char* key, int defaultValue) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, SectionKey(section).c_str(), 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS)
    return defaultValue;
  DWORD value = 0, type = 0, size = sizeof value;
  const bool ok = RegQueryValueExA(k, key, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
                  type == REG_DWORD && size == sizeof value;
  RegCloseKey(k);
  return ok ? int(value) : defaultValue;
}

// The default must not be null, because a std::string is made from it.
std::string ReadToolProfileString(const char* section, const char* key, const char* defaultValue) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, SectionKey(section).c_str(), 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS)
    return defaultValue;
  DWORD type = 0, size = 0;
  std::string value = defaultValue;
  if (RegQueryValueExA(k, key, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ) {
    // Registry texts may be stored without a terminator; the extra zero byte ends them in any
    // case.
    std::string text(size + 1, '\0');
    if (RegQueryValueExA(k, key, nullptr, &type, reinterpret_cast<BYTE*>(&text[0]), &size) == ERROR_SUCCESS)
      value = text.c_str();
  }
  RegCloseKey(k);
  return value;
}

void WriteToolProfileInt(const char* section, const char* key, int value) {
  HKEY k = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, SectionKey(section).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k,
                      nullptr) != ERROR_SUCCESS)
    return;
  const DWORD v = DWORD(value);
  RegSetValueExA(k, key, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
  RegCloseKey(k);
}

void WriteToolProfileString(const char* section, const char* key, const char* value) {
  HKEY k = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, SectionKey(section).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k,
                      nullptr) != ERROR_SUCCESS)
    return;
  RegSetValueExA(k, key, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), DWORD(std::strlen(value) + 1));
  RegCloseKey(k);
}
