// Two steps of the fast deskew on their own, at the vector level in force, for the tests that
// hold them against the plain form's computation point by point and pixel by pixel.
#pragma once
#include <cstdint>
#include <vector>

#include "imaging.h"

namespace kt_standin {
namespace detail {

// The projection search's counts at one angle: the points' line and column bins, from 0 for
// -range (range = width + height + 2) over 2 range + 1 bins; the smallest and largest line bin
// and column bin touched; the score (the sum of the counts' squares).
struct FastBinCounts {
  std::vector<uint32_t> lines, columns;
  int32_t lineLow = 0, lineHigh = 0, columnLow = 0, columnHigh = 0;
  uint64_t score = 0;
};

// The boundary points (x, y) of a mask of width x height (x below the width, y below the
// height) on the lines and columns turned by the angle whose cosine and sine over the grid step
// are c and s, counted as the projection search counts them (n > 0).
FastBinCounts CountPointBins(const float* xs, const float* ys, int32_t n, int32_t width, int32_t height, double c,
                             double s);

// The upright box's projections of the document pixels of an 8-bit one-sample page (the samples
// at or above `threshold`) turned by `skew` about the page's centre, as UprightBox counts them:
// line and column bins from 0 for -range over 2 range + 1 bins.
void CountBoxProjections(const View& grey, int32_t threshold, double skew, std::vector<int32_t>& lines,
                         std::vector<int32_t>& columns);

}  // namespace detail
}  // namespace kt_standin
