// CTiffFile: the image file for TIFF (file type 1, "TIF"). One page per Create, WriteImage and
// Close, uncompressed, Group 4 (property 8 = 3) or JPEG (property 8 = 4); a page is built in a
// memory file and stored at Close, as a file of its own or appended behind the last page of an
// existing file (multi-page flag, or a page number). Reading takes any page of a TIFF file.
// CTiffComp: a bare Group 4 bit stream on a caller's file object, without TIFF container.
//
// Errors are thrown as CVdxError pointers: 5 for a page layout that cannot be written, 4 when a
// page cannot be stored or read (nothing is then reported as saved), 26 without memory, 27 for a
// failing Group 4 coder of CTiffComp.
#pragma once
#include <cstdint>
#include <memory>

#include "buffer.h"
#include "image_file.h"
#include "qel_image_info.h"
#include "record_image.h"
#include "str.h"
#include "tiff_stream.h"

class CQelLargeMemFile;

enum : int32_t {
  IMAGEFILE_PROP_SAVEMICRLINE = 226,
  IMAGEFILE_PROP_IMAGERECORD = 1030,
};

class CTiffFile : public CImageFile {
 public:
  // An image owning its pixels: the widened or interleaved copy of a page being written.
  class CVdxCoreImage : public CRecordImage {
   public:
    CVdxCoreImage() : CRecordImage(0) {}
    ~CVdxCoreImage() override;
    // Clears the record, frees old pixels, allocates bytesPerLine x length; min-is-white 1.
    int Create(int32_t width, int32_t bytesPerLine, int32_t length, int32_t bitsPerSample, int32_t samplesPerPixel,
               uint32_t colorOrder) override;
    void Free();

   private:
    CBuffer m_buffer;
  };

  CTiffFile();
  ~CTiffFile() override;

  int Create(const char* pathPattern, int32_t width, int32_t length, int32_t bitsPerSample, int32_t samplesPerPixel,
             int32_t xResolution, int32_t yResolution) override;
  int Open(const char* path) override;
  int ReadImage(CImageBase* image) override;
  int WriteImage(CImageBase* image) override;
  int Close() override;
  int SetProperty(int32_t id, intptr_t value) override;
  int GetProperty(int32_t id, intptr_t* value) override;

 protected:
  // The page layouts the writer takes: (1, 1), (4, 1), (8, 1), (8, 3); 5 thrown otherwise, and
  // for Group 4 unless 1 bit.
  void CheckLayout(int32_t bitsPerSample, int32_t samplesPerPixel) const;
  // Drops the page being written: the stream closed, the memory file and the copy released.
  void DropPage();
  void StorePage();
  int WriteLines(const uint8_t* src, int32_t lines, int32_t step);

  CVdxCoreImage m_coreImage;
  int32_t m_coreRows = 0;  // lines of a JPEG page gathered in m_coreImage
  CTiffStream m_stream;
  CTiffStream* m_handle = nullptr;
  std::unique_ptr<CQelLargeMemFile> m_memFile;
  int32_t m_pageNumber = 0;
  int m_saveMicrLine = 0;
  CStr m_micrText;
};

class CTiffComp : public CTiffFile {
 public:
  explicit CTiffComp(int32_t compression = 0);

  int Create(const char* pathPattern, int32_t width, int32_t length, int32_t bitsPerSample, int32_t samplesPerPixel,
             int32_t xResolution, int32_t yResolution) override;
  int Open(const char* path) override;
  int ReadImage(CImageBase* image) override;
  int WriteImage(CImageBase* image) override;
  int Close() override;
  // 8 and 1030 (a QELIMAGEINFO: width, length, bits and samples) only.
  int SetProperty(int32_t id, intptr_t value) override;
};
