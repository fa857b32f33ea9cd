/*
 * Works on raw image lines: inverting, mirroring, shifting, copying and counting bits, transposing
 * whole images with optional flips, and converting between colour, grey and one-bit samples. Bits
 * are numbered from the most significant bit of byte 0. Where an SSE2 path exists, a shared Impl
 * function takes a simd flag: the public function passes kSimd, its namesake in portable passes
 * false, and scalar loops finish what the vector blocks leave. Lookup tables are built at first
 * use and read through T(); the functions share no other state and leave buffer sizes to the
 * caller.
 */
#include "image_kernels.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kt_image {
namespace {

struct Tables {
  uint8_t reverse[256];
  uint64_t expand[256];  // the 8 bits of a byte as 8 bytes of 0 or 255, first pixel first
  Tables() {
    for (int i = 0; i < 256; ++i) {
      int r = 0;
      for (int b = 0; b < 8; ++b)
        if (i & (1 << b)) r |= 0x80 >> b;
      reverse[i] = static_cast<uint8_t>(r);
      uint8_t bytes[8];
      for (int b = 0; b < 8; ++b) bytes[b] = (i & (0x80 >> b)) ? 0xFF : 0x00;
      // Copying the bytes, rather than shifting them into a number, puts the first pixel at the
      // lowest address whatever the byte order.
      std::memcpy(&expand[i], bytes, 8);
    }
  }
};
const Tables& T() {
  static const Tables t;
  return t;
}

// memcpy lets p have any alignment.
inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void Store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// Reads 8 bits from any bit position; `avail` bits from there belong to the run.
inline uint8_t Get8(const uint8_t* p, size_t bit, size_t avail) {
  // The second byte is read just when the run reaches into it, so a run ending at the end of a
  // buffer causes no read behind it: at bit 5 with avail 3, p[0] is enough. Bits beyond avail may
  // be left in the result; Put masks them off.
  size_t b = bit >> 3, o = bit & 7;
  unsigned v = static_cast<unsigned>(p[b]) << o;
  if (o && avail > 8 - o) v |= p[b + 1] >> (8 - o);
  return static_cast<uint8_t>(v);
}

// Writes the top n bits of v at any bit position.
inline void Put(uint8_t* p, size_t bit, unsigned v, unsigned n) {
  // n is 1 to 8, and the bits around the target are kept. For bit 6 and n = 3 the mask is 0xE0:
  // two bits go into the low end of p[0] (0xE0 >> 6 = 0x03) and the third into the top of p[1] (m2
  // = 0x80).
  size_t b = bit >> 3;
  unsigned o = bit & 7;
  unsigned mask = (0xFF00u >> n) & 0xFF;
  v &= mask;
  p[b] = static_cast<uint8_t>((p[b] & ~(mask >> o)) | (v >> o));
  if (o + n > 8) {
    unsigned m2 = (mask << (8 - o)) & 0xFF;
    p[b + 1] = static_cast<uint8_t>((p[b + 1] & ~m2) | ((v << (8 - o)) & 0xFF));
  }
}

// 8 x 8 bit matrix, row i in byte 7 - i (most significant first), column j in bit 7 - j.
inline uint64_t TransposeBits(uint64_t x) {
  // Swaps across the diagonal in three rounds: single bits within 2 x 2 squares, then 2 x 2
  // squares within 4 x 4, then the two 4 x 4 quarters. Partners are 7, 14 and 28 bits apart; the
  // first mask of each line keeps what stays in place.
  x = (x & 0xAA55AA55AA55AA55ull) | ((x & 0x00AA00AA00AA00AAull) << 7) | ((x >> 7) & 0x00AA00AA00AA00AAull);
  x = (x & 0xCCCC3333CCCC3333ull) | ((x & 0x0000CCCC0000CCCCull) << 14) | ((x >> 14) & 0x0000CCCC0000CCCCull);
  x = (x & 0xF0F0F0F00F0F0F0Full) | ((x & 0x00000000F0F0F0F0ull) << 28) | ((x >> 28) & 0x00000000F0F0F0F0ull);
  return x;
}

// One whole 8 x 8 block of bytes: rows[i] are the source lines (already in the order the
// destination columns want), out[j] the destination lines.
inline void Block8(const uint8_t* const* rows, uint8_t* const* out) {
  for (int j = 0; j < 8; ++j) {
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = rows[i][j];
    std::memcpy(out[j], b, 8);
  }
}

#if defined(__SSE2__)
const bool kSimd = true;
#else
const bool kSimd = false;
#endif

}  // namespace

