// The driver's image objects as its callers hold them, and the image calls: create, release,
// load, save, compress, decompress and count the pages of an image file.
#pragma once
#include <cstddef>
#include <cstdint>

#include "Image.h"
#include "RecordImage.h"
#include "ImageFile.h"
#include "QelImageInfo.h"
#include "vdx_api.h"

// The options record of the image calls (20 bytes). Note the order: type, compression,
// reserved, quality (the image record has quality before reserved).
struct tagVDXOPTIONS {
  uint32_t cbSize;  // 20
  int32_t nFileType;  // 0 bare codec stream (compression 3 or 4), 1 TIFF, 2 JPEG, 8 BMP
  int32_t nCompType;  // 0 none, 3 CCITT Group 4, 4 JPEG
  uint32_t dwReserved;
  int32_t nJpegQuality;
};
typedef tagVDXOPTIONS VDXOPTIONS;
static_assert(sizeof(tagVDXOPTIONS) == 20, "the options record is 20 bytes");
static_assert(offsetof(tagVDXOPTIONS, nJpegQuality) == 16, "quality at 16");

enum : int32_t {
  VDX_FILETYPE_STREAM = 0,
  VDX_FILETYPE_TIFF = 1,
  VDX_FILETYPE_JPEG = 2,
  VDX_FILETYPE_BMP = 8,
};

// The driver's own image-file class for a file type and compression; null for none.
CImageFile* CreateInternalImageFile(int32_t fileType, int32_t compression);

// An image as the image-file classes see it, without pixels of its own: a record and a
// min-is-white flag. Create obtains the pixels as an ordinary driver image (VdxCreateImage); until
// that image is handed on (TakeImage) this object releases it.
class CVdxCoreImage : public CRecordImage {
 public:
  CVdxCoreImage();  // zeroed record, flag 1
  explicit CVdxCoreImage(const QELIMAGEINFO* record);
  ~CVdxCoreImage() override;

  void SetMinIsWhite(int flag) override { m_minIsWhite = flag ? 1 : 0; }
  int Create(int32_t width, int32_t bytesPerLine, int32_t length, int32_t bitsPerSample, int32_t samplesPerPixel,
             uint32_t colorOrder) override;

  // The created image's record; the image is the caller's from now on.
  QELIMAGEINFO TakeImage();

 private:
  bool m_created = false;
};

// The images handed to callers (created, loaded, decompressed, or pages read): the only images
// that the image calls accept from a record. Later stages hand their pages out through it.
void VdxAdoptImage(CImage* image);
// The caller's image whose pixel block is `data`, or null.
CImage* VdxFindCallerImage(const void* data);
size_t VdxCallerImageCount();
