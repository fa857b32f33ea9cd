#include "qel_osprin_pixels.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// The AVX2 and AVX-512 forms are compiled for their own functions only and chosen when the
// processor has them.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define QEL_PX_AVX2 1
#include <immintrin.h>
#endif

namespace vsl {
namespace osp {
namespace px {

namespace {

inline uint8_t ShadeOne(uint32_t s, uint32_t black, uint32_t gain, unsigned shift) {
  uint32_t d = s > black ? s - black : 0;
  uint32_t v = (d * gain) >> shift;
  return uint8_t(v > 255 ? 255 : v);
}

// The matrix on one pixel, in 32-bit wrap-around arithmetic.
inline uint8_t MatrixOne(const int32_t m[3], uint32_t r, uint32_t g, uint32_t b) {
  int32_t v = int32_t(uint32_t(m[0]) * r + uint32_t(m[1]) * g + uint32_t(m[2]) * b + 512u);
  // (v) / 1024 truncated toward zero and limited to 0..255: a negative sum gives 0 either way.
  v = v < 0 ? 0 : v >> 10;
  return uint8_t(v > 255 ? 255 : v);
}

inline uint8_t OnLine(int64_t v, const LinearCurve& line) {
  int64_t t = int64_t(line.a) * v + line.c;
  t = t >= 0 ? t >> 16 : -((-t + 65535) >> 16);  // rounded down
  return uint8_t(t < 0 ? 0 : t > 255 ? 255 : t);
}

#if defined(__SSE2__)
// The 16 bytes of v in reverse order.
inline __m128i Reverse16(__m128i v) {
  v = _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
  v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
  v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
  return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

// Eight 16-bit differences times their gains, >> 12, as 16-bit values (at most 4095 for 8-bit
// differences, so that a signed pack limits them to 255).
inline __m128i Times12(__m128i d, __m128i g) {
  __m128i lo = _mm_mullo_epi16(d, g), hi = _mm_mulhi_epu16(d, g);
  return _mm_or_si128(_mm_slli_epi16(hi, 4), _mm_srli_epi16(lo, 12));
}

// min(v, 255) of unsigned 16-bit values.
inline __m128i Min255(__m128i v) { return _mm_sub_epi16(v, _mm_subs_epu16(v, _mm_set1_epi16(255))); }

// The line on eight values 0..255, as signed 16-bit results (a later unsigned pack limits them):
// a v + c = 65536 (ah v + ch) + al v + cl, and (al v + cl) / 65536 is the high half of al v plus
// the carry out of its low half plus cl.
struct LineVector {
  __m128i ah, al, ch, cl, bias;
  explicit LineVector(const LinearCurve& line)
      : ah(_mm_set1_epi16(int16_t(uint32_t(line.a) >> 16))),
        al(_mm_set1_epi16(int16_t(uint16_t(line.a)))),
        ch(_mm_set1_epi16(int16_t(line.c >> 16))),
        cl(_mm_set1_epi16(int16_t(uint16_t(line.c)))),
        bias(_mm_set1_epi16(int16_t(0x8000))) {}
  __m128i operator()(__m128i v) const {
    __m128i lo = _mm_mullo_epi16(v, al), hi = _mm_mulhi_epu16(v, al);
    __m128i sum = _mm_add_epi16(lo, cl);
    __m128i carry = _mm_cmpgt_epi16(_mm_xor_si128(lo, bias), _mm_xor_si128(sum, bias));  // -1 where it wrapped
    return _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(v, ah), ch), hi), carry);
  }
};
#endif

}  // namespace

namespace {

Vectors Best() {
#if defined(QEL_PX_AVX2)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi"))
    return Vectors::kAvx512;
  if (__builtin_cpu_supports("avx2")) return Vectors::kAvx2;
#endif
#if defined(__SSE2__)
  return Vectors::kSse2;
#else
  return Vectors::kPlain;
#endif
}

std::atomic<int> g_limit{int(Vectors::kAvx512)};

inline bool Use(Vectors level) {
  static const Vectors best = Best();
#if !defined(__SSE2__)
  if (level == Vectors::kSse2) return false;  // not in this build; the wider forms may be
#endif
  return int(level) <= int(best) && int(level) <= g_limit.load(std::memory_order_relaxed);
}

}  // namespace

Vectors VectorLevel() {
  for (Vectors v : {Vectors::kAvx512, Vectors::kAvx2, Vectors::kSse2})
    if (Use(v)) return v;
  return Vectors::kPlain;
}

Vectors LimitVectors(Vectors level) {
  g_limit.store(int(level), std::memory_order_relaxed);
  return VectorLevel();
}

namespace {
std::atomic<bool> g_pairSums{true};
}  // namespace

bool AllowPairSums(bool allow) { return g_pairSums.exchange(allow, std::memory_order_relaxed); }

#if defined(QEL_PX_AVX2)
// Each AVX2 loop handles the longest part of the line it can in whole steps and returns how far
// it got; the narrower forms finish the line.
namespace avx2 {

#define QEL_AVX2 __attribute__((target("avx2")))
#define QEL_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

QEL_AVX2_INLINE __m256i Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
QEL_AVX2_INLINE void Store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
// 16 bytes widened to 16-bit words.
QEL_AVX2_INLINE __m256i Widen(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
// Two vectors of 16-bit values 0..32767 to 32 bytes in order, each limited to 0..255; one such
// vector to 16 bytes.
QEL_AVX2_INLINE __m256i Narrow(__m256i a, __m256i b) {
  return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), _MM_SHUFFLE(3, 1, 2, 0));
}
QEL_AVX2_INLINE void StoreNarrow(uint8_t* p, __m256i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(Narrow(v, v)));
}