// The loops share i, so each one takes over where the wider one stopped; without SSE2 the 8-byte
// loop starts at 0.
static void InvertBytesImpl(uint8_t* p, size_t n, bool simd) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i ones = _mm_set1_epi32(-1);
  for (; simd && i + 64 <= n; i += 64) {
    __m128i* q = reinterpret_cast<__m128i*>(p + i);
    __m128i a = _mm_loadu_si128(q), b = _mm_loadu_si128(q + 1), c = _mm_loadu_si128(q + 2), d = _mm_loadu_si128(q + 3);
    _mm_storeu_si128(q, _mm_xor_si128(a, ones));
    _mm_storeu_si128(q + 1, _mm_xor_si128(b, ones));
    _mm_storeu_si128(q + 2, _mm_xor_si128(c, ones));
    _mm_storeu_si128(q + 3, _mm_xor_si128(d, ones));
  }
#endif
  (void)simd;
  for (; i + 8 <= n; i += 8) Store64(p + i, ~Load64(p + i));
  for (; i < n; ++i) p[i] = static_cast<uint8_t>(~p[i]);
}

void InvertBytes(uint8_t* p, size_t n) { InvertBytesImpl(p, n, kSimd); }

void InvertBitRun(uint8_t* p, size_t count) {
  InvertBytes(p, count / 8);
  // For count % 8 = 3 the shifted constant is 0x1FE0, cut to 0xE0, so three bits flip and the
  // other five keep their value.
  if (count % 8) p[count / 8] ^= static_cast<uint8_t>(0xFF00u >> (count % 8));
}

// Swaps bytes from both ends while reversing the bits in each. Whole bytes are mirrored, so
// padding bits at the end of the line become its first bits.
void MirrorBitsInPlace(uint8_t* line, size_t bytes) {
  const uint8_t* rev = T().reverse;
  size_t i = 0, j = bytes;
  while (i + 1 < j) {
    --j;
    uint8_t a = line[i];
    line[i] = rev[line[j]];
    line[j] = rev[a];
    ++i;
  }
  // With an odd number of bytes the middle one has no partner and is reversed on its own.
  if (i + 1 == j) line[i] = rev[line[i]];
}

// Moves the pixels towards bit 0 and fills the end with zeros. A shift of 11 is one whole byte and
// 3 bits.
void ShiftBitsLeft(uint8_t* line, size_t bytes, uint32_t shift) {
  size_t whole = shift / 8;
  unsigned bits = shift % 8;
  if (whole >= bytes) {
    std::memset(line, 0, bytes);
    return;
  }
  size_t keep = bytes - whole;
  if (bits == 0) {
    std::memmove(line, line + whole, keep);
  } else {
    // Ascending order is needed in place: each byte is made from itself or later ones, which have
    // not been overwritten yet.
    for (size_t i = 0; i < keep; ++i) {
      unsigned v = static_cast<unsigned>(line[i + whole]) << bits;
      // Behind the last byte there is nothing to borrow, so its low bits stay zero.
      if (i + whole + 1 < bytes) v |= line[i + whole + 1] >> (8 - bits);
      line[i] = static_cast<uint8_t>(v);
    }
  }
  std::memset(line + keep, 0, whole);
}

// A positive shift moves pixels to higher positions, a negative one to lower positions; vacated
// bits become 0. A shift of the full line or more clears it.
void ShiftBits(uint8_t* line, size_t bytes, int64_t shift) {
  if (shift == 0 || bytes == 0) return;
  if (shift < 0) {
    uint64_t s = static_cast<uint64_t>(-shift);
    if (s >= 8ull * bytes) {
      std::memset(line, 0, bytes);
      return;
    }
    ShiftBitsLeft(line, bytes, static_cast<uint32_t>(s));
    return;
  }
  uint64_t s = static_cast<uint64_t>(shift);
  if (s >= 8ull * bytes) {
    std::memset(line, 0, bytes);
    return;
  }
  size_t whole = static_cast<size_t>(s / 8);
  unsigned bits = static_cast<unsigned>(s % 8);
  // Runs from the last byte down, because each byte is made from itself or earlier ones; ascending
  // order would read bytes already shifted.
  for (size_t i = bytes; i-- > whole;) {
    size_t from = i - whole;
    unsigned v = line[from] >> bits;
    if (bits && from > 0) v |= (static_cast<unsigned>(line[from - 1]) << (8 - bits)) & 0xFF;
    line[i] = static_cast<uint8_t>(v);
  }
  std::memset(line, 0, whole);
}

