/*
 * Holds parameters set before a driver object exists, in one record shared by the whole process.
 * VdxParSet is the way in, and the driver's constructor reads the forced simulation flag.
 * Callbacks and the owner window are kept as bare pointers, so they must stay valid for as long as
 * they may be used.
 */
#include "VdxParameterCache.h"

#include <windows.h>

#include <cstring>

#include "VdxStatus.h"

VdxParameterCache& GetParameterCache() {
  static VdxParameterCache cache{};
  return cache;
}

int ParameterCacheSet(int id, intptr_t value) {
  VdxParameterCache& cache = GetParameterCache();
  switch (id) {
    case VDXP_DEBUG_LOGGING:
      cache.debugLogging = uint32_t(value);
      return VDX_OK;
    case VDXP_DEBUG_LOGGING_DIRECTORYA: {
      const char* text = reinterpret_cast<const char*>(value);
      if (!text) return VDX_BADPARM;
      size_t length = std::strlen(text);
      // "C:\Log" has 6 characters and gets a backslash, so 7 plus the null must fit. An empty text
      // stays empty and clears the folder.
      bool needSlash = length > 0 && text[length - 1] != '\\';
      if (length + (needSlash ? 1 : 0) > sizeof cache.debugLogFolder - 1) return VDX_BADPARM;
      // The text is copied, so the caller may release its own buffer afterwards.
      std::memcpy(cache.debugLogFolder, text, length + 1);
      if (needSlash) {
        cache.debugLogFolder[length] = '\\';
        cache.debugLogFolder[length + 1] = '\0';
      }
      // The result is not checked, so an existing folder is no error. Only the last level is
      // created; its parents must exist.
      if (length > 0) CreateDirectoryA(cache.debugLogFolder, nullptr);
      return VDX_OK;
    }
    case VDXP_DEBUG_LOGGING_DIRECTORYW:
      return VDX_BADPARM;
    case VDXP_LOADCALLBACK_FUNC:
      cache.loadCallback = reinterpret_cast<VDXLOADCALLBACK>(value);
      return VDX_OK;
    case VDXP_LOAD_OWNERHWND:
      cache.ownerWindow = reinterpret_cast<void*>(value);
      return VDX_OK;
    case VDXP_PREVENT_FIRMUPDATE:
    case VDXP_PREVENT_FIRMUPDATE_ALIAS:
      cache.preventFirmwareUpdate = uint32_t(value);
      return VDX_OK;
    case VDXP_FORCE_SIMULATION:
      cache.forceSimulation = uint32_t(value);
      return VDX_OK;
    case VDXP_LOGGING_CALLBACK:
      cache.loggingCallbackOn = value != 0;
      return VDX_OK;
    case VDXP_LOGGING_CALLBACK_FUNC:
      cache.loggingCallback = reinterpret_cast<VDXLOGGINGCALLBACK>(value);
      return VDX_OK;
    case VDXP_LOGGING_SILENT_ON_IDLE:
      cache.silentOnIdle = value != 0;
      return VDX_OK;
    case VDXP_HIDE_LOADING:
      cache.hideLoading = value != 0;
      return VDX_OK;
    default:
      // VdxParSet turns this code into VDX_NOTSELECTED.
      return VDX_UNKNOWN;
  }
}
