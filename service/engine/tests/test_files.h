// Small file helpers shared by the engine's tests.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host_tools.h"
#include "text_convert.h"

namespace svc_test {

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::vector<uint8_t> v;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return v;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) v.insert(v.end(), buf, buf + n);
  std::fclose(f);
  return v;
}

inline bool WriteBytes(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

inline bool Exists(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

// A folder of this test's files, as a Windows path with a trailing backslash and as the host's
// path with a trailing slash.
struct Scratch {
  std::string win;
  std::string host;
  explicit Scratch(const wchar_t* tag) {
    const std::wstring dir = kt_test::MakeTempDir(tag);
    win = kt_test::Narrow(dir);
    win += "\\";
    host = kt_test::UnixPath(dir) + "/";
  }
  std::string W(const std::string& name) const { return win + name; }
  std::string H(const std::string& name) const { return "'" + host + name + "'"; }
};

}  // namespace svc_test
