// The error object of the image quality library and the trace server: raised as a pointer to a
// new object; whoever catches it reports it and deletes it.
#pragma once
#include <cstdint>

class CQelException {
 public:
  enum { kTextLength = 1024 };
  // A null message or source name leaves that field empty; longer texts are cut.
  CQelException(const wchar_t* message, int32_t errorNumber, int32_t line, const wchar_t* source);
  virtual ~CQelException() {}
  CQelException(const CQelException&) = delete;
  CQelException& operator=(const CQelException&) = delete;

  const wchar_t* GetMessage() const { return m_message; }
  int32_t GetErrorNumber() const { return m_errorNumber; }
  int32_t GetLine() const { return m_line; }
  const wchar_t* GetSourceName() const { return m_source; }

 private:
  wchar_t m_message[kTextLength];
  int32_t m_errorNumber;
  int32_t m_line;
  wchar_t m_source[kTextLength];
};
