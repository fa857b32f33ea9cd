/*
 * Copies the driver library into a temporary folder of its own, loads it from there by full path
 * and fills a table of function pointers from its exports. Construction stops early when that copy
 * or the load fails and leaves module null, so a test checks Loaded() before it calls through a
 * pointer. The destructor unloads the library before it removes the folder, because Windows does
 * not delete a DLL that is still mapped.
 */
#include "driver_dll.h"

#include "export_table.h"
#include "host_tools.h"

bool CopyBuildFile(const std::wstring& file, const std::wstring& folder, const std::wstring& name) {
  return CopyFileW(kt_test::BinPath(file).c_str(), (folder + L"\\" + name).c_str(), FALSE) != FALSE;
}

DriverDll::DriverDll(const std::wstring& layer) {
  folder = kt_test::MakeTempDir(L"vesk");
  if (!CopyBuildFile(L"VeskOsprin.dll", folder, L"VeskOsprin.dll")) return;
  if (!layer.empty()) {
    // A failed layer copy does not stop the load, as both results are ignored.
    CopyBuildFile(layer, folder, L"QelVSOsprin.DLL");
    CopyBuildFile(layer, folder, L"QelVSSkerin.DLL");
  }
  module = LoadLibraryW((folder + L"\\VeskOsprin.dll").c_str());
  if (!module) return;
  // The cast takes its type from the pointer passed in, so the header's typedef sets the
  // signature. A name that is not exported leaves null.
  auto bind = [this](auto& fn, const char* name) { fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(Proc(name)); };
  bind(VdxInit, "VdxInit");
  bind(VdxUninit, "VdxUninit");
  bind(VdxProbe, "VdxProbe");
  bind(VdxProbeEx, "VdxProbeEx");
  bind(VdxProbeCore, "?VdxProbeCore@@YGHPAUIQelSti@@@Z");
  bind(VdxTerminate, "VdxTerminate");
  bind(VdxGetDriverName, "VdxGetDriverName");
  bind(VdxGetScannerName, "VdxGetScannerName");
  bind(VdxGetLocale, "VdxGetLocale");
  bind(VdxSetLocale, "VdxSetLocale");
  bind(VdxFormatString, "VdxFormatString");
  bind(VdxGetLastError, "VdxGetLastError");
  bind(VdxSetLastError, "VdxSetLastError");
  bind(VdxParSet, "VdxParSet");
  bind(VdxParGet, "VdxParGet");
  bind(VdxParGetType, "VdxParGetType");
  bind(VdxParGetChoice, "VdxParGetChoice");
  bind(VdxParGetChoiceCount, "VdxParGetChoiceCount");
  bind(VdxParGetChoiceFlags, "VdxParGetChoiceFlags");
  bind(VdxParGetChoiceLen, "VdxParGetChoiceLen");
  bind(VdxParGetDefault, "VdxParGetDefault");
  bind(VdxParSetDefault, "VdxParSetDefault");
  bind(VdxParSaveValue, "VdxParSaveValue");
  bind(VdxParRestoreValue, "VdxParRestoreValue");
  bind(VdxParFlushValue, "VdxParFlushValue");
  bind(VdxParSaveFile, "VdxParSaveFile");
  bind(VdxParRestoreFile, "VdxParRestoreFile");
  bind(VdxParSetAscii, "?VdxParSetAscii@@YGHPBD0@Z");
  bind(ResetInkRemain, "_ResetInkRemainFunc@12");
}

DriverDll::~DriverDll() {
  if (module) FreeLibrary(module);
  kt_test::RemoveTree(folder);
}
