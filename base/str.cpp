/*
 * Implements a string that is a single pointer to characters, with a header holding reference
 * count, length and capacity just in front of them. Copies share a block by raising its count, and
 * changing methods first make sure they own the block alone, either by copying it or by building
 * the result in a new one. A count of -1 marks a locked block, which is copied rather than shared.
 * Empty strings can point to one static block that must never be written or freed. Lengths and
 * indexes are bytes, while scans step over whole double-byte characters.
 */
#include "str.h"

#include <windows.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "text_util.h"

namespace {

// The one shared empty string: locked, never freed, never written.
struct EmptyBlock {
  // The characters must follow the header directly, because CStrData::data() finds them at the
  // address just past the header.
  CStrData header;
  char text[4];
};
EmptyBlock g_empty = {{{-1}, 0, 0}, {0, 0, 0, 0}};

char* EmptyText() { return g_empty.header.data(); }

// Drops one reference of a block; frees it when that was the last one (a locked block at once).
void ReleaseData(CStrData* data) {
  if (data == &g_empty.header) return;
  // fetch_sub returns the count before the drop: 1 means this was the last owner, and -1 is a
  // locked block, which has just one owner. A shared block with count 2 drops to 1 and stays.
  if (data->nRefs.fetch_sub(1) <= 1) {
    data->~CStrData();
    ::operator delete(data);
  }
}

// Takes 64 bits so that callers can add two int lengths without overflow. The limit leaves room
// for the 12-byte header and the terminator, so the whole block size still fits in an int.
int CheckedLength(int64_t n) {
  if (n < 0 || n > INT_MAX - int64_t(sizeof(CStrData)) - 1) throw std::bad_alloc();
  return int(n);
}

bool IsSpace(const char* p, int charLength) {
  // The zero test is needed because strchr also finds the terminator of its list, which would make
  // a zero byte count as a space.
  return charLength == 1 && *p != 0 && strchr(" \t\n\v\f\r", *p) != nullptr;
}

// True when the character at p (charLength bytes) is one of the characters of the set.
bool InSet(const char* set, const char* p, int charLength) {
  if (set == nullptr) return false;
  for (const char* s = set; *s != 0;) {
    int len = TextCharLength(s);
    // Comparing lengths first keeps a single-byte set character from matching one half of a
    // double-byte character.
    if (len == charLength && memcmp(s, p, len) == 0) return true;
    s += len;
  }
  return false;
}

// Bytes of the leading run of characters that are (or are not) in the set.
int SpanLength(const char* text, int length, const char* set, bool inSet) {
  int i = 0;
  while (i < length) {
    int len = TextCharLength(text + i);
    if (InSet(set, text + i, len) != inSet) break;
    i += len;
  }
  return i;
}

// Where the trailing run of characters that `match(p, charLength)` accepts begins, or -1 when
// the text does not end with one.
template <typename Match>
int TrailingRunStart(const char* text, int length, Match match) {
  // Scans forward because the trail byte of a double-byte character can look like an ordinary
  // character when read from the end. Each non-matching character resets the start: in "ab  c  "
  // it becomes 2, is reset at "c", and ends as 5.
  int start = -1;
  for (int i = 0; i < length;) {
    int step = TextCharLength(text + i);
    if (match(text + i, step)) {
      if (start < 0) start = i;
    } else {
      start = -1;
    }
    i += step;
  }
  return start;
}

}  // namespace

// --- construction and assignment ---

CStr::CStr() : m_pchData(EmptyText()) {}

CStr::CStr(const CStr& other) : m_pchData(EmptyText()) {
  CStrData* data = other.GetData();
  // The shared empty block also has a negative count; it falls through both branches and the new
  // string keeps the pointer it started with.
  if (data->nRefs.load() >= 0) {
    data->nRefs.fetch_add(1);
    m_pchData = other.m_pchData;
  } else if (!other.IsSharedEmpty()) {
    AssignCopy(data->nDataLength, other.m_pchData);  // a locked block is never shared
  }
}

