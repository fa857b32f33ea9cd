// Test images of the layers' tests: a raster holding exactly the given bytes, and its bytes back.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "qel_image_raster.h"

namespace vsl_test {

// A `width` x `height` image of `bps` bits per sample and `spp` samples, lines of `sync` bytes
// (planes one after another in line order when `order` says so), at `dpi` both ways; false when
// the raster is refused or its size is not the size of `bytes`.
inline bool MakeRaster(vsl::CQelImageRaster& r, int32_t width, int32_t height, int32_t sync, int32_t bps, int32_t spp,
                       uint32_t order, const std::vector<uint8_t>& bytes, int32_t dpi = 200) {
  QELIMAGEINFO info;
  std::memset(&info, 0, sizeof info);
  info.cbSize = QELIMAGEINFO_SIZE;
  info.lWidth = width;
  info.lHeight = height;
  info.lSync = sync;
  info.lBps = bps;
  info.lSpp = spp;
  info.dwRGBOrder = order;
  info.lXResolution = info.lYResolution = dpi;
  if (!r.Create(info)) return false;
  if (r.GetSize() != bytes.size()) return false;
  if (!bytes.empty()) std::memcpy(r.GetPtr(), bytes.data(), bytes.size());
  return true;
}

inline std::vector<uint8_t> RasterBytes(vsl::CQelImageRaster& r) {
  const uint8_t* p = r.GetPtr();
  return p && r.GetSize() ? std::vector<uint8_t>(p, p + r.GetSize()) : std::vector<uint8_t>();
}

}  // namespace vsl_test
