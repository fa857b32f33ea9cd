// The filter parameter record and the page filter object: the per-block filter of block mode
// and the fixed sequence of page steps of page mode.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "geometry_steps.h"
#include "image.h"
#include "rat.h"
#include "rectangle.h"

struct tagIMAGEFILTERPARAM {
  int32_t autoSize = 0;
  int32_t sizeMethod1 = 0;
  int32_t detectThreshold = 0;
  int32_t detectSlice = 0;
  int32_t threshold = 128;
  int32_t mirrorLeftRight = 0;
  int32_t mirrorUpDown = 0;
  int32_t binarize = 0;
  int32_t to4BitGray = 0;
  int32_t unused = 0;
  int32_t negative = 0;
  int32_t textEnhanced = 0;
  int32_t advancedTextEnhanced = 0;
  int32_t nit = 0;
  int32_t tkBkg = 0;
  int32_t sobelEdge = 0;
  int32_t textEnhanceBrightness = 128;
  int32_t errorDiffusion = 0;
  int32_t customFilter = 0;  // bit 0: smoothing before binarization
  tagRATVAL stretchX = {1, 1};
  tagRATVAL stretchY = {1, 1};
  tagRATVAL upperInvalid = {1, 0};
  tagRATVAL lowerInvalid = {1, 0};
  tagRATVAL leftInvalid = {1, 0};
  tagRATVAL rightInvalid = {1, 0};
  int32_t rotation = 0;
  CRectangle firstRect;
  CRectangle secondRect;
  int32_t photometric = 1;
  int32_t notchErase = 0;
  int32_t dotErase = 0;
  int32_t backgroundErase = 0;
  int32_t innerMargin = 0;
  int32_t outlineDetected = 0;
  std::vector<uint8_t> outlineResult;
  int32_t thinLineCut = 0;
  int32_t deskew = 0;
  int32_t deskewRotatePoint = 0;
  int32_t skewDetected = 0;
  std::vector<uint8_t> skewResult;
  int32_t windowNotNegative = 1;
  std::vector<uint8_t> fourPointResult;
  int32_t fourPointDetected = 0;
  int32_t outlineFourPointDetected = 0;
  std::vector<uint8_t> outlineFourPointResult;
  std::string imprintFormat;  // kept over resets
  int32_t backgroundColor = 0;
};

struct tagOUTPUTPARAM {
  int32_t x = 0, y = 0, width = 0, length = 0, bytesPerLine = 0;
  int32_t xResolution = 0, yResolution = 0, bitsPerSample = 0, samplesPerPixel = 0;
};

struct tagCURRENTPARAM {
  int32_t x = -1, y = -1, width = -1, length = -1;
  int32_t bitsPerSample = 0, samplesPerPixel = 0, xResolution = 0, yResolution = 0;
};

struct tagDECODEPARAM {
  int32_t enable = 0;
  int32_t x = 0, y = 0, width = 0, length = 0;  // millimetres
  int32_t font = 0;
  int32_t removeSpace = 0;
  int32_t positionOrigin = 0;
  int32_t charFilter = 0;
  int32_t librarySelect = 0;
};

struct FILTERPARAM {
  tagIMAGEFILTERPARAM filter;
  tagOUTPUTPARAM output;
  tagCURRENTPARAM current;
  tagDECODEPARAM decode;

  // Every record to its defaults; the imprint format is kept.
  void ResetFilterParam();
};

// The anchor bits after mirroring and turning the page (90, 180, 270 clockwise).
uint32_t AnchorAfterMirrorLeftRight(uint32_t anchor);
uint32_t AnchorAfterMirrorUpDown(uint32_t anchor);
uint32_t AnchorAfterRotation(uint32_t anchor, int32_t rotation);

// Run lengths of `k` entries summing to `m` by a line-drawing walk: the first entry at least 1
// when m > 0, entries differing by at most one.
std::vector<int32_t> DistributionRuns(int32_t k, int32_t m);
// The image resampled to width x height: per axis, replication where that axis grows or stays,
// the rounded block mean where it shrinks. One byte per sample, one or three samples in pixel
// order (else 1000); 26 without memory.
void ResampleImage(CImage& image, int32_t width, int32_t height);

class CFilterImage : public FILTERPARAM {
 public:
  CFilterImage() = default;
  virtual ~CFilterImage() = default;

  void Load(const FILTERPARAM& params);
  void LoadForRecognition(const FILTERPARAM& params);
  FILTERPARAM& Params() { return *this; }

  bool IsPageMode() const;
  bool NeedsResample() const;

  // Block mode: drops the remaining upper invalid lines from the block; true when nothing is
  // left of it.
  bool BlockFirstImage(CImage& image);
  // Block mode: photometric, binarization, negative, and the output length.
  void FilterBlock(CImage& image);
  // Page mode: the whole sequence, in place.
  void FilterPage(CImage& image);

  void SetDumpSwitch(bool on) { m_dump = on; }
  bool GetDumpSwitch() const { return m_dump; }
  int32_t GetPageCounter() const { return m_pageCounter; }
  void SetPageCounter(int32_t counter) { m_pageCounter = counter; }
  int32_t GetLinesPassed() const { return m_linesPassed; }
  int32_t GetUpperMargin() const { return m_upperMargin; }
  int32_t GetAnchor() const { return filter.deskewRotatePoint; }

 protected:
  void Dump(const CImage& image, const char* step) const;
  void Photometric(CImage& image);
  void Binarize(CImage& image);
  void ClipInvalidTop(CImage& image);
  void FixToScannedArea(CImage& image, bool white);
  void ClipFirst(CImage& image);
  void ClipDetectedSize(CImage& image);
  void DetectPageSizeEarly(CImage& image);
  void Resample(CImage& image);
  void DeskewByImageStep(CImage& image, bool& rotated);
  void MirrorAndRotate(CImage& image);
  void Rotate(CImage& image);
  void FixToOutputSize(CImage& image);
  void TakeImageAsOutput(const CImage& image);

  bool m_dump = false;
  int32_t m_pageCounter = 0;
  int32_t m_blockCounter = 0;
  int32_t m_upperMargin = 0, m_lowerMargin = 0, m_leftMargin = 0, m_rightMargin = 0;
  int32_t m_linesPassed = 0;
  uint32_t m_histogram[256] = {};
  bool m_histogramGathered = false;
  DeskewWorkspace m_deskew;  // the deskew engine and block, kept from page to page
};

class COcrFilterImage : public CFilterImage {};
