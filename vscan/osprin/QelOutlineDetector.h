// The document outline of one side, gathered while the pieces of a document pass: per column the
// first and the last line in which the column holds document (a sample above 80), counted across
// the pieces. Two sides' profiles are merged and regularised through the image-processing
// library's outline detection.
#pragma once
#include <cstdint>
#include <vector>

#include "QelImageRaster.h"

namespace vsl {
namespace osp {

class CQelOutlineDetector {
 public:
  // The vertical scale: the Y resolutions of the driver's (set 0) and the device's (set 1) window.
  void SetScale(int32_t y0, int32_t y1) {
    yResolution0 = y0;
    yResolution1 = y1;
  }
  // Clears the profile, the record and the line count.
  bool Start();
  // Adds a piece (8 or 16 bits per sample, grey or colour in either order).
  bool Detect(CQelImageRaster& piece);
  bool Finish() { return true; }
  int32_t Columns() const { return int32_t(top.size()); }

  // Merges `back` into this profile with the back's columns mirrored and the head distance in
  // lines (positive: the back lags), then regularises it through the library's "DetectOutline".
  // False when the library or its entry points are missing or the detection fails.
  bool MergeAndRegularise(const CQelOutlineDetector& back, int32_t headDistance);

  QELIMAGEINFO record{};
  int32_t yResolution0 = 0, yResolution1 = 0;
  std::vector<int32_t> top, bottom;  // -1: the column holds no document
  int32_t line = 0;
  bool outlineComputed = false;
};

}  // namespace osp
}  // namespace vsl
