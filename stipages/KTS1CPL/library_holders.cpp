/*
 * Loads helper libraries at run time and binds their functions by name. A common base does the
 * loading and freeing; the derived holders decide where the file comes from and which functions
 * must exist. The info-log holder searches for an installed library and needs all its functions.
 * The localiser holder instead writes a library and a text table from this module's resources into
 * a new temporary folder, loads the library from there and deletes everything again in Remove.
 * Function pointers are usable only while the module is loaded, so the calls are guarded by the
 * handle or the module.
 */
#include "library_holders.h"

#include <cstdio>
#include <cwchar>

#include "shared_files.h"

// Turns a system error into an HRESULT: 2 becomes 0x80070002, while 0 and values with the top bit
// set are returned as they are.
HRESULT FromSystemError(DWORD error) { return LONG(error) <= 0 ? HRESULT(error) : HRESULT_FROM_WIN32(error); }

CQelDll2::~CQelDll2() { Free(); }

HRESULT CQelDll2::Load() {
  if (m_module) return S_OK;
  wchar_t path[MAX_PATH + 1] = {};
  HRESULT hr = GetLibraryPath(path, MAX_PATH);
  if (FAILED(hr)) return hr;
  m_module = LoadSharedFilesLibraryEx(path, nullptr, 0);
  if (!m_module) return FromSystemError(GetLastError());
  hr = ResolveEntryPoints();
  // Resolving decides whether the load counts; on failure the module is released and a later Load
  // starts afresh.
  if (FAILED(hr)) Free();
  return hr;
}

void CQelDll2::Free() {
  if (m_module) FreeLibrary(m_module);
  m_module = nullptr;
}

HRESULT CQelDll3::GetLibraryPath(wchar_t* path, DWORD size) {
  // The path must be shorter than size, since wcscpy also writes the terminator.
  if (m_path.empty() || m_path.size() >= size) return E_INVALIDARG;
  wcscpy(path, m_path.c_str());
  return S_OK;
}

