// Small helpers shared by the host library's tests.
#pragma once
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host_tools.h"
#include "text_convert.h"

namespace hc_test {

inline std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string ToHex(const uint8_t* p, size_t n) {
  static const char d[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

inline std::string ReadFileBytes(const std::string& path) {
  std::string s;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

inline bool WriteFileBytes(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

inline bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A fresh folder for one test, as a narrow Windows path with a trailing backslash.
inline std::string TempDir(const wchar_t* tag) {
  return kt_test::Narrow(kt_test::MakeTempDir(tag)) + "\\";
}

inline std::string HostPath(const std::string& windowsPath) {
  return kt_test::UnixPath(kt_test::Widen(windowsPath));
}

// openssl is an outside oracle; the tests that use it skip where it is not installed.
inline bool HaveOpenssl() { return kt_test::RunHost("command -v openssl >/dev/null 2>&1") == 0; }

}  // namespace hc_test
