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
#include <cstring>

#include "device.h"

namespace kt_emu {

namespace {

constexpr uint8_t kPathBackdrop = 16;  // the dark feed path around a document

int64_t FloorDivide(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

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
                                 int lines, Pixel pixel) {
  double widthInch = 0, heightInch = 0;
  if (!doc_ || !DocumentSize(doc_->spec, widthInch, heightInch)) return false;
  // The side as it is seen, drawn with its columns at the line resolution and its rows at the
  // sensor resolution.
  auto key = std::make_pair(static_cast<int>(side) + 16, std::make_pair(static_cast<int>(w.yResolution),
                                                                          static_cast<int>(w.xResolution)));
  auto ri = doc_->renders.find(key);
  if (ri == doc_->renders.end()) {
    Raster r = RenderSide(doc_->spec, side, w.yResolution, w.xResolution);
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

namespace {
uint8_t Grey(const uint8_t* rgb) { return static_cast<uint8_t>((rgb[0] * 299 + rgb[1] * 587 + rgb[2] * 114 + 500) / 1000); }
}  // namespace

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
  return WalkFeedPath(w, side, firstColumn, firstLine, lines, [&](int yy, int xx, const uint8_t* rgb) {
    uint8_t* line = &out[pw * planes * static_cast<size_t>(yy)];
    if (planes == 1) {
      line[xx] = Grey(rgb);
      return;
    }
    for (size_t p = 0; p < 3; ++p) line[p * pw + static_cast<size_t>(xx)] = rgb[p];
  });
}

bool ScannerDevice::FeedPathOutline(std::vector<uint8_t>& page) {
  auto wi = windows_.find(feedWindow_);
  if (wi == windows_.end() || !doc_) return false;
  const WindowDescriptor& w = wi->second;
  double widthInch = 0, heightInch = 0;
  if (!DocumentSize(doc_->spec, widthInch, heightInch)) return false;
  // Where the document lies in the window's picture, in its pixels (as FeedPathImage draws it).
  const int64_t rows = static_cast<int64_t>(heightInch * w.xResolution + 0.5);
  const int64_t columns = static_cast<int64_t>(widthInch * w.yResolution + 0.5);
  const int64_t heightUnits = static_cast<int64_t>(heightInch * 1200 + 0.5);
  const int64_t topUnits = feedSide_ == Side::Back ? 0 : static_cast<int64_t>(profile_.windowWidth) * divisor_ / 1200 -
                                                             heightUnits * divisor_ / 1200;
  const int64_t x0 = FloorDivide(static_cast<int64_t>(w.x) * w.xResolution, divisor_);
  const int64_t y0 = FloorDivide(static_cast<int64_t>(w.y) * w.yResolution, divisor_);
  const int64_t left = FloorDivide(topUnits * w.xResolution, divisor_) - x0;
  const int64_t pw = w.PixelWidth(divisor_), ph = w.PixelLength(divisor_);
  auto clamp = [](int64_t v, int64_t hi) { return static_cast<int32_t>(v < 0 ? 0 : v > hi ? hi : v); };
  // The first and last pixel of the document each way.
  const int32_t x1 = clamp(left, pw - 1), x2 = clamp(left + rows - 1, pw - 1), y1 = clamp(-y0, ph - 1),
                y2 = clamp(columns - 1 - y0, ph - 1);
  // 4 unused bytes, then the left edge's two points and the right edge's, each x and y in the
  // PC's byte order.
  const int32_t points[8] = {x1, y1, x1, y2, x2, y1, x2, y2};
  page.assign(4 + sizeof points, 0);
  for (int i = 0; i < 8; ++i)
    for (int b = 0; b < 4; ++b) page[4 + 4 * i + b] = static_cast<uint8_t>(static_cast<uint32_t>(points[i]) >> (8 * b));
  return true;
}

}  // namespace kt_emu
