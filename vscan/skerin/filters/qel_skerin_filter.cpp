/*
 * Turns the raw image pieces of a two-headed scan into corrected front and back images. Separate
 * splits interleaved samples into two sides, and PreFilterBothSide feeds both to outline detectors
 * whose column tops and bottoms Merge joins for GetOutlineResult and GetFourPointResult.
 * SpecialFilter runs the correction steps in a fixed order, with Shading using the black and gain
 * rasters stored beforehand by PrepareShading or SetShadingData. Detectors and gamma tables live
 * across the pieces of a page and start anew at a FIRST_IMAGE or COMPLETE_IMAGE piece, so the page
 * must open with one of these.
 */
#include "qel_skerin_filter.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "qel_mocr_library.h"
#include "qel_trace.h"

namespace vsl {

namespace {

// Most steps treat an empty raster as success with nothing to do; Separate and Shade refuse it.
bool IsEmpty(CQelImageRaster& image) { return image.GetSize() == 0 || image.Info().lHeight <= 0; }

uint16_t* Words(CQelImageRaster& r) { return reinterpret_cast<uint16_t*>(r.GetPtr()); }
// An odd last byte is not counted, so loops up to this count stay inside the block.
size_t WordCount(CQelImageRaster& r) { return r.GetSize() / 2; }

// Two 12-bit samples from three bytes.
inline void Unpack12(const uint8_t* p, uint16_t& first, uint16_t& second) {
  // The middle byte is shared: its low four bits top the first sample, its high four bits begin
  // the second. Bytes 34 12 AB (hex) give 0x234 and 0xAB1.
  first = uint16_t(p[0] | ((p[1] & 0x0F) << 8));
  second = uint16_t((p[1] >> 4) | (p[2] << 4));
}

bool WriteWords(const char* fileName, CQelImageRaster& r) {
  char folder[MAX_PATH];
  // GetTempPathA returns 0 on failure and the needed size when the buffer is too small, so both
  // cases end the dump before the folder text is used.
  DWORD n = GetTempPathA(MAX_PATH, folder);
  if (n == 0 || n >= MAX_PATH) return false;
  std::string path = std::string(folder) + fileName;
  // Binary mode keeps the written line ends as they are; text mode on Windows would add a second
  // carriage return to each.
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const size_t count = WordCount(r);
  std::fprintf(f, "%u\r\n", unsigned(count));
  const uint16_t* w = Words(r);
  for (size_t i = 0; i < count; ++i) std::fprintf(f, "%u\r\n", unsigned(w[i]));
  std::fclose(f);
  return true;
}

// Rows are the output R, G and B, columns the input R, G and B, in units of 1/1024. Each row adds
// up to 1024, so a neutral grey passes unchanged; an edited row must keep that sum or greys take
// on a tint.
const int32_t kSRGB[3][3] = {{880, 152, -8}, {101, 933, -10}, {179, -272, 1117}};

}  // namespace

// ---- two heads ----

bool CQelSkerinFilter::Separate(Image& image, Image& second) {
  QelTrace("CQelFilter::Separate Start");
  // Even samples of a line go to the front, odd ones to the back in reverse order. Samples 0 1 2 3
  // 4 5 become front 0 2 4 and back 5 3 1. On success the piece itself becomes the front.
  if (IsEmpty(image)) return false;
  const QELIMAGEINFO i = image.GetInfo();
  const int32_t W = i.lWidth, half = W / 2;
  // A line-order colour image stores each image line as three plane lines, so the loops below walk
  // three times the height.
  const int32_t lines = i.lHeight * (i.dwRGBOrder == LINE_ORDER && i.lSpp == 3 ? 3 : 1);
  const bool planar = i.lSpp == 1 || i.dwRGBOrder == LINE_ORDER;
  // Pixel-order colour and other depths are no error: the piece stays whole and the second raster
  // is not touched, so true alone does not prove that a split took place.
  if (!planar || (i.lBps != 8 && i.lBps != 12)) return true;
  // Lines hold just their samples (8-bit: the back's half, the front's with an odd last
  // sample; 16-bit words: W bytes), so that mirroring a line reverses samples, not padding.
  QELIMAGEINFO o = i;
  o.lpImage = nullptr;
  o.lWidth = half;
  o.lSync = i.lBps == 12 ? W : W - half;
  if (i.lBps == 12) o.lBps = 16;
  QELIMAGEINFO ob = o;
  if (i.lBps == 8) ob.lSync = half;
  Image back;
  // With a width of 1 the back has no samples, so no raster is created and the second image
  // receives an empty one.
  if (ob.lSync > 0 && !back.Create(ob)) return false;
  if (i.lBps == 8) {
    // The front stays in the piece's own block: each line moves down to its new place, which
    // never lies after a sample not read yet.
    uint8_t* p = image.GetPtr();
    for (int32_t y = 0; y < lines; ++y) {
      const uint8_t* line = p + int64_t(i.lSync) * y;
      uint8_t* f = p + int64_t(o.lSync) * y;
      uint8_t* b = half > 0 ? back.GetPtr() + int64_t(ob.lSync) * y + (half - 1) : nullptr;
      for (int32_t k = 0; k < half; ++k) {
        *b-- = line[2 * k + 1];
        f[k] = line[2 * k];
      }
      if (W & 1) f[half] = line[W - 1];  // an odd last sample belongs to the front
    }
    // The new width and stride are set only after the lines have moved, because the loop reads
    // with the old stride. For W = 5 the front gets width 2 and stride 3, the back width 2 and
    // stride 2.
    image.SetWidth(half);
    if (!image.SetBytesPerLine(o.lSync)) return false;
    second.MoveFrom(back);
    QelTrace("CQelFilter::Separate End");
    return true;
  }
  Image front;
  if (!front.Create(o)) return false;
  const uint8_t* in = image.GetPtr();
  for (int32_t y = 0; y < lines; ++y) {
    const uint8_t* line = in + int64_t(i.lSync) * y;
    uint16_t* f = reinterpret_cast<uint16_t*>(front.GetPtr() + int64_t(o.lSync) * y);
    uint16_t* b = reinterpret_cast<uint16_t*>(back.GetPtr() + int64_t(o.lSync) * y);
    // Each three bytes hold one front and one back sample, so a line shorter than its width claims
    // limits the pairs and nothing is read beyond it.
    const int32_t pairs = std::min(half, int32_t(int64_t(i.lSync) / 3));
    for (int32_t k = 0; k < pairs; ++k) Unpack12(line + 3 * k, f[k], b[half - 1 - k]);
  }
  image.MoveFrom(front);
  second.MoveFrom(back);
  QelTrace("CQelFilter::Separate End");
  return true;
}

// ---- outline while the pieces pass ----

bool CQelSkerinFilter::PreFilterBothSide(Image& front, Image& back, int status) {
  QelTrace("CQelFilter::PreFilterBothSide start(%s)", ImageStatusName(status));
  const QELIMAGEINFO& b = back.Info();
  // The back's direction must be settled before its lines reach the detector, because Merge pairs
  // front column i with back column W - 1 - i.
  if (!IsEmpty(back) && b.lBps == 8 && b.dwRGBOrder == LINE_ORDER && (b.lSpp == 3 || b.lSpp == 1)) back.Mirror();
  if (status == FIRST_IMAGE || status == COMPLETE_IMAGE) {
    // The merged outline of the previous page is dropped together with its detectors; otherwise
    // GetOutlineResult would go on answering from the old columns.
    m_merged = false;
    for (int s = 0; s < 2; ++s) {
      m_outline[s].Reset(new CQelOutlineDetector);
      if (!m_outline[s].Ptr()) {
        QelTrace("Create CQelOutlineDetector object failed.");
        return false;
      }
      // A side without windows of its own (the back of a simplex scan) is measured at the front's.
      const unsigned measured = m_setting.Window(0, unsigned(s)).GetSize() && m_setting.Window(1, unsigned(s)).GetSize()
                                    ? unsigned(s)
                                    : 0u;
      if (!m_outline[s].Ptr()->Start(int32_t(m_setting.GetYResolution(0, measured)),
                                     int32_t(m_setting.GetYResolution(1, measured)))) {
        QelTrace("m_sizeDetector start failed.");
        return false;
      }
    }
  }
  // Pieces that arrive before any opening piece find no detectors and pass through with success.
  // Both sides are added for each piece, which keeps the two outlines in step.
  if (m_outline[0].Ptr() && m_outline[1].Ptr()) {
    if (!m_outline[0].Ptr()->Add(front) || !m_outline[1].Ptr()->Add(back)) {
      QelTrace("m_sizeDetector DetectProc failed.");
      return false;
    }
    if (status == LAST_IMAGE || status == COMPLETE_IMAGE) {
      m_outline[0].Ptr()->Finish();
      m_outline[1].Ptr()->Finish();
    }
  }
  QelTrace("CQelFilter::PreFilterBothSide end");
  return true;
}

// Joins both sides' outlines into one top and one bottom line per front column, with -1 for a
// column without document. A positive d moves the front down by d lines, a negative one the back
// by -d. Returns false without front columns or when the library fails; a page with no document
// succeeds with all columns at -1.
bool CQelSkerinFilter::Merge(int64_t d, std::vector<int32_t>& top, std::vector<int32_t>& bottom) {
  CQelOutlineDetector* f = m_outline[0].Ptr();
  CQelOutlineDetector* b = m_outline[1].Ptr();
  if (!f || f->topLines.empty()) return false;
  const size_t W = f->topLines.size();
  top = f->topLines;
  bottom = f->bottomLines;
  if (b && b->topLines.size() == W) {
    const int64_t F = std::max<int64_t>(d, 0), B = std::max<int64_t>(-d, 0);
    for (size_t i = 0; i < W; ++i) {
      const size_t j = W - 1 - i;
      int64_t t = -1, u = -1;
      if (f->topLines[i] >= 0) t = f->topLines[i] + F;
      // The higher edge wins for the top and the lower one for the bottom. With d = 100, a front
      // top of 20 becomes 120, and against a back top of 110 the result is 110.
      if (b->topLines[j] >= 0) t = t < 0 ? b->topLines[j] + B : std::min<int64_t>(t, b->topLines[j] + B);
      if (f->bottomLines[i] >= 0) u = f->bottomLines[i] + F;
      if (b->bottomLines[j] >= 0) u = std::max<int64_t>(u, b->bottomLines[j] + B);
      top[i] = int32_t(t);
      bottom[i] = int32_t(u);
    }
  }
  // Smoothing through the library's outline of a mask: clear bits are the document.
  int32_t height = 0;
  // The mask needs one line more than the largest line number. Columns at -1 add 0, so a height of
  // 0 means that no column has a document.
  for (size_t i = 0; i < W; ++i) height = std::max({height, top[i] + 1, bottom[i] + 1});
  if (height <= 0) return true;  // no document in any column: nothing to smooth
  Image mask;
  QELIMAGEINFO mi;
  std::memset(&mi, 0, sizeof mi);
  mi.cbSize = QELIMAGEINFO_SIZE;
  mi.lWidth = int32_t(W);
  mi.lHeight = height;
  mi.lSync = int32_t((W + 7) / 8);
  mi.lBps = 1;
  mi.lSpp = 1;
  mi.lXResolution = f->info.lXResolution;
  mi.lYResolution = f->info.lYResolution;
  if (!mask.Create(mi)) return false;
  uint8_t* m = mask.GetPtr();
  std::memset(m, 0xFF, mask.GetSize());
  for (size_t x = 0; x < W; ++x) {
    if (top[x] < 0 || bottom[x] < 0) continue;
    // The leftmost pixel is the highest bit of a byte: x = 10 clears bit 0x20 of byte 1. The bit
    // is cleared from top to bottom inclusive, since both are document lines.
    for (int32_t y = top[x]; y <= bottom[x]; ++y) m[int64_t(y) * mi.lSync + int64_t(x >> 3)] &= uint8_t(~(0x80 >> (x & 7)));
  }
  if (!f->Handle() && !f->Init()) return false;
  OUTLINE_RECORD o;
  std::memset(&o, 0, sizeof o);
  o.cbSize = sizeof o;
  o.tolerance1 = 2000;
  o.tolerance2 = 2000;
  QELIMAGEINFO info = mask.GetInfo();
  if (!f->DetectOutline(info, o)) return false;
  // The raw columns already live on in the mask, so the arrays can be emptied and refilled from
  // the smoothed outline alone.
  std::fill(top.begin(), top.end(), -1);
  std::fill(bottom.begin(), bottom.end(), -1);
  // Draws a straight segment into the columns it crosses, keeping the smallest line for the top
  // and the largest for the bottom. The points are put in order of x first, and x is cut to the
  // mask's width, as outline points may lie outside it. The product is formed in 64 bits.
  auto draw = [&](OUTLINE_POINT p, OUTLINE_POINT q, bool toTop, bool toBottom) {
    if (p.x > q.x) std::swap(p, q);
    for (int64_t x = std::max<int64_t>(p.x, 0); x <= q.x && x < int64_t(W); ++x) {
      int64_t y = p.x == q.x ? std::min(p.y, q.y) : p.y + int64_t(q.y - p.y) * (x - p.x) / (q.x - p.x);
      int32_t v = int32_t(y);
      if (toTop && (top[size_t(x)] < 0 || v < top[size_t(x)])) top[size_t(x)] = v;
      if (toBottom && v > bottom[size_t(x)]) bottom[size_t(x)] = v;
    }
  };
  const OUTLINE_POINT* lines[2] = {o.left, o.right};
  const int32_t counts[2] = {o.leftCount, o.rightCount};
  for (int k = 0; k < 2; ++k)
    for (int32_t n = 1; n < counts[k]; ++n) draw(lines[k][n - 1], lines[k][n], true, true);
  // The left and right outlines are open lines. Joining their first points closes the top edge and
  // their last points the bottom edge, so each join touches one array only.
  if (counts[0] > 0 && counts[1] > 0) {
    draw(lines[0][0], lines[1][0], true, false);
    draw(lines[0][counts[0] - 1], lines[1][counts[1] - 1], false, true);
  }
  // The outline's points belong to the library's record, so they are released only after the last
  // segment is drawn.
  f->ReleaseOutline(o);
  return true;
}

bool CQelSkerinFilter::GetOutlineResult(OUTLINE_POINT* points, int32_t* count, int side) {
  if (!count) return false;
  const int64_t d = HeadDistance(0);
  // One merge serves both sides and the size query as well as the filling call; only a new page's
  // first piece makes it run again.
  if (!m_merged) {
    if (!Merge(d, m_mergedTop, m_mergedBottom)) return false;
    m_merged = true;
  }
  int32_t T = INT32_MAX, Bm = -1;
  for (size_t i = 0; i < m_mergedTop.size(); ++i) {
    if (m_mergedTop[i] >= 0) T = std::min(T, m_mergedTop[i]);
    if (m_mergedBottom[i] >= 0) Bm = std::max(Bm, m_mergedBottom[i]);
  }
  if (Bm < 0 || T > Bm) {
    *count = 0;  // no document anywhere
    return true;
  }
  // The result has n left points followed by n right points, one of each per line from T to Bm. T
  // = 120 and Bm = 1119 give n = 1000 and a count of 2000.
  const int32_t n = Bm - T + 1;
  *count = 2 * n;
  // Lines of the merge are those of the side that reaches the document later; the pages start
  // where the other side's lines do, that many lines earlier.
  const int64_t lag = d < 0 ? -d : d;
  // A null array asks for the count only. The count is written and never read as a capacity, so
  // the caller's array must have room for all 2 * n points.
  if (!points) return true;
  for (int32_t k = 0; k < 2 * n; ++k) points[k] = {-1, -1};
  const int32_t W = int32_t(m_mergedTop.size());
  for (int32_t c = 0; c < W; ++c) {
    if (m_mergedTop[size_t(c)] < 0 || m_mergedBottom[size_t(c)] < 0) continue;
    // The back sees the page from behind, so its columns run the other way: column 0 of the merge
    // is W - 1 there.
    const int32_t X = side == 0 ? c : W - 1 - c;
    for (int32_t line = std::max(T, m_mergedTop[size_t(c)]); line <= std::min(Bm, m_mergedBottom[size_t(c)]); ++line) {
      OUTLINE_POINT& l = points[line - T];
      OUTLINE_POINT& r = points[n + line - T];
      const int32_t Y = int32_t(line - lag);
      // Each column covers its lines from top to bottom, so the smallest and largest X seen on a
      // line become its left and right points. Lines that no column covers keep -1, -1.
      if (l.x < 0 || X < l.x) l = {X, Y};
      if (r.x < 0 || X > r.x) r = {X, Y};
    }
  }
  return true;
}

// Must be called for side 0 before side 1: only side 0 measures, and it leaves the result in both
// detectors. Side 1 just reads that copy and mirrors it. The merge here is its own and leaves the
// cached one of GetOutlineResult alone.
bool CQelSkerinFilter::GetFourPointResult(OUTLINE_POINT* lt, OUTLINE_POINT* rt, OUTLINE_POINT* lb,
                                          OUTLINE_POINT* rb, OUTLINE_POINT* slant, int side) {
  CQelOutlineDetector* f = m_outline[0].Ptr();
  CQelOutlineDetector* b = m_outline[1].Ptr();
  if (!f || !lt || !rt || !lb || !rb || !slant) return false;
  const int64_t y0 = m_setting.GetYResolution(0, 0), y1 = m_setting.GetYResolution(1, 0);
  if (side == 0) {
    int64_t d = HeadDistance(1);
    // The distance comes in lines of set 1 and is needed in lines of set 0. For example 300 lines
    // at 600 become 100 at 200.
    if (y1 != 0) d = d * y0 / y1;
    std::vector<int32_t> top, bottom;
    if (!Merge(d, top, bottom)) return false;
    if (!f->LoadFunctions()) return false;
    SLANT_REQUEST r = SlantRequest(top, bottom);
    QELIMAGEINFO scaled = f->info;
    scaled.lYResolution = int32_t(y0);
    r.mode = 0;
    f->DetectSlantAndSize(scaled, r);
    r.mode = 6;
    f->DetectSlantAndSize(scaled, r);
    // The result is saved before the mode 4 call, which works on the same request, so whatever
    // that call writes there does not reach the corners. The first four bytes of the request are
    // left out of the copy.
    std::memcpy(f->slantResult + 4, reinterpret_cast<uint8_t*>(&r) + 4, 72);
    if (b) std::memcpy(b->slantResult + 4, f->slantResult + 4, 72);
    r.mode = 4;
    f->DetectSlantAndSize(f->info, r);
  } else if (!b) {
    return false;
  }
  CQelOutlineDetector* src = side == 0 ? f : b;
  SLANT_REQUEST res;
  std::memcpy(reinterpret_cast<uint8_t*>(&res) + 4, src->slantResult + 4, 72);
  OUTLINE_POINT p[5] = {res.leftTop, res.rightTop, res.leftBottom, res.rightBottom, res.slant};
  // At the lines where the pages start, whichever side lags (see GetOutlineResult).
  const int64_t head = HeadDistance(0);
  // The shift is zero or upward whichever sign the distance has: 100 and -100 both move the
  // corners up by 100 lines.
  const int32_t shift = int32_t(head < 0 ? head : -head);
  for (int k = 0; k < 4; ++k) p[k].y += shift;
  if (side != 0) {
    const int32_t W = int32_t(f->topLines.size());
    // Mirroring turns left into right, so the corner pairs are swapped after their x is reversed.
    // With W = 2480, x = 100 becomes 2379. The slant is no page position: it takes no shift, only
    // a change of sign in x.
    for (int k = 0; k < 4; ++k) p[k].x = W - 1 - p[k].x;
    std::swap(p[0], p[1]);
    std::swap(p[2], p[3]);
    p[4].x = -p[4].x;
  }
  *lt = p[0];
  *rt = p[1];
  *lb = p[2];
  *rb = p[3];
  *slant = p[4];
  return true;
}

// ---- the KT-S1's own steps ----

bool CQelSkerinFilter::SpecialFilter(Image& image, int status, int side) {
  QelTrace("CQelSkerinFilter::SpecialFilter (%s) start", side == 0 ? "Front" : "Back");
  typedef bool (CQelSkerinFilter::*Step)(Image&, int, int, int, int);
  // The order matters. Shade takes 8-bit or 16-bit samples, so packed 12-bit data is expanded
  // first; the colour steps need 24-bit pixels, and the sRGB step pixel order as well, which
  // shading produces. The first step that fails ends the chain.
  static const Step steps[] = {&CQelSkerinFilter::CutOff,      &CQelSkerinFilter::ExpandPacked12,
                               &CQelSkerinFilter::Shading,     &CQelSkerinFilter::ColorGap,
                               &CQelSkerinFilter::CenterWidth, &CQelSkerinFilter::SRGBConversion,
                               &CQelSkerinFilter::PackLines};
  for (Step s : steps)
    if (!(this->*s)(image, status, 1, 0, side)) return false;
  const QELIMAGEINFO& i = image.Info();
  QelTrace("CQelSkerinFilter::SpecialFilter end (w=%d, h=%d, syn=%d, b=%d, s=%d, o=%d size=%d)", i.lWidth, i.lHeight,
           i.lSync, i.lBps, i.lSpp, int(i.dwRGBOrder), int(i.tImageSize));
  return true;
}

// Gives each packed 12-bit sample a 16-bit word of its own. The values stay in 0 to 4095 and are
// not scaled up, which Shading counts on when it reduces them to 8 bits.
bool CQelSkerinFilter::ExpandPacked12(Image& image, int, int, int, int) {
  if (IsEmpty(image)) return true;
  const QELIMAGEINFO i = image.GetInfo();
  if (i.lBps != 12) return true;
  const bool pixelColour = i.lSpp == 3 && i.dwRGBOrder == PIXEL_ORDER;
  const int32_t samples = pixelColour ? 3 * i.lWidth : i.lWidth;
  const int32_t lines = pixelColour ? i.lHeight : i.lHeight * i.lSpp;
  QELIMAGEINFO o = i;
  o.lpImage = nullptr;
  o.lBps = 16;
  o.lSync = 2 * samples;
  Image out;
  if (!out.Create(o)) {
    QelTrace("CreateImage failed");
    return false;
  }
  const uint8_t* in = image.GetPtr();
  for (int32_t y = 0; y < lines; ++y) {
    const uint8_t* p = in + int64_t(i.lSync) * y;
    uint16_t* w = reinterpret_cast<uint16_t*>(out.GetPtr() + int64_t(o.lSync) * y);
    const int32_t pairs = std::min<int32_t>(samples / 2, i.lSync / 3);
    for (int32_t k = 0; k < pairs; ++k) Unpack12(p + 3 * k, w[2 * k], w[2 * k + 1]);
    // For 5 samples, two pairs use bytes 0 to 5 and the last sample takes byte 6 and the low half
    // of byte 7, provided the line is that long.
    if ((samples & 1) && 3 * pairs + 1 < i.lSync)  // an odd last sample: a byte and a half
      w[2 * pairs] = uint16_t(p[3 * pairs] | ((p[3 * pairs + 1] & 0x0F) << 8));
  }
  image.MoveFrom(out);
  return true;
}

// Stores a raster just as given. What is passed as white must therefore already hold gain factors
// in units of 1/4096, as Shade multiplies by it; plain white readings go through PrepareShading.
bool CQelSkerinFilter::SetShadingData(Image& raster, int side, bool white) {
  (white ? m_gain : m_black)[side ? 1 : 0].Copy(raster);
  return true;
}

// Turns a black and a white reading into the offsets and gains that Shade uses. The black level is
// taken from the white first, clamped at 0, then each difference becomes the factor that lifts it
// to the target. The untouched white is kept only for the debug dump.
bool CQelSkerinFilter::PrepareShading(Image& black, Image& white, int side) {
  const int s = side ? 1 : 0;
  Image& k = m_black[s];
  Image& g = m_gain[s];
  k.Copy(black);
  g.Copy(white);
  m_rawWhite[s].Copy(white);
  const size_t nk = WordCount(k), ng = WordCount(g);
  if (nk && ng) {
    uint16_t *kw = Words(k), *gw = Words(g);
    for (size_t i = 0; i < ng; ++i) {
      uint16_t b = i < nk ? kw[i] : 0;
      gw[i] = gw[i] > b ? uint16_t(gw[i] - b) : 0;
    }
  }
  uint32_t grey = Switch("ShadingTarget.Feeder.Gray", 4030);
  uint32_t rgb[3] = {Switch("ShadingTarget.Feeder.Red", 3845), Switch("ShadingTarget.Feeder.Green", 4020),
                     Switch("ShadingTarget.Feeder.Blue", 4025)};
  // Black 0, white 4095 and target 4095 give a gain of exactly 4096, which is 1.0, so shading
  // still runs and converts but corrects nothing.
  if (Switch("CancelShading") != 0) {
    if (nk) std::memset(k.GetPtr(), 0, k.GetSize());
    for (size_t i = 0; i < ng; ++i) Words(g)[i] = 0x0FFF;
    grey = rgb[0] = rgb[1] = rgb[2] = 4095;
  }
  if (ng) {
    uint16_t* gw = Words(g);
    const QELIMAGEINFO& wi = g.Info();
    auto gain = [](uint32_t target, uint16_t w) -> uint16_t {
      if (target == 0) return 0;
      // The test keeps the factor within 16 bits, since a target of 16 times w or more would need
      // 65536 or above. A white of 3000 over a black of 200 leaves 2800, and target 4030 gives
      // 4030 * 4096 / 2800 = 5895.
      if (w != 0 && target < 16u * w) return uint16_t(std::min<uint32_t>(0xFFFF, target * 4096u / w));
      return 0xFFFF;
    };
    if (wi.lSpp == 3 && wi.dwRGBOrder == LINE_ORDER) {
      const size_t planeWords = size_t(wi.lSync) / 2;
      for (int c = 0; c < 3; ++c)
        for (size_t i = 0; i < size_t(wi.lWidth) && c * planeWords + i < ng; ++i)
          gw[c * planeWords + i] = gain(rgb[c], gw[c * planeWords + i]);
    } else if (wi.lSpp == 3) {
      for (size_t i = 0; i < ng; ++i) gw[i] = gain(rgb[i % 3], gw[i]);
    } else {
      // Only the first line's words become gains for grey, and Shade looks them up by column
      // alone.
      const size_t n = wi.lWidth > 0 ? std::min(ng, size_t(wi.lWidth)) : ng;
      for (size_t i = 0; i < n; ++i) gw[i] = gain(grey, gw[i]);
    }
  }
  if (Switch("ShadingDebug") != 0) {
    WriteWords("ShadingBlackData.log", k);
    WriteWords("ShadingWhiteData.log", g);
    WriteWords("ShadingWhiteRawData.log", m_rawWhite[s]);
  }
  // Brings the black values down to the scale of 8-bit samples, 200 to 12. It has to come last:
  // the gains and the debug dump use the full values.
  if (k.Info().lBps == 16)
    for (size_t i = 0; i < nk; ++i) Words(k)[i] = uint16_t(Words(k)[i] >> 4);
  return true;
}

bool CQelSkerinFilter::Shading(Image& image, int, int, int, int side) {
  if (IsEmpty(image)) return true;
  // Sides other than 0 and 1 have no shading data and take the path without correction.
  const int s = side == 0 ? 0 : side == 1 ? 1 : -1;
  const QELIMAGEINFO i = image.GetInfo();
  const bool have = s >= 0 && m_black[s].GetSize() != 0 && m_gain[s].GetSize() != 0;
  if (!have) {
    if (i.lBps == 16) {
      // High bytes of the words scaled by 16: the 12-bit samples as 8-bit ones.
      const int64_t words = int64_t(i.lSync) / 2;
      const int32_t lines = i.lHeight * (i.lSpp == 3 && i.dwRGBOrder == LINE_ORDER ? 3 : 1);
      uint8_t* base = image.GetPtr();
      const int64_t used = i.lSpp == 3 && i.dwRGBOrder == PIXEL_ORDER ? 3 * int64_t(i.lWidth) : i.lWidth;
      for (int32_t y = 0; y < lines; ++y) {
        const uint16_t* w = reinterpret_cast<const uint16_t*>(base + int64_t(i.lSync) * y);
        uint8_t* o = base + int64_t(i.lSync) * y;
        // Writing in place works because byte x never lies beyond word x, which has just been
        // read. 0x0ABC times 16 is 0xABC0 and leaves 0xAB.
        for (int64_t x = 0; x < std::min(used, words); ++x) o[x] = uint8_t(std::min<uint32_t>(0xFFFF, w[x] * 16u) >> 8);
      }
      image.SetBitsPerSample(8);
      return image.PackLines();
    }
    if (i.lBps == 8 && i.lSpp == 3 && i.dwRGBOrder == LINE_ORDER) {
      // A line of three planes and a line of pixels are equally long: each line is rebuilt in
      // its own place through one line of scratch.
      const int32_t w = i.lWidth;
      std::vector<uint8_t> planes(size_t(3) * w);
      uint8_t* base = image.GetPtr();
      for (int32_t y = 0; y < i.lHeight; ++y) {
        uint8_t* line = base + 3 * int64_t(i.lSync) * y;
        const uint8_t* r = line;
        const uint8_t* g = line + i.lSync;
        const uint8_t* b = g + i.lSync;
        uint8_t* q = planes.data();
        for (int32_t x = 0; x < w; ++x, q += 3) {
          q[0] = r[x];
          q[1] = g[x];
          q[2] = b[x];
        }
        std::memcpy(base + 3 * int64_t(w) * y, planes.data(), planes.size());
      }
      image.SetOrder(PIXEL_ORDER);
      if (!image.SetBytesPerLine(3 * w)) return false;
    }
    return true;
  }
  // These two layouts keep each sample at its place and size, so input and output may be the same
  // raster. The others change depth or order and need a new one.
  if (i.lBps == 8 && i.lSpp == 1) return ShadingGray(image, image, side);
  if (i.lBps == 8 && i.lSpp == 3 && i.dwRGBOrder == PIXEL_ORDER) return ShadingColor(image, image, side);
  if ((i.lBps == 8 && i.lSpp == 3) || i.lBps == 16) {
    QELIMAGEINFO o = i;
    o.lpImage = nullptr;
    o.lBps = 8;
    o.lSync = i.lSpp * i.lWidth;
    o.dwRGBOrder = PIXEL_ORDER;
    Image out;
    if (!out.Create(o)) return false;
    bool ok = i.lSpp == 3 ? ShadingColor(out, image, side) : ShadingGray(out, image, side);
    if (!ok) return false;
    image.MoveFrom(out);
  }
  return true;
}

bool CQelSkerinFilter::ShadingGray(Image& out, Image& in, int side) { return Shade(out, in, side); }
bool CQelSkerinFilter::ShadingColor(Image& out, Image& in, int side) { return Shade(out, in, side); }

// Corrects each sample as (value - black) * gain and writes 8 bits. Depths other than 8 or 16 on
// the way in, or 8 on the way out, are refused.
bool CQelSkerinFilter::Shade(Image& out, Image& in, int side) {
  const int s = side ? 1 : 0;
  const QELIMAGEINFO i = in.GetInfo();
  const QELIMAGEINFO o = out.GetInfo();
  if (IsEmpty(in) || (i.lBps != 8 && i.lBps != 16) || o.lBps != 8) return false;
  const uint16_t* k = Words(m_black[s]);
  const uint16_t* g = Words(m_gain[s]);
  const size_t nk = WordCount(m_black[s]), ng = WordCount(m_gain[s]);
  const bool lineOrder = i.lSpp == 3 && i.dwRGBOrder == LINE_ORDER;
  const size_t gainPlane = size_t(m_gain[s].Info().lSync) / 2;
  const int32_t spp = i.lSpp;
  const int32_t bytes = i.lBps / 8;
  const int64_t inStride = in.LineStride();
  const int64_t outStride = out.LineStride();
  for (int32_t y = 0; y < i.lHeight; ++y) {
    const uint8_t* line = in.GetPtr() + inStride * y;
    uint8_t* ol = out.GetPtr() + outStride * y;
    for (int32_t x = 0; x < i.lWidth; ++x)
      for (int32_t c = 0; c < spp; ++c) {
        const size_t at = lineOrder ? size_t(c) * size_t(i.lSync) / size_t(bytes) + size_t(x) : size_t(x) * spp + c;
        const uint32_t v = bytes == 1 ? line[at] : reinterpret_cast<const uint16_t*>(line)[at];
        // In line order the three planes share one line of black values, while each plane has
        // gains of its own.
        const size_t ki = lineOrder ? size_t(x) : size_t(x) * spp + c;
        const size_t gi = lineOrder ? size_t(c) * gainPlane + size_t(x) : size_t(x) * spp + c;
        uint32_t r;
        if (ki < nk && gi < ng) {
          const uint64_t diff = v > k[ki] ? v - k[ki] : 0;
          const uint64_t product = diff * g[gi];
          // Shifting by 12 removes the 1/4096 unit of the gain; 16-bit words lose four more bits
          // to get from 12 to 8. An 8-bit 187 with black 12 and gain 5895 gives 175 * 5895 >> 12 =
          // 251.
          if (bytes == 1)
            r = product >= 0xFF000 ? 255 : uint32_t(std::min<uint64_t>(255, product >> 12));
          else
            r = uint32_t(std::min<uint64_t>(255, product >> 16));
        } else {
          r = bytes == 1 ? v : std::min<uint32_t>(255, v >> 4);  // no correction for this sample
        }
        const size_t oat = o.dwRGBOrder == LINE_ORDER && o.lSpp == 3 ? size_t(c) * o.lSync + x : size_t(x) * o.lSpp + c;
        ol[oat] = uint8_t(r);
      }
  }
  return true;
}

bool CQelSkerinFilter::ColorGap(Image& image, int, int, int, int) {
  const QELIMAGEINFO& i = image.Info();
  if (Switch("CancelColorGap") != 0 || i.lBps * i.lSpp != 24 || i.lSpp != 3) return true;
  if (IsEmpty(image)) return true;
  QelTrace("CQelSkerinFilter::ColorGap Start");
  if (!m_colorGap.Ptr()) {
    m_colorGap.Reset(new CQelColorGapCorrect);
    // A corrector that fails to start is dropped, so the next piece tries again instead of using a
    // half-built object.
    if (!m_colorGap.Ptr()->Init()) {
      m_colorGap.Reset(nullptr);
      return false;
    }
  }
  const bool ok = m_colorGap.Ptr()->Correct(image);
  // Release comes before the result is tested, so it also happens after a failed correction.
  m_colorGap.Ptr()->Release();
  if (!ok) return false;
  QelTrace("CQelSkerinFilter::ColorGap End");
  return true;
}

bool CQelSkerinFilter::SRGBConversion(Image& image, int, int, int, int) {
  if (IsEmpty(image) || Switch("CancelSRGB") != 0) return true;
  const QELIMAGEINFO& i = image.Info();
  if (i.lBps != 8 || i.lSpp != 3 || i.dwRGBOrder != PIXEL_ORDER) return true;
  QelTrace("CQelSkerinFilter::SRGBConversion Start");
  const bool custom = Switch("CustomSRGB") != 0;
  // Products of every matrix entry with every sample value: three lookups and adds per output.
  int32_t products[9][256];
  auto build = [&]() {
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        int32_t m = kSRGB[r][c];
        if (custom) {
          char name[16];
          std::snprintf(name, sizeof name, "FeederSRGB%d%d", r, c);
          m = int32_t(Switch(name, r == c ? 1024 : 0));
        }
        // The rounding half, 512, sits in the first column's table only, so it enters each sum of
        // three once. R, G, B of 200, 100, 50 give 176000 + 15200 - 400 + 512 = 191312 for red,
        // which is 186 after the shift.
        for (int v = 0; v < 256; ++v) products[r * 3 + c][v] = m * v + (c == 0 ? 512 : 0);
      }
  };
  // (sum + 512) / 1024 toward zero, negatives 0, above 255 255.
  auto out = [](int32_t sum) -> uint8_t { return sum < 0 ? 0 : sum >= 256 * 1024 ? 255 : uint8_t(sum >> 10); };
  build();
  uint8_t* p = image.GetPtr();
  const int64_t stride = image.LineStride();
  for (int32_t y = 0; y < i.lHeight; ++y, p += stride) {
    if (custom && y > 0) build();
    uint8_t* q = p;
    for (int32_t x = 0; x < i.lWidth; ++x, q += 3) {
      // All three inputs are copied first, because the outputs overwrite them in place and each
      // output needs all three.
      const uint8_t R = q[0], G = q[1], B = q[2];
      q[0] = out(products[0][R] + products[1][G] + products[2][B]);
      q[1] = out(products[3][R] + products[4][G] + products[5][B]);
      q[2] = out(products[6][R] + products[7][G] + products[8][B]);
    }
  }
  QelTrace("CQelSkerinFilter::SRGBConversion End");
  return true;
}

