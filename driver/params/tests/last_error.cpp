// The calling thread's last error for the parameter model's tests (the driver core keeps it in
// the driver library).
#include "vdx_status.h"

namespace {
thread_local int t_lastError = VDX_OK;
}

extern "C" void __stdcall VdxSetLastError(int code) { t_lastError = code; }

extern "C" int __stdcall VdxGetLastError(void) { return t_lastError; }
