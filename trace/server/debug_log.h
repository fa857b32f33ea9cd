// The trace server's entries in its HTML debug log (nothing while the log is off).
#pragma once
#include "qel_html_trace.h"

template <class... Args>
void TraceDebug(const wchar_t* format, Args... args) {
  CQelHtmlTrace* log = CQelHtmlTrace::GetInstance();
  if (log && log->IsEnabled()) log->Printf(format, args...);
}