QEL_AVX2 int32_t SeparateRow8(const uint8_t* in, uint8_t* front, uint8_t* back, int32_t half) {
  // Per 16 bytes: the even bytes in order, then the odd ones in reverse.
  const __m256i split = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 15, 13, 11, 9, 7, 5, 3, 1,  //
                                         0, 2, 4, 6, 8, 10, 12, 14, 15, 13, 11, 9, 7, 5, 3, 1);
  int32_t k = 0;
  for (; k + 32 <= half; k += 32) {
    // Both loads come before the stores: the front may overwrite input already read.
    __m256i a = _mm256_shuffle_epi8(Load(in + 2 * int64_t(k)), split);
    __m256i b = _mm256_shuffle_epi8(Load(in + 2 * int64_t(k) + 32), split);
    // Quarters: a's evens of pairs 0-7, b's 0-7, a's 8-15, b's 8-15; the odd ones likewise.
    __m256i even = _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(a, b), _MM_SHUFFLE(3, 1, 2, 0));
    __m256i odd = _mm256_permute4x64_epi64(_mm256_unpackhi_epi64(a, b), _MM_SHUFFLE(0, 2, 1, 3));
    Store(front + k, even);
    Store(back + half - 32 - k, odd);
  }
  return k;
}

QEL_AVX2 int32_t SeparateRow12(const uint8_t* in, uint8_t* front, uint16_t* back, int32_t half) {
  // Per 128-bit lane four three-byte groups: their first samples' bytes as words, then their
  // second samples' bytes as words in reverse.
  const __m256i split = _mm256_setr_epi8(0, 1, 3, 4, 6, 7, 9, 10, 10, 11, 7, 8, 4, 5, 1, 2,  //
                                         0, 1, 3, 4, 6, 7, 9, 10, 10, 11, 7, 8, 4, 5, 1, 2);
  const __m256i low12 = _mm256_set1_epi16(0x0FFF);
  int32_t k = 0;
  // Sixteen groups a step; the last 16-byte read starts at group 12 and must end within the row.
  for (; int64_t(k) + 16 <= half && 3 * int64_t(k) + 52 <= 3 * int64_t(half); k += 16) {
    const uint8_t* t = in + 3 * int64_t(k);
    // a holds groups 0-3 and 8-11, b groups 4-7 and 12-15.
    __m256i a = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(t + 24), reinterpret_cast<const __m128i*>(t));
    __m256i b = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(t + 36), reinterpret_cast<const __m128i*>(t + 12));
    a = _mm256_shuffle_epi8(a, split);
    b = _mm256_shuffle_epi8(b, split);
    a = _mm256_blend_epi32(_mm256_and_si256(a, low12), _mm256_srli_epi16(a, 4), 0xCC);
    b = _mm256_blend_epi32(_mm256_and_si256(b, low12), _mm256_srli_epi16(b, 4), 0xCC);
    __m256i f = _mm256_unpacklo_epi64(a, b);
    __m256i r = _mm256_permute4x64_epi64(_mm256_unpackhi_epi64(b, a), _MM_SHUFFLE(1, 0, 3, 2));
    Store(front + 2 * int64_t(k), f);
    Store(back + half - 16 - k, r);
  }
  return k;
}

// Whole words of 64 samples; unsigned comparison as signed after flipping the top bits.
QEL_AVX2 int64_t AboveBits(const uint8_t* line, uint8_t level, uint64_t* bits, int64_t n) {
  const __m256i flip = _mm256_set1_epi8(char(0x80)), above = _mm256_set1_epi8(char(level ^ 0x80));
  int64_t j = 0;
  for (; j + 64 <= n; j += 64) {
    uint32_t lo = uint32_t(_mm256_movemask_epi8(_mm256_cmpgt_epi8(_mm256_xor_si256(Load(line + j), flip), above)));
    uint32_t hi = uint32_t(_mm256_movemask_epi8(_mm256_cmpgt_epi8(_mm256_xor_si256(Load(line + j + 32), flip), above)));
    bits[j / 64] = uint64_t(hi) << 32 | lo;
  }
  return j;
}

typedef __m256i V;
const int kWords = 16;
#define QEL_WIDE_TARGET "avx2"
#define QEL_WIDE_PREFIX _mm256
#include "qel_osprin_pixels_wide.inc"

}  // namespace avx2

// The AVX2 loops twice as wide, and the byte moves and table lookups with AVX-512 byte permutes
// (a 256-entry table is four registers).
namespace avx512 {

#define QEL_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))
#define QEL_AVX512_INLINE __attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) inline

QEL_AVX512_INLINE __m512i Load(const void* p) { return _mm512_loadu_si512(p); }
QEL_AVX512_INLINE void Store(void* p, __m512i v) { _mm512_storeu_si512(p, v); }
QEL_AVX512_INLINE __m512i Widen(const uint8_t* p) {
  return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}
QEL_AVX512_INLINE __m512i Narrow(__m512i a, __m512i b) {
  return _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7), _mm512_packus_epi16(a, b));
}
QEL_AVX512_INLINE void StoreNarrow(uint8_t* p, __m512i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_castsi512_si256(Narrow(v, v)));
}
QEL_AVX512_INLINE __m512i Bytes(const uint8_t (&b)[64]) { return _mm512_loadu_si512(b); }

// Byte positions for the separation of 64 pairs held in two registers (0-63 the first, 64-127
// the second): the even bytes in order, the odd ones in reverse; and for 16 three-byte groups,
// their first samples' bytes as words, then their second samples' bytes as words in reverse.
struct SeparationIndex {
  uint8_t even[64], odd[64], twelve[64];
  SeparationIndex() {
    for (int i = 0; i < 64; ++i) {
      even[i] = uint8_t(2 * i);
      odd[i] = uint8_t(127 - 2 * i);
    }
    for (int g = 0; g < 16; ++g) {
      twelve[2 * g] = uint8_t(3 * g);
      twelve[2 * g + 1] = uint8_t(3 * g + 1);
      twelve[32 + 2 * (15 - g)] = uint8_t(3 * g + 1);
      twelve[32 + 2 * (15 - g) + 1] = uint8_t(3 * g + 2);
    }
  }
};
const SeparationIndex kSeparation;

