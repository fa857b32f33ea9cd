/*
 * Holds the process-wide logging settings behind one mutex and builds object names from them. The
 * first read fills them from the environment; setting them also marks them as loaded, so a later
 * read does not overwrite them from the environment.
 */
#include "LogSeams.h"

#include <windows.h>

#include <cstdlib>
#include <mutex>

namespace Zor {
namespace Logging {
namespace {

std::string Env(const char* name) {
  char buf[1024];
  DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
  // An unset variable and a value too long for the buffer both give an empty string; for the
  // latter the call returns the size needed, not a length.
  return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

std::mutex g_Mutex;
bool g_Loaded = false;
LogSeams g_Seams;

void LoadLocked() {
  if (g_Loaded) return;
  g_Loaded = true;
  g_Seams.objectPrefix = Env("KT_LOG_PREFIX");
  g_Seams.globalFails = Env("KT_LOG_NO_GLOBAL") == "1";
  std::string v = Env("KT_LOG_LOCK_WAIT_MS");
  if (!v.empty()) g_Seams.lockWaitMs = uint32_t(strtoul(v.c_str(), nullptr, 10));
  v = Env("KT_LOG_HANDSHAKE_MS");
  if (!v.empty()) g_Seams.handshakeWaitMs = uint32_t(strtoul(v.c_str(), nullptr, 10));
  g_Seams.appDataFolder = Env("KT_LOG_APPDATA");
  g_Seams.userName = Env("KT_LOG_USER");
  g_Seams.tempFolder = Env("KT_LOG_TEMP");
  g_Seams.settingsKey = Env("KT_LOG_SETTINGS_KEY");
}

}  // namespace

LogSeams GetLogSeams() {
  std::lock_guard<std::mutex> lock(g_Mutex);
  LoadLocked();
  return g_Seams;
}

void SetLogSeams(const LogSeams& seams) {
  std::lock_guard<std::mutex> lock(g_Mutex);
  g_Loaded = true;
  g_Seams = seams;
}

std::string LogObjectName(const std::string& name) {
  const std::string prefix = GetLogSeams().objectPrefix;
  static const char kGlobal[] = "Global\\";
  // With the prefix "T1.", "Global\Log" becomes "Global\T1.Log" and "Log" becomes "T1.Log".
  if (name.compare(0, 7, kGlobal) == 0) return kGlobal + prefix + name.substr(7);
  return prefix + name;
}

}  // namespace Logging
}  // namespace Zor
