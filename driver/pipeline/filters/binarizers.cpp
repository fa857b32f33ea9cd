/*
 * Turns 8-bit grey images into 1-bit ones in which a set bit is a dark sample. IpFunc makes the
 * target, hands it with the image to the virtual IpFuncEx and lets the image take it over only on
 * status 0. Some variants merely work out a threshold and pack with ThresholdLine, others pass the
 * record or the raw lines to an external library.
 */
#include "binarizers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The leftmost sample goes to the top bit of its byte. With width 10 the first loop writes byte 0
// and the tail writes byte 1, whose low six bits stay 0; bits must hold (width + 7) / 8 bytes.
void ThresholdLine(const uint8_t* s, uint8_t* bits, int32_t width, int32_t threshold) {
  const int t = threshold;
  int32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    unsigned b = 0;
    for (int k = 0; k < 8; ++k) b = (b << 1) | unsigned(s[x + k] < t);
    bits[x >> 3] = uint8_t(b);
  }
  if (x < width) {
    unsigned b = 0;
    // The width test comes first, so nothing is read past the last sample.
    for (int k = 0; k < 8; ++k) b = (b << 1) | unsigned(x + k < width && s[x + k] < t);
    bits[x >> 3] = uint8_t(b);
  }
}

CBinalizeFilter::CBinalizeFilter() : m_record{sizeof(BINALIZE_RECORD), 0, 128, 128, 0, 0} {}

int CBinalizeFilter::IpFunc(CImage& image) {
  return CatchFilterError([&] {
    CImage target;
    const int32_t w = image.GetWidth(), h = image.GetHeight();
    if (!target.CreateEx(w, PaddedLineBytes(w, 1), h, 1, 1, LINE_ORDER)) return int(VDX_NOMEM);
    target.SetResolution(image.GetXResolution(), image.GetYResolution());
    int status = IpFuncEx(target, image);
    if (status == 0) {
      target.SetMinIsWhite(1);
      image.TakeOver(target);
    }
    return status;
  });
}

int CBinalizeFilter::IpFuncEx(CImage& target, CImage& source) {
  if (source.GetBitsPerSample() != 8 || source.GetSamplesPerPixel() != 1 || !source.HasLines() ||
      target.GetWidth() < source.GetWidth() || target.GetHeight() < source.GetHeight())
    return VDX_SOFTWARE;
  const int32_t used = (source.GetWidth() + 7) / 8;
  for (int32_t y = 0; y < source.GetHeight(); ++y) {
    uint8_t* line = target.GetLinePointer(y);
    ThresholdLine(source.GetLinePointer(y), line, source.GetWidth(), m_record.threshold1);
    // Clears the padding: a width of 10 uses 2 bytes of a 4-byte line, and bytes 2 and 3 become 0.
    if (target.GetSync() > used) std::memset(line + used, 0, size_t(target.GetSync() - used));
  }
  target.SetMinIsWhite(1);
  return 0;
}

CRizurBinalizeFilter::CRizurBinalizeFilter(int32_t mode) { m_record.mode = mode; }

int CRizurBinalizeFilter::RunEngine(CImage& target, CImage& source) {
  m_rizur.Bind(m_binalize, "BinalizeRectEx");
  m_rizur.Bind(m_release, "ReleaseBinalizeHandle", false);
  int result = m_binalize(EngineRecord(target), EngineRecord(source), &m_record);
  // Called before the result is looked at, so a failed run is released too.
  if (m_release) m_release(&m_record);
  if (result != 0) {
    FilterTrace("BinalizeRectEx failed: %d\n", result);
    return VDX_UNKNOWN;
  }
  target.SetMinIsWhite(1);
  return 0;
}

int CBinalizeED::IpFuncEx(CImage& target, CImage& source) {
  if (m_record.threshold1 == 128) return RunEngine(target, source);
  CImage copy;
  if (!copy.CopyFrom(source)) return VDX_NOMEM;
  // Moves the wanted split to the fixed 128: with threshold 100 a sample gains 28, so 99 becomes
  // 127 and 100 becomes 128. The clamp keeps 240 + 28 at 255 instead of wrapping to 12.
  const int add = 128 - m_record.threshold1;
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = uint8_t(std::min(255, std::max(0, i + add)));
  uint8_t* p = static_cast<uint8_t*>(copy.GetImage());
  for (uint32_t i = 0; i < copy.GetImageSize(); ++i) p[i] = table[p[i]];
  const int32_t threshold = m_record.threshold1;
  m_record.threshold1 = m_record.threshold2 = 128;
  int status = RunEngine(target, copy);
  m_record.threshold1 = threshold;
  return status;
}

