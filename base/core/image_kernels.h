// Pixel loops of the image object, on plain memory: lines of `stride` bytes, 1-bit lines with
// the first pixel in the most significant bit, 4-bit lines with the first pixel in the high
// nibble. No allocation, no Windows calls.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kt_image {

// Bytes of a line of `pixels` samples of `bits` bits, padded to `align` bytes (1, 2, 4, ...).
inline uint32_t LineBytes(uint64_t pixels, uint32_t bits, uint32_t align = 4) {
  uint64_t unit = 8ull * align;
  return static_cast<uint32_t>((pixels * bits + unit - 1) / unit * align);
}

void InvertBytes(uint8_t* p, size_t n);
// Complements `count` bits starting at the first (most significant) bit of `p`.
void InvertBitRun(uint8_t* p, size_t count);

// Bit order reversed within every byte, byte order reversed: one 1-bit line mirrored over its
// whole length.
void MirrorBitsInPlace(uint8_t* line, size_t bytes);
// Moves a 1-bit line `shift` bits towards its start (0 < shift); the vacated bits at the end are 0.
void ShiftBitsLeft(uint8_t* line, size_t bytes, uint32_t shift);
// Moves a 1-bit line `shift` bits towards its end (shift > 0) or start (shift < 0), zero filling.
void ShiftBits(uint8_t* line, size_t bytes, int64_t shift);
// Reverses the first `pixels` pixels of `bytesPerPixel` bytes each.
void ReversePixels(uint8_t* line, size_t pixels, uint32_t bytesPerPixel);
// Copies `count` bits from bit `srcBit` of src into dst from bit `dstBit` (non-overlapping).
void CopyBits(uint8_t* dst, size_t dstBit, const uint8_t* src, size_t srcBit, size_t count);
// Sets (value true) or clears `count` bits from bit `first`.
void SetBits(uint8_t* line, size_t first, size_t count, bool value);
size_t CountBits(const uint8_t* line, size_t count);

// Quarter turns and transposition of one sample per pixel. Destination lines hold `h` pixels and
// there are `w` of them. Pixel (x, y) of the source goes to
//   column (flipX ? h - 1 - y : y), line (flipY ? w - 1 - x : x).
// Transpose: neither flip; rotation clockwise: flipX; anticlockwise: flipY; anti-transpose: both.
void Transform8(const uint8_t* src, ptrdiff_t srcStride, uint32_t w, uint32_t h, uint8_t* dst,
                ptrdiff_t dstStride, bool flipX, bool flipY);
// 1-bit form: only the line flip; the column flip is a mirror pass over the result.
void Transform1(const uint8_t* src, ptrdiff_t srcStride, uint32_t w, uint32_t h, uint8_t* dst,
                ptrdiff_t dstStride, bool flipY);
// Three-byte pixels (24-bit pixel order), any of the four forms.
void Transform24(const uint8_t* src, ptrdiff_t srcStride, uint32_t w, uint32_t h, uint8_t* dst,
                 ptrdiff_t dstStride, bool flipX, bool flipY);

// floor((38 R + 76 G + 14 B) / 128) of `n` pixels whose samples are `step` bytes apart within a
// pixel group of `pixelStep` bytes: pixel order step 1, pixelStep 3; a line-order line passes the
// three plane starts.
void ColorToGrayPixels(const uint8_t* rgb, uint8_t* grey, size_t n);
void ColorToGrayPlanes(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* grey, size_t n);
// 8-bit to 1-bit: a sample of 128 or more gives a set bit; the last byte's unused bits are 0.
void GreyToBits(const uint8_t* grey, uint8_t* bits, size_t n);
// 1-bit to 8-bit: a set bit gives 255, a clear bit 0.
void BitsToGrey(const uint8_t* bits, uint8_t* grey, size_t n);
// 4-bit to 8-bit: v gives 17 v.
void NibblesToGrey(const uint8_t* nibbles, uint8_t* grey, size_t n);
// Sets each byte of the 8-bit line to 0 whose bit in the 1-bit mask is set.
void ClearMaskedBytes(uint8_t* line, const uint8_t* mask, size_t n);

// The same loops without vector instructions, as the 32-bit build runs them; for the tests that
// check both forms in the 64-bit build.
namespace portable {
void InvertBytes(uint8_t* p, size_t n);
void Transform8(const uint8_t* src, ptrdiff_t srcStride, uint32_t w, uint32_t h, uint8_t* dst,
                ptrdiff_t dstStride, bool flipX, bool flipY);
void Transform1(const uint8_t* src, ptrdiff_t srcStride, uint32_t w, uint32_t h, uint8_t* dst,
                ptrdiff_t dstStride, bool flipY);
void GreyToBits(const uint8_t* grey, uint8_t* bits, size_t n);
void ColorToGrayPixels(const uint8_t* rgb, uint8_t* grey, size_t n);
}  // namespace portable

}  // namespace kt_image
