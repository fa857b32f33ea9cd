/*
 * Holds dynamically loaded libraries: the base class loads and frees the module, while the derived
 * classes supply the path and look up the entry points. Load asks for the path, loads the module
 * and resolves its functions, and undoes the load if resolving fails. The info-log holder builds
 * on this: Start loads the library and opens a log handle, Write uses the handle, and Stop
 * releases it before the module goes. The library is searched for beside the calling module and
 * then in a shared folder taken from the registry.
 */
#include "LibraryHolders.h"

#include <cwchar>

#include "SharedFiles.h"

// Codes that are zero or have the top bit set pass through unchanged; others are wrapped, so error
// 5 becomes 0x80070005.
HRESULT FromSystemError(DWORD error) { return LONG(error) <= 0 ? HRESULT(error) : HRESULT_FROM_WIN32(error); }

CQelDll2::~CQelDll2() { Free(); }

HRESULT CQelDll2::Load() {
  // A second call keeps the loaded module, so one Free is enough however often Load was called.
  if (m_module) return S_OK;
  wchar_t path[MAX_PATH + 1] = {};
  HRESULT hr = GetLibraryPath(path, MAX_PATH);
  if (FAILED(hr)) return hr;
  m_module = LoadSharedFilesLibraryEx(path, nullptr, 0);
  if (!m_module) return FromSystemError(GetLastError());
  hr = ResolveEntryPoints();
  // A module with unresolved functions is not kept, so a non-null m_module means that
  // ResolveEntryPoints succeeded.
  if (FAILED(hr)) Free();
  return hr;
}

void CQelDll2::Free() {
  if (m_module) FreeLibrary(m_module);
  m_module = nullptr;
}

HRESULT CQelDll3::GetLibraryPath(wchar_t* path, DWORD size) {
  // Equal length is refused as well, because the copy needs one more character for the terminator.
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
  // The query may fill at most MAX_PATH characters of the MAX_PATH + 1 buffer, which leaves room
  // for the terminator written below.
  DWORD type = 0, size = MAX_PATH * sizeof(wchar_t);
  LONG rc = RegQueryValueExW(h, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(h);
  if (rc != ERROR_SUCCESS || type != REG_SZ || size < 2) return {};
  // Registry strings may be stored without a terminating zero, so one is always added behind the
  // data.
  value[size / sizeof(wchar_t)] = L'\0';
  return value;
}

bool FileExists(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

template <class Fn>
bool Resolve(HMODULE module, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return fn != nullptr;
}

}  // namespace

std::wstring SharedFilesFolder() {
  // Tries three keys from the most specific to the general one; the later two need a subfolder
  // appended. The result ends in a backslash, or is empty if no key has a value.
  std::wstring folder = MachineString(L"SOFTWARE\\Brenvik Electronics Inc.\\Shared Files", L"");
  if (folder.empty()) {
    folder = MachineString(L"SOFTWARE\\Brenvik Electronics Inc.", L"");
    if (!folder.empty()) folder += L"\\Shared Files";
  }
  if (folder.empty()) {
    folder = MachineString(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", L"ProgramFilesDir");
    if (!folder.empty()) folder += L"\\Brenvik Electronics\\Shared Files\\";
  }
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  return folder;
}

// Stop must run here, while the handle and function pointers still exist; the base destructor then
// finds no module left to free.
CInfoLogDll::~CInfoLogDll() { Stop(); }

HRESULT CInfoLogDll::GetLibraryPath(wchar_t* path, DWORD size) {
  // Beside this library, else in the shared-files folder; else the bare name, which the loader
  // looks up in the shared-files places and the system's safe folders only (never the current
  // folder).
  std::wstring candidate;
  wchar_t self[MAX_PATH + 1] = {};
  DWORD n = GetModuleFileNameW(m_self, self, MAX_PATH);
  // A result of MAX_PATH means that the path was cut off, so it is not used.
  if (n > 0 && n < MAX_PATH) {
    std::wstring folder = self;
    folder.erase(folder.find_last_of(L'\\') + 1);
    if (FileExists(folder + kInfoLogName)) candidate = folder + kInfoLogName;
  }
  if (candidate.empty()) {
    std::wstring shared = SharedFilesFolder();
    if (!shared.empty() && FileExists(shared + kInfoLogName)) candidate = shared + kInfoLogName;
  }
  if (candidate.empty()) candidate = kInfoLogName;
  if (candidate.size() >= size) return HRESULT_FROM_WIN32(ERROR_BUFFER_OVERFLOW);
  wcscpy(path, candidate.c_str());
  return S_OK;
}

HRESULT CInfoLogDll::ResolveEntryPoints() {
  // The chain ends at the first missing function, and Load then frees the module, so no partly
  // resolved library is used.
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
  // Must come before Load, which reaches GetLibraryPath, where m_self locates the folder to search
  // first.
  m_self = self;
  if (FAILED(Load())) return false;
  m_handle = m_create(self);
  if (!m_handle) return false;
  m_setThreadName(m_handle, L"MAIN", 0);
  return true;
}

void CInfoLogDll::Stop() {
  // The release function lives in the module, so it has to be called before Free.
  if (m_handle && m_release) m_release(m_handle);
  m_handle = nullptr;
  Free();
}

void CInfoLogDll::Write(const wchar_t* text) {
  // Without a successful Start there is no handle, and the text is dropped silently.
  if (!m_handle) return;
  m_writeLog(m_handle, text, 1);
}
