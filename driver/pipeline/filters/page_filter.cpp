/*
 * Turns a scanned image into the finished page, either block by block through FilterBlock or as a
 * whole through FilterPage. Load copies the parameters and works out the margins, so it must
 * precede both. FilterPage erases and turns by results found earlier, then crops, corrects the
 * photometric sense, resamples, deskews, binarizes, cleans, mirrors and fixes the final size. The
 * steps share state: they rewrite the loaded current, output and filter values as the image
 * changes, and the erase step leaves a histogram that binarizing can use. Failures are raised as
 * status codes.
 */
#include "page_filter.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "basic_filters.h"
#include "binarizers.h"
#include "geometry_filters.h"
#include "geometry_steps.h"

namespace {

// The product comes before the division and in 64 bits, so 1/3 of 300 is exactly 100. A zero
// denominator yields 0, so an unset margin or scale does not divide by zero.
int64_t RatTimes(int64_t value, const tagRATVAL& r) {
  return r.denominator == 0 ? 0 : value * r.numerator / r.denominator;
}

bool IsOneToOne(const tagRATVAL& r) { return r.numerator == r.denominator; }

void Check(int status) {
  if (status != 0) RaiseFilterError(status);
}

// A new image of the given size filled black (or white) with `source` pasted at (0, 0).
void PadInto(CImage& image, int32_t width, int32_t height, int32_t bits, int32_t samples, int32_t xRes, int32_t yRes,
             bool white, int32_t shiftX = 0, int32_t shiftY = 0) {
  CImage target;
  if (!target.CreateEx(width, PaddedLineBytes(width, bits * (image.GetOrder() == LINE_ORDER ? 1 : samples)), height,
                       bits, samples, image.GetOrder()))
    RaiseFilterError(VDX_NOMEM);
  target.SetMinIsWhite(image.GetMinIsWhite());
  target.SetResolution(xRes, yRes);
  if (white ? !target.FillWhite() : !target.FillBlack()) RaiseFilterError(VDX_NOMEM);
  // The paste below starts at (0, 0) and cuts what overhangs at the right and bottom; shifting
  // first by the excess keeps the right or bottom part instead.
  if (shiftX > 0 && !image.ShiftHorizontal(-shiftX)) RaiseFilterError(VDX_NOMEM);
  if (shiftY > 0 && !image.ShiftVertical(-shiftY)) RaiseFilterError(VDX_NOMEM);
  if (image.HasLines() && image.GetBitsPerSample() == bits && image.GetSamplesPerPixel() == samples)
    target.Paste(image, 0, 0);
  image.TakeOver(target);
}

void ClipTo(CImage& image, const CRectangle& r) {
  CClipImage clip;
  clip.SetRect(r.x, r.y, r.width, r.height);
  Check(clip.IpFunc(image));
}

}  // namespace

void FILTERPARAM::ResetFilterParam() {
  // The imprint format outlives the reset: it is swapped out before the parameters are replaced by
  // defaults and swapped back after.
  std::string format;
  format.swap(filter.imprintFormat);
  filter = tagIMAGEFILTERPARAM();
  filter.imprintFormat.swap(format);
  output = tagOUTPUTPARAM();
  current = tagCURRENTPARAM();
  decode = tagDECODEPARAM();
}

uint32_t AnchorAfterMirrorLeftRight(uint32_t a) {
  return (a & ~3u) | ((a & ANCHOR_LEFT) ? ANCHOR_RIGHT : 0) | ((a & ANCHOR_RIGHT) ? ANCHOR_LEFT : 0);
}

uint32_t AnchorAfterMirrorUpDown(uint32_t a) {
  return (a & ~12u) | ((a & ANCHOR_TOP) ? ANCHOR_BOTTOM : 0) | ((a & ANCHOR_BOTTOM) ? ANCHOR_TOP : 0);
}

