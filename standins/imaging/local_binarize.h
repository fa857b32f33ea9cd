// The neighbourhood binarizers of the stand-in engines: grey (or colour, or 1-bit, through its
// grey) to 1-bit lines. Each comes in two forms that give the same bits:
//  - the plain form, which takes the statistics of every pixel's window from LocalStats; it is
//    the reference the fast form is compared against;
//  - the fast form, which keeps running column sums from line to line and makes each line in a
//    few passes over short arrays, with vector loops chosen when the program runs.
// The engines call the fast forms. Lines of the target are written whole (unused bits 0).
#pragma once
#include <cstdint>

#include "imaging.h"

namespace kt_standin {

// The widest vector instructions the fast forms use. kNone: none beyond the build's own (the
// 64-bit build always has SSE2).
enum class Vectors { kNone, kSse2, kAvx2, kAvx512 };
// The level in use: the widest this build and the processor have, unless limited.
Vectors VectorLevel();
// Uses at most `level` from now on (for comparisons between the forms); the level then in use.
Vectors LimitVectors(Vectors level);
// Whether this build and the processor have `level` (kNone only where the build has no SSE2).
bool HasVectors(Vectors level);
const char* VectorName(Vectors level);

// Background-following: bit set (black) where 128 g < m x scale - 1024, m being the rounded
// mean of the 31 x 31 window about the pixel (clipped to the image). The target may be larger
// than the source: the rest is clear.
void BackgroundBitsPlain(const View& source, const View& target, int32_t scale);
void BackgroundBits(const View& source, const View& target, int32_t scale);

// Edges: bit set where g < dark - 64, or where the Sobel magnitude (|gx| + |gy|) / 4 reaches
// `strength` and g lies below the rounded mean of its 5 x 5 window (darker side of the edge).
// Pixels past the image's edges repeat its last ones. The target may be larger than the source.
void EdgeBitsPlain(const View& source, const View& target, int32_t dark, int32_t strength);
void EdgeBits(const View& source, const View& target, int32_t dark, int32_t strength);

// The table binarizer: bit set for a light pixel, g >= m - 10 + level / 2, m being the mean of
// the 25 x 25 window. Source and target have the same size.
void TableBitsPlain(const View& source, const View& target, int32_t level);
void TableBits(const View& source, const View& target, int32_t level);

// The text-enhancing threshold: bit set for a light pixel, g >= white, or g > black and
// g >= m (1 + k (s / range - 1)) over the window of side 2 radius + 1 (m, s: its mean and
// deviation). Source and target have the same size.
struct SauvolaParameters {
  double k = 0.1;
  double range = 128;
  int32_t radius = 10;
  int32_t whiteLimit = 245, blackLimit = 25;
};
void SauvolaBitsPlain(const View& source, const View& target, const SauvolaParameters& p);
void SauvolaBits(const View& source, const View& target, const SauvolaParameters& p);
// The decision for one pixel of grey value v whose window of n pixels sums to `sum` and its
// squares to `squares`, between the limits; both forms use it.
bool SauvolaLight(int32_t v, double sum, double squares, double n, const SauvolaParameters& p);

}  // namespace kt_standin
