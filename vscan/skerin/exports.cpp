// The twelve entry points of the KT-S1 layer library, and its load and unload.
#include "layer_exports.h"
#include "qel_vs_skerin.h"

namespace vsl {
CQelVS* LayerObject() { return GetVirtualScanner(); }
bool DestroyLayerObject() { return DestroyVirtualScanner(); }
const QelEdition& LayerEdition() { return kEditionSkerin; }
}  // namespace vsl
