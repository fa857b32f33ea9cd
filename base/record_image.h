// An image-file image that is described by one image record: every query answers from the record.
// Its owners decide where the pixels come from.
#pragma once
#include <cstdint>
#include <cstring>

#include "image_file.h"
#include "qel_image_info.h"

// Holds the record by value but neither allocates nor frees the pixels lpImage points to; a
// derived class has to fill m_info and manage that memory.
class CRecordImage : public CImageBase {
 public:
  int32_t GetWidth() override { return m_info.lWidth; }
  int32_t GetLength() override { return m_info.lHeight; }
  int32_t GetBytesPerLine() override { return m_info.lSync; }
  void* GetBits() override { return m_info.lpImage; }
  uint32_t GetImageSize() override { return m_info.tImageSize; }
  int32_t GetBitsPerSample() override { return m_info.lBps; }
  int32_t GetSamplesPerPixel() override { return m_info.lSpp; }
  uint32_t GetColorOrder() override { return m_info.dwRGBOrder; }
  int32_t GetXResolution() override { return m_info.lXResolution; }
  int32_t GetYResolution() override { return m_info.lYResolution; }
  void SetResolution(int32_t x, int32_t y) override {
    m_info.lXResolution = x;
    // A negative y means the same resolution both ways: (200, -1) stores 200 and 200. Zero is
    // stored as given.
    m_info.lYResolution = y < 0 ? x : y;
  }
  // The flag lives beside the record, so a copy taken through GetInfo does not carry it.
  void SetMinIsWhite(int flag) override { m_minIsWhite = flag; }
  int GetMinIsWhite() override { return m_minIsWhite; }
  const QELIMAGEINFO& GetInfo() const { return m_info; }

 protected:
  // Until the record is filled, the queries answer zero and GetBits returns null.
  explicit CRecordImage(int minIsWhite) : m_minIsWhite(minIsWhite) { std::memset(&m_info, 0, sizeof m_info); }

  QELIMAGEINFO m_info;
  int m_minIsWhite;
};
