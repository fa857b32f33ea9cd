/*
 * Wraps a module handle that is freed on destruction unless Detach has given it up, and reads
 * version texts from the module's file. The version getters first ask for the module's path, then
 * pass it to ReadVersionString.
 */
#include "Library.h"

#include <cstdio>
#include <vector>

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

// With no module held, Windows gives the path of the running program, so the version getters then
// describe that.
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

// A handle already held is kept; the result is 1 either way.
int CLibrary::Attach(HMODULE hModule) {
  if (!m_hModule) m_hModule = hModule;
  return 1;
}

HMODULE CLibrary::Detach() {
  HMODULE h = m_hModule;
  m_hModule = nullptr;
  return h;
}

CQelLibrary::~CQelLibrary() { CLibrary::Free(); }

BOOL ReadVersionString(LPCSTR path, LPCSTR key, LPSTR buffer, DWORD size) {
  if (!path || !key || !buffer || size == 0) return FALSE;
  DWORD handle = 0;
  DWORD blockSize = GetFileVersionInfoSizeA(path, &handle);
  if (blockSize == 0) return FALSE;
  std::vector<char> block(blockSize);
  if (!GetFileVersionInfoA(path, 0, blockSize, block.data())) return FALSE;
  WORD* translation = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) ||
      !translation || length < 4)
    return FALSE;
  char query[128];
  // Uses the first translation listed: language 0x0409 with code page 0x04b0 asks for
  // "\StringFileInfo\040904b0\FileVersion".
  snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\%s", translation[0], translation[1], key);
  char* text = nullptr;
  if (!VerQueryValueA(block.data(), query, reinterpret_cast<void**>(&text), &length) || !text) return FALSE;
  // text points into block, so it must be copied out before returning; longer text is cut to size
  // - 1 characters.
  lstrcpynA(buffer, text, static_cast<int>(size));
  return TRUE;
}
