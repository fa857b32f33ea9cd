// The pixel loops of the KT-40/KT-70 filter, one line at a time: side separation, shading, the
// sRGB matrix, the table lookups and the outline's test for document. Each has a plain form, a
// vector form where the compiler targets SSE2, and wider ones for processors with AVX2 or AVX-512
// (the table lookups and the interleaving only with AVX-512, whose byte permutes hold a whole
// table), chosen when the program runs; all give the same bytes.
#pragma once
#include <cstdint>

namespace vsl {
namespace osp {
namespace px {

// The widest vector instructions the loops use.
enum class Vectors { kPlain, kSse2, kAvx2, kAvx512 };
// The level in use: the widest this build and the processor have, unless limited.
Vectors VectorLevel();
// Uses at most `level` from now on (for comparisons between the forms); the level then in use.
Vectors LimitVectors(Vectors level);
// Whether the AVX-512 loops may use the multiply that adds its pairs to a sum (where the
// processor has it; allowed unless forbidden here, for comparisons); the setting before.
bool AllowPairSums(bool allow);

// One 8-bit row of 2 x half interleaved samples: the even samples to `front` in order, the odd
// ones to `back` in reverse (sample 2k + 1 lands at back[half - 1 - k]). `front` may be `in`
// itself, or lie before it.
void SeparateRow8(const uint8_t* in, uint8_t* front, uint8_t* back, int32_t half);
// n zero bytes from dst on.
void Zero(uint8_t* dst, int64_t n);
// The same for a packed 12-bit row, into 16-bit samples. `front` may be `in` itself.
void SeparateRow12(const uint8_t* in, uint8_t* front, uint16_t* back, int32_t half);

// dst[j] = min(255, (max(src[j] - black[j], 0) x gain[j]) >> 12), j < n.
void Shade8(uint8_t* dst, const uint8_t* src, const uint16_t* black, const uint16_t* gain, int64_t n);
// The same for 16-bit samples, shifted by 16.
void Shade16(uint8_t* dst, const uint16_t* src, const uint16_t* black, const uint16_t* gain, int64_t n);

// A tone curve that is a straight line: value v maps to (a v + c) / 65536 rounded down, limited to
// 0..255 (0 <= a < 64 x 65536, |c| <= 8192 x 65536). Exact for its table where FitLine found it.
struct LinearCurve {
  int32_t a = 0, c = 0;
};
// A line that reproduces all 256 entries of `table`, searched near slope `slope` and offset
// `offset` (in table units); false when there is none.
bool FitLine(const uint8_t table[256], double slope, double offset, LinearCurve& line);
// Shade8 and Shade16 followed by the curve.
void Shade8Linear(uint8_t* dst, const uint8_t* src, const uint16_t* black, const uint16_t* gain, int64_t n,
                  const LinearCurve& line);
void Shade16Linear(uint8_t* dst, const uint16_t* src, const uint16_t* black, const uint16_t* gain, int64_t n,
                   const LinearCurve& line);

// The 3 x 3 matrix in 1/1024 on three planes of n samples, in place: each output sample is
// (m[c][0] r + m[c][1] g + m[c][2] b + 512) / 1024, limited to 0..255.
void MatrixPlanes(uint8_t* r, uint8_t* g, uint8_t* b, const int32_t m[3][3], int64_t n);

// Three planes of n samples of 8 or 16 bits (`bytes` 1 or 2, `in` holding 16-bit samples for 2),
// each shaded as Shade8 and Shade16 do with `black` and its own gain, into three 8-bit planes,
// then through the matrix `m` as MatrixPlanes does (null: no matrix).
void ShadePlanes(uint8_t* const out[3], const uint8_t* const in[3], int bytes, const uint16_t* black,
                 const uint16_t* const gain[3], const int32_t (*m)[3], int64_t n);

// dst[j] = table[src[j]]; a null table copies.
void LookUp(uint8_t* dst, const uint8_t* src, const uint8_t* table, int64_t n);
// Three planes of n samples to n pixels R, G, B, each through the table (null: unchanged).
void Interleave(uint8_t* dst, const uint8_t* r, const uint8_t* g, const uint8_t* b, const uint8_t* table, int64_t n);

// The samples of an 8-bit line above `level` as bits: sample x is bit x % 64 of bits[x / 64], for
// x < n; the last word's bits from n on are 0.
void AboveBits(const uint8_t* line, uint8_t level, uint64_t* bits, int64_t n);

}  // namespace px
}  // namespace osp
}  // namespace vsl
