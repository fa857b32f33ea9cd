// How the KT-40/KT-70 layer makes an image raster from a record or a geometry: lines are always
// padded to 4 bytes in pixel order, and a record without a line length is never taken as a raw
// buffer of its data size.
#pragma once
#include <cstdint>

#include "qel_image_raster.h"

namespace vsl {
namespace osp {

// Fails, leaving the raster untouched, for a record of another size or an empty geometry. A
// record without a line length gets 4-byte padded lines in pixel order; a zero or overflowing
// line length then fails too (the raster is left as it was).
bool CreateImage(CQelImageRaster& raster, const QELIMAGEINFO& info);
// 1, 8, 12, 16 bits per pixel make one sample, 24, 36, 48 three; any other value fails.
bool CreateImage(CQelImageRaster& raster, int32_t width, int32_t height, int32_t bitsPerPixel);

}  // namespace osp
}  // namespace vsl
