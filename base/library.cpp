/*
 * Keeps one module handle and releases it when the owner is destroyed. Load, Attach and
 * LoadBesideModule fill the same m_hModule that GetProc and the version queries use, and Detach
 * gives it up without unloading. The version queries first turn the handle into a path, then read
 * the version block from the file on disk.
 */
#include "library.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "shared_files.h"

CLibrary::~CLibrary() { CLibrary::Free(); }

HMODULE CLibrary::Load(LPCSTR fileName) {
  m_hModule = LoadLibraryA(fileName);
  return m_hModule;
}

void CLibrary::Free() {
  if (m_hModule) FreeLibrary(m_hModule);
  m_hModule = nullptr;
}

FARPROC CLibrary::GetProc(LPCSTR name) { return m_hModule ? GetProcAddress(m_hModule, name) : nullptr; }

DWORD CLibrary::GetFileName(LPSTR buffer, DWORD size) { return GetModuleFileNameA(m_hModule, buffer, size); }

BOOL CLibrary::GetFileVersion(LPSTR buffer, DWORD size) {
  char path[MAX_PATH] = {};
  if (!GetFileName(path, MAX_PATH)) return FALSE;
  return ReadVersionString(path, "FileVersion", buffer, size);
}

BOOL CLibrary::GetLegalCopyright(LPSTR buffer, DWORD size) {
  char path[MAX_PATH] = {};
  if (!GetFileName(path, MAX_PATH)) return FALSE;
  return ReadVersionString(path, "LegalCopyright", buffer, size);
}

int CLibrary::Attach(HMODULE hModule) {
  // A handle that is not taken stays the caller's to release.
  if (!m_hModule) m_hModule = hModule;
  return 1;
}

HMODULE CLibrary::Detach() {
  HMODULE h = m_hModule;
  m_hModule = nullptr;
  return h;
}

// Free clears the handle, so the second call from the base destructor does nothing.
CQelLibrary::~CQelLibrary() { CLibrary::Free(); }

HMODULE CQelLibrary::LoadBesideModule(HMODULE module, LPCSTR name) {
  if (!name) return nullptr;
  HMODULE handle = nullptr;
  if (module && !std::strchr(name, '\\')) {
    char path[MAX_PATH + 1] = {};
    DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
      char* slash = std::strrchr(path, '\\');
      // For "C:\App\main.dll" the last backslash is at 6, so 7 characters are kept and the name is
      // written after them.
      size_t folder = slash ? size_t(slash - path + 1) : 0;
      if (folder + std::strlen(name) <= 259) {
        std::memcpy(path + folder, name, std::strlen(name) + 1);
        handle = LoadLibraryA(path);
      }
    }
  }
  if (!handle) handle = LoadSharedFilesLibraryEx(name, nullptr, 0);
  if (handle) {
    // The old module is released only after the new one has loaded, so a failed load keeps it
    // usable.
    Free();
    m_hModule = handle;
  }
  return handle;
}

BOOL ReadVersionString(LPCSTR path, LPCSTR key, LPSTR buffer, DWORD size) {
  if (!path || !key || !buffer || size == 0) return FALSE;
  DWORD handle = 0;
  DWORD blockSize = GetFileVersionInfoSizeA(path, &handle);
  if (blockSize == 0) return FALSE;
  std::vector<char> block(blockSize);
  if (!GetFileVersionInfoA(path, 0, blockSize, block.data())) return FALSE;
  WORD* translation = nullptr;
  UINT length = 0;
  // The first entry is two 16-bit words, language and code page, hence the minimum of 4 bytes. The
  // words 0x0409 and 0x04B0 give the block name "040904b0".
  if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) ||
      !translation || length < 4)
    return FALSE;
  char query[128];
  snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\%s", translation[0], translation[1], key);
  char* text = nullptr;
  if (!VerQueryValueA(block.data(), query, reinterpret_cast<void**>(&text), &length) || !text) return FALSE;
  // The text lies inside the block, which is freed on return, so it has to be copied.
  lstrcpynA(buffer, text, static_cast<int>(size));
  return TRUE;
}
