#include "QelLibrary.h"

#include <cstdio>
#include <cstring>

#include "QelTrace.h"

namespace vsl {
namespace osp {

namespace {

const char kSharedFilesKey[] = "SOFTWARE\\Brenvik Electronics Inc.\\Shared Files";
const char kWindowsKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

// A string value under HKLM; false when the key or a string value is not there. The key is only
// opened for reading: a lookup never creates it.
bool ReadString(const char* key, const char* name, std::string& out) {
  HKEY h = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  char buf[MAX_PATH + 1] = {0};
  DWORD type = 0, size = MAX_PATH;
  LONG rc = RegQueryValueExA(h, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(h);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  buf[size < MAX_PATH ? size : MAX_PATH] = 0;
  out = buf;
  return !out.empty();
}

HMODULE Load(const std::string& path, DWORD flags) {
  if (path.empty() || path.size() >= MAX_PATH) return nullptr;
  return LoadLibraryExA(path.c_str(), nullptr, flags);
}

// The shell's special folder, only when the shell library is already in the process.
bool ShellFolder(int csidl, std::string& out) {
  HMODULE shell = GetModuleHandleA("shell32.dll");
  if (!shell) return false;
  typedef BOOL(WINAPI * Fn)(HWND, LPSTR, int, BOOL);
  Fn fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(shell, "SHGetSpecialFolderPathA")));
  char buf[MAX_PATH + 1] = {0};
  if (!fn || !fn(nullptr, buf, csidl, FALSE) || !buf[0]) return false;
  out = buf;
  return true;
}

}  // namespace

HMODULE SearchSharedFiles(const char* fileName, DWORD flags) {
  if (!fileName || !*fileName) return nullptr;
  std::string name = fileName;
  if (name.find('\\') != std::string::npos) return Load(name, flags);
  HMODULE h = nullptr;
  std::string value;
  if (ReadString(kSharedFilesKey, fileName, value)) h = Load(value, flags);
  if (!h && ReadString(kSharedFilesKey, "", value)) h = Load(value + "\\" + name, flags);
  const struct {
    int csidl;
    const char* registryName;
    const char* pattern;
  } kFolders[] = {{0x26, "ProgramFilesDir", "\\Brenvik Electronics\\Shared Files\\"},
                  {0x2B, "CommonFilesDir", "\\Brenvik Electronics\\"}};
  for (const auto& f : kFolders) {
    if (!h && ShellFolder(f.csidl, value)) h = Load(value + f.pattern + name, flags);
    if (!h && ReadString(kWindowsKey, f.registryName, value)) h = Load(value + f.pattern + name, flags);
  }
  if (!h) h = LoadLibraryExA(fileName, nullptr, flags);
  return h;
}

bool CQelLibrary::LoadLibrary(HMODULE module, const char* fileName) {
  QelTrace("CQelLibrary::LoadLibrary start, hModue = %08x, szLibFileName = %s", unsigned(uintptr_t(module)),
           fileName ? fileName : "");
  if (!fileName) return false;
  if (module && !std::strchr(fileName, '\\')) {
    char path[MAX_PATH + 1] = {0};
    DWORD n = ::GetModuleFileNameA(module, path, MAX_PATH);
    char* sep = n ? std::strrchr(path, '\\') : nullptr;
    if (n == 0 || n >= MAX_PATH) {
      QelTrace("CQelLibrary::LoadLibrary GetMoudleFileName failed, hModule is %08x", unsigned(uintptr_t(module)));
    } else if (!sep) {
      QelTrace("CQelLibrary::LoadLibrary lpLastPathSep == NULL");
    } else if (std::strlen(fileName) + size_t(sep + 1 - path) > MAX_PATH - 1) {
      QelTrace("CQelLibrary::LoadLibrary MAX_PATH < lstrlen(szLibFileName) + lstrlen( lpModulePath )");
    } else {
      sep[1] = 0;
      HMODULE h = ::LoadLibraryA((std::string(path) + fileName).c_str());
      if (h) {
        Attach(h);
        return true;
      }
      QelTrace("CQelLibrary::LoadLibrary hModule == FALSE");
    }
  }
  Attach(SearchSharedFiles(fileName, 0));
  return m_module != nullptr;
}

void CQelLibrary::FreeLibrary() {
  if (m_module) ::FreeLibrary(m_module);
  m_module = nullptr;
}

void CQelLibrary::Attach(HMODULE module) {
  if (module == m_module) return;
  FreeLibrary();
  m_module = module;
}

FARPROC CQelLibrary::GetProcAddress(const char* name) const {
  return m_module && name ? ::GetProcAddress(m_module, name) : nullptr;
}

DWORD CQelLibrary::GetModuleFileName(char* buffer, DWORD size) const {
  return m_module && buffer ? ::GetModuleFileNameA(m_module, buffer, size) : 0;
}

}  // namespace osp
}  // namespace vsl
