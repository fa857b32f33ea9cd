#include "QelVSSkerin.h"

#include <atomic>
#include <cstring>
#include <new>

namespace vsl {

namespace {
std::atomic<CQelVSSkerin*> g_layer{nullptr};
}

CQelVSSkerin* GetVirtualScanner() {
  CQelVSSkerin* layer = g_layer.load();
  if (layer) return layer;
  CQelVSSkerin* made = new (std::nothrow) CQelVSSkerin;
  if (!made) return nullptr;
  // Two first callers at once: one object wins, the other is dropped.
  if (!g_layer.compare_exchange_strong(layer, made)) {
    delete made;
    return layer;
  }
  return made;
}

CQelVSSkerin::~CQelVSSkerin() { StopPipeline(); }

bool CQelVSSkerin::ChangeSetWindow(CQelWindowData& window) {
  const bool ok = CQelVSPan::ChangeSetWindow(window);
  window.SetValue(WindowData::CompressionType, 0x80);
  window.SetValue(WindowData::CompressionArgument, 90);
  return ok;
}

bool CQelVSSkerin::PageDone() { return Push(new (std::nothrow) CQelMsg(QEL_MSG_DOC_DONE)); }

bool DestroyVirtualScanner() {
  CQelVSSkerin* layer = GetVirtualScanner();
  if (!layer) return false;
  layer->Terminate();
  g_layer.store(nullptr);
  delete layer;
  return true;
}

}  // namespace vsl
