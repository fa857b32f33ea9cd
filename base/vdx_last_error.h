// The calling thread's last error, held in a thread-local slot that the driver library allocates
// when it is loaded. The parameter model and the driver set it; the driver's log connects here.
#pragma once

#include "vdx_api.h"  // the exports VdxGetLastError and VdxSetLastError

// Allocates the slot (the loading thread reads 0) and frees it at unload.
bool VdxLastErrorAlloc();
void VdxLastErrorFree();

// Told of every read and write of the last error: `call` is "VdxGetLastError" or
// "VdxSetLastError". The driver log sets it; while none is set nothing is told.
typedef void (*VdxLastErrorLogSink)(const char* call, int code);
void VdxSetLastErrorLogSink(VdxLastErrorLogSink sink);
