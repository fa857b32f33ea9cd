// The black-pixel count of a page against memcpy of the same bytes.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "black_count.h"
#include "bench_timer.h"

namespace {

template <class Op>
double Best(int rounds, Op op) {
  return kt_bench::Best(rounds, [] {}, op);
}

}  // namespace

int main() {
  struct Page {
    const char* what;
    int32_t width, height, bps;
  } pages[] = {
      {"200 dpi grey cheque", 1700, 800, 8},
      {"300 dpi grey cheque", 2550, 1200, 8},
      {"200 dpi 16-level cheque", 1700, 800, 4},
      {"200 dpi bi-level cheque", 1700, 800, 1},
  };
  std::printf("%-26s %10s %12s %12s %8s\n", "page", "bytes", "count ms", "memcpy ms", "ratio");
  for (const Page& p : pages) {
    // Bytes per row, rounded up to a multiple of 4: 1700 pixels at 1 bit need 213 bytes and take
    // 216.
    const int32_t sync = ((p.width * p.bps + 7) / 8 + 3) / 4 * 4;
    const size_t size = size_t(sync) * size_t(p.height);
    std::vector<uint8_t> image(size), copy(size);
    for (size_t i = 0; i < size; ++i) image[i] = uint8_t(i * 2654435761u >> 13);
    // Being volatile, it keeps the results in use, so the compiler cannot drop the timed work.
    volatile uint64_t sink = 0;
    // Leaves out a 39-pixel border. As 39 is odd and not a multiple of 8, the 4-bit and 1-bit rows
    // start inside a byte and also time that path.
    const double count = Best(20, [&] { sink += CountBlackPixels(image.data(), sync, p.bps, 39, 39, p.width - 78, p.height - 78); });
    const double move = Best(20, [&] { std::memcpy(copy.data(), image.data(), size); sink += copy[size / 2]; });
    std::printf("%-26s %10zu %12.3f %12.3f %8.2f\n", p.what, size, count * 1e3, move * 1e3, count / move);
  }
  return 0;
}
