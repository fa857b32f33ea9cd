/*
 * Clips a page, finds the document's rectangle on it, masks what lies outside the document's
 * outline and turns a skewed page upright. Engine functions bound by name do the pixel work; the
 * code here fills their records and works out the margins, centres and fallback rectangles.
 * Clipping, detection and erasing take one image through IpFunc, while deskew and both rotations
 * write from a source into a target the caller has already created. Settings must be in place
 * before a run, because the engine records are filled from them.
 */
#include "geometry_filters.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

// The block points into the image's own pixels and owns nothing, so the image has to keep its
// buffer until the engine call using the block returns.
IMAGE_BLOCK ImageBlock(CImage& image) {
  IMAGE_BLOCK b;
  b.pixels = image.GetImage();
  b.bytesPerLine = image.GetSync();
  b.lines = image.GetHeight();
  b.x0 = 0;
  b.y0 = 0;
  b.width = image.GetWidth();
  b.height = image.GetHeight();
  return b;
}

// ---- clipping

CClipImage::CClipImage() : m_clipInfo{sizeof(CLIP_RECORD), {0, 0}, 0, 0, 0, 0} {}

void CClipImage::SetRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  m_clipInfo.x = x;
  m_clipInfo.y = y;
  m_clipInfo.width = width;
  m_clipInfo.height = height;
}

int CClipImage::IpFunc(CImage& image) {
  return CatchFilterError([&] {
    FilterTrace("CClipImage::IpFunc start\n");
    FilterTrace("m_clipInfo.rEct.left : %d\n", m_clipInfo.x);
    FilterTrace("m_clipInfo.rEct.top : %d\n", m_clipInfo.y);
    FilterTrace("m_clipInfo.rEct.right : %d\n", m_clipInfo.width);
    FilterTrace("m_clipInfo.rEct.bottom : %d\n", m_clipInfo.height);
    m_rizur.Bind(m_clipView, "ClipView");
    // In line order a row holds one plane, so only one sample per pixel counts towards its length:
    // 8-bit colour with 3 samples gives 8 bits here, but 24 in the other layouts.
    const int32_t bits = image.GetOrder() == LINE_ORDER ? image.GetBitsPerSample()
                                                        : image.GetBitsPerSample() * image.GetSamplesPerPixel();
    CImage target;
    if (m_clipInfo.width < 0 || m_clipInfo.height < 0 ||
        !image.CreateTargetImage(target, m_clipInfo.width, PaddedLineBytes(m_clipInfo.width, bits), m_clipInfo.height,
                                 image.GetBitsPerSample(), image.GetSamplesPerPixel(), image.GetOrder()))
      return int(VDX_NOMEM);
    if (m_clipView(EngineRecord(target), EngineRecord(image), &m_clipInfo) != 0) {
      FilterTrace("ClipView failed\n");
      return int(VDX_UNKNOWN);
    }
    // The image is replaced only after ClipView has succeeded; on the failure paths above it keeps
    // its pixels.
    image.TakeOver(target);
    return 0;
  });
}

// ---- size detection

CDetectPageSize::CDetectPageSize() : m_record() { m_record.cbSize = sizeof(SIZE_DETECT_RECORD); }

int CDetectPageSize::IpFunc(CImage& image) {
  return CatchFilterError([&] {
    Detect(image);
    return 0;
  });
}

