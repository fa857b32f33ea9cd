/*
 * Turns rows of raw sensor samples into finished pixels: it splits two interleaved sides,
 * subtracts black and applies gain, mixes colours, maps values through a table and joins planes
 * into 3-byte pixels. The functions share no state and check no lengths, so the caller sizes the
 * buffers. With SSE2 a vector loop takes whole blocks and the plain loop finishes the rest; both
 * must give the same bytes, so a formula is changed in both.
 */
#include "QelOsprinPixels.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vsl {
namespace osp {
namespace px {

namespace {

// A sample below black gives 0 instead of wrapping to a huge value. With shift 12 a gain of 4096
// means 1.0: sample 200, black 40 and gain 8192 give 160 * 2 = 320, limited to 255.
inline uint8_t ShadeOne(uint32_t s, uint32_t black, uint32_t gain, unsigned shift) {
  uint32_t d = s > black ? s - black : 0;
  uint32_t v = (d * gain) >> shift;
  return uint8_t(v > 255 ? 255 : v);
}

// The matrix on one pixel, in 32-bit wrap-around arithmetic.
inline uint8_t MatrixOne(const int32_t m[3], uint32_t r, uint32_t g, uint32_t b) {
  // Adding 512, half of 1024, rounds to nearest: a sum of 3000 becomes 3512 >> 10 = 3, where plain
  // truncation would give 2.
  int32_t v = int32_t(uint32_t(m[0]) * r + uint32_t(m[1]) * g + uint32_t(m[2]) * b + 512u);
  // (v) / 1024 truncated toward zero and limited to 0..255: a negative sum gives 0 either way.
  v = v < 0 ? 0 : v >> 10;
  return uint8_t(v > 255 ? 255 : v);
}

#if defined(__SSE2__)
// The 16 bytes of v in reverse order.
inline __m128i Reverse16(__m128i v) {
  // SSE2 has no byte shuffle, so the four 32-bit groups are reversed first, then the words in each
  // group, then the bytes in each word.
  v = _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
  v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
  v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
  return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

// Eight 16-bit differences times their gains, >> 12, as 16-bit values (at most 4095 for 8-bit
// differences, so that a signed pack limits them to 255).
inline __m128i Times12(__m128i d, __m128i g) {
  __m128i lo = _mm_mullo_epi16(d, g), hi = _mm_mulhi_epu16(d, g);
  // The 32-bit product is hi * 65536 + lo, so its shift by 12 is put together from both halves
  // without widening.
  return _mm_or_si128(_mm_slli_epi16(hi, 4), _mm_srli_epi16(lo, 12));
}
#endif

}  // namespace

// Even samples go to the front in order, odd ones to the back mirrored. The back fills from its
// far end, so it needs a buffer apart from the input. With half = 20 the vector loop writes
// back[4..19] and the plain loop back[3] down to back[0].
void SeparateRow8(const uint8_t* in, uint8_t* front, uint8_t* back, int32_t half) {
  int32_t k = 0;
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi16(0x00FF);
  for (; k + 16 <= half; k += 16) {
    // Both loads come before the stores: the front may overwrite input already read.
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * k));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * k + 16));
    __m128i even = _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
    __m128i odd = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(front + k), even);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(back + half - 16 - k), Reverse16(odd));
  }
#endif
  for (; k < half; ++k) {
    uint8_t f = in[2 * k], v = in[2 * k + 1];
    front[k] = f;
    back[half - 1 - k] = v;
  }
}

// Three bytes hold two 12-bit samples: 0x34, 0x52, 0x67 give front 0x234, stored low byte first,
// and back 0x675. All three bytes are read before the stores, so the front may overwrite the input
// from its start.
void SeparateRow12(const uint8_t* in, uint8_t* front, uint16_t* back, int32_t half) {
  for (int32_t k = 0; k < half; ++k) {
    const uint8_t* t = in + 3 * k;
    uint32_t b0 = t[0], b1 = t[1], b2 = t[2];
    front[2 * k] = uint8_t(b0);
    front[2 * k + 1] = uint8_t(b1 & 0x0F);
    back[half - 1 - k] = uint16_t(b1 >> 4 | b2 << 4);
  }
}

void Shade8(uint8_t* dst, const uint8_t* src, const uint16_t* black, const uint16_t* gain, int64_t n) {
  int64_t j = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; j + 16 <= n; j += 16) {
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + j));
    __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(black + j));
    __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(black + j + 8));
    __m128i g0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gain + j));
    __m128i g1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gain + j + 8));
    __m128i d0 = _mm_subs_epu16(_mm_unpacklo_epi8(s, zero), b0);
    __m128i d1 = _mm_subs_epu16(_mm_unpackhi_epi8(s, zero), b1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + j), _mm_packus_epi16(Times12(d0, g0), Times12(d1, g1)));
  }
#endif
  for (; j < n; ++j) dst[j] = ShadeOne(src[j], black[j], gain[j], 12);
}

