// AString: an 8-bit string with value semantics. Its storage is always allocated and freed inside
// KtAppFrame.dll, so a string made in one module can be freed in another.
#pragma once
#include <windows.h>

#include <cstdarg>

#include "frame_api.h"

class KTAPPFRAME_API AString {
 public:
  AString();
  AString(const char* text);
  AString(const char* text, int length);
  AString(const AString& other);
  AString(AString&& other) noexcept;
  ~AString();
  AString& operator=(const AString& other);
  AString& operator=(AString&& other) noexcept;
  AString& operator=(const char* text);
  AString& operator+=(const AString& other);
  AString& operator+=(const char* text);
  AString& operator+=(char c);

  int GetLength() const { return m_length; }
  bool IsEmpty() const { return m_length == 0; }
  const char* c_str() const { return m_data; }
  operator const char*() const { return m_data; }
  char operator[](int i) const { return m_data[i]; }
  void Empty();

  // printf formatting; the old contents are replaced.
  void Format(const char* format, ...);
  void FormatV(const char* format, va_list args);

  // Position of the first match at or after `start`, or -1.
  int Find(const char* text, int start = 0) const;
  int Find(char c, int start = 0) const;
  int ReverseFind(char c) const;
  // Replaces every occurrence; the count of replacements.
  int Replace(const char* from, const char* to);
  int Replace(char from, char to);

  AString Mid(int start, int count = -1) const;
  AString Left(int count) const;
  AString Right(int count) const;

  // Trimming by a set of characters (white space when the set is null).
  AString& Trim(const char* set = nullptr);
  AString& TrimLeft(const char* set = nullptr);
  AString& TrimRight(const char* set = nullptr);

  AString& MakeUpper();
  AString& MakeLower();
  // <0, 0, >0 like strcmp; the second ignores case.
  int Compare(const char* text) const;
  int CompareNoCase(const char* text) const;

  // Conversion to and from UTF-16 through a code page (CP_ACP by default).
  static AString FromWide(const wchar_t* text, UINT codePage = CP_ACP);
  // The UTF-16 form in a buffer the caller frees with AString::FreeWide.
  wchar_t* ToWide(UINT codePage = CP_ACP) const;
  static void FreeWide(wchar_t* text);

  friend KTAPPFRAME_API AString operator+(const AString& a, const AString& b);
  friend KTAPPFRAME_API AString operator+(const AString& a, const char* b);
  friend KTAPPFRAME_API AString operator+(const char* a, const AString& b);
  bool operator==(const char* text) const { return Compare(text) == 0; }
  bool operator!=(const char* text) const { return Compare(text) != 0; }
  bool operator==(const AString& other) const { return Compare(other.m_data) == 0; }
  bool operator!=(const AString& other) const { return Compare(other.m_data) != 0; }
  bool operator<(const AString& other) const { return Compare(other.m_data) < 0; }

 private:
  void Assign(const char* text, int length);
  void Reserve(int capacity);
  char* m_data;
  int m_length;
  int m_capacity;
};
