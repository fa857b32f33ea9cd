// The raster's storages in the fuzzing tree: memory only (the file storage needs the system).
#include <new>

#include "qel_raster.h"

namespace vsl {
namespace rst {

CQelBufferBase* NewStorage(int type) {
  switch (type) {
    case kStorageNone:
    case kStorageVector: return new (std::nothrow) CQelVectorBuffer;
    case kStorageList: return new (std::nothrow) CQelListBuffer;
    default: return nullptr;
  }
}

}  // namespace rst
}  // namespace vsl
