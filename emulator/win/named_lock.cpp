/*
 * Lets processes share a lock by name alone: MutexNameFor derives the name from a text, and
 * NamedMutex creates or opens the mutex of that name, unowned until Acquire.
 */
#include "named_lock.h"

#include <cwchar>
#include <cwctype>

namespace kt_emu {

NamedMutex::NamedMutex(const std::wstring& name) : handle_(CreateMutexW(nullptr, FALSE, name.c_str())) {}

NamedMutex::~NamedMutex() {
  if (handle_) CloseHandle(handle_);
}

bool NamedMutex::Acquire(DWORD timeoutMs) {
  if (!handle_) return false;
  DWORD r = WaitForSingleObject(handle_, timeoutMs);
  return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
}

void NamedMutex::Release() {
  if (handle_) ReleaseMutex(handle_);
}

std::wstring MutexNameFor(const wchar_t* kind, const std::wstring& text) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a over the lower-cased text
  for (wchar_t c : text) {
    // Case and slash direction are levelled first, so C:/State and c:\state give one name.
    h ^= static_cast<uint64_t>(std::towlower(c == L'/' ? L'\\' : c));
    h *= 1099511628211ull;
  }
  wchar_t name[96];
  std::swprintf(name, 96, L"Local\\KtEmulator%ls-%016llx", kind, static_cast<unsigned long long>(h));
  return name;
}

}  // namespace kt_emu