void ReversePixels(uint8_t* line, size_t pixels, uint32_t bytesPerPixel) {
  if (bytesPerPixel == 1) {
    std::reverse(line, line + pixels);
    return;
  }
  // Pixels trade places but the bytes inside a pixel keep their order, so RGB stays RGB. A middle
  // pixel is left alone.
  for (size_t i = 0, j = pixels; i + 1 < j; ++i) {
    --j;
    for (uint32_t k = 0; k < bytesPerPixel; ++k) std::swap(line[i * bytesPerPixel + k], line[j * bytesPerPixel + k]);
  }
}

void CopyBits(uint8_t* dst, size_t dstBit, const uint8_t* src, size_t srcBit, size_t count) {
  if (count == 0) return;
  // When both positions fall on byte boundaries whole bytes can be copied. memcpy requires that
  // source and destination do not overlap.
  if ((dstBit & 7) == 0 && (srcBit & 7) == 0) {
    std::memcpy(dst + dstBit / 8, src + srcBit / 8, count / 8);
    // The remainder goes through Put so that the destination bits behind the run survive.
    if (count & 7) Put(dst, dstBit + (count & ~size_t(7)), src[(srcBit + count) / 8], count & 7);
    return;
  }
  // Passing the remaining count to Get8 keeps it from reading a source byte that holds no bit of
  // the run.
  while (count >= 8) {
    Put(dst, dstBit, Get8(src, srcBit, count), 8);
    dstBit += 8;
    srcBit += 8;
    count -= 8;
  }
  if (count) Put(dst, dstBit, Get8(src, srcBit, count), static_cast<unsigned>(count));
}

// Works in up to three parts: bits up to the next byte boundary, whole bytes, remaining bits. For
// first = 5 and count = 14 these are 3 bits, one byte, and 3 bits at position 16.
void SetBits(uint8_t* line, size_t first, size_t count, bool value) {
  if (count == 0) return;
  uint8_t fill = value ? 0xFF : 0x00;
  size_t b = first / 8;
  unsigned o = first % 8;
  if (o) {
    // The minimum covers a run that ends inside its first byte; count then drops to 0 and the
    // steps below write nothing.
    unsigned n = static_cast<unsigned>(std::min<size_t>(count, 8 - o));
    Put(line, first, fill, n);
    count -= n;
    ++b;
  }
  std::memset(line + b, fill, count / 8);
  if (count % 8) Put(line, (b + count / 8) * 8, fill, count % 8);
}

size_t CountBits(const uint8_t* line, size_t count) {
  size_t bytes = count / 8, total = 0, i = 0;
  // The byte order of the load does not matter to a population count.
  for (; i + 8 <= bytes; i += 8) total += static_cast<size_t>(__builtin_popcountll(Load64(line + i)));
  for (; i < bytes; ++i) total += static_cast<size_t>(__builtin_popcount(line[i]));
  // Masks off the bits behind the run, so padding is not counted.
  if (count % 8) total += static_cast<size_t>(__builtin_popcount(line[bytes] & (0xFF00u >> (count % 8)) & 0xFF));
  return total;
}

