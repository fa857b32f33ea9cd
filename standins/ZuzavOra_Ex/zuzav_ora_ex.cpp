// The table binarizer: an adaptive threshold against the mean of a 25 x 25 window. A sample is
// dark when it lies below mean - 10 + level / 2 (level 50 darkens, -50 lightens). The result
// has a set bit for every light sample (the caller inverts it). Returns the lines written, or a
// negative value for arguments that do not describe the images.
#include <cstdint>
#include <cstring>

#include "filter_engines.h"
#include "local_binarize.h"

extern "C" int KT_ENGINE_CALL Table_Bina_Ex(const uint8_t* source, int32_t sourceBytesPerLine, int32_t sourceLines,
                                             int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* target,
                                             int32_t targetSize, int32_t targetBytesPerLine, int32_t level) {
  if (!source || !target || width <= 0 || height <= 0 || x < 0 || y < 0) return -1;
  if (int64_t(x) + width > sourceBytesPerLine || int64_t(y) + height > sourceLines) return -1;
  if (targetBytesPerLine < (width + 7) / 8 || int64_t(targetBytesPerLine) * height > targetSize) return -2;
  kt_standin::View s = kt_standin::RawView(source + ptrdiff_t(y) * sourceBytesPerLine + x, width, height,
                                           sourceBytesPerLine, 8);
  kt_standin::View t = kt_standin::RawView(target, width, height, targetBytesPerLine, 1);
  kt_standin::TableBits(s, t, level);
  return height;
}