// Ends with a rectangle in either case: the detected one, or the search rectangle for what
// detection leaves open. With side-edge detection on but DetectLinesWidth absent, neither branch
// runs and the search rectangle is the whole answer.
void CDetectPageSize::Detect(CImage& image) {
  m_rizur.Bind(m_detectWidth, "DetectWidth");
  m_rizur.Bind(m_detectLinesWidth, "DetectLinesWidth", false);
  m_rizur.Bind(m_detectSideEdge, "DetectSideEdge", false);
  // The side-edge path reads these fields even when line detection reports nothing, so old values
  // would pass for this page's. The thresholds and slice in the same record are settings and stay.
  m_record.x = m_record.y = m_record.width = m_record.height = 0;  // a result of an earlier page
  bool found = false;
  CRectangle rect;
  // A non-zero result means found here, unlike DetectSideEdge below, where zero is success.
  auto take = [&](int result) {
    found = result != 0;
    if (found) rect.Set(m_record.x, m_record.y, m_record.width, m_record.height);
  };
  if (m_sideEdge && m_detectLinesWidth) {
    take(m_detectLinesWidth(EngineRecord(image), &m_record));
    if (!m_detectSideEdge) {
      FilterTrace("SideEdgeDetector cannot find.\n");
    } else {
      FilterTrace("Detect side edge\n");
      FilterTrace("iImg(w, h, b, s) = (%d, %d, %d, %d)\n", image.GetWidth(), image.GetHeight(),
                  image.GetBitsPerSample(), image.GetSamplesPerPixel());
      if (!found) {
        rect.Set(m_record.x, m_record.y, m_record.width, m_record.height);
        found = true;
      }
      SIDE_EDGE_RECORD side = {};
      side.cbSize = sizeof side;
      if (m_detectSideEdge(EngineRecord(image), &side) == 0) {
        FilterTrace("Detect side edge succeeded\n");
        FilterTrace("(%d, %d, %d, %d)\n", rect.x, rect.y, rect.width, rect.height);
        // The outer of the two edges wins on each side: side.left 40 and rect.x 55 give 40.
        // GetRight is taken before rect.x changes.
        const int32_t left = std::min(side.left, rect.x);
        rect.width = std::max(side.right, rect.GetRight()) - left + 1;
        rect.x = left;
        FilterTrace("(%d, %d, %d, %d)\n", rect.x, rect.y, rect.width, rect.height);
      }
    }
    if (found && rect.width == rect.x) rect = m_search;
  } else if (!m_sideEdge) {
    take(m_detectWidth(EngineRecord(image), &m_record));
  }
  if (!found) {
    Assign(m_search);
    return;
  }
  Assign(rect);
  if (width == 0) {
    x = m_search.x;
    width = m_search.width;
  }
  // Side-edge detection settles only the horizontal extent; the vertical one comes from the search
  // rectangle even when a height was found.
  if (m_sideEdge || height == 0) {
    y = m_search.y;
    height = m_search.height;
  }
}

// ---- background erase

CEraseBackground::CEraseBackground() : m_outline() { m_outline.cbSize = sizeof(OUTLINE_RECORD); }

CEraseBackground::~CEraseBackground() {
  if (m_outlineHeld && m_releaseOutline) m_releaseOutline(&m_outline);
}

void CEraseBackground::SetInnterMargin(int32_t margin) {
  m_innerMargin = margin;
  FilterTrace("CEraseBackground::SetInnterMargin = %d\n", margin);
}

int CEraseBackground::IpFunc(CImage& image) {
  return CatchFilterError([&] {
    m_rizur.Bind(m_detectOutline, "DetectOutline");
    m_rizur.Bind(m_imageMask, "ImageMask");
    m_rizur.Bind(m_releaseOutline, "ReleaseOutline");
    if (m_outlineHeld) m_releaseOutline(&m_outline);
    m_outline = OUTLINE_RECORD();
    m_outline.cbSize = sizeof(OUTLINE_RECORD);
    m_outline.tolerance1 = 2000;
    m_outline.tolerance2 = 2000;
    m_outline.minimumRun = 60;
    // Set before the detection call, so that whatever a failed detection leaves in the record is
    // still released, by the next run or the destructor.
    m_outlineHeld = true;
    // Finding no outline is not an error: the page stays unmasked and the histogram counters keep
    // their values.
    if (m_detectOutline(EngineRecord(image), &m_outline) != 0) return 0;
    if (m_histogram) GatherHistogram(image);
    Mask(image);
    m_releaseOutline(&m_outline);
    m_outlineHeld = false;
    return 0;
  });
}

namespace {

// x of an edge at line y, linear between the neighbouring points (integer division).
int32_t EdgeX(const OUTLINE_POINT* p, int32_t n, int32_t y) {
  // Needs at least one point, which HasPoints checks for the caller, and points sorted by rising
  // y. Lines beyond either end take the end point's x.
  if (y <= p[0].y) return p[0].x;
  for (int32_t i = 1; i < n; ++i)
    if (y <= p[i].y) {
      if (p[i].y == p[i - 1].y) return p[i].x;
      // The product is made in 64 bits so that it cannot overflow. From (10, 0) to (20, 100), y 50
      // gives 10 + 10 * 50 / 100 = 15.
      return p[i - 1].x + int32_t(int64_t(p[i].x - p[i - 1].x) * (y - p[i - 1].y) / (p[i].y - p[i - 1].y));
    }
  return p[n - 1].x;
}

bool HasPoints(const OUTLINE_RECORD& o) { return o.left && o.right && o.leftCount > 0 && o.rightCount > 0; }

}  // namespace

