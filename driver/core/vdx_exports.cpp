/*
 * Serves the C entry points that start and end the driver and report its names, locale and status
 * texts. Work that may throw runs inside VdxGuard, so a failure comes back as a status code;
 * VdxGetLocale answers a locale instead, because its result is not a status. The probe variants
 * all end in VdxProbeCore. The ink question goes through VdxMessageBox, which a hook can answer in
 * place of a window.
 */
#include "vdx_exports.h"

#include <windows.h>

#include <cstring>
#include <string>

#include "driver_module.h"
#include "driver_process.h"
#include "localizer.h"
#include "par_exports.h"
#include "qel_sti.h"
#include "vdx_driver.h"
#include "vdx_log.h"
#include "vdx_status_text.h"

namespace {
VdxMessageBoxHook g_messageBox = nullptr;
}

void SetMessageBoxHook(VdxMessageBoxHook hook) { g_messageBox = hook; }

int VdxMessageBox(void* owner, const char* text, const char* caption, unsigned type) {
  if (g_messageBox) return g_messageBox(owner, text, caption, type);
  return MessageBoxA(static_cast<HWND>(owner), text, caption, type);
}

extern "C" int __stdcall VdxInit(int) { return 0; }

extern "C" int __stdcall VdxUninit(void) { return 0; }

extern "C" int __stdcall VdxProbeCore(IQelSti* device) {
  return VdxGuard([&] {
    if (int refused = VdxLifeCycleRefusal(true)) {
      // Set by hand because VdxGuard records only thrown or remapped codes, not a status the body
      // returns unchanged.
      VdxSetLastError(refused);
      return refused;
    }
    return VdxProbeCoreImpl(device);
  });
}

extern "C" int __stdcall VdxProbe(void) { return VdxProbeCore(nullptr); }

extern "C" int __stdcall VdxProbeEx(void* record) {
  if (!record) {
    VdxSetLastError(VDX_BADPARM);
    return VDX_BADPARM;
  }
  return VdxProbeCore(static_cast<VDXPROBEINFO*>(record)->pQelSti);
}

extern "C" int __stdcall VdxTerminate(void) {
  return VdxGuard([] {
    if (int refused = VdxLifeCycleRefusal(false)) {
      VdxSetLastError(refused);
      return refused;
    }
    return VdxTerminateImpl(false);
  });
}

extern "C" int __stdcall VdxGetDriverName(char* name, char* version) {
  return VdxGuard([&] {
    if (!name) return 0;
    // The limits count the terminator, so the caller provides 256 bytes for the name and 32 for
    // the version.
    lstrcpynA(name, GetDriverNameText().c_str(), 256);
    if (version) {
      std::string text = GetDriverVersionString("FileVersion");
      // With no version text the caller's buffer keeps what it held.
      if (!text.empty()) lstrcpynA(version, text.c_str(), 32);
    }
    return 0;
  });
}

extern "C" int __stdcall VdxGetScannerName(char* names) {
  return VdxGuard([&] {
    if (!names) return 0;
    char* out = names;
    // The names are string resources with consecutive ids, ended by the first empty one. Each is
    // copied with its null, and one more null closes the list.
    for (UINT id = IDS_SCANNER_KT70;; ++id) {
      std::string text = LoadDriverString(id);
      if (text.empty()) break;
      std::memcpy(out, text.c_str(), text.size() + 1);
      out += text.size() + 1;
    }
    *out = '\0';
    return 0;
  });
}

extern "C" int __stdcall VdxGetLocale(void) {
  try {
    return LocalizerGetLocale();
  } catch (...) {
    return 1033;
  }
}

extern "C" int __stdcall VdxSetLocale(int locale) {
  return VdxGuard([&] {
    LocalizerSetLocale(locale);
    return 0;
  });
}

extern "C" int __stdcall VdxFormatString(int code, char* buffer, int* length) {
  return VdxGuard([&] {
    // The cast gives this return the type int, which the lambda's other returns have.
    if (!length) return int(VDX_BADPARM);
    const char* english = VdxFindStatusText(code);
    if (!english) {
      if (VdxLogEnabled())
        VdxLogPrintf("VdxFormatString(%d, 0x%08X, %d) cannot find.\n", code,
                     unsigned(reinterpret_cast<uintptr_t>(buffer)), *length);
      if (buffer && *length >= 1) buffer[0] = '\0';
      return 0;
    }
    std::string text = LocalizeText(english);
    if (VdxOsprin* driver = GetDriver()) driver->FormatOptionString(code, text);
    if (buffer) {
      if (*length < 1) return 0;
      // One byte is kept for the null: with a length of 10 and a text of 25 characters, 9 are
      // copied. A call without a buffer reports the size without the null, so the caller adds one.
      size_t n = text.size() < size_t(*length - 1) ? text.size() : size_t(*length - 1);
      std::memcpy(buffer, text.data(), n);
      buffer[n] = '\0';
      if (VdxLogEnabled()) VdxLogPrintf("VdxFormatString(%d, %s, %d)\n", code, buffer, *length);
      return 0;
    }
    *length = int(text.size());
    return 0;
  });
}

extern "C" int __stdcall ResetInkRemainFunc(int, void* window, int) {
  return VdxGuard([&] {
    std::string text = LocalizeText("Did you change the ink cartridge?");
    std::string caption = LocalizeText("Confirmation");
    if (VdxMessageBox(window, text.c_str(), caption.c_str(), MB_YESNO | MB_ICONQUESTION) != IDYES) return 0;
    return VdxParSet(VDXP_RESET_INKREMAIN, 0);
  });
}
