/*
 * Keeps the parameters that can be set before a probe in one process-wide structure.
 * ParameterCacheSet turns the untyped value into the field's type and stores it; only the log
 * folder is checked and created first. The log copies its switches and callback in VdxLogOpen, so
 * changes to those take effect at the next open, while silentOnIdle is read for each line.
 */
#include "vdx_parameter_cache.h"

#include <windows.h>

#include <cstring>

#include "vdx_status_codes.h"

namespace {

bool IsFolder(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Makes a folder and every missing folder above it; true when the folder exists afterwards. The
// path ends with a backslash.
bool CreateFolderPath(const char* path) {
  char part[MAX_PATH + 2];
  size_t length = std::strlen(path);
  if (length >= sizeof part) return false;
  for (size_t i = 0; i < length; ++i) {
    if (path[i] != '\\' && path[i] != '/') continue;
    // Skips a leading slash, a drive root and doubled slashes, which name no folder to make. For
    // "C:\a\b\" this leaves "C:\a" and "C:\a\b".
    if (i == 0 || path[i - 1] == ':' || path[i - 1] == '\\' || path[i - 1] == '/') continue;
    std::memcpy(part, path, i);
    part[i] = 0;
    // The result is ignored because some levels, such as a server name, cannot be made; the final
    // IsFolder decides.
    if (!IsFolder(part)) CreateDirectoryA(part, nullptr);
  }
  return IsFolder(path);
}

}  // namespace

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
      bool needSlash = length > 0 && text[length - 1] != '\\';
      // Counts the added backslash and keeps one byte for the ending zero, so the copies below
      // stay in bounds.
      if (length + (needSlash ? 1 : 0) > sizeof cache.debugLogFolder - 1) return VDX_BADPARM;
      char folder[sizeof cache.debugLogFolder];
      std::memcpy(folder, text, length + 1);
      if (needSlash) {
        folder[length] = '\\';
        folder[length + 1] = '\0';
      }
      // Every missing level is made; a folder that cannot be made keeps the old setting.
      if (length > 0 && !CreateFolderPath(folder)) return VDX_BADFILE;
      // Reached only after the folder exists or the text is empty; an empty folder makes
      // VdxLogOpen use the temporary one.
      std::memcpy(cache.debugLogFolder, folder, sizeof folder);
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
      // The switch and the function are separate parameters and may come in either order; the log
      // needs both.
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
      return VDX_UNKNOWN;
  }
}
