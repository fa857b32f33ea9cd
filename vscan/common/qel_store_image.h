// The image a driver process hands out by READ: an image raster with a completion flag that drops
// when a read empties it while asking for a length other than what it held.
#pragma once
#include "qel_image_raster.h"

namespace vsl {

class CQelStoreImage : public CQelImageRaster {
 public:
  size_t ReadAndRelease(void* dst, size_t n) override {
    size_t before = GetSize();
    size_t got = CQelImageRaster::ReadAndRelease(dst, n);
    if (GetSize() == 0 && before != n) complete = false;
    return got;
  }
  bool IsImageComplete() const { return complete; }
  void SetComplete() { complete = true; }
  void ClearComplete() { complete = false; }
  // Not complete, then emptied; the result of emptying.
  bool Clear() {
    complete = false;
    return SetSize(0);
  }

  bool complete = false;
};

}  // namespace vsl