CStr::CStr(const char* text) : m_pchData(EmptyText()) {
  int n = SafeStrLen(text);
  if (n > 0) AssignCopy(n, text);
}

CStr::CStr(char c, int repeat) : m_pchData(EmptyText()) {
  if (repeat <= 0) return;
  AllocBuffer(repeat);
  memset(m_pchData, static_cast<unsigned char>(c), repeat);
}

CStr::CStr(const char* bytes, int n) : m_pchData(EmptyText()) {
  if (bytes != nullptr && n > 0) AssignCopy(n, bytes);
}

CStr::CStr(const wchar_t* text) : CStr(text, text ? int(wcslen(text)) : 0) {}

CStr::CStr(const wchar_t* text, int n) : m_pchData(EmptyText()) {
  if (text == nullptr || n <= 0) return;
  const unsigned cp = GetTextCodePage();
  // The first call only measures. With an explicit length the result does not count a terminator;
  // AllocBuffer provides the room for it.
  int needed = WideCharToMultiByte(cp, 0, text, n, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return;
  AllocBuffer(needed);
  int converted = WideCharToMultiByte(cp, 0, text, n, m_pchData, needed, nullptr, nullptr);
  SetLength(converted > 0 ? converted : 0);
}

CStr::~CStr() { Release(); }

CStr& CStr::operator=(const CStr& other) {
  // Covers self-assignment and two strings that already share a block.
  if (m_pchData == other.m_pchData) return *this;
  CStrData* mine = GetData();
  CStrData* theirs = other.GetData();
  // A locked destination gets the characters copied into its own block when they fit, so a pointer
  // from LockBuffer stays usable. A locked source, the shared empty block included, is copied and
  // its count left alone.
  if ((mine->nRefs.load() < 0 && !IsSharedEmpty()) || theirs->nRefs.load() < 0) {
    AssignCopy(theirs->nDataLength, other.m_pchData);
  } else {
    theirs->nRefs.fetch_add(1);
    Release();
    m_pchData = other.m_pchData;
  }
  return *this;
}

CStr& CStr::operator=(const char* text) {
  AssignCopy(SafeStrLen(text), text);
  return *this;
}

CStr& CStr::operator=(char c) {
  AssignCopy(1, &c);
  return *this;
}

// --- block management ---

bool CStr::IsSharedEmpty() const { return GetData() == &g_empty.header; }

// Points the string at a new block with count 1 and capacity n, without releasing the old one. The
// caller must have released it already or hold its header to release afterwards. If allocation
// throws, m_pchData is unchanged.
void CStr::AllocBuffer(int n) {
  if (n == 0) {
    m_pchData = EmptyText();
    return;
  }
  CheckedLength(n);
  void* memory = ::operator new(sizeof(CStrData) + size_t(n) + 1);
  CStrData* data = new (memory) CStrData{{1}, n, n};
  data->data()[n] = 0;
  m_pchData = data->data();
}

// Needs an unshared block and n within its capacity; neither is checked here. The empty block is
// skipped because it must not be written.
void CStr::SetLength(int n) {
  if (IsSharedEmpty()) return;
  GetData()->nDataLength = n;
  m_pchData[n] = 0;
}

void CStr::Release() {
  ReleaseData(GetData());
  m_pchData = EmptyText();
}

// Makes the block writable for n characters, but the old text is lost when a new block is needed,
// so it suits only full overwrites. The empty block has capacity 0, so any n above 0 replaces it.
void CStr::AllocBeforeWrite(int n) {
  CStrData* data = GetData();
  if (data->nRefs.load() > 1 || n > data->nAllocLength) {
    Release();
    AllocBuffer(n);
  }
}

void CStr::CopyBeforeWrite() {
  CStrData* old = GetData();
  if (old->nRefs.load() <= 1) return;  // sole owner, locked or the empty string
  char* oldText = m_pchData;
  // The new block has capacity for just the current length, so a method that grows the text must
  // allocate for itself.
  AllocBuffer(old->nDataLength);
  memcpy(m_pchData, oldText, old->nDataLength);
  ReleaseData(old);
}

void CStr::AssignCopy(int n, const char* source) {
  AllocBeforeWrite(n);
  // The source may lie inside this string's own block, for example when a string is assigned its
  // own tail, so the ranges can overlap.
  if (n > 0) memmove(m_pchData, source, n);
  SetLength(n);
}

// Keeps the text while making the block unshared and large enough. For an empty string with
// minLength 0 the result can be the shared empty block, which callers must not write to.
char* CStr::GetBuffer(int minLength) {
  if (minLength < 0) minLength = 0;
  CStrData* old = GetData();
  if (old->nRefs.load() <= 1 && minLength <= old->nAllocLength) return m_pchData;
  char* oldText = m_pchData;
  int length = old->nDataLength;
  AllocBuffer(minLength > length ? minLength : length);
  if (!IsSharedEmpty()) {
    memcpy(m_pchData, oldText, length);
    SetLength(length);
  }
  ReleaseData(old);
  return m_pchData;
}

void CStr::ReleaseBuffer(int newLength) {
  CopyBeforeWrite();
  if (IsSharedEmpty()) return;
  const int capacity = GetData()->nAllocLength;
  // -1 means the caller wrote a terminated text. The search stops at the capacity, so a missing
  // terminator does not lead it past the block.
  if (newLength == -1) newLength = int(strnlen(m_pchData, size_t(capacity)));
  if (newLength < 0) newLength = 0;
  if (newLength > capacity) newLength = capacity;
  SetLength(newLength);
}

// Bytes beyond the old length are not initialised; the caller is expected to fill them.
char* CStr::GetBufferSetLength(int newLength) {
  if (newLength < 0) newLength = 0;
  GetBuffer(newLength);
  SetLength(newLength);
  return m_pchData;
}

// Moves the text to a block of exact size: 10 characters in a block for 1024 end up in one for 10.
// If the old block is shared, the other strings keep it.
void CStr::FreeExtra() {
  CStrData* old = GetData();
  if (old->nDataLength == old->nAllocLength) return;
  char* oldText = m_pchData;
  AllocBuffer(old->nDataLength);
  memcpy(m_pchData, oldText, old->nDataLength);
  ReleaseData(old);
}

// GetBuffer(0) first makes this string the sole owner; only then may the count be replaced by -1.
// An empty string on the shared block is not locked, and UnlockBuffer skips it likewise.
char* CStr::LockBuffer() {
  char* text = GetBuffer(0);
  if (!IsSharedEmpty()) GetData()->nRefs.store(-1);
  return text;
}

void CStr::UnlockBuffer() {
  if (!IsSharedEmpty()) GetData()->nRefs.store(1);
}

// A locked string keeps its block and only its length goes to zero; otherwise the block is given
// up.
void CStr::Empty() {
  if (GetData()->nRefs.load() < 0 && !IsSharedEmpty())
    SetLength(0);
  else
    Release();
}

// --- searching ---

int CStr::Find(char c) const {
  if (IsEmpty()) return -1;
  const char* p = StrFindChar(m_pchData, c);
  return p ? int(p - m_pchData) : -1;
}

int CStr::Find(const char* text) const {
  if (text == nullptr) return -1;
  size_t n = strlen(text);
  for (const char* p = m_pchData;; p += TextCharLength(p)) {
    // Tested before the end check, so an empty search text is found at 0 even in an empty string.
    // Stepping by characters keeps a match from starting on a trail byte. The search ends at the
    // first zero byte.
    if (strncmp(p, text, n) == 0) return int(p - m_pchData);
    if (*p == 0) return -1;
  }
}

int CStr::ReverseFind(char c) const {
  const char* p = StrFindLastChar(m_pchData, c);
  return p ? int(p - m_pchData) : -1;
}

int CStr::FindOneOf(const char* set) const {
  for (const char* p = m_pchData; *p != 0; p += TextCharLength(p))
    if (InSet(set, p, TextCharLength(p))) return int(p - m_pchData);
  return -1;
}

CStr CStr::Mid(int first, int count) const {
  const int length = GetLength();
  if (first < 0) first = 0;
  if (count < 0) count = 0;
  if (first >= length) return CStr();
  // Added in 64 bits because first + count may overflow an int: Mid(2, INT_MAX) on 5 characters
  // gives a count of 3.
  if (int64_t(first) + count > length) count = length - first;
  // The whole string is returned as a copy of this object, which can share the block instead of
  // duplicating the text.
  if (first == 0 && count == length) return *this;
  return CStr(m_pchData + first, count);
}

CStr CStr::Mid(int first) const { return Mid(first, GetLength() - (first < 0 ? 0 : first)); }

CStr CStr::Left(int n) const {
  if (n < 0) n = 0;
  if (n >= GetLength()) return *this;
  return CStr(m_pchData, n);
}

CStr CStr::Right(int n) const {
  if (n < 0) n = 0;
  const int length = GetLength();
  if (n >= length) return *this;
  return CStr(m_pchData + length - n, n);
}

// With a null set no character matches, so this returns an empty string and SpanExcluding returns
// the whole text.
CStr CStr::SpanIncluding(const char* set) const {
  return Left(SpanLength(m_pchData, GetLength(), set, true));
}

CStr CStr::SpanExcluding(const char* set) const {
  return Left(SpanLength(m_pchData, GetLength(), set, false));
}

// --- changing ---

namespace {
// A new string holding a then b.
CStr Concat(const char* a, int na, const char* b, int nb) {
  // The result is built apart from both inputs, so callers may pass their own text and then assign
  // the result to themselves. When both lengths are 0 the buffer may be the shared empty block,
  // and nothing is written to it.
  CStr result;
  char* text = result.GetBufferSetLength(CheckedLength(int64_t(na) + nb));
  if (na) memcpy(text, a, na);
  if (nb) memcpy(text + na, b, nb);
  return result;
}
}  // namespace

void CStr::Append(const char* text) {
  int n = SafeStrLen(text);
  if (n == 0) return;
  const int length = GetLength();
  CStrData* old = GetData();
  const int newLength = CheckedLength(int64_t(length) + n);
  // Appending in place needs an unshared block with enough room. The length of `text` was measured
  // earlier, so appending a string to itself works even though its terminator is overwritten.
  if (old->nRefs.load() <= 1 && !IsSharedEmpty() && newLength <= old->nAllocLength) {
    memmove(m_pchData + length, text, n);
    SetLength(newLength);
    return;
  }
  char* oldText = m_pchData;
  AllocBuffer(newLength);  // both parts are copied before the old block goes
  memcpy(m_pchData, oldText, length);
  memcpy(m_pchData + length, text, n);
  ReleaseData(old);
}

void CStr::Append(char c) {
  char text[2] = {c, 0};
  if (c == 0) {  // an embedded zero: append it as one byte
    *this = Concat(m_pchData, GetLength(), text, 1);
    return;
  }
  Append(text);
}

void CStr::Append(const CStr& other) {
  if (other.IsEmpty()) return;
  // A length that differs from strlen shows an embedded zero, where the plain-text overload would
  // stop.
  if (int(strlen(other.m_pchData)) == other.GetLength()) {
    Append(static_cast<const char*>(other.m_pchData));
  } else {
    CStr keep(other);  // holds embedded zeros: keep every byte
    *this = Concat(m_pchData, GetLength(), keep.m_pchData, keep.GetLength());
  }
}

// The CStr operands contribute their stored length, embedded zeros included; plain text operands
// end at their first zero.
CStr operator+(const CStr& a, const CStr& b) {
  return Concat(a, a.GetLength(), b, b.GetLength());
}
CStr operator+(const CStr& a, const char* b) { return Concat(a, a.GetLength(), b, SafeStrLen(b)); }
CStr operator+(const char* a, const CStr& b) { return Concat(a, SafeStrLen(a), b, b.GetLength()); }
CStr operator+(const CStr& a, char b) { return Concat(a, a.GetLength(), &b, 1); }
CStr operator+(char a, const CStr& b) { return Concat(&a, 1, b, b.GetLength()); }

int CStr::Insert(int index, const char* text) {
  const int length = GetLength();
  const int n = SafeStrLen(text);
  if (n == 0) return length;
  if (index < 0) index = 0;
  if (index > length) index = length;
  const int newLength = CheckedLength(int64_t(length) + n);
  std::string insert(text, n);  // the text may lie inside this string
  CStrData* old = GetData();
  if (old->nRefs.load() > 1 || IsSharedEmpty() || newLength > old->nAllocLength) {
    char* oldText = m_pchData;
    AllocBuffer(newLength);
    memcpy(m_pchData, oldText, index);
    memcpy(m_pchData + index + n, oldText + index, length - index);
    ReleaseData(old);
  } else {
    // Opens a gap for the new text. Inserting "cd" at 2 in "abef" moves "ef" from 2 to 4, and the
    // copy below fills bytes 2 and 3. The terminator is not moved; SetLength writes it.
    memmove(m_pchData + index + n, m_pchData + index, length - index);
  }
  memcpy(m_pchData + index, insert.data(), n);
  SetLength(newLength);
  return newLength;
}

int CStr::Insert(int index, char c) {
  char text[2] = {c, 0};
  if (c == 0) {
    const int length = GetLength();
    if (index < 0) index = 0;
    if (index > length) index = length;
    *this = Concat(m_pchData, index, text, 1) + Mid(index);
    return length + 1;
  }
  return Insert(index, text);
}

int CStr::Delete(int index, int count) {
  const int length = GetLength();
  if (index < 0) index = 0;
  if (count <= 0 || index >= length) return length;
  // Compared by subtraction, so a very large count cannot overflow; it is cut to what remains
  // after index.
  if (count > length - index) count = length - index;
  CopyBeforeWrite();
  memmove(m_pchData + index, m_pchData + index + count, length - index - count);
  SetLength(length - count);
  return length;
}

int CStr::Replace(char oldChar, char newChar) {
  if (oldChar == newChar) return 0;
  const int length = GetLength();
  int count = 0;
  for (int i = 0; i < length; i += TextCharLength(m_pchData + i))
    if (m_pchData[i] == oldChar) ++count;
  // Counting first means a string without a match stays shared and no block is allocated.
  if (count == 0) return 0;
  CopyBeforeWrite();
  for (int i = 0; i < length;) {
    int step = TextCharLength(m_pchData + i);  // the character as it was
    if (m_pchData[i] == oldChar) m_pchData[i] = newChar;
    i += step;
  }
  return count;
}

int CStr::Replace(const char* oldText, const char* newText) {
  const int oldLength = SafeStrLen(oldText);
  if (oldLength == 0) return 0;
  const int newLength = SafeStrLen(newText);
  const int length = GetLength();
  // Every zero-terminated piece of the string is searched, also after an embedded zero.
  std::vector<char> result;
  int count = 0;
  for (int start = 0; start < length;) {
    const char* piece = m_pchData + start;
    const char* end = piece + strlen(piece);
    for (const char* p = piece; p < end;) {
      const char* hit = strstr(p, oldText);
      if (hit == nullptr) {
        result.insert(result.end(), p, end);
        break;
      }
      result.insert(result.end(), p, hit);
      result.insert(result.end(), newText, newText + newLength);
      ++count;
      p = hit + oldLength;
    }
    // Here start is the position of the zero that ended the piece. A zero inside the string is
    // carried over to the result; the one at the very end is the terminator, which SetLength
    // writes.
    start = int(end - m_pchData);
    if (start < length) result.push_back(0);
    ++start;
  }
  if (count == 0) return 0;
  const int total = CheckedLength(int64_t(result.size()));
  CStrData* old = GetData();
  if (old->nRefs.load() > 1 || total > old->nAllocLength) {
    AllocBuffer(total);
    ReleaseData(old);
  }
  memcpy(m_pchData, result.data(), total);
  SetLength(total);
  return count;
}

int CStr::Remove(char c) {
  const int length = GetLength();
  int count = 0;
  for (int i = 0; i < length; i += TextCharLength(m_pchData + i))
    if (m_pchData[i] == c && TextCharLength(m_pchData + i) == 1) ++count;
  if (count == 0) return 0;
  CopyBeforeWrite();
  int out = 0;
  for (int i = 0; i < length;) {
    int step = TextCharLength(m_pchData + i);
    if (!(step == 1 && m_pchData[i] == c)) {
      // Kept characters slide down over removed ones. `out` never passes `i`, so unread bytes are
      // not overwritten. Only single-byte characters are removed, so a trail byte equal to c
      // stays.
      memmove(m_pchData + out, m_pchData + i, step);
      out += step;
    }
    i += step;
  }
  SetLength(out);
  return count;
}

// An index outside the text is ignored, so the terminator cannot be overwritten this way.
void CStr::SetAt(int index, char c) {
  if (index < 0 || index >= GetLength()) return;
  CopyBeforeWrite();
  m_pchData[index] = c;
}

// Changes single-byte characters one at a time; double-byte characters are stepped over and keep
// their case.
void CStr::MakeUpper() {
  CopyBeforeWrite();
  const int length = GetLength();
  for (int i = 0; i < length; i += TextCharLength(m_pchData + i))
    if (TextCharLength(m_pchData + i) == 1) CharUpperBuffA(m_pchData + i, 1);
}

void CStr::MakeLower() {
  CopyBeforeWrite();
  const int length = GetLength();
  for (int i = 0; i < length; i += TextCharLength(m_pchData + i))
    if (TextCharLength(m_pchData + i) == 1) CharLowerBuffA(m_pchData + i, 1);
}

void CStr::MakeReverse() {
  const int length = GetLength();
  if (length < 2) return;
  CopyBeforeWrite();
  std::vector<char> reversed(length);
  for (int i = 0; i < length;) {  // characters in reverse order, each kept whole
    int step = TextCharLength(m_pchData + i);
    if (i + step > length) step = length - i;
    // For "a", a double-byte character and "b", 4 bytes in all, the pieces land at 3, 1 and 0,
    // giving "b", the same two bytes in order, then "a".
    memcpy(reversed.data() + length - i - step, m_pchData + i, step);
    i += step;
  }
  memcpy(m_pchData, reversed.data(), length);
}

void CStr::TrimRight() {
  int cut = TrailingRunStart(m_pchData, GetLength(), IsSpace);
  // Returning before CopyBeforeWrite keeps the block shared when there is nothing to trim.
  if (cut < 0) return;
  CopyBeforeWrite();
  SetLength(cut);
}

void CStr::TrimLeft() {
  const int length = GetLength();
  int i = 0;
  while (i < length && IsSpace(m_pchData + i, TextCharLength(m_pchData + i))) ++i;
  if (i == 0) return;
  Delete(0, i);
}

void CStr::TrimRight(char c) {
  // A zero c makes an empty set, for which the overload returns without trimming.
  char set[2] = {c, 0};
  TrimRight(set);
}

void CStr::TrimLeft(char c) {
  char set[2] = {c, 0};
  TrimLeft(set);
}

void CStr::TrimRight(const char* set) {
  if (set == nullptr || *set == 0) return;
  int cut = TrailingRunStart(m_pchData, GetLength(), [set](const char* p, int step) { return InSet(set, p, step); });
  if (cut < 0) return;
  CopyBeforeWrite();
  SetLength(cut);
}

void CStr::TrimLeft(const char* set) {
  if (set == nullptr || *set == 0) return;
  int n = SpanLength(m_pchData, GetLength(), set, true);
  if (n > 0) Delete(0, n);
}

// --- formatting ---

void CStr::Format(const char* format, ...) {
  const int kLimit = 1024;
  CStr work;
  // Printing goes to a separate block, since an argument may point into this string. On assignment
  // an unlocked string takes over that block, with its full capacity of 1024.
  work.AllocBuffer(kLimit);
  va_list args;
  va_start(args, format);
  int printed = vsnprintf(work.m_pchData, kLimit + 1, format ? format : "", args);
  va_end(args);
  if (printed < 0) {  // the print failed: no text rather than what the block held
    *this = "";
    return;
  }
  // Measured by strlen rather than taken from `printed`, which counts the untruncated result. A
  // zero printed through %c therefore ends the text.
  int length = int(strlen(work.m_pchData));
  if (printed > kLimit) {
    // Cut: do not end on the first byte of a double-byte character.
    int whole = 0;
    // Walks from the start, since only that tells lead bytes from trail bytes. If byte 1024 is a
    // lead byte, its step would pass the end and the length becomes 1023.
    while (whole < length) {
      int step = IsTextLeadByte(work.m_pchData[whole]) ? 2 : 1;
      if (whole + step > length) break;
      whole += step;
    }
    length = whole;
  }
  work.SetLength(length);
  *this = work;
}

void CStr::FormatV(const char* format, va_list args) {
  if (format == nullptr) format = "";
  va_list measure;
  // The measuring call uses up its argument list, so it gets a copy and `args` stays fresh for the
  // real print.
  va_copy(measure, args);
  int needed = vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (needed <= 0) {
    *this = "";
    return;
  }
  // Printed into a block of its own: an argument may point into this string.
  CStr work;
  char* text = work.GetBuffer(CheckedLength(needed));
  int printed = vsnprintf(text, size_t(needed) + 1, format, args);
  work.ReleaseBuffer(printed < 0 ? 0 : (printed > needed ? needed : printed));
  *this = work;
}

void CStr::FormatMessageV(const char* format, va_list* args) {
  char* buffer = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
  // through the pointer argument, hence the cast; it must be freed with LocalFree. A result of 0
  // means failure or empty output, and both leave the string empty.
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER, format,
                             0, 0, reinterpret_cast<LPSTR>(&buffer), 0, args);
  if (n == 0 || buffer == nullptr)
    *this = "";
  else
    AssignCopy(int(n), buffer);
  if (buffer) LocalFree(buffer);
}

void CStr::FormatMessageA(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatMessageV(format, &args);
  va_end(args);
}

void CStr::ConvertOem(bool toOem) {
  // The conversion writes over its own input, so the block must be unshared first. It works by
  // length, so embedded zeros do not stop it and the length stays the same.
  CopyBeforeWrite();
  const int length = GetLength();
  if (length == 0) return;
  if (toOem)
    CharToOemBuffA(m_pchData, m_pchData, DWORD(length));
  else
    OemToCharBuffA(m_pchData, m_pchData, DWORD(length));
}

#pragma push_macro("FormatMessage")
#pragma push_macro("AnsiToOem")
#pragma push_macro("OemToAnsi")
#undef FormatMessage
#undef AnsiToOem
#undef OemToAnsi
// Defined while the macro is off, so it is a member separate from FormatMessageA; both hand their
// arguments to FormatMessageV.
void CStr::FormatMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatMessageV(format, &args);
  va_end(args);
}
void CStr::AnsiToOem() { ConvertOem(true); }
void CStr::OemToAnsi() { ConvertOem(false); }
#pragma pop_macro("OemToAnsi")
#pragma pop_macro("AnsiToOem")
#pragma pop_macro("FormatMessage")