// Top left becomes top right at 90, bottom right at 180 and bottom left at 270. Angles other than
// these three, such as 360, leave the anchor alone.
uint32_t AnchorAfterRotation(uint32_t a, int32_t rotation) {
  // A clockwise quarter turn: left -> top -> right -> bottom -> left.
  auto quarter = [](uint32_t v) {
    return (v & ~15u) | ((v & ANCHOR_LEFT) ? ANCHOR_TOP : 0) | ((v & ANCHOR_TOP) ? ANCHOR_RIGHT : 0) |
           ((v & ANCHOR_RIGHT) ? ANCHOR_BOTTOM : 0) | ((v & ANCHOR_BOTTOM) ? ANCHOR_LEFT : 0);
  };
  switch (rotation) {
    case 90: return quarter(a);
    case 180: return quarter(quarter(a));
    case 270: return quarter(quarter(quarter(a)));
    default: return a;
  }
}

std::vector<int32_t> DistributionRuns(int32_t k, int32_t m) {
  std::vector<int32_t> runs(size_t(std::max(k, 0)), 0);
  if (k <= 0 || m <= 0) return runs;
  // Entry i ends at the position floor((i + 1) * m / k), rounded so that the first is at least 1.
  int64_t previous = 0;
  for (int32_t i = 0; i < k; ++i) {
    // Ends are rounded up and runs are differences of ends, so they add up to m exactly: 10 over 3
    // has ends 4, 7, 10 and runs 4, 3, 3. With k above m some runs are 0.
    const int64_t end = (int64_t(i + 1) * m + k - 1) / k;
    runs[size_t(i)] = int32_t(end - previous);
    previous = end;
  }
  return runs;
}

void ResampleImage(CImage& image, int32_t width, int32_t height) {
  const int32_t bits = image.GetBitsPerSample(), samples = image.GetSamplesPerPixel();
  // Averaging works on whole bytes, and colour must have its samples side by side in the line, as
  // the index x * samples + c below assumes.
  if (bits != 8 || (samples != 1 && samples != 3) || (samples == 3 && image.GetOrder() == LINE_ORDER))
    RaiseFilterError(VDX_SOFTWARE);
  const int32_t sw = image.GetWidth(), sh = image.GetHeight();
  if (width <= 0 || height <= 0 || sw <= 0 || sh <= 0) RaiseFilterError(VDX_SOFTWARE);
  CImage target;
  if (!target.CreateEx(width, PaddedLineBytes(width, 8 * samples), height, 8, samples, image.GetOrder()))
    RaiseFilterError(VDX_NOMEM);
  image.CopyAttributesTo(target);
  // Per axis: the source span of each target pixel (averaging) or the target run of each source
  // pixel (replication), as start positions in source units.
  auto spans = [](int32_t source, int32_t target) {
    // The extra entry closes the last span. Shrinking 10 to 3 gives 0, 4, 7, 10; enlarging 3 to 10
    // gives 0, 0, 0, 0, 1, 1, 1, 2, 2, 2 and then 3.
    std::vector<int32_t> first(size_t(target) + 1);
    if (target < source) {  // average: run of source pixels per target pixel
      std::vector<int32_t> runs = DistributionRuns(target, source);
      int32_t at = 0;
      for (int32_t i = 0; i < target; ++i) {
        first[size_t(i)] = at;
        at += runs[size_t(i)];
      }
      first[size_t(target)] = at;
    } else {  // replicate: each target pixel takes one source pixel
      std::vector<int32_t> runs = DistributionRuns(source, target);
      int32_t t = 0;
      for (int32_t s = 0; s < source; ++s)
        for (int32_t r = 0; r < runs[size_t(s)]; ++r, ++t) first[size_t(t)] = s;
      first[size_t(target)] = source;
    }
    return first;
  };
  const bool averageX = width < sw, averageY = height < sh;
  const std::vector<int32_t> xs = spans(sw, width), ys = spans(sh, height);
  std::vector<uint32_t> sums(size_t(width) * samples);
  for (int32_t ty = 0; ty < height; ++ty) {
    // When enlarging, neighbouring entries may be equal, so the span is the one source line itself
    // and does not end at the next entry.
    const int32_t y0 = ys[size_t(ty)], y1 = averageY ? ys[size_t(ty) + 1] : y0 + 1;
    uint8_t* out = target.GetLinePointer(ty);
    for (int32_t tx = 0; tx < width; ++tx) {
      const int32_t x0 = xs[size_t(tx)], x1 = averageX ? xs[size_t(tx) + 1] : x0 + 1;
      const uint32_t count = uint32_t(y1 - y0) * uint32_t(x1 - x0);
      for (int32_t c = 0; c < samples; ++c) {
        uint32_t sum = 0;
        for (int32_t y = y0; y < y1; ++y) {
          const uint8_t* in = image.GetLinePointer(y);
          for (int32_t x = x0; x < x1; ++x) sum += in[size_t(x) * samples + c];
        }
        out[size_t(tx) * samples + c] = count ? uint8_t((sum + count / 2) / count) : 0;
      }
    }
  }
  image.TakeOver(target);
}

