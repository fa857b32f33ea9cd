/*
 * Runs functions of an image library on the pieces of a page: one class turns grey pieces into
 * bilevel ones, the other measures where the document lies. Init loads the library and then calls
 * the subclass's LoadFunctions, and until that has worked Binalize and Detect return false. The
 * binariser carries one parameter record from SetParameters through its pieces to Release. The
 * detector adds up its results, so pieces must come in page order, with Initialize before the
 * first.
 */
#include "qel_osprin_riz_ur.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "qel_riz_ur.h"
#include "qel_trace.h"

namespace vsl {
namespace osp {

bool CRizUrBase::Init() {
  // A library already attached is used again, so a repeated Init just binds the functions anew.
  if (!Handle()) Attach(LoadImageLibrary("rizur.dll"));
  if (!Handle()) return false;
  m_IpGetLastError = GetProcAddress("IpGetLastError");
  return m_IpGetLastError && LoadFunctions();
}

bool CQelBinalize::LoadFunctions() {
  m_BinalizeRectEx = reinterpret_cast<BinalizeFn>(reinterpret_cast<void*>(GetProcAddress("BinalizeRectEx")));
  m_CreateBinalizeHandle = reinterpret_cast<HandleFn>(reinterpret_cast<void*>(GetProcAddress("CreateBinalizeHandle")));
  m_ReleaseBinalizeHandle =
      reinterpret_cast<HandleFn>(reinterpret_cast<void*>(GetProcAddress("ReleaseBinalizeHandle")));
  return m_BinalizeRectEx && m_CreateBinalizeHandle && m_ReleaseBinalizeHandle;
}

void CQelBinalize::SetParameters(bool halftone, uint8_t threshold) {
  // A fresh record also clears the library's own field, so the last page's Release belongs before
  // this call.
  m_record = QelBinalizeRecord();
  m_record.halftone = halftone ? 1 : 0;
  m_record.threshold1 = m_record.threshold2 = threshold;
  m_parametersSet = true;
}

bool CQelBinalize::Binalize(CQelImageRaster& piece) {
  if (!m_BinalizeRectEx) return false;
  QELIMAGEINFO src = piece.GetInfo();
  if (src.lBps != 8 || src.lSpp != 1 || src.lWidth <= 0 || src.lHeight <= 0) return false;
  CQelImageRaster out;
  QELIMAGEINFO dst = src;
  dst.lpImage = nullptr;
  dst.lBps = 1;
  dst.lSpp = 1;
  dst.dwRGBOrder = PIXEL_ORDER;
  // Whole bytes per line: 10 pixels take 2.
  dst.lSync = (src.lWidth + 7) / 8;
  if (!out.Create(dst)) return false;
  src.lpImage = piece.GetPtr();
  dst = out.GetInfo();
  dst.lpImage = out.GetPtr();
  if (!src.lpImage || !dst.lpImage) return false;
  // Here 0 means success, whereas DetectWidth below returns 0 for failure. The piece is replaced
  // only after this test, so a failure leaves it as it was.
  if (m_BinalizeRectEx(&dst, &src, &m_record) != 0) return false;
  piece.MoveFrom(out);
  return true;
}

void CQelBinalize::Release() {
  // The flag keeps the destructor from releasing a second time after an explicit Release.
  if (m_parametersSet && m_ReleaseBinalizeHandle) m_ReleaseBinalizeHandle(&m_record);
  m_parametersSet = false;
}

namespace {
struct SizeRecord {  // 48 bytes
  uint32_t cbSize = 48;
  int32_t x = 0, y = 0, width = 0, length = 0;
  int32_t reserved[5] = {0, 0, 0, 0, 0};
  int32_t side = 0;
  int32_t reserved2 = 0;
};
static_assert(sizeof(SizeRecord) == 48, "size record is 48 bytes");
// Shared by all detectors and atomic, so that dumps made at the same time get different numbers.
std::atomic<int> g_detectDumps{0};
}  // namespace

bool CQelDetectSize::LoadFunctions() {
  m_DetectWidth = reinterpret_cast<DetectWidthFn>(reinterpret_cast<void*>(GetProcAddress("DetectWidth")));
  return m_DetectWidth != nullptr;
}

void CQelDetectSize::Initialize() {
  QelTrace("CQelDetectSize::Initialize");
  // The largest value, so that the first piece with document wins the std::min in Detect.
  left = rightMargin = 0xFFFFFFFF;
  top = widest = length = trailing = 0;
  xResolution = yResolution = 0;
}

bool CQelDetectSize::Detect(CQelImageRaster& piece, int side, bool dump) {
  if (!m_DetectWidth) return false;
  if (dump) {
    char name[32];
    std::snprintf(name, sizeof name, "detect%02d.bmp", g_detectDumps.fetch_add(1));
    piece.SaveBmp(name);
  }
  QELIMAGEINFO info = piece.GetInfo();
  info.lpImage = piece.GetPtr();
  if (!info.lpImage) return false;
  SizeRecord r;
  r.side = side;
  if (m_DetectWidth(&info, &r) == 0) {
    QelTrace("error detect size");
    return false;
  }
  int32_t w = info.lWidth, h = info.lHeight;
  QelTrace("autosize detect size result :(x,y)=(%d, %d),(width, length)=(%d,%d) imageW=%d,imageH=%d", r.x, r.y,
           r.width, r.length, w, h);
  widest = std::max(widest, w);
  xResolution = info.lXResolution;
  yResolution = info.lYResolution;
  // Four zeros stand for a piece without document: it lengthens the space above the document, or,
  // once a length is known, the gap that may still turn out to lie inside it.
  if (r.x == 0 && r.y == 0 && r.width == 0 && r.length == 0) {
    if (length == 0) {
      top += h;
    } else {
      trailing += h;
    }
  } else {
    left = std::min(left, uint32_t(r.x));
    rightMargin = std::min(rightMargin, uint32_t(w - r.x - r.width));
    if (length == 0) top += r.y;
    // The gap since the last document line counts once more document follows. With length 110 and
    // trailing 170, a piece with y 10 and length 40 gives 110 + 170 + 10 + 40 = 330.
    if (trailing > 0) {
      length = length + trailing + r.y + r.length;
    } else if (length > 0) {
      length = length + r.y + r.length;
    } else {
      length = r.length;
    }
    trailing = h - r.y - r.length;
  }
  QelTrace("autosize :m_ulx=%d ,m_uly=%d, m_rulx=%d, m_length=%d, m_tmpLength=%d", int(left), top, int(rightMargin),
           length, trailing);
  return true;
}

}  // namespace osp
}  // namespace vsl
