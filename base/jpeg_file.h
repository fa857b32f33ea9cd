// CJpegFile: the image file for baseline JFIF files (file type 2, "JPG"), through libjpeg.
// Compressed data moves between libjpeg and the file object in 64 KiB blocks; the stream always
// starts at position 0 of the file. A libjpeg error never ends the process: it becomes the
// operation's result (Create and Open return 0) or a thrown CVdxError (4 when the file cannot be
// written or read, 5 for an unsupported image, 26 without memory).
#pragma once
#include <cstdint>

#include "buffer.h"
#include "image_file.h"

struct JpegCodecState;  // libjpeg's objects, kept out of this header

class CJpegFile : public CImageFile {
 public:
  CJpegFile();
  ~CJpegFile() override;

  int Create(const char* pathPattern, int32_t width, int32_t length, int32_t bitsPerSample, int32_t samplesPerPixel,
             int32_t xResolution, int32_t yResolution) override;
  int Open(const char* path) override;
  int ReadImage(CImageBase* image) override;
  int WriteImage(CImageBase* image) override;
  int Close() override;
  // 109: the JPEG quality, used by the next Create.
  int SetProperty(int32_t id, intptr_t value) override;
  int GetProperty(int32_t id, intptr_t* value) override;

  // Pixels per inch from a JFIF density: unit 1 as stored, unit 2 (per centimetre) x 2.54
  // rounded, any other unit 0.
  static int32_t DensityToDpi(int unit, int32_t density);

 private:
  void EndCodec();

  int m_compressing = 0;  // 1 after Create, 0 after Open
  JpegCodecState* m_state = nullptr;
  CBuffer m_transfer;     // 64 KiB between libjpeg and the file
};
