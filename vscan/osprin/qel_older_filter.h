// The filter framework of the KT-40/KT-70 layer: the filter base with the common chain that turns
// a device piece into the driver's window, and the panel filter with the steps every two-head
// model needs first (leading cut-off between the heads, length limit, width centring). Two sides
// only: 0 front, 1 back.
#pragma once
#include <windows.h>

#include <cstdint>
#include <map>
#include <string>

#include "qel_cut_out.h"
#include "qel_image_raster.h"
#include "qel_msg.h"
#include "qel_reg_util.h"
#include "qel_osprin_res_con.h"
#include "qel_osprin_riz_ur.h"
#include "qel_setting.h"

namespace vsl {

// The image-processing library's wrappers that both layers share.
class CQelEdge;
class CQelGamma;

namespace osp {

extern const char kModuleTitle[];  // "QelVSOsprin": the layer's registry key

enum ImageStatus { FIRST_IMAGE = 0, MIDLE_IMAGE = 1, LAST_IMAGE = 2, COMPLETE_IMAGE = 3 };
// "FIRST_IMAGE" ... "COMPLETE_IMAGE", "UNKNOWN_ImageStatus" for any other value.
const char* ImageStatusName(int status);

class CQelFilter {
 public:
  // `moduleTitle` names the registry key of the switches (the layer's module title).
  explicit CQelFilter(CQelSetting& setting, const char* moduleTitle = kModuleTitle);
  virtual ~CQelFilter();
  CQelFilter(const CQelFilter&) = delete;
  CQelFilter& operator=(const CQelFilter&) = delete;

  // Splits a piece whose bytes alternate between two heads: the odd bytes go to `back`.
  virtual bool Separate(CQelImageRaster& image, CQelImageRaster& back);
  virtual bool ResetPage();
  virtual bool PreFilterBothSide(CQelImageRaster&, CQelImageRaster&, int) { return true; }
  virtual bool GetFourPointResult(int32_t*, int32_t*, int32_t*, int32_t*, int32_t*, int) { return true; }
  virtual bool GetOutlineResult(int32_t*, int32_t*, int) { return true; }
  // The cut-out of the scanner state's current side from the driver's window (set 0) to the
  // resampled image's (set 2), and the side's converter between their resolutions.
  virtual bool SetupResampling(CQelImageRaster& stored);
  virtual bool SpecialFilter(CQelImageRaster& image, int status, int side) = 0;
  virtual bool NormalFilter(CQelImageRaster& image, int status, int side);
  virtual bool CutOut(CQelImageRaster& image, int status, int source, int target, int side);
  virtual bool ColorToGray(CQelImageRaster& image, int status, int source, int target, int side);
  virtual bool GrayToBinary(CQelImageRaster& image, int status, int source, int target, int side);
  virtual bool GRC(CQelImageRaster& image, int status, int source, int target, int side);
  virtual bool Edge(CQelImageRaster& image, int status, int source, int target, int side);
  virtual bool DropOutColor(CQelImageRaster& image, int status, int source, int target, int side);
  virtual bool EmphasisColor(CQelImageRaster& image, int status, int source, int target, int side);
  virtual bool ResolutionConvert(CQelImageRaster& image, int status, int source, int target, int side);
  virtual bool DetectSize(CQelImageRaster& image, int status, int source, int target, int side);
  virtual bool InternalGamma(CQelImageRaster&, int, int, int, int) { return true; }
  virtual bool PackLines(CQelImageRaster& image, int status, int source, int target, int side);
  virtual bool InvertBilevel(CQelImageRaster& image, int status, int source, int target, int side);
  virtual bool CustomGamma(CQelImageRaster& image, int side);
  // Drop-out or emphasis of the side's custom colour by the image-processing library: the 24-bit
  // piece becomes 8-bit grey.
  virtual bool CustomColorDropOut(CQelImageRaster& image, int side);
  virtual bool CustomColorEmphasis(CQelImageRaster& image, int side);
  virtual int GetDetectSide(int) { return 0; }
  // 0 -> 245 falling by 113/128 per step to 127 -> 132; 128 -> 132 falling by 97/128 to 255 -> 35.
  virtual uint8_t BrightnessToThreshold(uint8_t brightness);

