/*
 * Filters that build their result in a second image and give it to the caller's image with
 * TakeOver as the last step. Smoothing and the clean-up return 0 for a format they do not handle,
 * while the 4-bit conversion reports an error, so a caller cannot take 0 as proof that the image
 * was changed.
 */
#include "basic_filters.h"

#include <cstring>

void SmoothLine(const uint8_t* u, const uint8_t* c, const uint8_t* d, uint8_t* out, int32_t width) {
  // The edge columns have no neighbour on one side and are copied; for a width of 1 this line does
  // all the work.
  out[0] = c[0];
  for (int32_t x = 1; x + 1 < width; ++x) {
    unsigned sum = u[x - 1] + 2u * u[x] + u[x + 1] + 2u * c[x - 1] + 4u * c[x] + 2u * c[x + 1] + d[x - 1] + 2u * d[x] +
                   d[x + 1];
    // The weights add up to 16, so the shift divides by their sum and drops the fraction. Nine
    // pixels of 255 give 4080, and 4080 >> 4 is 255, so the result fits the byte.
    out[x] = uint8_t(sum >> 4);
  }
  if (width > 1) out[width - 1] = c[width - 1];
}

int CSmoothingFilter::IpFunc(CImage& image) {
  if (image.GetBitsPerSample() != 8 || image.GetSamplesPerPixel() != 1 || image.GetHeight() <= m_kernel ||
      !image.HasLines())
    return 0;
  // Each line needs its unsmoothed neighbours, so results go to a copy. The copy also supplies the
  // first and last lines, which the loop skips.
  CImage copy;
  if (!copy.CopyFrom(image)) return VDX_NOMEM;
  const int32_t w = image.GetWidth(), h = image.GetHeight();
  for (int32_t y = 1; y + 1 < h; ++y)
    SmoothLine(image.GetLinePointer(y - 1), image.GetLinePointer(y), image.GetLinePointer(y + 1),
               copy.GetLinePointer(y), w);
  image.TakeOver(copy);
  return 0;
}

int CGray4BitExchangeFilter::IpFunc(CImage& image) {
  if (image.GetBitsPerSample() != 8 || image.GetSamplesPerPixel() != 1 || !image.HasLines()) return VDX_SOFTWARE;
  CImage result;
  const int32_t w = image.GetWidth(), h = image.GetHeight();
  if (!result.CreateSamples(w, h, 4, 1)) return VDX_NOMEM;
  result.SetResolution(image.GetXResolution(), image.GetYResolution());
  result.SetMinIsWhite(image.GetMinIsWhite());
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = image.GetLinePointer(y);
    uint8_t* d = result.GetLinePointer(y);
    int32_t x = 0;
    // Two pixels share a byte: 0xAB and 0xCD become 0xAC.
    for (; x + 1 < w; x += 2) d[x >> 1] = uint8_t((s[x] & 0xF0) | (s[x + 1] >> 4));
    // An odd width leaves one pixel, stored in the high half with a low half of 0; a width of 3
    // fills d[0] and then d[1].
    if (x < w) d[x >> 1] = uint8_t(s[x] & 0xF0);
  }
  image.TakeOver(result);
  return 0;
}

CBinFilter::CBinFilter() : m_record{sizeof(BINFILTER_RECORD), 0, {0, 0, 0}} {}

int CBinFilter::IpFunc(CImage& image) {
  if (image.GetBitsPerSample() != 1 || image.GetSamplesPerPixel() != 1) return 0;
  return CatchFilterError([&] {
    // The mode is rebuilt on each call, so options changed since the last image take effect.
    m_record.mode = (m_notch ? BINFILTER_NOTCH : 0) | (m_dot ? BINFILTER_DOT : 0) | (m_thinLine ? BINFILTER_THIN_LINE : 0);
    m_rizur.Bind(m_binFilter, "BinFilter");
    const int32_t w = image.GetWidth(), h = image.GetHeight();
    CImage target;
    if (!image.CreateTargetImage(target, w, PaddedLineBytes(w, 1), h + 1, 1, 1, image.GetOrder()))
      return int(VDX_NOMEM);
    m_binFilter(EngineRecord(target), EngineRecord(image), &m_record);
    // The engine's extra line is not part of the page.
    target.SetLineCount(h);
    image.TakeOver(target);
    return 0;
  });
}
