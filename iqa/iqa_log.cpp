/*
 * Logs an error if there is a log, then throws; a failed allocation becomes std::bad_alloc, which
 * IqaGuard returns as 2.
 */
#include "iqa_log.h"

#include <new>

void IqaRaise(int errorNumber, const wchar_t* message, int line) {
  if (CQelHtmlTrace* log = IqaLog()) {
    log->Write(message, IQA_COLOR_ERROR);
    log->PrintfColor(IQA_COLOR_ERROR, L"ErrorCode is %d", errorNumber);
  }
  CQelException* error = new (std::nothrow) CQelException(message, errorNumber, line, L"QelIQA");
  if (!error) throw std::bad_alloc();
  throw error;
}
