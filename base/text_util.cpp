/*
 * Copies and searches text behind null checks, converts between wide characters and a code page,
 * and tests whether memory can be read or written. The lead-byte test, the searches and the two
 * buffer conversions share one atomic code page, so SetTextCodePage takes effect at their next
 * read of it. The validity tests ask the system about a region before any byte of it is read.
 */
#include "text_util.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <vector>

namespace {
std::atomic<unsigned> g_codePage{CP_ACP};

// Readable (writable) bytes from p on within one region, at most `want`.
size_t AccessibleRun(const void* p, size_t want, bool writable) {
  MEMORY_BASIC_INFORMATION info;
  if (VirtualQuery(p, &info, sizeof info) == 0 || info.State != MEM_COMMIT) return 0;
  // The access kind sits in the low byte; PAGE_GUARD and other modifiers lie above it, which is
  // why the guard test uses the full value.
  DWORD protect = info.Protect & 0xFF;
  if (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) return 0;
  const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                         PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  const DWORD writableMask =
      PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  if (!(protect & (writable ? writableMask : readable))) return 0;
  // The region begins at or before p, so only the part from p on counts: 0x10 bytes into a region
  // of 0x2000 leaves 0x1FF0.
  size_t left = static_cast<const char*>(info.BaseAddress) + info.RegionSize -
                static_cast<const char*>(p);
  return left < want ? left : want;
}

template <typename Ch>
bool IsValidText(const Ch* text, int length) {
  if (text == nullptr) return false;
  // The length counts characters, not bytes; 0 passes for a non-null pointer, and a negative
  // length takes the walk below.
  if (length >= 0) return IsValidAddress(text, size_t(length) * sizeof(Ch), false);
  // Walk region by region up to the terminator.
  const char* p = reinterpret_cast<const char*>(text);
  for (;;) {
    // SIZE_MAX asks for the whole rest of the region. Text running on into the next region has
    // that one queried before it is read.
    size_t run = AccessibleRun(p, SIZE_MAX, false);
    if (run < sizeof(Ch)) return false;
    const Ch* c = reinterpret_cast<const Ch*>(p);
    size_t n = run / sizeof(Ch);
    for (size_t i = 0; i < n; ++i)
      if (c[i] == 0) return true;
    p += n * sizeof(Ch);
  }
}
}  // namespace

unsigned SetTextCodePage(unsigned codePage) { return g_codePage.exchange(codePage); }
unsigned GetTextCodePage() { return g_codePage.load(); }

bool IsTextLeadByte(char c) {
  unsigned char b = static_cast<unsigned char>(c);
  return b >= 0x80 && IsDBCSLeadByteEx(g_codePage.load(), b);
}

int TextCharLength(const char* p) { return (IsTextLeadByte(p[0]) && p[1] != 0) ? 2 : 1; }

const char* StrFindChar(const char* text, char c) {
  if (text == nullptr) return nullptr;
  // Stepping by characters skips trail bytes that look like ASCII: in code page 932 the pair 0x83
  // 0x5C is one character, so its 0x5C is not taken for a backslash. Searching for 0 gives null,
  // as the loop ends first.
  for (const char* p = text; *p != 0; p += TextCharLength(p))
    if (*p == c) return p;
  return nullptr;
}

const char* StrFindLastChar(const char* text, char c) {
  if (text == nullptr) return nullptr;
  const char* found = nullptr;
  for (const char* p = text; *p != 0; p += TextCharLength(p))
    if (*p == c) found = p;
  return found;
}

int SafeStrLen(const char* text) { return text ? int(strlen(text)) : 0; }

char* SafeStrCpy(char* target, const char* source) {
  if (target && source) lstrcpyA(target, source);
  return target;
}

char* SafeStrCat(char* target, const char* source) {
  if (target && source) lstrcatA(target, source);
  return target;
}

void SafeCopy(void* target, const void* source, size_t n) {
  if (target && source && n) memcpy(target, source, n);
}

void SafeMove(void* target, const void* source, size_t n) {
  if (target && source && n) memmove(target, source, n);
}

int WideToAnsi(const wchar_t* wide, char* buffer, int size) {
  if (wide == nullptr) return 0;
  const unsigned cp = g_codePage.load();
  int needed = WideCharToMultiByte(cp, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (buffer == nullptr) return needed;
  if (size <= 0 || needed <= 0) return 0;
  std::vector<char> all(needed);
  WideCharToMultiByte(cp, 0, wide, -1, all.data(), needed, nullptr, nullptr);
  // Keep whole characters that fit before the terminator.
  int keep = 0;
  while (all[keep] != 0) {
    int len = TextCharLength(&all[keep]);
    // With the bytes 0x41 0x82 0xA0 in code page 932 and size 3, the second character would need 1
    // + 2 bytes where 2 are free, so only 0x41 is kept and 2 is returned.
    if (keep + len > size - 1) break;
    keep += len;
  }
  memcpy(buffer, all.data(), keep);
  buffer[keep] = 0;
  return keep + 1;
}

int AnsiToWide(const char* text, wchar_t* buffer, int count) {
  if (text == nullptr) return 0;
  const unsigned cp = g_codePage.load();
  int needed = MultiByteToWideChar(cp, 0, text, -1, nullptr, 0);
  if (buffer == nullptr) return needed;
  if (count <= 0 || needed <= 0) return 0;
  std::vector<wchar_t> all(needed);
  MultiByteToWideChar(cp, 0, text, -1, all.data(), needed);
  // For needed 6 and count 4 this keeps 3 units, leaving room for the terminator.
  int keep = needed - 1 < count - 1 ? needed - 1 : count - 1;
  // Do not split a surrogate pair.
  if (keep > 0 && keep < needed - 1 && all[keep - 1] >= 0xD800 && all[keep - 1] <= 0xDBFF) --keep;
  wmemcpy(buffer, all.data(), keep);
  buffer[keep] = 0;
  return keep + 1;
}

std::wstring Widen(const std::string& text, unsigned codePage) {
  if (text.empty()) return std::wstring();
  // The explicit length leaves the terminator out of the count and carries embedded zeros over.
  const int n = MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(size_t(n), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), &wide[0], n);
  return wide;
}

bool IsValidString(const char* text, int length) { return IsValidText(text, length); }
bool IsValidWideString(const wchar_t* text, int length) { return IsValidText(text, length); }

bool IsValidAddress(const void* p, size_t size, bool writable) {
  if (p == nullptr) return false;
  const char* c = static_cast<const char*>(p);
  // A block may span regions of different protection, and each has to pass; size 0 passes at once.
  while (size > 0) {
    size_t run = AccessibleRun(c, size, writable);
    if (run == 0) return false;
    c += run;
    size -= run;
  }
  return true;
}
