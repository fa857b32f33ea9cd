/*
 * Copies both texts into the exception's own buffers, so the caller's strings may go away
 * afterwards.
 */
#include "qel_exception.h"

#include <cwchar>

namespace {
void CopyText(wchar_t* target, const wchar_t* text) {
  target[0] = L'\0';
  if (text) {
    std::wcsncpy(target, text, CQelException::kTextLength - 1);
    // wcsncpy adds no terminator when the text fills all 1023 places.
    target[CQelException::kTextLength - 1] = L'\0';
  }
}
}  // namespace

CQelException::CQelException(const wchar_t* message, int32_t errorNumber, int32_t line, const wchar_t* source)
    : m_errorNumber(errorNumber), m_line(line) {
  CopyText(m_message, message);
  CopyText(m_source, source);
}