#if defined(__SSE2__)
namespace {

// 16 x 16 bytes: rows[i] 16 bytes each; afterwards x[k] holds column kColumn[k], row i in byte i.
const int kColumn[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

// Four rounds interleave neighbouring registers in units of 1, 2, 4 and 8 bytes. Pairing
// neighbours at every round leaves the columns in bit-reversed order, for example column 8 in x[1]
// and column 12 in x[3], which is what kColumn records.
inline void Transpose16(__m128i* x) {
  __m128i y[16];
  for (int i = 0; i < 8; ++i) {
    y[i] = _mm_unpacklo_epi8(x[2 * i], x[2 * i + 1]);
    y[i + 8] = _mm_unpackhi_epi8(x[2 * i], x[2 * i + 1]);
  }
  for (int i = 0; i < 8; ++i) {
    x[i] = _mm_unpacklo_epi16(y[2 * i], y[2 * i + 1]);
    x[i + 8] = _mm_unpackhi_epi16(y[2 * i], y[2 * i + 1]);
  }
  for (int i = 0; i < 8; ++i) {
    y[i] = _mm_unpacklo_epi32(x[2 * i], x[2 * i + 1]);
    y[i + 8] = _mm_unpackhi_epi32(x[2 * i], x[2 * i + 1]);
  }
  for (int i = 0; i < 8; ++i) {
    x[i] = _mm_unpacklo_epi64(y[2 * i], y[2 * i + 1]);
    x[i + 8] = _mm_unpackhi_epi64(y[2 * i], y[2 * i + 1]);
  }
}

}  // namespace
#endif

#if defined(__SSE2__)
// 8 source lines of 16 bytes (p, one rowStep apart) into 16 destination lines of 8 bytes
// (out, one lineStep apart).
inline void Block8x16(const uint8_t* p, ptrdiff_t rowStep, uint8_t* out, ptrdiff_t lineStep) {
  // Either step may be negative, which is how the caller flips: p and out then point at the line
  // to be taken first. Every source line is read for 16 bytes, so the block must lie wholly inside
  // the image.
  __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + rowStep));
  __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * rowStep));
  __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * rowStep));
  __m128i r4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * rowStep));
  __m128i r5 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 5 * rowStep));
  __m128i r6 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 6 * rowStep));
  __m128i r7 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 7 * rowStep));
  __m128i a0 = _mm_unpacklo_epi8(r0, r1), a1 = _mm_unpackhi_epi8(r0, r1);
  __m128i a2 = _mm_unpacklo_epi8(r2, r3), a3 = _mm_unpackhi_epi8(r2, r3);
  __m128i a4 = _mm_unpacklo_epi8(r4, r5), a5 = _mm_unpackhi_epi8(r4, r5);
  __m128i a6 = _mm_unpacklo_epi8(r6, r7), a7 = _mm_unpackhi_epi8(r6, r7);
  // The first half yields source columns 0 to 7, the second 8 to 15, so the output lines come out
  // in ascending order.
  for (int half = 0; half < 2; ++half) {
    __m128i p0 = half ? a1 : a0, p1 = half ? a3 : a2, p2 = half ? a5 : a4, p3 = half ? a7 : a6;
    __m128i b0 = _mm_unpacklo_epi16(p0, p1), b1 = _mm_unpackhi_epi16(p0, p1);
    __m128i b2 = _mm_unpacklo_epi16(p2, p3), b3 = _mm_unpackhi_epi16(p2, p3);
    __m128i c[4] = {_mm_unpacklo_epi32(b0, b2), _mm_unpackhi_epi32(b0, b2), _mm_unpacklo_epi32(b1, b3),
                    _mm_unpackhi_epi32(b1, b3)};
    for (int k = 0; k < 4; ++k) {
      // Each register holds two finished columns of 8 bytes: the low half goes to one line, the
      // high half to the next.
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), c[k]);
      out += lineStep;
      _mm_storeh_pd(reinterpret_cast<double*>(out), _mm_castsi128_pd(c[k]));
      out += lineStep;
    }
  }
}
#endif

