// The filter's loops at each vector level: the tests compare every form the processor has.
#pragma once
#include <gtest/gtest.h>

#include "qel_osprin_pixels.h"

namespace vsl_test {

// Runs `check` at each vector level the processor has; the widest is in use again after.
template <class Check>
void AtEveryLevel(Check check) {
  using vsl::osp::px::Vectors;
  const struct {
    Vectors level;
    const char* name;
  } levels[] = {{Vectors::kPlain, "plain"}, {Vectors::kSse2, "SSE2"}, {Vectors::kAvx2, "AVX2"}, {Vectors::kAvx512, "AVX-512"}};
  for (const auto& l : levels) {
    if (vsl::osp::px::LimitVectors(l.level) != l.level) continue;
    SCOPED_TRACE(l.name);
    check();
  }
  vsl::osp::px::LimitVectors(Vectors::kAvx512);
}

}  // namespace vsl_test
