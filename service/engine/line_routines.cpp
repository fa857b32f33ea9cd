/*
 * Transforms scan lines through plain pointers and keeps no state between calls.
 * ComputeShadingGains produces gains in steps of 1/256, the scale that ApplyShading shifts out
 * again after multiplying. The remaining routines reorder or unpack samples from one buffer into
 * another, and the two must not overlap.
 */
#include "line_routines.h"

void ComputeShadingGains(uint32_t* values, size_t count, uint32_t target) {
  if (!values) return;
  // Target 3000 and value 2000 give 768000 / 2000 = 384, a gain of 1.5; the product is 64-bit so
  // that a large target cannot overflow it.
  const uint64_t scaled = uint64_t(target) * 256;
  for (size_t i = 0; i < count; ++i)
    if (values[i]) values[i] = uint32_t(scaled / values[i]);
}

void ApplyShading(uint32_t* samples, const uint32_t* gains, const uint32_t* blacks, size_t count) {
  if (!samples || !gains || !blacks) return;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t s = samples[i], black = blacks[i];
    const uint64_t level = s > black ? uint64_t(s - black) * gains[i] >> 8 : 0;
    samples[i] = (s & 0xFFFF0000u) | uint32_t(level > 4095 ? 4095 : level);
  }
}

void SplitPlanarRgb(uint16_t* dst, const uint16_t* src, size_t count) {
  if (!dst || !src) return;
  const size_t n = count / 3;
  const uint16_t *r = src, *g = src + n, *b = src + 2 * n;
  for (size_t i = 0; i < n; ++i) {
    dst[3 * i] = r[i];
    dst[3 * i + 1] = g[i];
    dst[3 * i + 2] = b[i];
  }
}

void SplitPlanarRgbHalves(uint16_t* dst, const uint16_t* src, size_t count) {
  if (!dst || !src) return;
  // For count 12, half is 2 and plane 4: the output takes source samples 0, 4, 8, 1, 5, 9, then 2,
  // 6, 10, 3, 7, 11.
  const size_t half = count / 6, plane = 2 * half;
  for (size_t h = 0; h < 2; ++h) {
    const uint16_t* r = src + h * half;
    uint16_t* out = dst + 3 * h * half;
    for (size_t i = 0; i < half; ++i) {
      out[3 * i] = r[i];
      out[3 * i + 1] = r[plane + i];
      out[3 * i + 2] = r[2 * plane + i];
    }
  }
}

void Unpack12Mirrored(uint16_t* last, const uint8_t* src, size_t count) {
  if (!last || !src) return;
  size_t i = 0;
  for (; i + 1 < count; i += 2, src += 3) {
    // Bytes 0x34, 0x12, 0xAB unpack to 0x234 and 0xAB1.
    last[-ptrdiff_t(i)] = uint16_t(src[0] | (src[1] & 0x0F) << 8);
    last[-ptrdiff_t(i) - 1] = uint16_t(src[1] >> 4 | src[2] << 4);
  }
  // An odd count leaves one sample, which needs only two more source bytes.
  if (i < count) last[-ptrdiff_t(i)] = uint16_t(src[0] | (src[1] & 0x0F) << 8);
}

void Unpack12SplitMirrored(uint16_t* line, const uint8_t* src, size_t count) {
  if (!line || !src || !count) return;
  // Even samples end at the first half's last word, odd ones at the line's last word.
  uint16_t* even = line + (count + 1) / 2 - 1;
  uint16_t* odd = line + count - 1;
  // With count 5, samples 0, 2, 4 go to words 2, 1, 0 and samples 1, 3 to words 4, 3.
  size_t k = 0;
  for (; 2 * k + 1 < count; ++k, src += 3) {
    even[-ptrdiff_t(k)] = uint16_t(src[0] | (src[1] & 0x0F) << 8);
    odd[-ptrdiff_t(k)] = uint16_t(src[1] >> 4 | src[2] << 4);
  }
  if (2 * k < count) even[-ptrdiff_t(k)] = uint16_t(src[0] | (src[1] & 0x0F) << 8);
}

void SplitSidesLine(uint8_t* dst, const uint8_t* src, size_t bytes) {
  if (!dst || !src) return;
  // Splitting in place would fail: with 8 bytes, the first step already writes dst[4], which is
  // read as a source two steps later.
  const size_t half = bytes / 2;
  uint8_t* right = dst + half;
  for (size_t k = 0; k < half; ++k) {
    dst[k] = src[2 * k];
    right[k] = src[2 * k + 1];
  }
}
