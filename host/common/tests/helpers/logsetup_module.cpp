// A module with the six log contexts of the plug-in, the executor's first, for the set-up tests:
// loaded by name, it logs through a context on request and tells what each context opened.
#include <windows.h>

#include <cstring>

#include "log_setup.h"

namespace {

LogContext g_Executor(LogSetupKind::Encrypted, LogGroup::Executor);
LogContext g_DriverWrapper(LogSetupKind::Plain);
LogContext g_PluginBase(LogSetupKind::Plain);
LogContext g_PluginMain(LogSetupKind::Plain);
LogContext g_Exports(LogSetupKind::Plain);
LogContext g_HostWrapper(LogSetupKind::Plain);
LogContext* const g_All[6] = {&g_Executor, &g_DriverWrapper, &g_PluginBase, &g_PluginMain, &g_Exports, &g_HostWrapper};

}  // namespace

extern "C" {

// Logs `text` through context `index`; 1 when the record was stored.
__declspec(dllexport) int LogFrom(int index, const char* text) {
  if (index < 0 || index >= 6) return 0;
  return g_All[index]->GetLogger().Log(text) ? 1 : 0;
}

// 1 when the context was set up; its segment's mapping name, geometry and dump state.
__declspec(dllexport) int ContextInfo(int index, char* name, int size, unsigned* count, unsigned* length, int* dumps) {
  if (index < 0 || index >= 6) return 0;
  SharedMemoryLogger& c = g_All[index]->GetContext();
  strncpy(name, c.GetSegment().GetName().c_str(), size_t(size));
  name[size - 1] = 0;
  *count = c.GetLogger().GetRecordCount();
  *length = c.GetLogger().GetRecordLength();
  *dumps = c.GetLogger().IsAutoDumpSet() ? 1 : 0;
  return g_All[index]->IsSetUp() ? 1 : 0;
}

}
