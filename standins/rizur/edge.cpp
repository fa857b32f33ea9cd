// Edge emphasis: every 8-bit sample moves away from the mean of its four neighbours,
//   out = p + level × (4 p − up − down − left − right) / 8, clamped to 0..255,
// grey or three samples in pixel order. A page may come in pieces: the start holds the last line
// back (its lower neighbour is not known yet), a continuation gives out the held line and all but
// its own last line in place, the finish gives out every held line and the piece. Neighbours past
// the page's edges repeat the edge line or column.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "rizur.h"

using kt_standin::View;

namespace {

struct EdgeState {
  int32_t bytes = 0;  // of one line
  int32_t samples = 1;
  std::vector<uint8_t> above, held;
  bool haveAbove = false, haveHeld = false;
};

bool Usable(const View& v) { return v.bps == 8 && (v.spp == 1 || (v.spp == 3 && !v.lineOrder)); }

// One output line from the line, its upper and lower neighbours.
void Emphasise(const uint8_t* up, const uint8_t* line, const uint8_t* down, uint8_t* out, int32_t bytes,
               int32_t samples, int32_t level) {
  auto one = [&](int32_t i) {
    int32_t p = line[i];
    int32_t left = i >= samples ? line[i - samples] : p;
    int32_t right = i + samples < bytes ? line[i + samples] : p;
    int32_t v = p + level * (4 * p - up[i] - down[i] - left - right) / 8;
    out[i] = uint8_t(std::min(255, std::max(0, v)));
  };
  // The ends, where a neighbour is missing, one by one; between them a loop without tests that
  // the compiler turns into vector code.
  const int32_t inner0 = std::min(samples, bytes), inner1 = std::max(inner0, bytes - samples);
  for (int32_t i = 0; i < inner0; ++i) one(i);
  for (int32_t i = inner0; i < inner1; ++i) {
    const int32_t p = line[i];
    const int32_t v = p + level * (4 * p - up[i] - down[i] - line[i - samples] - line[i + samples]) / 8;
    out[i] = uint8_t(std::min(255, std::max(0, v)));
  }
  for (int32_t i = inner1; i < bytes; ++i) one(i);
}

EdgeState* StateOf(EDGE_RECORD* r, const View& v) {
  auto* s = static_cast<EdgeState*>(r->state);
  if (!s) {
    s = new (std::nothrow) EdgeState;
    if (!s) return nullptr;
    r->state = s;
  }
  s->samples = v.spp;
  s->bytes = v.width * v.spp;
  return s;
}

void Drop(EDGE_RECORD* r) {
  delete static_cast<EdgeState*>(r->state);
  r->state = nullptr;
  r->started = 0;
}

// Feeds the lines of `in` through the state, writing each finished line to `out` (which may be
// `in`); returns the lines written.
int32_t Feed(EdgeState& s, const View& in, const View& out, int32_t level) {
  std::vector<uint8_t> line(size_t(s.bytes)), result(size_t(s.bytes));
  int32_t written = 0;
  for (int32_t y = 0; y < in.height; ++y) {
    std::memcpy(line.data(), in.Line(y), size_t(s.bytes));
    if (s.haveHeld) {
      const uint8_t* up = s.haveAbove ? s.above.data() : s.held.data();
      Emphasise(up, s.held.data(), line.data(), result.data(), s.bytes, s.samples, level);
      std::memcpy(out.Line(written++), result.data(), size_t(s.bytes));
      s.above.swap(s.held);
      s.haveAbove = true;
    }
    s.held = line;
    s.haveHeld = true;
  }
  return written;
}

// The views of a call; 0 or the error. An input without lines (the end of a page) is allowed
// where `emptyIn` says so and then takes the output's geometry.
int Views(QELIMAGEINFO* a, QELIMAGEINFO* b, EDGE_RECORD* r, View& va, View& vb, bool emptyIn = false) {
  using namespace rizur;
  if (!r || r->cbSize < sizeof(EDGE_RECORD) || r->level < 0) return Fail(RIZUR_BAD_RECORD);
  if (!ViewOf(a, va)) return RIZUR_BAD_IMAGE;
  if (emptyIn && b && b->lHeight == 0) {
    vb = va;
    vb.data = nullptr;  // nothing to read, and not the output's lines
    vb.height = 0;
  } else if (!ViewOf(b, vb)) {
    return RIZUR_BAD_IMAGE;
  }
  if (!Usable(va) || !Usable(vb) || va.width != vb.width || va.spp != vb.spp) return Fail(RIZUR_BAD_IMAGE);
  return RIZUR_OK;
}

}  // namespace

