// The KT-40/KT-70's own face: what the device's contact image sensors deliver before any
// correction. A window whose field 13 (bits 4 to 6 of descriptor byte 29, data byte 37) is 1 asks
// for this face; every other window of these models gets the finished image at the window.
//
// Raw lines, as the device sends them:
// - one line per scan line at the window's resolutions, over the window's width and length, of
//   the document as it lies in the feed path (the picture FeedPathImage draws, feed_path.cpp);
//   the device counts the window's upper-left X from the sensor's other edge, so a raw window of
//   X and width W covers the path columns from (sensor width - W - X) on (RawFirstColumn); the
//   calibration windows (0xFE, 0xFF) take the same columns;
// - colour lines are plane-sequential: the red, green and blue plane lines one after the other,
//   each `RawLineBytes` long; grey lines are one plane;
// - duplex (scan-mode page 0x32 byte 6 is 2 or 3): both heads in one line, sample by sample: the
//   front head's column k is sample 2k, the back head's sample 2k+1 is column (width - 1 - k) of
//   the back side as it is read (the back head faces the other way); the front window's picture
//   then holds both sides and the back window gives none of its own. The head that reaches the
//   document later (the back for a positive front/back offset of the service page) reads that
//   many lines before the window starts, and the picture is as much longer. Simplex lines hold
//   the scanned side's columns in reading order;
// - 8 bits: each sample is the 12-bit level shifted right by 4; 12 bits: two samples in three
//   bytes b0 b1 b2, first = b0 + 256 (b1 & 15), second = (b1 >> 4) + 16 b2 (an odd last sample
//   takes b0 and the low half of b1);
// - a line is padded with zero bytes to ((samples x bits + 15) / 8) rounded down to even bytes;
// - no shading: every pixel has its own dark level and white response (SensorResponse).
//
// The per-pixel response is one class, so that a fuller sensor model (LED power, gain and offset
// from the adjustment page) can replace the default through ScannerDevice::SetSensorResponse.
// Pure C++.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "document.h"

namespace kt_emu {

// One sensor pixel: the head (side), the colour plane (0 grey or red, 1 green, 2 blue) and the
// column across the feed path at the scan's X resolution, counted from the path's left edge as
// that head reads it.
struct SensorPixel {
  Side side = Side::Front;
  int plane = 0;
  bool grey = false;  // a grey scan's pixel (plane 0), lit by every colour's LEDs
  int column = 0;
  int xResolution = 200;
};

class SensorResponse {
 public:
  virtual ~SensorResponse() = default;
  // The 12-bit level the pixel reads over black and over the white reference. The defaults
  // are a fixed uneven pattern: dark about 160..207 per column and head (read with the LEDs off,
  // the same in every plane), white about 3500..3899 per column, head and plane.
  virtual double Dark(const SensorPixel& p) const;
  virtual double White(const SensorPixel& p) const;
  // The level over a document value (0 black .. 255 white): dark + (white - dark) x value / 255,
  // rounded and clamped to 0..4095.
  virtual uint16_t Level(const SensorPixel& p, uint8_t value) const;
};

// One raw scan: its geometry and form.
struct RawScan {
  int width = 0;         // pixels per line of one side
  int lines = 0;
  int planes = 1;        // 1 grey, 3 colour
  int bits = 8;          // 8 or 12
  bool duplex = false;
  Side side = Side::Front;  // the side of a simplex scan
  int firstColumn = 0;   // path column of pixel 0 (the front head; a simplex scan's head)
  int backFirstColumn = 0;  // path column of the back head's pixel 0 in a duplex scan
  int xResolution = 200;
};

// The document's value (0..255) of a pixel: side, plane, line of the scan and pixel 0..width-1
// in reading order.
using PixelValue = std::function<uint8_t(Side side, int plane, int line, int pixel)>;

// Bytes of one plane line: ((samples x bits + 15) / 8) rounded down to even; samples = width,
// doubled for duplex.
size_t RawLineBytes(const RawScan& scan);

// The scan's raw lines (lines x planes x RawLineBytes bytes); empty for a depth other than 8 or
// 12 or an empty geometry.
std::vector<uint8_t> RawSensorLines(const RawScan& scan, const SensorResponse& response, const PixelValue& value);

// The device's default response.
const SensorResponse& DefaultSensorResponse();

}  // namespace kt_emu