void CFilterImage::Load(const FILTERPARAM& params) {
  static_cast<FILTERPARAM&>(*this) = params;
  m_linesPassed = 0;
  const int32_t yRes = current.yResolution;
  // The margins are fractions of an inch turned into lines: 1/10 at 300 dpi is 30.
  m_upperMargin = int32_t(RatTimes(yRes, filter.upperInvalid));
  m_lowerMargin = int32_t(RatTimes(yRes, filter.lowerInvalid));
  m_leftMargin = m_rightMargin = 0;
  m_histogramGathered = false;
}

void CFilterImage::LoadForRecognition(const FILTERPARAM& params) {
  Load(params);
  // Takes the scaling back out of the output size while the factors are still there: a width of
  // 1240 at 1/2 becomes 2480. A zero numerator is skipped, as it would be the divisor. The
  // recognition page then stays at scan resolution and is neither binarized nor reduced to 4 bits.
  if (filter.stretchX.numerator) output.width = int32_t(int64_t(output.width) * filter.stretchX.denominator / filter.stretchX.numerator);
  if (filter.stretchY.numerator) output.length = int32_t(int64_t(output.length) * filter.stretchY.denominator / filter.stretchY.numerator);
  filter.stretchX = {1, 1};
  filter.stretchY = {1, 1};
  output.xResolution = current.xResolution;
  output.yResolution = current.yResolution;
  filter.binarize = 0;
  filter.to4BitGray = 0;
}

// Steps such as turning, flipping and scaling need the lines of the whole page at hand. Text
// enhancement counts only with binarize on, and full turns of 360 count as no rotation.
bool CFilterImage::IsPageMode() const {
  return !IsOneToOne(filter.stretchX) || !IsOneToOne(filter.stretchY) || filter.autoSize || filter.mirrorUpDown ||
         filter.rotation % 360 != 0 || (filter.binarize && (filter.textEnhanced || filter.advancedTextEnhanced)) ||
         filter.notchErase || filter.dotErase || filter.thinLineCut;
}

bool CFilterImage::NeedsResample() const {
  return !IsOneToOne(filter.stretchX) || !IsOneToOne(filter.stretchY) || filter.autoSize;
}

void CFilterImage::Dump(const CImage& image, const char* step) const {
  if (!m_dump || !image.HasLines()) return;
  char folder[MAX_PATH], path[MAX_PATH + 64];
  if (!GetTempPathA(MAX_PATH, folder)) return;
  snprintf(path, sizeof path, "%s%s%d_%08lx.bmp", folder, step, int(m_pageCounter),
           static_cast<unsigned long>(GetCurrentThreadId()));
  image.SaveBmp(path);
}

bool CFilterImage::BlockFirstImage(CImage& image) {
  // The margin may span several blocks. With 30 lines to drop, a block of 16 is emptied whole and
  // 14 remain for the next one; the function returns true when the block has nothing left to
  // filter.
  if (m_upperMargin != 0) {
    const int32_t h = image.GetHeight();
    if (h <= m_upperMargin) {
      m_upperMargin -= h;
      // upper inch -= h / Y resolution
      const int32_t yRes = current.yResolution > 0 ? current.yResolution : 1;
      CRat r;
      // The fraction shrinks with the line count, since DetectPageSizeEarly works the margin out
      // from it again: 1/10 inch less 16 lines at 300 dpi is (300 - 160) / 3000, which is again 14
      // lines.
      r.numerator = int32_t(int64_t(filter.upperInvalid.numerator) * yRes - int64_t(h) * filter.upperInvalid.denominator);
      r.denominator = int32_t(int64_t(filter.upperInvalid.denominator) * yRes);
      r.Normalize();
      filter.upperInvalid = r;
      image.SetLineCount(0);
    } else {
      image.DeleteLines(0, m_upperMargin);
      m_upperMargin = 0;
      filter.upperInvalid = {1, 0};
    }
    m_blockCounter = 0;
  }
  return image.GetHeight() == 0 || !image.HasLines();
}

