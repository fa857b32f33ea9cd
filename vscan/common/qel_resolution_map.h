// The map of a resolution change along one direction (pixels of a line, or lines), as both layers'
// resolution converters build it.
#pragma once
#include <cstdint>
#include <vector>

namespace vsl {

// One entry per source element: reducing, 1 on the last element of an output box and 0 on the
// others (the last source element one more when the source is at least twice the target);
// enlarging, how many output elements repeat it; equal sizes, 1 each. False when a size is below
// 1 or the map cannot be held. `Count` is the converter's own entry type.
template <class Count>
bool BuildResolutionMap(std::vector<Count>& map, int32_t source, int32_t target) {
  if (source < 1 || target < 1) return false;
  try {
    map.assign(size_t(source), 0);
  } catch (...) {
    return false;
  }
  const int64_t s1 = source - 1, t1 = target - 1;
  if (s1 > t1) {
    int64_t a = 0, b = 0;
    for (size_t i = 0; i < map.size(); ++i) {
      a += t1;
      if (a - b >= s1 - t1) {
        b += s1;
        map[i] = 1;
      }
    }
    if (int64_t(source) >= 2 * int64_t(target)) map.back() += 1;
  } else if (s1 == t1) {
    for (Count& e : map) e = 1;
  } else {
    int64_t a = 0, b = 0;
    size_t k = 0;
    for (int32_t n = 0; n < target; ++n) {
      map[k] += 1;
      a += s1;
      if (a - b >= t1 - s1) {
        b += t1;
        if (k + 1 < map.size()) ++k;
      }
    }
  }
  return true;
}

}  // namespace vsl