  // The edit process's entry: SpecialFilter, the raw-image dump, NormalFilter. Scanner-state
  // pages too short for a field they are asked for make the call fail instead of throwing.
  bool Filter(CQelImageRaster& image, int status, int side);
  bool raw_NormalFilter(CQelImageRaster& image, int status, int source, int target, int side);
  // The size found by the side's size detector in the measurement unit; false without one.
  bool GetAutoSizeResult(int32_t* x, int32_t* y, int32_t* width, int32_t* length, int side);
  // The whole stored image through the chain from set 0 to set 2 into `output`; the stored image
  // is left as it was. 0, or -4997 when the chain fails.
  int Resample(CQelImageRaster& output, CQelImageRaster& stored);
  // One piece of an arriving image; 0 or -4996.
  int Resample(CQelImageRaster& image, int status, int side);
  // Lines that left the chain per side since the last ResetPage.
  int32_t LinesDelivered(int side) const { return side == 0 || side == 1 ? m_lines[side] : 0; }
  CQelCutOut* CutOutOf(int side) { return side == 0 || side == 1 ? m_cutOut[side].Ptr() : nullptr; }
  CQelSetting& Setting() { return m_setting; }

 protected:
  // A switch under the filter key. Each is read from the registry once per document (the first
  // use after ResetPage or after the document's first or complete piece of either side), so a
  // piece costs no registry calls.
  DWORD Switch(const char* name, DWORD defaultValue) const;
  // The values read so far are dropped, unless the filter key has not changed since they were.
  void ForgetSwitches();
  static bool ValidSide(int side) { return side == 0 || side == 1; }

  CQelRegUtil m_reg;
  mutable CRegistryKey m_key;
  mutable std::map<std::string, DWORD> m_switches;
  CQelSetting& m_setting;
  int32_t m_lines[2] = {0, 0};
  // Per side: a first or complete piece filtered since the switches were last forgotten; the
  // side's next one starts another document.
  bool m_sideStarted[2] = {true, true};
  CQelAutoPtr<CQelCutOut> m_cutOut[2];
  CQelAutoPtr<CQelBinalize> m_binalize[2];
  CQelAutoPtr<vsl::CQelEdge> m_edge[2];
  CQelAutoPtr<CQelDetectSize> m_detectSize[2];
  // The side's resolution converter: made on a page's first piece that needs one (released by
  // ResetPage) or by SetupResampling.
  CQelAutoPtr<CQelResCon> m_resCon[2];
  CQelImageRaster m_raw[2];

 private:
  // Signalled when a value under the filter key changes (null: not watched, values always
  // dropped).
  HANDLE m_keyChanged = nullptr;

  int ResampleStored(CQelImageRaster& output, CQelImageRaster& stored);
  // A new converter for the side in the piece's format; false (none kept) when a size or the
  // format is refused.
  bool MakeConverter(int side, const QELIMAGEINFO& piece, int64_t sourceWidth, int64_t targetWidth,
                     int64_t sourceLines, int64_t targetLines);
  void DumpRaw(CQelImageRaster& image, int status, int side);
};

class CQelPanFilter : public CQelFilter {
 public:
  explicit CQelPanFilter(CQelSetting& setting, const char* moduleTitle = kModuleTitle);
  ~CQelPanFilter() override;
  bool ResetPage() override;
  bool SpecialFilter(CQelImageRaster& image, int status, int side) override;
  // Tables of the image-processing library for the page's brightness and contrast, computed at
  // the first piece of a page and released after its last.
  bool InternalGamma(CQelImageRaster& image, int status, int source, int target, int side) override;
  virtual bool CutOff(CQelImageRaster& image, int status, int source, int target, int side);
  virtual bool CenterWidth(CQelImageRaster& image, int status, int source, int target, int side);

 protected:
  int32_t m_cutOffLines = 0;  // lines of the leading side seen so far
  int32_t m_lengthLines = 0;  // lines of the other side kept so far
  CQelAutoPtr<vsl::CQelGamma> m_gamma[2];
};

}  // namespace osp
}  // namespace vsl
