// Deskew by image: the document found on its dark backdrop, its skew estimated, and the page
// written upright into the target with the document's top-left corner at (0, 0) (the rest of
// the target left as it was). Two forms that give the same bytes and results: the plain one,
// the reference, and the fast one, which reuses its blocks from call to call, sums the
// projections without clearing whole tables and computes them in vector loops chosen when the
// program runs (local_binarize.h's level).
#pragma once
#include <cstdint>

#include "imaging.h"

namespace kt_standin {

struct Deskewed {
  int status = 0;   // 0, or 4 when no document was found
  double skew = 0;  // radians, clockwise positive
  double projected = 0;  // the projections' estimate, which the edge fits refine
  Box box;          // the upright document placed about its centre on the page
};

// `minimum`: document samples a line or column needs to count.
Deskewed DeskewPlain(const View& source, const View& target, int32_t minimum);
Deskewed Deskew(const View& source, const View& target, int32_t minimum);

}  // namespace kt_standin
