// The layers' trace in the fuzzing tree: always on, every line formatted into a buffer and
// dropped.
#include "qel_trace.h"

#include <cstdio>

namespace vsl {

bool QelTraceEnabled() { return true; }

bool QelTrace(const char* format, ...) {
  char line[4096];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return n >= 0;
}

}  // namespace vsl
