// Text conversions of the tests: a wide path or text to the ANSI code page and back.
#pragma once
#include <windows.h>

#include <string>

namespace kt_test {

// The text in the ANSI code page (what the "A" calls take); characters outside it become '?'.
inline std::string Narrow(const std::wstring& w) {
  if (w.empty()) return std::string();
  int n = WideCharToMultiByte(CP_ACP, 0, w.c_str(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, w.c_str(), int(w.size()), &out[0], n, nullptr, nullptr);
  return out;
}

// The text of the ANSI code page as wide characters.
inline std::wstring Widen(const std::string& s) {
  if (s.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), int(s.size()), nullptr, 0);
  std::wstring out(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, s.c_str(), int(s.size()), &out[0], n);
  return out;
}

}  // namespace kt_test
