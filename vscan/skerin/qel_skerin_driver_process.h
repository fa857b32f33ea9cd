// The KT-S1's driver process: the shared driver process with the per-document results the
// KT-S1 delivers beside its images. The MICR waveform arrives as samples of four bytes and is
// kept as three planes; READ of MICR data runs the MICR engine over the waveform and the front
// image; slant and outline are placed on the resampled image.
#pragma once
#include "qel_driver_process.h"
#include "qel_filter.h"

namespace vsl {

class CQelSkerinDriverProcess : public CQelResultDriverProcess {
 public:
  // The filter is owned (it resamples in resampling mode).
  CQelSkerinDriverProcess(CQelQueue* inQueue, CQelSetting& setting, CQelRequestSenseData& sense, CQelFilter* filter,
                          const char* moduleTitle);

 protected:
  void KeepMicrWaveform(rst::CQelRaster& payload, rst::CQelRaster& held) override;
  bool SlantRelativeToTop() override;
  int64_t OutlineYOffset(unsigned s, int64_t d, int64_t unit) override;
  const char* Name() const override { return "CQelSkerinDriverProcess"; }
  const QelMocrEdition& MocrEdition() const override { return kMocrSkerin; }
};

}  // namespace vsl
