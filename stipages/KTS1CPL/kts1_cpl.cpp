// KTS1CPL: the still-image property page library of the KT-S1.
#include <windows.h>

#include "maintenance_page.h"
#include "page_services.h"

HINSTANCE g_instance = nullptr;

namespace {
HMODULE g_richEdit = nullptr;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_instance = instance;
    DisableThreadLibraryCalls(instance);
    // Loading RICHED32.DLL registers the rich edit window class; if it is missing, the attach
    // fails and the library is not loaded.
    g_richEdit = LoadLibraryW(L"RICHED32.DLL");
    if (!g_richEdit) return FALSE;
    StartInfoLog(instance);
  } else if (reason == DLL_PROCESS_DETACH) {
    // A non-null reserved value marks process exit; it is null when the library is unloaded by
    // FreeLibrary, and only then are the log and module released.
    if (reserved) return TRUE;  // the process ends: nothing to release
    StopInfoLog();
    // Null if the attach was refused, as the system sends a detach after that too.
    if (g_richEdit) FreeLibrary(g_richEdit);
    g_richEdit = nullptr;
  }
  return TRUE;
}

extern "C" BOOL WINAPI EnumStiPropPages(STI_DEVICE_INFORMATION_W* info, LPFNADDPROPSHEETPAGE addPage, LPARAM argument) {
  return EnumMaintenancePage(info, addPage, argument);
}
