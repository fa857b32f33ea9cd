// The twelve entry points of the KT-40/KT-70 layer library, and its load and unload.
#include "layer_exports.h"
#include "qel_vs_osprin.h"

namespace vsl {
CQelVS* LayerObject() { return GetOsprinScanner(); }
bool DestroyLayerObject() { return DestroyOsprinScanner(); }
const QelEdition& LayerEdition() { return kEditionOsprin; }
}  // namespace vsl
