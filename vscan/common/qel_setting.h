// The layer's memory of what the driver and the device said: windows, scan-mode pages, MODE
// SELECT and INQUIRY data, gamma tables and a few results, with the queries that turn page
// fields into image geometry. Queries never cache: each reads the pages as they stand.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "qel_cdb_data.h"

namespace vsl {

class CQelSetting {
 public:
  // Gamma kinds: the low six bits of SEND CDB byte 4.
  enum GammaKind { kGammaRed = 16, kGammaGreen = 8, kGammaBlue = 4, kGammaGrey = 2, kCustomDropOut = 29,
                   kCustomEmphasis = 60, kGammaGreySide2 = 17 };

  explicit CQelSetting(const QelEdition& edition);
  virtual ~CQelSetting() = default;

  // windows [set][side]: set 0 the driver's, 1 the device's, 2 the resampling targets.
  CQelWindowData& Window(unsigned set, unsigned side);
  // The kept table of a kind for a side (the grey table of side 2 is kind 17); null for a kind
  // the state does not keep.
  CQelSendData* Gamma(unsigned kind, unsigned side);

  uint32_t GetMeasurementUnit();
  uint32_t GetBitsPerPixel(unsigned set, unsigned side);
  int GetColorMode(unsigned set, unsigned side);
  unsigned GetSamplesPerPixel(unsigned set, unsigned side);
  uint32_t GetTotalBitsPerPixel(unsigned set, unsigned side);
  uint32_t GetXResolution(unsigned set, unsigned side);
  uint32_t GetYResolution(unsigned set, unsigned side);
  uint32_t GetBrightness(unsigned set, unsigned side);
  uint32_t GetContrast(unsigned set, unsigned side);
  bool IsHalftone(unsigned set, unsigned side);
  bool IsCustomGamma(unsigned set, unsigned side);
  // Geometry; a measurement unit of 0 gives 0 instead of a division fault.
  int64_t GetPixelsPerLine(unsigned set, unsigned side);
  int64_t GetLines(unsigned set, unsigned side);
  int64_t ScaleWidth(unsigned set, unsigned side, int64_t resolution);
  int64_t ScaleLength(unsigned set, unsigned side, int64_t resolution);
  int64_t GetXOffsetDifference(unsigned setA, unsigned setB, unsigned side, int64_t resolution);
  int64_t GetYOffsetDifference(unsigned setA, unsigned setB, unsigned side, int64_t resolution);
  int64_t GetTopLines(unsigned set, unsigned side);
  bool NeedsBinarization(unsigned targetSet, unsigned sourceSet, unsigned side);
  int64_t GetMaxWidth(unsigned i);
  int64_t GetMaxLength(unsigned i);
  int64_t GetHeadDistance(unsigned set);
  bool IsLengthDetection(unsigned copy);
  bool IsBothSides();
  bool IsBackOnly();
  bool IsSingleDocument();
  bool IsMaxLength();
  uint32_t GetMaxDoc();
  uint32_t GetDropOutColor(unsigned copy, unsigned side);
  uint32_t GetEmphasisColor(unsigned copy, unsigned side);
  uint32_t GetEdgeEmphasis(unsigned copy);
  bool IsAnyFilter(unsigned copy);
  bool IsResampling();
  bool IsImprinter(unsigned copy);
  bool IsMicr(unsigned copy);
  bool IsCmc7(unsigned copy);
  bool IsMicrBit16_0Clear(unsigned copy);
  uint32_t GetPlurality(unsigned copy);
  uint32_t GetSensitivity(unsigned copy);
  uint32_t GetOcrWeight(unsigned copy);
  // Fields 0 and 1 of the kind-29 / kind-60 table of a side.
  uint32_t GetCustomDropOutValue(unsigned side, unsigned field);
  uint32_t GetCustomEmphasisValue(unsigned side, unsigned field);
  int32_t GetCurrentSide() const { return currentSide; }

  const QelEdition& edition;
  std::vector<CQelWindowData> windows;  // 9: [set * 3 + side]
  CQelModeSelectData modeSelect;
  CQelInquiryData inquiry[2];
  CQelInquiryExData inquiryEx[2];
  std::vector<CQelDefineScanModeData> scanMode32, scanMode36, scanMode30, scanMode3A, scanMode31;
  CQelImpTextLayerData impTextLayer;
  CQelCdbData parameter36;
  CQelCdbData headDistanceData;
  CQelSendData gamma[6][2];  // red, green, blue, grey, custom drop-out, custom emphasis
  CQelSendData gammaGreySide2;
  CQelScanData scanData[2];
  int32_t currentSide = 0;
  // Written at each scan start and by the driver process as it hands out a page's margin result,
  // read by the edit thread as it sizes a page's converter: one atomic value.
  std::atomic<int32_t> extraTopMargin{0};
  bool separatePagesPerSide = false;

 private:
  static int64_t Divide(int64_t a, int64_t b) { return b == 0 ? 0 : a / b; }
};

}  // namespace vsl
