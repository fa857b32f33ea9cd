/*
 * Keeps a null-terminated byte string with its length and capacity in a malloc buffer. An empty
 * string may instead point at one shared static byte; a capacity of 0 marks that state, and the
 * code tests it before freeing or clearing the buffer. Assign replaces the contents and Reserve
 * grows them, and most other operations are built on these two. Operations that read their
 * arguments while producing new text build a separate result and move it in, so the arguments may
 * point into the string being changed.
 */
#include "frame_string.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {
// Shared by all strings of capacity 0, so it must stay zero: a write here would show up in each of
// them.
char g_empty[1] = {0};
const char* Whitespace(const char* set) { return set ? set : " \t\r\n\v\f"; }
}  // namespace

AString::AString() : m_data(g_empty), m_length(0), m_capacity(0) {}
AString::AString(const char* text) : AString() { Assign(text, text ? int(std::strlen(text)) : 0); }
AString::AString(const char* text, int length) : AString() { Assign(text, text && length > 0 ? length : 0); }
AString::AString(const AString& other) : AString() { Assign(other.m_data, other.m_length); }
// Takes the buffer without allocating and leaves the source as a valid empty string that can be
// used again.
AString::AString(AString&& other) noexcept : m_data(other.m_data), m_length(other.m_length), m_capacity(other.m_capacity) {
  other.m_data = g_empty;
  other.m_length = other.m_capacity = 0;
}
AString::~AString() {
  if (m_capacity) std::free(m_data);
}

AString& AString::operator=(const AString& other) {
  if (this != &other) Assign(other.m_data, other.m_length);
  return *this;
}
AString& AString::operator=(AString&& other) noexcept {
  if (this != &other) {
    if (m_capacity) std::free(m_data);
    m_data = other.m_data;
    m_length = other.m_length;
    m_capacity = other.m_capacity;
    other.m_data = g_empty;
    other.m_length = other.m_capacity = 0;
  }
  return *this;
}
AString& AString::operator=(const char* text) {
  // The text may lie inside this string.
  AString copy(text);
  return *this = static_cast<AString&&>(copy);
}

// Capacity leaves out the terminator, hence the extra byte allocated. Growth starts at 16 and
// doubles, so repeated appends seldom copy; a larger request wins, as 50 does over 32 when the
// capacity is 16.
void AString::Reserve(int capacity) {
  if (capacity <= m_capacity) return;
  int grown = m_capacity ? m_capacity * 2 : 16;
  if (grown < capacity) grown = capacity;
  char* data = static_cast<char*>(std::malloc(size_t(grown) + 1));
  if (!data) throw std::bad_alloc();
  std::memcpy(data, m_data, size_t(m_length) + 1);
  if (m_capacity) std::free(m_data);
  m_data = data;
  m_capacity = grown;
}

// The text may overlap the current buffer, as it does when trimming: the new block is filled
// before the old one is freed, and the in-place case uses memmove. If the allocation throws, the
// old contents are untouched.
void AString::Assign(const char* text, int length) {
  if (length <= 0) {
    if (m_capacity) m_data[0] = 0;
    m_length = 0;
    return;
  }
  if (length > m_capacity) {
    char* data = static_cast<char*>(std::malloc(size_t(length) + 1));
    if (!data) throw std::bad_alloc();
    std::memcpy(data, text, size_t(length));
    if (m_capacity) std::free(m_data);
    m_data = data;
    m_capacity = length;
  } else {
    std::memmove(m_data, text, size_t(length));
  }
  m_data[length] = 0;
  m_length = length;
}

void AString::Empty() { Assign("", 0); }

AString& AString::operator+=(const AString& other) {
  const int n = other.m_length;
  if (n == 0) return *this;
  // Appending in place would overwrite the terminator before it is copied: for "ab", index 2 is
  // both the last byte read and the first byte written.
  if (&other == this) {
    AString copy(other);
    return *this += copy;
  }
  Reserve(m_length + n);
  std::memcpy(m_data + m_length, other.m_data, size_t(n) + 1);
  m_length += n;
  return *this;
}
// The temporary copy accepts a null text, and one that points into this string, whose buffer
// Reserve may free.
AString& AString::operator+=(const char* text) { return *this += AString(text); }
AString& AString::operator+=(char c) {
  Reserve(m_length + 1);
  m_data[m_length++] = c;
  m_data[m_length] = 0;
  return *this;
}

AString operator+(const AString& a, const AString& b) {
  AString r(a);
  r += b;
  return r;
}
AString operator+(const AString& a, const char* b) { return a + AString(b); }
AString operator+(const char* a, const AString& b) { return AString(a) + b; }

void AString::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
}

// Formats twice, first to measure and then to write. The first pass works on a copy because it
// uses up the argument list. With "%d-%s", 12 and "ab" it measures 5, and the second pass gets 6
// bytes to include the terminator. An error or an empty result empties the string.
void AString::FormatV(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) {
    Empty();
    return;
  }
  AString result;
  result.Reserve(n);
  std::vsnprintf(result.m_data, size_t(n) + 1, format, args);
  result.m_length = n;
  *this = static_cast<AString&&>(result);
}

