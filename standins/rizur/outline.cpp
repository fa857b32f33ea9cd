// The document's outline on a dark backdrop: per line the first and last document sample, the
// two edges simplified to polylines (Douglas-Peucker within the record's tolerances), and the
// mask that paints everything outside them white (255 samples, clear bits).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "rizur.h"

using kt_standin::View;

namespace {

// Traces a document's left and right edges, thins them to polylines and whitens the image outside
// them. DetectOutline collects one point per edge from each line with enough document samples, and
// Polyline lets Simplify split at the farthest point until the rest lie within tolerance. The
// record carries the resulting arrays: ImageMask reads them back through EdgeAt, and
// ReleaseOutline frees them. DetectOutline overwrites the pointers without freeing, so a record
// that still holds an outline goes through ReleaseOutline first.
void Simplify(const std::vector<OUTLINE_POINT>& p, size_t a, size_t b, double tolerance, std::vector<bool>& keep) {
  if (b <= a + 1) return;
  double dx = p[b].x - p[a].x, dy = p[b].y - p[a].y, length = std::sqrt(dx * dx + dy * dy);
  double worst = -1;
  size_t at = a;
  for (size_t i = a + 1; i < b; ++i) {
    double d = length > 0 ? std::fabs(dy * (p[i].x - p[a].x) - dx * (p[i].y - p[a].y)) / length
                          : std::hypot(p[i].x - p[a].x, p[i].y - p[a].y);
    if (d > worst) {
      worst = d;
      at = i;
    }
  }
  if (worst > tolerance) {
    keep[at] = true;
    Simplify(p, a, at, tolerance, keep);
    Simplify(p, at, b, tolerance, keep);
  }
}

// Needs at least one point, since front() and back() of an empty vector are undefined;
// DetectOutline returns before this when no line qualified. The caller owns the array.
OUTLINE_POINT* Polyline(const std::vector<OUTLINE_POINT>& p, int32_t tolerance, int32_t& count) {
  std::vector<bool> keep(p.size(), false);
  keep.front() = keep.back() = true;
  // The tolerance is in thousandths of a sample: 1500 allows 1.5, and a negative value counts as
  // 0, which drops only points lying on the chord.
  Simplify(p, 0, p.size() - 1, std::max(0, tolerance) / 1000.0, keep);
  count = int32_t(std::count(keep.begin(), keep.end(), true));
  OUTLINE_POINT* out = new (std::nothrow) OUTLINE_POINT[size_t(count)];
  if (!out) return nullptr;
  size_t n = 0;
  for (size_t i = 0; i < p.size(); ++i)
    if (keep[i]) out[n++] = p[i];
  return out;
}

// x of the edge through the points at line y (linear between neighbours).
double EdgeAt(const OUTLINE_POINT* p, int32_t n, int32_t y) {
  if (y <= p[0].y) return p[0].x;
  for (int32_t i = 1; i < n; ++i)
    if (y <= p[i].y) {
      if (p[i].y == p[i - 1].y) return p[i].x;
      return p[i - 1].x + double(p[i].x - p[i - 1].x) * (y - p[i - 1].y) / double(p[i].y - p[i - 1].y);
    }
  return p[n - 1].x;
}

void PaintWhite(const View& v, uint8_t* line, int32_t from, int32_t to) {
  // `to` is exclusive, and clamping lets callers pass edges beyond the image; an empty range
  // paints nothing.
  from = std::max(from, 0);
  to = std::min(to, v.width);
  for (int32_t x = from; x < to; ++x) {
    if (v.bps == 1) {
      kt_standin::SetBit(line, x, false);
    } else if (v.spp == 1) {
      line[x] = 255;
    } else if (v.lineOrder) {
      for (int p = 0; p < 3; ++p) line[ptrdiff_t(p) * v.sync + x] = 255;
    } else {
      std::memset(line + 3 * ptrdiff_t(x), 255, 3);
    }
  }
}

}  // namespace

