/*
 * Keeps one int per thread directly in a Windows thread-local slot, so no thread needs memory of
 * its own. While no slot is allocated, reads give 0 and writes are dropped, but both are still
 * reported to the log sink.
 */
#include "vdx_last_error.h"

#include <windows.h>

#include <atomic>

namespace {
DWORD g_slot = TLS_OUT_OF_INDEXES;
std::atomic<VdxLastErrorLogSink> g_logSink{nullptr};

void Tell(const char* call, int code) {
  // The sink is loaded once, so clearing it from another thread cannot turn the tested pointer
  // into a null call.
  if (VdxLastErrorLogSink sink = g_logSink.load()) sink(call, code);
}
}  // namespace

bool VdxLastErrorAlloc() {
  if (g_slot == TLS_OUT_OF_INDEXES) g_slot = TlsAlloc();
  if (g_slot == TLS_OUT_OF_INDEXES) return false;
  TlsSetValue(g_slot, nullptr);
  return true;
}

void VdxLastErrorFree() {
  if (g_slot != TLS_OUT_OF_INDEXES) TlsFree(g_slot);
  g_slot = TLS_OUT_OF_INDEXES;
}

void VdxSetLastErrorLogSink(VdxLastErrorLogSink sink) { g_logSink = sink; }

extern "C" int __stdcall VdxGetLastError(void) {
  int code = 0;
  if (g_slot != TLS_OUT_OF_INDEXES) code = int(reinterpret_cast<INT_PTR>(TlsGetValue(g_slot)));
  Tell("VdxGetLastError", code);
  return code;
}

extern "C" void __stdcall VdxSetLastError(int code) {
  if (g_slot != TLS_OUT_OF_INDEXES) TlsSetValue(g_slot, reinterpret_cast<LPVOID>(INT_PTR(code)));
  Tell("VdxSetLastError", code);
}
