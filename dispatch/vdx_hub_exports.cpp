// The exports of VdxHub: the driver API of the current scanner family's driver library, forwarded
// untouched; the probes that make a family current; the parameters set before any probe, cached
// and handed to every family loaded later.
#include <windows.h>

#include <cstdint>
#include <initializer_list>
#include <memory>

#include "vdx_parameter_cache.h"
#include "vdx_status_codes.h"
#include "vdx_api.h"
#include "vdx_family.h"

namespace {

// The current family, or null. A plain pointer: it is released by the library's own detach.
CVdxBase* g_current = nullptr;

// The entries that only other families' libraries have (none of the API that the driver
// library declares): their arguments pass as they come.
typedef intptr_t(__stdcall* PFN_VdxProbe2)(intptr_t, intptr_t);
typedef intptr_t(__stdcall* PFN_VdxGetDeviceList)(intptr_t, intptr_t, intptr_t);
typedef intptr_t(__stdcall* PFN_VdxExecCommand)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                                                intptr_t);
// The ordinal 9 entry: VdxDrvDialog under its decorated name.
typedef PFN_VdxDrvDialog PFN_VdxDrvDialog2;

template <class Fn>
Fn EntryOf(CVdxBase* family, VdxEntry entry) {
  return family ? reinterpret_cast<Fn>(reinterpret_cast<void*>(family->Entry(entry))) : nullptr;
}

template <class Fn>
Fn Current(VdxEntry entry) {
  return EntryOf<Fn>(g_current, entry);
}

int ProbeEx(const char* model) {
  std::unique_ptr<CVdxBase> family;
  int result = LoadDriverFamily(family, model, g_current != nullptr);
  if (result != 0) return result;
  result = EntryOf<PFN_VdxProbe>(family.get(), E_VdxProbe)();
  if (result != 0) return result;  // the family is released with its library
  g_current = family.release();
  return 0;
}

}  // namespace