// Settings 0 and 1 end with the same flag, 1 for one-bit and 0 for deeper images; what differs is
// the pixels. Setting 1 inverts one-bit images, setting 0 the deeper ones, and other values change
// nothing.
void CFilterImage::Photometric(CImage& image) {
  const bool oneBit = image.GetBitsPerSample() == 1;
  if (filter.photometric == 1) {
    if (oneBit) {
      image.Invert();
      image.SetMinIsWhite(1);
    } else {
      image.SetMinIsWhite(0);
    }
  } else if (filter.photometric == 0) {
    if (!oneBit) {
      image.Invert();
      image.SetMinIsWhite(0);
    } else {
      image.SetMinIsWhite(1);
    }
  }
}

void CFilterImage::FilterBlock(CImage& image) {
  Photometric(image);
  if (m_dump && image.HasLines()) {
    char name[64];
    snprintf(name, sizeof name, "ColorCorrection%d_", int(m_blockCounter));
    // "ColorCorrection<page>_<block>_<thread>.bmp"
    char folder[MAX_PATH], path[MAX_PATH + 96];
    if (GetTempPathA(MAX_PATH, folder)) {
      snprintf(path, sizeof path, "%sColorCorrection%d_%d_%08lx.bmp", folder, int(m_pageCounter), int(m_blockCounter),
               static_cast<unsigned long>(GetCurrentThreadId()));
      image.SaveBmp(path);
    }
  }
  if (filter.binarize) Binarize(image);
  if (filter.negative) image.Invert();
  // Lines past the requested length are trimmed: with 3400 of 3500 lines passed, a block of 200
  // keeps 100, and later ones keep 0.
  if (m_linesPassed + image.GetHeight() > output.length)
    image.SetLineCount(std::max<int32_t>(0, output.length - m_linesPassed));
  m_linesPassed += image.GetHeight();
  ++m_blockCounter;
}

void CFilterImage::Binarize(CImage& image) {
  if (!filter.binarize || image.GetBitsPerSample() == 1) return;
  if (image.GetBitsPerSample() != 8 || image.GetSamplesPerPixel() == 3) RaiseFilterError(VDX_SOFTWARE);
  const bool smoothing = (filter.customFilter & 1) != 0;
  auto smooth = [&] {
    if (!smoothing) return;
    CSmoothingFilter s;
    Check(s.IpFunc(image));
  };
  int status;
  // The first mode set wins, so the order of these tests is the priority between modes; threshold
  // and error diffusion are reached only when no other mode is on.
  if (filter.textEnhanced) {
    CBinalizeCC cc;
    status = cc.IpFunc(image);
  } else if (filter.advancedTextEnhanced) {
    smooth();
    CBinalizeATE ate;
    ate.SetBrightness(filter.textEnhanceBrightness);
    ate.SetSmoothing(smoothing);
    status = ate.IpFunc(image);
  } else if (filter.nit) {
    smooth();
    Dump(image, "Smooth");
    CBinalizeNIT nit;
    nit.SetBrightness(filter.textEnhanceBrightness);
    nit.SetSmoothing(smoothing);
    uint32_t histogram[256] = {};
    // FilterPage's erase step has gathered the histogram in this case. Otherwise it is counted
    // here, after smoothing, from the detected page alone; with autoSize and no erase none is
    // handed over.
    if (filter.backgroundErase) {
      nit.SetHistogram(m_histogram);
    } else if (!filter.autoSize) {
      CDetectPageSize detect;
      detect.SetSearchRect(CRectangle(0, 0, image.GetWidth(), image.GetHeight()));
      detect.SetThresholds(filter.detectThreshold, filter.detectThreshold);
      if (filter.detectSlice) detect.SetSlice(filter.detectSlice);
      Check(detect.IpFunc(image));
      // Leaves out a strip of 50/254 inch, 5 mm, along the page edges: 59 pixels at 300 dpi, but
      // at most half the page, so a tiny page counts few pixels or none.
      const int32_t mx = std::min(detect.width / 2, image.GetXResolution() * 50 / 254);
      const int32_t my = std::min(detect.height / 2, image.GetYResolution() * 50 / 254);
      const int32_t x0 = std::max(0, detect.x + mx), y0 = std::max(0, detect.y + my);
      const int32_t x1 = std::min(image.GetWidth(), detect.x + detect.width - mx);
      const int32_t y1 = std::min(image.GetHeight(), detect.y + detect.height - my);
      for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* line = image.GetLinePointer(y);
        for (int32_t x = x0; x < x1; ++x) ++histogram[line[x]];
      }
      nit.SetHistogram(histogram);
    }
    status = nit.IpFunc(image);
  } else if (filter.tkBkg) {
    CBinalizeTkBkg tk;
    tk.SetBrightness(filter.textEnhanceBrightness);
    tk.SetSmoothing(smoothing);
    status = tk.IpFunc(image);
  } else if (filter.sobelEdge) {
    smooth();
    Dump(image, "Smooth");
    CBinalizeSobelEdge sobel;
    sobel.SetBrightness(filter.textEnhanceBrightness);
    sobel.SetSmoothing(smoothing);
    sobel.SetEdgeThreshold(filter.windowNotNegative ? 128 : 160);
    status = sobel.IpFunc(image);
  } else if (filter.errorDiffusion == 0) {
    CBinalizeSimple simple;
    simple.SetThreshold(filter.threshold);
    status = simple.IpFunc(image);
  } else if (filter.errorDiffusion == 1) {
    CBinalizeED ed;
    ed.SetThreshold(filter.threshold);
    status = ed.IpFunc(image);
  } else {
    RaiseFilterError(VDX_SOFTWARE);
  }
  Check(status);
  current.bitsPerSample = 1;
  current.samplesPerPixel = 1;
}