// A start equal to the length is allowed, so an empty text is found at the end. The search stops
// at an embedded null, unlike the character search below, which goes by length.
int AString::Find(const char* text, int start) const {
  if (!text || start < 0 || start > m_length) return -1;
  const char* p = std::strstr(m_data + start, text);
  return p ? int(p - m_data) : -1;
}
int AString::Find(char c, int start) const {
  if (start < 0 || start >= m_length) return -1;
  const char* p = static_cast<const char*>(std::memchr(m_data + start, c, size_t(m_length - start)));
  return p ? int(p - m_data) : -1;
}
int AString::ReverseFind(char c) const {
  for (int i = m_length - 1; i >= 0; --i)
    if (m_data[i] == c) return i;
  return -1;
}

// The search resumes after each match in the original text, so inserted text is not searched
// again: replacing "aa" by "b" in "aaa" gives "ba" and returns 1.
int AString::Replace(const char* from, const char* to) {
  if (!from || !*from) return 0;
  if (!to) to = "";
  const int fromLength = int(std::strlen(from));
  AString result;
  int count = 0, pos = 0;
  for (int hit; (hit = Find(from, pos)) >= 0; pos = hit + fromLength, ++count) {
    result += AString(m_data + pos, hit - pos);
    result += to;
  }
  if (count == 0) return 0;
  result += AString(m_data + pos, m_length - pos);
  *this = static_cast<AString&&>(result);
  return count;
}
int AString::Replace(char from, char to) {
  int count = 0;
  for (int i = 0; i < m_length; ++i)
    if (m_data[i] == from) {
      m_data[i] = to;
      ++count;
    }
  return count;
}

AString AString::Mid(int start, int count) const {
  if (start < 0) start = 0;
  if (start > m_length) start = m_length;
  // Comparing with the remaining length avoids overflow in start + count. For "hello", Mid(3, 10)
  // is cut to 2 characters, "lo"; a negative count means the rest.
  if (count < 0 || count > m_length - start) count = m_length - start;
  return AString(m_data + start, count);
}
// A negative count becomes 0 here, because Mid would take it as the whole string.
AString AString::Left(int count) const { return Mid(0, count < 0 ? 0 : count); }
AString AString::Right(int count) const {
  if (count < 0) count = 0;
  if (count > m_length) count = m_length;
  return Mid(m_length - count, count);
}

AString& AString::TrimLeft(const char* set) {
  const int skip = int(std::strspn(m_data, Whitespace(set)));
  if (skip) Assign(m_data + skip, m_length - skip);
  return *this;
}
// strchr also matches a null character, so embedded nulls at the end are removed too.
AString& AString::TrimRight(const char* set) {
  const char* chars = Whitespace(set);
  int n = m_length;
  while (n > 0 && std::strchr(chars, m_data[n - 1])) --n;
  if (n != m_length) Assign(m_data, n);
  return *this;
}
AString& AString::Trim(const char* set) {
  // Trimming the right end first leaves TrimLeft fewer bytes to move.
  TrimRight(set);
  return TrimLeft(set);
}

AString& AString::MakeUpper() {
  // The cast matters because toupper is undefined for negative values, which a signed char above
  // 127 would give.
  for (int i = 0; i < m_length; ++i) m_data[i] = char(std::toupper(static_cast<unsigned char>(m_data[i])));
  return *this;
}
AString& AString::MakeLower() {
  for (int i = 0; i < m_length; ++i) m_data[i] = char(std::tolower(static_cast<unsigned char>(m_data[i])));
  return *this;
}
int AString::Compare(const char* text) const { return std::strcmp(m_data, text ? text : ""); }
int AString::CompareNoCase(const char* text) const { return _stricmp(m_data, text ? text : ""); }

AString AString::FromWide(const wchar_t* text, UINT codePage) {
  if (!text || !*text) return AString();
  // The count includes the terminator: "abc" gives 4, stored as length 3. A count of 1 is empty
  // text and 0 a failed conversion; both return an empty string.
  const int n = WideCharToMultiByte(codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return AString();
  AString result;
  result.Reserve(n - 1);
  WideCharToMultiByte(codePage, 0, text, -1, result.m_data, n, nullptr, nullptr);
  result.m_length = n - 1;
  return result;
}

// Converts the terminator along with the text, so the result is already terminated. A failed
// conversion gives an empty wide string, not null. The caller owns the block and releases it with
// FreeWide, which pairs with the malloc here.
wchar_t* AString::ToWide(UINT codePage) const {
  const int n = MultiByteToWideChar(codePage, 0, m_data, m_length + 1, nullptr, 0);
  wchar_t* text = static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * size_t(n > 0 ? n : 1)));
  if (!text) throw std::bad_alloc();
  text[0] = 0;
  if (n > 0) MultiByteToWideChar(codePage, 0, m_data, m_length + 1, text, n);
  return text;
}
void AString::FreeWide(wchar_t* text) { std::free(text); }
