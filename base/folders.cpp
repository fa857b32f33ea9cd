/*
 * Asks Windows for its folders through one helper that sizes and closes the CStr buffer, and
 * derives a title from a module handle kept in an atomic. SetModuleHandle has to run before
 * GetModuleFileTitle, since with a null handle Windows names the executable of the process.
 */
#include "folders.h"

#include <atomic>

#include "text_util.h"

namespace {

const UINT kLimit = 261;

template <typename Fn>
DWORD Ask(CStr& folder, Fn ask) {
  char* p = folder.GetBuffer(kLimit);
  DWORD n = ask(p, kLimit);
  // On success n leaves out the terminator; for a buffer that is too small Windows returns the
  // size needed, so n >= kLimit means no usable path.
  if (n == 0 || n >= kLimit) {
    folder.ReleaseBuffer(0);
    return 0;
  }
  folder.ReleaseBuffer(static_cast<int>(n));
  return n;
}

std::atomic<HMODULE> g_module{nullptr};

}  // namespace

DWORD GetTempFolder(CStr& folder) {
  return Ask(folder, [](char* p, UINT n) { return GetTempPathA(n, p); });
}

DWORD GetWindowsFolder(CStr& folder) {
  return Ask(folder, [](char* p, UINT n) { return static_cast<DWORD>(GetWindowsDirectoryA(p, n)); });
}

DWORD GetSystemFolder(CStr& folder) {
  return Ask(folder, [](char* p, UINT n) { return static_cast<DWORD>(GetSystemDirectoryA(p, n)); });
}

void SetModuleHandle(HMODULE module) {
  HMODULE none = nullptr;
  g_module.compare_exchange_strong(none, module);
}

char* GetModuleFileTitle(char* title) {
  if (!title) return title;
  char path[MAX_PATH] = {};
  DWORD n = GetModuleFileNameA(g_module.load(), path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) {
    title[0] = '\0';
    return title;
  }
  const char* slash = StrFindLastChar(path, '\\');
  const char* name = slash ? slash + 1 : path;
  lstrcpynA(title, name, MAX_PATH);
  if (char* dot = const_cast<char*>(StrFindLastChar(title, '.'))) *dot = '\0';
  return title;
}
