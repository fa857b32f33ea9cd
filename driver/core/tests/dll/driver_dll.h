// The driver library as a program sees it: loaded by name from a folder of its own, with the
// virtual scanner layer the test chooses beside it, and every export bound with GetProcAddress.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

struct IQelSti;

struct DriverDll {
  typedef int(__stdcall* FnV)();
  typedef int(__stdcall* FnI)(int);
  typedef int(__stdcall* FnP)(void*);
  typedef int(__stdcall* FnIP)(int, intptr_t);
  typedef int(__stdcall* FnIPtr)(int, void*);
  typedef int(__stdcall* FnIIP)(int, int, void*);
  typedef int(__stdcall* FnPP)(char*, char*);
  typedef int(__stdcall* FnS)(const char*);
  typedef int(__stdcall* FnSS)(const char*, const char*);
  typedef int(__stdcall* FnFormat)(int, char*, int*);
  typedef void(__stdcall* FnSetLastError)(int);
  typedef int(__stdcall* FnInk)(int, void*, int);

  // Layers: "" none, else the name of a layer DLL of the build copied as both layer file names
  // (the emulator's pass-through layer by default).
  explicit DriverDll(const std::wstring& layer = L"KtPassThroughVS.dll");
  ~DriverDll();
  bool Loaded() const { return module != nullptr; }
  FARPROC Proc(const char* name) const { return GetProcAddress(module, name); }

  std::wstring folder;
  HMODULE module = nullptr;
  FnI VdxInit = nullptr;
  FnV VdxUninit = nullptr;
  FnV VdxProbe = nullptr;
  FnP VdxProbeEx = nullptr;
  FnP VdxProbeCore = nullptr;
  FnV VdxTerminate = nullptr;
  FnPP VdxGetDriverName = nullptr;
  FnP VdxGetScannerName = nullptr;
  FnV VdxGetLocale = nullptr;
  FnI VdxSetLocale = nullptr;
  FnFormat VdxFormatString = nullptr;
  FnV VdxGetLastError = nullptr;
  FnSetLastError VdxSetLastError = nullptr;
  FnIP VdxParSet = nullptr;
  FnIPtr VdxParGet = nullptr;
  FnIPtr VdxParGetType = nullptr;
  FnIIP VdxParGetChoice = nullptr;
  FnIPtr VdxParGetChoiceCount = nullptr;
  FnIPtr VdxParGetChoiceFlags = nullptr;
  FnIIP VdxParGetChoiceLen = nullptr;
  FnIPtr VdxParGetDefault = nullptr;
  FnI VdxParSetDefault = nullptr;
  FnI VdxParSaveValue = nullptr;
  FnI VdxParRestoreValue = nullptr;
  FnI VdxParFlushValue = nullptr;
  FnS VdxParSaveFile = nullptr;
  FnS VdxParRestoreFile = nullptr;
  FnSS VdxParSetAscii = nullptr;
  FnInk ResetInkRemain = nullptr;
};

// Copies a file of the build folder into `folder` under `name`.
bool CopyBuildFile(const std::wstring& file, const std::wstring& folder, const std::wstring& name);

namespace driver_test {

// Where the driver keeps the emulated KT-70's settings: its key of general settings under
// HKEY_CURRENT_USER, and its section in a settings file.
const char kGeneralKey[] = "Software\\Brenvik Electronics Inc.\\Brenvik Scanner Driver\\Brenvik KT-70\\General";
const char kSection[] = "VeskOsprin-Brenvik KT-70";

}  // namespace driver_test