int CBinalizeTkBkg::IpFuncEx(CImage& target, CImage& source) {
  m_record.threshold1 = m_brightness != 0 ? 256 - m_brightness : 128;
  return RunEngine(target, source);
}

int CBinalizeSobelEdge::IpFuncEx(CImage& target, CImage& source) {
  m_record.threshold1 = m_brightness != 0 ? m_brightness : 128;
  m_record.threshold2 = m_edgeThreshold != 0 ? m_edgeThreshold : 128;
  return RunEngine(target, source);
}

int32_t CBinalizeNIT::ThresholdOf(int32_t slice, int32_t brightness) {
  // Brightness 128 adds nothing, 0 adds 50 and 255 takes away 49, as the division cuts towards
  // zero. A slice of 0 or less counts as 128.
  int32_t t = (slice > 0 ? slice : 128) + (6400 - brightness * 50) / 128;
  return std::min(245, std::max(10, t));
}

void CBinalizeNIT::MarginHistogram(const CImage& image, uint32_t* histogram) {
  std::fill(histogram, histogram + 256, 0u);
  if (image.GetBitsPerSample() != 8 || image.GetSamplesPerPixel() != 1 || !image.HasLines()) return;
  const int32_t w = image.GetWidth(), h = image.GetHeight();
  // 50 / 254 of an inch is 5 mm, or 59 samples at 300 dpi. The cap at half the width keeps the
  // left margin from passing the right one on a small image.
  const int32_t mx = std::min(w / 2, image.GetXResolution() * 50 / 254);
  const int32_t my = std::min(h / 2, image.GetYResolution() * 50 / 254);
  for (int32_t y = my; y < h - my; ++y) {
    const uint8_t* line = image.GetLinePointer(y);
    for (int32_t x = mx; x < w - mx; ++x) ++histogram[line[x]];
  }
}

int CBinalizeNIT::IpFuncEx(CImage& target, CImage& source) {
  if (!m_mode) m_engine.Bind(m_mode, "nit_mode", false);
  m_engine.Bind(m_mode, "_nit_mode@12");
  if (!m_core) m_engine.Bind(m_core, "nit_core", false);
  m_engine.Bind(m_core, "_nit_core@4");
  m_mode(0, 0, -1.0f);
  uint32_t own[256];
  const uint32_t* histogram = m_histogram;
  if (!histogram) {
    MarginHistogram(source, own);
    histogram = own;
  }
  const int32_t slice = m_core(histogram);
  FilterTrace("NitSlice = %d\n", slice);
  m_record.threshold1 = ThresholdOf(slice, m_brightness);
  return CBinalizeFilter::IpFuncEx(target, source);
}

int32_t CBinalizeATE::LevelOf(int32_t brightness) {
  // Brightness 1 gives 50, 128 gives 0 and 255 gives -50; 0 is raised to 1 first.
  return 50 - (std::max(1, std::min(brightness, 255)) - 1) * 101 / 255;
}

int CBinalizeATE::IpFuncEx(CImage& target, CImage& source) {
  m_engine.Bind(m_table, "Table_Bina_Ex");
  if (!source.SetLineAlignment(4, 0)) return VDX_NOMEM;
  if (m_smoothing && m_gamma != 0) {
    uint8_t table[256];
    for (int i = 0; i < 256; ++i) {
      // Gamma 2.2 lifts a sample of 64 to 136. Unlike the shift in CBinalizeED, this table is
      // applied to the source itself.
      float v = 256.0f * std::pow(float(i) / 256.0f, 1.0f / m_gamma);
      table[i] = uint8_t(std::min(255.0f, std::max(0.0f, v)));
    }
    uint8_t* p = static_cast<uint8_t*>(source.GetImage());
    for (uint32_t i = 0; i < source.GetImageSize(); ++i) p[i] = table[p[i]];
  }
  const int result = m_table(static_cast<const uint8_t*>(source.GetImage()), source.GetSync(), source.GetHeight(), 0, 0,
                             source.GetWidth(), source.GetHeight(), static_cast<uint8_t*>(target.GetImage()),
                             target.GetSync() * target.GetHeight(), target.GetSync(), LevelOf(m_brightness));
  if (result < 0) return VDX_UNKNOWN;
  // The engine's bits are turned over to match the other binarizers, where a set bit is dark.
  target.Invert();
  target.SetMinIsWhite(1);
  return 0;
}