RIZUR_API DetectOutline(QELIMAGEINFO* image, OUTLINE_RECORD* record) {
  kt_standin::EngineEntry clock;
  using namespace rizur;
  View v;
  if (!ViewOf(image, v)) return RIZUR_BAD_IMAGE;
  // The size is tested before the first write, because a smaller structure would be written past
  // its end.
  if (!record || record->cbSize < sizeof(OUTLINE_RECORD)) return Fail(RIZUR_BAD_RECORD);
  record->left = record->right = nullptr;
  record->leftCount = record->rightCount = 0;
  kt_standin::Mask m = kt_standin::DocumentMask(v);
  // With a width of 1000, a request for 400 samples is cut to 250; a request of 0 becomes 1, so
  // blank lines are still skipped.
  const int32_t minimum = std::max(1, std::min(record->minimumRun, v.width / 4));
  std::vector<OUTLINE_POINT> left, right;
  for (int32_t y = 0; y < m.height; ++y) {
    // The line's first and last document pixel and their count (the mask holds 0 or 1).
    const uint8_t* on = m.on.data() + size_t(y) * size_t(m.width);
    int32_t first = 0, last = m.width - 1, count = 0;
    while (first < m.width && !on[first]) ++first;
    while (last >= first && !on[last]) --last;
    for (int32_t x = first; x <= last; ++x) count += on[x];
    if (first == m.width) first = last = -1;
    // A skipped line leaves a gap in both edges, which EdgeAt later bridges by interpolation.
    if (count < minimum) continue;
    left.push_back({first, y});
    right.push_back({last, y});
  }
  if (left.empty()) return Fail(RIZUR_NOT_FOUND);
  record->left = Polyline(left, record->tolerance1, record->leftCount);
  record->right = Polyline(right, record->tolerance2, record->rightCount);
  // One allocation may have succeeded, so both are deleted (null is allowed) and the counts
  // Polyline had already set are cleared.
  if (!record->left || !record->right) {
    delete[] record->left;
    delete[] record->right;
    record->left = record->right = nullptr;
    record->leftCount = record->rightCount = 0;
    return Fail(RIZUR_NO_MEMORY);
  }
  return RIZUR_OK;
}

RIZUR_API ImageMask(QELIMAGEINFO* image, OUTLINE_RECORD* record) {
  kt_standin::EngineEntry clock;
  using namespace rizur;
  View v;
  if (!ViewOf(image, v)) return RIZUR_BAD_IMAGE;
  if (!record || record->cbSize < sizeof(OUTLINE_RECORD) || !record->left || !record->right ||
      record->leftCount <= 0 || record->rightCount <= 0)
    return Fail(RIZUR_BAD_RECORD);
  const OUTLINE_POINT *l = record->left, *r = record->right;
  const int32_t top = std::min(l[0].y, r[0].y);
  const int32_t bottom = std::max(l[record->leftCount - 1].y, r[record->rightCount - 1].y);
  for (int32_t y = 0; y < v.height; ++y) {
    uint8_t* line = v.Line(y);
    if (y < top || y > bottom) {
      PaintWhite(v, line, 0, v.width);
      continue;
    }
    // Fractions round inwards: edges at 10.25 and 90.75 keep columns 11 to 90. The 1e-9 stops a
    // rounding error from pushing a whole-numbered edge one column further.
    int32_t from = int32_t(std::ceil(EdgeAt(l, record->leftCount, y) - 1e-9));
    int32_t to = int32_t(std::floor(EdgeAt(r, record->rightCount, y) + 1e-9));
    PaintWhite(v, line, 0, from);
    PaintWhite(v, line, to + 1, v.width);
  }
  return RIZUR_OK;
}

RIZUR_API ReleaseOutline(OUTLINE_RECORD* record) {
  kt_standin::EngineEntry clock;
  if (!record) return rizur::Fail(rizur::RIZUR_BAD_RECORD);
  delete[] record->left;
  delete[] record->right;
  record->left = record->right = nullptr;
  record->leftCount = record->rightCount = 0;
  return rizur::RIZUR_OK;
}
