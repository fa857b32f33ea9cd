// QelTraceEXE: the trace server program. Exit code 0 after a client's session; 1 when the server
// could not run; 2 when no client came or the session ended on an error.
#include <windows.h>

#include "QelException.h"
#include "debug_log.h"
#include "qel_trace_core.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  CQelHtmlTrace::SwitchOn(L"Software\\Brenvik Electronics Inc.\\QelTrace\\", L"QelTraceEXE.html",
                          L"------------------------------- QelTraceEXE start ------------------------------");
  int exitCode = 0;
  try {
    CQelTraceCore core;
    core.Proc();
    if (core.EndedOnError()) exitCode = 2;
  } catch (CQelException* error) {
    TraceDebug(L"!!!!!!!!!!!!!!!!CQelException!!!!!!!!!!!!!!!");
    TraceDebug(L"Error no : %d", int(error->GetErrorNumber()));
    TraceDebug(L"Message : %ls", error->GetMessage());
    TraceDebug(L"OccurLine : %d", int(error->GetLine()));
    TraceDebug(L"Filename : %ls", error->GetSourceName());
    delete error;
    exitCode = 1;
  } catch (...) {
    TraceDebug(L"!!!!!!!!!!!!!!!!Unknown Error!!!!!!!!!!!!!!!!");
    exitCode = 1;
  }
  TraceDebug(L"------------------------------- QelTraceEXE end ------------------------------");
  CQelHtmlTrace::DestroyInstance();
  return exitCode;
}
