/*
 * Loads a library module and holds its handle until it is freed or replaced. LoadLibrary tries the
 * folder of the given module, then falls through to the shared-files search on any failure, and
 * both results go through Attach, which frees the module held before.
 */
#include "qel_library.h"

#include <cstdint>
#include <cstring>

#include "qel_trace.h"
#include "shared_files.h"

namespace vsl {

bool CQelLibrary::LoadLibrary(HMODULE module, const char* name) {
  QelTrace("CQelLibrary::LoadLibrary start, hModue = %08x, szLibFileName = %s",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(module)), name ? name : "");
  if (!name || !*name) return false;
  if (module && !std::strchr(name, '\\')) {
    char path[MAX_PATH + 1] = {};
    DWORD n = ::GetModuleFileNameA(module, path, MAX_PATH);
    // A return value equal to the buffer size means the path was cut off, so it is not used.
    if (n == 0 || n >= MAX_PATH) {
      QelTrace("CQelLibrary::LoadLibrary GetMoudleFileName failed, hModule is %08x",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(module)));
    } else if (char* sep = std::strrchr(path, '\\'); !sep) {
      QelTrace("CQelLibrary::LoadLibrary lpLastPathSep == NULL");
    } else {
      sep[1] = 0;
      if (std::strlen(path) + std::strlen(name) > MAX_PATH - 1) {
        QelTrace("CQelLibrary::LoadLibrary MAX_PATH < lstrlen(szLibFileName) + lstrlen( lpModulePath )");
      } else {
        std::strcat(path, name);
        if (HMODULE h = ::LoadLibraryA(path)) {
          Attach(h);
          return true;
        }
        QelTrace("CQelLibrary::LoadLibrary hModule == FALSE");
      }
    }
  }
  // A null result is attached too, so after a failed load no earlier module stays held.
  Attach(LoadSharedFilesLibraryEx(name, nullptr, 0));
  return m_module != nullptr;
}

void CQelLibrary::FreeLibrary() {
  if (m_module) ::FreeLibrary(m_module);
  m_module = nullptr;
}

void CQelLibrary::Attach(HMODULE module) {
  // Without this test, attaching the handle already held would free it and then keep it.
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

}  // namespace vsl