static void Transform8Impl(const uint8_t* src, ptrdiff_t srcStride, uint32_t w, uint32_t h, uint8_t* dst,
                           ptrdiff_t dstStride, bool flipX, bool flipY, bool simd) {
  auto dstLine = [&](uint32_t x) { return dst + static_cast<ptrdiff_t>(flipY ? w - 1 - x : x) * dstStride; };
  auto dstCol = [&](uint32_t y) { return static_cast<ptrdiff_t>(flipX ? h - 1 - y : y); };
  // Blocks of 8 source lines by BW source pixels.
  const uint32_t BW = simd ? 16 : 8;
  // The part covered by whole blocks: with w = 100 and 16-pixel blocks wB is 96, and the last 4
  // columns are left to the edge loop.
  const uint32_t wB = w / BW * BW, h8 = h / 8 * 8;
  // Tiles limit how many distant destination lines are in use at once. The size has to stay a
  // multiple of 8 and of BW, or a block would run past the end of its tile.
  const uint32_t tile = 64;
  const ptrdiff_t lineStep = flipY ? -dstStride : dstStride;
  const ptrdiff_t rowStep = flipX ? -srcStride : srcStride;
  for (uint32_t ty = 0; ty < h8; ty += tile) {
    uint32_t tyEnd = std::min(h8, ty + tile);
    for (uint32_t tx = 0; tx < wB; tx += tile) {
      uint32_t txEnd = std::min(wB, tx + tile);
      for (uint32_t y0 = ty; y0 < tyEnd; y0 += 8) {
        // Source lines in the order the destination columns want them.
        const uint8_t* first = src + static_cast<ptrdiff_t>(flipX ? y0 + 7 : y0) * srcStride;
        // With flipX the block's last source line has the lowest destination column, so the block
        // starts there and steps backwards through the source.
        const ptrdiff_t col = flipX ? dstCol(y0 + 7) : dstCol(y0);
        for (uint32_t x0 = tx; x0 < txEnd; x0 += BW) {
          uint8_t* out = dstLine(x0) + col;
#if defined(__SSE2__)
          if (simd) {
            Block8x16(first + x0, rowStep, out, lineStep);
            continue;
          }
#endif
          const uint8_t* r[8];
          uint8_t* o[8];
          for (int i = 0; i < 8; ++i) {
            r[i] = first + i * rowStep + x0;
            o[i] = out + i * lineStep;
          }
          Block8(r, o);
        }
      }
    }
  }
  // The right and bottom edges that do not fill a block.
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcStride;
    ptrdiff_t col = dstCol(y);
    // Lines within the blocks need just their right end from wB on; the lines from h8 down are
    // copied in full.
    for (uint32_t x = (y < h8 ? wB : 0); x < w; ++x) dstLine(x)[col] = s[x];
  }
}

void Transform8(const uint8_t* src, ptrdiff_t srcStride, uint32_t w, uint32_t h, uint8_t* dst, ptrdiff_t dstStride,
                bool flipX, bool flipY) {
  Transform8Impl(src, srcStride, w, h, dst, dstStride, flipX, flipY, kSimd);
}

namespace {

// 8 x 8 bit blocks over source lines [rowBegin, h) in groups of 8 (lines past h count as 0) and
// source bytes [byteBegin, byteEnd).
void Bits8x8(const uint8_t* src, ptrdiff_t srcStride, uint32_t w, uint32_t h, uint8_t* dst, ptrdiff_t dstStride,
             bool flipY, uint32_t rowBegin, uint32_t byteBegin, uint32_t byteEnd) {
  for (uint32_t y0 = rowBegin; y0 < h; y0 += 8) {
    uint32_t rowsHere = std::min<uint32_t>(8, h - y0);
    const uint8_t* rows[8];
    for (uint32_t i = 0; i < rowsHere; ++i) rows[i] = src + static_cast<ptrdiff_t>(y0 + i) * srcStride;
    // Eight source lines make one destination byte, so rowBegin must be a multiple of 8.
    ptrdiff_t col = y0 / 8;
    for (uint32_t bx = byteBegin; bx < byteEnd; ++bx) {
      uint64_t m = 0;
      // Lines past h add nothing to m, so the spare low bits of the last destination byte are 0,
      // and the unset entries of rows are not read.
      for (uint32_t i = 0; i < rowsHere; ++i) m |= static_cast<uint64_t>(rows[i][bx]) << (56 - 8 * i);
      m = TransposeBits(m);
      uint32_t x0 = bx * 8;
      // Padding bits of the last source byte would become lines that do not exist. For w = 13 the
      // second byte yields 5 lines.
      uint32_t cols = std::min<uint32_t>(8, w - x0);
      for (uint32_t j = 0; j < cols; ++j) {
        uint32_t x = x0 + j;
        uint32_t line = flipY ? w - 1 - x : x;
        dst[static_cast<ptrdiff_t>(line) * dstStride + col] = static_cast<uint8_t>(m >> (56 - 8 * j));
      }
    }
  }
}

}  // namespace

