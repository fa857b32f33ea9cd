// What the driver library knows about itself: its module handle, its texts and folder, the
// driver registry key, and the waits that tests shorten.
#pragma once
#include <windows.h>

#include <string>

enum : UINT {
  IDS_FAMILY_NAME = 998,
  IDS_DRIVER_NAME = 999,
  IDS_SCANNER_KT70 = 1000,
  IDS_SCANNER_KT40 = 1001,
  IDS_SCANNER_KTS1 = 1002,
};

// The library's own module (kept at load; the program's module until then).
HMODULE GetDriverModule();
void SetDriverModule(HMODULE module);

// A text of the library's string table; empty when it has none.
std::string LoadDriverString(UINT id);
// The driver name (string 999).
std::string GetDriverNameText();
// The library's full path and its folder (ending with a backslash). Its file name without folder
// and extension is the parameter model's GetDriverModuleName.
std::string GetDriverModulePath();
std::string GetDriverModuleFolder();
// GetDriverModuleName as a text.
std::string DriverModuleTitle();
// A text of the library's version block ("FileVersion", "LegalCopyright"), or empty.
std::string GetDriverVersionString(const char* key);

// The driver's per-user key: "Software\Brenvik Electronics Inc.\Brenvik Scanner Driver\" and
// the driver name, and its subkey "General".
std::string GetDriverRegistryKey();
std::string GetDriverGeneralKey();

// The value "ProgramFilesDir" of HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion, or empty.
std::string GetProgramFilesDir();

// Set while the library is being unloaded: the loader lock is held, so no wait may depend on
// another thread ending.
bool IsLibraryUnloading();
void SetLibraryUnloading(bool on);

// Waits the driver makes between tries. Tests replace them so that nothing really sleeps.
struct VdxWaits {
  void (*sleep)(DWORD ms);        // re-probe delay and polling steps
  DWORD reprobeDelayMs;           // before each re-probe after a firmware update (10000)
  DWORD threadsTimeoutMs;         // terminate's wait for the driver threads
  DWORD threadsTimeoutUnloadMs;   // the same while the library is being unloaded
  DWORD stiCallTimeoutMs;         // one call on the still-image thread
  DWORD stiStartTimeoutMs;        // the still-image thread's stop
  DWORD aspiTimeoutMs;            // one ASPI request
};
VdxWaits& GetWaits();
void VdxSleep(DWORD ms);
