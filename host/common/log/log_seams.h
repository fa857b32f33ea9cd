// What the logging library takes from its surroundings, replaceable for tests: the prefix of
// every named object (empty in production), whether Global\ names may be used, the bound of the
// lock waits and of the log-service handshakes, and the folders and user name of the set-up (empty:
// the system's own).
// The values before any Set come from InitialLogSeams: in the library the defaults
// (log_seams_defaults.cpp); a test build links an object of its own that defines it in their place.
#pragma once
#include <cstdint>
#include <string>

namespace Zor {
namespace Logging {

struct LogSeams {
  std::string objectPrefix;      // put before every named object's name
  bool globalFails = false;      // Global\ names fail as without the privilege
  uint32_t lockWaitMs = 10000;   // longest wait for a lock word
  uint32_t handshakeWaitMs = 5000;  // longest wait for the log service's answer to the set-up
  uint32_t editorWaitMs = 10000;    // longest wait for its answer to the log preference editor
  std::string appDataFolder;     // the common application data folder
  std::string userName;
  std::string tempFolder;
  std::string settingsKey;       // registry key of the key settings under HKLM
};

// The current values (InitialLogSeams called once, at first use, unless Set came first).
LogSeams GetLogSeams();
void SetLogSeams(const LogSeams& seams);

// The values before any Set.
LogSeams InitialLogSeams();

// The name of a named object: the prefix, then the name; "Global\" stays in front.
std::string LogObjectName(const std::string& name);

}  // namespace Logging
}  // namespace Zor
