/*
 * Finds the shape of a document by noting, for each pixel column, the first and last line on which
 * it shows. Start clears the state, then Add takes the pieces of one side in order, with a line
 * counter running on from piece to piece. Merge joins the profiles of front and back, paints them
 * as a bilevel mask and replaces them with the straight lines the library finds in it.
 * DetectSlantAndSize hands such profiles to the library for measuring. Both use the image record
 * kept by the last Add, and -1 marks a column without document.
 */
#include "qel_outline_detector.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "qel_riz_ur.h"
#include "qel_library.h"
#include "qel_osprin_pixels.h"
#include "qel_trace.h"

namespace vsl {
namespace osp {

namespace {

// The library's outline record (its 32-bit layout is 48 bytes).
struct OutlinePoint {
  int32_t x, y;
};
struct OutlineRecord {
  uint32_t cbSize;
  int32_t tolerance1, tolerance2;
  int32_t reserved;
  OutlinePoint* first;
  int32_t firstCount;
  OutlinePoint* second;
  int32_t secondCount;
  int32_t rest[4];
};
// The size is fixed only where pointers have 4 bytes; wider pointers make the record larger, and
// Merge passes its actual size in cbSize.
static_assert(sizeof(void*) != 4 || sizeof(OutlineRecord) == 48, "outline record is 48 bytes");
typedef int(__stdcall* OutlineFn)(QELIMAGEINFO*, OutlineRecord*);
typedef int(__stdcall* ReleaseFn)(OutlineRecord*);

// Document is what is brighter than this: an 8-bit sample of 81 counts, one of 80 does not.
const int32_t kDocumentLevel = 80;

// Whether column x of a line holds document.
inline bool Document(const uint8_t* line, int32_t x, const QELIMAGEINFO& info) {
  auto sample = [&](const uint8_t* p, int64_t i) -> int32_t {
    return info.lBps == 16 ? int32_t(p[2 * i] | p[2 * i + 1] << 8) : p[i];
  };
  // In colour one channel above the level is enough, so a strongly coloured area counts as
  // document even when its other channels are dark.
  if (info.lSpp != 3) return sample(line, x) > kDocumentLevel;
  if (info.dwRGBOrder == LINE_ORDER) {
    for (int c = 0; c < 3; ++c)
      if (sample(line + int64_t(c) * info.lSync, x) > kDocumentLevel) return true;
    return false;
  }
  for (int c = 0; c < 3; ++c)
    if (sample(line, 3 * int64_t(x) + c) > kDocumentLevel) return true;
  return false;
}

// Draws the segment (a, b) into the profile: the top keeps the smaller, the bottom the larger
// line of each column; a vertical segment counts with its smaller line.
void Draw(std::vector<int32_t>& top, std::vector<int32_t>& bottom, OutlinePoint a, OutlinePoint b, bool toTop,
          bool toBottom) {
  // Left to right, so that the loop runs upwards and the divisor below is positive.
  if (a.x > b.x) std::swap(a, b);
  int32_t n = int32_t(top.size());
  // Columns outside the profile are skipped, but the slope still comes from the whole segment.
  for (int32_t x = std::max(a.x, 0); x <= b.x && x < n; ++x) {
    // From (10, 100) to (20, 105), column 13 gets 100 + 5 * 3 / 10 = 101. The vertical case is
    // split off because it would divide by zero.
    int32_t y = a.x == b.x ? std::min(a.y, b.y) : a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x);
    if (toTop && (top[x] < 0 || y < top[x])) top[x] = y;
    if (toBottom && (bottom[x] < 0 || y > bottom[x])) bottom[x] = y;
  }
}

}  // namespace

// The two Y resolutions are not touched, so they carry over to the next document.
bool CQelOutlineDetector::Start() {
  top.clear();
  bottom.clear();
  std::memset(&record, 0, sizeof record);
  line = 0;
  outlineComputed = false;
  std::memset(slant, 0, sizeof slant);
  slantComputed = false;
  return true;
}

// An empty piece is accepted without effect. The first piece with pixels fixes the number of
// columns; a wider one later is cut to it, and a narrower one changes just the columns it has.
bool CQelOutlineDetector::Add(CQelImageRaster& piece, bool byLines) {
  const QELIMAGEINFO info = piece.Info();
  if (piece.GetSize() == 0 || info.lHeight <= 0) return true;
  if ((info.lBps != 8 && info.lBps != 16) || info.lWidth <= 0) return false;
  record = info;
  // The record outlives the piece, so it must not keep a pointer to its pixels.
  record.lpImage = nullptr;
  if (top.empty()) {
    top.assign(size_t(info.lWidth), -1);
    bottom.assign(size_t(info.lWidth), -1);
  }
  int64_t stride = piece.LineStride();
  int64_t bytes = int64_t(info.lWidth) * (info.lBps / 8) * (info.lSpp == 3 && info.dwRGBOrder != LINE_ORDER ? 3 : 1);
  // The last line may lack its padding: 10 grey lines of 100 pixels at a stride of 128 need 9 *
  // 128 + 100 = 1252 bytes.
  if (stride < bytes || int64_t(piece.GetSize()) < stride * (info.lHeight - 1) + bytes) return false;
  const uint8_t* data = piece.GetPtr();
  if (!data) return false;
  int32_t columns = std::min<int32_t>(info.lWidth, Columns());
  const bool plain = info.lBps == 8 && info.lSpp != 3;  // one 8-bit sample a pixel
  // AddLines relies on line numbers from 0 up, since a negative top would still read as unset;
  // other cases take the loop below, which tests the top anew on each line.
  if (plain && byLines && line >= 0 && int64_t(line) + info.lHeight <= INT32_MAX) {
    AddLines(data, stride, info.lHeight, columns);
    return true;
  }
  int32_t* t = top.data();
  int32_t* b = bottom.data();
  for (int32_t y = 0; y < info.lHeight; ++y, ++line) {
    const uint8_t* l = data + y * stride;
    int32_t first = 0, last = 0;
    DriverLines(line, first, last);
    if (plain) {
      // The same as below without a test a pixel, so that the compiler makes vector code of it.
      for (int32_t x = 0; x < columns; ++x) {
        const bool on = l[x] > kDocumentLevel;
        t[x] = on && t[x] < 0 ? first : t[x];
        b[x] = on ? last : b[x];
      }
      continue;
    }
    for (int32_t x = 0; x < columns; ++x)
      if (Document(l, x, info)) {
        if (t[x] < 0) t[x] = first;
        b[x] = last;
      }
  }
  return true;
}

namespace {

// v into the columns of p whose bit is set in k.
inline void SetColumns(int32_t* p, uint64_t k, int32_t v) {
  // A full word means that 64 columns exist from p on, because AboveBits leaves the bits past the
  // last column 0; the fill therefore stays inside the profile.
  if (k == ~uint64_t(0)) {
    std::fill(p, p + 64, v);
    return;
  }
  // k & (k - 1) drops the lowest set bit, so the loop runs once per set column: binary 1010 writes
  // columns 1 and 3.
  for (; k; k &= k - 1) p[__builtin_ctzll(k)] = v;
}

}  // namespace

// Gives the same profile as the loop in Add but works on 64 columns at a time. A block of lines
// becomes rows of bits; a walk down them sets the tops and a walk up sets the bottoms, so a column
// is written at most once per walk however many lines show document.
void CQelOutlineDetector::AddLines(const uint8_t* data, int64_t stride, int32_t height, int32_t columns) {
  // Per column, what the lines of a block change: the top (while it is unset) is the first line
  // of the block with document, the bottom the last one.
  const int32_t kBlock = 64;
  const int32_t words = (columns + 63) / 64;
  // With size_t(words) in place of the cast, done would be parsed as a function declaration.
  std::vector<uint64_t> bits(size_t(words) * kBlock), open(size_t(words), 0), done(static_cast<size_t>(words));
  int32_t* t = top.data();
  int32_t* b = bottom.data();
  // Built from the profile itself, so tops found in earlier pieces stay closed.
  for (int32_t x = 0; x < columns; ++x)
    if (t[x] < 0) open[size_t(x / 64)] |= uint64_t(1) << (x % 64);
  int32_t first[kBlock], last[kBlock];
  for (int32_t y0 = 0; y0 < height; y0 += kBlock) {
    const int32_t n = std::min(kBlock, height - y0);
    for (int32_t i = 0; i < n; ++i) {
      px::AboveBits(data + (y0 + i) * stride, uint8_t(kDocumentLevel), &bits[size_t(i) * words], columns);
      DriverLines(line + i, first[i], last[i]);  // 0 or more: a top once set stays
    }
    for (int32_t i = 0; i < n; ++i) {
      const uint64_t* l = &bits[size_t(i) * words];
      for (int32_t w = 0; w < words; ++w)
        if (uint64_t k = l[w] & open[w]) {
          // Closed for good: later lines lie further down and must not replace this top.
          open[w] &= ~k;
          SetColumns(t + 64 * w, k, first[i]);
        }
    }
    // Starts empty for each block, because document in a later block has to move the bottom down.
    std::fill(done.begin(), done.end(), 0);
    // From the last line up, the first hit in a column is already its bottom for this block.
    for (int32_t i = n - 1; i >= 0; --i) {
      const uint64_t* l = &bits[size_t(i) * words];
      for (int32_t w = 0; w < words; ++w)
        if (uint64_t k = l[w] & ~done[w]) {
          done[w] |= k;
          SetColumns(b + 64 * w, k, last[i]);
        }
    }
    line += n;
  }
}

void CQelOutlineDetector::DriverLines(int64_t deviceLine, int32_t& first, int32_t& last) const {
  if (yResolution0 <= 0 || yResolution1 <= 0 || yResolution0 == yResolution1) {
    first = last = int32_t(deviceLine);
    return;
  }
  const int64_t from = deviceLine * yResolution0 / yResolution1;
  const int64_t to = (deviceLine + 1) * yResolution0 / yResolution1 - 1;
  first = int32_t(std::min<int64_t>(from, INT32_MAX));
  last = int32_t(std::min<int64_t>(std::max(from, to), INT32_MAX));
}

// The results go to the parameters, which hide the members of the same name; the object stays
// unchanged. When this returns false, the parameters hold the joined columns without the library's
// straightening.
bool CQelOutlineDetector::Merge(const CQelOutlineDetector& back, int32_t d, std::vector<int32_t>& top,
                                std::vector<int32_t>& bottom) const {
  top = this->top;
  bottom = this->bottom;
  int32_t w = Columns();
  // With different column counts the back cannot be laid over the front, so the front's profile
  // goes on alone and d has no effect.
  if (back.Columns() == w) {
    // A positive d moves the front down, a negative one the back: -3 gives f = 0 and b = 3, so no
    // line number turns negative.
    int32_t f = std::max(d, 0), b = std::max(-d, 0);
    for (int32_t i = 0; i < w; ++i) {
      // The back is seen mirrored, so its columns are read from right to left.
      int32_t j = w - 1 - i;
      int32_t t = -1, e = -1;
      if (top[i] >= 0) {
        t = top[i] + f;
        e = bottom[i] + f;
      }
      if (back.top[j] >= 0) {
        t = t < 0 ? back.top[j] + b : std::min(t, back.top[j] + b);
        e = e < 0 ? back.bottom[j] + b : std::max(e, back.bottom[j] + b);
      }
      top[i] = t;
      bottom[i] = e;
    }
  }
  CQelLibrary lib;
  lib.Attach(LoadImageLibrary("rizur.dll"));
  if (!lib.Handle()) return false;
  auto detect = reinterpret_cast<OutlineFn>(reinterpret_cast<void*>(lib.GetProcAddress("DetectOutline")));
  auto release = reinterpret_cast<ReleaseFn>(reinterpret_cast<void*>(lib.GetProcAddress("ReleaseOutline")));
  if (!detect || !release || w <= 0) return false;
  int32_t height = 0;
  // One more than the lowest document line; columns of -1 add nothing, so an empty profile gives 0
  // and ends below.
  for (int32_t i = 0; i < w; ++i) height = std::max({height, top[i] + 1, bottom[i] + 1});
  if (height <= 0) return false;
  // Mask lines are padded to 4 bytes: 100 columns take 131 / 32 * 4 = 16.
  int32_t sync = (w + 31) / 32 * 4;
  std::vector<uint8_t> mask;
  Mask(top, bottom, height, sync, mask);
  // The copy keeps the resolutions of the scanned image; what describes the pixels is replaced to
  // fit the mask.
  QELIMAGEINFO m = record;
  m.cbSize = QELIMAGEINFO_SIZE;
  m.lpImage = mask.data();
  m.lXpos = m.lYpos = 0;
  m.lWidth = w;
  m.lHeight = height;
  m.lSync = sync;
  m.tImageSize = uint32_t(mask.size());
  m.lBps = 1;
  m.lSpp = 1;
  m.dwRGBOrder = PIXEL_ORDER;
  OutlineRecord r;
  std::memset(&r, 0, sizeof r);
  r.cbSize = sizeof r;
  r.tolerance1 = r.tolerance2 = 2000;
  if (detect(&m, &r) != 0) return false;
  std::fill(top.begin(), top.end(), -1);
  std::fill(bottom.begin(), bottom.end(), -1);
  const struct {
    OutlinePoint* p;
    int32_t n;
  } lines[2] = {{r.first, r.firstCount}, {r.second, r.secondCount}};
  for (const auto& l : lines)
    for (int32_t i = 0; l.p && i + 1 < l.n; ++i) Draw(top, bottom, l.p[i], l.p[i + 1], true, true);
  // The first points of both lines are joined in the top profile and the last points in the bottom
  // one, which closes the shape at its ends.
  if (r.first && r.second && r.firstCount > 0 && r.secondCount > 0) {
    Draw(top, bottom, r.first[0], r.second[0], true, false);
    Draw(top, bottom, r.first[r.firstCount - 1], r.second[r.secondCount - 1], false, true);
  }
  // Comes after the last Draw, since the points are read through pointers the library filled in.
  release(&r);
  return true;
}

// Document is 0 and the rest 1, padding included. Lists per line name the columns that change
// there, so a line costs one row copy plus its changes instead of a test of every column.
void CQelOutlineDetector::Mask(const std::vector<int32_t>& top, const std::vector<int32_t>& bottom, int32_t height,
                               int32_t sync, std::vector<uint8_t>& mask) {
  // Line by line: a column's bit is cleared from its top line on and set again after its bottom
  // line; each line is the running row as it stands.
  mask.assign(size_t(sync) * size_t(std::max(height, 0)), 0xFF);
  if (height <= 0) return;
  const int32_t w = int32_t(std::min<size_t>({top.size(), bottom.size(), size_t(sync) * 8}));
  // Per line, the first column whose run starts there and the first whose run ends the line
  // before; each column links to the next of the same line.
  std::vector<int32_t> startsAt(size_t(height), -1), endsAt(size_t(height) + 1, -1);
  std::vector<int32_t> nextStart(static_cast<size_t>(w)), nextEnd(static_cast<size_t>(w));
  for (int32_t x = 0; x < w; ++x)
    if (top[x] >= 0 && bottom[x] >= top[x] && bottom[x] < height) {
      nextStart[x] = startsAt[top[x]];
      startsAt[top[x]] = x;
      nextEnd[x] = endsAt[bottom[x] + 1];
      endsAt[bottom[x] + 1] = x;
    }
  std::vector<uint8_t> row(size_t(sync), 0xFF);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = startsAt[y]; x >= 0; x = nextStart[x]) row[size_t(x / 8)] &= uint8_t(~(0x80 >> (x % 8)));
    for (int32_t x = endsAt[y]; x >= 0; x = nextEnd[x]) row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
    std::memcpy(&mask[size_t(y) * sync], row.data(), size_t(sync));
  }
}

