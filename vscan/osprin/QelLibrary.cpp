/*
 * Holds one DLL handle at a time and gives it up when another takes its place or the object goes
 * away. LoadLibrary obtains a handle and passes it to Attach, which stores it; the lookups answer
 * null or 0 while nothing is held.
 */
#include "QelLibrary.h"

#include <cstdio>
#include <cstring>

#include "QelTrace.h"
#include "SharedFiles.h"

namespace vsl {
namespace osp {

bool CQelLibrary::LoadLibrary(HMODULE module, const char* fileName) {
  QelTrace("CQelLibrary::LoadLibrary start, hModue = %08x, szLibFileName = %s", unsigned(uintptr_t(module)),
           fileName ? fileName : "");
  if (!fileName) return false;
  if (module && !std::strchr(fileName, '\\')) {
    char path[MAX_PATH + 1] = {0};
    DWORD n = ::GetModuleFileNameA(module, path, MAX_PATH);
    char* sep = n ? std::strrchr(path, '\\') : nullptr;
    // A result of MAX_PATH means the path was cut off, so its folder cannot be relied on and the
    // shared-files search takes over.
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
  // A failed search attaches null, which also frees the library held before.
  Attach(LoadSharedFilesLibraryEx(fileName, nullptr, 0));
  return m_module != nullptr;
}

void CQelLibrary::FreeLibrary() {
  if (m_module) ::FreeLibrary(m_module);
  m_module = nullptr;
}

void CQelLibrary::Attach(HMODULE module) {
  // Without this check the handle would be freed and then kept.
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