void CFilterImage::ClipInvalidTop(CImage& image) {
  if (m_upperMargin <= 0) return;
  if (image.GetHeight() < m_upperMargin) {
    BlockFirstImage(image);
  } else {
    image.DeleteLines(0, m_upperMargin);
    m_upperMargin = 0;
    filter.upperInvalid = {1, 0};
  }
}

void CFilterImage::FixToScannedArea(CImage& image, bool white) {
  if (current.width <= 0 || current.length <= 0 || current.bitsPerSample <= 0 || current.samplesPerPixel <= 0) return;
  if (image.GetWidth() == current.width && image.GetHeight() == current.length) return;
  PadInto(image, current.width, current.length, current.bitsPerSample, current.samplesPerPixel,
          image.GetXResolution(), image.GetYResolution(), white);
}

void CFilterImage::ClipFirst(CImage& image) {
  const CRectangle& r = filter.firstRect;
  const CRectangle area(current.x, current.y, current.width, current.length);
  // firstRect shares its coordinates with the scanned area while the image starts at 0, hence the
  // subtraction: x 150 in an area starting at 100 is column 50. A rectangle reaching outside the
  // area is ignored whole.
  if (r.width <= 0 || r.height <= 0 || r.IsEqual(area) || !area.Contains(r)) return;
  ClipTo(image, CRectangle(r.x - area.x, r.y - area.y, r.width, r.height));
}

void CFilterImage::TakeImageAsOutput(const CImage& image) {
  output.width = image.GetWidth();
  output.length = image.GetHeight();
  output.bytesPerLine = image.GetSync();
}

