/*
 * Keeps one error code per thread in a thread-local slot. Until the slot is allocated, and after
 * it is freed, setting a code has no effect and reading gives 0.
 */
#include "VdxLastError.h"

#include <windows.h>

#include "VdxLog.h"

namespace {
DWORD g_slot = TLS_OUT_OF_INDEXES;
}

bool VdxLastErrorAlloc() {
  // A repeated call keeps the slot but resets the calling thread's code to 0.
  if (g_slot == TLS_OUT_OF_INDEXES) g_slot = TlsAlloc();
  if (g_slot == TLS_OUT_OF_INDEXES) return false;
  TlsSetValue(g_slot, nullptr);
  return true;
}

void VdxLastErrorFree() {
  if (g_slot != TLS_OUT_OF_INDEXES) TlsFree(g_slot);
  g_slot = TLS_OUT_OF_INDEXES;
}

extern "C" int __stdcall VdxGetLastError(void) {
  int code = 0;
  if (g_slot != TLS_OUT_OF_INDEXES) code = int(reinterpret_cast<INT_PTR>(TlsGetValue(g_slot)));
  if (VdxLogEnabled()) VdxLogPrintf("VdxGetLastError() = %d\n", code);
  return code;
}

extern "C" void __stdcall VdxSetLastError(int code) {
  // The code itself is stored in place of a pointer, so threads have nothing to free.
  if (g_slot != TLS_OUT_OF_INDEXES) TlsSetValue(g_slot, reinterpret_cast<LPVOID>(INT_PTR(code)));
  if (VdxLogEnabled()) VdxLogPrintf("VdxSetLastError() = %d\n", code);
}
