/*
 * Finds and loads a shared library by trying a fixed list of places until one load succeeds. The
 * places come from registry values and the shell's special folders, and the bare name is the last
 * resort. The load attempts go through LoadLibraryExWithReport, which tells an optional callback
 * about each failure. A search that ends well may therefore already have reported several
 * failures.
 */
#include "SharedFiles.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "RegistryKey.h"

namespace {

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
  // One byte less than the buffer, which leaves room for the terminator added below; registry
  // strings may be stored without one. A longer value makes the query fail and counts as missing.
  DWORD type = 0, size = MAX_PATH;
  if (RegQueryValueExA(h, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return {};
  buffer[size] = '\0';
  return buffer;
}

// The shell's special folder, asked only when the shell library is already in the process.
std::string ShellFolder(int csidl) {
  // GetModuleHandleA neither loads the library nor adds a reference; when it finds none, the
  // caller goes on to the registry value for the same folder.
  HMODULE shell = GetModuleHandleA("shell32.dll");
  if (!shell) return {};
  using Fn = BOOL(WINAPI*)(HWND, LPSTR, int, BOOL);
  auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(shell, "SHGetSpecialFolderPathA")));
  char buffer[MAX_PATH + 1] = {};
  if (!fn || !fn(nullptr, buffer, csidl, FALSE)) return {};
  return buffer;
}

// Joins folder, tail and name, adding a backslash only where the folder lacks one. An unknown
// folder or a path too long for MAX_PATH returns null with no load tried and nothing reported.
HMODULE TryFolder(const std::string& folder, const char* tail, LPCSTR name, HANDLE file, DWORD flags) {
  if (folder.empty()) return nullptr;
  std::string path = folder;
  if (path.back() != '\\') path += '\\';
  path += tail;
  path += name;
  if (path.size() >= MAX_PATH) return nullptr;
  return LoadLibraryExWithReport(path.c_str(), file, flags);
}

}  // namespace

void SetLoadLibraryErrorReport(LOADLIBRARYERRORREPORT report) { g_report = report; }

HMODULE LoadLibraryExWithReport(LPCSTR path, HANDLE file, DWORD flags) {
  HMODULE h = LoadLibraryExA(path, file, flags);
  if (!h) {
    // Saved first and restored at the end, because formatting and the callback may change the
    // thread's last error.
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
  // A name with a backslash is taken as a path: one attempt, no search.
  if (std::strchr(name, '\\')) return LoadLibraryExWithReport(name, file, flags);

  HMODULE h = nullptr;
  // The value named after the library holds its full path, while the key's unnamed value, read
  // next, holds a folder.
  std::string stored = ReadMachineString(kSharedFilesKey, name);
  if (!stored.empty() && stored.size() < MAX_PATH) h = LoadLibraryExWithReport(stored.c_str(), file, flags);
  if (!h) h = TryFolder(ReadMachineString(kSharedFilesKey, ""), "", name, file, flags);
  const char* sharedTail = "Brenvik Electronics\\Shared Files\\";
  if (!h) h = TryFolder(ShellFolder(kCsidlProgramFiles), sharedTail, name, file, flags);
  if (!h) h = TryFolder(ReadMachineString(kCurrentVersionKey, "ProgramFilesDir"), sharedTail, name, file, flags);
  const char* commonTail = "Brenvik Electronics\\";
  if (!h) h = TryFolder(ShellFolder(kCsidlProgramFilesCommon), commonTail, name, file, flags);
  if (!h) h = TryFolder(ReadMachineString(kCurrentVersionKey, "CommonFilesDir"), commonTail, name, file, flags);
  // LOAD_WITH_ALTERED_SEARCH_PATH is removed because Windows does not allow it together with the
  // LOAD_LIBRARY_SEARCH flags.
  if (!h) {
    // The bare name: the program's folder and the system folders, never the current folder.
    DWORD safe = (flags & ~static_cast<DWORD>(LOAD_WITH_ALTERED_SEARCH_PATH)) | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
    h = LoadLibraryExWithReport(name, file, safe);
  }
  return h;
}