QEL_AVX512 int32_t SeparateRow8(const uint8_t* in, uint8_t* front, uint8_t* back, int32_t half) {
  const __m512i even = Bytes(kSeparation.even), odd = Bytes(kSeparation.odd);
  int32_t k = 0;
  for (; k + 64 <= half; k += 64) {
    __m512i a = Load(in + 2 * int64_t(k)), b = Load(in + 2 * int64_t(k) + 64);
    Store(front + k, _mm512_permutex2var_epi8(a, even, b));
    Store(back + half - 64 - k, _mm512_permutex2var_epi8(a, odd, b));
  }
  return k;
}

QEL_AVX512 int32_t SeparateRow12(const uint8_t* in, uint8_t* front, uint16_t* back, int32_t half) {
  const __m512i twelve = Bytes(kSeparation.twelve), low12 = _mm512_set1_epi16(0x0FFF);
  int32_t k = 0;
  // Sixteen groups a step from a 64-byte read, which must end within the row.
  for (; int64_t(k) + 16 <= half && 3 * int64_t(k) + 64 <= 3 * int64_t(half); k += 16) {
    __m512i x = _mm512_permutexvar_epi8(twelve, Load(in + 3 * int64_t(k)));
    x = _mm512_mask_blend_epi64(0xF0, _mm512_and_si512(x, low12), _mm512_srli_epi16(x, 4));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(front + 2 * int64_t(k)), _mm512_castsi512_si256(x));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(back + half - 16 - k), _mm512_extracti64x4_epi64(x, 1));
  }
  return k;
}

typedef __m512i V;
const int kWords = 32;
#define QEL_WIDE_TARGET "avx512f,avx512bw,avx512vbmi"
#define QEL_WIDE_PREFIX _mm512
#include "qel_osprin_pixels_wide.inc"

struct Table {
  __m512i t[4];
  QEL_AVX512 explicit Table(const uint8_t* table) {
    for (int i = 0; i < 4; ++i) t[i] = _mm512_loadu_si512(table + 64 * i);
  }
  // table[x] for 64 bytes: the low seven bits pick from either half, the top bit the half.
  QEL_AVX512_INLINE __m512i operator()(__m512i x) const {
    __m512i lo = _mm512_permutex2var_epi8(t[0], x, t[1]), hi = _mm512_permutex2var_epi8(t[2], x, t[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), lo, hi);
  }
};

// The first k bytes of a register (all for 64 or more, none for 0 or less): the byte loops end
// with a step of masked loads and stores, which touch no byte outside the mask.
QEL_AVX512_INLINE __mmask64 FirstBytes(int64_t k) {
  return _cvtu64_mask64(k >= 64 ? ~uint64_t(0) : k <= 0 ? 0 : (uint64_t(1) << k) - 1);
}

QEL_AVX512 int64_t Zero(uint8_t* dst, int64_t n) {
  const __m512i zero = _mm512_setzero_si512();
  for (int64_t j = 0; j < n; j += 64) _mm512_mask_storeu_epi8(dst + j, FirstBytes(n - j), zero);
  return n;
}

QEL_AVX512 int64_t AboveBits(const uint8_t* line, uint8_t level, uint64_t* bits, int64_t n) {
  const __m512i above = _mm512_set1_epi8(char(level));
  for (int64_t j = 0; j < n; j += 64) {
    const __mmask64 k = FirstBytes(n - j);
    bits[j / 64] = _cvtmask64_u64(_mm512_mask_cmpgt_epu8_mask(k, _mm512_maskz_loadu_epi8(k, line + j), above));
  }
  return n;
}

QEL_AVX512 int64_t LookUp(uint8_t* dst, const uint8_t* src, const uint8_t* table, int64_t n) {
  const Table look(table);
  for (int64_t j = 0; j < n; j += 64) {
    const __mmask64 k = FirstBytes(n - j);
    _mm512_mask_storeu_epi8(dst + j, k, look(_mm512_maskz_loadu_epi8(k, src + j)));
  }
  return n;
}

// Where each of the 192 bytes of 64 pixels R, G, B comes from: for output register k, byte i
// (pixel p, channel c of output byte 64 k + i), p from R (c 0) or 64 + p from G (c 1) in `rg`,
// p from B (c 2) in `b` with its bit in `fromB`.
struct InterleaveIndex {
  uint8_t rg[3][64], b[3][64];
  uint64_t fromB[3];
  InterleaveIndex() {
    for (int k = 0; k < 3; ++k) {
      fromB[k] = 0;
      for (int i = 0; i < 64; ++i) {
        int o = 64 * k + i, p = o / 3, c = o % 3;
        rg[k][i] = uint8_t(c == 1 ? 64 + p : p);
        b[k][i] = uint8_t(p);
        if (c == 2) fromB[k] |= uint64_t(1) << i;
      }
    }
  }
};

QEL_AVX512 int64_t Interleave(uint8_t* dst, const uint8_t* r, const uint8_t* g, const uint8_t* b, const uint8_t* table,
                              int64_t n) {
  static const InterleaveIndex index;
  __m512i rg[3], fromB[3];
  __mmask64 maskB[3];
  for (int k = 0; k < 3; ++k) {
    rg[k] = _mm512_loadu_si512(index.rg[k]);
    fromB[k] = _mm512_loadu_si512(index.b[k]);
    maskB[k] = _cvtu64_mask64(index.fromB[k]);
  }
  static const uint8_t none[256] = {};
  const Table look(table ? table : none);
  // 64 pixels through the table and into 192 bytes; the last step of the line with masks.
  auto step = [&](__m512i R, __m512i G, __m512i B, __m512i out[3]) QEL_AVX512 {
    if (table) {
      R = look(R);
      G = look(G);
      B = look(B);
    }
    for (int k = 0; k < 3; ++k)
      out[k] = _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(R, rg[k], G), maskB[k], fromB[k], B);
  };
  int64_t j = 0;
  __m512i out[3];
  for (; j + 64 <= n; j += 64) {
    step(Load(r + j), Load(g + j), Load(b + j), out);
    for (int k = 0; k < 3; ++k) Store(dst + 3 * j + 64 * k, out[k]);
  }
  if (j < n) {
    const __mmask64 in = FirstBytes(n - j);
    step(_mm512_maskz_loadu_epi8(in, r + j), _mm512_maskz_loadu_epi8(in, g + j), _mm512_maskz_loadu_epi8(in, b + j),
         out);
    for (int k = 0; k < 3; ++k) _mm512_mask_storeu_epi8(dst + 3 * j + 64 * k, FirstBytes(3 * (n - j) - 64 * k), out[k]);
  }
  return n;
}

