// The binarizers: 8-bit grey to a 1-bit image whose set bits are black (min-is-white). Each
// builds its 1-bit target and the image takes it over on success.
#pragma once
#include "image_filter.h"

class CBinalizeFilter : public CImageFilterClass {
 public:
  CBinalizeFilter();
  // Creates the 1-bit target (lines padded to 32 bits, line order, the image's resolution),
  // runs IpFuncEx and, on 0, lets the image take the target over. 26 without memory.
  int IpFunc(CImage& image) override;
  // The simple threshold: a sample below the first threshold gives a set bit.
  virtual int IpFuncEx(CImage& target, CImage& source);

  void SetThreshold(int32_t threshold) { m_record.threshold1 = threshold; }
  int32_t GetThreshold() const { return m_record.threshold1; }
  void SetBrightness(int32_t brightness) { m_brightness = brightness; }
  void SetSmoothing(bool on) { m_smoothing = on; }
  const BINALIZE_RECORD& GetRecord() const { return m_record; }

 protected:
  BINALIZE_RECORD m_record;
  int32_t m_brightness = 0;
  bool m_smoothing = false;
};

class CBinalizeSimple : public CBinalizeFilter {};

// The binarizers that run the image-processing library's BinalizeRectEx in their mode.
class CRizurBinalizeFilter : public CBinalizeFilter {
 protected:
  explicit CRizurBinalizeFilter(int32_t mode);
  // BinalizeRectEx(target, source, record), then ReleaseBinalizeHandle when bound.
  int RunEngine(CImage& target, CImage& source);

  CFilterEngine m_rizur{RIZUR_LIBRARY};
  PFN_BinalizeRectEx m_binalize = nullptr;
  PFN_ReleaseBinalizeHandle m_release = nullptr;
};

class CBinalizeED : public CRizurBinalizeFilter {
 public:
  CBinalizeED() : CRizurBinalizeFilter(1) {}
  // Threshold 128 runs the engine on the source; another threshold on a copy lightened by
  // 128 - threshold, both thresholds then 128.
  int IpFuncEx(CImage& target, CImage& source) override;
};

class CBinalizeTkBkg : public CRizurBinalizeFilter {
 public:
  CBinalizeTkBkg() : CRizurBinalizeFilter(7) {}
  int IpFuncEx(CImage& target, CImage& source) override;
};

class CBinalizeSobelEdge : public CRizurBinalizeFilter {
 public:
  CBinalizeSobelEdge() : CRizurBinalizeFilter(9) {}
  int IpFuncEx(CImage& target, CImage& source) override;
  // 128 or 160 (0: 128).
  void SetEdgeThreshold(int32_t value) { m_edgeThreshold = value; }

 private:
  int32_t m_edgeThreshold = 0;
};

class CBinalizeNIT : public CBinalizeFilter {
 public:
  int IpFuncEx(CImage& target, CImage& source) override;
  // A 256-entry histogram to use in place of the image's own (not owned; null for none).
  void SetHistogram(const uint32_t* histogram) { m_histogram = histogram; }
  // The threshold from a slice and a brightness, limited to 10..245.
  static int32_t ThresholdOf(int32_t slice, int32_t brightness);
  // The histogram of an 8-bit one-sample image less a 5 mm margin on each side (zero for others).
  static void MarginHistogram(const CImage& image, uint32_t* histogram);

 private:
  CFilterEngine m_engine{NIT_LIBRARY};
  PFN_nit_mode m_mode = nullptr;
  PFN_nit_core m_core = nullptr;
  const uint32_t* m_histogram = nullptr;
};

class CBinalizeATE : public CBinalizeFilter {
 public:
  int IpFuncEx(CImage& target, CImage& source) override;
  void SetGamma(float gamma) { m_gamma = gamma; }
  static int32_t LevelOf(int32_t brightness);

 private:
  CFilterEngine m_engine{ATE_LIBRARY};
  PFN_Table_Bina_Ex m_table = nullptr;
  float m_gamma = 2.2f;
};

class CBinalizeCC : public CBinalizeFilter {
 public:
  ~CBinalizeCC() override;
  int IpFuncEx(CImage& target, CImage& source) override;
  // The process id of the companion program the driver keeps, 0 when none is running.
  static DWORD CompanionProcessId();

 private:
  void Bind();
  void End();

  CFilterEngine m_engine{TRSL_LIBRARY};
  PFN_StartTRSLJOB32 m_start = nullptr;
  PFN_SetTRSLParameter32 m_set = nullptr;
  PFN_TRSLBinarize32 m_binarize = nullptr;
  PFN_EndTRSLJOB32 m_end = nullptr;
  PFN_TRSLVersion32 m_version = nullptr;
};

// Packs one line: bit x set when sample x is below the threshold; unused bits 0.
void ThresholdLine(const uint8_t* samples, uint8_t* bits, int32_t width, int32_t threshold);