void CFilterImage::ClipDetectedSize(CImage& image) {
  CRectangle r;
  // The first result that is flagged and long enough wins: skew, then outline, then four points.
  // An outline whose points do not fit its bytes leaves the box empty, and the page keeps its
  // size.
  if (filter.skewDetected && filter.skewResult.size() >= sizeof(SKEW_INFO)) {
    SKEW_INFO s;
    std::memcpy(&s, filter.skewResult.data(), sizeof s);
    // The turned document lies against its anchor, so on a 2550 pixel page with a right anchor a
    // width of 2480 starts at 70.
    r.Set(filter.deskewRotatePoint & ANCHOR_RIGHT ? image.GetWidth() - s.width : 0,
          filter.deskewRotatePoint & ANCHOR_BOTTOM ? image.GetHeight() - s.height : 0, s.width, s.height);
  } else if (filter.outlineDetected && filter.outlineResult.size() >= 48) {
    // The two point lists follow the 48-byte header: left points, then right points.
    int32_t counts[2];
    std::memcpy(counts, filter.outlineResult.data() + 2 * sizeof(void*), sizeof counts);
    // The counts come from the record itself, so the bytes they ask for are compared with its size
    // before a point is read: 2 and 3 points need 48 + 40 = 88.
    const size_t need = 48 + (size_t(std::max(counts[0], 0)) + size_t(std::max(counts[1], 0))) * 8;
    if (counts[0] > 0 && counts[1] > 0 && need <= filter.outlineResult.size()) {
      const OUTLINE_POINT* left = reinterpret_cast<const OUTLINE_POINT*>(filter.outlineResult.data() + 48);
      const OUTLINE_POINT* right = left + counts[0];
      int32_t minX = left[0].x, maxX = right[0].x;
      for (int32_t i = 0; i < counts[0]; ++i) minX = std::min(minX, left[i].x);
      for (int32_t i = 0; i < counts[1]; ++i) maxX = std::max(maxX, right[i].x);
      // The points are the document's own pixels: the box holds its last column and line.
      const int32_t top = left[0].y, bottom = left[counts[0] - 1].y;
      r.Set(minX, top, maxX - minX + 1, bottom - top + 1);
    }
  } else if (filter.outlineFourPointDetected && filter.outlineFourPointResult.size() >= 36) {
    int32_t w[9];
    std::memcpy(w, filter.outlineFourPointResult.data(), sizeof w);
    r.Set(w[1], w[2], w[5] - w[1], w[8] - w[6]);
  }
  r.Intersect(CRectangle(0, 0, image.GetWidth(), image.GetHeight()));
  FilterTrace("Detected Area : (%d, %d) - (%d, %d)\n", r.x, r.y, r.GetRight(), r.GetBottom());
  if (r.width > 0 && r.height > 0) {
    ClipTo(image, r);
    TakeImageAsOutput(image);
  }
}

void CFilterImage::DetectPageSizeEarly(CImage& image) {
  // Worked out again because Resample may have changed the resolution: 1/10 inch is 30 lines at
  // 300 dpi but 15 once the page is halved.
  const int32_t yRes = current.yResolution;
  m_upperMargin = int32_t(RatTimes(yRes, filter.upperInvalid));
  m_lowerMargin = int32_t(RatTimes(yRes, filter.lowerInvalid));
  const int32_t height = filter.secondRect.height > 0 ? filter.secondRect.height
                                                      : image.GetHeight() - m_upperMargin - m_lowerMargin;
  CDetectPageSize detect;
  detect.SetSearchRect(
      CRectangle(m_leftMargin, m_upperMargin, image.GetWidth() - m_rightMargin - m_leftMargin, height));
  detect.SetThresholds(filter.detectThreshold, filter.detectThreshold);
  if (filter.detectSlice) detect.SetSlice(filter.detectSlice);
  detect.SetSideEdgeDetection(filter.sizeMethod1 != 0);
  Check(detect.IpFunc(image));
  if (detect.width >= 64 && detect.height >= 64) {
    ClipTo(image, CRectangle(detect.x, detect.y, detect.width, detect.height));
    TakeImageAsOutput(image);
  }
}

void CFilterImage::Resample(CImage& image) {
  CRat sx, sy;
  sx.numerator = filter.stretchX.numerator;
  sx.denominator = filter.stretchX.denominator;
  sy.numerator = filter.stretchY.numerator;
  sy.denominator = filter.stretchY.denominator;
  sx.Normalize();
  sy.Normalize();
  const int32_t width = int32_t(RatTimes(image.GetWidth(), sx)), height = int32_t(RatTimes(image.GetHeight(), sy));
  ResampleImage(image, width, height);
  image.SetResolution(output.xResolution, output.yResolution);
  // secondRect and the current resolution follow the image, because the size detection after this
  // step reads them in the new pixels.
  CRectangle& s = filter.secondRect;
  s.x = int32_t(RatTimes(s.x, sx));
  s.width = int32_t(RatTimes(s.width, sx));
  s.y = int32_t(RatTimes(s.y, sy));
  s.height = int32_t(RatTimes(s.height, sy));
  current.xResolution = int32_t(RatTimes(current.xResolution, sx));
  current.yResolution = int32_t(RatTimes(current.yResolution, sy));
}

