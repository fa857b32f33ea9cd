// The library's debug log and its error convention: every failure writes its message and number
// to the log in red and is raised as a new CQelException, which the interface operation catches.
#pragma once
#include "qel_exception.h"
#include "qel_html_trace.h"

#define IQA_COLOR_ERROR L"#ff0000"
#define IQA_COLOR_SETTING L"#0000ff"

// The log of this library (null when it cannot be made).
inline CQelHtmlTrace* IqaLog() { return CQelHtmlTrace::GetInstance(); }

[[noreturn]] void IqaRaise(int errorNumber, const wchar_t* message, int line);

#define IQA_RAISE(number, message) IqaRaise((number), (message), __LINE__)

// Runs one interface operation: 0, or the number of the error raised inside it.
template <class Op>
int IqaGuard(Op op) {
  try {
    op();
    return 0;
  } catch (CQelException* error) {
    int number = error->GetErrorNumber();
    delete error;
    return number;
  } catch (const std::bad_alloc&) {
    return 2;
  }
}
