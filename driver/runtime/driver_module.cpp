/*
 * Derives the driver's texts, file path, version strings and registry key names from one stored
 * module handle, so SetDriverModule has to run first or they describe the host program instead.
 * The unloading flag and the wait times are process-wide state reached through accessors. Failed
 * lookups come back as empty strings.
 */
#include "driver_module.h"

#include "library.h"
#include "ini_file.h"

namespace {

HMODULE g_module = nullptr;
bool g_unloading = false;

void DefaultSleep(DWORD ms) { Sleep(ms); }

}  // namespace

HMODULE GetDriverModule() { return g_module ? g_module : GetModuleHandleA(nullptr); }

// The parameter model is given the same fallback, so after a null handle both sides refer to the
// program's module.
void SetDriverModule(HMODULE module) {
  g_module = module;
  VdxSetDriverModule(module ? module : GetModuleHandleA(nullptr));
}

bool IsLibraryUnloading() { return g_unloading; }

void SetLibraryUnloading(bool on) { g_unloading = on; }

std::string LoadDriverString(UINT id) {
  char buffer[256];
  int n = LoadStringA(GetDriverModule(), id, buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

std::string GetDriverNameText() { return LoadDriverString(IDS_DRIVER_NAME); }

std::string GetDriverModulePath() {
  char path[MAX_PATH + 1];
  DWORD n = GetModuleFileNameA(GetDriverModule(), path, MAX_PATH);
  // A result of MAX_PATH means the path was cut, and a cut path is dropped rather than used.
  if (n == 0 || n >= MAX_PATH) return std::string();
  return std::string(path, n);
}

std::string GetDriverModuleFolder() {
  std::string path = GetDriverModulePath();
  size_t slash = path.find_last_of("\\/");
  // The slash stays on the result, so callers append a file name directly: "C:\Drv\x.dll" gives
  // "C:\Drv\".
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string DriverModuleTitle() { return static_cast<const char*>(GetDriverModuleName()); }

std::string GetDriverVersionString(const char* key) {
  char text[256] = {};
  std::string path = GetDriverModulePath();
  if (!ReadVersionString(path.c_str(), key, text, sizeof text)) return std::string();
  return text;
}

std::string GetDriverRegistryKey() {
  return "Software\\Brenvik Electronics Inc.\\Brenvik Scanner Driver\\" + GetDriverNameText();
}

std::string GetDriverGeneralKey() { return GetDriverRegistryKey() + "\\General"; }

std::string GetProgramFilesDir() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return std::string();
  char buffer[MAX_PATH + 1] = {};
  // A registry string may be stored without its ending zero, so one byte of the zeroed buffer is
  // held back to end it.
  DWORD size = MAX_PATH, type = 0;
  LONG rc = RegQueryValueExA(key, "ProgramFilesDir", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return std::string();
  buffer[MAX_PATH] = '\0';
  return std::string(buffer);
}

VdxWaits& GetWaits() {
  static VdxWaits waits = {DefaultSleep, 10000, 120000, 5000, 180000, 30000, 120000};
  return waits;
}

void VdxSleep(DWORD ms) { GetWaits().sleep(ms); }
