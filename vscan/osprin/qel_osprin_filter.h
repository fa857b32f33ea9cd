// The KT-40/KT-70 filter: turns the device's raw pieces, front and back sensor lines interleaved
// sample by sample at 8 or 12 bits, into two shading-corrected images ready for the common chain,
// and applies this model's sRGB matrix and tone curve.
#pragma once
#include <cstdint>
#include <vector>

#include "qel_older_filter.h"
#include "qel_osprin_pixels.h"
#include "qel_outline_detector.h"

namespace vsl {
namespace osp {

// A tone curve per side: 256-entry tables for grey (or red), green and blue.
struct CQelGamma {
  uint8_t table[3][256] = {};
  int tables = 0;  // 1 grey, 3 colour
  bool current = false;
  bool linear = false;  // the table is the straight line `line`
  px::LinearCurve line;
  // What the table was worked out from (kind, contrast step, brightness; -1: nothing yet), so
  // that the same curve is not worked out again for every page.
  int madeFrom[3] = {-1, -1, -1};
};

class CQelOsprinFilter : public CQelPanFilter {
 public:
  explicit CQelOsprinFilter(CQelSetting& setting, const char* moduleTitle = kModuleTitle);

  bool Separate(CQelImageRaster& image, CQelImageRaster& back) override;
  bool SpecialFilter(CQelImageRaster& image, int status, int side) override;
  bool InternalGamma(CQelImageRaster& image, int status, int source, int target, int side) override;
  // Outline accumulation of both sides, once per piece after Separate and once more at the end of
  // a document with two empty images and status LAST_IMAGE.
  bool PreFilterBothSide(CQelImageRaster& front, CQelImageRaster& back, int status) override;
  // The document's corners and slant from the image-processing library's slant and size
  // detection on both sides' merged outline; the back's answer reuses the front's detection, so
  // the front is asked first. False when there is no document, or the library cannot be used.
  bool GetFourPointResult(int32_t* leftTop, int32_t* rightTop, int32_t* leftBottom, int32_t* rightBottom,
                          int32_t* slant, int side) override;
  // The document's left and right edge per row: 2 x (rows) points, the smallest x of every row
  // first, then the largest; `pairs` may be null to learn the count.
  bool GetOutlineResult(int32_t* pairs, int32_t* count, int side) override;

  // Replaces the side's black reference (which 0) or gain table (1) with the raster's bytes.
  virtual bool SetShadingData(CQelImageRaster& data, int side, int which);
  // Adopts one side's calibration references (16-bit samples, one line, colour as three
  // line-sequential planes) and computes its gain table.
  virtual bool PrepareShading(CQelImageRaster& black, CQelImageRaster& white, int side);
  virtual bool ExpandPacked12(CQelImageRaster& image, int status, int source, int target, int side);
  virtual bool Shading(CQelImageRaster& image, int status, int source, int target, int side);
  virtual bool ColorGap(CQelImageRaster&, int, int, int, int) { return true; }
  virtual bool SRGBConversion(CQelImageRaster& image, int status, int source, int target, int side);
  virtual bool QueryReserved() { return false; }
  virtual bool ShadingColor(CQelImageRaster& dst, CQelImageRaster& src, int side);
  virtual bool ShadingGray(CQelImageRaster& dst, CQelImageRaster& src, int side);

  bool ResetPage() override;

  // The tone curve that InternalGamma builds for an image of `samples` samples per pixel.
  bool BuildToneCurve(CQelGamma& curve, int samples, int source, int target, int side);
  CQelImageRaster& Black(int side) { return m_black[side & 1]; }
  CQelImageRaster& Gain(int side) { return m_gain[side & 1]; }
  CQelImageRaster& RawWhite(int side) { return m_rawWhite[side & 1]; }

 protected:
  bool HasReferences(int side) { return m_black[side].GetSize() > 0 && m_gain[side].GetSize() > 0; }
  // The sRGB matrix in 1/1024: the default, or the custom one from the switches.
  void SRGBMatrix(int32_t m[3][3]);
  // The side's tone curve, made on first use, marked stale at the first piece of a document and
  // rebuilt for an 8-bit image of `samples` (1 or 3) samples per pixel; 0 builds nothing.
  CQelGamma* ToneCurve(int status, int source, int target, int side, int32_t samples);
  // The curve when the common chain would apply it to this piece unchanged by the steps before
  // it; the chain's InternalGamma then leaves the piece alone. Null otherwise.
  const CQelGamma* ToneCurveInPass(CQelImageRaster& image, int status, int side, int32_t samples);
  // Shading, width cut, sRGB and (where the chain allows) the tone curve in one pass over a
  // shaded side of 8 or 16 bits, grey or line-sequential colour: 1 done, 0 the piece is not of
  // that kind (nothing changed), -1 failed.
  int ShadingPass(CQelImageRaster& image, int status, int side);
  // A line buffer of at least `bytes`, kept between pieces; null when it cannot be had.
  uint8_t* Line(int64_t bytes);

  CQelImageRaster m_black[2];
  CQelImageRaster m_gain[2];
  CQelImageRaster m_rawWhite[2];
  CQelAutoPtr<CQelGamma> m_tone[2];
  CQelAutoPtr<CQelOutlineDetector> m_outline[2];
  // The head distance of a window set in lines; 0 when the scanner state has none.
  int64_t HeadDistance(unsigned set);

  std::vector<uint8_t> m_line;
  std::vector<int32_t> m_outlineTop, m_outlineBottom;  // the document's merged outline
  std::vector<int32_t> m_outlineFirst, m_outlineLast, m_outlineNext;  // GetOutlineResult's rows
  bool m_toneApplied[2] = {false, false};  // this piece's curve applied by the shading pass
  bool m_toneCurveInChain = true;          // the common chain's gamma step reaches InternalGamma
};

// The resampling path's filter: no tone curve, no edge emphasis.
class CQelOsprinFilterForResampling : public CQelOsprinFilter {
 public:
  explicit CQelOsprinFilterForResampling(CQelSetting& setting, const char* moduleTitle = kModuleTitle)
      : CQelOsprinFilter(setting, moduleTitle) {
    m_toneCurveInChain = false;
  }
  bool GRC(CQelImageRaster&, int, int, int, int) override { return true; }
  bool Edge(CQelImageRaster&, int, int, int, int) override { return true; }
};

// The 12-bit packing of the device: every three bytes b0 b1 b2 hold b0 + 256 (b1 & 15) and
// (b1 >> 4) + 16 b2. Unpacks `count` samples into 16-bit words.
void Unpack12(const uint8_t* packed, uint16_t* out, int64_t count);

}  // namespace osp
}  // namespace vsl