void CEraseBackground::GatherHistogram(const CImage& image) {
  if (!m_histogram) return;
  std::fill(m_histogram, m_histogram + 256, 0u);
  if (!HasPoints(m_outline) || image.GetBitsPerSample() != 8 || image.GetSamplesPerPixel() != 1 || !image.HasLines())
    return;
  const OUTLINE_RECORD& o = m_outline;
  const int32_t first = o.left[0].y, last = o.left[o.leftCount - 1].y;
  const int32_t span = last - first + 1;
  const int32_t vertical = std::min(span / 2, image.GetYResolution() * 50 / 254);
  const int32_t horizontalLimit = image.GetXResolution() * 50 / 254;
  for (int32_t y = std::max(first + vertical, 0); y <= last - vertical && y < image.GetHeight(); ++y) {
    int32_t left = EdgeX(o.left, o.leftCount, y), right = EdgeX(o.right, o.rightCount, y);
    const int32_t margin = std::min((right - left + 1) / 2, horizontalLimit);
    left = std::max(left + margin, 0);
    right = std::min(right - margin, image.GetWidth() - 1);
    const uint8_t* line = image.GetLinePointer(y);
    for (int32_t x = left; x <= right; ++x) ++m_histogram[line[x]];
  }
}

void CEraseBackground::Mask(CImage& image) {
  OUTLINE_RECORD& o = m_outline;
  // An inch has 25400 micrometres, so a margin of -1000 at 300 dots per inch gives 11.8, cut to 11
  // lines. The sign is turned, so an inward margin comes out positive; others move no points.
  const double pixels = -(double(image.GetYResolution()) * m_innerMargin * 10 / 254000);
  const int32_t margin = int32_t(std::max(-2e9, std::min(2e9, std::trunc(pixels))));
  if (HasPoints(o)) {
    const int32_t first = std::min(o.left[0].y, o.right[0].y);
    const int32_t last = std::max(o.left[o.leftCount - 1].y, o.right[o.rightCount - 1].y);
    const int32_t span = last - first + 1;
    if (margin > 0 && margin < span && span - 2 * margin > 0) {
      const int32_t mid = (first + last) / 2;
      auto pull = [&](OUTLINE_POINT* p, int32_t n) {
        for (int32_t i = 0; i < n; ++i)
          if (p[i].y >= first && p[i].y <= last)
            p[i].y = mid + int32_t(int64_t(p[i].y - mid) * (span - 2 * margin) / span);
      };
      pull(o.left, o.leftCount);
      pull(o.right, o.rightCount);
    }
  }
  FilterTrace("CEraseBackground::Mask\n");
  FilterTrace("nMargin = %d\n", margin);
  FilterTrace("Resolution = %d\n", image.GetYResolution());
  // Bound here as well, because Mask can run on a taken outline without IpFunc before it.
  m_rizur.Bind(m_imageMask, "ImageMask");
  m_imageMask(EngineRecord(image), &o);
  FilterTrace("CEraseBackground::Mask End\n");
}

// ---- deskew

CRemSlant::CRemSlant() {
  m_engine.Bind(m_rmSlant, "rm_slant");
  m_engine.Bind(m_getSlant, "get_slant");
  m_engine.Bind(m_getWidth, "rms_getwidth");
  m_engine.Bind(m_getHeight, "rms_getheight");
  m_engine.Bind(m_modeset, "rms_modeset");
  m_engine.Bind(m_getInfo, "rms_getinfo");
}

int CRemSlant::RemoveSlant(CImage& target, CImage& source) {
  int32_t mode = source.GetBitsPerSample() * source.GetSamplesPerPixel();
  // Three 8-bit samples give 24 in either layout, so line order needs a mode of its own to tell
  // the two apart.
  if (mode == 24 && source.GetOrder() == LINE_ORDER) mode = 124;
  const int result = m_rmSlant(static_cast<const uint8_t*>(source.GetImage()), static_cast<uint8_t*>(target.GetImage()),
                               source.GetSync(), source.GetWidth(), source.GetHeight(), mode, m_method);
  // Fetched before the result is looked at, because DeskewByImage passes the skew on even when the
  // run failed.
  m_getInfo(&m_info);
  return result != 0 ? int(VDX_UNKNOWN) : 0;
}

// ---- rotation by a skew

namespace {

// The skew result comes from the device: sums are made wide and kept in range.
int32_t Clamp32(int64_t v) { return int32_t(std::min<int64_t>(INT32_MAX, std::max<int64_t>(INT32_MIN, v))); }

}  // namespace

int32_t CFreeRotate::TargetCentre(int32_t position, int32_t extent, int32_t targetExtent, int32_t sourceExtent,
                                  bool atFarSide) {
  // A document running past the source's far edge keeps its overhang: position 1600, extent 1001
  // and 2500 for both sizes give 2500 - 501 + 101 = 2100.
  if (atFarSide)
    return Clamp32(int64_t(targetExtent) - (int64_t(extent) + 1) / 2 +
                   std::max<int64_t>(0, int64_t(position) + extent - sourceExtent));
  // On the near side only a negative position shifts the centre: position -20 and extent 1000 give
  // 480, so 20 pixels stay off the target.
  return Clamp32(int64_t(extent) / 2 + (position < 0 ? position : 0));
}