void CFilterImage::DeskewByImageStep(CImage& image, bool& rotated) {
  Dump(image, "ForDeskew");
  // The page has not been mirrored or turned yet when FilterPage deskews ahead of Binarize, so
  // both settings go along with the anchor. The workspace passed below keeps the engine loaded
  // between pages.
  DeskewOptions options;
  options.anchor = uint32_t(filter.deskewRotatePoint);
  options.mirrorLeftRight = filter.mirrorLeftRight != 0;
  options.mirrorUpDown = filter.mirrorUpDown != 0;
  options.rotation = filter.rotation;
  options.autoSize = filter.autoSize || filter.sizeMethod1;
  DeskewByImage(image, options, nullptr, &m_deskew);
  Dump(image, "Deskew");
  // Set even when the engine changed nothing, so that the page is not deskewed a second time.
  rotated = true;
}

void CFilterImage::Rotate(CImage& image) {
  int ok = 1;
  switch (filter.rotation) {
    case 90: ok = image.Rotate90(); break;
    case 180: ok = image.Rotate180(); break;
    case 270: ok = image.Rotate270(); break;
    default: return;
  }
  if (!ok) RaiseFilterError(VDX_NOMEM);
  filter.deskewRotatePoint = int32_t(AnchorAfterRotation(uint32_t(filter.deskewRotatePoint), filter.rotation));
}

void CFilterImage::MirrorAndRotate(CImage& image) {
  auto mirrorLeftRight = [&] {
    if (image.MirrorHorizontal())
      filter.deskewRotatePoint = int32_t(AnchorAfterMirrorLeftRight(uint32_t(filter.deskewRotatePoint)));
  };
  auto mirrorUpDown = [&] {
    if (filter.mirrorUpDown && image.FlipVertical())
      filter.deskewRotatePoint = int32_t(AnchorAfterMirrorUpDown(uint32_t(filter.deskewRotatePoint)));
  };
  // Mirroring comes before the turn; with a quarter turn the opposite order would give a different
  // page.
  if (!filter.mirrorLeftRight) {
    mirrorUpDown();
    Rotate(image);
  } else if (filter.mirrorUpDown || filter.rotation != 90) {
    mirrorLeftRight();
    mirrorUpDown();
    Rotate(image);
  } else if ((image.GetBitsPerSample() == 1 || image.GetBitsPerSample() == 8) && image.GetSamplesPerPixel() == 1) {
    // One pass does the mirror and the quarter turn together, so the anchor goes through both: top
    // left, then top right, then bottom right.
    if (!image.TransposeAnti()) RaiseFilterError(VDX_NOMEM);
    filter.deskewRotatePoint = int32_t(
        AnchorAfterRotation(AnchorAfterMirrorLeftRight(uint32_t(filter.deskewRotatePoint)), 90));
  } else {
    mirrorLeftRight();
    Rotate(image);
  }
}

void CFilterImage::FixToOutputSize(CImage& image) {
  if (filter.autoSize) return;
  if (output.width <= 0 || output.length <= 0) return;
  if (image.GetWidth() == output.width && image.GetHeight() == output.length) return;
  int32_t shiftX = 0, shiftY = 0;
  // An oversized deskewed page loses its excess on the side away from the anchor: 2500 pixels
  // against 2480 with a right anchor shift by 20. With a left or top anchor the paste already cuts
  // the far side.
  if (filter.deskew && (filter.deskewRotatePoint & ANCHOR_RIGHT) && image.GetWidth() > output.width)
    shiftX = image.GetWidth() - output.width;
  if (filter.deskew && (filter.deskewRotatePoint & ANCHOR_BOTTOM) && image.GetHeight() > output.length)
    shiftY = image.GetHeight() - output.length;
  PadInto(image, output.width, output.length, image.GetBitsPerSample(), image.GetSamplesPerPixel(),
          output.xResolution, output.yResolution, false, shiftX, shiftY);
}