// Shaded<Bytes> on the first `count` (< 32) samples from sample j; the other lanes read nothing
// and hold 0.
template <int B>
QEL_AVX512_INLINE __m512i ShadedFirst(__mmask32 k, const uint8_t* in, const uint16_t* black, const uint16_t* gain,
                                      int64_t j) {
  __m512i s = B == 1 ? _mm512_cvtepu8_epi16(_mm512_castsi512_si256(_mm512_maskz_loadu_epi8(__mmask64(k), in + j)))
                     : _mm512_maskz_loadu_epi16(k, in + 2 * j);
  __m512i d = SubS(s, _mm512_maskz_loadu_epi16(k, black + j));
  if (B == 1) d = _mm512_slli_epi16(d, 4);
  return Min(MulHi(d, _mm512_maskz_loadu_epi16(k, gain + j)), Set16(255));
}

template <int B>
QEL_AVX512_INLINE void ShadePlanesRest(uint8_t* const out[3], const uint8_t* const in[3], const uint16_t* black,
                                       const uint16_t* const gain[3], const int32_t (*m)[3], int64_t j, int64_t n) {
  const __mmask32 k = _cvtu32_mask32((uint32_t(1) << (n - j)) - 1);
  __m512i v[3];
  for (int p = 0; p < 3; ++p) v[p] = ShadedFirst<B>(k, in[p], black, gain[p], j);
  if (m) {
    const Matrix matrix(m);
    matrix(v);
  }
  for (int p = 0; p < 3; ++p) _mm512_mask_storeu_epi8(out[p] + j, __mmask64(k), Narrow(v[p], v[p]));
}

#define QEL_AVX512_VNNI __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vnni")))
#define QEL_AVX512_VNNI_INLINE __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vnni"), always_inline)) inline

// The matrix as Matrix computes it, each pair of products added to the other by the multiply
// itself (the same 32-bit wrap-around sums).
QEL_AVX512_VNNI_INLINE void MatrixFused(const Matrix& x, __m512i v[3]) {
  const __m512i one = Set16(1);
  __m512i rgLo = _mm512_unpacklo_epi16(v[0], v[1]), rgHi = _mm512_unpackhi_epi16(v[0], v[1]);
  __m512i bLo = _mm512_unpacklo_epi16(v[2], one), bHi = _mm512_unpackhi_epi16(v[2], one);
  for (int c = 0; c < 3; ++c) {
    __m512i lo = _mm512_dpwssd_epi32(_mm512_madd_epi16(rgLo, x.mrg[c]), bLo, x.mb[c]);
    __m512i hi = _mm512_dpwssd_epi32(_mm512_madd_epi16(rgHi, x.mrg[c]), bHi, x.mb[c]);
    v[c] = _mm512_packs_epi32(_mm512_srai_epi32(lo, 10), _mm512_srai_epi32(hi, 10));
  }
}

// ShadePlanes 64 samples a step, each plane's two halves narrowed together; how many it did.
// TARGET the function's instruction sets, MATRIX(matrix, v) the matrix on one step's planes.
#define QEL_SHADE_PLANES_64(TARGET, MATRIX)                                                                   \
  template <int B>                                                                                          \
  TARGET int64_t Loop(uint8_t* const out[3], const uint8_t* const in[3], const uint16_t* black,              \
                      const uint16_t* const gain[3], const int32_t (*m)[3], int64_t from, int64_t n) {       \
    static const int32_t none[3][3] = {};                                                                   \
    const Matrix matrix(m ? m : none);                                                                      \
    const uint8_t *in0 = in[0], *in1 = in[1], *in2 = in[2];                                                 \
    const uint16_t *gain0 = gain[0], *gain1 = gain[1], *gain2 = gain[2];                                    \
    uint8_t *out0 = out[0], *out1 = out[1], *out2 = out[2];                                                 \
    int64_t j = from;                                                                                       \
    for (; j + 64 <= n; j += 64) {                                                                          \
      __m512i v[2][3];                                                                                      \
      for (int h = 0; h < 2; ++h) {                                                                         \
        const int64_t at = j + 32 * h;                                                                      \
        v[h][0] = Shaded<B>(in0, black, gain0, at);                                                         \
        v[h][1] = Shaded<B>(in1, black, gain1, at);                                                         \
        v[h][2] = Shaded<B>(in2, black, gain2, at);                                                         \
        if (m) MATRIX(matrix, v[h]);                                                                        \
      }                                                                                                     \
      Store(out0 + j, Narrow(v[0][0], v[1][0]));                                                            \
      Store(out1 + j, Narrow(v[0][1], v[1][1]));                                                            \
      Store(out2 + j, Narrow(v[0][2], v[1][2]));                                                            \
    }                                                                                                       \
    return j - from;                                                                                        \
  }                                                                                                         \
  TARGET int64_t Planes(uint8_t* const out[3], const uint8_t* const in[3], int bytes, const uint16_t* black, \
                        const uint16_t* const gain[3], const int32_t (*m)[3], int64_t from, int64_t n) {     \
    return bytes == 1 ? Loop<1>(out, in, black, gain, m, from, n) : Loop<2>(out, in, black, gain, m, from, n); \
  }