namespace {

const wchar_t kInfoLogName[] = L"qelinfolog.dll";

// A string value of an existing HKLM key, at least 2 bytes long; empty otherwise.
std::wstring MachineString(const wchar_t* key, const wchar_t* name) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return {};
  wchar_t value[MAX_PATH + 1] = {};
  // The size is in bytes and one character below the buffer, so the index used for the terminator
  // is at most MAX_PATH.
  DWORD type = 0, size = MAX_PATH * sizeof(wchar_t);
  LONG rc = RegQueryValueExW(h, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(h);
  if (rc != ERROR_SUCCESS || type != REG_SZ || size < 2) return {};
  value[size / sizeof(wchar_t)] = L'\0';
  return value;
}

bool FileExists(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

template <class Fn>
bool Resolve(HMODULE module, const char* name, Fn& fn) {
  // The cast goes through void* because GetProcAddress returns a general function pointer type; a
  // missing export gives null and false.
  fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return fn != nullptr;
}

}  // namespace

std::wstring SharedFilesFolder() {
  std::wstring folder = MachineString(L"SOFTWARE\\Brenvik Electronics Inc.\\Shared Files", L"");
  if (folder.empty()) {
    folder = MachineString(L"SOFTWARE\\Brenvik Electronics Inc.", L"");
    if (!folder.empty()) folder += L"\\Shared Files";
  }
  if (folder.empty()) {
    folder = MachineString(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", L"ProgramFilesDir");
    if (!folder.empty()) folder += L"\\Brenvik Electronics\\Shared Files\\";
  }
  // Callers append a file name directly, so the folder must end in a backslash. An empty result
  // stays empty and means that no folder is known.
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  return folder;
}

CInfoLogDll::~CInfoLogDll() { Stop(); }

HRESULT CInfoLogDll::GetLibraryPath(wchar_t* path, DWORD size) {
  // Beside this library, else in the shared-files folder; else the bare name, which the loader
  // looks up in the shared-files places and the system's safe folders only (never the current
  // folder).
  std::wstring candidate;
  wchar_t self[MAX_PATH + 1] = {};
  DWORD n = GetModuleFileNameW(m_self, self, MAX_PATH);
  if (n > 0 && n < MAX_PATH) {
    std::wstring folder = self;
    // Cuts behind the last backslash: C:\A\page.dll becomes C:\A\.
    folder.erase(folder.find_last_of(L'\\') + 1);
    if (FileExists(folder + kInfoLogName)) candidate = folder + kInfoLogName;
  }
  if (candidate.empty()) {
    std::wstring shared = SharedFilesFolder();
    if (!shared.empty() && FileExists(shared + kInfoLogName)) candidate = shared + kInfoLogName;
  }
  if (candidate.empty()) candidate = kInfoLogName;
  // The length must leave room for the terminator in a buffer of size characters.
  if (candidate.size() >= size) return HRESULT_FROM_WIN32(ERROR_BUFFER_OVERFLOW);
  wcscpy(path, candidate.c_str());
  return S_OK;
}

HRESULT CInfoLogDll::ResolveEntryPoints() {
  bool all = Resolve(m_module, "QelInfoCreateInfoHandle", m_create) &&
             Resolve(m_module, "QelInfoReleaseInfoHandle", m_release) &&
             Resolve(m_module, "QelInfoRemoveThreadName", m_removeThreadName) &&
             Resolve(m_module, "QelInfoShowDialog", m_showDialog) &&
             Resolve(m_module, "QelInfoWriteLogW", m_writeLog) &&
             Resolve(m_module, "QelInfoGetLogPathW", m_getLogPath) &&
             Resolve(m_module, "QelInfoSetThreadNameW", m_setThreadName) &&
             Resolve(m_module, "QelInfoGetThreadNameW", m_getThreadName) &&
             Resolve(m_module, "QelInfoRegisterModuleW", m_registerModule);
  return all ? S_OK : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
}

bool CInfoLogDll::Start(HMODULE self) {
  // GetLibraryPath, called through Load, needs m_self to find the folder of this module.
  m_self = self;
  if (FAILED(Load())) return false;
  m_handle = m_create(self);
  // The library remains loaded without a handle in this case; Stop or the destructor frees it, and
  // Write does nothing.
  if (!m_handle) return false;
  m_setThreadName(m_handle, L"MAIN", 0);
  return true;
}

void CInfoLogDll::Stop() {
  // Handle first, module second: after Free the release function would no longer be mapped.
  if (m_handle && m_release) m_release(m_handle);
  m_handle = nullptr;
  Free();
}

void CInfoLogDll::Write(const wchar_t* text) {
  if (!m_handle) return;
  m_writeLog(m_handle, text, 1);
}

namespace {

// Writes a resource of type "CTRL" into a new file; false unless all of it was written.
bool ExtractResource(HMODULE module, const wchar_t* name, const std::wstring& path) {
  HRSRC found = FindResourceW(module, name, L"CTRL");
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const void* data = loaded ? LockResource(loaded) : nullptr;
  const DWORD size = found ? SizeofResource(module, found) : 0;
  if (!data || size == 0) return false;
  // CREATE_NEW fails if the file exists, so a file already at that path is neither overwritten
  // nor, as the function returns here, deleted.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_ARCHIVE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(file, data, size, &written, nullptr) && written == size;
  // CloseHandle stands first so that it runs even if the write failed; its own failure also
  // counts.
  ok = CloseHandle(file) && ok;
  // Deletes an incomplete file, and only after the handle is closed, since the file was opened
  // without sharing.
  if (!ok) DeleteFileW(path.c_str());
  return ok;
}

// A folder made new under the temporary folder (empty when none could be made).
std::wstring NewFolder() {
  wchar_t temp[MAX_PATH + 1] = {};
  DWORD n = GetTempPathW(MAX_PATH, temp);
  // Zero means failure. The folder name takes 25 characters, so the temporary path must leave
  // space behind it.
  if (n == 0 || n > MAX_PATH - 32) return {};
  static LONG counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    wchar_t name[48];
    // Joins the process id with a value mixed from the tick count and a counter, so that attempts
    // within the same tick still get different names.
    swprintf(name, 48, L"KTS1CPL-%08lX-%08lX", GetCurrentProcessId(),
             (unsigned long)(GetTickCount() ^ (InterlockedIncrement(&counter) * 0x9E3779B1u)));
    std::wstring folder = std::wstring(temp) + name;
    // CreateDirectoryW fails for an existing name, so success means the folder was made by this
    // call. Otherwise another name is tried, up to 100 times.
    if (CreateDirectoryW(folder.c_str(), nullptr)) return folder + L"\\";
  }
  return {};
}

}  // namespace

CLocDll::~CLocDll() { Remove(); }

bool CLocDll::Create(HMODULE self, void (*log)(const wchar_t* line)) {
  // Clears what an earlier call left behind, so Create can be repeated without losing track of its
  // files.
  Remove();
  m_folder = NewFolder();
  if (m_folder.empty()) return false;
  const std::wstring library = m_folder + L"vdxloc64.dll", table = m_folder + L"cht.loc";
  const bool libraryWritten = ExtractResource(self, L"VDXLOC64", library);
  if (!libraryWritten && log) log(L"fail in extracting Vdxloc.dll");
  const bool tableWritten = ExtractResource(self, L"CHTLOC", table);
  if (!tableWritten && log) log(L"fail in extracting cht.loc");
  // Recorded before the library is checked, so that Remove deletes the table even when this
  // function returns false below. A missing table alone is not a failure.
  if (tableWritten) m_table = table;
  if (!libraryWritten) return false;
  // Must be set before Load, which takes the file name from it; Remove needs it as well to delete
  // the file if loading fails.
  m_path = library;
  if (FAILED(Load())) return false;
  if (m_addFileW && tableWritten) m_addFileW(table.c_str());
  return true;
}

// The order matters: a loaded library file cannot be deleted, so Free comes before its deletion,
// and RemoveDirectoryW needs an empty folder, so it comes last. Each path is cleared afterwards,
// which makes a repeated call do nothing.
void CLocDll::Remove() {
  if (!m_table.empty()) DeleteFileW(m_table.c_str());
  m_table.clear();
  Free();
  if (!m_path.empty()) DeleteFileW(m_path.c_str());
  m_path.clear();
  if (!m_folder.empty()) RemoveDirectoryW(m_folder.c_str());
  m_folder.clear();
}

HRESULT CLocDll::ResolveEntryPoints() {
  // The results are ignored: a missing function leaves its pointer null and Load still succeeds,
  // so each use has to test its pointer first.
  Resolve(m_module, "QelLocalizeSetLocale", m_setLocale);
  Resolve(m_module, "QelLocalizeGetLocale", m_getLocale);
  Resolve(m_module, "QelLocalizeAddFileA", m_addFileA);
  Resolve(m_module, "QelLocalizeAddFileW", m_addFileW);
  Resolve(m_module, "QelLocalizeClearFiles", m_clearFiles);
  Resolve(m_module, "QelLocalizeLookupAW", m_lookupAW);
  Resolve(m_module, "QelLocalizeLookupWW", m_lookupWW);
  Resolve(m_module, "QelLocalizeA2W", m_a2w);
  Resolve(m_module, "QelLocalizeW2A", m_w2a);
  Resolve(m_module, "QelLocalizeDialog", m_dialog);
  return S_OK;
}

const wchar_t* CLocDll::Lookup(const wchar_t* text) const {
  // The module is tested as well as the pointer, because Free clears only the module and leaves
  // the function pointers set.
  if (!m_module || !m_lookupWW || !text) return nullptr;
  int size = 0;
  // The size is required by the call but not used. Null is returned when no lookup is possible, so
  // the caller must keep its own text for that case.
  return static_cast<const wchar_t*>(m_lookupWW(text, &size));
}

bool CLocDll::Locale(LCID* locale) const {
  // On false the caller's locale variable is left unchanged.
  if (!m_module || !m_getLocale) return false;
  *locale = LCID(m_getLocale());
  return true;
}
