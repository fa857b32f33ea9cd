/*
 * Reads and writes one INI file through the private-profile calls and builds the driver's section
 * name from the module's file name and the scanner's name. Reads start with a small buffer and
 * double it until the text fits or a size cap is reached. The module handle and the name source
 * are process-wide atomics; until a module is set, the null handle makes the system use the
 * program's own module.
 */
#include "ini_file.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace {
std::atomic<HMODULE> g_driverModule{nullptr};
std::atomic<VdxScannerNameSource> g_scannerName{nullptr};
}

bool VdxIsIniPath(const char* path) { return path && *path && std::strlen(path) < MAX_PATH; }

bool CVdxIniFile::WriteString(const char* section, const char* key, const char* value) const {
  if (!VdxIsIniPath(m_file)) return false;
  // By the system call's rules a null value deletes the key and a null key the whole section.
  return WritePrivateProfileStringA(section, key, value, m_file) != FALSE;
}

bool CVdxIniFile::Read(const char* section, const char* key, CStr* value) const {
  // A default no stored value can hold tells a missing key from a present one.
  static const char kMissing[] = "\x01\x02\x03";
  if (!VdxIsIniPath(m_file)) return false;
  std::vector<char> buffer(64);
  for (;;) {
    DWORD n = GetPrivateProfileStringA(section, key, kMissing, buffer.data(),
                                       DWORD(buffer.size()), m_file);
    // A cut value returns the buffer size less 1, so 63 in 64 bytes means read again, with 16 MB
    // as the end of the doubling.
    if (n + 1 < buffer.size() || buffer.size() >= (1u << 24)) {
      if (n == sizeof kMissing - 1 && std::memcmp(buffer.data(), kMissing, n) == 0) return false;
      if (value) *value = CStr(buffer.data(), int(n));
      return true;
    }
    buffer.resize(buffer.size() * 2);  // the text may have been cut: read again
  }
}

std::vector<CStr> CVdxIniFile::ReadSection(const char* section) const {
  std::vector<CStr> lines;
  if (!VdxIsIniPath(m_file)) return lines;
  std::vector<char> buffer(1024);
  DWORD n = 0;
  for (;;) {
    n = GetPrivateProfileSectionA(section, buffer.data(), DWORD(buffer.size()), m_file);
    // The section call reports a cut as the buffer size less 2.
    if (n + 2 < buffer.size() || buffer.size() >= (1u << 24)) break;
    buffer.resize(buffer.size() * 2);  // the section may have been cut: read again
  }
  if (n > buffer.size()) n = DWORD(buffer.size());
  size_t start = 0;
  for (size_t i = 0; i < n; ++i) {
    if (buffer[i] != 0) continue;
    // Each line ends in a zero: "a=1", 0, "b=2", 0 gives two lines, and empty ones are skipped.
    if (i > start) lines.push_back(CStr(&buffer[start], int(i - start)));
    start = i + 1;
  }
  if (n > start) lines.push_back(CStr(&buffer[start], int(n - start)));  // a cut last line
  return lines;
}

void VdxSetDriverModule(void* module) { g_driverModule.store(static_cast<HMODULE>(module)); }

CStr VdxGetDriverModulePath() {
  char path[MAX_PATH + 1] = {};
  DWORD n = GetModuleFileNameA(g_driverModule.load(), path, MAX_PATH);
  // A cut path fills MAX_PATH and is treated as none.
  if (n == 0 || n >= MAX_PATH) return CStr();
  return CStr(path, int(n));
}

bool VdxFileExists(const char* path) {
  if (!path || !*path) return false;
  // A folder passes too.
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

void VdxSetScannerNameSource(VdxScannerNameSource source) { g_scannerName.store(source); }

CStr GetDriverModuleName() {
  CStr path = VdxGetDriverModulePath();
  int slash = path.ReverseFind('\\');
  CStr name = path.Mid(slash + 1);
  int dot = name.ReverseFind('.');
  return dot >= 0 ? name.Left(dot) : name;
}

namespace {

CStr ScannerName() {
  // The pointer is loaded once, so a change between the test and the call has no effect here.
  if (VdxScannerNameSource source = g_scannerName.load()) {
    CStr name = source();
    if (!name.IsEmpty()) return name;
  }
  char text[256] = {};
  int n = LoadStringA(g_driverModule.load(), 1000, text, int(sizeof text));
  return n > 0 ? CStr(text, n) : CStr();
}

}  // namespace

bool GetIniSectionName(CStr* name) {
  CStr module = GetDriverModuleName();
  if (module.IsEmpty()) return false;
  CStr section = module + "-" + ScannerName();
  if (section.GetLength() > 259) return false;
  if (name) *name = section;
  return true;
}
