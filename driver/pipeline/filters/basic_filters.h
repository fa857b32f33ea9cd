// Smoothing, the 4-bit grey conversion and the clean-up of bi-level images.
#pragma once
#include "image_filter.h"

class CSmoothingFilter : public virtual CImageFilterClass {
 public:
  // The 3 x 3 weighted mean (1 2 1 / 2 4 2 / 1 2 1, sum / 16) of every inner pixel of an 8-bit
  // one-sample image taller than the kernel; border pixels stay. Other images: 0, unchanged.
  int IpFunc(CImage& image) override;

 private:
  int32_t m_kernel = 3;
};

class CGray4BitExchangeFilter : public CImageFilterClass {
 public:
  // 8-bit one-sample to 4 bits (the high nibbles, first pixel in the high half); 26 without
  // memory, 1000 for another image.
  int IpFunc(CImage& image) override;
};

class CBinFilter : public CImageFilterClass {
 public:
  CBinFilter();
  void SetNotchErase(bool on) { m_notch = on; }
  void SetDotErase(bool on) { m_dot = on; }
  void SetThinLineCut(bool on) { m_thinLine = on; }
  // 1-bit images only (others: 0, unchanged): the library's BinFilter with the options' mode.
  int IpFunc(CImage& image) override;

 private:
  CFilterEngine m_rizur{RIZUR_LIBRARY};
  PFN_BinFilter m_binFilter = nullptr;
  BINFILTER_RECORD m_record;
  bool m_notch = false, m_dot = false, m_thinLine = false;
};

// One line of the 3 x 3 smoothing: out[x] for 0 < x < width - 1 from lines above, at and below.
void SmoothLine(const uint8_t* up, const uint8_t* at, const uint8_t* down, uint8_t* out, int32_t width);
