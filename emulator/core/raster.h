// 8-bit rasters (grey or RGB) of document sides, and the image files the emulator reads and
// writes. Pure C++.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kt_emu {

struct Raster {
  int width = 0;
  int height = 0;
  int channels = 1;  // 1 grey, 3 RGB (in that order)
  int dpiX = 0;      // 0 when unknown
  int dpiY = 0;
  std::vector<uint8_t> pixels;  // rows top-down, width * channels bytes each

  Raster() = default;
  Raster(int w, int h, int ch, uint8_t fill = 255);
  // The same, in `storage`'s memory (a block reused from an earlier raster: no fresh pages).
  Raster(int w, int h, int ch, uint8_t fill, std::vector<uint8_t>&& storage);
  bool Empty() const { return width <= 0 || height <= 0; }
  uint8_t* Row(int y) { return &pixels[static_cast<size_t>(y) * width * channels]; }
  const uint8_t* Row(int y) const { return &pixels[static_cast<size_t>(y) * width * channels]; }
  // Luma of a pixel (the pixel itself for grey).
  uint8_t Gray(int x, int y) const;
  void Set(int x, int y, uint8_t r, uint8_t g, uint8_t b);
  void FillRect(int x, int y, int w, int h, uint8_t r, uint8_t g, uint8_t b);
};

// Converts to `width` x `height` by averaging the source pixels under each target pixel.
Raster Resample(const Raster& src, int width, int height);
Raster ToGray(const Raster& src);

// BMP: uncompressed 1, 4, 8, 24 and 32 bits per pixel are read; grey rasters are written with
// 8 bits and a grey palette, RGB with 24 bits. The resolution travels in pixels per metre.
bool ReadBmp(const std::vector<uint8_t>& file, Raster& out, std::string* error = nullptr);
std::vector<uint8_t> WriteBmp(const Raster& r);
// A 1-bit BMP of packed lines (most significant bit first, 1 = black).
std::vector<uint8_t> WriteBmp1(int width, int height, const std::vector<uint8_t>& packed, int dpi);

// Baseline TIFF, uncompressed strips of 1-bit, 8-bit grey or 8-bit RGB (chunky).
bool ReadTiff(const std::vector<uint8_t>& file, Raster& out, std::string* error = nullptr);

// JPEG through libjpeg.
bool ReadJpeg(const std::vector<uint8_t>& file, Raster& out, std::string* error = nullptr);
// Baseline JPEG of a grey or RGB raster; empty on failure. `fullChroma` keeps the colour of every
// pixel (no subsampling), for pictures whose neighbouring pixels do not belong together.
std::vector<uint8_t> WriteJpeg(const Raster& r, int quality, bool fullChroma = false);
// The same into `file`, whose memory is reused; false (and `file` empty) on failure.
bool WriteJpeg(const Raster& r, int quality, bool fullChroma, std::vector<uint8_t>& file);

// Reads BMP, TIFF or JPEG by their first bytes.
bool ReadImageFile(const std::string& path, Raster& out, std::string* error = nullptr);
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& out);
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& data);

}  // namespace kt_emu
