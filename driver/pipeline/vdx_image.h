// The driver's image objects as its callers hold them, and the image calls: create, release,
// load, save, compress, decompress and count the pages of an image file.
#pragma once
#include <cstddef>
#include <cstdint>

#include "image.h"
#include "record_image.h"
#include "image_file.h"
#include "qel_image_info.h"
#include "vdx_image_options.h"
#include "vdx_api.h"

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
