// Pixel loops of CImage on a 300 dpi cheque-sized page (2,700 x 1,250 pixels), each timed
// against memcpy of the same number of bytes in the same run; the quarter turns also against
// a naive pixel-by-pixel loop. Prints a table.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "Image.h"

namespace {

const int32_t kWidth = 2700, kHeight = 1250;
const int kRuns = 15;

double Now() {
  static LARGE_INTEGER freq = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return double(t.QuadPart) / double(freq.QuadPart);
}

// Best of kRuns: `prepare` runs untimed before each timed `work`.
double Best(const std::function<void()>& prepare, const std::function<void()>& work) {
  double best = 1e30;
  for (int i = 0; i < kRuns; ++i) {
    prepare();
    double t0 = Now();
    work();
    best = std::min(best, Now() - t0);
  }
  return best;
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

void NaiveRotate8(const CImage& src, std::vector<uint8_t>& dst, int32_t dstStride) {
  const int32_t w = src.GetWidth(), h = src.GetHeight();
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* line = src.GetLinePointer(y);
    for (int32_t x = 0; x < w; ++x) dst[size_t(x) * dstStride + (h - 1 - y)] = line[x];
  }
}

void NaiveRotate1(const CImage& src, std::vector<uint8_t>& dst, int32_t dstStride) {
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

void Row(const char* name, size_t bytes, double t, double naive = 0) {
  double ref = MemcpyTime(bytes);
  double speed = ref / t;  // 1.0: as fast as memcpy of the same bytes
  std::printf("%-34s %10.3f %10.3f %10.2f", name, t * 1e3, ref * 1e3, speed);
  if (naive > 0) std::printf(" %10.1f", naive / t);
  std::printf("\n");
}

}  // namespace

int main() {
  std::printf("page %d x %d, best of %d runs\n", kWidth, kHeight, kRuns);
  std::printf("%-34s %10s %10s %10s %10s\n", "operation", "ms", "memcpy ms", "x memcpy", "x naive");

  CImage grey, colour, bits, work;
  grey.Create(kWidth, kHeight, 8);
  colour.CreateEx(kWidth, kWidth * 3, kHeight, 8, 3, PIXEL_ORDER);
  bits.Create(kWidth, kHeight, 1);
  Noise(grey, 1);
  Noise(colour, 2);
  Noise(bits, 3);
  auto fresh = [&](const CImage& from) { return [&] { work.CopyFrom(from); }; };

  Row("invert (8-bit)", grey.GetImageSize(), Best([] {}, [&] { grey.Invert(); }));
  Row("fill white (8-bit)", grey.GetImageSize(), Best([] {}, [&] { grey.FillWhite(); }));
  Noise(grey, 1);

  CImage odd;  // lines of 2,701 bytes padded to 2,704: packing moves every line
  odd.Create(kWidth + 1, kHeight, 8);
  Noise(odd, 4);
  Row("pack lines (8-bit, 2701 wide)", odd.GetImageSize(), Best(fresh(odd), [&] { work.PackLines(); }));
  Row("colour to grey (24-bit)", colour.GetImageSize(), Best(fresh(colour), [&] { work.ColorToGray(); }));
  Row("grey to 1-bit (8-bit)", grey.GetImageSize(), Best(fresh(grey), [&] { work.ConvertTo1Bit(); }));

  {
    const int32_t stride = (kHeight + 3) / 4 * 4;
    std::vector<uint8_t> dst(size_t(stride) * kWidth);
    double naive = Best([] {}, [&] { NaiveRotate8(grey, dst, stride); });
    g_sink = dst[12345];
    Row("rotate 90 (8-bit)", grey.GetImageSize(), Best(fresh(grey), [&] { work.Rotate90(); }), naive);
  }
  {
    const int32_t stride = (kHeight + 31) / 32 * 4;
    std::vector<uint8_t> dst(size_t(stride) * kWidth);
    double naive = Best([] {}, [&] { NaiveRotate1(bits, dst, stride); });
    g_sink = dst[1234];
    Row("rotate 90 (1-bit)", bits.GetImageSize(), Best(fresh(bits), [&] { work.Rotate90(); }), naive);
  }
  std::printf("x memcpy: memcpy time of the same bytes / operation time (aim: 0.5 or more for byte loops)\n");
  std::printf("x naive: naive pixel loop time / operation time (aim: 5 or more for the quarter turns)\n");
  return 0;
}
