// The deskew engine. rm_slant finds the document on the dark backdrop, estimates its skew from
// the projection profiles of its edges, and writes it upright into the target with its top-left
// corner at (0, 0); the rest of the target is left as the caller prepared it. The mode is the
// bits per pixel (1, 8, 24 in pixel order) or 124 (24 bits in line order, bytes per line being
// one plane's). The last result is kept for the queries.
//   rms_modeset: -1 resets, 4 bi-level pages, 5 multi-level pages (other values are refused)
//   method: the number of document samples a line or column needs to count (0: 4), at most an
//           eighth of the page's smaller side
#include <algorithm>
#include <cmath>
#include <mutex>

#include "filter_engines.h"
#include "deskew.h"

namespace {

std::mutex g_lock;
int32_t g_mode = -1;
SKEW_INFO g_last{};

}  // namespace

extern "C" int KT_ENGINE_CALL rms_modeset(int32_t mode) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (mode != -1 && mode != 4 && mode != 5) return -1;
  g_mode = mode;
  if (mode == -1) g_last = SKEW_INFO{};
  return 0;
}

extern "C" int KT_ENGINE_CALL rm_slant(const uint8_t* source, uint8_t* target, int32_t bytesPerLine, int32_t width,
                                        int32_t height, int32_t mode, int32_t method) {
  if (!source || !target || width <= 0 || height <= 0) return 1;
  const bool lineOrder = mode == 124;
  const int32_t bits = lineOrder ? 24 : mode;
  if (bits != 1 && bits != 8 && bits != 24) return 2;
  const int32_t need = bits == 1 ? (width + 7) / 8 : (bits == 8 || lineOrder ? width : 3 * width);
  if (bytesPerLine < need) return 3;
  kt_standin::View s = kt_standin::RawView(source, width, height, bytesPerLine, bits, lineOrder);
  kt_standin::View t = kt_standin::RawView(target, width, height, bytesPerLine, bits, lineOrder);
  const int32_t minimum = std::min(method > 0 ? method : 4, std::max(1, std::min(width, height) / 8));
  const kt_standin::Deskewed d = kt_standin::Deskew(s, t, minimum);
  if (d.status != 0) return d.status;
  const double skew = d.skew;
  const kt_standin::Box box = d.box;
  std::lock_guard<std::mutex> hold(g_lock);
  g_last.slant = skew;
  g_last.x = box.x;
  g_last.y = box.y;
  g_last.width = box.width;
  g_last.height = box.height;
  return 0;
}

extern "C" double KT_ENGINE_CALL get_slant(void) {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_last.slant;
}

extern "C" int KT_ENGINE_CALL rms_getwidth(void) {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_last.width;
}

extern "C" int KT_ENGINE_CALL rms_getheight(void) {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_last.height;
}

extern "C" int KT_ENGINE_CALL rms_getinfo(SKEW_INFO* info) {
  if (!info) return -1;
  std::lock_guard<std::mutex> hold(g_lock);
  *info = g_last;
  return 0;
}
