/*
 * Finds and loads companion libraries by name. A bare name goes through a walk that builds
 * candidate paths from registry values and shell folders and hands them one at a time to a
 * callback: the loaders' callback tries to load the candidate, the path search's callback tests
 * whether it is a file. The walk ends at the first accepted candidate, and its callers run a last
 * search of their own when there is none. Failed loads go to one process-wide report function.
 * Narrow and wide names have separate walks but share the template that caches shell folders.
 */
#include "shared_files.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <string>

#include "registry_key.h"

namespace {

// Atomic because it may be set on one thread while a load fails on another. Readers load it once
// into a local, so the pointer they tested is the one they call.
std::atomic<LOADLIBRARYERRORREPORT> g_report{nullptr};

const char kSharedFilesKey[] = "SOFTWARE\\Brenvik Electronics Inc.\\Shared Files";
const char kCurrentVersionKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
const int kCsidlProgramFiles = 38;
const int kCsidlProgramFilesCommon = 43;

// A string value of an existing HKLM key, at most MAX_PATH characters; empty when missing, of
// another type or empty.
std::string ReadMachineString(const char* key, const char* name) {
  HKEY h = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return {};
  CRegistryKey owner;
  owner.Attach(h);
  char buffer[MAX_PATH + 1];
  // The size offered is one less than the buffer, which leaves room for the terminator added
  // below. A longer value makes the query fail and so counts as missing.
  DWORD type = 0, size = MAX_PATH;
  if (RegQueryValueExA(h, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return {};
  // Registry strings need not be stored with a terminator, so one is written after the bytes
  // received. If the data had its own, the string simply ends there.
  buffer[size] = '\0';
  return buffer;
}

// The shell's special folder, asked only when the shell library is already in the process. The
// answer is kept: the folder does not move while the process runs, and asking the shell costs a
// look at its whole library each time.
template <class Text, class Fn>
Text CachedShellFolder(int csidl, const char* entry, Text (*ask)(Fn, int)) {
  HMODULE shell = GetModuleHandleA("shell32.dll");
  if (!shell) return {};
  // Each instantiation has its own lock and map, so narrow and wide answers are kept apart.
  static std::mutex lock;
  static std::map<int, Text> known;
  {
    std::lock_guard<std::mutex> guard(lock);
    auto it = known.find(csidl);
    if (it != known.end()) return it->second;
  }
  // The lock is not held while the shell is asked. Two threads may both miss and ask for the same
  // folder; the second store then just overwrites the first.
  auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(shell, entry)));
  if (!fn) return {};
  Text folder = ask(fn, csidl);
  // A failed or empty answer is not cached, so a later call asks again.
  if (folder.empty()) return folder;
  std::lock_guard<std::mutex> guard(lock);
  known[csidl] = folder;
  return folder;
}

using ShellPathA = BOOL(WINAPI*)(HWND, LPSTR, int, BOOL);
using ShellPathW = BOOL(WINAPI*)(HWND, LPWSTR, int, BOOL);

std::string AskShellA(ShellPathA fn, int csidl) {
  char buffer[MAX_PATH + 1] = {};
  // The final FALSE tells the shell not to create the folder when it does not exist.
  return fn(nullptr, buffer, csidl, FALSE) ? std::string(buffer) : std::string();
}

std::wstring AskShellW(ShellPathW fn, int csidl) {
  wchar_t buffer[MAX_PATH + 1] = {};
  return fn(nullptr, buffer, csidl, FALSE) ? std::wstring(buffer) : std::wstring();
}

std::string ShellFolder(int csidl) { return CachedShellFolder(csidl, "SHGetSpecialFolderPathA", &AskShellA); }

// Walks the maker's folders for a bare name in search order (the value named like the file, the
// key's default folder, program files, common files), offering each candidate path to `take`
// until it accepts one.
template <class Take>
bool WalkSharedFolders(LPCSTR name, Take take) {
  std::string stored = ReadMachineString(kSharedFilesKey, name);
  // This value holds a complete path, so nothing is appended to it. Paths of MAX_PATH characters
  // or more are passed over here and in inFolder.
  if (!stored.empty() && stored.size() < MAX_PATH && take(stored)) return true;
  // Joins folder, tail and name, adding a backslash only when the folder lacks one: "C:\Files",
  // "X\" and "a.dll" give "C:\Files\X\a.dll". An empty folder means the source had no answer and
  // is skipped, which also keeps back() valid.
  auto inFolder = [&](const std::string& folder, const char* tail) {
    if (folder.empty()) return false;
    std::string path = folder;
    if (path.back() != '\\') path += '\\';
    path += tail;
    path += name;
    return path.size() < MAX_PATH && take(path);
  };
  if (inFolder(ReadMachineString(kSharedFilesKey, ""), "")) return true;
  const char* sharedTail = "Brenvik Electronics\\Shared Files\\";
  if (inFolder(ShellFolder(kCsidlProgramFiles), sharedTail)) return true;
  // Covers the case where the shell gave no folder, and also runs when its candidate was declined.
  // If both sources name the same folder, `take` sees the same path twice.
  if (inFolder(ReadMachineString(kCurrentVersionKey, "ProgramFilesDir"), sharedTail)) return true;
  const char* commonTail = "Brenvik Electronics\\";
  if (inFolder(ShellFolder(kCsidlProgramFilesCommon), commonTail)) return true;
  return inFolder(ReadMachineString(kCurrentVersionKey, "CommonFilesDir"), commonTail);
}

// The wide forms of the above, for wide names.
std::wstring ReadMachineStringW(const wchar_t* key, const wchar_t* name) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return {};
  CRegistryKey owner;
  owner.Attach(h);
  wchar_t buffer[MAX_PATH + 1];
  DWORD type = 0, size = MAX_PATH * sizeof(wchar_t);
  if (RegQueryValueExW(h, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return {};
  // The size comes back in bytes, so it is halved to get an index. The largest accepted value, 520
  // bytes, gives index 260, the last element of the buffer.
  buffer[size / sizeof(wchar_t)] = L'\0';
  return buffer;
}

std::wstring ShellFolderW(int csidl) { return CachedShellFolder(csidl, "SHGetSpecialFolderPathW", &AskShellW); }

// Keeps the same order of places as WalkSharedFolders; a change to one belongs in the other too,
// or narrow and wide names would resolve differently.
template <class Take>
bool WalkSharedFoldersW(LPCWSTR name, Take take) {
  const wchar_t* sharedKey = L"SOFTWARE\\Brenvik Electronics Inc.\\Shared Files";
  const wchar_t* versionKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
  std::wstring stored = ReadMachineStringW(sharedKey, name);
  if (!stored.empty() && stored.size() < MAX_PATH && take(stored)) return true;
  auto inFolder = [&](const std::wstring& folder, const wchar_t* tail) {
    if (folder.empty()) return false;
    std::wstring path = folder;
    if (path.back() != L'\\') path += L'\\';
    path += tail;
    path += name;
    return path.size() < MAX_PATH && take(path);
  };
  if (inFolder(ReadMachineStringW(sharedKey, L""), L"")) return true;
  const wchar_t* sharedTail = L"Brenvik Electronics\\Shared Files\\";
  if (inFolder(ShellFolderW(kCsidlProgramFiles), sharedTail)) return true;
  if (inFolder(ReadMachineStringW(versionKey, L"ProgramFilesDir"), sharedTail)) return true;
  const wchar_t* commonTail = L"Brenvik Electronics\\";
  if (inFolder(ShellFolderW(kCsidlProgramFilesCommon), commonTail)) return true;
  return inFolder(ReadMachineStringW(versionKey, L"CommonFilesDir"), commonTail);
}

HMODULE LoadLibraryExWWithReport(LPCWSTR path, HANDLE file, DWORD flags) {
  HMODULE h = LoadLibraryExW(path, file, flags);
  if (!h) {
    // Saved at once, because the conversion and the report function may change the thread's last
    // error; it is put back before returning.
    DWORD error = GetLastError();
    if (LOADLIBRARYERRORREPORT report = g_report.load()) {
      char narrow[MAX_PATH * 2] = {};
      WideCharToMultiByte(CP_ACP, 0, path ? path : L"", -1, narrow, sizeof narrow - 1, nullptr, nullptr);
      char text[MAX_PATH * 2 + 64];
      snprintf(text, sizeof text, "Failed to load \"%s\". Error %lu", narrow, static_cast<unsigned long>(error));
      report(text);
    }
    SetLastError(error);
  }
  return h;
}

std::string ModuleFolder(HMODULE module) {
  char path[MAX_PATH + 1] = {};
  DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
  // A result of MAX_PATH means the path was cut, so it is treated as unknown. A null module stands
  // for the program itself.
  if (n == 0 || n >= MAX_PATH) return {};
  char* slash = std::strrchr(path, '\\');
  // The backslash is kept, so "C:\App\x.exe" gives "C:\App\" and a name can be appended directly.
  return slash ? std::string(path, size_t(slash - path + 1)) : std::string();
}

bool IsFile(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

void SetLoadLibraryErrorReport(LOADLIBRARYERRORREPORT report) { g_report = report; }

HMODULE LoadLibraryExWithReport(LPCSTR path, HANDLE file, DWORD flags) {
  HMODULE h = LoadLibraryExA(path, file, flags);
  if (!h) {
    DWORD error = GetLastError();
    if (LOADLIBRARYERRORREPORT report = g_report.load()) {
      char text[MAX_PATH + 64];
      snprintf(text, sizeof text, "Failed to load \"%s\". Error %lu", path ? path : "",
               static_cast<unsigned long>(error));
      report(text);
    }
    SetLastError(error);
  }
  return h;
}

HMODULE LoadSharedFilesLibraryEx(LPCSTR name, HANDLE file, DWORD flags) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (std::strchr(name, '\\')) return LoadLibraryExWithReport(name, file, flags);

  HMODULE h = nullptr;
  // The walk's result is not needed, since `h` records success. Each candidate that fails to load
  // is reported, even if a later one succeeds.
  WalkSharedFolders(name, [&](const std::string& path) {
    h = LoadLibraryExWithReport(path.c_str(), file, flags);
    return h != nullptr;
  });
  if (!h) {
    // The bare name: the program's folder and the system folders, never the current folder.
    DWORD safe = (flags & ~static_cast<DWORD>(LOAD_WITH_ALTERED_SEARCH_PATH)) | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
    // LOAD_WITH_ALTERED_SEARCH_PATH was masked out because LoadLibraryEx does not allow it
    // together with the LOAD_LIBRARY_SEARCH flags. If this load fails too, its error is the one
    // the caller sees.
    h = LoadLibraryExWithReport(name, file, safe);
  }
  return h;
}

HMODULE LoadSharedFilesLibraryEx(LPCWSTR name, HANDLE file, DWORD flags) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (std::wcschr(name, L'\\')) return LoadLibraryExWWithReport(name, file, flags);

  HMODULE h = nullptr;
  WalkSharedFoldersW(name, [&](const std::wstring& path) {
    h = LoadLibraryExWWithReport(path.c_str(), file, flags);
    return h != nullptr;
  });
  if (!h) {
    // The bare name: the program's folder and the system folders, never the current folder.
    DWORD safe = (flags & ~static_cast<DWORD>(LOAD_WITH_ALTERED_SEARCH_PATH)) | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
    h = LoadLibraryExWWithReport(name, file, safe);
  }
  return h;
}

DWORD SearchSharedFilesPath(LPCSTR name, HMODULE module, LPSTR path, DWORD size) {
  if (!name || !*name || !path || size == 0) return 0;
  std::string found;
  // Accepts a candidate only if it exists and is not a folder; nothing is loaded here.
  auto take = [&](const std::string& candidate) {
    if (!IsFile(candidate)) return false;
    found = candidate;
    return true;
  };
  if (std::strchr(name, '\\')) {
    take(name);
  } else {
    std::string folder = module ? ModuleFolder(module) : std::string();
    // Evaluated left to right: the module's folder, then the shared places, and the block below
    // only when both found nothing.
    if (!(!folder.empty() && take(folder + name)) && !WalkSharedFolders(name, take)) {
      // The standard search without the current folder or PATH: the program's folder, then
      // the system folders.
      char system[MAX_PATH + 1] = {}, windows[MAX_PATH + 1] = {};
      GetSystemDirectoryA(system, MAX_PATH);
      GetWindowsDirectoryA(windows, MAX_PATH);
      for (const std::string& dir : {ModuleFolder(nullptr), std::string(system), std::string(windows)}) {
        // Without this test an empty folder would turn into "\name", a path at the root of the
        // current drive.
        if (dir.empty()) continue;
        std::string candidate = dir;
        if (candidate.back() != '\\') candidate += '\\';
        if (take(candidate + name)) break;
      }
    }
  }
  // The terminator must fit as well: a 10-character path needs a size of at least 11. On failure
  // the caller's buffer is left untouched.
  if (found.empty() || found.size() >= size) return 0;
  std::memcpy(path, found.c_str(), found.size() + 1);
  return DWORD(found.size());
}
