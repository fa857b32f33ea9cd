// The four exports of VdxTrace and its entry routine.
#include <windows.h>

#include <new>

#include "vdx_trace_log.h"

namespace {
// Both objects are static and shared by each caller that passes a zero flag; nothing is allocated
// for them.
CVdxNullTrace g_nullTrace;
CVdxNullTraceEx g_nullTraceEx;
}  // namespace

extern "C" CVdxTrace* __stdcall CreateTraceLog(int flag, const char* path) {
  CVdxTrace* tracer = &g_nullTrace;
  if (flag) {
    // A nonzero flag gives the caller its own heap object, which ends in ReleaseTraceLog.
    tracer = new (std::nothrow) CVdxTraceLog;
    if (!tracer) return nullptr;
  }
  tracer->SetLogFile(path);
  return tracer;
}

extern "C" CVdxTraceEx* __stdcall CreateTraceLogEx(int flag, const char* path, int) {
  CVdxTraceEx* tracer = &g_nullTraceEx;
  if (flag) {
    tracer = new (std::nothrow) CVdxTraceLogEx;
    if (!tracer) return nullptr;
  }
  tracer->SetLogFile(path);
  return tracer;
}

extern "C" void __stdcall ReleaseTraceLog(CVdxTrace* tracer) {
  // Release is virtual: the working tracers delete themselves inside the module that allocated
  // them.
  if (tracer) tracer->Release();
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  // The client tracer later searches the folder of this module first.
  if (reason == DLL_PROCESS_ATTACH) VdxTraceSetOwnModule(instance);
  return TRUE;
}
