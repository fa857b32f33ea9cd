/*
 * Ties the KT-S1 layer object to the process-wide instance holder, adds picture compression to its
 * device windows and reports each finished page as a finished document.
 */
#include "QelVSSkerin.h"

#include <new>

#include "QelLayerInstance.h"

namespace vsl {

CQelVSSkerin* GetVirtualScanner() { return QelLayerInstance<CQelVSSkerin>::Get(); }

// Stopped here because, once the base destructor runs, virtual calls no longer reach this class's
// overrides.
CQelVSSkerin::~CQelVSSkerin() { StopPipeline(); }

bool CQelVSSkerin::ChangeSetWindow(CQelWindowData& window) {
  const bool ok = CQelVSPan::ChangeSetWindow(window);
  window.SetValue(WindowData::CompressionType, 0x80);
  window.SetValue(WindowData::CompressionArgument, 90);
  return ok;
}

bool CQelVSSkerin::PageDone() { return Push(new (std::nothrow) CQelMsg(QEL_MSG_DOC_DONE)); }

bool DestroyVirtualScanner() { return QelLayerInstance<CQelVSSkerin>::Destroy(); }

}  // namespace vsl