void Shade16(uint8_t* dst, const uint16_t* src, const uint16_t* black, const uint16_t* gain, int64_t n) {
  int64_t j = 0;
#if defined(__SSE2__)
  // The pack reads its words as signed, so a quotient such as 40000 would come out as 0 instead of
  // 255; hence the limit to 255 before it.
  const __m128i top = _mm_set1_epi16(255);
  for (; j + 16 <= n; j += 16) {
    __m128i v[2];
    for (int h = 0; h < 2; ++h) {
      __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + j + 8 * h));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(black + j + 8 * h));
      __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gain + j + 8 * h));
      __m128i hi = _mm_mulhi_epu16(_mm_subs_epu16(s, b), g);
      v[h] = _mm_sub_epi16(hi, _mm_subs_epu16(hi, top));  // min(hi, 255)
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + j), _mm_packus_epi16(v[0], v[1]));
  }
#endif
  for (; j < n; ++j) dst[j] = ShadeOne(src[j], black[j], gain[j], 16);
}

void MatrixPlanes(uint8_t* r, uint8_t* g, uint8_t* b, const int32_t m[3][3], int64_t n) {
  int64_t j = 0;
#if defined(__SSE2__)
  // The 16-bit multiply-add needs coefficients that fit a signed word. If one does not, j stays 0
  // and the plain loop does the whole row.
  bool small = true;
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k) small = small && m[c][k] >= -32768 && m[c][k] <= 32767;
  if (small) {
    // Pairs of 16-bit products summed by madd: (r, g) with (m0, m1), (b, 1) with (m2, 512).
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
    __m128i mrg[3], mb[3];
    for (int c = 0; c < 3; ++c) {
      // The mask keeps the sign bits of a negative first coefficient out of the upper word, where
      // they would overwrite the second one.
      mrg[c] = _mm_set1_epi32(int32_t(uint32_t(m[c][1]) << 16 | (uint32_t(m[c][0]) & 0xFFFF)));
      mb[c] = _mm_set1_epi32(int32_t(512u << 16 | (uint32_t(m[c][2]) & 0xFFFF)));
    }
    for (; j + 8 <= n; j += 8) {
      __m128i r16 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + j)), zero);
      __m128i g16 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(g + j)), zero);
      __m128i b16 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + j)), zero);
      __m128i rgLo = _mm_unpacklo_epi16(r16, g16), rgHi = _mm_unpackhi_epi16(r16, g16);
      __m128i bLo = _mm_unpacklo_epi16(b16, one), bHi = _mm_unpackhi_epi16(b16, one);
      __m128i out[3];
      for (int c = 0; c < 3; ++c) {
        __m128i lo = _mm_add_epi32(_mm_madd_epi16(rgLo, mrg[c]), _mm_madd_epi16(bLo, mb[c]));
        __m128i hi = _mm_add_epi32(_mm_madd_epi16(rgHi, mrg[c]), _mm_madd_epi16(bHi, mb[c]));
        // The compare mask turns negative sums into 0 before the shift, as MatrixOne does.
        lo = _mm_srai_epi32(_mm_and_si128(lo, _mm_cmpgt_epi32(lo, zero)), 10);
        hi = _mm_srai_epi32(_mm_and_si128(hi, _mm_cmpgt_epi32(hi, zero)), 10);
        __m128i v = _mm_packs_epi32(lo, hi);
        out[c] = _mm_packus_epi16(v, v);
      }
      // The planes are both input and output, so they are stored only after all three results
      // exist.
      _mm_storel_epi64(reinterpret_cast<__m128i*>(r + j), out[0]);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(g + j), out[1]);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(b + j), out[2]);
    }
  }
#endif
  for (; j < n; ++j) {
    uint32_t R = r[j], G = g[j], B = b[j];
    r[j] = MatrixOne(m[0], R, G, B);
    g[j] = MatrixOne(m[1], R, G, B);
    b[j] = MatrixOne(m[2], R, G, B);
  }
}

// A null table means no change. Otherwise the table needs 256 entries, since a sample can index
// any of them.
void LookUp(uint8_t* dst, const uint8_t* src, const uint8_t* table, int64_t n) {
  if (!table) {
    std::memmove(dst, src, size_t(n));
    return;
  }
  int64_t j = 0;
  for (; j + 4 <= n; j += 4) {
    uint8_t a = table[src[j]], b = table[src[j + 1]], c = table[src[j + 2]], d = table[src[j + 3]];
    dst[j] = a;
    dst[j + 1] = b;
    dst[j + 2] = c;
    dst[j + 3] = d;
  }
  for (; j < n; ++j) dst[j] = table[src[j]];
}

// One table serves all three channels. The output runs ahead of the planes it reads, so it must
// not start on one of them.
void Interleave(uint8_t* dst, const uint8_t* r, const uint8_t* g, const uint8_t* b, const uint8_t* table, int64_t n) {
  if (table) {
    for (int64_t j = 0; j < n; ++j, dst += 3) {
      dst[0] = table[r[j]];
      dst[1] = table[g[j]];
      dst[2] = table[b[j]];
    }
    return;
  }
  for (int64_t j = 0; j < n; ++j, dst += 3) {
    dst[0] = r[j];
    dst[1] = g[j];
    dst[2] = b[j];
  }
}

}  // namespace px
}  // namespace osp
}  // namespace vsl