// Needs an Add before it, for the image record. Returning true means that the calls were made, not
// that something was measured.
bool CQelOutlineDetector::DetectSlantAndSize(const std::vector<int32_t>& top, const std::vector<int32_t>& bottom) {
  CQelLibrary lib;
  PFN_DetectSlantAndSizeEx detect = nullptr;
  lib.Attach(LoadImageLibrary("rizur.dll"));
  if (lib.Handle())
    detect = reinterpret_cast<PFN_DetectSlantAndSizeEx>(reinterpret_cast<void*>(lib.GetProcAddress("DetectSlantAndSizeEx")));
  if (!detect) {
    QelTrace("GetProcAddress(\"DetectSlantAndSizeEx\") failed.");
    return false;
  }
  if (top.size() != bottom.size() || top.empty()) return false;
  SLANT_REQUEST r = SlantRequest(top, bottom);
  // The library's own results are not checked: a document it cannot measure reads as zeros.
  QELIMAGEINFO scaled = record;
  scaled.cbSize = QELIMAGEINFO_SIZE;
  // The profiles count lines at yResolution0, so the first two calls get that resolution; the last
  // one gets the record's own.
  scaled.lYResolution = yResolution0;
  r.mode = 0;
  detect(&scaled, &r);
  r.mode = 6;
  detect(&scaled, &r);
  // Taken before the call with mode 4, so slant holds what the first two calls left in the
  // request.
  std::memcpy(slant, &r, sizeof slant);
  slant[0] = int32_t(sizeof slant);
  QELIMAGEINFO own = record;
  own.cbSize = QELIMAGEINFO_SIZE;
  r.mode = 4;
  detect(&own, &r);
  slantComputed = true;
  return true;
}

}  // namespace osp
}  // namespace vsl