void CFilterImage::FilterPage(CImage& image) {
  bool erased = false, rotated = false, clipped = false;
  const bool autoSize = filter.autoSize != 0, deskew = filter.deskew != 0, erase = filter.backgroundErase != 0;
  Dump(image, "Row");
  image.SetResolution(current.xResolution, current.yResolution);
  Dump(image, "CustomFilterRow");
  if (erase && filter.outlineDetected) {
    EraseDetectedOutline(image, filter.outlineResult.data(), uint32_t(filter.outlineResult.size()),
                         filter.innerMargin, m_histogram);
    m_histogramGathered = true;
    Dump(image, "EraseDetectedOutline");
    erased = true;
  }
  // The corners a turn uncovers are filled white when the background is erased or background
  // colour 1 is chosen, so they do not stand out as black wedges.
  const bool lightFill = erase || filter.backgroundColor == 1;
  if (filter.fourPointDetected) {
    RotateByFourPoints(image, filter.fourPointResult.data(), uint32_t(filter.fourPointResult.size()),
                       filter.backgroundColor == 2 ? 0 : 1);
    // A turned page has no straight invalid strip at its top any more, so ClipInvalidTop must find
    // no margin.
    m_upperMargin = 0;
    Dump(image, "RotateSkewByFourPoint");
    rotated = true;
  }
  if (deskew && filter.skewDetected) {
    RotateByDetectedSkew(image, filter.skewResult.data(), uint32_t(filter.skewResult.size()),
                         uint32_t(filter.deskewRotatePoint), !lightFill);
    m_upperMargin = 0;
    Dump(image, "RotateDetectedSkew");
    rotated = true;
  }
  if (autoSize) {
    if (filter.outlineDetected || filter.skewDetected || filter.outlineFourPointDetected) {
      ClipDetectedSize(image);
      Dump(image, "ClipDetectedSize");
      clipped = true;
    }
  } else {
    // The order matters: the top margin goes first, the padding then restores the scanned size,
    // and ClipFirst relies on that size for its coordinates.
    ClipInvalidTop(image);
    FixToScannedArea(image, erased);
    ClipFirst(image);
  }
  Dump(image, "ClipFirst");
  Photometric(image);
  Dump(image, "ColorCorrection");
  // Comes before Binarize, as ResampleImage accepts 8-bit samples only.
  if (!IsOneToOne(filter.stretchX) || !IsOneToOne(filter.stretchY)) Resample(image);
  image.SetResolution(output.xResolution, output.yResolution);
  Dump(image, "Stretch");
  if (autoSize || deskew || erase) {
    // Deskew precedes the size search so that the box is found around an upright page, and erasing
    // comes last but before Binarize, which may want its histogram.
    if (deskew && !rotated) DeskewByImageStep(image, rotated);
    if (autoSize && !clipped) DetectPageSizeEarly(image);
    Dump(image, "DetectPageSizeEarly");
    if (erase && !erased) {
      EraseBackground(image, filter.innerMargin, m_histogram);
      m_histogramGathered = true;
      erased = true;
      Dump(image, "BorderRemoval");
    }
  }
  Binarize(image);
  if (filter.notchErase || filter.dotErase || filter.thinLineCut) {
    CBinFilter clean;
    clean.SetNotchErase(filter.notchErase != 0);
    clean.SetDotErase(filter.dotErase != 0);
    clean.SetThinLineCut(filter.thinLineCut != 0);
    Check(clean.IpFunc(image));
  }
  Dump(image, "Bin");
  // Sits before FixToOutputSize because a quarter turn exchanges width and height, and the output
  // size is compared with the turned page.
  MirrorAndRotate(image);
  Dump(image, "RotateMirror");
  if (deskew && !rotated) DeskewByImageStep(image, rotated);
  FixToOutputSize(image);
  if (erase && !erased) {
    EraseBackground(image, filter.innerMargin, m_histogram);
    Dump(image, "BorderRemoval");
  }
  Dump(image, "FixSize");
  if (filter.to4BitGray) {
    // A page made one-bit earlier raises here, since the 4-bit step needs 8-bit samples.
    if (image.GetBitsPerSample() != 8) RaiseFilterError(VDX_SOFTWARE);
    CGray4BitExchangeFilter gray;
    Check(gray.IpFunc(image));
    current.bitsPerSample = 4;
  }
  // Comes after the padding, so the black fill is inverted along with the page.
  if (filter.negative) image.Invert();
  Dump(image, "FilterComplete");
  ++m_pageCounter;
}
