/*
 * Holds one process-wide set of seams behind a mutex, filled at first read or by an earlier Set,
 * and handed out as copies.
 */
#include "log_seams.h"

#include <mutex>

namespace Zor {
namespace Logging {
namespace {

std::mutex g_Mutex;
bool g_Loaded = false;
LogSeams g_Seams;

// The caller must hold g_Mutex.
void LoadLocked() {
  if (g_Loaded) return;
  g_Loaded = true;
  g_Seams = InitialLogSeams();
}

}  // namespace

LogSeams GetLogSeams() {
  std::lock_guard<std::mutex> lock(g_Mutex);
  LoadLocked();
  return g_Seams;
}

void SetLogSeams(const LogSeams& seams) {
  std::lock_guard<std::mutex> lock(g_Mutex);
  // Keeps a later read from replacing these values with the initial ones.
  g_Loaded = true;
  g_Seams = seams;
}

std::string LogObjectName(const std::string& name) {
  const std::string prefix = GetLogSeams().objectPrefix;
  static const char kGlobal[] = "Global\\";
  // With prefix "t-", "Global\Log" becomes "Global\t-Log"; Windows recognizes the namespace only
  // at the front.
  if (name.compare(0, 7, kGlobal) == 0) return kGlobal + prefix + name.substr(7);
  return prefix + name;
}

}  // namespace Logging
}  // namespace Zor
