// The SET WINDOW parameter list of the tests: an 8-byte header and one 44-byte window descriptor,
// multi-byte fields big-endian, every field not named here 0. Areas are in the measurement unit
// the test set (1/1200 inch unless it sent another).
#pragma once
#include <cstdint>
#include <vector>

namespace kt_test {

struct WindowFields {
  uint8_t id = 0;
  uint16_t xResolution = 200, yResolution = 200;
  int32_t x = 0, y = 0;
  uint32_t width = 0, length = 0;
  uint8_t brightness = 0, threshold = 0, contrast = 0;
  uint8_t composition = 2;  // 0 bi-level, 2 grey, 5 colour
  uint8_t bitsPerPixel = 8;
  uint8_t optionBits37 = 0;  // descriptor byte 29 (page byte 37): 0x10 asks for raw sensor lines
  uint8_t compression = 0, compressionArgument = 0;
  bool customGamma = false;    // page byte 50 = 0x08
  uint8_t descriptorLength = 44;  // header byte 7
};

inline void PutBigEndian(std::vector<uint8_t>& bytes, size_t at, uint32_t value, int width) {
  for (int i = width - 1; i >= 0; --i, value >>= 8) bytes[at + size_t(i)] = uint8_t(value);
}

inline std::vector<uint8_t> WindowPage(const WindowFields& w) {
  std::vector<uint8_t> page(52, 0);
  page[7] = w.descriptorLength;
  page[8] = w.id;
  PutBigEndian(page, 10, w.xResolution, 2);
  PutBigEndian(page, 12, w.yResolution, 2);
  PutBigEndian(page, 14, uint32_t(w.x), 4);
  PutBigEndian(page, 18, uint32_t(w.y), 4);
  PutBigEndian(page, 22, w.width, 4);
  PutBigEndian(page, 26, w.length, 4);
  page[30] = w.brightness;
  page[31] = w.threshold;
  page[32] = w.contrast;
  page[33] = w.composition;
  page[34] = w.bitsPerPixel;
  page[37] = w.optionBits37;
  page[40] = w.compression;
  page[41] = w.compressionArgument;
  if (w.customGamma) page[50] = 0x08;
  return page;
}

// The common case: a window `width` by `length` at `dpi` both ways.
inline std::vector<uint8_t> WindowPage(uint8_t id, uint16_t dpi, uint32_t width, uint32_t length,
                                       uint8_t composition = 2, uint8_t bitsPerPixel = 8) {
  WindowFields w;
  w.id = id;
  w.xResolution = w.yResolution = dpi;
  w.width = width;
  w.length = length;
  w.composition = composition;
  w.bitsPerPixel = bitsPerPixel;
  return WindowPage(w);
}

// A window with its area and both resolutions.
inline std::vector<uint8_t> WindowPage(uint8_t id, uint16_t xResolution, uint16_t yResolution, int32_t x, int32_t y,
                                       uint32_t width, uint32_t length, uint8_t composition, uint8_t bitsPerPixel) {
  WindowFields w;
  w.id = id;
  w.xResolution = xResolution;
  w.yResolution = yResolution;
  w.x = x;
  w.y = y;
  w.width = width;
  w.length = length;
  w.composition = composition;
  w.bitsPerPixel = bitsPerPixel;
  return WindowPage(w);
}

}  // namespace kt_test
