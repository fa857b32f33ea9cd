// Bindings of the image-processing library "rizur.dll" that the older filter framework uses: the
// base that loads the library and binds "IpGetLastError", and the binariser.
#pragma once
#include <cstdint>

#include "qel_image_raster.h"
#include "qel_library.h"

namespace vsl {
namespace osp {

class CRizUrBase : public CQelLibrary {
 public:
  // Loads the library through the shared-files search and binds the family's entry points.
  virtual bool Init();
  virtual bool LoadFunctions() = 0;

 protected:
  FARPROC m_IpGetLastError = nullptr;
};

// The binarisation record (24 bytes).
struct QelBinalizeRecord {
  uint32_t cbSize = 24;
  int32_t halftone = 0;  // 1 halftone, 0 threshold
  int32_t threshold1 = 0;
  int32_t threshold2 = 0;
  int32_t zero = 0;
  int32_t library = 0;  // set by the library
};
static_assert(sizeof(QelBinalizeRecord) == 24, "binarisation record is 24 bytes");

class CQelBinalize : public CRizUrBase {
 public:
  ~CQelBinalize() override { Release(); }
  bool LoadFunctions() override;
  // Parameters for the page: halftone or a fixed threshold.
  void SetParameters(bool halftone, uint8_t threshold);
  bool HasParameters() const { return m_parametersSet; }
  // The 8-bit grey piece to one bit per pixel; true when the library did it (the piece then holds
  // the bilevel image), false with the piece unchanged.
  bool Binalize(CQelImageRaster& piece);
  // The end of a page: the library's handle is released and the parameters must be set again.
  void Release();

 private:
  typedef int(__stdcall* BinalizeFn)(QELIMAGEINFO*, QELIMAGEINFO*, QelBinalizeRecord*);
  typedef int(__stdcall* HandleFn)(QelBinalizeRecord*);
  BinalizeFn m_BinalizeRectEx = nullptr;
  HandleFn m_CreateBinalizeHandle = nullptr;
  HandleFn m_ReleaseBinalizeHandle = nullptr;
  QelBinalizeRecord m_record;
  bool m_parametersSet = false;
};

// The size detector: per piece the library's "DetectWidth", accumulated over the pieces of a page
// into the document's left edge, top, widest extent and length (pixels and lines).
class CQelDetectSize : public CRizUrBase {
 public:
  bool LoadFunctions() override;
  void Initialize();
  // False when the library reports no result (the piece's size is then unknown).
  bool Detect(CQelImageRaster& piece, int side, bool dump);

  uint32_t left = 0xFFFFFFFF, rightMargin = 0xFFFFFFFF;
  int32_t top = 0, widest = 0, length = 0, trailing = 0;
  int32_t xResolution = 0, yResolution = 0;

 private:
  typedef int(__stdcall* DetectWidthFn)(QELIMAGEINFO*, void*);
  DetectWidthFn m_DetectWidth = nullptr;
};

}  // namespace osp
}  // namespace vsl
