/*
 * Keeps one status code per thread, VDX_OK until it is set.
 */
#include "vdx_status.h"

namespace {
thread_local int t_lastError = VDX_OK;
}

void VdxSetLastError(int code) { t_lastError = code; }

int VdxGetLastError() { return t_lastError; }
