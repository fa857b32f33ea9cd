// The tool's time scale in the tests and in the tests' edition of the program: every period a
// hundredth of the program's, so that waits, timers and retries pass quickly; the limits stay
// whole (a loaded machine still meets them). Set before the program's entry or the first test.
#include "tool_services.h"

namespace {
const bool g_shortPeriods = [] {
  ToolTimeScale scale;
  scale.periodDivisor = 100;
  SetToolTimeScale(scale);
  return true;
}();
}  // namespace