int CFreeRotate::IpFuncEx(CImage& target, CImage& source) {
  return CatchFilterError([&] {
    m_engine.Bind(m_rotate, "fnZazUdovor");
    FilterTrace("CFreeRotate::IpFuncEx\n");
    FilterTrace("slant = %d/%d    (%d,%d)-(%d,%d)\n", int32_t(m_info.slant * 10000), 10000, m_info.x, m_info.y,
                m_info.width, m_info.height);
    // Painted first, so that whatever the engine does not write keeps the fill colour.
    if (m_fillBlack)
      target.FillBlack();
    else
      target.FillWhite();
    ROTATION_RECORD r = {};
    r.cbSize = sizeof r;
    r.source = ImageBlock(source);
    r.target = ImageBlock(target);
    r.sourceCentreX = Clamp32(int64_t(m_info.x) + m_info.width / 2);
    r.sourceCentreY = Clamp32(int64_t(m_info.y) + m_info.height / 2);
    r.targetCentreX = TargetCentre(m_info.x, m_info.width, target.GetWidth(), source.GetWidth(),
                                   (m_anchor & ANCHOR_RIGHT) != 0);
    r.targetCentreY = TargetCentre(m_info.y, m_info.height, target.GetHeight(), source.GetHeight(),
                                   (m_anchor & ANCHOR_BOTTOM) != 0);
    r.xResolution = source.GetXResolution();
    r.bitsPerPixel = source.GetBitsPerSample() * source.GetSamplesPerPixel();
    r.slant = m_info.slant;
    r.flag = 1;
    return m_rotate(&r) != 0 ? int(VDX_UNKNOWN) : 0;
  });
}

// ---- rotation by four points

CRotateByFourPoint::CRotateByFourPoint() : m_points() { m_points.cbSize = sizeof(FOURPOINT_RECORD); }

int CRotateByFourPoint::IpFuncEx(CImage& target, CImage& source) {
  return CatchFilterError([&] {
    m_engine.Bind(m_perspective, "fnZazUdovor2");
    m_engine.Bind(m_bilinear, "fnZazUdovor3");
    m_engine.Bind(m_paperSize, "fnGetPaperSize");
    FilterTrace("CRotateByFourPoint::IpFuncEx\r\n");
    // SetPoints replaces the whole record, so its size and resolutions are set again from this
    // source before the engine reads it.
    m_points.cbSize = sizeof(FOURPOINT_RECORD);
    m_points.xResolution = source.GetXResolution();
    m_points.yResolution = source.GetYResolution();
    PAPER_SIZE paper = {0, 0};
    m_paperSize(0, &m_points, &paper);
    if (target.GetImage()) std::memset(target.GetImage(), m_fill ? 0xFF : 0x00, target.GetImageSize());
    FOURPOINT_ENGINE_RECORD r = {};
    r.cbSize = sizeof r;
    r.source = ImageBlock(source);
    r.target = ImageBlock(target);
    r.paper.width = std::min(paper.width, target.GetWidth());
    r.paper.height = std::min(paper.height, target.GetHeight());
    r.slant = m_points.slant;
    r.leftTop = m_points.leftTop;
    r.leftBottom = m_points.leftBottom;
    r.rightTop = m_points.rightTop;
    r.rightBottom = m_points.rightBottom;
    r.bitsPerPixel = source.GetBitsPerSample() * source.GetSamplesPerPixel();
    r.sourceWidth = source.GetWidth();
    r.targetWidth = target.GetWidth();
    r.fillColour = 0xFFFFFF;
    FilterTrace("slant > x:%d  y:%d\r\n", r.slant.x, r.slant.y);
    FilterTrace("leftTop > x:%d  y:%d\r\n", r.leftTop.x, r.leftTop.y);
    FilterTrace("leftBottom > x:%d  y:%d\r\n", r.leftBottom.x, r.leftBottom.y);
    FilterTrace("rightTop > x:%d  y:%d\r\n", r.rightTop.x, r.rightTop.y);
    FilterTrace("rightBottom > x:%d  y:%d\r\n", r.rightBottom.x, r.rightBottom.y);
    // The selector arrives with the points and picks the engine entry; both take the same record.
    const int result = m_selector != 0 ? m_perspective(&r) : m_bilinear(&r);
    return result != 0 ? int(VDX_UNKNOWN) : 0;
  });
}
