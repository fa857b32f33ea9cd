// KT70CPL: the still-image property page library of the KT-40 and KT-70.
#include <windows.h>

#include "diagnostic_log.h"
#include "maintenance_page.h"

HINSTANCE g_instance = nullptr;

namespace {
HMODULE g_richEdit = nullptr;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    // The instance is stored before the log starts, and the property page finds its dialog
    // template and strings through it.
    g_instance = instance;
    DisableThreadLibraryCalls(instance);
    // Loading RICHED32.DLL registers the rich edit window class; without it the attach returns
    // FALSE and this library does not load.
    g_richEdit = LoadLibraryW(L"RICHED32.DLL");
    if (!g_richEdit) return FALSE;
    InitDiagnosticLog(instance);
  } else if (reason == DLL_PROCESS_DETACH) {
    // After a refused attach the system still sends a detach, so the handle can be null here.
    if (g_richEdit) FreeLibrary(g_richEdit);
    g_richEdit = nullptr;
  }
  return TRUE;
}

extern "C" BOOL WINAPI EnumStiPropPages(STI_DEVICE_INFORMATION_W* info, LPFNADDPROPSHEETPAGE addPage, LPARAM argument) {
  return EnumMaintenancePage(info, addPage, argument);
}
