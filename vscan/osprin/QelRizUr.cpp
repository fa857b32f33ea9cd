/*
 * Binds the binarising functions of rizur.dll at run time and uses them to turn an 8-bit grey
 * piece into a 1-bit one in place. Init must succeed before Binalize can work; SetParameters fills
 * the record that Binalize and Release pass to the library.
 */
#include "QelRizUr.h"

#include <cstring>

#include "QelTrace.h"

namespace vsl {
namespace osp {

bool CRizUrBase::Init() {
  // A library already loaded is kept, so a repeated Init only looks the functions up again.
  if (!Handle() && !LoadLibrary(nullptr, "rizur.dll")) return false;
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
  // Rows are rounded up to whole bytes: 1700 pixels need 213.
  dst.lSync = (src.lWidth + 7) / 8;
  if (!out.Create(dst)) return false;
  src.lpImage = piece.GetPtr();
  dst = out.GetInfo();
  dst.lpImage = out.GetPtr();
  if (!src.lpImage || !dst.lpImage) return false;
  if (m_BinalizeRectEx(&dst, &src, &m_record) != 0) return false;
  // The grey piece is replaced only after the library returns 0; on failure the caller still has
  // it.
  piece.MoveFrom(out);
  return true;
}

// Clearing the flag makes a second call do nothing.
void CQelBinalize::Release() {
  if (m_parametersSet && m_ReleaseBinalizeHandle) m_ReleaseBinalizeHandle(&m_record);
  m_parametersSet = false;
}

}  // namespace osp
}  // namespace vsl
