/*
 * Loads the JPEG library in the constructor, looks its entry points up on request and frees it in
 * the destructor. A pointer from GetSave or GetRead is therefore usable only while the object
 * lives.
 */
#include "qel_jpeg_library.h"

#include <cstring>

#include "shared_files.h"

namespace {

const char kLibraryName[] = "qeljpeg.dll";

HMODULE LoadFromOwnFolder() {
  HMODULE self = nullptr;
  // The function's own address identifies the module containing this code, which may be a DLL
  // rather than the program. The reference count is left unchanged, so self needs no FreeLibrary.
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&LoadFromOwnFolder), &self)) {
    return nullptr;
  }
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(self, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return nullptr;
  char* slash = std::strrchr(path, '\\');
  if (!slash) return nullptr;
  size_t folder = size_t(slash - path) + 1;
  if (folder + sizeof kLibraryName > MAX_PATH) return nullptr;  // the whole path stays under 260
  // sizeof counts the terminator, so the copy also ends the path.
  std::memcpy(slash + 1, kLibraryName, sizeof kLibraryName);
  return LoadLibraryA(path);
}

}  // namespace

CQelJpegLibrary::CQelJpegLibrary() : m_module(LoadFromOwnFolder()) {
  if (!m_module) m_module = LoadSharedFilesLibraryEx(kLibraryName, nullptr, 0);
}

CQelJpegLibrary::~CQelJpegLibrary() {
  if (m_module) FreeLibrary(m_module);
}

QELJPEG_SAVE CQelJpegLibrary::GetSave() const {
  return m_module ? reinterpret_cast<QELJPEG_SAVE>(GetProcAddress(m_module, "save_JPEGA")) : nullptr;
}

QELJPEG_READ CQelJpegLibrary::GetRead() const {
  return m_module ? reinterpret_cast<QELJPEG_READ>(GetProcAddress(m_module, "read_JPEG_fileA")) : nullptr;
}
