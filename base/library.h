// Owner of one loaded module, with the version texts of its version block.
#pragma once
#include <windows.h>

class CLibrary {
 public:
  CLibrary() : m_hModule(nullptr) {}
  virtual ~CLibrary();
  CLibrary(const CLibrary&) = delete;
  CLibrary& operator=(const CLibrary&) = delete;

  virtual HMODULE Load(LPCSTR fileName);
  virtual void Free();
  virtual FARPROC GetProc(LPCSTR name);
  // Path of the held module (of the program when none is held); its length.
  virtual DWORD GetFileName(LPSTR buffer, DWORD size);
  virtual BOOL GetFileVersion(LPSTR buffer, DWORD size);
  virtual BOOL GetLegalCopyright(LPSTR buffer, DWORD size);
  // Takes the handle only when none is held.
  virtual int Attach(HMODULE hModule);
  virtual HMODULE Detach();

  HMODULE GetHandle() const { return m_hModule; }

 protected:
  HMODULE m_hModule;
};

class CQelLibrary : public CLibrary {
 public:
  ~CQelLibrary() override;
  // Loads a library by bare name from the folder of `module` (when folder and name together are
  // at most 259 characters), else, and for a name with a backslash or without a module, through
  // LoadSharedFilesLibraryEx. The handle is kept.
  HMODULE LoadBesideModule(HMODULE module, LPCSTR name);
};

// The text `key` ("FileVersion", "LegalCopyright", ...) of the first translation in the version
// block of the file at `path`, copied into the buffer (cut to its size, always terminated).
// False, with the buffer untouched, when there is no version block or no such text.
BOOL ReadVersionString(LPCSTR path, LPCSTR key, LPSTR buffer, DWORD size);
