// Registry guards of the tests: what a test changes in the registry is put back when the guard
// goes out of scope, on every way out of the test (a failed assertion returns early).
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "text_convert.h"

namespace kt_test {

// One value of a key: its type and bytes, or its absence, restored on scope exit.
class RegistryValueGuard {
 public:
  RegistryValueGuard(HKEY root, std::wstring subKey, std::wstring name)
      : m_root(root), m_subKey(std::move(subKey)), m_name(std::move(name)) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(m_root, m_subKey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return;
    DWORD size = 0;
    if (RegQueryValueExW(key, m_name.c_str(), nullptr, &m_type, nullptr, &size) == ERROR_SUCCESS) {
      m_data.resize(size);
      m_existed = RegQueryValueExW(key, m_name.c_str(), nullptr, &m_type, m_data.data(), &size) == ERROR_SUCCESS;
      m_data.resize(size);
    }
    RegCloseKey(key);
  }
  RegistryValueGuard(HKEY root, const std::string& subKey, const std::string& name)
      : RegistryValueGuard(root, Widen(subKey), Widen(name)) {}
  RegistryValueGuard(const RegistryValueGuard&) = delete;
  RegistryValueGuard& operator=(const RegistryValueGuard&) = delete;

  ~RegistryValueGuard() {
    HKEY key = nullptr;
    if (m_existed) {
      if (RegCreateKeyExW(m_root, m_subKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
      RegSetValueExW(key, m_name.c_str(), 0, m_type, m_data.data(), DWORD(m_data.size()));
    } else {
      if (RegOpenKeyExW(m_root, m_subKey.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
      RegDeleteValueW(key, m_name.c_str());
    }
    RegCloseKey(key);
  }

  bool Existed() const { return m_existed; }

 private:
  HKEY m_root;
  std::wstring m_subKey, m_name;
  bool m_existed = false;
  DWORD m_type = 0;
  std::vector<BYTE> m_data;
};

// A key the test may create: when it was not there before, the key and everything under it
// (and each parent key the test's writes created) is removed on scope exit. A key that was there
// stays; guard its values one by one.
class RegistryKeyGuard {
 public:
  RegistryKeyGuard(HKEY root, std::wstring subKey) : m_root(root), m_subKey(std::move(subKey)) {
    // The deepest part of the path that exists already: what lies below it is the test's.
    std::wstring path = m_subKey;
    for (;;) {
      HKEY key = nullptr;
      if (RegOpenKeyExW(m_root, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        RegCloseKey(key);
        break;
      }
      m_created = path;
      size_t cut = path.rfind(L'\\');
      if (cut == std::wstring::npos) break;
      path.resize(cut);
    }
  }
  RegistryKeyGuard(HKEY root, const std::string& subKey) : RegistryKeyGuard(root, Widen(subKey)) {}
  RegistryKeyGuard(const RegistryKeyGuard&) = delete;
  RegistryKeyGuard& operator=(const RegistryKeyGuard&) = delete;

  ~RegistryKeyGuard() {
    if (m_created.empty()) return;
    RegDeleteTreeW(m_root, m_created.c_str());
    RegDeleteKeyW(m_root, m_created.c_str());
  }

  bool Existed() const { return m_created.empty(); }

 private:
  HKEY m_root;
  std::wstring m_subKey, m_created;  // m_created: the outermost key the test makes, if any
};

// A key the test starts without and leaves without: what an earlier run may have left under it
// is removed when the guard is made, and the key with everything under it on scope exit. Its
// parent keys stay (the code under test may hold them open).
class FreshRegistryKey {
 public:
  FreshRegistryKey(HKEY root, std::wstring subKey) : m_root(root), m_subKey(std::move(subKey)) { Remove(); }
  FreshRegistryKey(HKEY root, const std::string& subKey) : FreshRegistryKey(root, Widen(subKey)) {}
  FreshRegistryKey(const FreshRegistryKey&) = delete;
  FreshRegistryKey& operator=(const FreshRegistryKey&) = delete;
  ~FreshRegistryKey() { Remove(); }

 private:
  void Remove() {
    RegDeleteTreeW(m_root, m_subKey.c_str());
    RegDeleteKeyW(m_root, m_subKey.c_str());
  }
  HKEY m_root;
  std::wstring m_subKey;
};

}  // namespace kt_test
