/*
 * Keeps one registry key open and runs value and subkey operations on it. Create or Attach
 * supplies the key, and Close or the destructor releases it. The typed setters and getters pass
 * through to the Win32 calls, with the numeric getters falling back to a default.
 */
#include "registry_key.h"

LONG CRegistryKey::Create(HKEY root, LPCSTR subKey) {
  HKEY hKey = nullptr;
  DWORD disposition = 0;
  LONG rc = RegCreateKeyExA(root, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                            nullptr, &hKey, &disposition);
  if (rc != ERROR_SUCCESS) return rc;
  // The old key is closed only after the new one is open, so root may be the key held now.
  rc = Close();
  m_hKey = hKey;
  return rc;
}

LONG CRegistryKey::Close() {
  if (!m_hKey) return ERROR_SUCCESS;
  LONG rc = RegCloseKey(m_hKey);
  m_hKey = nullptr;
  return rc;
}

void CRegistryKey::Attach(HKEY hKey) {
  // The handle passed in must not be the one already held, since that one is closed here. From now
  // on this object closes the new handle.
  Close();
  m_hKey = hKey;
}

HKEY CRegistryKey::Detach() {
  // The caller takes over the handle and has to close it.
  HKEY h = m_hKey;
  m_hKey = nullptr;
  return h;
}

// RegDeleteKeyA refuses a key that still has subkeys; DeleteTree handles those.
LONG CRegistryKey::DeleteSubKey(LPCSTR name) { return RegDeleteKeyA(m_hKey, name); }

LONG CRegistryKey::DeleteValue(LPCSTR name) { return RegDeleteValueA(m_hKey, name); }

LONG CRegistryKey::DeleteTree(LPCSTR subKey) { return DeleteTreeBelow(m_hKey, subKey); }

LONG CRegistryKey::DeleteTreeBelow(HKEY parent, LPCSTR subKey) {
  HKEY hKey = nullptr;
  LONG rc = RegOpenKeyExA(parent, subKey, 0, KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, &hKey);
  if (rc != ERROR_SUCCESS) return rc;
  for (;;) {
    char child[257];
    DWORD length = sizeof child;
    // The index stays 0 because each pass deletes the child it found and the rest move up: with
    // children B and C, the passes see B, then C, then no more items. The length is reset each
    // time because the call overwrites it.
    rc = RegEnumKeyExA(hKey, 0, child, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc == ERROR_SUCCESS) rc = DeleteTreeBelow(hKey, child);
    if (rc != ERROR_SUCCESS) {
      RegCloseKey(hKey);
      return rc;
    }
  }
  RegCloseKey(hKey);
  return RegDeleteKeyA(parent, subKey);
}

LONG CRegistryKey::SetDwordValue(DWORD value, LPCSTR name) {
  return RegSetValueExA(m_hKey, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
}

LONG CRegistryKey::SetQwordValue(ULONGLONG value, LPCSTR name) {
  return RegSetValueExA(m_hKey, name, 0, REG_QWORD, reinterpret_cast<const BYTE*>(&value), 8);
}

LONG CRegistryKey::SetStringValue(LPCSTR text, LPCSTR name) {
  if (!text) text = "";
  // The + 1 stores the terminator too: "abc" takes 4 bytes, and a null text is stored as an empty
  // string of 1 byte.
  return RegSetValueExA(m_hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                        static_cast<DWORD>(lstrlenA(text) + 1));
}

LONG CRegistryKey::SetBinaryValue(const void* bytes, LPCSTR name, DWORD size) {
  return RegSetValueExA(m_hKey, name, 0, REG_BINARY, static_cast<const BYTE*>(bytes), size);
}

LONG CRegistryKey::WriteSubKeyString(LPCSTR subKey, LPCSTR text, LPCSTR name) {
  return WriteSubKeyString(m_hKey, subKey, text, name);
}

LONG CRegistryKey::WriteSubKeyString(HKEY root, LPCSTR subKey, LPCSTR text, LPCSTR name) {
  CRegistryKey key;
  LONG rc = key.Create(root, subKey);
  if (rc != ERROR_SUCCESS) return rc;
  return key.SetStringValue(text, name);
}

DWORD CRegistryKey::GetDwordValue(LPCSTR name, DWORD defaultValue) {
  DWORD value = 0;
  return QueryDword(&value, name) == ERROR_SUCCESS ? value : defaultValue;
}

ULONGLONG CRegistryKey::GetQwordValue(LPCSTR name, ULONGLONG defaultValue) {
  ULONGLONG value = 0;
  return QueryQword(&value, name) == ERROR_SUCCESS ? value : defaultValue;
}

LPSTR CRegistryKey::GetStringValue(LPCSTR name, LPSTR buffer, DWORD bufferSize) {
  if (!buffer || bufferSize == 0) return nullptr;
  DWORD size = bufferSize;
  DWORD type = 0;
  LONG rc = RegQueryValueExA(m_hKey, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  if (rc != ERROR_SUCCESS) return nullptr;
  // A value stored without its terminator is terminated here, when there is room for it.
  if (size == 0 || buffer[size - 1] != '\0') {
    // With a 4-byte buffer, 3 unterminated bytes get their terminator at index 3, while 4 leave no
    // room and give null.
    if (size >= bufferSize) return nullptr;
    buffer[size] = '\0';
  }
  return buffer;
}

LONG CRegistryKey::QueryDword(DWORD* value, LPCSTR name) { return QueryValue(value, name, 4); }

LONG CRegistryKey::QueryQword(ULONGLONG* value, LPCSTR name) { return QueryValue(value, name, 8); }

LONG CRegistryKey::QueryValue(void* buffer, LPCSTR name, DWORD size) {
  // No type is requested, so a value of another type is accepted if it fits. The size is a local
  // copy, so the stored length does not reach the caller.
  return RegQueryValueExA(m_hKey, name, nullptr, nullptr, static_cast<BYTE*>(buffer), &size);
}