#if defined(__SSE2__)
static void Transform1Sse(const uint8_t* src, ptrdiff_t srcStride, uint32_t w, uint32_t h, uint8_t* dst,
                          ptrdiff_t dstStride, bool flipY) {
  const uint32_t bytesAcross = (w + 7) / 8;
  // Blocks of 16 lines x 16 bytes (128 pixels), all inside the image: a byte transpose, then
  // one movemask per pixel column gives the 16 bits of that column.
  const uint32_t h16 = h / 16 * 16, b16 = (w / 8) / 16 * 16;
  const ptrdiff_t lineStep = flipY ? -dstStride : dstStride;
  for (uint32_t y0 = 0; y0 < h16; y0 += 16) {
    const ptrdiff_t col = y0 / 8;
    for (uint32_t bx = 0; bx < b16; bx += 16) {
      __m128i x[16];
      // Line y0 + 15 in byte 0, so that the mask's high byte holds lines y0 .. y0 + 7, first
      // line in the top bit.
      for (int i = 0; i < 16; ++i)
        x[i] = _mm_loadu_si128(
            reinterpret_cast<const __m128i*>(src + static_cast<ptrdiff_t>(y0 + 15 - i) * srcStride + bx));
      Transpose16(x);
      for (int k = 0; k < 16; ++k) {
        // Transpose16 leaves the columns out of order, so the pixel position comes from
        // kColumn[k], not from k.
        const uint32_t px = (bx + kColumn[k]) * 8;
        uint8_t* out = dst + static_cast<ptrdiff_t>(flipY ? w - 1 - px : px) * dstStride + col;
        __m128i v = x[k];
        for (int b = 0; b < 8; ++b, out += lineStep) {
          // The mask collects the top bit of all 16 bytes, which is one pixel column. Doubling
          // each byte below brings the next pixel to the top, with no carry into the neighbouring
          // byte.
          unsigned m = static_cast<unsigned>(_mm_movemask_epi8(v));
          out[0] = static_cast<uint8_t>(m >> 8);
          out[1] = static_cast<uint8_t>(m);
          v = _mm_add_epi8(v, v);
        }
      }
    }
  }
  // The rest is two areas that do not overlap: the strip right of the blocks, with h16 as its
  // height, and then the lines below them at full width.
  Bits8x8(src, srcStride, w, h16, dst, dstStride, flipY, 0, b16, bytesAcross);
  Bits8x8(src, srcStride, w, h, dst, dstStride, flipY, h16, 0, bytesAcross);
}
#endif

static void Transform1Impl(const uint8_t* src, ptrdiff_t srcStride, uint32_t w, uint32_t h, uint8_t* dst,
                           ptrdiff_t dstStride, bool flipY, bool simd) {
  const uint32_t bytesAcross = (w + 7) / 8;
#if defined(__SSE2__)
  if (simd) {
    Transform1Sse(src, srcStride, w, h, dst, dstStride, flipY);
    return;
  }
#endif
  (void)simd;
  Bits8x8(src, srcStride, w, h, dst, dstStride, flipY, 0, 0, bytesAcross);
}

void Transform1(const uint8_t* src, ptrdiff_t srcStride, uint32_t w, uint32_t h, uint8_t* dst, ptrdiff_t dstStride,
                bool flipY) {
  Transform1Impl(src, srcStride, w, h, dst, dstStride, flipY, kSimd);
}

// The same mapping as Transform8 for pixels of 3 bytes, whose byte order is kept. It goes tile by
// tile so that neighbouring source lines reuse the same few destination lines.
void Transform24(const uint8_t* src, ptrdiff_t srcStride, uint32_t w, uint32_t h, uint8_t* dst,
                 ptrdiff_t dstStride, bool flipX, bool flipY) {
  const uint32_t tile = 32;
  for (uint32_t ty = 0; ty < h; ty += tile) {
    uint32_t tyEnd = std::min(h, ty + tile);
    for (uint32_t tx = 0; tx < w; tx += tile) {
      uint32_t txEnd = std::min(w, tx + tile);
      for (uint32_t y = ty; y < tyEnd; ++y) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcStride;
        ptrdiff_t col = 3 * static_cast<ptrdiff_t>(flipX ? h - 1 - y : y);
        for (uint32_t x = tx; x < txEnd; ++x) {
          uint8_t* d = dst + static_cast<ptrdiff_t>(flipY ? w - 1 - x : x) * dstStride + col;
          d[0] = s[3 * x];
          d[1] = s[3 * x + 1];
          d[2] = s[3 * x + 2];
        }
      }
    }
  }
}

