// The image-file interface: one object per file type, driven page by page (Create, WriteImage,
// Close) or to read (Open, PrepareImage, ReadImage, Close). The file classes throw CVdxError
// pointers (4 bad file, 5 bad parameter, 26 no memory); the base operations return 0 on failure.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vdx_image_options.h"  // the values of IMAGEFILE_PROP_COMPRESSION: VDX_COMP_*

class CQelFile;

// An image as the image files see it. Only GetLineStep has a body here.
class CImageBase {
 public:
  virtual ~CImageBase() {}
  virtual int32_t GetWidth() = 0;
  virtual int32_t GetLength() = 0;
  virtual int32_t GetBytesPerLine() = 0;  // one line of one sample plane (lSync)
  virtual int32_t GetLineStep();          // bytes per line, times samples per pixel in line order
  virtual void* GetBits() = 0;
  virtual uint32_t GetImageSize() = 0;
  virtual int32_t GetBitsPerSample() = 0;
  virtual int32_t GetSamplesPerPixel() = 0;
  virtual uint32_t GetColorOrder() = 0;
  virtual int32_t GetXResolution() = 0;
  virtual int32_t GetYResolution() = 0;
  virtual void SetResolution(int32_t x, int32_t y) = 0;  // a negative y takes x
  virtual void SetMinIsWhite(int flag) = 0;              // 1-bit images: 1 means a set bit is black
  virtual int GetMinIsWhite() = 0;
  virtual int Create(int32_t width, int32_t bytesPerLine, int32_t length, int32_t bitsPerSample,
                     int32_t samplesPerPixel, uint32_t colorOrder) = 0;
};

// The record part of an image-file object: the 68-byte image record without its last word.
struct tagIMAGEFILEINFO {
  uint32_t cbSize;  // 64
  void* lpImage;
  int32_t lXpos;
  int32_t lYpos;
  int32_t lWidth;
  int32_t lHeight;
  int32_t lSync;
  uint32_t tImageSize;
  int32_t lBps;
  int32_t lSpp;
  uint32_t dwRGBOrder;
  int32_t lXResolution;
  int32_t lYResolution;
  int32_t nFileType;
  int32_t nCompType;
  int32_t nJpegQuality;
};
static_assert(sizeof(void*) != 4 || sizeof(tagIMAGEFILEINFO) == 64, "tagIMAGEFILEINFO is 64 bytes");
static_assert(sizeof(void*) != 4 || offsetof(tagIMAGEFILEINFO, nJpegQuality) == 60, "nJpegQuality at 60");
static_assert(sizeof(void*) != 8 || sizeof(tagIMAGEFILEINFO) == 72, "64-bit tagIMAGEFILEINFO");

// Property ids the file classes answer.
enum : int32_t {
  IMAGEFILE_PROP_COMPRESSION = 8,
  IMAGEFILE_PROP_JPEGQUALITY = 109,
  IMAGEFILE_PROP_PAGENUMBER = 124,
  IMAGEFILE_PROP_MICRDATA = 133,
  IMAGEFILE_PROP_MULTIPAGE = 197,
};

class CImageFile : public tagIMAGEFILEINFO {
 public:
  static const size_t kNameSize = 260;  // 259 characters and the terminator

  CImageFile();
  virtual ~CImageFile();
  virtual void SetFileType(int32_t type);
  virtual int CreateFromImage(const char* path, CImageBase* image);
  // Starts a page: the file name is the pattern with its one integer conversion replaced by the
  // page index (by the fixed page number in multi-page mode). Without a path, writes go to the
  // file already given.
  virtual int Create(const char* pathPattern, int32_t width, int32_t length, int32_t bitsPerSample,
                     int32_t samplesPerPixel, int32_t xResolution, int32_t yResolution);
  virtual int Reserved();
  virtual int Open(const char* path);
  virtual int ReadImage(CImageBase* image);
  virtual int WriteImage(CImageBase* image);
  virtual int Close();
  virtual int WriteToFile(CQelFile* file, CImageBase* image);
  virtual int Save(const char* path, CImageBase* image);
  virtual int ReadFromFile(CQelFile* file, CImageBase* image);
  virtual int Load(const char* path, CImageBase* image);
  // 0 accepted / answered, 27 unknown id. Values are pointer-sized (texts and records pass by address).
  virtual int SetProperty(int32_t id, intptr_t value);
  virtual int GetProperty(int32_t id, intptr_t* value);
  virtual int PrepareImage(CImageBase* image);

  // "TIF", "JPG" or "BMP", without the dot: what the file-save stage adds to a name without one.
  const char* GetDefaultExtension() const { return m_extension; }
  const char* GetFileName() const { return m_fileName; }
  int32_t GetPageIndex() const { return m_pageIndex; }

 protected:
  // The file object, made (owned, without a path) when none was given.
  CQelFile* EnsureFile();
  void SetDefaultExtension(const char* extension);

  CQelFile* m_file;
  int m_ownsFile;
  char m_fileName[kNameSize];
  char m_pattern[kNameSize];
  char m_extension[kNameSize];
  int32_t m_pageIndex;
  int32_t m_fixedPageNumber;
  int m_multiPage;

 private:
  CImageFile(const CImageFile&) = delete;
  CImageFile& operator=(const CImageFile&) = delete;
};
