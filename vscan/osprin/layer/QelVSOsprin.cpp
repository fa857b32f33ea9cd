/*
 * Creates and destroys the layer object and runs its relay between the scan and extracted queues.
 */
#include "QelVSOsprin.h"

#include "QelLayerInstance.h"
#include "QelProcess.h"

namespace vsl {

CQelVSOsprin* GetOsprinScanner() { return QelLayerInstance<CQelVSOsprin>::Get(); }

// Threads must end while the members and overrides of this class still exist.
CQelVSOsprin::~CQelVSOsprin() { StopPipeline(); }

bool CQelVSOsprin::ReadInquiryEx() {
  if (CQelVSPan::ReadInquiryEx()) return true;
  m_setting.inquiryEx[1].Clear();
  return false;
}

void CQelVSOsprin::ExtractImageThread() {
  CQelProcess relay(&m_qScanImage, &m_qExtractedImage);
  relay.Run();
}

bool DestroyOsprinScanner() { return QelLayerInstance<CQelVSOsprin>::Destroy(); }

}  // namespace vsl
