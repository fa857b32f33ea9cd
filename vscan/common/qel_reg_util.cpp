/*
 * Turns a module title and a key selector into a registry path, reads and writes 32-bit values
 * there, and uses one of those values to decide whether a layer's trace log starts. The calls
 * share no open key: each builds the path and opens the key again through Open. StartLayerTrace
 * joins the parts, going from module handle to title to registry value to log file, and
 * StopLayerTrace is its counterpart at unload.
 */
#include "qel_reg_util.h"

#include <cstring>

#include "qel_trace.h"

namespace vsl {

// Names must be unique, since FindQelSwitch stops at the first match. Callers of Read pass their
// own key and default, as StartLayerTrace does for WriteLog, so a change to such a row has to be
// made there too.
const QelSwitch kQelSwitches[] = {
    {"WriteLog", kLayerKey, 0},
    {"RawScanImage", kGeneralKey, 0},
    {"WriteLogImage", kGeneralKey, 0},
    {"DebugImage", kGeneralKey, 0},
    {"DebugDuplexImage", kGeneralKey, 0},
    {"WriteDfdLog", kGeneralKey, 0},
    {"WriteMicrLog", kGeneralKey, 0},
    {"Resampling", kFilterKey, 0},
    {"RawImage", kFilterKey, 0},
    {"DetectSize", kFilterKey, 0},
    {"CancelEdge", kFilterKey, 0},
    {"CancelGamma", kFilterKey, 0},
    {"CancelCutOff", kFilterKey, 0},
    {"CancelColorGap", kFilterKey, 0},
    {"CancelSRGB", kFilterKey, 0},
    {"CancelShading", kFilterKey, 0},
    {"CustomSRGB", kFilterKey, 0},
    {"FeederSRGB00", kFilterKey, 1024},
    {"FeederSRGB01", kFilterKey, 0},
    {"FeederSRGB02", kFilterKey, 0},
    {"FeederSRGB10", kFilterKey, 0},
    {"FeederSRGB11", kFilterKey, 1024},
    {"FeederSRGB12", kFilterKey, 0},
    {"FeederSRGB20", kFilterKey, 0},
    {"FeederSRGB21", kFilterKey, 0},
    {"FeederSRGB22", kFilterKey, 1024},
    {"ShadingTarget.Feeder.Gray", kFilterKey, 4030},
    {"ShadingTarget.Feeder.Red", kFilterKey, 3845},
    {"ShadingTarget.Feeder.Green", kFilterKey, 4020},
    {"ShadingTarget.Feeder.Blue", kFilterKey, 4025},
    {"ShadingDebug", kFilterKey, 0},
    {"GammaDebug", kFilterKey, 0},
    {"MicrOnly", kFilterKey, 0},
    {"MocrDebug", kFilterKey, 0},
};
const unsigned kQelSwitchCount = sizeof kQelSwitches / sizeof kQelSwitches[0];

const QelSwitch* FindQelSwitch(const char* name) {
  for (const QelSwitch& s : kQelSwitches)
    if (name && std::strcmp(s.name, name) == 0) return &s;
  return nullptr;
}

CQelRegUtil::CQelRegUtil(const char* moduleTitle) : m_title(moduleTitle ? moduleTitle : "") {}

std::string CQelRegUtil::ModuleTitle(HMODULE module) {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
  // GetModuleFileNameA returns the buffer size when it had to cut the path, so that case is
  // treated like a failure and gives an empty title.
  if (n == 0 || n >= MAX_PATH) return std::string();
  std::string name(path, n);
  size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  // The folder is gone before the dot is looked for, so a dot in a folder name does not count;
  // "x.y.dll" leaves "x.y".
  size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

std::string CQelRegUtil::KeyName(QelSwitchKey key) const {
  std::string name = "Software\\Brenvik Electronics Inc.\\QelVScan\\" + m_title;
  if (key == kGeneralKey) name += "\\General";
  if (key == kFilterKey) name += "\\Filter";
  return name;
}

LONG CQelRegUtil::Open(CRegistryKey& key, QelSwitchKey which) const {
  return key.CreateCurrentUser(KeyName(which).c_str());
}

DWORD CQelRegUtil::Read(QelSwitchKey which, const char* name, DWORD defaultValue) const {
  CRegistryKey key;
  if (Open(key, which) != ERROR_SUCCESS) return defaultValue;
  return key.GetDwordValue(name, defaultValue);
}

DWORD CQelRegUtil::ReadSwitch(const char* name) const {
  const QelSwitch* s = FindQelSwitch(name);
  // An unknown name gives 0, which a caller cannot tell from a switch set to 0.
  return s ? Read(s->key, s->name, s->defaultValue) : 0;
}

LONG CQelRegUtil::Write(QelSwitchKey which, const char* name, DWORD value) const {
  CRegistryKey key;
  LONG rc = Open(key, which);
  return rc == ERROR_SUCCESS ? key.SetDwordValue(value, name) : rc;
}

DWORD CQelRegUtil::TakeDumpCounter(QelSwitchKey which, const char* name) const {
  CRegistryKey key;
  if (Open(key, which) != ERROR_SUCCESS) return 0;
  DWORD n = key.GetDwordValue(name, 0);
  // A counter at 0 stays there, so counting begins once a non-zero value has been stored: a stored
  // 5 returns 5 and leaves 6.
  if (n != 0) key.SetDwordValue(n + 1, name);
  return n;
}

bool StartLayerTrace(HMODULE module, const QelEdition& edition) {
  std::string title = CQelRegUtil::ModuleTitle(module);
  CQelRegUtil reg(title.c_str());
  if (reg.Read(kLayerKey, "WriteLog", 0) == 0) return false;
  CQelTraceLog* log = GetTraceLog();
  if (!log) return false;
  // Edition and thread tag are set before Open, so both are in place when the first lines are
  // traced.
  log->SetEdition(edition);
  CQelTraceLog::SetThreadTag("APPLI");
  std::string name = title + ".log";
  if (!log->Open(name.c_str())) return false;
  log->Trace("-----------------------------------------------");
  log->Trace("Name = %s", name.c_str());
  log->Trace("Module = %08Xh", static_cast<unsigned>(reinterpret_cast<uintptr_t>(module)));
  return true;
}

void StopLayerTrace() {
  CQelTraceLog::FreeThreadTag();
  DeleteTraceLog();
}

}  // namespace vsl
