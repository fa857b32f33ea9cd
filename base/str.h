// CStr: the library's 8-bit text string (ANSI code page, double-byte aware), shared between
// copies by an interlocked reference count and copied only before one copy changes.
#pragma once
#include <atomic>
#include <cstdarg>
#include <cstdint>

// The shared block: header, then capacity + 1 characters.
struct CStrData {
  std::atomic<int32_t> nRefs;  // CStr objects sharing the block; -1: locked (one owner)
  int32_t nDataLength;         // characters before the terminator
  int32_t nAllocLength;        // characters the block can hold, terminator not counted
  char* data() { return reinterpret_cast<char*>(this + 1); }
};
static_assert(sizeof(CStrData) == 12, "the block header is three 32-bit words");

class CStr {
 public:
  CStr();
  CStr(const CStr& other);
  CStr(const char* text);
  CStr(char c, int repeat);
  CStr(const char* bytes, int n);
  CStr(const wchar_t* text);
  CStr(const wchar_t* text, int n);
  ~CStr();

  CStr& operator=(const CStr& other);
  CStr& operator=(const char* text);
  CStr& operator=(char c);

  // Reading.
  int GetLength() const { return GetData()->nDataLength; }
  bool IsEmpty() const { return GetLength() == 0; }
  operator const char*() const { return m_pchData; }
  char GetAt(int index) const { return m_pchData[index]; }

  // Block access.
  char* GetBuffer(int minLength);
  void ReleaseBuffer(int newLength = -1);
  char* GetBufferSetLength(int newLength);
  void FreeExtra();
  char* LockBuffer();
  void UnlockBuffer();
  void Empty();

  // Searching; indexes are byte positions, -1 when not found.
  int Find(char c) const;
  int Find(const char* text) const;
  int ReverseFind(char c) const;
  int FindOneOf(const char* set) const;
  CStr Mid(int first, int count) const;
  CStr Mid(int first) const;
  CStr Left(int n) const;
  CStr Right(int n) const;
  CStr SpanIncluding(const char* set) const;
  CStr SpanExcluding(const char* set) const;

  // Changing.
  void Append(const char* text);
  void Append(char c);
  void Append(const CStr& other);
  friend CStr operator+(const CStr& a, const CStr& b);
  friend CStr operator+(const CStr& a, const char* b);
  friend CStr operator+(const char* a, const CStr& b);
  friend CStr operator+(const CStr& a, char b);
  friend CStr operator+(char a, const CStr& b);
  int Insert(int index, char c);
  int Insert(int index, const char* text);
  int Delete(int index, int count = 1);
  int Replace(char oldChar, char newChar);
  int Replace(const char* oldText, const char* newText);
  int Remove(char c);
  void SetAt(int index, char c);
  void MakeUpper();
  void MakeLower();
  void MakeReverse();
  void TrimLeft();
  void TrimRight();
  void TrimLeft(char c);
  void TrimRight(char c);
  void TrimLeft(const char* set);
  void TrimRight(const char* set);

  // Formats into at most 1024 characters (longer results are cut at a whole character).
  void Format(const char* format, ...);
  // Formats without a length limit.
  void FormatV(const char* format, va_list args);

  // <windows.h> maps these three names to Win32 functions; the members keep their own names,
  // and the mapped spellings below reach the same members.
#pragma push_macro("FormatMessage")
#pragma push_macro("AnsiToOem")
#pragma push_macro("OemToAnsi")
#undef FormatMessage
#undef AnsiToOem
#undef OemToAnsi
  // Formats with the system's message formatter ("%1" inserts).
  void FormatMessage(const char* format, ...);
  void AnsiToOem();
  void OemToAnsi();
#pragma pop_macro("OemToAnsi")
#pragma pop_macro("AnsiToOem")
#pragma pop_macro("FormatMessage")
  void FormatMessageA(const char* format, ...);
  void CharToOemA() { ConvertOem(true); }
  void OemToCharA() { ConvertOem(false); }

 protected:
  CStrData* GetData() const { return reinterpret_cast<CStrData*>(m_pchData) - 1; }
  bool IsSharedEmpty() const;
  void Release();
  void AllocBeforeWrite(int n);
  void CopyBeforeWrite();
  void AssignCopy(int n, const char* source);

 private:
  void AllocBuffer(int n);
  void SetLength(int n);
  void FormatMessageV(const char* format, va_list* args);
  void ConvertOem(bool toOem);

  char* m_pchData;
};
static_assert(sizeof(CStr) == sizeof(void*), "a CStr is one pointer");
