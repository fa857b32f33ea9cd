// The JPEG block of a compression-6 TIFF page put together, against memcpy of the same bytes: a
// 2 MB interchange-plus-strips page in 64 strips, assembled into the reused output block.
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_timer.h"
#include "qv_image_format.h"

namespace {

// Writes the low byte first, as the "II" byte order demands: 0x1234 becomes 34 12. The vector must
// already reach at + 1.
void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}

}  // namespace

// Builds a small TIFF in memory, checks once that the reader can assemble it, then times that work
// against a plain copy of the same bytes.
int main() {
  const uint32_t strips = 64, stripBytes = 32768, header = 600;
  // The offset table covers 200 to 455 and the count table 456 to 711, both clear of the block at
  // 1024. The strips start at 1624, right behind the 600 header bytes.
  const size_t offsetsAt = 200, countsAt = offsetsAt + strips * 4, blockAt = 1024, firstStrip = blockAt + header;
  std::vector<uint8_t> tiff(firstStrip + size_t(strips) * stripBytes);
  for (size_t i = blockAt; i < tiff.size(); ++i) tiff[i] = uint8_t(i * 31);
  tiff[0] = tiff[1] = 'I';
  Put16(tiff, 2, 42);
  Put32(tiff, 4, 8);
  // Each row is tag, type, count and value, in ascending tag order as TIFF requires. Type 3 is a
  // 16-bit and type 4 a 32-bit value.
  const uint32_t entries[][4] = {{259, 3, 1, 6},
                                 {273, 4, strips, uint32_t(offsetsAt)},
                                 {279, 4, strips, uint32_t(countsAt)},
                                 {513, 4, 1, uint32_t(blockAt)},
                                 {514, 4, 1, header}};
  Put16(tiff, 8, 5);
  // Directory entries are 12 bytes long. Entry 1 starts at 22: tag at 22, type at 24, count at 26,
  // value at 30.
  for (size_t i = 0; i < 5; ++i)
    for (int k = 0; k < 4; ++k) k < 2 ? Put16(tiff, 10 + i * 12 + size_t(k) * 2, entries[i][k]) : Put32(tiff, 10 + i * 12 + (k == 2 ? 4 : 8), entries[i][k]);
  // The strips lie back to back, so header and strips form one run that a single memcpy can match.
  for (uint32_t s = 0; s < strips; ++s) {
    Put32(tiff, offsetsAt + s * 4, uint32_t(firstStrip + size_t(s) * stripBytes));
    Put32(tiff, countsAt + s * 4, stripBytes);
  }
  QvTiffImage reader;
  // Goes in as the file length and comes back as the length of the assembled block, here 600 + 64
  // * 32768 = 2097752.
  size_t n = tiff.size();
  if (!reader.GetJpegData(tiff.data(), &n, 0) || n != header + size_t(strips) * stripBytes) {
    fprintf(stderr, "the page was not put together\n");
    return 1;
  }
  std::vector<uint8_t> copy(n);
  const double assemble = kt_bench::Best(20, [] {}, [&] {
    // Set again on each run, because the call overwrites it with the block length.
    size_t length = tiff.size();
    reader.GetJpegData(tiff.data(), &length, 0);
  });
  const double plain = kt_bench::Best(20, [] {}, [&] { std::memcpy(copy.data(), tiff.data() + blockAt, n); });
  printf("%-34s %10s %10s %8s\n", "work", "ms", "memcpy ms", "ratio");
  printf("%-34s %10.3f %10.3f %8.2f\n", "old-JPEG page, 2 MB in 64 strips", assemble * 1e3, plain * 1e3, assemble / plain);
  return 0;
}
