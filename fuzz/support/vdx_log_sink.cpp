// The driver log in the fuzzing tree: always on, so that every page's Dump formats its fields,
// and every line formatted into a buffer and dropped.
#include "vdx_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

bool VdxLogEnabled() { return true; }

int VdxLogPrintf(const char* format, ...) {
  char line[4096];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return n < 0 ? 0 : n;
}

int VdxLogPrintfEx(uint32_t, const char* format, ...) {
  char line[4096];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return n < 0 ? 0 : n;
}

int VdxLogWriteText(uint32_t, const char* text) { return int(std::strlen(text)); }
