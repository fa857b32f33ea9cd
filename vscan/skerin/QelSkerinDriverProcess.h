// The KT-S1's driver process: the shared driver process with the per-document results the
// KT-S1 delivers beside its images. The MICR waveform arrives as samples of four bytes and is
// kept as three planes; READ of MICR data runs the MICR engine over the waveform and the front
// image; slant and outline are placed on the resampled image.
#pragma once
#include "QelDriverProcess.h"
#include "QelFilter.h"

namespace vsl {

class CQelSkerinDriverProcess : public CQelResultDriverProcess {
 public:
  // The filter is owned (it resamples in resampling mode).
  CQelSkerinDriverProcess(CQelQueue* inQueue, CQelSetting& setting, CQelRequestSenseData& sense, CQelFilter* filter,
                          const char* moduleTitle);

  // READ 0x86 qualifiers 0 to 3: the code line record (289 bytes, or 76 in the short form).
  virtual int ReadMicrData(void* buffer, uint32_t length);

 protected:
  void KeepMicrWaveform(rst::CQelRaster& payload, rst::CQelRaster& held) override;
  bool SlantRelativeToTop() override;
  int64_t OutlineYOffset(unsigned s, int64_t d, int64_t unit) override;
  const char* Name() const override { return "CQelSkerinDriverProcess"; }
  // Decodes the held waveform and front image into the caller's record; 0 or a result code.
  virtual int DecodeMicr(void* buffer, uint32_t length);
};

}  // namespace vsl