// 8-bit planes through a matrix of entries within +-8191, 64 samples a step, in a scale that
// spares the shifts: each shaded sample is kept times 16 (the shading's 8-bit product taken a
// byte higher, its lowest four bits dropped), the matrix times 4, so that each sum comes out
// times 64 and its high half is the sum / 1024 rounded down.
struct Matrix64 {
  __m512i mrg[3], mb[3], high;
  QEL_AVX512 explicit Matrix64(const int32_t m[3][3]) {
    for (int c = 0; c < 3; ++c) {
      mrg[c] = Set32(int32_t(uint32_t(4 * m[c][1]) << 16 | (uint32_t(4 * m[c][0]) & 0xFFFF)));
      mb[c] = Set32(int32_t(2048u << 16 | (uint32_t(4 * m[c][2]) & 0xFFFF)));
    }
    high = _mm512_loadu_si512(kHigh.index);
  }
  // The high halves of the pixels' sums in order: per 128-bit lane, pixels 0-3 come from the
  // first register's four sums, 4-7 from the second's.
  struct HighHalves {
    uint16_t index[32];
    HighHalves() {
      for (int i = 0; i < 32; ++i) {
        int lane = i / 8, q = i % 8;
        index[i] = uint16_t(q < 4 ? 8 * lane + 2 * q + 1 : 32 + 8 * lane + 2 * (q - 4) + 1);
      }
    }
  };
  static const HighHalves kHigh;
};
const Matrix64::HighHalves Matrix64::kHigh;

bool Within8191(const int32_t m[3][3]) {
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k)
      if (m[c][k] < -8191 || m[c][k] > 8191) return false;
  return true;
}

// Shaded<1> times 16: (s - black) a byte higher times the gain, high half, is (s - black) x
// gain / 256 rounded down; with its low four bits cleared, 16 x ((s - black) x gain >> 12).
QEL_AVX512_INLINE __m512i Times16(__m512i s, __m512i black, __m512i gain) {
  __m512i y = MulHi(_mm512_bslli_epi128(SubS(s, black), 1), gain);
  return Min(_mm512_and_si512(y, Set16(int16_t(0xFFF0))), Set16(16 * 255));
}
QEL_AVX512_INLINE __m512i Shaded8Times16(const uint8_t* in, const uint16_t* black, const uint16_t* gain, int64_t j) {
  return Times16(Widen(in + j), Load(black + j), Load(gain + j));
}
// The same on the first samples of the mask; the other lanes read nothing.
QEL_AVX512_INLINE __m512i Shaded8Times16(__mmask32 k, const uint8_t* in, const uint16_t* black, const uint16_t* gain,
                                         int64_t j) {
  return Times16(_mm512_cvtepu8_epi16(_mm512_castsi512_si256(_mm512_maskz_loadu_epi8(__mmask64(k), in + j))),
                 _mm512_maskz_loadu_epi16(k, black + j), _mm512_maskz_loadu_epi16(k, gain + j));
}
// The first k of 32 lanes (all for 32 or more, none for 0 or less).
QEL_AVX512_INLINE __mmask32 FirstWords(int64_t k) {
  return _cvtu32_mask32(k >= 32 ? ~uint32_t(0) : k <= 0 ? 0 : (uint32_t(1) << k) - 1);
}

#define QEL_MATRIX64_STEP(TARGET, NAME, SUM)                                                                 \
  TARGET int64_t NAME(uint8_t* const out[3], const uint8_t* const in[3], const uint16_t* black,               \
                      const uint16_t* const gain[3], const int32_t (*m)[3], int64_t from, int64_t n) {       \
    const Matrix64 x(m);                                                                                    \
    const __m512i sixteen = Set16(16);                                                                      \
    const uint8_t *in0 = in[0], *in1 = in[1], *in2 = in[2];                                                 \
    const uint16_t *gain0 = gain[0], *gain1 = gain[1], *gain2 = gain[2];                                    \
    uint8_t *out0 = out[0], *out1 = out[1], *out2 = out[2];                                                 \
    int64_t j = from;                                                                                       \
    __m512i v[2][3];                                                                                        \
    /* The matrix on one half's shaded planes r, g, b into v[h]. */                                         \
    auto matrix = [&](int h, __m512i r, __m512i g, __m512i b) TARGET {                                       \
      __m512i rgLo = _mm512_unpacklo_epi16(r, g), rgHi = _mm512_unpackhi_epi16(r, g);                       \
      __m512i bLo = _mm512_unpacklo_epi16(b, sixteen), bHi = _mm512_unpackhi_epi16(b, sixteen);             \
      for (int c = 0; c < 3; ++c) v[h][c] = _mm512_permutex2var_epi16(SUM(rgLo, bLo, c), x.high, SUM(rgHi, bHi, c)); \
    };                                                                                                      \
    for (; j + 64 <= n; j += 64) {                                                                          \
      for (int h = 0; h < 2; ++h) {                                                                         \
        const int64_t at = j + 32 * h;                                                                      \
        matrix(h, Shaded8Times16(in0, black, gain0, at), Shaded8Times16(in1, black, gain1, at),             \
               Shaded8Times16(in2, black, gain2, at));                                                      \
      }                                                                                                     \
      Store(out0 + j, Narrow(v[0][0], v[1][0]));                                                            \
      Store(out1 + j, Narrow(v[0][1], v[1][1]));                                                            \
      Store(out2 + j, Narrow(v[0][2], v[1][2]));                                                            \
    }                                                                                                       \
    if (j < n) {                                                                                            \
      /* The rest of the line in one step of masked loads and stores. */                                    \
      for (int h = 0; h < 2; ++h) {                                                                         \
        const int64_t at = j + 32 * h;                                                                      \
        const __mmask32 k = FirstWords(n - at);                                                             \
        matrix(h, Shaded8Times16(k, in0, black, gain0, at), Shaded8Times16(k, in1, black, gain1, at),       \
               Shaded8Times16(k, in2, black, gain2, at));                                                   \
      }                                                                                                     \
      const __mmask64 k = FirstBytes(n - j);                                                                \
      _mm512_mask_storeu_epi8(out0 + j, k, Narrow(v[0][0], v[1][0]));                                       \
      _mm512_mask_storeu_epi8(out1 + j, k, Narrow(v[0][1], v[1][1]));                                       \
      _mm512_mask_storeu_epi8(out2 + j, k, Narrow(v[0][2], v[1][2]));                                       \
      j = n;                                                                                                \
    }                                                                                                       \
    return j > from ? j - from : 0;                                                                         \
  }
