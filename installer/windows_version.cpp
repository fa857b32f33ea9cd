/*
 * Packs a major and minor version into one DWORD; capping major at 15 bits keeps 0xFFFFFFFF free
 * to mean failure.
 */
#include "windows_version.h"

namespace kt_installer {

DWORD VersionCode(DWORD major, DWORD minor) {
  if (major > 0x7FFF) major = 0x7FFF;
  if (minor > 0xFFFF) minor = 0xFFFF;
  return (major << 16) + minor;
}

DWORD WindowsVersionCode(VersionSource source) {
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!source(&info)) return 0xFFFFFFFF;
  return VersionCode(info.dwMajorVersion, info.dwMinorVersion);
}

}  // namespace kt_installer
