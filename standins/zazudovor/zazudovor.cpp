// The rotation engine.
//   fnZazUdovor     turns the source by -slant so that the source centre lands on the target
//                   centre (straightening a document skewed by slant)
//   fnGetPaperSize  the upright document's size from its corners: |right-top - left-top| by
//                   |left-bottom - left-top|
//   fnZazUdovor2    the four-point transform: the projective map of the paper rectangle at the
//                   target's top-left onto the four corners in the source
//   fnZazUdovor3    the same through the bilinear map of the corners
// Image blocks of 1, 8 or 24 bits per pixel; 24-bit lines shorter than three bytes per pixel
// hold their three planes one after the other (line order). Target pixels that no source pixel
// reaches keep what the caller filled in.
#include <algorithm>
#include <cmath>

#include "filter_engines.h"
#include "imaging.h"

namespace {

bool BlockView(const IMAGE_BLOCK& b, int32_t bitsPerPixel, kt_standin::View& v) {
  if (!b.pixels || b.width <= 0 || b.height <= 0 || b.height > b.lines) return false;
  if (bitsPerPixel != 1 && bitsPerPixel != 8 && bitsPerPixel != 24) return false;
  bool lineOrder = bitsPerPixel == 24 && b.bytesPerLine < 3 * b.width;
  int32_t need = bitsPerPixel == 1 ? (b.width + 7) / 8 : (bitsPerPixel == 8 || lineOrder ? b.width : 3 * b.width);
  if (b.bytesPerLine < need) return false;
  v = kt_standin::RawView(b.pixels, b.width, b.height, b.bytesPerLine, bitsPerPixel, lineOrder);
  return true;
}

// Solves the 8 x 8 system a x = b by elimination with pivoting; false when singular.
bool Solve8(double a[8][9]) {
  for (int c = 0; c < 8; ++c) {
    int p = c;
    for (int r = c + 1; r < 8; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
    if (std::fabs(a[p][c]) < 1e-12) return false;
    for (int k = 0; k < 9; ++k) std::swap(a[c][k], a[p][k]);
    for (int r = 0; r < 8; ++r) {
      if (r == c) continue;
      double f = a[r][c] / a[c][c];
      for (int k = c; k < 9; ++k) a[r][k] -= f * a[c][k];
    }
  }
  for (int r = 0; r < 8; ++r) a[r][8] /= a[r][r];
  return true;
}

bool FourPointViews(FOURPOINT_ENGINE_RECORD* r, kt_standin::View& s, kt_standin::View& t) {
  if (!r || r->cbSize < sizeof(FOURPOINT_ENGINE_RECORD)) return false;
  if (!BlockView(r->source, r->bitsPerPixel, s) || !BlockView(r->target, r->bitsPerPixel, t)) return false;
  if (r->paper.width <= 0 || r->paper.height <= 0) return false;
  t.width = std::min(t.width, r->paper.width);
  t.height = std::min(t.height, r->paper.height);
  return true;
}

}  // namespace

extern "C" int KT_ENGINE_CALL fnZazUdovor(ROTATION_RECORD* r) {
  if (!r || r->cbSize < sizeof(ROTATION_RECORD)) return -1;
  kt_standin::View s, t;
  if (!BlockView(r->source, r->bitsPerPixel, s) || !BlockView(r->target, r->bitsPerPixel, t)) return -2;
  if (!std::isfinite(r->slant)) return -3;
  double m[6];
  kt_standin::RotationMap(r->slant, r->sourceCentreX, r->sourceCentreY, r->targetCentreX, r->targetCentreY, m);
  kt_standin::WarpAffine(s, t, m);
  return 0;
}

extern "C" int KT_ENGINE_CALL fnGetPaperSize(int32_t option, const FOURPOINT_RECORD* p, PAPER_SIZE* size) {
  (void)option;
  if (!p || !size) return -1;
  size->width = int32_t(std::lround(std::hypot(double(p->rightTop.x) - p->leftTop.x, double(p->rightTop.y) - p->leftTop.y))) + 1;
  size->height =
      int32_t(std::lround(std::hypot(double(p->leftBottom.x) - p->leftTop.x, double(p->leftBottom.y) - p->leftTop.y))) + 1;
  return 0;
}

extern "C" int KT_ENGINE_CALL fnZazUdovor2(FOURPOINT_ENGINE_RECORD* r) {
  kt_standin::View s, t;
  if (!FourPointViews(r, s, t)) return -1;
  // Target corners (0,0), (w-1,0), (0,h-1), (w-1,h-1) onto the source corners.
  const double w = t.width - 1, h = t.height - 1;
  const double from[4][2] = {{0, 0}, {w, 0}, {0, h}, {w, h}};
  const OUTLINE_POINT to[4] = {r->leftTop, r->rightTop, r->leftBottom, r->rightBottom};
  double a[8][9] = {};
  for (int i = 0; i < 4; ++i) {
    double x = from[i][0], y = from[i][1], X = to[i].x, Y = to[i].y;
    double r1[9] = {x, y, 1, 0, 0, 0, -x * X, -y * X, X};
    double r2[9] = {0, 0, 0, x, y, 1, -x * Y, -y * Y, Y};
    for (int k = 0; k < 9; ++k) {
      a[2 * i][k] = r1[k];
      a[2 * i + 1][k] = r2[k];
    }
  }
  if (!Solve8(a)) return -2;
  double m[8];
  for (int i = 0; i < 8; ++i) m[i] = a[i][8];
  kt_standin::WarpProjective(s, t, m);
  return 0;
}

extern "C" int KT_ENGINE_CALL fnZazUdovor3(FOURPOINT_ENGINE_RECORD* r) {
  kt_standin::View s, t;
  if (!FourPointViews(r, s, t)) return -1;
  const double corners[8] = {double(r->leftTop.x),    double(r->leftTop.y),    double(r->rightTop.x),
                             double(r->rightTop.y),   double(r->leftBottom.x), double(r->leftBottom.y),
                             double(r->rightBottom.x), double(r->rightBottom.y)};
  kt_standin::WarpQuad(s, t, corners);
  return 0;
}
