// The logging library's surroundings for the test builds: each value from an environment variable
// when it is set, else the default. A test program sets them before its first log line, and the
// helpers and the test builds of the programs and plug-ins it starts inherit them, so that tests
// running side by side in one Wine prefix share no named object, folder or registry key.
// Linked as an object in place of the library's log_seams_defaults.cpp; never into a shipped binary.
//   KT_LOG_PREFIX         put before every named object's name
//   KT_LOG_NO_GLOBAL=1    Global\ names fail as without the privilege
//   KT_LOG_LOCK_WAIT_MS   longest wait for a lock word
//   KT_LOG_HANDSHAKE_MS   longest wait for the log service's answer (the set-up's and the editor's)
//   KT_LOG_APPDATA        the common application data folder
//   KT_LOG_USER           the user name
//   KT_LOG_TEMP           the temporary folder
//   KT_LOG_SETTINGS_KEY   registry key of the key settings under HKLM
#include <windows.h>

#include <cstdlib>

#include "log_seams.h"

namespace Zor {
namespace Logging {
namespace {

std::string Env(const char* name) {
  char buf[1024];
  DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
  return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

}  // namespace

LogSeams InitialLogSeams() {
  LogSeams s;
  s.objectPrefix = Env("KT_LOG_PREFIX");
  s.globalFails = Env("KT_LOG_NO_GLOBAL") == "1";
  std::string v = Env("KT_LOG_LOCK_WAIT_MS");
  if (!v.empty()) s.lockWaitMs = uint32_t(strtoul(v.c_str(), nullptr, 10));
  v = Env("KT_LOG_HANDSHAKE_MS");
  if (!v.empty()) s.handshakeWaitMs = s.editorWaitMs = uint32_t(strtoul(v.c_str(), nullptr, 10));
  s.appDataFolder = Env("KT_LOG_APPDATA");
  s.userName = Env("KT_LOG_USER");
  s.tempFolder = Env("KT_LOG_TEMP");
  s.settingsKey = Env("KT_LOG_SETTINGS_KEY");
  return s;
}

}  // namespace Logging
}  // namespace Zor
