// The twelve entry points of the KT-40/KT-70 layer library, and its load and unload.
#include "LayerExports.h"
#include "QelVSOsprin.h"

namespace vsl {
CQelVS* LayerObject() { return GetOsprinScanner(); }
bool DestroyLayerObject() { return DestroyOsprinScanner(); }
const QelEdition& LayerEdition() { return kEditionOsprin; }
}  // namespace vsl