// ---- gamma ----

void CQelSkerinFilter::ColourCurve(int32_t b, int32_t level, uint8_t* t) {
  // Level 4 is the neutral step with factor 1.0. At brightness 128 and level 4, input 0 gives
  // -79.5 and becomes 0, 128 gives 176, and 255 gives 270.5 and is cut to 255.
  static const double m[7] = {0.85, 0.9, 0.95, 1.0, 1.05, 1.1, 1.15};
  const double k = m[std::min(7, std::max(1, level)) - 1];
  for (int i = 0; i < 256; ++i) {
    double x = i / 255.0;
    double v = std::pow(x, 0.45454545454545453) * 350 * k + (b - 128) * 128 / 127 - 80 + 0.5;
    int64_t n = int64_t(v);  // toward zero
    t[i] = uint8_t(std::min<int64_t>(255, std::max<int64_t>(0, n)));
  }
}

void CQelSkerinFilter::GreyCurve(int32_t b, int32_t level, uint8_t* t) {
  static const double m[7] = {0.6, 0.7, 0.85, 1.0, 1.2, 1.4, 1.6};
  // Each offset balances its multiplier where the power term is near 0.467, so the contrast level
  // turns the curve about mid-grey instead of shifting it as a whole. At brightness 128 and level
  // 4, input 128 gives 152.
  static const int32_t o[7] = {54, 41, 20, 0, -27, -54, -81};
  const int l = std::min(7, std::max(1, level)) - 1;
  for (int i = 0; i < 256; ++i) {
    double x = i / 255.0;
    double v = std::pow(x, 0.9090909090909091) * 289 * m[l] + (b - 130) + o[l];
    int64_t n = int64_t(v);
    t[i] = uint8_t(std::min<int64_t>(255, std::max<int64_t>(0, n)));
  }
}

