// Owner of one open registry key. Every operation returns the Win32 code (0 is success) unless
// said otherwise; nothing throws.
#pragma once
#include <windows.h>

class CRegistryKey {
 public:
  CRegistryKey() : m_hKey(nullptr) {}
  ~CRegistryKey() { Close(); }
  CRegistryKey(const CRegistryKey&) = delete;
  CRegistryKey& operator=(const CRegistryKey&) = delete;

  // Creates or opens root\subKey with full access. On failure the key held before stays.
  LONG Create(HKEY root, LPCSTR subKey);
  LONG CreateCurrentUser(LPCSTR subKey) { return Create(HKEY_CURRENT_USER, subKey); }
  LONG CreateLocalMachine(LPCSTR subKey) { return Create(HKEY_LOCAL_MACHINE, subKey); }
  LONG CreateClassesRoot(LPCSTR subKey) { return Create(HKEY_CLASSES_ROOT, subKey); }
  LONG Close();
  void Attach(HKEY hKey);
  HKEY Detach();
  HKEY GetHandle() const { return m_hKey; }
  operator HKEY() const { return m_hKey; }

  LONG DeleteSubKey(LPCSTR name);
  LONG DeleteValue(LPCSTR name);
  // Removes the subkey with all its subkeys; stops at the first failure with its code.
  LONG DeleteTree(LPCSTR subKey);

  LONG SetDwordValue(DWORD value, LPCSTR name);
  LONG SetQwordValue(ULONGLONG value, LPCSTR name);
  LONG SetStringValue(LPCSTR text, LPCSTR name);
  LONG SetBinaryValue(const void* bytes, LPCSTR name, DWORD size);
  LONG WriteSubKeyString(LPCSTR subKey, LPCSTR text, LPCSTR name);
  static LONG WriteSubKeyString(HKEY root, LPCSTR subKey, LPCSTR text, LPCSTR name);

  // The stored value, or the default when the query fails (missing, or longer than the value).
  DWORD GetDwordValue(LPCSTR name, DWORD defaultValue);
  ULONGLONG GetQwordValue(LPCSTR name, ULONGLONG defaultValue);
  // The buffer holding the value, always terminated, or null when the query fails (missing
  // value, or the buffer is too small for it and its terminator).
  LPSTR GetStringValue(LPCSTR name, LPSTR buffer, DWORD bufferSize);

  LONG QueryDword(DWORD* value, LPCSTR name);
  LONG QueryQword(ULONGLONG* value, LPCSTR name);
  LONG QueryValue(void* buffer, LPCSTR name, DWORD size);

 private:
  static LONG DeleteTreeBelow(HKEY parent, LPCSTR subKey);
  HKEY m_hKey;
};
