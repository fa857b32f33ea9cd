// Per-pixel access to images for the tests: the reference that the image operations are
// checked against.
#pragma once
#include <cstdint>
#include <random>

#include "image.h"

namespace image_test {

// Where sample s of pixel (x, y) lies: the start of its (plane) line, and its index there.
inline uint8_t* Locate(const CImage& im, int32_t x, int32_t y, int32_t s, int64_t* index) {
  uint8_t* line = im.GetLinePointer(y);
  if (im.GetOrder() == PIXEL_ORDER) {
    *index = int64_t(x) * im.GetSamplesPerPixel() + s;
  } else {
    line += int64_t(s) * im.GetSync();
    *index = x;
  }
  return line;
}

// Sample s of pixel (x, y), for 1, 4, 8 bits per sample, pixel or line order.
inline uint32_t Sample(const CImage& im, int32_t x, int32_t y, int32_t s = 0) {
  int64_t index;  // sample index within its (plane) line
  const uint8_t* line = Locate(im, x, y, s, &index);
  const int32_t bps = im.GetBitsPerSample();
  int64_t bit = index * bps;
  if (bps == 8) return line[index];
  if (bps == 4) return (line[bit / 8] >> (4 - bit % 8)) & 0xF;
  return (line[bit / 8] >> (7 - bit % 8)) & 1;
}

inline void SetSample(CImage& im, int32_t x, int32_t y, int32_t s, uint32_t v) {
  int64_t index;
  uint8_t* line = Locate(im, x, y, s, &index);
  const int32_t bps = im.GetBitsPerSample();
  int64_t bit = index * bps;
  if (bps == 8) {
    line[index] = static_cast<uint8_t>(v);
  } else {
    unsigned shift = static_cast<unsigned>(8 - bps - bit % 8);
    unsigned mask = ((1u << bps) - 1) << shift;
    line[bit / 8] = static_cast<uint8_t>((line[bit / 8] & ~mask) | ((v << shift) & mask));
  }
}

// Fills every byte (padding included) with noise.
inline void Noise(CImage& im, unsigned seed) {
  std::mt19937 rng(seed);
  uint8_t* p = static_cast<uint8_t*>(im.GetImage());
  for (uint32_t i = 0; i < im.GetImageSize(); ++i) p[i] = static_cast<uint8_t>(rng());
}

// An image of the given form filled with noise; bitsPerPixel 24 means 3 samples of 8 bits.
inline bool Make(CImage& im, int32_t w, int32_t h, int32_t bitsPerPixel, uint32_t order, unsigned seed) {
  int32_t bps = bitsPerPixel == 24 ? 8 : bitsPerPixel, spp = bitsPerPixel == 24 ? 3 : 1;
  bool ok = order == LINE_ORDER ? im.CreateSamples(w, h, bps, spp) != 0
                                : im.CreateEx(w, static_cast<int32_t>((int64_t(w) * bitsPerPixel + 31) / 32 * 4), h, bps,
                                              spp, order) != 0;
  if (ok) Noise(im, seed);
  return ok;
}

}  // namespace image_test

#include "image_file.h"

namespace image_test {

// The image-file classes' view of a CImage.
class ImageView : public CImageBase {
 public:
  explicit ImageView(CImage& image) : im_(image) {}
  int32_t GetWidth() override { return im_.GetWidth(); }
  int32_t GetLength() override { return im_.GetHeight(); }
  int32_t GetBytesPerLine() override { return im_.GetSync(); }
  void* GetBits() override { return im_.GetImage(); }
  uint32_t GetImageSize() override { return im_.GetImageSize(); }
  int32_t GetBitsPerSample() override { return im_.GetBitsPerSample(); }
  int32_t GetSamplesPerPixel() override { return im_.GetSamplesPerPixel(); }
  uint32_t GetColorOrder() override { return im_.GetOrder(); }
  int32_t GetXResolution() override { return im_.GetXResolution(); }
  int32_t GetYResolution() override { return im_.GetYResolution(); }
  void SetResolution(int32_t x, int32_t y) override { im_.SetResolution(x, y < 0 ? x : y); }
  void SetMinIsWhite(int flag) override { im_.SetMinIsWhite(flag); }
  int GetMinIsWhite() override { return im_.GetMinIsWhite(); }
  int Create(int32_t width, int32_t bytesPerLine, int32_t length, int32_t bps, int32_t spp, uint32_t order) override {
    return im_.CreateEx(width, bytesPerLine, length, bps, spp, order);
  }

 private:
  CImage& im_;
};

}  // namespace image_test
