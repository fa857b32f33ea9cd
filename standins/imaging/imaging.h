// Pixel helpers shared by the stand-in image engines: a view of an image record, grey lines,
// thresholds, local statistics, the document mask, skew estimation and resampling through a
// coordinate map. Pure C++ on the image record; no Windows calls.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qel_image_info.h"

namespace kt_standin {

// An image the engines handle: 1-bit or 8-bit with one sample, or 8-bit with three samples in
// pixel or line order. A 1-bit set bit is black.
struct View {
  uint8_t* data = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t bps = 0;
  int32_t spp = 0;
  bool lineOrder = false;
  int32_t sync = 0;        // bytes of one (plane) line
  ptrdiff_t stride = 0;    // bytes from one line to the next
  uint8_t* Line(int32_t y) const { return data + ptrdiff_t(y) * stride; }
  int32_t BitsPerPixel() const { return bps * spp; }
};

// False for a record the engines do not handle or whose lines do not fit its data size.
bool MakeView(const QELIMAGEINFO* info, View& view);
// A view of raw lines (the engines that take pixels, bytes per line and sizes).
View RawView(const void* data, int32_t width, int32_t height, int32_t bytesPerLine, int32_t bitsPerPixel,
             bool lineOrder = false);

// The grey value of every pixel of line y: luma (38 R + 76 G + 14 B) / 128 for colour, 0 for a
// set bit and 255 for a clear one.
void GreyLine(const View& view, int32_t y, uint8_t* out);

// Histogram of the grey values, every `step`-th pixel of every `step`-th line.
void GreyHistogram(const View& view, uint32_t* histogram, int32_t step = 1);
// The threshold t that best splits the histogram into [0, t) and [t, 256) (between-class
// variance); 128 for an empty or single-valued histogram.
int32_t OtsuThreshold(const uint32_t* histogram);

// Sums over the grey image for window means and variances.
class LocalStats {
 public:
  explicit LocalStats(const View& view);
  // Mean and standard deviation of the window of side 2 r + 1 about (x, y), clipped.
  void Window(int32_t x, int32_t y, int32_t r, double& mean, double& deviation) const;
  int32_t Mean(int32_t x, int32_t y, int32_t r) const;
  // The sums of the same window's values and their squares, and its number of pixels.
  void Sums(int32_t x, int32_t y, int32_t r, double& sum, double& squares, double& n) const;
  const uint8_t* Grey(int32_t y) const { return &grey_[size_t(y) * size_t(width_)]; }

 private:
  int32_t width_, height_;
  std::vector<uint8_t> grey_;
  std::vector<uint64_t> sum_, sq_;
};

// Writes 1-bit lines: bit x of line y is set when `black(x, y)`; unused bits are 0.
template <class F>
void PackBits(const View& target, F black) {
  for (int32_t y = 0; y < target.height; ++y) {
    uint8_t* line = target.Line(y);
    for (int32_t i = 0; i < target.sync; ++i) line[i] = 0;
    for (int32_t x = 0; x < target.width; ++x)
      if (black(x, y)) line[x >> 3] |= uint8_t(0x80 >> (x & 7));
  }
}

inline bool GetBit(const uint8_t* line, int32_t x) { return (line[x >> 3] >> (7 - (x & 7))) & 1; }
inline void SetBit(uint8_t* line, int32_t x, bool on) {
  uint8_t m = uint8_t(0x80 >> (x & 7));
  line[x >> 3] = on ? uint8_t(line[x >> 3] | m) : uint8_t(line[x >> 3] & ~m);
}

// The document on a dark backdrop: a pixel belongs to it when its grey value is at or above
// `threshold` (0 picks Otsu's threshold of the image).
struct Mask {
  Mask() = default;
  Mask(const Mask&) = default;
  Mask(Mask&&) = default;
  Mask& operator=(const Mask&) = default;
  Mask& operator=(Mask&&) = default;
  // Its blocks go to the next mask made (a page's worth of fresh memory is slow to come by).
  ~Mask();
  int32_t width = 0, height = 0;
  std::vector<uint8_t> on;    // 1 per document pixel
  std::vector<uint8_t> grey;  // the grey values it was made from
  double backdrop = 0, paper = 255;  // the mean grey of either side of the threshold
  bool At(int32_t x, int32_t y) const { return on[size_t(y) * size_t(width) + size_t(x)] != 0; }
  // How much of pixel (x, y) the document covers, 0 to 1, from its grey value.
  double Cover(int32_t x, int32_t y) const;
};
Mask DocumentMask(const View& view, int32_t threshold = 0);

struct Box {
  int32_t x = 0, y = 0, width = 0, height = 0;
};
// Bounding box of the lines and columns that hold more than `minimum` document pixels.
Box MaskBounds(const Mask& mask, int32_t minimum);

// Skew of the document in radians (clockwise positive, y down): the angle whose projection of
// the document's edges onto lines and columns is sharpest, searched coarse to fine up to
// `maxAngle`, then refined by straight-line fits of the document's four sides.
double EstimateSkew(const Mask& mask, double maxAngle = 0.35);
// The upright box of the document turned by -skew about the image centre, in the turned frame,
// then placed about the document's centre in the page's frame (x and y may be negative).
Box UprightBox(const Mask& mask, double skew, int32_t minimum, double& centreX, double& centreY);

// Fills every target pixel from the source point the map gives (x, y → sx, sy); points outside
// the source leave the target pixel as it was. 8-bit samples are interpolated, 1-bit nearest.
// The map is affine: sx = m[0] x + m[1] y + m[2], sy = m[3] x + m[4] y + m[5].
void WarpAffine(const View& source, const View& target, const double m[6]);
// The same for a projective map: (m[0] x + m[1] y + m[2], m[3] x + m[4] y + m[5]) / (m[6] x + m[7] y + 1).
void WarpProjective(const View& source, const View& target, const double m[8]);
// The bilinear map of the target's rectangle onto the quadrilateral of source corners
// {left-top, right-top, left-bottom, right-bottom} (x, y pairs).
void WarpQuad(const View& source, const View& target, const double corners[8]);
// Straightening a skew of `angle` (radians, clockwise positive): the page turned by -angle so
// that source point (scx, scy) lands on target point (tcx, tcy). `m` is the target-to-source map
// that WarpAffine takes.
void RotationMap(double angle, double scx, double scy, double tcx, double tcy, double m[6]);

}  // namespace kt_standin
