// The NIT slice engine: the slice of a 256-entry histogram is the threshold that best splits
// it into a dark and a light class (between-class variance); 0 for an empty histogram. The
// engine exports only its decorated names.
#include <atomic>
#include <cstdint>

#include "filter_engines.h"
#include "imaging.h"

namespace {
std::atomic<int32_t> g_mode{0};
}

extern "C" int KT_ENGINE_CALL nit_mode(int32_t mode, int32_t option, float level) {
  (void)option;
  (void)level;
  g_mode = mode;
  return 0;
}

extern "C" int KT_ENGINE_CALL nit_core(const uint32_t* histogram) {
  if (!histogram) return 0;
  uint64_t total = 0;
  for (int i = 0; i < 256; ++i) total += histogram[i];
  if (total == 0) return 0;
  return kt_standin::OtsuThreshold(histogram);
}
