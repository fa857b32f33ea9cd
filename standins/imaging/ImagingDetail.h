// The steps of the skew estimate that the fast deskew shares with the plain one.
#pragma once
#include <vector>

#include "Imaging.h"

namespace kt_standin {
namespace detail {

struct EdgePoints {
  std::vector<float> x, y;
  int32_t step = 1;
};

// Boundary pixels of the mask on a grid coarse enough to keep the search quick.
EdgePoints Boundary(const Mask& m);
// The skew whose projections of the boundary points are sharpest, coarse to fine.
double ProjectionSkew(const Mask& mask, double maxAngle);
// The skew from straight-line fits of the document's four edges, near `near`.
double EdgeSkew(const Mask& m, double near);

}  // namespace detail
}  // namespace kt_standin
