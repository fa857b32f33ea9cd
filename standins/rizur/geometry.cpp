// Clipping and the document's extent on a dark backdrop.
//   ClipView          copies the record's rectangle of the source into the target (same format);
//                     parts outside the source become 0
//   DetectWidth       bounding box of the lines and columns holding more than `slice` document
//                     samples (samples at or above threshold1; 0 picks the image's own split)
//   DetectLinesWidth  the lines whose longest document run exceeds the slice, and the span of
//                     those runs (threshold2, else threshold1)
//   DetectSideEdge    the first and last columns holding document samples in an eighth of the lines
#include <algorithm>
#include <cstring>

#include "rizur.h"

using kt_standin::View;

namespace {

const int32_t kDefaultSlice = 4;

int32_t SliceOf(const SIZE_DETECT_RECORD* r) { return r->slice > 0 ? r->slice : kDefaultSlice; }

}  // namespace

RIZUR_API ClipView(QELIMAGEINFO* target, QELIMAGEINFO* source, CLIP_RECORD* record) {
  kt_standin::EngineEntry clock;
  using namespace rizur;
  View t, s;
  if (!ViewOf(target, t) || !ViewOf(source, s)) return RIZUR_BAD_IMAGE;
  if (t.bps != s.bps || t.spp != s.spp || t.lineOrder != s.lineOrder) return Fail(RIZUR_BAD_IMAGE);
  if (!record || record->cbSize < sizeof(CLIP_RECORD)) return Fail(RIZUR_BAD_RECORD);
  const int32_t planes = t.lineOrder ? 3 : 1, bytesPerPixel = (s.spp == 3 && !s.lineOrder) ? 3 : 1;
  for (int32_t y = 0; y < t.height; ++y) {
    uint8_t* out = t.Line(y);
    std::memset(out, 0, size_t(t.stride));
    const int64_t sy = int64_t(record->y) + y;
    if (sy < 0 || sy >= s.height) continue;
    const uint8_t* in = s.Line(int32_t(sy));
    for (int32_t p = 0; p < planes; ++p) {
      uint8_t* o = out + ptrdiff_t(p) * t.sync;
      const uint8_t* i = in + ptrdiff_t(p) * s.sync;
      for (int32_t x = 0; x < t.width; ++x) {
        const int64_t sx = int64_t(record->x) + x;
        if (sx < 0 || sx >= s.width) continue;
        if (s.bps == 1)
          kt_standin::SetBit(o, x, kt_standin::GetBit(i, int32_t(sx)));
        else
          std::memcpy(o + ptrdiff_t(x) * bytesPerPixel, i + sx * bytesPerPixel, size_t(bytesPerPixel));
      }
    }
  }
  return RIZUR_OK;
}

RIZUR_API DetectWidth(QELIMAGEINFO* image, SIZE_DETECT_RECORD* record) {
  kt_standin::EngineEntry clock;
  using namespace rizur;
  View v;
  if (!ViewOf(image, v)) return 0;
  if (!record || record->cbSize < sizeof(SIZE_DETECT_RECORD)) {
    Fail(RIZUR_BAD_RECORD);
    return 0;
  }
  kt_standin::Box b = kt_standin::MaskBounds(kt_standin::DocumentMask(v, record->threshold1), SliceOf(record));
  record->x = b.x;
  record->y = b.y;
  record->width = b.width;
  record->height = b.height;
  return 1;
}

RIZUR_API DetectLinesWidth(QELIMAGEINFO* image, SIZE_DETECT_RECORD* record) {
  kt_standin::EngineEntry clock;
  using namespace rizur;
  View v;
  if (!ViewOf(image, v)) return 0;
  if (!record || record->cbSize < sizeof(SIZE_DETECT_RECORD)) {
    Fail(RIZUR_BAD_RECORD);
    return 0;
  }
  kt_standin::Mask m =
      kt_standin::DocumentMask(v, record->threshold2 > 0 ? record->threshold2 : record->threshold1);
  const int32_t slice = SliceOf(record);
  int32_t x0 = m.width, x1 = -1, y0 = -1, y1 = -1;
  for (int32_t y = 0; y < m.height; ++y) {
    int32_t bestStart = 0, bestLength = 0, start = 0;
    for (int32_t x = 0; x <= m.width; ++x) {
      bool on = x < m.width && m.At(x, y);
      if (!on) {
        if (x - start > bestLength) {
          bestLength = x - start;
          bestStart = start;
        }
        start = x + 1;
      }
    }
    if (bestLength <= slice) continue;
    if (y0 < 0) y0 = y;
    y1 = y;
    x0 = std::min(x0, bestStart);
    x1 = std::max(x1, bestStart + bestLength - 1);
  }
  record->x = record->y = record->width = record->height = 0;
  if (y0 >= 0) {
    record->x = x0;
    record->y = y0;
    record->width = x1 - x0 + 1;
    record->height = y1 - y0 + 1;
  }
  return 1;
}

RIZUR_API DetectSideEdge(QELIMAGEINFO* image, SIDE_EDGE_RECORD* record) {
  kt_standin::EngineEntry clock;
  using namespace rizur;
  View v;
  if (!ViewOf(image, v)) return RIZUR_BAD_IMAGE;
  if (!record || record->cbSize < sizeof(SIDE_EDGE_RECORD)) return Fail(RIZUR_BAD_RECORD);
  kt_standin::Box b = kt_standin::MaskBounds(kt_standin::DocumentMask(v), std::max(1, v.height / 8));
  if (b.width <= 0) return Fail(RIZUR_NOT_FOUND);
  record->left = b.x;
  record->right = b.x + b.width - 1;
  record->top = b.y;
  record->bottom = b.y + b.height - 1;
  return RIZUR_OK;
}
