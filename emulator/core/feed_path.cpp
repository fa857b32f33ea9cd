// The pass-through face's picture of a window: what the device and its layer hand the driver.
//
// The device feeds a document along its long edge, the front's right edge first. Its sensor lies
// across the path, so a window's X runs along the document's height and its lines run along
// the document's width: the picture is the side turned a quarter. The front lies against the far
// end of the sensor (its top at the sensor width less the document's height), the back against
// the near end (its bottom at 0). Turning the front picture clockwise and the back picture
// anticlockwise gives each side upright as it is seen.
//
// A line holds as many bytes as the driver's line rule gives (each sample plane's share padded to
// 32 bits); colour pixels are red, green and blue together, as the layers hand them on; bi-level
// pixels are 1 for dark. The KT-40/KT-70's raw lines sample the same picture (FeedPathSamples).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "device.h"

namespace kt_emu {

namespace {

constexpr uint8_t kPathBackdrop = 16;  // the dark feed path around a document

uint8_t Grey(const uint8_t* rgb) { return static_cast<uint8_t>((rgb[0] * 299 + rgb[1] * 587 + rgb[2] * 114 + 500) / 1000); }

int64_t FloorDivide(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// A document turned by `degrees` (anticlockwise as its front is seen), in the pixels of a side
// drawn upright with its columns at the line resolution and its rows at the sensor resolution:
// turned about its centre, then moved up the side (across the path, away from the guide each
// side lies against) by as much as the turn made it higher, so that it still touches the guide
// with a corner and stays on the sensor.
class SkewTurn {
 public:
  SkewTurn(double degrees, Side side, const Raster& drawn, const WindowDescriptor& w)
      : m_cx(drawn.width / 2.0), m_cy(drawn.height / 2.0), m_columnDpi(w.yResolution), m_rowDpi(w.xResolution) {
    const double t = (side == Side::Back ? -degrees : degrees) * 3.14159265358979323846 / 180;
    m_cos = std::cos(t);
    m_sin = std::sin(t);
    const double halfWidth = drawn.width / 2.0 / m_columnDpi, halfHeight = drawn.height / 2.0 / m_rowDpi;
    m_shownCy = m_cy - (halfWidth * std::abs(m_sin) + halfHeight * m_cos - halfHeight) * m_rowDpi;
  }
  // The pixel of the upright side shown where the straight document's pixel (column, row) lies.
  void Back(int64_t column, int64_t row, int64_t& c, int64_t& r) const {
    const double u = (column + 0.5 - m_cx) / m_columnDpi, v = (row + 0.5 - m_shownCy) / m_rowDpi;
    c = static_cast<int64_t>(std::floor(m_cx + (u * m_cos - v * m_sin) * m_columnDpi));
    r = static_cast<int64_t>(std::floor(m_cy + (u * m_sin + v * m_cos) * m_rowDpi));
  }
  // Where the pixel (column, row) of the upright side lies once turned, in the straight
  // document's pixels.
  void Forward(double column, double row, double& c, double& r) const {
    const double u = (column + 0.5 - m_cx) / m_columnDpi, v = (row + 0.5 - m_cy) / m_rowDpi;
    c = m_cx + (u * m_cos + v * m_sin) * m_columnDpi - 0.5;
    r = m_shownCy + (-u * m_sin + v * m_cos) * m_rowDpi - 0.5;
  }

 private:
  double m_cx, m_cy, m_shownCy, m_columnDpi, m_rowDpi, m_cos = 1, m_sin = 0;
};

}  // namespace

size_t PaddedPlaneBytes(int pixels, int bitsPerPixel) {
  const size_t bits = static_cast<size_t>(pixels > 0 ? pixels : 0) * static_cast<size_t>(bitsPerPixel);
  return (bits + 31) / 32 * 4;
}

// Walks the window's picture in the feed path: `pixel(line, x, rgb)` for each of `lines` lines
// from line `firstLine` of the window (negative lines lie before it), in blocks of lines, so that
// one source row gives the same sample position of every line of the block while the block's
// lines stay in the cache.
template <class Pixel>
bool ScannerDevice::WalkFeedPath(const WindowDescriptor& w, Side side, int64_t firstColumn, int64_t firstLine,
                                 int lines, Pixel pixel, uint8_t* grey) {
  double widthInch = 0, heightInch = 0;
  if (!doc_ || !DocumentSize(doc_->spec, widthInch, heightInch)) return false;
  // The side as it is seen, drawn with its columns at the line resolution and its rows at the
  // sensor resolution.
  auto key = std::make_pair(static_cast<int>(side) + 16, std::make_pair(static_cast<int>(w.yResolution),
                                                                          static_cast<int>(w.xResolution)));
  auto ri = doc_->renders.find(key);
  if (ri == doc_->renders.end()) {
    Raster r = RenderSide(doc_->spec, side, w.yResolution, w.xResolution, nullptr, spares_.Take());
    if (r.Empty()) return false;
    ri = doc_->renders.emplace(key, std::move(r)).first;
  }
  const Raster& src = ri->second;
  const int pw = w.PixelWidth(divisor_);
  const int64_t heightUnits = static_cast<int64_t>(heightInch * 1200 + 0.5);
  const int64_t topUnits = side == Side::Back ? 0 : static_cast<int64_t>(profile_.windowWidth) * divisor_ / 1200 -
                                                        heightUnits * divisor_ / 1200;
  const int64_t x0 = firstColumn;
  const int64_t y0 = FloorDivide(static_cast<int64_t>(w.y) * w.yResolution, divisor_) + firstLine;
  const int64_t top = FloorDivide(topUnits * w.xResolution, divisor_);
  const int kBlock = 64;
  if (doc_->spec.skew != 0) {
    // The document lies turned about its centre: each position of the path shows the point of
    // the upright side that the turn brought there (the back, seen from the other side, turns
    // the other way).
    const SkewTurn turn(doc_->spec.skew, side, src, w);
    for (int xx = 0; xx < pw; ++xx) {
      const int64_t across = x0 + xx - top;
      for (int yy = 0; yy < lines; ++yy) {
        const int64_t along = y0 + yy;
        const int64_t row = side == Side::Back ? src.height - 1 - across : across;
        const int64_t column = side == Side::Back ? along : src.width - 1 - along;
        int64_t c = 0, r = 0;
        turn.Back(column, row, c, r);
        uint8_t rgb[3] = {kPathBackdrop, kPathBackdrop, kPathBackdrop};
        if (c >= 0 && c < src.width && r >= 0 && r < src.height) {
          const uint8_t* p = src.Row(static_cast<int>(r)) + c * src.channels;
          if (src.channels == 3) std::memcpy(rgb, p, 3);
          else rgb[0] = rgb[1] = rgb[2] = p[0];
        }
        pixel(yy, xx, rgb);
      }
    }
    return true;
  }
  if (grey) {
    // The grey samples straight into lines of `pw` bytes: as `pixel` would write them, with the
    // columns outside the side found once a block.
    const size_t stride = static_cast<size_t>(pw);
    const int channels = src.channels;
    for (int first = 0; first < lines; first += kBlock) {
      const int last = std::min(lines, first + kBlock);
      // The lines whose source column lies on the side (the same for both sides).
      const int lo = static_cast<int>(std::min<int64_t>(last, std::max<int64_t>(first, -y0)));
      const int hi = static_cast<int>(std::max<int64_t>(lo, std::min<int64_t>(last, src.width - y0)));
      for (int xx = 0; xx < pw; ++xx) {
        const int64_t across = x0 + xx - top;
        const int64_t row = side == Side::Back ? src.height - 1 - across : across;
        uint8_t* o = grey + xx;
        if (row < 0 || row >= src.height) {
          for (int yy = first; yy < last; ++yy) o[yy * stride] = kPathBackdrop;
          continue;
        }
        const uint8_t* srow = src.Row(static_cast<int>(row));
        for (int yy = first; yy < lo; ++yy) o[yy * stride] = kPathBackdrop;
        for (int yy = hi; yy < last; ++yy) o[yy * stride] = kPathBackdrop;
        if (lo == hi) continue;
        // Line yy shows column y0 + yy (back) or width - 1 - y0 - yy (front).
        const int64_t c0 = side == Side::Back ? y0 + lo : src.width - 1 - y0 - lo;
        const ptrdiff_t step = (side == Side::Back ? 1 : -1) * channels;
        const uint8_t* p = srow + c0 * channels;
        if (channels == 3) {
          for (int yy = lo; yy < hi; ++yy, p += step) o[yy * stride] = Grey(p);
        } else {
          for (int yy = lo; yy < hi; ++yy, p += step) o[yy * stride] = p[0];
        }
      }
    }
    return true;
  }
  for (int first = 0; first < lines; first += kBlock) {
    const int last = std::min(lines, first + kBlock);
    for (int xx = 0; xx < pw; ++xx) {
      const int64_t across = x0 + xx - top;
      const int64_t row = side == Side::Back ? src.height - 1 - across : across;
      const uint8_t* srow = row >= 0 && row < src.height ? src.Row(static_cast<int>(row)) : nullptr;
      for (int yy = first; yy < last; ++yy) {
        const int64_t along = y0 + yy;  // lines from the leading edge
        const int64_t column = side == Side::Back ? along : src.width - 1 - along;
        uint8_t rgb[3] = {kPathBackdrop, kPathBackdrop, kPathBackdrop};
        if (srow && column >= 0 && column < src.width) {
          const uint8_t* p = srow + column * src.channels;
          if (src.channels == 3) std::memcpy(rgb, p, 3);
          else rgb[0] = rgb[1] = rgb[2] = p[0];
        }
        pixel(yy, xx, rgb);
      }
    }
  }
  return true;
}


bool ScannerDevice::FeedPathImage(const WindowDescriptor& w, Side side, std::vector<uint8_t>& out) {
  const int pw = w.PixelWidth(divisor_), ph = w.PixelLength(divisor_);
  const bool colour = w.composition == 5, bilevel = w.bitsPerPixel == 1;
  const int planes = colour ? 3 : 1;
  const size_t planeBytes = PaddedPlaneBytes(pw, bilevel ? 1 : 8);
  const size_t lineBytes = planeBytes * planes;
  const uint8_t threshold = w.threshold ? w.threshold : 128;
  out.assign(lineBytes * static_cast<size_t>(ph > 0 ? ph : 0), 0);
  const int64_t x0 = FloorDivide(static_cast<int64_t>(w.x) * w.xResolution, divisor_);
  return WalkFeedPath(w, side, x0, 0, ph, [&](int yy, int xx, const uint8_t* rgb) {
    uint8_t* line = &out[lineBytes * static_cast<size_t>(yy)];
    if (colour) {
      std::memcpy(line + 3 * xx, rgb, 3);
      return;
    }
    const uint8_t grey = Grey(rgb);
    if (!bilevel) line[xx] = grey;
    else if (grey < threshold) line[xx / 8] |= static_cast<uint8_t>(0x80 >> (xx % 8));
  });
}

bool ScannerDevice::FeedPathSamples(const WindowDescriptor& w, Side side, std::vector<uint8_t>& out,
                                    int64_t firstColumn, int64_t firstLine, int lines) {
  const size_t pw = static_cast<size_t>(w.PixelWidth(divisor_));
  const size_t planes = w.composition == 5 ? 3 : 1;
  out.assign(pw * planes * static_cast<size_t>(lines > 0 ? lines : 0), 0);
  return WalkFeedPath(
      w, side, firstColumn, firstLine, lines,
      [&](int yy, int xx, const uint8_t* rgb) {
        uint8_t* line = &out[pw * planes * static_cast<size_t>(yy)];
        if (planes == 1) {
          line[xx] = Grey(rgb);
          return;
        }
        for (size_t p = 0; p < 3; ++p) line[p * pw + static_cast<size_t>(xx)] = rgb[p];
      },
      planes == 1 && !out.empty() ? out.data() : nullptr);
}

bool ScannerDevice::FeedPathCorners(double corners[4][2]) {
  auto wi = windows_.find(feedWindow_);
  if (wi == windows_.end() || !doc_) return false;
  const WindowDescriptor& w = wi->second;
  const Side side = feedSide_;
  double widthInch = 0, heightInch = 0;
  if (!DocumentSize(doc_->spec, widthInch, heightInch)) return false;
  auto ri = doc_->renders.find(std::make_pair(static_cast<int>(side) + 16,
                                              std::make_pair(static_cast<int>(w.yResolution), static_cast<int>(w.xResolution))));
  if (ri == doc_->renders.end()) return false;
  const Raster& src = ri->second;
  // Where the straight document lies in the window's picture, as WalkFeedPath draws it.
  const int64_t heightUnits = static_cast<int64_t>(heightInch * 1200 + 0.5);
  const int64_t topUnits = side == Side::Back ? 0 : static_cast<int64_t>(profile_.windowWidth) * divisor_ / 1200 -
                                                      heightUnits * divisor_ / 1200;
  const double x0 = double(FloorDivide(static_cast<int64_t>(w.x) * w.xResolution, divisor_));
  const double y0 = double(FloorDivide(static_cast<int64_t>(w.y) * w.yResolution, divisor_));
  const double top = double(FloorDivide(topUnits * w.xResolution, divisor_));
  const bool back = side == Side::Back;
  const double W = src.width, H = src.height;
  const SkewTurn turn(doc_->spec.skew, side, src, w);
  for (double column : {0.0, W - 1})
    for (double row : {0.0, H - 1}) {
      // Its place among the corners: the leading edge is the picture's top, the sensor's near
      // end its left.
      const bool left = back ? row == H - 1 : row == 0, leading = back ? column == 0 : column == W - 1;
      double c = 0, r = 0;
      turn.Forward(column, row, c, r);
      double* xy = corners[(leading ? 0 : 2) + (left ? 0 : 1)];
      xy[0] = (back ? H - 1 - r : r) + top - x0;
      xy[1] = (back ? c : W - 1 - c) - y0;
    }
  return true;
}

bool ScannerDevice::FeedPathOutline(std::vector<uint8_t>& page) {
  auto wi = windows_.find(feedWindow_);
  double corners[4][2];
  if (wi == windows_.end() || !FeedPathCorners(corners)) return false;
  const int64_t pw = wi->second.PixelWidth(divisor_), ph = wi->second.PixelLength(divisor_);
  // The first and last pixel of the document each way.
  double lo[2] = {corners[0][0], corners[0][1]}, hi[2] = {lo[0], lo[1]};
  for (const auto& p : corners)
    for (int k = 0; k < 2; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
  auto clamp = [](double v, int64_t last) {
    const int64_t i = std::llround(v);
    return static_cast<int32_t>(i < 0 ? 0 : i > last ? last : i);
  };
  const int32_t x1 = clamp(lo[0], pw - 1), x2 = clamp(hi[0], pw - 1), y1 = clamp(lo[1], ph - 1), y2 = clamp(hi[1], ph - 1);
  // 4 unused bytes, then the left edge's two points and the right edge's, each x and y in the
  // PC's byte order.
  const int32_t points[8] = {x1, y1, x1, y2, x2, y1, x2, y2};
  page.assign(4 + sizeof points, 0);
  for (int i = 0; i < 8; ++i)
    for (int b = 0; b < 4; ++b) page[4 + 4 * i + b] = static_cast<uint8_t>(static_cast<uint32_t>(points[i]) >> (8 * b));
  return true;
}

}  // namespace kt_emu