// Each forwarded export has the driver's signature (vdx_api.h): the call goes to the current
// family's entry of the same type; without a family the export answers `missing`.
#define KT_HUB_FORWARD(type, name, params, args, missing)          \
  extern "C" type __stdcall name params {                           \
    if (PFN_##name f = Current<PFN_##name>(E_##name)) return f args; \
    return missing;                                                 \
  }

KT_HUB_FORWARD(void*, VdxCreateImageClass, (int32_t width, int32_t height, int32_t bitsPerSample, int32_t samplesPerPixel),
               (width, height, bitsPerSample, samplesPerPixel), nullptr)
KT_HUB_FORWARD(int, VdxCreateImage, (QELIMAGEINFO * record), (record), VDX_SOFTWARE)
KT_HUB_FORWARD(tagQELIMAGEINFO2*, VdxCreateImageEx,
               (int32_t width, int32_t height, int32_t bitsPerSample, int32_t samplesPerPixel),
               (width, height, bitsPerSample, samplesPerPixel), nullptr)
KT_HUB_FORWARD(int, VdxReleaseImage, (QELIMAGEINFO * record), (record), VDX_SOFTWARE)
KT_HUB_FORWARD(int, VdxGetLastError, (void), (), VDX_SOFTWARE)
KT_HUB_FORWARD(int, VdxGetDriverName, (char* name, char* version), (name, version), VDX_SOFTWARE)
KT_HUB_FORWARD(int, VdxGetScannerName, (char* names), (names), VDX_SOFTWARE)
KT_HUB_FORWARD(int, VdxDrvDialog2, (HINSTANCE instance, HWND parent, int type), (instance, parent, type), VDX_SOFTWARE)
KT_HUB_FORWARD(int, VdxScan, (const char* name), (name), VDX_SOFTWARE)
KT_HUB_FORWARD(int, VdxStartScan, (const char* name, int32_t a, int32_t b), (name, a, b), VDX_SOFTWARE)
KT_HUB_FORWARD(int, VdxScanOnePage, (const char* name), (name), VDX_SOFTWARE)
KT_HUB_FORWARD(int, VdxReadPage, (QELIMAGEINFO * record), (record), VDX_SOFTWARE)
KT_HUB_FORWARD(int, VdxReadBuffer, (void* buffer, uint32_t* length), (buffer, length), VDX_SOFTWARE)
KT_HUB_FORWARD(int, VdxGetStatus, (void), (), VDX_SOFTWARE)
KT_HUB_FORWARD(int, VdxStopScan, (void), (), VDX_SOFTWARE)
KT_HUB_FORWARD(int, VdxAbortScan, (void), (), VDX_SOFTWARE)
KT_HUB_FORWARD(int, VdxReadPageStart, (QELIMAGEINFO * record, VdxReadCallback callback), (record, callback),
               VDX_SOFTWARE)
KT_HUB_FORWARD(int, VdxCountOnlyStart, (VdxReadCallback callback), (callback), VDX_SOFTWARE)
KT_HUB_FORWARD(int, VdxLoadImageEx, (QELIMAGEINFO * record, tagVDXOPTIONS* options, const char* path),
               (record, options, path), VDX_SOFTWARE)
KT_HUB_FORWARD(int, VdxParGet, (int id, void* buffer), (id, buffer), VDX_SOFTWARE)
KT_HUB_FORWARD(int, VdxParGetType, (int id, int* type), (id, type), VDX_SOFTWARE)
KT_HUB_FORWARD(int, VdxParGetChoiceFlags, (int id, int* flags), (id, flags), VDX_SOFTWARE)
KT_HUB_FORWARD(int, VdxParGetChoiceCount, (int id, int* count), (id, count), VDX_SOFTWARE)
KT_HUB_FORWARD(int, VdxParGetChoice, (int id, int index, void* buffer), (id, index, buffer), VDX_SOFTWARE)
KT_HUB_FORWARD(int, VdxParSaveFile, (const char* path), (path), VDX_SOFTWARE)
KT_HUB_FORWARD(int, VdxParRestoreFile, (const char* path), (path), VDX_SOFTWARE)
KT_HUB_FORWARD(int, VdxParGetChoiceLen, (int id, int index, int* length), (id, index, length), VDX_SOFTWARE)
KT_HUB_FORWARD(int, VdxCountOnly, (void), (), VDX_SOFTWARE)
KT_HUB_FORWARD(int, VdxFormatString, (int code, char* buffer, int* length), (code, buffer, length), VDX_SOFTWARE)
KT_HUB_FORWARD(int, VdxFlashScannedImage, (void), (), VDX_SOFTWARE)
KT_HUB_FORWARD(int, VdxUploadFirmware, (tagUPLOADINFO * info), (info), VDX_SOFTWARE)
KT_HUB_FORWARD(int, VdxDrvSetDialog, (HINSTANCE instance, HWND parent), (instance, parent), VDX_SOFTWARE)
KT_HUB_FORWARD(int, VdxDrvDialog, (HINSTANCE instance, HWND parent, int type), (instance, parent, type), VDX_SOFTWARE)
KT_HUB_FORWARD(int, VdxSaveImage, (QELIMAGEINFO * record, const char* path, uint32_t reserved, int32_t fileType),
               (record, path, reserved, fileType), VDX_SOFTWARE)
KT_HUB_FORWARD(int, VdxLoadImage, (QELIMAGEINFO * record, const char* path, uint32_t reserved, int32_t fileType),
               (record, path, reserved, fileType), VDX_SOFTWARE)
KT_HUB_FORWARD(int, VdxGetPageNumber, (const char* path, int32_t* count, int32_t fileType), (path, count, fileType),
               VDX_SOFTWARE)
KT_HUB_FORWARD(int, VdxSaveImageEx, (QELIMAGEINFO * record, tagVDXOPTIONS* options, const char* path),
               (record, options, path), VDX_SOFTWARE)
KT_HUB_FORWARD(int, VdxCompImage, (QELIMAGEINFO * record, tagVDXOPTIONS* options), (record, options), VDX_SOFTWARE)
KT_HUB_FORWARD(int, VdxDecompImage, (QELIMAGEINFO * record), (record), VDX_SOFTWARE)
KT_HUB_FORWARD(int, GammaDlgFunc, (CVdxSetting * setting, HWND dialog, HWND button), (setting, dialog, button),
               VDX_SOFTWARE)
KT_HUB_FORWARD(int, ImpSpecialFunc, (CVdxSetting * setting, HWND dialog, HWND button), (setting, dialog, button),
               VDX_SOFTWARE)

extern "C" void __stdcall VdxSetLastError(int code) {
  if (PFN_VdxSetLastError f = Current<PFN_VdxSetLastError>(E_VdxSetLastError)) f(code);
}

extern "C" intptr_t __stdcall VdxExecCommand(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f,
                                             intptr_t g, intptr_t h) {
  if (PFN_VdxExecCommand call = Current<PFN_VdxExecCommand>(E_VdxExecCommand)) return call(a, b, c, d, e, f, g, h);
  return VDX_SOFTWARE;
}

// Before a probe the value goes to the cache: VDX_UNKNOWN there (an id it does not hold) is
// VDX_SOFTWARE here.
extern "C" int __stdcall VdxParSet(int id, intptr_t value) {
  if (PFN_VdxParSet f = Current<PFN_VdxParSet>(E_VdxParSet)) return f(id, value);
  const int result = ParameterCacheSet(id, value);
  return result == VDX_UNKNOWN ? VDX_SOFTWARE : result;
}

// Exported as VdxProbeEx (vdx_hub.def): the hub's own probe of a model by name, in place of the
// driver's probe of a caller's device record.
extern "C" int __stdcall VdxHubProbeEx(const char* model) { return ProbeEx(model); }

extern "C" int __stdcall VdxProbe(void) {
  int result = VDX_NOTFINDMODULE;
  for (const char* model : {"KT-140", "KT-60", "KT-305j", "KT-70", "KT-120"}) {
    result = ProbeEx(model);
    if (result == 0) return 0;
  }
  return result;
}

extern "C" intptr_t __stdcall VdxProbe2(intptr_t a, intptr_t b) {
  std::unique_ptr<CVdxBase> family;
  int result = VDX_NOTFINDMODULE;
  for (const char* model : {"KT-120", "KT-305j", "KT-70"}) {
    const int loaded = LoadDriverFamily(family, model, g_current != nullptr);
    if (loaded != 0) {
      result = loaded;
      continue;
    }
    PFN_VdxProbe2 probe2 = EntryOf<PFN_VdxProbe2>(family.get(), E_VdxProbe2);
    if (!probe2) return VDX_NOTFINDMODULE;  // the family is released on the way out
    result = int(probe2(a, b));
    if (result == 0) {
      g_current = family.release();
      return 0;
    }
  }
  return result;
}

extern "C" intptr_t __stdcall VdxGetDeviceList(intptr_t a, intptr_t b, intptr_t c) {
  std::unique_ptr<CVdxBase> family;
  const int loaded = LoadDriverFamily(family, "KT-120", g_current != nullptr);
  if (loaded != 0) return loaded;
  PFN_VdxGetDeviceList list = EntryOf<PFN_VdxGetDeviceList>(family.get(), E_VdxGetDeviceList);
  if (!list) return VDX_NOTFINDMODULE;
  return list(a, b, c);
}

extern "C" int __stdcall VdxTerminate(void) {
  if (!g_current) return VDX_SOFTWARE;
  const int result = Current<PFN_VdxTerminate>(E_VdxTerminate)();
  if (result != 0) return result;
  delete g_current;
  g_current = nullptr;
  return 0;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason != DLL_PROCESS_DETACH || !g_current) return TRUE;
  if (reserved) {
    // The process is ending: its other threads are gone, the driver abandons its own object, and
    // no driver call is made under the loader lock.
    g_current = nullptr;
    return TRUE;
  }
  if (PFN_VdxTerminate terminate = Current<PFN_VdxTerminate>(E_VdxTerminate)) terminate();
  delete g_current;  // frees the driver library, whatever its terminate answered
  g_current = nullptr;
  return TRUE;
}