bool CQelSkerinFilter::InternalGamma(Image& image, int status, int source, int target, int side) {
  const unsigned g = Index(side);
  CQelAutoPtr<CQelGamma>& slot = m_skerinGamma[g];
  if (!slot.Ptr()) {
    slot.Reset(new CQelGamma);
    if (!slot.Ptr()->Init()) {
      slot.Reset(nullptr);
      return false;
    }
  }
  CQelGamma* gm = slot.Ptr();
  // The flag is cleared before the test for an empty piece, so a page that opens with an empty
  // piece still gets new tables from the first piece with data.
  if (status == FIRST_IMAGE || status == COMPLETE_IMAGE) gm->computed = false;
  if (IsEmpty(image)) return true;
  if (!gm->computed) {
    QelTrace("CQelSkerinFilter::InternalGamma Initialize");
    const unsigned ws = WindowSide(side);
    int32_t b = int32_t(m_setting.GetBrightness(target, ws));
    // Brightness 0 counts as not set and takes the middle value 128.
    if (b == 0) b = 128;
    b = std::min(255, std::max(0, b));
    const int32_t c = int32_t(m_setting.GetContrast(target, ws));
    // Contrast 1 to 255 maps to levels 1 to 7, and 0 counts as not set and means 4. 128 gives 896
    // / 255 + 1 = 4; 255 gives 8, which the next line cuts to 7.
    int32_t level = c == 0 ? 4 : c * 7 / 255 + 1;
    level = std::min(7, std::max(1, level));
    uint8_t t[256];
    if (image.Info().lSpp == 3) {
      ColourCurve(b, level, t);
      for (int k = 0; k < 3; ++k) gm->SetTable(k, t);
    } else {
      // Grey that is still to be binarised gets the neutral curve, so the window's brightness and
      // contrast do not alter it at this point.
      if (m_setting.NeedsBinarization(target, source, ws))
        GreyCurve(128, 4, t);
      else
        GreyCurve(b, level, t);
      gm->SetTable(0, t);
    }
    if (Switch("GammaDebug") != 0) {
      char folder[MAX_PATH];
      DWORD n = GetTempPathA(MAX_PATH, folder);
      if (n > 0 && n < MAX_PATH) {
        // All sides write to the same name, so the file holds the table computed last.
        std::string path = std::string(folder) + "GammaData";
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
          std::fprintf(f, "trace gamma data\r\n256\r\n");
          for (int i = 0; i < 256; ++i) std::fprintf(f, "%u\r\n", unsigned(t[i]));
          std::fclose(f);
        }
      }
    }
    gm->computed = true;
  }
  QelTrace("CQelSkerinFilter::InternalGamma Start");
  bool ok = gm->Apply(image);
  QelTrace("CQelSkerinFilter::InternalGamma End");
  return ok;
}

// ---- quarter turns for the code-line reader ----

bool ExtractColorAndRot90(CQelImageRaster& source, CQelImageRaster& destination, int32_t left, int32_t top,
                          int32_t right, int32_t bottom, int32_t sample) {
  // Both quarter turns share QelRotate90: this one passes the chosen sample and true, GrayRot90
  // passes sample 0 and false.
  return QelRotate90("CQelSkerinFilter", source, destination, left, top, right, bottom, sample, true);
}

bool GrayRot90(CQelImageRaster& source, CQelImageRaster& destination, int32_t left, int32_t top, int32_t right,
               int32_t bottom) {
  return QelRotate90("CQelSkerinFilter", source, destination, left, top, right, bottom, 0, false);
}

}  // namespace vsl
