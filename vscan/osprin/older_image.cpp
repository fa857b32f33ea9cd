/*
 * Creates rasters from a caller's image record or from a bare width, height and depth. The second
 * overload only fills a record and passes it to the first, so both go through the same checks.
 */
#include "older_image.h"

#include <cstring>

namespace vsl {
namespace osp {

bool CreateImage(CQelImageRaster& raster, const QELIMAGEINFO& info) {
  if (info.cbSize != QELIMAGEINFO_SIZE || info.lWidth < 1 || info.lHeight < 1) return false;
  QELIMAGEINFO taken = info;
  taken.lpImage = nullptr;
  if (taken.lSync == 0) {
    // Rounds a line up to whole 32-bit words: 10 pixels of 1 bit give 41 / 32 * 4 = 4 bytes.
    int64_t bits = int64_t(info.lBps) * info.lSpp * info.lWidth + 31;
    int64_t bytes = bits / 32 * 4;
    taken.dwRGBOrder = PIXEL_ORDER;
    if (bytes <= 0 || bytes > INT32_MAX) return false;
    taken.lSync = int32_t(bytes);
  }
  return raster.Create(taken);
}

bool CreateImage(CQelImageRaster& raster, int32_t width, int32_t height, int32_t bitsPerPixel) {
  QELIMAGEINFO info;
  // The zeroed lSync makes the other overload compute the line length.
  std::memset(&info, 0, sizeof info);
  info.cbSize = QELIMAGEINFO_SIZE;
  info.lWidth = width;
  info.lHeight = height;
  switch (bitsPerPixel) {
    case 1: case 8: case 12: case 16: info.lBps = bitsPerPixel; info.lSpp = 1; break;
    case 24: case 36: case 48: info.lBps = bitsPerPixel / 3; info.lSpp = 3; break;
    default: return false;
  }
  return CreateImage(raster, info);
}

}  // namespace osp
}  // namespace vsl
