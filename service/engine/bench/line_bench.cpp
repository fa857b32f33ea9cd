// The scan's line routines on a 600 dpi page of both sides (10,208 samples a line, 2,000 lines):
// the two 12-bit unpackers and the split of both sides in one 8-bit line, each against memcpy of
// the same source bytes in the same run (into memory touched before).
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench_timer.h"
#include "line_routines.h"

namespace {

const size_t kSamples = 10208, kLines = 2000;
const int kRuns = 9;

void Row(const char* name, size_t bytes, double routine, double copy) {
  std::printf("%-28s %8.1f MB/s   memcpy %8.1f MB/s   ratio %5.2f\n", name, bytes / routine / 1e6, bytes / copy / 1e6,
              routine / copy);
}

}  // namespace

int main() {
  std::mt19937 rng(7);
  const size_t packedLine = kSamples * 3 / 2;
  std::vector<uint8_t> packed(packedLine * kLines), raw8(kSamples * kLines), copy(packed.size() + raw8.size());
  for (uint8_t& b : packed) b = uint8_t(rng());
  for (uint8_t& b : raw8) b = uint8_t(rng());
  std::vector<uint16_t> words(kSamples * kLines, 1);
  std::vector<uint8_t> split(raw8.size(), 1);

  auto memcpyOf = [&](const std::vector<uint8_t>& src) {
    return kt_bench::Best(kRuns, [] {}, [&] { std::memcpy(copy.data(), src.data(), src.size()); });
  };
  std::printf("line routines, %u lines of %u samples\n", unsigned(kLines), unsigned(kSamples));
  const double copyPacked = memcpyOf(packed), copyRaw = memcpyOf(raw8);
  Row("Unpack12Mirrored", packed.size(),
      kt_bench::Best(kRuns, [] {}, [&] {
        for (size_t y = 0; y < kLines; ++y)
          Unpack12Mirrored(&words[y * kSamples + kSamples - 1], &packed[y * packedLine], kSamples);
      }),
      copyPacked);
  Row("Unpack12SplitMirrored", packed.size(),
      kt_bench::Best(kRuns, [] {}, [&] {
        for (size_t y = 0; y < kLines; ++y) Unpack12SplitMirrored(&words[y * kSamples], &packed[y * packedLine], kSamples);
      }),
      copyPacked);
  Row("SplitSidesLine (8-bit)", raw8.size(),
      kt_bench::Best(kRuns, [] {}, [&] {
        for (size_t y = 0; y < kLines; ++y) SplitSidesLine(&split[y * kSamples], &raw8[y * kSamples], kSamples);
      }),
      copyRaw);
  return 0;
}