#define QEL_SUM_SPLIT(rg, b1, c) _mm512_add_epi32(_mm512_madd_epi16(rg, x.mrg[c]), _mm512_madd_epi16(b1, x.mb[c]))
#define QEL_SUM_FUSED(rg, b1, c) _mm512_dpwssd_epi32(_mm512_madd_epi16(rg, x.mrg[c]), b1, x.mb[c])
QEL_MATRIX64_STEP(QEL_AVX512, Matrix64Split, QEL_SUM_SPLIT)
QEL_MATRIX64_STEP(QEL_AVX512_VNNI, Matrix64Fused, QEL_SUM_FUSED)
#undef QEL_SUM_SPLIT
#undef QEL_SUM_FUSED
#undef QEL_MATRIX64_STEP

#define QEL_MATRIX_SPLIT(x, v) x(v)
#define QEL_MATRIX_FUSED(x, v) MatrixFused(x, v)
namespace split {
QEL_SHADE_PLANES_64(QEL_AVX512, QEL_MATRIX_SPLIT)
}
namespace fused {
QEL_SHADE_PLANES_64(QEL_AVX512_VNNI, QEL_MATRIX_FUSED)
}
#undef QEL_MATRIX_SPLIT
#undef QEL_MATRIX_FUSED
#undef QEL_SHADE_PLANES_64

bool HasFusedMultiply() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512vnni");
  }();
  return has && g_pairSums.load(std::memory_order_relaxed);
}

// ShadePlanes to the end of the line, the last samples with one masked step.
QEL_AVX512 int64_t ShadeWholePlanes(uint8_t* const out[3], const uint8_t* const in[3], int bytes, const uint16_t* black,
                                   const uint16_t* const gain[3], const int32_t (*m)[3], int64_t from, int64_t n) {
  int64_t j = from;
  if (bytes == 1 && m && Within8191(m))
    j += HasFusedMultiply() ? Matrix64Fused(out, in, black, gain, m, j, n) : Matrix64Split(out, in, black, gain, m, j, n);
  else
    j += HasFusedMultiply() ? fused::Planes(out, in, bytes, black, gain, m, j, n)
                            : split::Planes(out, in, bytes, black, gain, m, j, n);
  if (j < n) j += ShadePlanes(out, in, bytes, black, gain, m, j, n);
  if (j < n) {
    if (bytes == 1)
      ShadePlanesRest<1>(out, in, black, gain, m, j, n);
    else
      ShadePlanesRest<2>(out, in, black, gain, m, j, n);
  }
  return n > from ? n - from : 0;
}

}  // namespace avx512
#endif

#if defined(QEL_PX_AVX2)
// The AVX-512 loop, then the AVX2 one on what it left, each adding how far it got to `j`; the
// arguments name the rest of the line from sample j on.
#define QEL_PX_WIDE(j, name, ...)                                  \
  do {                                                             \
    if (Use(Vectors::kAvx512)) j += avx512::name(__VA_ARGS__);     \
    if (Use(Vectors::kAvx2)) j += avx2::name(__VA_ARGS__);         \
  } while (false)
#define QEL_PX_WIDEST(call) (Use(Vectors::kAvx512) ? avx512::call : 0)
#else
#define QEL_PX_WIDE(j, name, ...) \
  do {                            \
  } while (false)
#define QEL_PX_WIDEST(call) 0
#endif

void SeparateRow8(const uint8_t* in, uint8_t* front, uint8_t* back, int32_t half) {
  int32_t k = 0;
#if defined(QEL_PX_AVX2)
  // Each wider loop leaves the rest of the row to the next: the back's positions count from the
  // row's end, the same for the shorter row that remains.
  QEL_PX_WIDE(k, SeparateRow8, in + 2 * int64_t(k), front + k, back, half - k);
#endif
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi16(0x00FF);
  for (; Use(Vectors::kSse2) && k + 16 <= half; k += 16) {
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

void Zero(uint8_t* dst, int64_t n) {
  if (n <= 0) return;
  if (QEL_PX_WIDEST(Zero(dst, n)) == 0) std::memset(dst, 0, size_t(n));
}

void SeparateRow12(const uint8_t* in, uint8_t* front, uint16_t* back, int32_t half) {
  int32_t k = 0;
#if defined(QEL_PX_AVX2)
  QEL_PX_WIDE(k, SeparateRow12, in + 3 * int64_t(k), front + 2 * int64_t(k), back, half - k);
#endif
#if defined(__SSE2__)
  // Eight three-byte groups at a time: each 64-bit lane takes two groups (eight bytes read from
  // a group's start), their first samples become the front's 16-bit words and their second
  // samples the back's, reversed. Every read lies within the row's 3 x half bytes, and the 16
  // front bytes written end before the next read starts.
  const __m128i frontLow = _mm_set_epi32(0, 0x0FFF, 0, 0x0FFF), frontHigh = _mm_set_epi32(0, 0x0FFF0000, 0, 0x0FFF0000);
  for (; Use(Vectors::kSse2) && int64_t(k) + 8 <= half && 3 * int64_t(k) + 26 <= 3 * int64_t(half); k += 8) {
    const uint8_t* t = in + 3 * int64_t(k);
    __m128i a = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t)),
                                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t + 6)));
    __m128i b = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t + 12)),
                                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t + 18)));
    // Per lane, in its low 32 bits: (first sample of group 0, of group 1) and the same for the
    // second samples.
    __m128i fa = _mm_or_si128(_mm_and_si128(a, frontLow), _mm_and_si128(_mm_srli_epi64(a, 8), frontHigh));
    __m128i fb = _mm_or_si128(_mm_and_si128(b, frontLow), _mm_and_si128(_mm_srli_epi64(b, 8), frontHigh));
    __m128i ba = _mm_or_si128(_mm_and_si128(_mm_srli_epi64(a, 12), frontLow), _mm_and_si128(_mm_srli_epi64(a, 20), frontHigh));
    __m128i bb = _mm_or_si128(_mm_and_si128(_mm_srli_epi64(b, 12), frontLow), _mm_and_si128(_mm_srli_epi64(b, 20), frontHigh));
    // Dwords 0 and 2 of each: groups 0-1, 2-3 from a and 4-5, 6-7 from b.
    __m128i f = _mm_unpacklo_epi64(_mm_shuffle_epi32(fa, _MM_SHUFFLE(3, 1, 2, 0)), _mm_shuffle_epi32(fb, _MM_SHUFFLE(3, 1, 2, 0)));
    __m128i r = _mm_unpacklo_epi64(_mm_shuffle_epi32(ba, _MM_SHUFFLE(3, 1, 2, 0)), _mm_shuffle_epi32(bb, _MM_SHUFFLE(3, 1, 2, 0)));
    // The back's eight words in reverse order.
    r = _mm_shuffle_epi32(r, _MM_SHUFFLE(0, 1, 2, 3));
    r = _mm_shufflehi_epi16(_mm_shufflelo_epi16(r, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(front + 2 * int64_t(k)), f);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(back + half - 8 - k), r);
  }
