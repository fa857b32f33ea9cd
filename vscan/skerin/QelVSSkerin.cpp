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

bool DestroyVirtualScanner() {
  CQelVSSkerin* layer = GetVirtualScanner();
  if (!layer) return false;
  layer->Terminate();
  g_layer.store(nullptr);
  delete layer;
  return true;
}

}  // namespace vsl
