// What the logging library takes from its surroundings, replaceable for tests: the prefix of
// every named object (empty in production), whether Global\ names may be used, the bound of the
// lock waits and of the log-service handshake, and the folders and user name of the set-up.
// Each value may also come from an environment variable (the test programs and the helpers they
// start share one setting that way); an explicit Set wins.
#pragma once
#include <cstdint>
#include <string>

namespace Zor {
namespace Logging {

struct LogSeams {
  std::string objectPrefix;      // KT_LOG_PREFIX
  bool globalFails = false;      // KT_LOG_NO_GLOBAL=1: Global\ names fail as without the privilege
  uint32_t lockWaitMs = 10000;   // KT_LOG_LOCK_WAIT_MS: longest wait for a lock word
  uint32_t handshakeWaitMs = 5000;  // KT_LOG_HANDSHAKE_MS: longest wait for the log service's answer
  std::string appDataFolder;     // KT_LOG_APPDATA: the common application data folder
  std::string userName;          // KT_LOG_USER
  std::string tempFolder;        // KT_LOG_TEMP
  std::string settingsKey;       // KT_LOG_SETTINGS_KEY: registry key of the key settings under HKLM
};

// The current values (environment read once, at first use).
LogSeams GetLogSeams();
void SetLogSeams(const LogSeams& seams);

// The name of a named object: the prefix, then the name; "Global\" stays in front.
std::string LogObjectName(const std::string& name);

}  // namespace Logging
}  // namespace Zor