#endif
  // Two three-byte groups per eight-byte read while eight bytes remain in the row's 3 x half;
  // the four front bytes written lie before the next read.
  for (; k + 2 <= half && 3 * int64_t(k) + 8 <= 3 * int64_t(half); k += 2) {
    uint64_t v;
    std::memcpy(&v, in + 3 * int64_t(k), 8);
    uint32_t g0 = uint32_t(v) & 0xFFFFFF, g1 = uint32_t(v >> 24) & 0xFFFFFF;
    uint32_t f = (g0 & 0xFFF) | (g1 & 0xFFF) << 16;
    std::memcpy(front + 2 * int64_t(k), &f, 4);
    back[half - 1 - k] = uint16_t(g0 >> 12);
    back[half - 2 - k] = uint16_t(g1 >> 12);
  }
  for (; k < half; ++k) {
    const uint8_t* t = in + 3 * int64_t(k);
    uint32_t b0 = t[0], b1 = t[1], b2 = t[2];
    front[2 * k] = uint8_t(b0);
    front[2 * k + 1] = uint8_t(b1 & 0x0F);
    back[half - 1 - k] = uint16_t(b1 >> 4 | b2 << 4);
  }
}

bool FitLine(const uint8_t table[256], double slope, double offset, LinearCurve& line) {
  const int64_t a0 = int64_t(slope * 65536 + 0.5), c0 = int64_t(offset * 65536);
  for (int64_t da = 0; da <= 16; ++da) {
    for (int64_t a : {a0 + da, a0 - da}) {
      if (a < 0 || a >= 64 * 65536) continue;
      // The offsets for which every entry comes out right form one interval.
      int64_t lo = c0 - 512 * 65536, hi = c0 + 512 * 65536;
      for (int64_t i = 0; i < 256 && lo <= hi; ++i) {
        int64_t t = table[i];
        if (t > 0) lo = std::max(lo, t * 65536 - a * i);
        if (t < 255) hi = std::min(hi, (t + 1) * 65536 - a * i - 1);
      }
      // The vector form works in 16 bits: slope below 64, offset within +-8192.
      if (lo > hi || lo < -8192 * 65536LL || lo > 8192 * 65536LL) continue;
      line.a = int32_t(a);
      line.c = int32_t(lo);
      for (int i = 0; i < 256; ++i)
        if (OnLine(i, line) != table[i]) return false;
      return true;
    }
  }
  return false;
}

namespace {

// What follows the shading of a sample: nothing, or a tone curve that is a line. The vector form
// takes eight 16-bit shaded values (at most 4095) and gives values that an unsigned pack limits.
struct Plain {
#if defined(__SSE2__)
  __m128i operator()(__m128i v) const { return v; }
#endif
  uint8_t operator()(uint8_t v) const { return v; }
};

struct OnTheLine {
  const LinearCurve& line;
#if defined(__SSE2__)
  LineVector vector;
  explicit OnTheLine(const LinearCurve& l) : line(l), vector(l) {}
  __m128i operator()(__m128i v) const { return vector(Min255(v)); }
#else
  explicit OnTheLine(const LinearCurve& l) : line(l) {}
#endif
  uint8_t operator()(uint8_t v) const { return OnLine(v, line); }
};

// From sample j on.
template <class Post>
void Shade8With(uint8_t* dst, const uint8_t* src, const uint16_t* black, const uint16_t* gain, int64_t j, int64_t n,
                const Post& post) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; Use(Vectors::kSse2) && j + 16 <= n; j += 16) {
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + j));
    __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(black + j));
    __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(black + j + 8));
    __m128i g0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gain + j));
    __m128i g1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gain + j + 8));
    __m128i v0 = post(Times12(_mm_subs_epu16(_mm_unpacklo_epi8(s, zero), b0), g0));
    __m128i v1 = post(Times12(_mm_subs_epu16(_mm_unpackhi_epi8(s, zero), b1), g1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + j), _mm_packus_epi16(v0, v1));
  }
#endif
  for (; j < n; ++j) dst[j] = post(ShadeOne(src[j], black[j], gain[j], 12));
}

template <class Post>
void Shade16With(uint8_t* dst, const uint16_t* src, const uint16_t* black, const uint16_t* gain, int64_t j, int64_t n,
                 const Post& post) {
#if defined(__SSE2__)
  for (; Use(Vectors::kSse2) && j + 16 <= n; j += 16) {
    __m128i v[2];
    for (int h = 0; h < 2; ++h) {
      __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + j + 8 * h));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(black + j + 8 * h));
      __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gain + j + 8 * h));
      v[h] = post(Min255(_mm_mulhi_epu16(_mm_subs_epu16(s, b), g)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + j), _mm_packus_epi16(v[0], v[1]));
  }
#endif
  for (; j < n; ++j) dst[j] = post(ShadeOne(src[j], black[j], gain[j], 16));
}

}  // namespace


