// The KT-40/KT-70 layer's driver processes: the older edition's two-sided driver process that
// answers the driver's image, size and margin reads, and the model's process that adds the MICR
// waveform, imprinted string, thickness, slant and outline results of each document. Neither has
// a thread: every read pumps the process's input queue on the caller's thread.
#pragma once
#include <cstdint>

#include "qel_msg.h"
#include "qel_older_filter.h"
#include "qel_process.h"
#include "qel_setting.h"
#include "qel_driver_process.h"
#include "qel_store_image.h"
#include "registry_key.h"

namespace vsl {
namespace osp {

// The message numbers of this edition (traces): 0 ABORT ... 4 IMAGE_DONE, 5 NEXT_INFORMATION,
// 6 NEXT_PAGE, 7 BATCH_DONE, 8 ERROR, 9 TAG_LONG ... 12 TAG_POINTER, 13 TAG_RASTER, 14 SEMAPHORE;
// -1 for the types this edition does not have (IMAGES, DOC_DONE).
int OlderMessageNumber(int type);

using vsl::PumpOnce;
using vsl::QelNotifyFn;

// The older edition's driver process: two sides, the back resampled whole, the size records
// dropped at the end of each image (the shared driver process in that form).
class CQelDriverProcess : public vsl::CQelDriverProcess {
 public:
  // `sense` is the layer's driver sense buffer; the resampling filter is owned.
  CQelDriverProcess(CQelQueue* inQueue, CQelSetting& setting, CQelRequestSenseData& sense,
                    CQelFilter* resamplingFilter = nullptr, const char* moduleTitle = kModuleTitle);
};

// The KT-40/KT-70's process with the per-document results.
class CQelOsprinDriverProcess : public vsl::CQelResultDriverProcess {
 public:
  CQelOsprinDriverProcess(CQelQueue* inQueue, CQelSetting& setting, CQelRequestSenseData& sense,
                          CQelFilter* resamplingFilter = nullptr, const char* moduleTitle = kModuleTitle);

 protected:
  const char* Name() const override { return "CQelOsprinDriverProcess"; }
};

}  // namespace osp
}  // namespace vsl
