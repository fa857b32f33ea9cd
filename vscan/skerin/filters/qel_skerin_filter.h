// The KT-S1's filter: its raw sensor pieces (both heads in one raster, 8-bit or packed 12-bit
// samples, colour planes in line order, no shading) become ordinary images before the normal
// chain runs: heads separated, 12-bit expanded, shading corrected, colour gap corrected, width
// centred, converted to sRGB, and its own gamma curves. While the pieces pass it collects the
// outline of both sides, for the outline and four-point queries after the page.
#pragma once
#include <cstdint>
#include <vector>

#include "qel_filter.h"

namespace vsl {

class CQelSkerinFilter : public CQelPanFilter {
 public:
  using CQelPanFilter::CQelPanFilter;

  bool Separate(Image& image, Image& second) override;
  bool PreFilterBothSide(Image& front, Image& back, int status) override;
  bool GetFourPointResult(OUTLINE_POINT* leftTop, OUTLINE_POINT* rightTop, OUTLINE_POINT* leftBottom,
                          OUTLINE_POINT* rightBottom, OUTLINE_POINT* slant, int side) override;
  bool GetOutlineResult(OUTLINE_POINT* points, int32_t* count, int side) override;
  bool SpecialFilter(Image& image, int status, int side) override;
  bool InternalGamma(Image& image, int status, int source, int target, int side) override;

  // Copies the raster into the side's black (white false) or gain (white true) data.
  virtual bool SetShadingData(Image& raster, int side, bool white);
  virtual bool PrepareShading(Image& black, Image& white, int side);
  virtual bool ExpandPacked12(Image& image, int status, int source, int target, int side);
  virtual bool Shading(Image& image, int status, int source, int target, int side);
  virtual bool ColorGap(Image& image, int status, int source, int target, int side);
  virtual bool SRGBConversion(Image& image, int status, int source, int target, int side);
  virtual bool QueryReserved() { return false; }
  virtual bool ShadingColor(Image& out, Image& in, int side);
  virtual bool ShadingGray(Image& out, Image& in, int side);

  // The curves of the internal gamma, for i = 0..255 (brightness b, level 1..7).
  static void ColourCurve(int32_t brightness, int32_t level, uint8_t* table);
  static void GreyCurve(int32_t brightness, int32_t level, uint8_t* table);

  Image& BlackData(int side) { return m_black[side ? 1 : 0]; }
  Image& GainData(int side) { return m_gain[side ? 1 : 0]; }

 protected:
  // The two sides' columns merged into one top and one bottom line per column (head distance
  // `distance` lines added to the side that lags), then smoothed by the library's outline.
  bool Merge(int64_t distance, std::vector<int32_t>& top, std::vector<int32_t>& bottom);
  bool Shade(Image& out, Image& in, int side);

  Image m_black[2], m_gain[2], m_rawWhite[2];
  CQelAutoPtr<CQelGamma> m_skerinGamma[3];
  CQelAutoPtr<CQelOutlineDetector> m_outline[2];
  // Bound once; its library handle is given back after every piece.
  CQelAutoPtr<CQelColorGapCorrect> m_colorGap;
  std::vector<int32_t> m_mergedTop, m_mergedBottom;
  bool m_merged = false;
};

// The same filter with gamma and edge emphasis off (the resampling scans).
class CQelSkerinFilterForResampling : public CQelSkerinFilter {
 public:
  using CQelSkerinFilter::CQelSkerinFilter;
  bool GRC(Image&, int, int, int, int) override { return true; }
  bool Edge(Image&, int, int, int, int) override { return true; }
};

// One colour channel (sample 0..2) of a rectangle of a 24-bit pixel-order image, turned a
// quarter clockwise into an 8-bit grey destination; the same for a grey source.
bool ExtractColorAndRot90(CQelImageRaster& source, CQelImageRaster& destination, int32_t left, int32_t top,
                          int32_t right, int32_t bottom, int32_t sample);
bool GrayRot90(CQelImageRaster& source, CQelImageRaster& destination, int32_t left, int32_t top, int32_t right,
               int32_t bottom);

}  // namespace vsl