// The weights add up to 128, so the shift by 7 divides by their sum and white stays 255. Pure red
// gives 38 * 255 = 9690, and 9690 >> 7 = 75.
static inline uint8_t GreyOf(const uint8_t* rgb) {
  return static_cast<uint8_t>((38u * rgb[0] + 76u * rgb[1] + 14u * rgb[2]) >> 7);
}

#if defined(__SSE2__)
namespace {

// 38 R + 76 G + 14 B of four pixels: each half of v holds two pixels from its second byte
// (. R0 G0 B0 R1 G1 B1 .). As words, its even bytes are . G0 R1 B1 and its odd ones R0 B0 G1 .,
// so that each pair of words holds parts of one pixel only.
inline __m128i GreySums4(__m128i v) {
  const __m128i low = _mm_set1_epi16(0x00FF);
  const __m128i evenWeights = _mm_setr_epi16(0, 76, 38, 14, 0, 76, 38, 14);
  const __m128i oddWeights = _mm_setr_epi16(38, 14, 76, 0, 38, 14, 76, 0);
  __m128i even = _mm_and_si128(v, low), odd = _mm_srli_epi16(v, 8);
  // madd adds neighbouring word products, giving G0 and R1 + B1 from the even bytes and R0 + B0
  // and G1 from the odd ones; adding the two completes both pixels. The weight 0 drops the spare
  // bytes.
  return _mm_add_epi32(_mm_madd_epi16(even, evenWeights), _mm_madd_epi16(odd, oddWeights));
}

// The four pixels from rgb: the bytes from rgb - 1 to rgb + 13.
inline __m128i LoadPixels4(const uint8_t* rgb) {
  // Two loads of 8 bytes, from rgb - 1 and rgb + 5, put a spare byte on each side of two pixels,
  // the layout GreySums4 expects.
  __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rgb - 1));
  return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(lo), reinterpret_cast<const double*>(rgb + 5)));
}

}  // namespace
#endif

static void ColorToGrayPixelsImpl(const uint8_t* rgb, uint8_t* grey, size_t n, bool simd) {
  size_t i = 0;
  (void)simd;
#if defined(__SSE2__)
  // 16 pixels a round, after the first pixel (the loads start a byte before theirs); the last
  // load reads a byte past them, so one more pixel must follow.
  if (simd && n >= 18) {
    // This pixel is done alone because a vector load for it would begin one byte before the
    // buffer.
    grey[0] = GreyOf(rgb);
    for (i = 1; i + 17 <= n; i += 16) {
      const uint8_t* p = rgb + 3 * i;
      __m128i a = _mm_packs_epi32(GreySums4(LoadPixels4(p)), GreySums4(LoadPixels4(p + 12)));
      __m128i b = _mm_packs_epi32(GreySums4(LoadPixels4(p + 24)), GreySums4(LoadPixels4(p + 36)));
      // The sums are at most 128 * 255, so the signed packing keeps them whole.
      __m128i g = _mm_packus_epi16(_mm_srli_epi16(a, 7), _mm_srli_epi16(b, 7));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(grey + i), g);
    }
  }
#endif
  // Takes the pixels left by the vector rounds, or all of them when those did not run.
  for (; i < n; ++i) grey[i] = GreyOf(rgb + 3 * i);
}

void ColorToGrayPixels(const uint8_t* rgb, uint8_t* grey, size_t n) { ColorToGrayPixelsImpl(rgb, grey, n, kSimd); }

void ColorToGrayPlanes(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* grey, size_t n) {
  // The formula must stay equal to the one in GreyOf, so that planar and interleaved input give
  // the same grey.
  for (size_t i = 0; i < n; ++i) grey[i] = static_cast<uint8_t>((38u * r[i] + 76u * g[i] + 14u * b[i]) >> 7);
}

