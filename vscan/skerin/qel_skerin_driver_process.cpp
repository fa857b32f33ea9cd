#include "qel_skerin_driver_process.h"

#include <cstring>
#include <stdexcept>

#include "qel_trace.h"
#include "qel_results.h"

namespace vsl {

CQelSkerinDriverProcess::CQelSkerinDriverProcess(CQelQueue* in, CQelSetting& s, CQelRequestSenseData& sense,
                                                 CQelFilter* filter, const char* moduleTitle)
    : CQelResultDriverProcess(in, s, sense, filter ? new CQelResamplerOf<CQelFilter>(filter) : nullptr,
                              kDriverProcessSkerin, moduleTitle) {}

// n samples of four bytes: byte 0 of every sample, then byte 1, then byte 2; byte 3 is dropped.
void CQelSkerinDriverProcess::KeepMicrWaveform(rst::CQelRaster& payload, rst::CQelRaster& held) {
  const size_t n = payload.GetSize() / 4;
  if (!held.SetSize(3 * n)) throw QEL_NO_MEMORY;
  if (n == 0) return;
  const uint8_t* in = payload.GetPtr();
  uint8_t* out = held.GetPtr();
  if (!in || !out) throw QEL_NO_MEMORY;
  for (size_t i = 0; i < n; ++i) {
    out[i] = in[4 * i];
    out[n + i] = in[4 * i + 1];
    out[2 * n + i] = in[4 * i + 2];
  }
}

bool CQelSkerinDriverProcess::SlantRelativeToTop() {
  try {
    return !setting.IsLengthDetection(0);
  } catch (const std::out_of_range&) {
    return true;
  }
}

int64_t CQelSkerinDriverProcess::OutlineYOffset(unsigned s, int64_t d, int64_t unit) {
  bool sizing = false;
  try {
    sizing = setting.IsLengthDetection(0);
  } catch (const std::out_of_range&) {
  }
  // With length detection the outline is found in the picture of the device's window (set 1),
  // which starts at the document's edge whatever Y the driver asked for.
  if (sizing) return setting.GetYOffsetDifference(1, 2, s, d);
  return -setting.GetTopLines(2, s) - d * MarginTop() / unit;
}

}  // namespace vsl
