/*
 * Formats printf-style trace text and passes it to one process-wide sink, which an atomic pointer
 * holds; a null sink ends the call before any formatting.
 */
#include "param_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {
std::atomic<VdxParamLogSink> g_sink{nullptr};
}

void VdxSetParamLogSink(VdxParamLogSink sink) { g_sink.store(sink); }

bool VdxParamLogEnabled() { return g_sink.load() != nullptr; }

void VdxParamLogPrintf(const char* format, ...) {
  // One load serves both the null test and the call, so a sink cleared meanwhile by another thread
  // cannot become a null call here.
  VdxParamLogSink sink = g_sink.load();
  if (!sink) return;
  va_list args;
  va_start(args, format);
  // The measuring pass uses up its argument list, so it works on a copy and args stays fresh for
  // the second pass.
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n >= 0) {
    std::vector<char> text(static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    sink(text.data());
  }
  va_end(args);
}
