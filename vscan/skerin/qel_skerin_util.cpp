/*
 * Stateless helpers that work on their arguments and the Windows API alone. Failures come back as
 * false, 0 or an empty string, while the bit and copy routines check nothing and rely on the
 * caller's sizes.
 */
#include "qel_skerin_util.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

namespace vsl {
namespace util {

bool PathExists(const std::string& path) { return !path.empty() && GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool CreateDirectoryTree(const std::string& path) {
  if (path.empty()) return false;
  std::string p = path;
  while (p.size() > 1 && (p.back() == '\\' || p.back() == '/')) p.pop_back();
  const DWORD a = GetFileAttributesA(p.c_str());
  if (a != INVALID_FILE_ATTRIBUTES) return (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // Parents are made first. For C:\a\b this recurses with C:\a, where the colon before the slash
  // stops it, so the drive root is never created.
  const size_t slash = p.find_last_of("\\/");
  if (slash != std::string::npos && slash > 0 && p[slash - 1] != ':' && !CreateDirectoryTree(p.substr(0, slash)))
    return false;
  // Another process may create the folder after the check above, which counts as success.
  return CreateDirectoryA(p.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

uint64_t LocalSeconds() {
  SYSTEMTIME local;
  GetLocalTime(&local);
  FILETIME f;
  if (!SystemTimeToFileTime(&local, &f)) return 0;
  // FILETIME counts steps of 100 ns, 10,000,000 to the second.
  return ((uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 10000000u;
}

// Adding half the divisor rounds lengths from 0 up: 4 gives 84074000 / 38100000 = 2, for an exact
// 1.71.
int64_t Units1200To512(int64_t v) { return (v * 16256000 + 19050000) / 38100000; }

bool RgbRange(const uint16_t* t, size_t count, uint16_t high[3], uint16_t low[3]) {
  if (!t || count == 0 || count % 3 != 0) return false;
  for (int c = 0; c < 3; ++c) high[c] = low[c] = t[c];
  for (size_t i = 0; i < count; ++i) {
    const size_t c = i % 3;
    high[c] = std::max(high[c], t[i]);
    low[c] = std::min(low[c], t[i]);
  }
  return true;
}

bool WordRange(const uint16_t* w, size_t count, uint16_t& high, uint16_t& low) {
  if (!w || count == 0) return false;
  high = *std::max_element(w, w + count);
  low = *std::min_element(w, w + count);
  return true;
}

std::string SystemErrorText(uint32_t code) {
  char* text = nullptr;
  // IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments are passed.
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string s = n && text ? std::string(text, n) : std::string();
  if (text) LocalFree(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

void ClearBit(uint8_t* b, size_t n) { b[n / 8] = uint8_t(b[n / 8] & ~(0x80u >> (n % 8))); }
void SetBit(uint8_t* b, size_t n) { b[n / 8] = uint8_t(b[n / 8] | (0x80u >> (n % 8))); }
bool TestBit(const uint8_t* b, size_t n) { return (b[n / 8] & (0x80u >> (n % 8))) != 0; }

void ReverseBits(uint8_t* b, size_t n) {
  for (size_t i = 0, j = n ? n - 1 : 0; i < j; ++i, --j) {
    // Both bits are read before either is written. With n = 4, 0xB1 becomes 0xD1: the low four
    // bits stay.
    const bool a = TestBit(b, i), z = TestBit(b, j);
    z ? SetBit(b, i) : ClearBit(b, i);
    a ? SetBit(b, j) : ClearBit(b, j);
  }
}

void ReverseBitsOfEntries(uint8_t* b, size_t count, size_t spacing, size_t n) {
  for (size_t i = 0; i < count; ++i) ReverseBits(b + i * spacing, n);
}

void CopySpaced(const uint8_t* source, size_t count, size_t size, size_t from, uint8_t* target, size_t to) {
  for (size_t i = 0; i < count; ++i) {
    std::memcpy(target + i * to, source + i * from, size);
    // With to below size this length would wrap around to a huge value.
    std::memset(target + i * to + size, 0, to - size);
  }
}

}  // namespace util
}  // namespace vsl