void Shade8(uint8_t* dst, const uint8_t* src, const uint16_t* black, const uint16_t* gain, int64_t n) {
  int64_t j = 0;
  QEL_PX_WIDE(j, Shade8Plain, dst + j, src + j, black + j, gain + j, n - j);
  Shade8With(dst, src, black, gain, j, n, Plain());
}

void Shade16(uint8_t* dst, const uint16_t* src, const uint16_t* black, const uint16_t* gain, int64_t n) {
  int64_t j = 0;
  QEL_PX_WIDE(j, Shade16Plain, dst + j, src + j, black + j, gain + j, n - j);
  Shade16With(dst, src, black, gain, j, n, Plain());
}

void Shade8Linear(uint8_t* dst, const uint8_t* src, const uint16_t* black, const uint16_t* gain, int64_t n,
                  const LinearCurve& line) {
  int64_t j = 0;
  QEL_PX_WIDE(j, Shade8Line, dst + j, src + j, black + j, gain + j, n - j, line);
  Shade8With(dst, src, black, gain, j, n, OnTheLine(line));
}

void Shade16Linear(uint8_t* dst, const uint16_t* src, const uint16_t* black, const uint16_t* gain, int64_t n,
                   const LinearCurve& line) {
  int64_t j = 0;
  QEL_PX_WIDE(j, Shade16Line, dst + j, src + j, black + j, gain + j, n - j, line);
  Shade16With(dst, src, black, gain, j, n, OnTheLine(line));
}

namespace {

bool Small(const int32_t m[3][3]) {
  bool small = true;
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k) small = small && m[c][k] >= -32768 && m[c][k] <= 32767;
  return small;
}

}  // namespace

void ShadePlanes(uint8_t* const out[3], const uint8_t* const in[3], int bytes, const uint16_t* black,
                 const uint16_t* const gain[3], const int32_t (*m)[3], int64_t n) {
  int64_t j = 0;
#if defined(QEL_PX_AVX2)
  if (!m || Small(m)) {
    if (Use(Vectors::kAvx512)) j += avx512::ShadeWholePlanes(out, in, bytes, black, gain, m, j, n);
    if (j < n && Use(Vectors::kAvx2)) j += avx2::ShadePlanes(out, in, bytes, black, gain, m, j, n);
  }
#endif
  if (j >= n) return;
  for (int p = 0; p < 3; ++p) {
    if (bytes == 1)
      Shade8(out[p] + j, in[p] + j, black + j, gain[p] + j, n - j);
    else
      Shade16(out[p] + j, reinterpret_cast<const uint16_t*>(in[p]) + j, black + j, gain[p] + j, n - j);
  }
  if (m) MatrixPlanes(out[0] + j, out[1] + j, out[2] + j, m, n - j);
}

void MatrixPlanes(uint8_t* r, uint8_t* g, uint8_t* b, const int32_t m[3][3], int64_t n) {
  int64_t j = 0;
  bool small = Small(m);
  if (small) QEL_PX_WIDE(j, MatrixPlanes, r + j, g + j, b + j, m, n - j);
#if defined(__SSE2__)
  if (small && Use(Vectors::kSse2)) {
    // Pairs of 16-bit products summed by madd: (r, g) with (m0, m1), (b, 1) with (m2, 512).
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
    __m128i mrg[3], mb[3];
    for (int c = 0; c < 3; ++c) {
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
        // A negative sum stays negative after the shift and packs to 0, as it must.
        __m128i v = _mm_packs_epi32(_mm_srai_epi32(lo, 10), _mm_srai_epi32(hi, 10));
        out[c] = _mm_packus_epi16(v, v);
      }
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

void LookUp(uint8_t* dst, const uint8_t* src, const uint8_t* table, int64_t n) {
  if (!table) {
    std::memmove(dst, src, size_t(n));
    return;
  }
  int64_t j = QEL_PX_WIDEST(LookUp(dst, src, table, n));
  for (; j + 4 <= n; j += 4) {
    uint8_t a = table[src[j]], b = table[src[j + 1]], c = table[src[j + 2]], d = table[src[j + 3]];
    dst[j] = a;
    dst[j + 1] = b;
    dst[j + 2] = c;
    dst[j + 3] = d;
  }
  for (; j < n; ++j) dst[j] = table[src[j]];
}

void Interleave(uint8_t* dst, const uint8_t* r, const uint8_t* g, const uint8_t* b, const uint8_t* table, int64_t n) {
  int64_t j = QEL_PX_WIDEST(Interleave(dst, r, g, b, table, n));
  dst += 3 * j;
  if (table) {
    for (; j < n; ++j, dst += 3) {
      dst[0] = table[r[j]];
      dst[1] = table[g[j]];
      dst[2] = table[b[j]];
    }
    return;
  }
  for (; j < n; ++j, dst += 3) {
    dst[0] = r[j];
    dst[1] = g[j];
    dst[2] = b[j];
  }
}

void AboveBits(const uint8_t* line, uint8_t level, uint64_t* bits, int64_t n) {
  if (n <= 0) return;
  int64_t j = 0;
  QEL_PX_WIDE(j, AboveBits, line + j, level, bits + j / 64, n - j);
#if defined(__SSE2__)
  const __m128i flip = _mm_set1_epi8(char(0x80)), above = _mm_set1_epi8(char(level ^ 0x80));
  for (; Use(Vectors::kSse2) && j + 64 <= n; j += 64) {
    uint64_t word = 0;
    for (int q = 0; q < 4; ++q) {
      __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line + j + 16 * q)), flip);
      word |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpgt_epi8(v, above)))) << (16 * q);
    }
    bits[j / 64] = word;
  }
#endif
  for (; j < n; j += 64) {
    uint64_t word = 0;
    for (int64_t x = 0; x < 64 && j + x < n; ++x) word |= uint64_t(line[j + x] > level) << x;
    bits[j / 64] = word;
  }
}

}  // namespace px
}  // namespace osp
}  // namespace vsl