static void GreyToBitsImpl(const uint8_t* grey, uint8_t* bits, size_t n, bool simd) {
  size_t i = 0, o = 0;
  (void)simd;
#if defined(__SSE2__)
  // Each sample of 128 or more becomes its bit's weight (0x80 for the first of 8, down to 1),
  // and the sum of absolute differences adds up each group of 8 into the byte it makes.
  const __m128i zero = _mm_setzero_si128();
  const __m128i weights = _mm_set1_epi64x(0x0102040810204080ll);
  auto bytes2 = [&](const uint8_t* p) {
    // The comparison is signed, so samples from 128 to 255 count as negative and give 0xFF, the
    // others 0.
    __m128i set = _mm_cmpgt_epi8(zero, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    return _mm_sad_epu8(_mm_and_si128(set, weights), zero);  // 2 bytes, in words 0 and 4
  };
  for (; simd && i + 64 <= n; i += 64, o += 8) {
    const uint8_t* p = grey + i;
    __m128i a = _mm_packs_epi32(bytes2(p), bytes2(p + 16));  // a byte in each dword
    __m128i b = _mm_packs_epi32(bytes2(p + 32), bytes2(p + 48));
    __m128i w = _mm_packs_epi32(a, b);  // the 8 bytes as words
    // Both packing operands are w, as just the low 8 bytes are stored.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(bits + o), _mm_packus_epi16(w, w));
  }
#endif
  for (; i + 8 <= n; i += 8, ++o) {
    // Keeps the top bit of each sample as bit 0 of its byte. The multiplication then moves sample
    // k from bit 8k to bit 63 - k, and since no two partial products meet in a bit, no carry
    // disturbs the top byte. This relies on a little-endian load, with the first sample in the
    // lowest byte.
    uint64_t m = (Load64(grey + i) >> 7) & 0x0101010101010101ull;
    bits[o] = static_cast<uint8_t>((m * 0x8040201008040201ull) >> 56);
  }
  // An incomplete last group still writes a whole byte, with its unused low bits 0.
  if (i < n) {
    unsigned v = 0;
    for (unsigned k = 0; i < n; ++i, ++k)
      if (grey[i] & 0x80) v |= 0x80u >> k;
    bits[o] = static_cast<uint8_t>(v);
  }
}

void GreyToBits(const uint8_t* grey, uint8_t* bits, size_t n) { GreyToBitsImpl(grey, bits, n, kSimd); }

void BitsToGrey(const uint8_t* bits, uint8_t* grey, size_t n) {
  const uint64_t* expand = T().expand;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) Store64(grey + i, expand[bits[i / 8]]);
  // Fewer than 8 samples remain here, and storing a whole table entry would write past n.
  for (; i < n; ++i) grey[i] = (bits[i / 8] & (0x80 >> (i % 8))) ? 0xFF : 0x00;
}

void NibblesToGrey(const uint8_t* nibbles, uint8_t* grey, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // The high nibble is the first pixel of a byte.
    unsigned v = (i & 1) ? (nibbles[i / 2] & 0x0F) : (nibbles[i / 2] >> 4);
    // A factor of 17 spreads 0 to 15 evenly over 0 to 255: 8 becomes 136 and 15 becomes 255.
    grey[i] = static_cast<uint8_t>(17 * v);
  }
}

// The mask has one bit for each byte of the line, not for each pixel; a set bit zeroes its byte
// and a clear one leaves it unchanged.
void ClearMaskedBytes(uint8_t* line, const uint8_t* mask, size_t n) {
  const uint64_t* expand = T().expand;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) Store64(line + i, Load64(line + i) & ~expand[mask[i / 8]]);
  for (; i < n; ++i)
    if (mask[i / 8] & (0x80 >> (i % 8))) line[i] = 0;
}

namespace portable {

// These versions run the scalar loops even in a build with SSE2, so their results can be compared
// with those of the vector paths.
void InvertBytes(uint8_t* p, size_t n) { InvertBytesImpl(p, n, false); }
void Transform8(const uint8_t* src, ptrdiff_t srcStride, uint32_t w, uint32_t h, uint8_t* dst, ptrdiff_t dstStride,
                bool flipX, bool flipY) {
  Transform8Impl(src, srcStride, w, h, dst, dstStride, flipX, flipY, false);
}
void Transform1(const uint8_t* src, ptrdiff_t srcStride, uint32_t w, uint32_t h, uint8_t* dst, ptrdiff_t dstStride,
                bool flipY) {
  Transform1Impl(src, srcStride, w, h, dst, dstStride, flipY, false);
}
void GreyToBits(const uint8_t* grey, uint8_t* bits, size_t n) { GreyToBitsImpl(grey, bits, n, false); }
void ColorToGrayPixels(const uint8_t* rgb, uint8_t* grey, size_t n) { ColorToGrayPixelsImpl(rgb, grey, n, false); }

}  // namespace portable
}  // namespace kt_image
