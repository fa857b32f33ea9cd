// Small file helpers of the driver's test programs: a path in the ANSI code page the driver's
// file names use (the shared conversion), and the text of a file the driver wrote.
#pragma once
#include <windows.h>

#include <string>

#include "text_convert.h"

namespace driver_test {

using kt_test::Narrow;

// Up to 1 MiB of the file, or "<missing>" when it cannot be opened.
inline std::string Slurp(const std::string& path) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (f == INVALID_HANDLE_VALUE) return "<missing>";
  std::string text(1 << 20, '\0');
  DWORD n = 0;
  ReadFile(f, &text[0], DWORD(text.size()), &n, nullptr);
  CloseHandle(f);
  text.resize(n);
  return text;
}

}  // namespace driver_test
