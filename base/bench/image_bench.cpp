// Pixel loops of CImage on a 300 dpi cheque-sized page (2,700 x 1,250 pixels), each timed
// against memcpy of the same number of bytes in the same run (both into memory that was touched
// before); the quarter turns also against a naive pixel-by-pixel loop. A second column gives
// the whole CImage call, which builds its result in a freshly allocated block: on this machine
// the first touch of fresh pages costs far more than the loops (see the last row).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "bench_timer.h"
#include "image.h"
#include "image_kernels.h"

namespace {

const int32_t kWidth = 2700, kHeight = 1250;
const int kRuns = 15;

using kt_bench::Now;

// Best of kRuns: `prepare` runs untimed before each timed `work`.
double Best(const std::function<void()>& prepare, const std::function<void()>& work) {
  return kt_bench::Best(kRuns, prepare, work);
}

double MemcpyTime(size_t bytes) {
  static std::vector<uint8_t> a, b;
  a.assign(bytes, 1);
  b.assign(bytes, 2);
  return Best([] {}, [&] { std::memcpy(b.data(), a.data(), bytes); });
}

void Noise(CImage& im, unsigned seed) {
  std::mt19937 rng(seed);
  uint8_t* p = static_cast<uint8_t*>(im.GetImage());
  for (uint32_t i = 0; i < im.GetImageSize(); ++i) p[i] = uint8_t(rng());
}

volatile uint32_t g_sink;

void NaiveRotate8(const CImage& src, uint8_t* dst, int32_t dstStride) {
  const int32_t w = src.GetWidth(), h = src.GetHeight();
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* line = src.GetLinePointer(y);
    for (int32_t x = 0; x < w; ++x) dst[size_t(x) * dstStride + (h - 1 - y)] = line[x];
  }
}

void NaiveRotate1(const CImage& src, uint8_t* dst, int32_t dstStride) {
  const int32_t w = src.GetWidth(), h = src.GetHeight();
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* line = src.GetLinePointer(y);
    for (int32_t x = 0; x < w; ++x) {
      int bit = (line[x >> 3] >> (7 - (x & 7))) & 1;
      int32_t X = h - 1 - y;
      uint8_t& d = dst[size_t(x) * dstStride + (X >> 3)];
      uint8_t mask = uint8_t(0x80 >> (X & 7));
      d = bit ? uint8_t(d | mask) : uint8_t(d & ~mask);
    }
  }
}

void Row(const char* name, size_t bytes, double loop, double call, double naive = 0) {
  double ref = MemcpyTime(bytes);
  std::printf("%-30s %9.3f %9.3f %9.2f %9.3f", name, loop * 1e3, ref * 1e3, ref / loop, call * 1e3);
  if (naive > 0) std::printf(" %9.1f", naive / loop);
  std::printf("\n");
}

}  // namespace

