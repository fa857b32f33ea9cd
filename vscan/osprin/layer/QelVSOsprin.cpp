#include "QelVSOsprin.h"

#include <atomic>
#include <new>

#include "QelProcess.h"

namespace vsl {

namespace {
std::atomic<CQelVSOsprin*> g_layer{nullptr};
}

CQelVSOsprin* GetOsprinScanner() {
  CQelVSOsprin* layer = g_layer.load();
  if (layer) return layer;
  CQelVSOsprin* made = new (std::nothrow) CQelVSOsprin;
  if (!made) return nullptr;
  // Two first callers at once: one object wins, the other is dropped.
  if (!g_layer.compare_exchange_strong(layer, made)) {
    delete made;
    return layer;
  }
  return made;
}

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

bool DestroyOsprinScanner() {
  CQelVSOsprin* layer = GetOsprinScanner();
  if (!layer) return false;
  // The scan and edit threads end (and are joined) before the object goes.
  layer->Terminate();
  g_layer.store(nullptr);
  delete layer;
  return true;
}

}  // namespace vsl
