// The whole of a file a test reads back, opened so that a process still writing it may go on.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace kt_test {

// The file's bytes; `missing` when it cannot be opened.
inline std::string FileText(const std::wstring& path, const std::string& missing = std::string()) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (f == INVALID_HANDLE_VALUE) return missing;
  std::string text;
  std::vector<char> buffer(65536);
  DWORD n = 0;
  while (ReadFile(f, buffer.data(), DWORD(buffer.size()), &n, nullptr) && n > 0) text.append(buffer.data(), n);
  CloseHandle(f);
  return text;
}

}  // namespace kt_test
