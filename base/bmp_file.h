// BMP files (file type 8): 1, 4, 8 and 24 bits, rows bottom-up. A page may be written in several
// WriteImage calls. Failures throw CVdxError pointers: 4 for a file that cannot be written,
// sought or read as a BMP, 26 for memory, 5 for an image whose data does not hold its lines.
#pragma once
#include "uint_buffer.h"
#include "bmp_format.h"
#include "image_file.h"

class CBmpFile : public CImageFile {
 public:
  CBmpFile();
  ~CBmpFile() override;

  int Create(const char* pathPattern, int32_t width, int32_t length, int32_t bitsPerSample, int32_t samplesPerPixel,
             int32_t xResolution, int32_t yResolution) override;
  int WriteImage(CImageBase* image) override;
  int Open(const char* path) override;
  int PrepareImage(CImageBase* image) override;
  int ReadImage(CImageBase* image) override;

  const kt_bmp::FileHeader& GetFileHeader() const { return m_fileHeader; }
  const kt_bmp::InfoHeader& GetInfoHeader() const { return m_infoHeader; }
  // The palette: one 0x00RRGGBB word per entry.
  const uint32_t* GetPalette() const;
  uint32_t GetPaletteCount() const;

 private:
  void SetPalette(uint32_t entries, uint32_t (*entry)(uint32_t));

  kt_bmp::FileHeader m_fileHeader;
  kt_bmp::InfoHeader m_infoHeader;
  CUIntBuffer m_palette;
  int32_t m_linesWritten;
  uint32_t m_rowBytes;
};
