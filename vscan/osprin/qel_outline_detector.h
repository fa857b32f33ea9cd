// The document outline of one side, gathered while the pieces of a document pass: per column the
// first and the last line in which the column holds document (a sample above 80), counted across
// the pieces. The device's lines are counted as lines of the driver's window: where the device
// scans at another Y resolution (colour always at 100 lines an inch), the vertical scale turns
// each of its lines into the driver's lines it covers. Two sides' profiles are merged and
// regularised through the image-processing library's outline detection.
#pragma once
#include <cstdint>
#include <vector>

#include "qel_image_raster.h"

namespace vsl {
namespace osp {

class CQelOutlineDetector {
 public:
  // The vertical scale: the Y resolutions of the driver's (set 0) and the device's (set 1) window.
  // Without both, the device's lines count as they are.
  void SetScale(int32_t y0, int32_t y1) {
    yResolution0 = y0;
    yResolution1 = y1;
  }
  // The first and the last line of the driver's window that the device's line `deviceLine` covers.
  void DriverLines(int64_t deviceLine, int32_t& first, int32_t& last) const;
  // Clears the profile, the record and the line count.
  bool Start();
  // Adds a piece (8 or 16 bits per sample, grey or colour in either order).
  bool Detect(CQelImageRaster& piece) { return Add(piece, true); }
  // The same, a pixel at a time for 8-bit grey as well (what the tests compare Detect with).
  bool DetectEachPixel(CQelImageRaster& piece) { return Add(piece, false); }
  bool Finish() { return true; }
  int32_t Columns() const { return int32_t(top.size()); }

  // This profile merged with `back` (the back's columns mirrored, the head distance in lines,
  // positive: the back lags) and regularised through the library's "DetectOutline", into `top`
  // and `bottom`; this profile stays as it is. False when the library or its entry points are
  // missing or the detection fails.
  bool Merge(const CQelOutlineDetector& back, int32_t headDistance, std::vector<int32_t>& top,
             std::vector<int32_t>& bottom) const;
  // The library's slant and size detection on a merged profile: the calls in modes 0 and 6 on
  // the record at the driver's Y resolution, whose result (76 bytes: the record's size, then its
  // bytes 4 to 75) is kept in `slant`, then mode 4 on the record as it is. False when the
  // library or "DetectSlantAndSizeEx" is missing.
  bool DetectSlantAndSize(const std::vector<int32_t>& top, const std::vector<int32_t>& bottom);

  QELIMAGEINFO record{};
  int32_t yResolution0 = 0, yResolution1 = 0;
  std::vector<int32_t> top, bottom;  // lines of the driver's window; -1: the column holds no document
  int32_t line = 0;  // the device's lines so far
  bool outlineComputed = false;
  int32_t slant[19] = {};  // the 76-byte slant and size result
  bool slantComputed = false;

  // The 1-bit mask of a merged profile that the library's outline detection takes: `height` lines
  // of `sync` bytes, bits from the top (bit 7 of byte 0 is column 0), set everywhere but in each
  // column with document (top 0 or more, bottom from the top to the last line), from its top to
  // its bottom line.
  static void Mask(const std::vector<int32_t>& top, const std::vector<int32_t>& bottom, int32_t height,
                   int32_t sync, std::vector<uint8_t>& mask);

 private:
  bool Add(CQelImageRaster& piece, bool byLines);
  // 8-bit grey lines of `columns` samples: the document found as bits, a block of lines at a time.
  void AddLines(const uint8_t* data, int64_t stride, int32_t height, int32_t columns);
};

}  // namespace osp
}  // namespace vsl
