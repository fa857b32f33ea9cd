/*
 * Owns a copy of each message's text, freed on replacement and destruction, so the message does
 * not depend on the caller's buffer.
 */
#include "log_message.h"

#include <cstring>
#include <new>

#include "qel_exception.h"
#include "trace_errors.h"

CLogMessage::~CLogMessage() { delete[] m_lpMessage; }

void CLogMessage::SetMessage(const char* text) {
  // Old text and flag go first, so a call that raises leaves the message empty.
  delete[] m_lpMessage;
  m_lpMessage = nullptr;
  m_flag = 0;
  if (!text)
    throw new CQelException(L"CLogMessage::SetMessage lpMesasge == NULL", kTraceErrorNoText, __LINE__,
                            L".\\LogMessage");
  const size_t n = std::strlen(text);
  m_lpMessage = new (std::nothrow) char[n + 1];
  if (!m_lpMessage)
    throw new CQelException(L"CLogMessage::SetMessage this->m_lpMessage == NULL", kTraceErrorNoMemory, __LINE__,
                            L".\\LogMessage");
  std::memcpy(m_lpMessage, text, n + 1);
}
