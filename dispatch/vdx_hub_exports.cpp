// The exports of VdxHub: the driver API of the current scanner family's driver library, forwarded
// untouched; the probes that make a family current; the parameters set before any probe, cached
// and handed to every family loaded later.
#include <windows.h>

#include <cstdint>
#include <initializer_list>
#include <memory>

#include "VdxParameterCache.h"
#include "vdx_family.h"

namespace {

// The current family, or null. A plain pointer: it is released by the library's own detach.
CVdxBase* g_current = nullptr;

typedef intptr_t(__stdcall* Fn0)();
typedef intptr_t(__stdcall* Fn1)(intptr_t);
typedef intptr_t(__stdcall* Fn2)(intptr_t, intptr_t);
typedef intptr_t(__stdcall* Fn3)(intptr_t, intptr_t, intptr_t);
typedef intptr_t(__stdcall* Fn4)(intptr_t, intptr_t, intptr_t, intptr_t);
typedef intptr_t(__stdcall* Fn8)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);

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
  result = int(EntryOf<Fn0>(family.get(), E_VdxProbe)());
  if (result != 0) return result;  // the family is released with its library
  g_current = family.release();
  return 0;
}

}  // namespace

#define KT_HUB_ARGS0
#define KT_HUB_ARGS1 intptr_t a
#define KT_HUB_ARGS2 intptr_t a, intptr_t b
#define KT_HUB_ARGS3 intptr_t a, intptr_t b, intptr_t c
#define KT_HUB_ARGS4 intptr_t a, intptr_t b, intptr_t c, intptr_t d
#define KT_HUB_PASS0
#define KT_HUB_PASS1 a
#define KT_HUB_PASS2 a, b
#define KT_HUB_PASS3 a, b, c
#define KT_HUB_PASS4 a, b, c, d
#define KT_HUB_FORWARD(export, entry, n, missing)                    \
  extern "C" intptr_t __stdcall export(KT_HUB_ARGS##n) {             \
    if (Fn##n f = Current<Fn##n>(entry)) return f(KT_HUB_PASS##n);   \
    return missing;                                                  \
  }

KT_HUB_FORWARD(VdxCreateImageClass, E_VdxCreateImageClass, 4, 0)
KT_HUB_FORWARD(VdxCreateImage, E_VdxCreateImage, 1, 1000)
KT_HUB_FORWARD(VdxCreateImageEx, E_VdxCreateImageEx, 4, 0)
KT_HUB_FORWARD(VdxReleaseImage, E_VdxReleaseImage, 1, 1000)
KT_HUB_FORWARD(VdxGetLastError, E_VdxGetLastError, 0, 1000)
KT_HUB_FORWARD(VdxGetDriverName, E_VdxGetDriverName, 2, 1000)
KT_HUB_FORWARD(VdxGetScannerName, E_VdxGetScannerName, 1, 1000)
KT_HUB_FORWARD(VdxDrvDialog2, E_VdxDrvDialog2, 3, 1000)
KT_HUB_FORWARD(VdxScan, E_VdxScan, 1, 1000)
KT_HUB_FORWARD(VdxStartScan, E_VdxStartScan, 3, 1000)
KT_HUB_FORWARD(VdxScanOnePage, E_VdxScanOnePage, 1, 1000)
KT_HUB_FORWARD(VdxReadPage, E_VdxReadPage, 1, 1000)
KT_HUB_FORWARD(VdxReadBuffer, E_VdxReadBuffer, 2, 1000)
KT_HUB_FORWARD(VdxGetStatus, E_VdxGetStatus, 0, 1000)
KT_HUB_FORWARD(VdxStopScan, E_VdxStopScan, 0, 1000)
KT_HUB_FORWARD(VdxAbortScan, E_VdxAbortScan, 0, 1000)
KT_HUB_FORWARD(VdxReadPageStart, E_VdxReadPageStart, 2, 1000)
KT_HUB_FORWARD(VdxCountOnlyStart, E_VdxCountOnlyStart, 1, 1000)
KT_HUB_FORWARD(VdxLoadImageEx, E_VdxLoadImageEx, 3, 1000)
KT_HUB_FORWARD(VdxParGet, E_VdxParGet, 2, 1000)
KT_HUB_FORWARD(VdxParGetType, E_VdxParGetType, 2, 1000)
KT_HUB_FORWARD(VdxParGetChoiceFlags, E_VdxParGetChoiceFlags, 2, 1000)
KT_HUB_FORWARD(VdxParGetChoiceCount, E_VdxParGetChoiceCount, 2, 1000)
KT_HUB_FORWARD(VdxParGetChoice, E_VdxParGetChoice, 3, 1000)
KT_HUB_FORWARD(VdxParSaveFile, E_VdxParSaveFile, 1, 1000)
KT_HUB_FORWARD(VdxParRestoreFile, E_VdxParRestoreFile, 1, 1000)
KT_HUB_FORWARD(VdxParGetChoiceLen, E_VdxParGetChoiceLen, 3, 1000)
KT_HUB_FORWARD(VdxCountOnly, E_VdxCountOnly, 0, 1000)
KT_HUB_FORWARD(VdxFormatString, E_VdxFormatString, 3, 1000)
KT_HUB_FORWARD(VdxFlashScannedImage, E_VdxFlashScannedImage, 0, 1000)
KT_HUB_FORWARD(VdxUploadFirmware, E_VdxUploadFirmware, 1, 1000)
KT_HUB_FORWARD(VdxDrvSetDialog, E_VdxDrvSetDialog, 2, 1000)
KT_HUB_FORWARD(VdxDrvDialog, E_VdxDrvDialog, 3, 1000)
KT_HUB_FORWARD(VdxSaveImage, E_VdxSaveImage, 4, 1000)
KT_HUB_FORWARD(VdxLoadImage, E_VdxLoadImage, 4, 1000)
KT_HUB_FORWARD(VdxGetPageNumber, E_VdxGetPageNumber, 3, 1000)
KT_HUB_FORWARD(VdxSaveImageEx, E_VdxSaveImageEx, 3, 1000)
KT_HUB_FORWARD(VdxCompImage, E_VdxCompImage, 2, 1000)
KT_HUB_FORWARD(VdxDecompImage, E_VdxDecompImage, 1, 1000)
KT_HUB_FORWARD(GammaDlgFunc, E_GammaDlgFunc, 3, 1000)
KT_HUB_FORWARD(ImpSpecialFunc, E_ImpSpecialFunc, 3, 1000)

extern "C" void __stdcall VdxSetLastError(intptr_t code) {
  if (Fn1 f = Current<Fn1>(E_VdxSetLastError)) f(code);
}

extern "C" intptr_t __stdcall VdxExecCommand(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f,
                                             intptr_t g, intptr_t h) {
  if (Fn8 call = Current<Fn8>(E_VdxExecCommand)) return call(a, b, c, d, e, f, g, h);
  return 1000;
}

// Before a probe the value goes to the cache: 27 there (an id it does not hold) is 1000 here.
extern "C" intptr_t __stdcall VdxParSet(intptr_t id, intptr_t value) {
  if (Fn2 f = Current<Fn2>(E_VdxParSet)) return f(id, value);
  const int result = ParameterCacheSet(int(id), value);
  return result == 27 ? 1000 : result;
}

extern "C" intptr_t __stdcall VdxProbeEx(const char* model) { return ProbeEx(model); }

extern "C" intptr_t __stdcall VdxProbe() {
  int result = 1001;
  for (const char* model : {"KT-140", "KT-60", "KT-305j", "KT-70", "KT-120"}) {
    result = ProbeEx(model);
    if (result == 0) return 0;
  }
  return result;
}

extern "C" intptr_t __stdcall VdxProbe2(intptr_t a, intptr_t b) {
  std::unique_ptr<CVdxBase> family;
  int result = 1001;
  for (const char* model : {"KT-120", "KT-305j", "KT-70"}) {
    const int loaded = LoadDriverFamily(family, model, g_current != nullptr);
    if (loaded != 0) {
      result = loaded;
      continue;
    }
    Fn2 probe2 = EntryOf<Fn2>(family.get(), E_VdxProbe2);
    if (!probe2) return 1001;  // the family is released on the way out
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
  Fn3 list = EntryOf<Fn3>(family.get(), E_VdxGetDeviceList);
  if (!list) return 1001;
  return list(a, b, c);
}

extern "C" intptr_t __stdcall VdxTerminate() {
  if (!g_current) return 1000;
  const intptr_t result = Current<Fn0>(E_VdxTerminate)();
  if (int(result) != 0) return result;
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
  if (Fn0 terminate = Current<Fn0>(E_VdxTerminate)) terminate();
  delete g_current;  // frees the driver library, whatever its terminate answered
  g_current = nullptr;
  return TRUE;
}