int main() {
  std::printf("page %d x %d, best of %d runs\n", kWidth, kHeight, kRuns);
  std::printf("%-30s %9s %9s %9s %9s %9s\n", "operation", "loop ms", "memcpy ms", "x memcpy", "call ms", "x naive");

  CImage grey, colour, bits, work;
  grey.Create(kWidth, kHeight, 8);
  colour.CreateEx(kWidth, kWidth * 3, kHeight, 8, 3, PIXEL_ORDER);
  bits.Create(kWidth, kHeight, 1);
  Noise(grey, 1);
  Noise(colour, 2);
  Noise(bits, 3);
  auto fresh = [&](const CImage& from) { return [&] { work.CopyFrom(from); }; };
  // Destination blocks for the loops, touched once beforehand.
  std::vector<uint8_t> out(size_t(kWidth + 8) * (kHeight + 8) * 3, 0);

  double t = Best([] {}, [&] { grey.Invert(); });
  Row("invert (8-bit)", grey.GetImageSize(), t, t);
  t = Best([] {}, [&] { grey.FillWhite(); });
  Row("fill white (8-bit)", grey.GetImageSize(), t, t);
  Noise(grey, 1);

  CImage odd;  // lines of 2,701 bytes padded to 2,704: packing moves every line
  odd.Create(kWidth + 1, kHeight, 8);
  Noise(odd, 4);
  t = Best(fresh(odd), [&] { work.PackLines(); });
  Row("pack lines (8-bit, 2701 wide)", odd.GetImageSize(), t, t);

  {
    const int32_t sync = (kWidth + 3) / 4 * 4;
    double loop = Best([] {}, [&] {
      for (int32_t y = 0; y < kHeight; ++y)
        kt_image::ColorToGrayPixels(colour.GetLinePointer(y), out.data() + size_t(y) * sync, kWidth);
    });
    Row("colour to grey (pixel order)", colour.GetImageSize(), loop, Best(fresh(colour), [&] { work.ColorToGray(); }));
  }
  {
    CImage planes;  // the layout Create gives colour: three plane lines per line
    planes.Create(kWidth, kHeight, 24);
    Noise(planes, 5);
    const int32_t sync = planes.GetSync();
    double loop = Best([] {}, [&] {
      for (int32_t y = 0; y < kHeight; ++y) {
        const uint8_t* s = planes.GetLinePointer(y);
        kt_image::ColorToGrayPlanes(s, s + sync, s + 2 * sync, out.data() + size_t(y) * sync, kWidth);
      }
    });
    Row("colour to grey (line order)", planes.GetImageSize(), loop, Best(fresh(planes), [&] { work.ColorToGray(); }));
  }
  {
    const int32_t sync = (kWidth + 31) / 32 * 4;
    double loop = Best([] {}, [&] {
      for (int32_t y = 0; y < kHeight; ++y)
        kt_image::GreyToBits(grey.GetLinePointer(y), out.data() + size_t(y) * sync, kWidth);
    });
    Row("grey to 1-bit (8-bit)", grey.GetImageSize(), loop, Best(fresh(grey), [&] { work.ConvertTo1Bit(); }));
  }
  {
    const int32_t stride = (kHeight + 3) / 4 * 4;
    double naive = Best([] {}, [&] { NaiveRotate8(grey, out.data(), stride); });
    double loop = Best([] {}, [&] {
      kt_image::Transform8(static_cast<uint8_t*>(grey.GetImage()), grey.GetLineStride(), kWidth, kHeight, out.data(),
                           stride, true, false);
    });
    Row("rotate 90 (8-bit)", grey.GetImageSize(), loop, Best(fresh(grey), [&] { work.Rotate90(); }), naive);
  }
  {
    const int32_t stride = (kHeight + 31) / 32 * 4;
    double naive = Best([] {}, [&] { NaiveRotate1(bits, out.data(), stride); });
    double loop = Best([] {}, [&] {
      // The source read bottom up: the quarter turn in one pass, as CImage::Rotate90 does it.
      kt_image::Transform1(static_cast<uint8_t*>(bits.GetImage()) + size_t(kHeight - 1) * bits.GetLineStride(),
                           -bits.GetLineStride(), kWidth, kHeight, out.data(), stride, false);
    });
    Row("rotate 90 (1-bit)", bits.GetImageSize(), loop, Best(fresh(bits), [&] { work.Rotate90(); }), naive);
  }
  g_sink = out[4321];
  {
    // A block as the allocator hands it out: fresh pages with the keeping of freed blocks off,
    // a block given back before with it on.
    const size_t n = grey.GetImageSize();
    auto blockTime = [&] {
      return Best([] {}, [&] {
        CBuffer block;
        block.SetSize(uint32_t(n));
        std::memset(block.GetData(), 0, n);
      });
    };
    SetBlockCacheLimit(0);
    double first = blockTime();
    SetBlockCacheLimit(kDefaultBlockCacheLimit);
    double reused = blockTime();
    std::printf("%-30s %9.3f %9.3f %9.2f\n", "memset of a fresh 8-bit block", first * 1e3, MemcpyTime(n) * 1e3,
                MemcpyTime(n) / first);
    std::printf("%-30s %9.3f %9.3f %9.2f\n", "memset of a reused 8-bit block", reused * 1e3, MemcpyTime(n) * 1e3,
                MemcpyTime(n) / reused);
  }
  std::printf("loop: the pixel loop into memory touched before; call: the CImage call with its new block\n");
  std::printf("x memcpy: memcpy time of the same bytes / loop time (aim: 0.5 or more for the plain byte loops)\n");
  std::printf("x naive: naive pixel loop time / loop time (aim: 5 or more for the quarter turns)\n");
  return 0;
}
