// The layer's image filters: the device's image pieces become the images of the driver's
// windows, one piece at a time and per side. CQelFilter runs the normal chain (cut-out,
// resolution, colour drop-out and emphasis, grey, size detection, gamma, edge emphasis,
// binarisation); CQelPanFilter adds what every panel model needs before it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "qel_cut_out.h"
#include "qel_image_raster.h"
#include "qel_msg.h"
#include "qel_reg_util.h"
#include "qel_skerin_res_con.h"
#include "qel_riz_ur.h"
#include "qel_results.h"
#include "qel_setting.h"

namespace vsl {

enum QelImageStatus { FIRST_IMAGE = 0, MIDLE_IMAGE = 1, LAST_IMAGE = 2, COMPLETE_IMAGE = 3 };
const char* ImageStatusName(int status);

// Result codes of the resampling calls.
enum { kFilterInvalid = QEL_INVALID, kFilterChainFailed = QEL_NO_MEMORY };

class CQelFilter {
 public:
  typedef CQelImageRaster Image;
  // `moduleTitle` names the layer's registry key (its "\Filter" subkey holds the switches).
  explicit CQelFilter(CQelSetting& setting, const char* moduleTitle = "QelVSSkerin");
  virtual ~CQelFilter() = default;
  CQelFilter(const CQelFilter&) = delete;
  CQelFilter& operator=(const CQelFilter&) = delete;

  virtual bool Separate(Image& image, Image& second);
  virtual bool ResetPage();
  virtual bool PreFilterBothSide(Image& front, Image& back, int status);
  virtual bool GetFourPointResult(OUTLINE_POINT* leftTop, OUTLINE_POINT* rightTop, OUTLINE_POINT* leftBottom,
                                  OUTLINE_POINT* rightBottom, OUTLINE_POINT* slant, int side);
  virtual bool GetOutlineResult(OUTLINE_POINT* points, int32_t* count, int side);
  virtual bool SetupResampling(Image& stored);
  virtual bool SpecialFilter(Image& image, int status, int side) = 0;
  virtual bool NormalFilter(Image& image, int status, int side);
  virtual bool CutOut(Image& image, int status, int source, int target, int side);
  virtual bool ColorToGray(Image& image, int status, int source, int target, int side);
  virtual bool GrayToBinary(Image& image, int status, int source, int target, int side);
  virtual bool GRC(Image& image, int status, int source, int target, int side);
  virtual bool Edge(Image& image, int status, int source, int target, int side);
  virtual bool DropOutColor(Image& image, int status, int source, int target, int side);
  virtual bool EmphasisColor(Image& image, int status, int source, int target, int side);
  virtual bool ResolutionConvert(Image& image, int status, int source, int target, int side);
  virtual bool DetectSize(Image& image, int status, int source, int target, int side);
  virtual bool InternalGamma(Image& image, int status, int source, int target, int side);
  virtual bool PackLines(Image& image, int status, int source, int target, int side);
  virtual bool InvertBilevel(Image& image, int status, int source, int target, int side);
  virtual bool CustomGamma(Image& image, int side);
  virtual bool CustomColorDropOut(Image& image, int side);
  virtual bool CustomColorEmphasis(Image& image, int side);
  virtual int GetDetectSide(int side);
  virtual uint8_t BrightnessToThreshold(uint8_t brightness);

  // The edit process's entry: special steps, the raw-image dump, the normal chain.
  bool Filter(Image& image, int status, int side);
  bool raw_NormalFilter(Image& image, int status, int source, int target, int side);
  // A whole stored image resampled into `output` (the stored image is left as it was); 0 or a
  // layer result code.
  int Resample(Image& output, Image& stored);
  int Resample(Image& image, int status, int side);
  bool GetAutoSizeResult(int32_t* x, int32_t* y, int32_t* width, int32_t* length, int side);

  // The layer's error notification, called with -4997 when a resampling chain fails.
  void SetErrorNotify(void (*notify)(int code, void* context), void* context) {
    m_notify = notify;
    m_notifyContext = context;
  }
  void SetTopOffset(int side, int32_t units) { m_topOffset[side ? 1 : 0] = units; }
  CQelSetting& Setting() { return m_setting; }
  const CQelRegUtil& Registry() const { return m_registry; }
  CQelResCon* Converter(int side) { return m_resCon[Index(side)].Ptr(); }
  CQelCutOut* CutOutOf(int side) { return m_cutOut[Index(side)].Ptr(); }

 protected:
  static unsigned Index(int side) { return side < 0 || side > 2 ? 0u : unsigned(side); }
  static unsigned WindowSide(int side) { return side < 0 || side > 2 ? 0u : unsigned(side); }
  // A value under the filter key (opened once, when the filter is built), or the default. Each
  // value is read once a page: ResetPage (and the start of a resampling) forgets them.
  DWORD Switch(const char* name, DWORD defaultValue = 0) const;
  void ForgetSwitches() const { m_switches.clear(); }
  void RawImageDump(Image& image, int status, int side);
  // The head distance in lines at the front window's Y resolution of a set; 0 while the device's
  // read data that give it are missing.
  int64_t HeadDistance(unsigned set);
  // Makes a converter for the piece and the two sizes; false when any step fails.
  bool MakeConverter(CQelAutoPtr<CQelResCon>& slot, const Image& piece, int64_t targetWidth, int64_t sourceWidth,
                     int64_t targetLines, int64_t sourceLines);

  CQelRegUtil m_registry;
  mutable CRegistryKey m_filterKey;
  bool m_keyOpen = false;
  struct SwitchValue {
    std::string name;
    DWORD value;
  };
  mutable std::vector<SwitchValue> m_switches;
  CQelSetting& m_setting;
  int32_t m_topOffset[2] = {0, 0};
  CQelAutoPtr<CQelBinalize> m_binalize[3];
  CQelAutoPtr<CQelEdge> m_edge[3];
  CQelAutoPtr<CQelDetectSize> m_detectSize[3];
  CQelAutoPtr<CQelResCon> m_resCon[3];
  CQelAutoPtr<CQelCutOut> m_cutOut[3];
  Image m_rawImage[2];

 private:
  void (*m_notify)(int, void*) = nullptr;
  void* m_notifyContext = nullptr;
};

class CQelPanFilter : public CQelFilter {
 public:
  using CQelFilter::CQelFilter;

  bool ResetPage() override;
  bool SpecialFilter(Image& image, int status, int side) override;
  bool InternalGamma(Image& image, int status, int source, int target, int side) override;
  virtual bool CutOff(Image& image, int status, int source, int target, int side);
  virtual bool CenterWidth(Image& image, int status, int source, int target, int side);

 protected:
  int32_t m_cutOffCount = 0;
  int32_t m_lengthCount = 0;
  CQelAutoPtr<CQelGamma> m_gamma[2];
};

}  // namespace vsl
