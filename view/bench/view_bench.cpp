// The view's drawing of a 300 dpi page (resampling into the display image) against memcpy of the
// same bytes.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "view_scale.h"
#include "bench_timer.h"

namespace {

template <class Op>
double Best(int rounds, Op op) {
  return kt_bench::Best(rounds, [] {}, op);
}

}  // namespace

int main() {
  struct Case {
    const char* what;
    int32_t w, h, bpp, cw, ch;
  } cases[] = {
      {"300 dpi grey into 800x400", 2550, 1200, 1, 800, 400},
      {"300 dpi colour into 800x400", 2550, 1200, 3, 800, 400},
      {"300 dpi grey into 1280x1024", 2550, 1200, 1, 1280, 1024},
  };
  std::printf("%-30s %10s %10s %10s %8s\n", "page", "bytes", "draw ms", "memcpy ms", "ratio");
  for (const Case& c : cases) {
    // Rows are padded to a multiple of 4 bytes: 2550 grey pixels take 2552 bytes, 2550 colour
    // pixels 7652.
    const size_t sync = size_t((c.w * c.bpp + 3) / 4 * 4);
    std::vector<uint8_t> source(sync * size_t(c.h)), copy(source.size());
    // Gives varied bytes that are the same in each run, so results can be compared.
    for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 2654435761u >> 11);
    int32_t dw, dh;
    FitDisplaySize(c.cw, c.ch, c.w, c.h, &dw, &dh);
    const size_t stride = size_t((int64_t(dw) * c.bpp * 8 + 31) / 32 * 4);
    std::vector<uint8_t> display(stride * size_t(dh));
    std::vector<ptrdiff_t> offsets(static_cast<size_t>(dh));
    // Display rows are stored bottom up: with 400 rows, row 0 starts at 399 strides.
    for (int32_t r = 0; r < dh; ++r) offsets[size_t(r)] = ptrdiff_t(size_t(dh - 1 - r) * stride);
    // Lives outside the timed call, so the rounds share one work object.
    ScaleWork work;
    const double draw = Best(10, [&] {
      ScaleImage(display.data(), offsets.data(), dw, dh, [&](int32_t y) { return source.data() + size_t(y) * sync; },
                 c.w, c.h, c.bpp, c.bpp == 3, work);
    });
    volatile uint8_t sink = 0;
    const double move = Best(10, [&] {
      std::memcpy(copy.data(), source.data(), source.size());
      // Reading a copied byte into a volatile keeps the compiler from dropping the memcpy as
      // unused.
      sink = sink + copy[source.size() / 2];
    });
    // A ratio above 1 means that drawing took longer than copying the whole source page.
    std::printf("%-30s %10zu %10.3f %10.3f %8.2f\n", c.what, source.size(), draw * 1e3, move * 1e3, draw / move);
  }
  return 0;
}
