// Holders of the outside libraries KTS1CPL loads at run time: the library's path comes from the
// subclass, the entry points are resolved after loading.
#pragma once
#include <windows.h>

#include <string>

// HRESULT_FROM_WIN32 of a system error; a non-positive one as it is.
HRESULT FromSystemError(DWORD error);

class CQelDll2 {
 public:
  virtual ~CQelDll2();
  // Loads the library (through the shared-files search for a bare name) and resolves its entry
  // points; nothing when it is loaded already. 0 on success.
  HRESULT Load();
  void Free();
  HMODULE Module() const { return m_module; }

 protected:
  virtual HRESULT ResolveEntryPoints() = 0;
  // The path into the caller's buffer of `size` characters.
  virtual HRESULT GetLibraryPath(wchar_t* path, DWORD size) = 0;
  HMODULE m_module = nullptr;
};

// The same for a subclass that keeps its path.
class CQelDll3 : public CQelDll2 {
 protected:
  explicit CQelDll3(std::wstring path = std::wstring()) : m_path(std::move(path)) {}
  HRESULT GetLibraryPath(wchar_t* path, DWORD size) override;
  std::wstring m_path;
};

// The info-log library: nine entry points, all required, and the module's info handle.
class CInfoLogDll : public CQelDll2 {
 public:
  ~CInfoLogDll() override;
  // Loads the library, makes the handle for `self` and names this thread "MAIN"; false when
  // logging stays off.
  bool Start(HMODULE self);
  void Stop();
  bool On() const { return m_handle != nullptr; }
  // The level question (a level word with bit 30 set): true when that level is on.
  bool LevelOn(DWORD question) const { return m_handle && m_writeLog(m_handle, nullptr, question) != 0; }
  // One line at level 1.
  void Write(const wchar_t* text);

 protected:
  HRESULT ResolveEntryPoints() override;
  HRESULT GetLibraryPath(wchar_t* path, DWORD size) override;

 private:
  HMODULE m_self = nullptr;
  HANDLE m_handle = nullptr;
  HANDLE(__stdcall* m_create)(HMODULE) = nullptr;
  void(__stdcall* m_release)(HANDLE) = nullptr;
  BOOL(__stdcall* m_removeThreadName)(HANDLE, DWORD) = nullptr;
  int(__stdcall* m_showDialog)(HANDLE, HWND) = nullptr;
  int(__stdcall* m_writeLog)(HANDLE, LPCWSTR, DWORD) = nullptr;
  DWORD(__stdcall* m_getLogPath)(HANDLE, LPWSTR, DWORD) = nullptr;
  BOOL(__stdcall* m_setThreadName)(HANDLE, LPCWSTR, DWORD) = nullptr;
  DWORD(__stdcall* m_getThreadName)(HANDLE, LPWSTR, DWORD) = nullptr;
  BOOL(__stdcall* m_registerModule)(HANDLE, LPCWSTR) = nullptr;
};

// The maker's shared-files folder with a trailing backslash, or empty.
std::wstring SharedFilesFolder();

// The localiser: carried in this library's resources with its translation table, written into a
// folder made new for the page, loaded from there, and removed with the folder when the page goes.
// Its ten entry points are all optional.
class CLocDll : public CQelDll3 {
 public:
  ~CLocDll() override;
  // Extracts "VDXLOC64" and "CHTLOC" of `self` into a new folder, loads the library only when it
  // was written there completely, and adds the table when that was written too. False when the
  // library is not loaded.
  bool Create(HMODULE self, void (*log)(const wchar_t* line));
  // The text's translation, or null.
  const wchar_t* Lookup(const wchar_t* text) const;
  // The localiser's locale, or 0 without the entry point.
  bool Locale(LCID* locale) const;

 protected:
  HRESULT ResolveEntryPoints() override;

 private:
  void Remove();
  std::wstring m_folder;
  std::wstring m_table;
  int(__stdcall* m_setLocale)(int) = nullptr;
  int(__stdcall* m_getLocale)() = nullptr;
  void(__stdcall* m_addFileA)(const char*) = nullptr;
  void(__stdcall* m_addFileW)(const wchar_t*) = nullptr;
  void(__stdcall* m_clearFiles)() = nullptr;
  void*(__stdcall* m_lookupAW)(const char*, int*) = nullptr;
  void*(__stdcall* m_lookupWW)(const wchar_t*, int*) = nullptr;
  void*(__stdcall* m_a2w)(wchar_t*, const char*, int) = nullptr;
  void*(__stdcall* m_w2a)(char*, void*, int) = nullptr;
  void(__stdcall* m_dialog)(HWND) = nullptr;
};
