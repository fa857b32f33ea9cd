// The one layer object of a process, of the layer class `Layer`: made on first use by any entry
// point (by whichever first caller wins when two come at once) and deleted on request.
#pragma once
#include <atomic>
#include <new>

namespace vsl {

template <class Layer>
class QelLayerInstance {
 public:
  // The object, created when missing (null when it cannot be made).
  static Layer* Get() {
    Layer* layer = s_layer.load();
    if (layer) return layer;
    Layer* made = new (std::nothrow) Layer;
    if (!made) return nullptr;
    // Two first callers at once: one object wins, the other is dropped.
    if (!s_layer.compare_exchange_strong(layer, made)) {
      delete made;
      return layer;
    }
    return made;
  }

  // Gets the object (making one when there is none), ends it with Terminate (its threads are
  // joined before it goes) and deletes it; false only when no object could be made.
  static bool Destroy() {
    Layer* layer = Get();
    if (!layer) return false;
    layer->Terminate();
    s_layer.store(nullptr);
    delete layer;
    return true;
  }

 private:
  static inline std::atomic<Layer*> s_layer{nullptr};
};

}  // namespace vsl