RIZUR_API CreateEdgeFuncHandle(EDGE_RECORD* record) {
  kt_standin::EngineEntry clock;
  using namespace rizur;
  if (!record || record->cbSize < sizeof(EDGE_RECORD)) return Fail(RIZUR_BAD_RECORD);
  if (!record->state) record->state = new (std::nothrow) EdgeState;
  return record->state ? RIZUR_OK : Fail(RIZUR_NO_MEMORY);
}

RIZUR_API ReleaseEdgeFuncHandle(EDGE_RECORD* record) {
  kt_standin::EngineEntry clock;
  if (!record) return rizur::Fail(rizur::RIZUR_BAD_RECORD);
  Drop(record);
  return rizur::RIZUR_OK;
}

RIZUR_API EdgeFuncStartEx(QELIMAGEINFO* out, QELIMAGEINFO* in, EDGE_RECORD* record) {
  kt_standin::EngineEntry clock;
  using namespace rizur;
  View o, i;
  if (int e = Views(out, in, record, o, i)) return e;
  EdgeState* s = StateOf(record, i);
  if (!s) return Fail(RIZUR_NO_MEMORY);
  s->haveAbove = s->haveHeld = false;
  out->lHeight = Feed(*s, i, o, record->level);
  record->started = 1;
  return RIZUR_OK;
}

RIZUR_API EdgeFuncContEx(QELIMAGEINFO* out, QELIMAGEINFO* in, EDGE_RECORD* record) {
  kt_standin::EngineEntry clock;
  using namespace rizur;
  View o, i;
  if (int e = Views(out, in, record, o, i)) return e;
  auto* s = static_cast<EdgeState*>(record->state);
  if (!record->started || !s || s->bytes != i.width * i.spp) return Fail(RIZUR_BAD_MODE);
  // In place: the held line comes out first, the piece's own last line is held instead.
  out->lHeight = Feed(*s, i, o, record->level);
  return RIZUR_OK;
}

RIZUR_API EdgeFuncFinishEx(QELIMAGEINFO* out, QELIMAGEINFO* in, EDGE_RECORD* record) {
  kt_standin::EngineEntry clock;
  using namespace rizur;
  View o, i;
  if (int e = Views(out, in, record, o, i, true)) return e;
  auto* s = static_cast<EdgeState*>(record->state);
  if (!record->started || !s || s->bytes != i.width * i.spp) return Fail(RIZUR_BAD_MODE);
  bool inPlace = o.data == i.data;
  if (!inPlace && o.height < i.height + (s->haveHeld ? 1 : 0)) return Fail(RIZUR_BAD_IMAGE);
  int32_t n = Feed(*s, i, o, record->level);
  if (s->haveHeld && (!inPlace || n < i.height)) {
    const uint8_t* up = s->haveAbove ? s->above.data() : s->held.data();
    std::vector<uint8_t> result(size_t(s->bytes));
    Emphasise(up, s->held.data(), s->held.data(), result.data(), s->bytes, s->samples, record->level);
    std::memcpy(o.Line(n++), result.data(), size_t(s->bytes));
    s->haveHeld = false;
  }
  out->lHeight = n;
  record->started = 0;
  s->haveAbove = s->haveHeld = false;
  return RIZUR_OK;
}

RIZUR_API EdgeFuncEx(QELIMAGEINFO* out, QELIMAGEINFO* in, EDGE_RECORD* record) {
  kt_standin::EngineEntry clock;
  using namespace rizur;
  View o, i;
  if (int e = Views(out, in, record, o, i)) return e;
  EdgeState* s = StateOf(record, i);
  if (!s) return Fail(RIZUR_NO_MEMORY);
  s->haveAbove = s->haveHeld = false;
  int32_t n = Feed(*s, i, o, record->level);
  if (s->haveHeld) {
    const uint8_t* up = s->haveAbove ? s->above.data() : s->held.data();
    std::vector<uint8_t> result(size_t(s->bytes));
    Emphasise(up, s->held.data(), s->held.data(), result.data(), s->bytes, s->samples, record->level);
    std::memcpy(o.Line(n++), result.data(), size_t(s->bytes));
  }
  s->haveAbove = s->haveHeld = false;
  out->lHeight = n;
  return RIZUR_OK;
}
