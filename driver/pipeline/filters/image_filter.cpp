/*
 * Gives the image filters their common ground: entries that forward to IpFunc, the loading of
 * outside engines with failures thrown as status codes, and tracing that costs nothing more than a
 * test when the log is off.
 */
#include "image_filter.h"

#include <cstdarg>
#include <cstdio>

#include "driver_module.h"
#include "vdx_log.h"

int CImageFilterClass::Filter(CImage* image) { return image ? IpFunc(*image) : VDX_BADPARM; }
int CImageFilterClass::Filter(CImage& image) { return IpFunc(image); }
int CImageFilterClass::operator()(CImage& image) { return IpFunc(image); }

void CFilterEngine::Load() {
  if (GetHandle()) return;
  if (!LoadBesideModule(GetDriverModule(), m_name)) {
    FilterTrace("Cannot load %s\n", m_name);
    RaiseFilterError(VDX_NOTFINDMODULE);
  }
}

void CFilterEngine::RaiseMissing(const char* entry) {
  FilterTrace("%s has no entry point %s\n", m_name, entry);
  RaiseFilterError(VDX_NOTFINDMODULE);
}

void RaiseFilterError(int code) { throw int(code); }

int32_t PaddedLineBytes(int32_t width, int32_t bits) {
  // The product is taken in 64 bits and rounded up to whole 32-bit words: 100 pixels of 1 bit give
  // 131 / 32 = 4 words, 16 bytes.
  return int32_t((int64_t(width) * bits + 31) / 32 * 4);
}

void FilterTrace(const char* format, ...) {
  if (!VdxLogEnabled()) return;
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  VdxLogWriteText(0, text);
}
