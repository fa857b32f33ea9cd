#include "ini_file.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace {
std::atomic<HMODULE> g_driverModule{nullptr};
}

bool CVdxIniFile::WriteString(const char* section, const char* key, const char* value) const {
  return WritePrivateProfileStringA(section, key, value, m_file) != FALSE;
}

bool CVdxIniFile::Read(const char* section, const char* key, CStr* value) const {
  // A default no stored value can hold tells a missing key from a present one.
  static const char kMissing[] = "\x01\x02\x03";
  std::vector<char> buffer(64);
  for (;;) {
    DWORD n = GetPrivateProfileStringA(section, key, kMissing, buffer.data(),
                                       DWORD(buffer.size()), m_file);
    if (n + 1 < buffer.size() || buffer.size() >= (1u << 24)) {
      if (n == sizeof kMissing - 1 && std::memcmp(buffer.data(), kMissing, n) == 0) return false;
      if (value) *value = CStr(buffer.data(), int(n));
      return true;
    }
    buffer.resize(buffer.size() * 2);  // the text may have been cut: read again
  }
}

void VdxSetDriverModule(void* module) { g_driverModule.store(static_cast<HMODULE>(module)); }

CStr VdxGetDriverModulePath() {
  char path[MAX_PATH + 1] = {};
  DWORD n = GetModuleFileNameA(g_driverModule.load(), path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return CStr();
  return CStr(path, int(n));
}

bool VdxFileExists(const char* path) {
  if (!path || !*path) return false;
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}
