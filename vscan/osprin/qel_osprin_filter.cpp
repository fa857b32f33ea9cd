/*
 * Turns raw scanner lines into finished 8-bit image lines and finds the document's outline. A
 * piece with both sides goes through Separate, then both halves feed the outline detectors in
 * PreFilterBothSide; SpecialFilter shades, cuts the width and converts the colour, in one pass by
 * ShadingPass where the layout allows and otherwise step by step. The black and gain references
 * must be set beforehand for shading to take place. m_toneApplied tells InternalGamma that the
 * pass already applied the tone curve. Corner and outline results come from both detectors merged,
 * and the corners are asked for the front first.
 */
#include "qel_osprin_filter.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "qel_osprin_pixels.h"
#include "qel_temp_file.h"
#include "qel_trace.h"

namespace vsl {
namespace osp {

// Two 12-bit samples share three bytes, low bits first: 34 52 67 (hex) gives 0x234 and 0x675. An
// odd last sample takes two bytes, of which the upper four bits are ignored.
void Unpack12(const uint8_t* p, uint16_t* out, int64_t count) {
  int64_t pairs = count / 2;
  for (int64_t k = 0; k < pairs; ++k, p += 3) {
    out[2 * k] = uint16_t(p[0] | (p[1] & 0x0F) << 8);
    out[2 * k + 1] = uint16_t(p[1] >> 4 | p[2] << 4);
  }
  if (count & 1) out[count - 1] = uint16_t(p[0] | (p[1] & 0x0F) << 8);
}

namespace {

bool Empty(CQelImageRaster& image) { return image.GetSize() == 0 || image.Info().lHeight <= 0; }

bool PixelColour(const QELIMAGEINFO& info) { return info.lSpp == 3 && info.dwRGBOrder != LINE_ORDER; }

// Rows of a mono image or of the planes of a line-sequential one.
int64_t PlaneRows(const QELIMAGEINFO& info) { return int64_t(info.lHeight) * (info.lSpp == 3 ? 3 : 1); }

// Bytes that `samples` samples of `bits` take in a row.
int64_t RowBytes(int64_t samples, int32_t bits) { return bits == 12 ? (samples * 3 + 1) / 2 : samples * bits / 8; }

// True when `rows` rows of `need` bytes at the image's line length lie inside its data.
bool RowsInside(CQelImageRaster& image, int64_t rows, int64_t need) {
  int64_t sync = image.Info().lSync;
  if (rows <= 0) return true;
  if (need < 0 || sync < need) return false;
  // The last row needs only its used bytes: 10 rows of 80 bytes at a line length of 100 need 980
  // bytes, not 1000.
  return (rows - 1) * sync + need <= int64_t(image.GetSize());
}

QELIMAGEINFO Record(const QELIMAGEINFO& from, int32_t width, int32_t sync, int32_t bps, int32_t spp, uint32_t order) {
  QELIMAGEINFO info = from;
  // The new record must not point at the old image's data.
  info.lpImage = nullptr;
  info.lWidth = width;
  info.lSync = sync;
  info.lBps = bps;
  info.lSpp = spp;
  info.dwRGBOrder = order;
  return info;
}

uint16_t* Words(CQelImageRaster& r) { return reinterpret_cast<uint16_t*>(r.GetPtr()); }
int64_t WordCount(CQelImageRaster& r) { return int64_t(r.GetSize() / 2); }

void WriteWords(const char* name, CQelImageRaster& r) {
  FILE* f = std::fopen(QelTempPath(name).c_str(), "wb");
  if (!f) return;
  int64_t n = WordCount(r);
  const uint16_t* w = Words(r);
  std::fprintf(f, "%d\r\n", int(n));
  for (int64_t i = 0; i < n; ++i) std::fprintf(f, "%d\r\n", int(w[i]));
  std::fclose(f);
}

}  // namespace

CQelOsprinFilter::CQelOsprinFilter(CQelSetting& setting, const char* moduleTitle)
    : CQelPanFilter(setting, moduleTitle) {}

bool CQelOsprinFilter::ResetPage() {
  // A mark left from the page before would make InternalGamma skip the first piece of this one.
  m_toneApplied[0] = m_toneApplied[1] = false;
  return CQelPanFilter::ResetPage();
}

// ---- Side separation and 12-bit expansion ----

bool CQelOsprinFilter::Separate(CQelImageRaster& image, CQelImageRaster& back) {
  // A copy, since the piece's own record is changed at the end while the old line length is used
  // until then.
  const QELIMAGEINFO in = image.Info();
  // Other depths are not split here: the piece stays whole and `back` is left as it came.
  if (in.lBps != 8 && in.lBps != 12) return true;
  if (Empty(image)) return true;
  if (PixelColour(in)) return false;  // the device sends mono or line-sequential planes only
  int32_t w = in.lWidth, half = w / 2;
  int64_t rows = PlaneRows(in);
  if (half <= 0 || !RowsInside(image, rows, RowBytes(w, in.lBps))) return false;
  int32_t bps = in.lBps == 12 ? 16 : 8;
  // One line length serves both depths: 2000 interleaved samples become 1000 a side in 2000 bytes,
  // as 1000 samples and 1000 padding bytes at 8 bits, or as 1000 words when 12 bits are widened to
  // 16.
  QELIMAGEINFO out = Record(in, half, 2 * half, bps, in.lSpp, in.dwRGBOrder);
  // Every byte of the back is written below: its rows' samples and, for 8 bits, their padding.
  CQelImageRaster rear;
  // The loop fills exactly this many bytes, so any other size is refused.
  if (!rear.CreateUnfilled(out) || int64_t(rear.GetSize()) != rows * out.lSync) return false;
  uint8_t* src = image.GetPtr();
  uint8_t* b = rear.GetPtr();
  if (!src || !b) return false;
  // The front is written over the piece itself: each of its rows is no longer than the input
  // row it comes from and lies no later in the buffer, so every byte is read before it is written.
  for (int64_t r = 0; r < rows; ++r) {
    const uint8_t* s = src + r * in.lSync;
    uint8_t* fr8 = src + r * out.lSync;
    if (in.lBps == 8) {
      uint8_t* br8 = b + r * out.lSync;
      px::SeparateRow8(s, fr8, br8, half);
      px::Zero(fr8 + half, out.lSync - half);
      px::Zero(br8 + half, out.lSync - half);
    } else {
      px::SeparateRow12(s, fr8, reinterpret_cast<uint16_t*>(b + r * out.lSync), half);
    }
  }
  // The piece keeps its storage, cut to the front's rows, under the front's record.
  image.SetWidth(half);
  image.SetBitsPerSample(bps);
  if (!image.SetBytesPerLine(out.lSync)) return false;
  back.MoveFrom(rear);
  return true;
}

// Needs a second raster, since rows grow: 1000 packed samples take 1500 bytes before and 2000
// after. Other depths pass through unchanged.
bool CQelOsprinFilter::ExpandPacked12(CQelImageRaster& image, int, int, int, int) {
  if (Empty(image)) return true;
  const QELIMAGEINFO in = image.Info();
  if (in.lBps != 12) return true;
  bool pixel = PixelColour(in);
  int64_t rows = pixel ? in.lHeight : PlaneRows(in);
  int64_t samples = pixel ? 3 * int64_t(in.lWidth) : in.lWidth;
  // The doubled row length has to fit the record's 32-bit line length.
  if (!RowsInside(image, rows, RowBytes(samples, 12)) || samples * 2 > INT32_MAX) return false;
  CQelImageRaster out;
  if (!out.Create(Record(in, in.lWidth, int32_t(samples * 2), 16, in.lSpp, in.dwRGBOrder))) {
    QelTrace("CreateImage failed");
    return false;
  }
  const uint8_t* src = image.GetPtr();
  uint8_t* dst = out.GetPtr();
  if (!src || !dst) return false;
  for (int64_t r = 0; r < rows; ++r)
    Unpack12(src + r * in.lSync, reinterpret_cast<uint16_t*>(dst + r * samples * 2), samples);
  image.MoveFrom(out);
  return true;
}

// ---- Shading ----

bool CQelOsprinFilter::SetShadingData(CQelImageRaster& data, int side, int which) {
  // Stores the data as they are. Unlike PrepareShading it subtracts and scales nothing, so gains
  // must come in finished, in 4096ths.
  if (!ValidSide(side)) return false;
  CQelImageRaster& member = which == 0 ? m_black[side] : m_gain[side];
  size_t n = data.GetSize();
  if (!member.SetType(rst::kStorageVector) || !member.CQelRaster::SetSize(n)) return false;
  if (n == 0) return true;
  const uint8_t* src = data.GetPtr();
  uint8_t* dst = member.GetPtr();
  if (!src || !dst) return false;
  std::memcpy(dst, src, n);
  return true;
}

bool CQelOsprinFilter::PrepareShading(CQelImageRaster& black, CQelImageRaster& white, int side) {
  if (!ValidSide(side)) return false;
  // Drops the switches read so far, so that the targets below are read again.
  ForgetSwitches();
  CQelImageRaster& b = m_black[side];
  CQelImageRaster& g = m_gain[side];
  if (!b.Copy(black) || !g.Copy(white) || !m_rawWhite[side].Copy(white)) return false;
  int64_t entries = WordCount(g), blackEntries = WordCount(b);
  uint16_t* gain = Words(g);
  uint16_t* blk = Words(b);
  // White minus black; a black reference shorter than the white one subtracts nothing beyond
  // its end.
  for (int64_t i = 0; i < entries; ++i) {
    uint16_t k = i < blackEntries ? blk[i] : 0;
    // Clamped at 0, as a wrapped difference would look like a very bright reference.
    gain[i] = gain[i] > k ? uint16_t(gain[i] - k) : 0;
  }
  uint32_t grey = Switch("ShadingTarget.Feeder.Gray", 4030), red = Switch("ShadingTarget.Feeder.Red", 3845),
           green = Switch("ShadingTarget.Feeder.Green", 4020), blue = Switch("ShadingTarget.Feeder.Blue", 4025);
  if (Switch("CancelShading", 0) != 0) {
    // Black 0 and a difference equal to the target, 4095 * 4096 / 4095, give a gain of 4096 for
    // each sample, which is a factor of one.
    if (blk) std::memset(blk, 0, size_t(blackEntries) * 2);
    for (int64_t i = 0; i < entries; ++i) gain[i] = 0x0FFF;
    grey = red = green = blue = 4095;
  }
  // The gain brings a white reference to its target, in 4096ths: target 4030 over a difference of
  // 2015 gives 8192, a factor of two. At 16 times or more the result would no longer fit 16 bits,
  // so it is held at 65535, as it is for a difference of 0.
  auto gainOf = [](uint32_t d, uint32_t t) -> uint16_t {
    if (t == 0) return 0;
    if (d != 0 && uint64_t(t) < 16ull * d) return uint16_t(uint64_t(t) * 4096 / d);
    return 65535;
  };
  const QELIMAGEINFO& wi = white.Info();
  int64_t width = std::max<int32_t>(wi.lWidth, 0);
  if (wi.lSpp != 3) {
    for (int64_t i = 0; i < std::min(width, entries); ++i) gain[i] = gainOf(gain[i], grey);
  } else if (wi.dwRGBOrder == LINE_ORDER) {
    const uint32_t targets[3] = {red, green, blue};
    for (int p = 0; p < 3; ++p) {
      // lSync counts bytes and the entries are words: with 5184 bytes a plane the planes start at
      // entries 0, 2592 and 5184.
      int64_t start = int64_t(p) * wi.lSync / 2;
      for (int64_t i = start; i < std::min(start + width, entries); ++i) gain[i] = gainOf(gain[i], targets[p]);
    }
  } else {
    const uint32_t targets[3] = {red, green, blue};
    // Pixel order repeats red, green, blue, so the entry's remainder by 3 picks its target.
    for (int64_t i = 0; i < std::min(3 * width, entries); ++i) gain[i] = gainOf(gain[i], targets[i % 3]);
  }
  if (Switch("ShadingDebug", 0) != 0) {
    // Written before black is scaled down below, so the log shows it at the same scale as white.
    WriteWords("ShadingBlackData.log", b);
    WriteWords("ShadingWhiteData.log", g);
    WriteWords("ShadingWhiteRawData.log", m_rawWhite[side]);
  }
  // Comes last because the subtraction above needs black at the scale of white; 160 becomes 10
  // here.
  if (b.Info().lBps == 16)
    for (int64_t i = 0; i < blackEntries; ++i) blk[i] = uint16_t(blk[i] >> 4);
  return true;
}

namespace {

// One run of n shaded samples of 8 or 16 bits (`bytes` 1 or 2) into 8-bit samples.
inline void ShadeLine(uint8_t* dst, const uint8_t* src, int64_t bytes, const uint16_t* black, const uint16_t* gain,
                      int64_t n) {
  if (n <= 0) return;
  if (bytes == 1) {
    px::Shade8(dst, src, black, gain, n);
  } else {
    px::Shade16(dst, reinterpret_cast<const uint16_t*>(src), black, gain, n);
  }
}

}  // namespace

bool CQelOsprinFilter::ShadingGray(CQelImageRaster& dst, CQelImageRaster& src, int side) {
  if (!ValidSide(side)) return false;
  const QELIMAGEINFO si = src.Info(), di = dst.Info();
  if (si.lBps != 8 && si.lBps != 16) return false;
  // Samples past the shorter reference are not shaded. When source and destination are the same
  // image they keep their value.
  int64_t n = std::min<int64_t>({si.lWidth, WordCount(m_black[side]), WordCount(m_gain[side])});
  if (n <= 0) return true;
  if (!RowsInside(src, si.lHeight, RowBytes(n, si.lBps)) || !RowsInside(dst, si.lHeight, n)) return false;
  const uint8_t* s = src.GetPtr();
  uint8_t* d = dst.GetPtr();
  const uint16_t* black = Words(m_black[side]);
  const uint16_t* gain = Words(m_gain[side]);
  for (int32_t y = 0; y < si.lHeight; ++y) {
    const uint8_t* sl = s + int64_t(y) * si.lSync;
    uint8_t* dl = d + int64_t(y) * di.lSync;
    ShadeLine(dl, sl, si.lBps / 8, black, gain, n);
  }
  return true;
}

bool CQelOsprinFilter::ShadingColor(CQelImageRaster& dst, CQelImageRaster& src, int side) {
  if (!ValidSide(side)) return false;
  const QELIMAGEINFO si = src.Info(), di = dst.Info();
  if (si.lBps != 8 && si.lBps != 16) return false;
  int64_t bytes = si.lBps / 8;
  const uint16_t* black = Words(m_black[side]);
  const uint16_t* gain = Words(m_gain[side]);
  int64_t blackN = WordCount(m_black[side]), gainN = WordCount(m_gain[side]);
  const uint8_t* s = src.GetPtr();
  uint8_t* d = dst.GetPtr();
  if (si.dwRGBOrder == PIXEL_ORDER) {
    // Samples beyond the references are left as they are.
    int64_t n = std::min<int64_t>({int64_t(si.lSpp) * si.lWidth, blackN, gainN});
    if (n <= 0) return true;
    if (!RowsInside(src, si.lHeight, n * bytes) || !RowsInside(dst, si.lHeight, n)) return false;
    for (int32_t y = 0; y < si.lHeight; ++y) {
      const uint8_t* sl = s + int64_t(y) * si.lSync;
      uint8_t* dl = d + int64_t(y) * di.lSync;
      ShadeLine(dl, sl, bytes, black, gain, n);
    }
    return true;
  }
  if (si.dwRGBOrder != LINE_ORDER || si.lSpp != 3) return false;
  // Line-sequential planes: one black entry per pixel, the gain planes `lSync` bytes apart.
  int64_t plane = m_gain[side].Info().lSync / 2;
  // The last gain plane may be cut short: planes of 2592 entries in 7700 leave 2516 for the third,
  // and all three stop there.
  int64_t n = std::min<int64_t>({int64_t(si.lWidth), blackN, plane > 0 ? std::min(plane, gainN - 2 * plane) : 0});
  if (n <= 0) return true;
  int64_t lineBytes = 3 * int64_t(si.lSync);
  if (!RowsInside(dst, si.lHeight, 3 * n) || si.lSync < n * bytes ||
      int64_t(si.lHeight) * lineBytes > int64_t(src.GetSize()))
    return false;
  // The shaded planes are gathered in the shared line buffer, since a pixel-order row can be
  // written only when all three colours are ready.
  uint8_t* planes = Line(3 * n);
  if (!planes) return false;
  for (int32_t y = 0; y < si.lHeight; ++y) {
    const uint8_t* sl = s + int64_t(y) * lineBytes;
    // The three planes share one black line but each has its own gains.
    for (int p = 0; p < 3; ++p) ShadeLine(planes + p * n, sl + int64_t(p) * si.lSync, bytes, black, gain + p * plane, n);
    px::Interleave(d + int64_t(y) * di.lSync, planes, planes + n, planes + 2 * n, nullptr, n);
  }
  return true;
}

bool CQelOsprinFilter::Shading(CQelImageRaster& image, int, int, int, int side) {
  if (Empty(image)) return true;
  if (!ValidSide(side)) return false;
  const QELIMAGEINFO in = image.Info();
  const uint8_t* src = image.GetPtr();
  if (!src) return false;
  if (!HasReferences(side)) {
    if (in.lBps == 16) {
      // Without references: x 16 with saturation, then the high byte; lines packed.
      bool pixel = PixelColour(in);
      int64_t rows = pixel ? in.lHeight : PlaneRows(in);
      int64_t samples = pixel ? 3 * int64_t(in.lWidth) : in.lWidth;
      if (!RowsInside(image, rows, samples * 2)) return false;
      CQelImageRaster out;
      if (!out.Create(Record(in, in.lWidth, int32_t(samples), 8, in.lSpp, in.dwRGBOrder))) return false;
      uint8_t* dst = out.GetPtr();
      for (int64_t r = 0; r < rows; ++r) {
        const uint16_t* s = reinterpret_cast<const uint16_t*>(src + r * in.lSync);
        uint8_t* d = dst + r * samples;
        for (int64_t j = 0; j < samples; ++j) {
          // A 12-bit sample 0x0ABC becomes 0xABC0 and gives 0xAB; from 0x1000 on the result is
          // 255.
          uint32_t v = uint32_t(s[j]) * 16;
          d[j] = uint8_t((v > 65535 ? 65535 : v) >> 8);
        }
      }
      image.MoveFrom(out);
    } else if (in.lBps == 8 && in.lSpp == 3 && in.dwRGBOrder == LINE_ORDER) {
      // Even with nothing to shade the planes are turned into pixel order, the only colour order
      // SRGBConversion works on.
      if (int64_t(in.lHeight) * 3 * in.lSync > int64_t(image.GetSize()) || in.lSync < in.lWidth) return false;
      CQelImageRaster out;
      if (!out.Create(Record(in, in.lWidth, 3 * in.lWidth, 8, 3, PIXEL_ORDER))) return false;
      uint8_t* dst = out.GetPtr();
      for (int32_t y = 0; y < in.lHeight; ++y) {
        const uint8_t* s = src + int64_t(y) * 3 * in.lSync;
        uint8_t* d = dst + int64_t(y) * 3 * in.lWidth;
        for (int32_t x = 0; x < in.lWidth; ++x)
          for (int p = 0; p < 3; ++p) d[3 * x + p] = s[p * in.lSync + x];
      }
      image.MoveFrom(out);
    }
    return true;
  }
  if (in.lBps == 8) {
    if (in.lSpp == 3 && in.dwRGBOrder == LINE_ORDER) {
      // Planes cannot become pixels in place, so this case needs its own output; the pixel-order
      // and grey cases below shade over the input.
      CQelImageRaster out;
      if (!out.Create(Record(in, in.lWidth, 3 * in.lWidth, 8, 3, PIXEL_ORDER))) return false;
      if (!ShadingColor(out, image, side)) return false;
      image.MoveFrom(out);
      return true;
    }
    if (in.lSpp == 3) return ShadingColor(image, image, side);
    return ShadingGray(image, image, side);
  }
  if (in.lBps == 16) {
    CQelImageRaster out;
    if (!out.Create(Record(in, in.lWidth, in.lSpp * in.lWidth, 8, in.lSpp, PIXEL_ORDER))) return false;
    bool ok = in.lSpp == 3 ? ShadingColor(out, image, side) : ShadingGray(out, image, side);
    if (!ok) return false;
    image.MoveFrom(out);
  }
  return true;
}

// ---- Colour space and tone curve ----

void CQelOsprinFilter::SRGBMatrix(int32_t m[3][3]) {
  // In 1024ths. Each row adds up to 1022 or 1023, so a neutral grey stays neutral and nearly as
  // bright.
  static const int32_t kDefault[3][3] = {{835, 80, 107}, {87, 757, 178}, {112, -108, 1019}};
  bool custom = Switch("CustomSRGB", 0) != 0;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      m[r][c] = kDefault[r][c];
      if (!custom) continue;
      char name[16];
      std::snprintf(name, sizeof name, "FeederSRGB%d%d", r, c);
      // A negative coefficient is stored as its 32-bit pattern: 0xFFFFFF94 reads as -108. Missing
      // values fall back to the identity matrix, not to the default one above.
      m[r][c] = int32_t(Switch(name, r == c ? 1024 : 0));
    }
}

bool CQelOsprinFilter::SRGBConversion(CQelImageRaster& image, int, int, int, int) {
  const QELIMAGEINFO& info = image.Info();
  // Anything but 8-bit pixel-order colour passes unchanged, which is no error.
  if (Empty(image) || info.lBps != 8 || info.lSpp != 3 || info.dwRGBOrder != PIXEL_ORDER) return true;
  if (Switch("CancelSRGB", 0) != 0) return true;
  QelTrace("CQelOsprinFilter::SRGBConversion Start");
  int32_t m[3][3];
  SRGBMatrix(m);
  int64_t n = info.lWidth;
  if (!RowsInside(image, info.lHeight, 3 * n)) return false;
  uint8_t* planes = Line(3 * n);
  uint8_t* data = image.GetPtr();
  if (!planes || !data) return false;
  uint8_t *r = planes, *g = planes + n, *b = planes + 2 * n;
  for (int32_t y = 0; y < info.lHeight; ++y) {
    uint8_t* p = data + int64_t(y) * info.lSync;
    // The matrix works on planes, so each row is taken apart, converted and put together again
    // over itself; padding after the pixels is not touched.
    for (int64_t x = 0; x < n; ++x) {
      r[x] = p[3 * x];
      g[x] = p[3 * x + 1];
      b[x] = p[3 * x + 2];
    }
    px::MatrixPlanes(r, g, b, m, n);
    px::Interleave(p, r, g, b, nullptr, n);
  }
  QelTrace("CQelOsprinFilter::SRGBConversion End");
  return true;
}

bool CQelOsprinFilter::BuildToneCurve(CQelGamma& curve, int samples, int source, int target, int side) {
  static const double kFactor[8] = {0, 0.85, 0.90, 0.95, 1.00, 1.05, 1.10, 1.15};
  static const double kPower[8] = {0, 0.3, 0.5, 0.7, 1.0, 1.5, 2.0, 3.0};
  static const double kOffset[8] = {0, 0, 0, 0, 0, -10, -10, -10};
  const double kInvGamma = 0.45454545454545453;
  int64_t b = m_setting.GetBrightness(unsigned(target), unsigned(side));
  // 0 stands for not set, and 128 is the middle that gives no shift.
  if (b == 0) b = 128;
  b = std::min<int64_t>(std::max<int64_t>(b, 0), 255);
  int64_t c = m_setting.GetContrast(unsigned(target), unsigned(side));
  // Contrast 1 to 255 falls into steps 1 to 7: 1 gives 1, 128 gives 4 and 255 gives 8, held at 7.
  // An unset 0 takes step 4, the neutral one.
  int k = c == 0 ? 4 : int(std::min<int64_t>(std::max<int64_t>(7 * c / 255 + 1, 1), 7));
  double f = kFactor[k], shift = double(b - 128);
  enum { kColour, kGrey, kHalftone, kBilevel } kind;
  if (samples == 3) {
    kind = kColour;
  } else if (!m_setting.NeedsBinarization(unsigned(target), unsigned(source), unsigned(side))) {
    kind = kGrey;
  } else if (m_setting.IsHalftone(unsigned(target), unsigned(side))) {
    kind = kHalftone;
  } else {
    kind = kBilevel;
  }
  const int from[3] = {int(kind), k, int(b)};
  // The curve depends on these three values alone, so an equal triple keeps the table and its
  // fitted line.
  const bool same = std::equal(from, from + 3, curve.madeFrom);
  for (int i = 0; i < 256 && !same; ++i) {
    double x = i / 255.0, t;
    switch (kind) {
      case kColour: t = 330 * f * std::pow(x, kInvGamma) + shift * 128 / 127 - 64; break;
      // With neutral settings grey is 265 * x + 8: entry 0 gives 8, entry 128 gives 141, and the
      // top entries run into the limit of 255.
      case kGrey: t = 265 * f * x + shift * (b < 128 ? 136.0 / 127 : 120.0 / 127) + 8; break;
      case kHalftone: t = 365 * f * std::pow(x, kInvGamma) + shift * 128 / 127 - 55; break;
      default: t = 255 * std::pow(x, 1 / kPower[k]) + kOffset[k]; break;
    }
    // Rounds to nearest. The clamp has to precede the cast, since converting an out-of-range
    // double to uint8_t is undefined.
    t += 0.5;
    t = t < 0 ? 0 : t > 255 ? 255 : t;
    curve.table[0][i] = uint8_t(t);
  }
  curve.tables = samples == 3 ? 3 : 1;
  if (samples == 3) {
    std::memcpy(curve.table[1], curve.table[0], 256);
    std::memcpy(curve.table[2], curve.table[0], 256);
  }
  // The grey line, where a fixed-point line gives every entry, lets the shading pass work out
  // the curve with the shading instead of looking it up.
  if (!same)
    curve.linear = kind == kGrey && px::FitLine(curve.table[0], 265 * f / 255,
                                                shift * (b < 128 ? 136.0 / 127 : 120.0 / 127) + 8.5, curve.line);
  std::copy(from, from + 3, curve.madeFrom);
  if (Switch("GammaDebug", 0) != 0) {
    FILE* out = std::fopen(QelTempPath("GammaData").c_str(), "wb");
    if (out) {
      std::fprintf(out, "trace gamma data\r\n%d\r\n", 256);
      for (int i = 0; i < 256; ++i) std::fprintf(out, "%d\r\n", int(curve.table[0][i]));
      std::fclose(out);
    }
  }
  curve.current = true;
  return true;
}

CQelGamma* CQelOsprinFilter::ToneCurve(int status, int source, int target, int side, int32_t samples) {
  if (!m_tone[side].Ptr()) {
    CQelGamma* g = new (std::nothrow) CQelGamma;
    if (!g) return nullptr;
    m_tone[side].Reset(g);
  }
  CQelGamma& curve = *m_tone[side].Ptr();
  // A new page reads the settings again, though BuildToneCurve keeps the table when they turn out
  // the same.
  if (status == FIRST_IMAGE || status == COMPLETE_IMAGE) curve.current = false;
  // A caller with nothing to convert passes 0: on a first piece the curve is still marked stale by
  // the line above, but it is not built.
  if (samples != 1 && samples != 3) return &curve;
  if (!curve.current || curve.tables != samples) {
    QelTrace("CQelOsprinFilter::InternalGamma Initialize");
    if (!BuildToneCurve(curve, samples, source, target, side)) return nullptr;
  }
  return &curve;
}

bool CQelOsprinFilter::InternalGamma(CQelImageRaster& image, int status, int source, int target, int side) {
  if (!ValidSide(side)) return false;
  // The mark counts for one call and for the step from source 1 to target 0, the same step
  // ToneCurveInPass built the curve for.
  if (m_toneApplied[side] && source == 1 && target == 0) {
    // The shading pass of this piece has applied the curve already.
    m_toneApplied[side] = false;
    return true;
  }
  const QELIMAGEINFO& info = image.Info();
  bool eligible = !Empty(image) && info.lBps == 8 && (info.lSpp == 1 || info.lSpp == 3);
  CQelGamma* curve = ToneCurve(status, source, target, side, eligible ? info.lSpp : 0);
  if (!curve) return false;
  if (!eligible) return true;
  QelTrace("CQelOsprinFilter::InternalGamma Start");
  // Line order is handled as rows of one colour each, three to a line, and pixel order as one row
  // holding the samples of all colours.
  int64_t rowSamples = info.dwRGBOrder == LINE_ORDER ? info.lWidth : int64_t(info.lWidth) * info.lSpp;
  int64_t rows = info.dwRGBOrder == LINE_ORDER ? PlaneRows(info) : info.lHeight;
  if (!RowsInside(image, rows, rowSamples)) return false;
  uint8_t* data = image.GetPtr();
  for (int64_t r = 0; r < rows; ++r) {
    uint8_t* p = data + r * info.lSync;
    px::LookUp(p, p, curve->table[0], rowSamples);  // the same table for every channel
  }
  QelTrace("CQelOsprinFilter::InternalGamma End");
  return true;
}

// ---- Document outline ----

bool CQelOsprinFilter::PreFilterBothSide(CQelImageRaster& front, CQelImageRaster& back, int status) {
  QelTrace("CQelFilter::PreFilterBothSide start(%s)", ImageStatusName(status));
  if (status == FIRST_IMAGE || status == COMPLETE_IMAGE) {
    for (int s = 0; s < 2; ++s) {
      // New detectors for each document; the old ones stay until then, so results can still be
      // asked after the document's end.
      CQelOutlineDetector* d = new (std::nothrow) CQelOutlineDetector;
      if (!d) {
        QelTrace("Create CQelOutlineDetector object failed.");
        return false;
      }
      m_outline[s].Reset(d);
      try {
        d->SetScale(int32_t(m_setting.GetYResolution(0, unsigned(s))), int32_t(m_setting.GetYResolution(1, unsigned(s))));
      } catch (const std::out_of_range&) {
        // Leaves the resolutions at 0, for which GetFourPointResult uses the head distance
        // unscaled.
        d->SetScale(0, 0);
      }
      if (!d->Start()) {
        QelTrace("m_sizeDetector start failed.");
        return false;
      }
    }
  }
  if (!m_outline[0].Ptr() || !m_outline[1].Ptr()) return true;  // no document started yet
  if (!m_outline[0].Ptr()->Detect(front) || !m_outline[1].Ptr()->Detect(back)) {
    QelTrace("m_sizeDetector DetectProc failed.");
    return false;
  }
  if (status == LAST_IMAGE || status == COMPLETE_IMAGE) {
    // No lines of this document follow; the results are read from the finished detectors.
    m_outline[0].Ptr()->Finish();
    m_outline[1].Ptr()->Finish();
  }
  QelTrace("CQelFilter::PreFilterBothSide end");
  return true;
}

int64_t CQelOsprinFilter::HeadDistance(unsigned set) {
  try {
    return m_setting.GetHeadDistance(set);
  } catch (const std::out_of_range&) {
    return 0;
  }
}

bool CQelOsprinFilter::GetFourPointResult(int32_t* leftTop, int32_t* rightTop, int32_t* leftBottom,
                                          int32_t* rightBottom, int32_t* slant, int side) {
  CQelOutlineDetector* front = m_outline[0].Ptr();
  CQelOutlineDetector* back = m_outline[1].Ptr();
  if (!leftTop || !rightTop || !leftBottom || !rightBottom || !slant || !front || !back || !ValidSide(side))
    return false;
  // The head distance of the device's window at the driver's Y resolution (truncated toward 0).
  const int64_t head = HeadDistance(1);
  const int64_t y0 = front->yResolution0, y1 = front->yResolution1;
  // At 200 lines for the driver and 300 for the device, a distance of 60 becomes 40 and -50
  // becomes -33.
  const int64_t offset = y1 != 0 ? head * y0 / y1 : head;
  if (side == 0) {
    std::vector<int32_t> top, bottom;
    if (!front->Merge(*back, int32_t(offset), top, bottom) || !front->DetectSlantAndSize(top, bottom)) return false;
    // One detection serves both sides: the back gets the front's numbers and only mirrors them
    // below.
    std::memcpy(back->slant, front->slant, sizeof back->slant);
    back->slantComputed = true;
  } else if (!back->slantComputed) {
    return false;  // the front is asked first
  }
  const int32_t* e = (side == 0 ? front : back)->slant;
  int64_t p[5][2] = {{e[9], e[10]}, {e[11], e[12]}, {e[13], e[14]}, {e[15], e[16]}, {e[17], e[18]}};
  if (side == 1) {
    const int64_t count = front->Columns();
    // The back is seen from behind: with 1000 columns x = 100 becomes 899, left and right corners
    // change places and the slant's x turns its sign.
    for (int k = 0; k < 4; ++k) p[k][0] = count - 1 - p[k][0];
    std::swap(p[0], p[1]);
    std::swap(p[2], p[3]);
    p[4][0] = -p[4][0];
  }
  // The merge counts lines as the side that reaches the document later read them; the pages
  // start where the other side's lines do, that many lines earlier.
  const int64_t lag = offset < 0 ? -offset : offset;
  // The slant, entry 4, is no position on the page, so it is not moved.
  for (int k = 0; k < 4; ++k) p[k][1] -= lag;
  int32_t* out[5] = {leftTop, rightTop, leftBottom, rightBottom, slant};
  for (int k = 0; k < 5; ++k)
    for (int c = 0; c < 2; ++c)
      out[k][c] = int32_t(std::min<int64_t>(std::max<int64_t>(p[k][c], INT32_MIN), INT32_MAX));
  return true;
}

bool CQelOsprinFilter::GetOutlineResult(int32_t* pairs, int32_t* count, int side) {
  CQelOutlineDetector* front = m_outline[0].Ptr();
  CQelOutlineDetector* back = m_outline[1].Ptr();
  if (!count || !front || !back || !ValidSide(side)) return false;
  const int64_t head = HeadDistance(0);
  // Rows of the merge are lines of the side that reaches the document later; the pages start
  // where the other side's lines do, that many lines earlier.
  const int64_t lag = head < 0 ? -head : head;
  // Merged once per document; the counting call, the filling call and both sides then read the
  // same two profiles.
  if (!front->outlineComputed) {
    if (!front->Merge(*back, int32_t(head), m_outlineTop, m_outlineBottom)) return false;
    front->outlineComputed = true;
  }
  const std::vector<int32_t>& top = m_outlineTop;
  const std::vector<int32_t>& bottom = m_outlineBottom;
  int32_t columns = int32_t(top.size());
  int32_t lo = INT32_MAX, hi = -1;
  // lo and hi become the first and last line that a column reaches; negative entries mark columns
  // without document.
  for (int32_t c = 0; c < columns; ++c) {
    if (top[c] >= 0) lo = std::min(lo, top[c]);
    if (bottom[c] >= 0) hi = std::max(hi, bottom[c]);
  }
  // A profile without any document reports no points.
  int32_t rows = hi >= lo ? hi - lo + 1 : 0;
  *count = 2 * rows;
  // The count is in points, two per row, so 100 rows report 200 points and the caller's buffer
  // needs 400 values.
  if (!pairs || rows == 0) return true;
  // Rows that no column covers keep -1 in both points.
  for (int32_t i = 0; i < 2 * rows; ++i) pairs[2 * i] = pairs[2 * i + 1] = -1;
  // Each row's leftmost and rightmost column with document. The first and the last column that
  // cover a row are found with each row visited once a direction: a row once given its column
  // is passed over (`next` leads to the next row still without one).
  std::vector<int32_t>& firstColumn = m_outlineFirst;
  std::vector<int32_t>& lastColumn = m_outlineLast;
  std::vector<int32_t>& next = m_outlineNext;
  auto cover = [&](std::vector<int32_t>& found, int32_t from, int32_t to, int32_t step) {
    found.assign(size_t(rows), -1);
    // One slot more than there are rows: the last leads to itself and stands for no row left.
    next.resize(size_t(rows) + 1);
    for (int32_t r = 0; r <= rows; ++r) next[size_t(r)] = r;
    auto unfilled = [&](int32_t r) {  // the first row from r on without a column (rows: none)
      int32_t root = r;
      while (next[size_t(root)] != root) root = next[size_t(root)];
      // Points each row passed on the way straight at the row found, so later searches skip the
      // filled run in one step.
      while (next[size_t(r)] != root) {
        const int32_t up = next[size_t(r)];
        next[size_t(r)] = root;
        r = up;
      }
      return root;
    };
    for (int32_t c = from; c != to; c += step) {
      if (top[c] < 0 || bottom[c] < 0) continue;
      const int32_t start = std::max(top[c], lo) - lo, end = std::min(bottom[c], hi) - lo;
      if (start > end) continue;
      // The first column to reach a row keeps it, since the row is linked to the one below and not
      // visited again. That makes the direction of the walk decide between leftmost and rightmost.
      for (int32_t r = unfilled(start); r <= end; r = unfilled(r + 1)) {
        found[size_t(r)] = c;
        next[size_t(r)] = r + 1;
      }
    }
  };
  cover(firstColumn, 0, columns, 1);
  cover(lastColumn, columns - 1, -1, -1);
  for (int32_t r = 0; r < rows; ++r) {
    if (firstColumn[size_t(r)] < 0) continue;
    // Columns run the other way on side 1: its leftmost is the last column, its rightmost the first.
    const int32_t leftX = side == 0 ? firstColumn[size_t(r)] : columns - 1 - lastColumn[size_t(r)];
    const int32_t rightX = side == 0 ? lastColumn[size_t(r)] : columns - 1 - firstColumn[size_t(r)];
    // All left points come first, then all right ones: with 100 rows, row 5 is written at
    // pairs[10] and pairs[210].
    int32_t* left = pairs + 2 * r;
    int32_t* right = pairs + 2 * (rows + r);
    left[0] = leftX;
    left[1] = int32_t(r + lo - lag);
    right[0] = rightX;
    right[1] = int32_t(r + lo - lag);
  }
  return true;
}

// ---- The model chain ----

const CQelGamma* CQelOsprinFilter::ToneCurveInPass(CQelImageRaster& image, int status, int side, int32_t samples) {
  // A null result here is no error: the piece is shaded without the curve and InternalGamma
  // applies it in its turn.
  if (!m_toneCurveInChain) return nullptr;
  // The steps of the common chain before the tone curve must leave this piece as it is, and the
  // chain must come to the filter's own curve.
  try {
    const unsigned s = unsigned(side);
    if (Switch("RawImage", 0) != 0 || Switch("CancelGamma", 0) != 0) return nullptr;
    uint32_t tx = m_setting.GetXResolution(0, s), ty = m_setting.GetYResolution(0, s);
    bool sameResolution = (m_setting.GetXResolution(1, s) == tx && m_setting.GetYResolution(1, s) == ty) ||
                          (uint32_t(image.Info().lXResolution) == tx && uint32_t(image.Info().lYResolution) == ty);
    if (!sameResolution) return nullptr;
    if (samples == 3) {
      // Dropping or stressing a colour needs the colours as shaded, so the curve has to wait for
      // it.
      if (m_setting.IsAnyFilter(0)) {
        uint32_t drop = m_setting.GetDropOutColor(0, s), emphasis = m_setting.GetEmphasisColor(0, s);
        if ((drop >= 1 && drop <= 4) || (emphasis >= 1 && emphasis <= 4)) return nullptr;
      }
      // With 1 or 8 bits per pixel the colour piece is reduced before the tone curve, so a
      // three-colour curve applied now would be out of place.
      uint32_t bits = m_setting.GetBitsPerPixel(0, s) * (m_setting.GetColorMode(0, s) == 2 ? 3 : 1);
      if (bits == 1 || bits == 8) return nullptr;
    }
    if (m_setting.IsLengthDetection(0) || m_setting.IsCustomGamma(0, s)) return nullptr;
  } catch (const std::out_of_range&) {
    return nullptr;  // the chain meets the same gap and fails there
  }
  // The curve as InternalGamma would build it for the 8-bit result of this pass.
  CQelGamma* curve = ToneCurve(status, 1, 0, side, samples);
  if (!curve) return nullptr;
  // Set only together with a returned curve; the two must agree, or the curve would be applied
  // twice or not at all.
  m_toneApplied[side] = true;
  return curve;
}

// Returns 1 when the piece is done, 0 when it does not fit this pass and -1 on failure. Each 0
// comes before anything is changed or marked, so the caller can still run the separate steps.
int CQelOsprinFilter::ShadingPass(CQelImageRaster& image, int status, int side) {
  if (!ValidSide(side) || Empty(image) || !HasReferences(side)) return 0;
  const QELIMAGEINFO in = image.Info();
  const bool colour = in.lSpp == 3;
  if ((in.lBps != 8 && in.lBps != 16) || (colour ? in.dwRGBOrder != LINE_ORDER : in.lSpp != 1)) return 0;
  // The width kept, as CenterWidth cuts it: out of the back device window's lines in a back-only
  // scan, else the front's.
  const unsigned scanned = m_setting.IsBackOnly() ? 1 : 0;
  int64_t keep = m_setting.ScaleWidth(0, unsigned(side), m_setting.GetXResolution(1, scanned));
  int64_t device = m_setting.GetPixelsPerLine(1, scanned);
  if (keep <= 0 || keep > INT32_MAX / 3 || device < keep) return 0;
  // The middle of the device line is kept: 5100 of 5184 pixels start at pixel 42.
  int64_t start = uint64_t(device - keep) / 2;
  const int64_t bytes = in.lBps / 8, planes = colour ? 3 : 1;
  if (start + keep > in.lWidth || in.lSync < in.lWidth * bytes ||
      int64_t(in.lHeight) * planes * in.lSync > int64_t(image.GetSize()))
    return 0;
  // Samples shaded per line: as far as both references reach.
  const int64_t blackN = WordCount(m_black[side]), gainN = WordCount(m_gain[side]);
  int64_t n = std::min<int64_t>({in.lWidth, blackN, gainN});
  const int64_t plane = m_gain[side].Info().lSync / 2;
  if (colour) n = std::min<int64_t>({in.lWidth, blackN, plane > 0 ? std::min(plane, gainN - 2 * plane) : 0});
  // Kept pixels that both references cover: n = 5000 with start 42 gives 4958, and the other 142
  // of 5100 are handled apart.
  const int64_t shaded = std::min(std::max<int64_t>(n - start, 0), keep);

  int32_t m[3][3];
  const bool srgb = colour && Switch("CancelSRGB", 0) == 0;
  if (srgb) SRGBMatrix(m);
  const CQelGamma* curve = ToneCurveInPass(image, status, side, int32_t(planes));
  const uint8_t* table = curve ? curve->table[0] : nullptr;
  // The fitted line is used for grey only; colour goes through the table when the planes are
  // interleaved.
  const bool linear = curve && curve->linear && !colour;
  // Colour planes are built in a line buffer and interleaved over the piece. A grey line is
  // written over the piece directly: each output sample lies no later than the input sample it
  // comes from, and the loops read each step's input before writing its output.
  uint8_t* line = colour ? Line(planes * keep) : nullptr;
  uint8_t* data = image.GetPtr();
  if ((colour && !line) || !data) return -1;
  // The references count pixels of the uncut device line, so they are shifted by the same start as
  // the samples.
  const uint16_t* black = Words(m_black[side]) + start;
  const uint16_t* gain = Words(m_gain[side]) + start;
  for (int64_t y = 0; y < in.lHeight; ++y) {
    const uint8_t* row = data + y * planes * in.lSync;
    uint8_t* dst = data + y * planes * keep;
    if (colour) {
      // Shading and the matrix together; beyond the references the planes hold 0.
      uint8_t* out[3] = {line, line + keep, line + 2 * keep};
      const uint8_t* src[3];
      const uint16_t* gains[3];
      for (int p = 0; p < 3; ++p) {
        src[p] = row + p * in.lSync + start * bytes;
        gains[p] = gain + p * plane;
      }
      px::ShadePlanes(out, src, int(bytes), black, gains, srgb ? m : nullptr, shaded);
      if (keep > shaded) {
        for (int p = 0; p < 3; ++p) std::memset(out[p] + shaded, 0, size_t(keep - shaded));
        if (srgb) px::MatrixPlanes(out[0] + shaded, out[1] + shaded, out[2] + shaded, m, keep - shaded);
      }
      // The tone curve is applied while the planes are interleaved; a null table leaves the
      // samples as they are.
      px::Interleave(dst, out[0], out[1], out[2], table, keep);
      continue;
    }
    const uint8_t* src = row + start * bytes;
    if (linear && bytes == 1)
      px::Shade8Linear(dst, src, black, gain, shaded, curve->line);
    else if (linear)
      px::Shade16Linear(dst, reinterpret_cast<const uint16_t*>(src), black, gain, shaded, curve->line);
    else
      ShadeLine(dst, src, bytes, black, gain, shaded);
    // Beyond the references: an 8-bit grey line keeps its samples, a 16-bit one gets 0.
    if (bytes == 1)
      std::memmove(dst + shaded, src + shaded, size_t(keep - shaded));
    else
      std::memset(dst + shaded, 0, size_t(keep - shaded));
    // The linear loops have applied the curve to the shaded part already; only the rest of the
    // line still needs the table.
    if (linear)
      px::LookUp(dst + shaded, dst + shaded, table, keep - shaded);
    else if (table)
      px::LookUp(dst, dst, table, keep);
  }
  if (srgb) {
    QelTrace("CQelOsprinFilter::SRGBConversion Start");
    QelTrace("CQelOsprinFilter::SRGBConversion End");
  }
  // The record follows only now, because the loop works from the old layout kept in `in`.
  image.SetWidth(int32_t(keep));
  image.SetBitsPerSample(8);
  if (colour || bytes == 2) image.SetOrder(PIXEL_ORDER);
  return image.SetBytesPerLine(int32_t(planes * keep)) ? 1 : -1;
}

bool CQelOsprinFilter::SpecialFilter(CQelImageRaster& image, int status, int side) {
  QelTrace("CQelOsprinFilter::SpecialFilter (%s) start", side == 0 ? "Front" : "Back");
  if (ValidSide(side)) m_toneApplied[side] = false;
  if (!CutOff(image, status, 1, 0, side)) return false;
  // Shading, width and colour space in one pass over the piece where its layout allows, else
  // step by step.
  int pass = ShadingPass(image, status, side);
  if (pass < 0) return false;
  // Order matters: Shading takes 8 or 16 bits, so packed samples are expanded first, and
  // SRGBConversion works only on the 8-bit pixel order that shading leaves. The first failure
  // stops the chain.
  if (pass == 0 && !(ExpandPacked12(image, status, 1, 0, side) && Shading(image, status, 1, 0, side) &&
                     ColorGap(image, status, 1, 0, side) && CenterWidth(image, status, 1, 0, side) &&
                     SRGBConversion(image, status, 1, 0, side)))
    return false;
  if (pass == 0) PackLines(image, status, 1, 0, side);  // the one pass leaves its lines packed
  const QELIMAGEINFO& i = image.Info();
  QelTrace("CQelOsprinFilter::SpecialFilter end (w=%d, h=%d, syn=%d, b=%d, s=%d, o=%d size=%d)", i.lWidth, i.lHeight,
           i.lSync, i.lBps, i.lSpp, int(i.dwRGBOrder), int(image.GetSize()));
  return true;
}

uint8_t* CQelOsprinFilter::Line(int64_t bytes) {
  if (bytes <= 0) return nullptr;
  try {
    // The buffer only grows and is shared by the shading and colour steps: a later call may move
    // it, so a pointer from an earlier one must not be used after that.
    if (m_line.size() < size_t(bytes)) m_line.resize(size_t(bytes));
  } catch (const std::exception&) {
    return nullptr;
  }
  return m_line.data();
}

}  // namespace osp
}  // namespace vsl
