// The filters that change a page's geometry: clipping, size detection, background erase, deskew
// and rotation by a skew or by four corner points.
#pragma once
#include "image_filter.h"
#include "rectangle.h"

class CClipImage : public CImageFilterClass {
 public:
  CClipImage();
  void SetRect(int32_t x, int32_t y, int32_t width, int32_t height);
  // The image becomes its clip rectangle (the library's ClipView into a new image).
  int IpFunc(CImage& image) override;

 private:
  CFilterEngine m_rizur{RIZUR_LIBRARY};
  PFN_ClipView m_clipView = nullptr;
  CLIP_RECORD m_clipInfo;
};

class CDetectPageSize : public CImageFilterClass, public CRectangle {
 public:
  CDetectPageSize();
  void SetSearchRect(const CRectangle& rect) { m_search = rect; }
  void SetThresholds(int32_t first, int32_t second) {
    m_record.threshold1 = first;
    m_record.threshold2 = second;
  }
  void SetSlice(int32_t slice) { m_record.slice = slice; }
  void SetSideEdgeDetection(bool on) { m_sideEdge = on; }
  // Leaves the document's rectangle (x, y, width, height) in the object; the image is unchanged.
  int IpFunc(CImage& image) override;

 private:
  void Detect(CImage& image);

  CFilterEngine m_rizur{RIZUR_LIBRARY};
  PFN_DetectWidth m_detectWidth = nullptr;
  PFN_DetectWidth m_detectLinesWidth = nullptr;
  PFN_DetectSideEdge m_detectSideEdge = nullptr;
  SIZE_DETECT_RECORD m_record;
  CRectangle m_search;
  bool m_sideEdge = false;
};

class CEraseBackground : public virtual CImageFilterClass {
 public:
  CEraseBackground();
  virtual ~CEraseBackground();
  virtual const char* GetClassName() const { return "CEraseBackground"; }

  // Micrometres; negative values move the outline inward.
  void SetInnterMargin(int32_t margin);
  // The 256 counters the erase fills (not owned; null for none).
  void SetHistogram(uint32_t* histogram) { m_histogram = histogram; }
  // Finds the outline, gathers the histogram and paints outside the outline white.
  int IpFunc(CImage& image) override;
  // Takes an outline found before (not owned by the library: it is never released).
  void TakeOutline(const OUTLINE_RECORD& outline) { m_outline = outline; }
  void GatherHistogram(const CImage& image);
  void Mask(CImage& image);
  const OUTLINE_RECORD& GetOutline() const { return m_outline; }

 private:
  CFilterEngine m_rizur{RIZUR_LIBRARY_LOWER};
  PFN_DetectOutline m_detectOutline = nullptr;
  PFN_ImageMask m_imageMask = nullptr;
  PFN_ReleaseOutline m_releaseOutline = nullptr;
  int32_t m_innerMargin = 0;
  OUTLINE_RECORD m_outline;
  bool m_outlineHeld = false;
  uint32_t* m_histogram = nullptr;
};

class CRemSlant : public virtual CImageFilterClass {
 public:
  // Binds the deskew engine; raises 1001 when it or an entry point is missing.
  CRemSlant();
  virtual const char* GetLibraryName() const { return SLANT_LIBRARY; }
  virtual ~CRemSlant() = default;
  virtual const char* GetClassName() const { return "CRemSlant"; }
  // The source upright into the target (same geometry); 27 when the engine fails.
  virtual int RemoveSlant(CImage& target, CImage& source);
  int IpFunc(CImage&) override { return 0; }
  // Engine modes: -1, then 4 for bi-level pages or 5 for others.
  void SetMode(int32_t mode) { m_modeset(mode); }
  const SKEW_INFO& GetSkewInfo() const { return m_info; }

 private:
  CFilterEngine m_engine{SLANT_LIBRARY};
  PFN_rm_slant m_rmSlant = nullptr;
  PFN_get_slant m_getSlant = nullptr;
  PFN_rms_getwidth m_getWidth = nullptr;
  PFN_rms_getheight m_getHeight = nullptr;
  PFN_rms_modeset m_modeset = nullptr;
  PFN_rms_getinfo m_getInfo = nullptr;
  int32_t m_method = 50;
  SKEW_INFO m_info = {};
};

// Anchor-corner bits of the page.
enum : uint32_t { ANCHOR_LEFT = 1, ANCHOR_RIGHT = 2, ANCHOR_TOP = 4, ANCHOR_BOTTOM = 8 };

class CFreeRotate : public virtual CImageFilterClass {
 public:
  virtual ~CFreeRotate() = default;
  void SetSkewInfo(const SKEW_INFO& info) { m_info = info; }
  void SetAnchor(uint32_t anchor) { m_anchor = anchor; }
  void SetFillBlack(bool black) { m_fillBlack = black; }
  // The source turned upright into the target about the centres the anchor gives; 27 when the
  // engine fails.
  virtual int IpFuncEx(CImage& target, CImage& source);
  int IpFunc(CImage&) override { return 0; }
  // The target centre along one axis (position, extent of the document, target and source extent,
  // anchored at the far side or not).
  static int32_t TargetCentre(int32_t position, int32_t extent, int32_t targetExtent, int32_t sourceExtent, bool atFarSide);

 private:
  CFilterEngine m_engine{ROTATE_LIBRARY};
  PFN_fnZazUdovor m_rotate = nullptr;
  SKEW_INFO m_info = {};
  uint32_t m_anchor = ANCHOR_LEFT | ANCHOR_TOP;
  bool m_fillBlack = true;
};

class CRotateByFourPoint : public virtual CImageFilterClass {
 public:
  CRotateByFourPoint();
  virtual ~CRotateByFourPoint() = default;
  void SetPoints(const FOURPOINT_RECORD& points, int32_t selector) {
    m_points = points;
    m_selector = selector;
  }
  // 1: fill 0xFF, 0: fill 0x00.
  void SetFill(int32_t fill) { m_fill = fill; }
  virtual int IpFuncEx(CImage& target, CImage& source);
  int IpFunc(CImage&) override { return 0; }

 private:
  CFilterEngine m_engine{ROTATE_LIBRARY};
  PFN_fnZazUdovor2 m_perspective = nullptr;
  PFN_fnZazUdovor2 m_bilinear = nullptr;
  PFN_fnGetPaperSize m_paperSize = nullptr;
  FOURPOINT_RECORD m_points;
  int32_t m_selector = 0;
  int32_t m_fill = 1;
};

// An engine block of an image: pixels, bytes per line (one plane's in line order), lines, sizes.
IMAGE_BLOCK ImageBlock(CImage& image);
