// The layer's registry: the per-user key "Software\Brenvik Electronics Inc.\QelVScan\<module>"
// with its subkeys "\General" and "\Filter", the table of switches, and the start of the trace
// log when a layer library is loaded.
#pragma once
#include <windows.h>

#include <string>

#include "qel_edition.h"
#include "registry_key.h"

namespace vsl {

enum QelSwitchKey { kLayerKey, kGeneralKey, kFilterKey };

struct QelSwitch {
  const char* name;
  QelSwitchKey key;
  DWORD defaultValue;
};

// Every switch the layers read, with its key and default.
extern const QelSwitch kQelSwitches[];
extern const unsigned kQelSwitchCount;
// The table's row of a name, or null.
const QelSwitch* FindQelSwitch(const char* name);

class CQelRegUtil {
 public:
  // `moduleTitle` is the layer module's file name without folder and extension.
  explicit CQelRegUtil(const char* moduleTitle);
  // The module's title from its handle.
  static std::string ModuleTitle(HMODULE module);

  std::string KeyName(QelSwitchKey key) const;
  // Creates (when missing) and opens a key of the layer; the Win32 code.
  LONG Open(CRegistryKey& key, QelSwitchKey which) const;
  // A 32-bit value, or the default when the key or value cannot be read.
  DWORD Read(QelSwitchKey key, const char* name, DWORD defaultValue) const;
  // A switch of the table by name, with its own key and default.
  DWORD ReadSwitch(const char* name) const;
  LONG Write(QelSwitchKey key, const char* name, DWORD value) const;
  // A dump counter: when not 0, advanced to n + 1; returns the value read.
  DWORD TakeDumpCounter(QelSwitchKey key, const char* name) const;

 private:
  std::string m_title;
};

// The library-load steps of a layer: reads "WriteLog" under the layer's key; when it is set,
// tags the calling thread "APPLI", opens "<module>.log" in the temporary folder and writes the
// three start lines. True when the log was opened.
bool StartLayerTrace(HMODULE module, const QelEdition& edition);
// Library unload: frees the calling thread's tag and deletes the log object.
void StopLayerTrace();

}  // namespace vsl
