// QelTraceEXE: the trace server program. It waits for its one client as long as it takes and
// ends with the code 0; what went wrong is told only by its debug log.
#include <windows.h>

#include "qel_exception.h"
#include "debug_log.h"
#include "qel_trace_core.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  CQelHtmlTrace::SwitchOn(L"Software\\Brenvik Electronics Inc.\\QelTrace\\", L"QelTraceEXE.html",
                          L"------------------------------- QelTraceEXE start ------------------------------");
  try {
    CQelTraceCore core;
    core.Proc();
  } catch (CQelException* error) {
    TraceDebug(L"!!!!!!!!!!!!!!!!CQelException!!!!!!!!!!!!!!!");
    TraceDebug(L"Error no : %d", int(error->GetErrorNumber()));
    TraceDebug(L"Message : %ls", error->GetMessage());
    TraceDebug(L"OccurLine : %d", int(error->GetLine()));
    TraceDebug(L"Filename : %ls", error->GetSourceName());
    delete error;
  } catch (...) {
    TraceDebug(L"!!!!!!!!!!!!!!!!Unknown Error!!!!!!!!!!!!!!!!");
  }
  TraceDebug(L"------------------------------- QelTraceEXE end ------------------------------");
  CQelHtmlTrace::DestroyInstance();
  return 0;
}
