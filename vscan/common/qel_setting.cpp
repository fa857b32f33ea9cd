/*
 * Answers questions about a scan by reading fields of the stored pages. Window queries go through
 * Window, which maps a set and a side to one slot, and geometry in measurement units becomes
 * pixels or lines through Divide with the MODE SELECT divisor. Scan-mode queries pick a page by
 * copy number, or use page 0 where they take none. A window or copy subscript out of range throws
 * std::out_of_range, whereas Gamma reports a kind or side it does not keep with null.
 */
#include "qel_setting.h"

#include <stdexcept>

namespace vsl {

namespace {
// The order fixes the first index of gamma: the constructor stamps row k with entry k, and Gamma
// searches the same list.
const unsigned kGammaKinds[6] = {CQelSetting::kGammaRed,  CQelSetting::kGammaGreen,     CQelSetting::kGammaBlue,
                                 CQelSetting::kGammaGrey, CQelSetting::kCustomDropOut, CQelSetting::kCustomEmphasis};

std::vector<CQelDefineScanModeData> Pages(const QelEdition& e, unsigned n) {
  return std::vector<CQelDefineScanModeData>(n, CQelDefineScanModeData(e));
}
}  // namespace

CQelSetting::CQelSetting(const QelEdition& e)
    : edition(e),
      windows(9, CQelWindowData(e)),
      scanMode32(Pages(e, 3)),
      scanMode36(Pages(e, 3)),
      scanMode30(Pages(e, 2)),
      scanMode3A(Pages(e, 2)),
      scanMode31(Pages(e, 2)) {
  for (unsigned k = 0; k < 6; ++k)
    for (unsigned s = 0; s < 2; ++s) gamma[k][s].extra = kGammaKinds[k];
  gammaGreySide2.extra = kGammaGreySide2;
}

CQelWindowData& CQelSetting::Window(unsigned set, unsigned side) {
  // Both parts are checked because the sum alone would let side 3 of one set reach side 0 of the
  // next; set 1, side 2 is slot 5.
  if (set > 2 || side > 2) throw std::out_of_range("invalid vector<T> subscript");
  return windows[set * 3 + side];
}

CQelSendData* CQelSetting::Gamma(unsigned kind, unsigned side) {
  // The grey table of side 2 answers to its own kind whatever the side, or to plain grey with side
  // 2. The other kinds have sides 0 and 1 only.
  if (kind == kGammaGreySide2 || (kind == kGammaGrey && side == 2)) return &gammaGreySide2;
  if (side > 1) return nullptr;
  for (unsigned k = 0; k < 6; ++k)
    if (kGammaKinds[k] == kind) return &gamma[k][side];
  return nullptr;
}

uint32_t CQelSetting::GetMeasurementUnit() { return modeSelect.GetValue(ModeSelectData::MeasurementUnitDivisor); }
uint32_t CQelSetting::GetBitsPerPixel(unsigned set, unsigned side) {
  return Window(set, side).GetValue(WindowData::BitsPerPixel);
}
int CQelSetting::GetColorMode(unsigned set, unsigned side) {
  uint32_t c = Window(set, side).GetValue(WindowData::ImageComposition);
  // Mode 2 counts as three samples per pixel. Mode 0 is what NeedsBinarization takes as a bilevel
  // target, so an unknown composition is handled as bilevel.
  return c == 2 ? 1 : c == 5 ? 2 : 0;
}
unsigned CQelSetting::GetSamplesPerPixel(unsigned set, unsigned side) { return GetColorMode(set, side) == 2 ? 3 : 1; }
uint32_t CQelSetting::GetTotalBitsPerPixel(unsigned set, unsigned side) {
  return GetBitsPerPixel(set, side) * GetSamplesPerPixel(set, side);
}
uint32_t CQelSetting::GetXResolution(unsigned set, unsigned side) {
  return Window(set, side).GetValue(WindowData::XResolution);
}
uint32_t CQelSetting::GetYResolution(unsigned set, unsigned side) {
  return Window(set, side).GetValue(WindowData::YResolution);
}
uint32_t CQelSetting::GetBrightness(unsigned set, unsigned side) {
  return Window(set, side).GetValue(WindowData::Brightness);
}
uint32_t CQelSetting::GetContrast(unsigned set, unsigned side) { return Window(set, side).GetValue(WindowData::Contrast); }
bool CQelSetting::IsHalftone(unsigned set, unsigned side) { return Window(set, side).IsHalftone(); }
bool CQelSetting::IsCustomGamma(unsigned set, unsigned side) {
  return Window(set, side).GetValue(WindowData::VendorFlag50) == 1;
}

int64_t CQelSetting::GetPixelsPerLine(unsigned set, unsigned side) {
  CQelWindowData& w = Window(set, side);
  // The product is taken in 64 bits, as width times resolution can pass 32. A width of 10200 at
  // resolution 300 with a divisor of 1200 gives 2550 pixels; a fraction is dropped.
  return Divide(int64_t(w.GetValue(WindowData::Width)) * w.GetValue(WindowData::XResolution), GetMeasurementUnit());
}
int64_t CQelSetting::GetLines(unsigned set, unsigned side) {
  CQelWindowData& w = Window(set, side);
  return Divide(int64_t(w.GetValue(WindowData::Length)) * w.GetValue(WindowData::YResolution), GetMeasurementUnit());
}
int64_t CQelSetting::ScaleWidth(unsigned set, unsigned side, int64_t resolution) {
  return Divide(resolution * Window(set, side).GetValue(WindowData::Width), GetMeasurementUnit());
}
int64_t CQelSetting::ScaleLength(unsigned set, unsigned side, int64_t resolution) {
  return Divide(resolution * Window(set, side).GetValue(WindowData::Length), GetMeasurementUnit());
}
int64_t CQelSetting::GetXOffsetDifference(unsigned a, unsigned b, unsigned side, int64_t resolution) {
  // The offsets are read as signed, so a window that starts left of the other gives a negative
  // result: -100 units at 300 with a divisor of 1200 is -25 pixels.
  int64_t d = int64_t(int32_t(Window(a, side).GetValue(WindowData::UpperLeftX))) -
              int32_t(Window(b, side).GetValue(WindowData::UpperLeftX));
  return Divide(resolution * d, GetMeasurementUnit());
}
int64_t CQelSetting::GetYOffsetDifference(unsigned a, unsigned b, unsigned side, int64_t resolution) {
  int64_t d = int64_t(int32_t(Window(a, side).GetValue(WindowData::UpperLeftY))) -
              int32_t(Window(b, side).GetValue(WindowData::UpperLeftY));
  return Divide(resolution * d, GetMeasurementUnit());
}
int64_t CQelSetting::GetTopLines(unsigned set, unsigned side) {
  CQelWindowData& w = Window(set, side);
  // The margin is added in measurement units, before scaling: 1200 plus a margin of 120 at
  // resolution 300 with a divisor of 1200 gives 330 lines.
  int64_t top = int64_t(int32_t(w.GetValue(WindowData::UpperLeftY))) + extraTopMargin;
  return Divide(top * w.GetValue(WindowData::YResolution), GetMeasurementUnit());
}
bool CQelSetting::NeedsBinarization(unsigned targetSet, unsigned sourceSet, unsigned side) {
  return GetColorMode(targetSet, side) == 0 && GetBitsPerPixel(sourceSet, side) != 1;
}
int64_t CQelSetting::GetMaxWidth(unsigned i) {
  // There are two pages, so an index above 1 shares the second. The result goes the opposite way
  // to GetPixelsPerLine: 2550 pixels at a basic resolution of 300 with a divisor of 1200 give
  // 10200 units.
  CQelInquiryExData& x = inquiryEx[i > 1 ? 1 : i];
  return Divide(int64_t(GetMeasurementUnit()) * x.GetValue(InquiryExData::WindowWidth),
                x.GetValue(InquiryExData::BasicXResolution));
}
int64_t CQelSetting::GetMaxLength(unsigned i) {
  CQelInquiryExData& x = inquiryEx[i > 1 ? 1 : i];
  return Divide(int64_t(GetMeasurementUnit()) * x.GetValue(InquiryExData::WindowLength),
                x.GetValue(InquiryExData::BasicYResolution));
}
int64_t CQelSetting::GetHeadDistance(unsigned set) {
  QelFieldDesc first{kFieldU32, 0, 0, 0};
  int64_t micrometres = int32_t(headDistanceData.GetField(first));
  // An inch is 25400 micrometres, so 12700 at 300 lines per inch gives 150 lines. The divisor is
  // constant and needs no zero check.
  return micrometres * GetYResolution(set, 0) / 25400;
}

namespace {
CQelDefineScanModeData& Copy(std::vector<CQelDefineScanModeData>& pages, unsigned copy) {
  // The 32 and 36 pages have three copies and the others two, so copy 2 is valid for a filter
  // query but throws for an imprinter or MICR query.
  if (copy >= pages.size()) throw std::out_of_range("invalid vector<T> subscript");
  return pages[copy];
}
}  // namespace

bool CQelSetting::IsLengthDetection(unsigned copy) { return Copy(scanMode32, copy).Get(ScanModeBit10_5) == 1; }
bool CQelSetting::IsBothSides() {
  uint32_t s = scanMode32[0].Get(ScanSide);
  // Values 2 and 3 both count as two-sided; 1 is the back alone, which IsBackOnly tests.
  return s == 2 || s == 3;
}
bool CQelSetting::IsBackOnly() { return scanMode32[0].Get(ScanSide) == 1; }
bool CQelSetting::IsSingleDocument() { return scanMode32[0].Get(ScanModeBit10_6) == 0; }
bool CQelSetting::IsMaxLength() { return scanMode32[0].Get(ScanModeBit10_4) == 1; }
uint32_t CQelSetting::GetMaxDoc() { return scanMode32[0].Get(MaxDoc); }
uint32_t CQelSetting::GetDropOutColor(unsigned copy, unsigned side) {
  return Copy(scanMode36, copy).Get(side == 0 ? DropOutColorFront : DropOutColorBack);
}
uint32_t CQelSetting::GetEmphasisColor(unsigned copy, unsigned side) {
  return Copy(scanMode36, copy).Get(side == 0 ? EmphasisColorFront : EmphasisColorBack);
}
uint32_t CQelSetting::GetEdgeEmphasis(unsigned copy) { return Copy(scanMode36, copy).Get(EdgeEmphasis); }
bool CQelSetting::IsAnyFilter(unsigned copy) { return Copy(scanMode36, copy).AnyColorFilter(); }
bool CQelSetting::IsResampling() { return scanMode30[0].Get(Resampling) == 1; }
bool CQelSetting::IsImprinter(unsigned copy) { return Copy(scanMode30, copy).Get(Imprinter) != 0; }
bool CQelSetting::IsMicr(unsigned copy) { return Copy(scanMode30, copy).Get(Micr) == 1; }
bool CQelSetting::IsCmc7(unsigned copy) { return Copy(scanMode3A, copy).Get(CMC7) == 1; }
bool CQelSetting::IsMicrBit16_0Clear(unsigned copy) { return Copy(scanMode3A, copy).Get(MicrBit16_0) == 0; }
uint32_t CQelSetting::GetPlurality(unsigned copy) { return Copy(scanMode3A, copy).Get(Plurality); }
uint32_t CQelSetting::GetSensitivity(unsigned copy) { return Copy(scanMode3A, copy).Get(Sensitivity); }
uint32_t CQelSetting::GetOcrWeight(unsigned copy) { return Copy(scanMode3A, copy).Get(OCRWeight); }
uint32_t CQelSetting::GetCustomDropOutValue(unsigned side, unsigned field) {
  // This check has to come first: Gamma returns null for a side above 1, and its result is used
  // directly below.
  if (side > 1) throw std::out_of_range("invalid vector<T> subscript");
  return Gamma(kCustomDropOut, side)->GetValue(field);
}
uint32_t CQelSetting::GetCustomEmphasisValue(unsigned side, unsigned field) {
  if (side > 1) throw std::out_of_range("invalid vector<T> subscript");
  return Gamma(kCustomEmphasis, side)->GetValue(field);
}

}  // namespace vsl
