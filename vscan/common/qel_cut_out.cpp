/*
 * Fills a cut-out in a single call and traces the six values, so IsCut() afterwards compares sizes
 * set together.
 */
#include "qel_cut_out.h"

#include "qel_trace.h"

namespace vsl {

void CQelCutOut::Set(int32_t width, int32_t length, int32_t x, int32_t y, int32_t w, int32_t l) {
  sourceWidth = width;
  sourceLength = length;
  xOffset = x;
  yOffset = y;
  newWidth = w;
  newLength = l;
  QelTrace("cutout:width=%d, length=%d, offset x=%d, offset y=%d, newWidth=%d, newLength=%d", width, length, x, y, w, l);
}

}  // namespace vsl
