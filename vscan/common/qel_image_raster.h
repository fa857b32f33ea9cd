// The image type of the layer's worker pipeline: raster storage plus the image record that
// describes it, with the geometric operations and the BMP writer of the debug dumps.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "qel_image_info.h"
#include "qel_raster.h"

namespace vsl {

class CQelImageRaster : public rst::CQelRaster {
 public:
  // Pieces beyond this size are moved into a temporary file before a list links them.
  static const size_t kDefaultMemoryLimit = 67108864;

  CQelImageRaster() { ClearInfo(); }
  CQelImageRaster(CQelImageRaster& source) { ClearInfo(); CopyFrom(source); }

  // Sizes the storage and keeps the size in the record; size 0 clears the record.
  bool SetSize(size_t n) override;

  // A record with bytes per line 0: in the KT-S1 layer's edition a raw buffer of the record's data
  // size; in the older edition (the KT-40/KT-70 layer) the lines of its geometry padded to 32
  // bits, in pixel order. The older edition also refuses a width or height below 1.
  bool Create(const QELIMAGEINFO& info);
  // Which edition's rule Create (record) follows, for the whole process (each layer sets its own
  // when its scanner object is made).
  static void UseOlderEdition(bool older) { s_olderEdition.store(older); }
  static bool IsOlderEdition() { return s_olderEdition.load(); }
  // Create leaving the data as it comes: the caller writes every byte before anything reads it.
  bool CreateUnfilled(const QELIMAGEINFO& info);
  // 1, 8, 12, 16 bits per pixel are one sample; 24, 36, 48 three; order 0 pixel, 1 line order.
  bool Create(int32_t width, int32_t height, int32_t bitsPerPixel, uint32_t order);
  bool RecomputeSize();
  // The record with its data pointer and size refreshed from the storage (not for a list).
  const QELIMAGEINFO& GetInfo();
  const QELIMAGEINFO& Info() const { return m_info; }

  bool SetHeight(int32_t lines);
  bool SetBytesPerLine(int32_t bytes);
  void SetWidth(int32_t width) { m_info.lWidth = width; }
  void SetBitsPerSample(int32_t bits) { m_info.lBps = bits; }
  void SetSamplesPerPixel(int32_t samples) { m_info.lSpp = samples; }
  void SetOrder(uint32_t order) { m_info.dwRGBOrder = order; }
  void SetXResolution(int32_t dpi) { m_info.lXResolution = dpi; }
  void SetYResolution(int32_t dpi) { m_info.lYResolution = dpi; }
  bool SetTypeFromBits(int32_t bitsPerPixel);
  int32_t BitsPerPixel() const { return m_info.lBps * m_info.lSpp; }
  // Bytes per line, times 3 for a three-sample line-order image.
  int64_t LineStride() const;

  bool Copy(CQelImageRaster& source);
  // Appends the source's data (its storage moves here); the source keeps only its record.
  bool Append(CQelImageRaster& source);
  bool CopyFrom(CQelImageRaster& source);
  void MoveFrom(CQelImageRaster& source);
  bool AppendOwned(CQelImageRaster*& source);
  bool TakeBlock(CQelImageRaster& piece);

  bool CutRect(int32_t x, int32_t y, int32_t width, int32_t height);
  bool CutLines(int32_t start, int32_t count);
  bool CutColumns(int32_t start, int32_t count);
  bool PackLines();
  // Lays the lines out as the driver reads a device's picture: each sample plane's share of a
  // line padded to 32 bits (a pixel-order colour line is three such shares, its pixels first).
  bool PadLines();
  bool Invert();
  bool Mirror();
  // A BMP of the image in the temporary folder under the file-name part of `path`.
  bool SaveBmp(const char* path);

  void SetMemoryLimit(size_t bytes) { m_memoryLimit = bytes; }

  using rst::CQelRaster::Append;

 private:
  void ClearInfo();
  bool Create(const QELIMAGEINFO& info, bool fill);
  bool RecomputeSize(bool fill);
  bool Size(size_t n, bool fill);
  // The data as one block holding at least `lines` lines of the stride, or null.
  uint8_t* Lines(int64_t lines);

  QELIMAGEINFO m_info;
  size_t m_memoryLimit = kDefaultMemoryLimit;
  static std::atomic<bool> s_olderEdition;
};

}  // namespace vsl
