// The KT-S1 layer's edition of the filter chain. The KT-40/KT-70 layer keeps its own edition
// (vscan/osprin/qel_older_filter.cpp), with the same steps in the same order, apart on purpose:
// each works on its own layer's pieces, records and resolution converter, and they differ where
// it counts. This one reads the switches again at every page and at every resampling set-up, and
// gives up a piece on any exception of its steps.
#include "qel_filter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "qel_trace.h"

namespace vsl {

namespace {

const char* SideName(int side) { return side == 0 ? "Front" : "Back"; }

// Indexed by brightness in BrightnessToThreshold. The entries run downwards from 207 to 35, so a
// higher brightness gives an equal or lower threshold.
const uint8_t kThreshold[256] = {
    207, 207, 206, 205, 205, 204, 203, 202, 201, 201, 200, 199, 198, 197, 197, 196,  //
    195, 194, 193, 193, 192, 191, 190, 189, 189, 188, 187, 186, 185, 185, 184, 183,  //
    182, 181, 180, 180, 179, 178, 177, 176, 176, 175, 174, 173, 172, 172, 171, 170,  //
    169, 168, 168, 167, 166, 165, 164, 164, 163, 162, 161, 160, 160, 159, 158, 157,  //
    156, 156, 155, 154, 153, 152, 152, 151, 150, 149, 148, 148, 147, 146, 145, 144,  //
    144, 143, 142, 141, 140, 140, 139, 138, 137, 136, 136, 135, 134, 133, 132, 132,  //
    131, 130, 129, 128, 127, 127, 126, 125, 124, 123, 123, 122, 121, 120, 119, 119,  //
    118, 117, 116, 115, 115, 114, 113, 112, 111, 111, 110, 109, 108, 107, 107, 106,  //
    105, 104, 104, 103, 103, 102, 102, 101, 101, 100, 99,  99,  98,  98,  97,  97,   //
    96,  96,  95,  95,  94,  93,  93,  92,  92,  91,  91,  90,  90,  89,  88,  88,   //
    87,  87,  86,  86,  85,  85,  84,  84,  83,  82,  82,  81,  81,  80,  80,  79,   //
    79,  78,  77,  77,  76,  76,  75,  75,  74,  74,  73,  72,  72,  71,  71,  70,   //
    70,  69,  69,  68,  68,  67,  66,  66,  65,  65,  64,  64,  63,  63,  62,  61,   //
    61,  60,  60,  59,  59,  58,  58,  57,  56,  56,  55,  55,  54,  54,  53,  53,   //
    52,  52,  51,  50,  50,  49,  49,  48,  48,  47,  47,  46,  45,  45,  44,  44,   //
    43,  43,  42,  42,  41,  41,  40,  39,  39,  38,  38,  37,  37,  36,  36,  35};

// Steps may empty a piece and still succeed, so the steps after them test for this first and have
// nothing to do.
bool IsEmpty(CQelImageRaster& image) { return image.GetSize() == 0 || image.Info().lHeight <= 0; }

bool Is24PixelOrder(const QELIMAGEINFO& i) { return i.lBps == 8 && i.lSpp == 3 && i.dwRGBOrder == PIXEL_ORDER; }

// Empties a piece; the record is cleared with its storage.
bool Empty(CQelImageRaster& image) { return image.SetSize(0); }

// Limits the value to the 32-bit range, so that a large product of lengths and resolutions
// saturates and does not wrap to a negative number.
int32_t Clamp32(int64_t v) { return int32_t(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, v))); }

}  // namespace

const char* ImageStatusName(int status) {
  switch (status) {
    case FIRST_IMAGE: return "FIRST_IMAGE";
    case MIDLE_IMAGE: return "MIDLE_IMAGE";
    case LAST_IMAGE: return "LAST_IMAGE";
    case COMPLETE_IMAGE: return "COMPLETE_IMAGE";
    default: return "UNKNOWN_ImageStatus";
  }
}

// A key that cannot be opened is no error: Switch then works with its default values.
CQelFilter::CQelFilter(CQelSetting& setting, const char* moduleTitle) : m_registry(moduleTitle), m_setting(setting) {
  m_keyOpen = m_registry.Open(m_filterKey, kFilterKey) == ERROR_SUCCESS;
}

bool CQelFilter::Filter(Image& image, int status, int side) {
  QelTrace("CQelFilter::Filter start");
  try {
    if (!SpecialFilter(image, status, side)) return false;
    RawImageDump(image, status, side);
    if (!NormalFilter(image, status, side)) return false;
  } catch (const std::exception&) {
    // A page of the scanner state that the steps read is missing or short.
    QelTrace("CQelFilter::Filter exception");
    return false;
  }
  QelTrace("CQelFilter::Filter end");
  return true;
}

// The switch value is both the on/off flag and the number in the file name. With 3 set, the first
// side to finish is written as [03] and the value becomes 4, so the other side gets [04]. Pieces
// are gathered per side from the first to the last, when the file is written.
void CQelFilter::RawImageDump(Image& image, int status, int side) {
  if (side != 0 && side != 1) return;
  DWORD n = Switch("RawImage");
  if (n == 0) return;
  Image& raw = m_rawImage[side];
  if (status == FIRST_IMAGE) raw.SetSize(0);
  if (!IsEmpty(image)) {
    Image* copy = new Image;
    if (copy->Copy(image)) raw.AppendOwned(copy);
    delete copy;
  }
  if (status == LAST_IMAGE) {
    char name[64];
    std::snprintf(name, sizeof name, "rawImage%s[%02d].bmp", SideName(side), int(n));
    raw.SaveBmp(name);
    raw.SetSize(0);
    if (m_keyOpen) m_filterKey.SetDwordValue(n + 1, "RawImage");
    // The remembered value must follow the registry, because Switch looks here first and would go
    // on handing out the number just used.
    for (SwitchValue& v : m_switches)
      if (v.name == "RawImage") v.value = n + 1;
  }
}

// The first request for a name settles its value until the switches are forgotten. The default is
// remembered too, so a later call with a different default still gets the first one.
DWORD CQelFilter::Switch(const char* name, DWORD defaultValue) const {
  for (const SwitchValue& v : m_switches)
    if (v.name == name) return v.value;
  DWORD value = m_keyOpen ? m_filterKey.GetDwordValue(name, defaultValue) : defaultValue;
  m_switches.push_back({name, value});
  return value;
}

// A head-distance record that is missing or short counts as a distance of 0, with which CutOff
// leaves the pieces alone.
int64_t CQelFilter::HeadDistance(unsigned set) {
  try {
    return m_setting.GetHeadDistance(set);
  } catch (const std::exception&) {
    return 0;
  }
}

// Source and target are indexes of setting sets: 1 to 0 turns what the device delivered into what
// the driver asked for, while Resample runs the same steps from 0 to 2.
bool CQelFilter::NormalFilter(Image& image, int status, int side) { return raw_NormalFilter(image, status, 1, 0, side); }

// The order of the table matters: cutting counts in source pixels and so precedes scaling, the
// colour choices need three samples and precede grey, and binarisation needs the finished grey. A
// piece emptied on the way still goes through the remaining steps, because some of them act on the
// page's first or last status. The first step that fails ends the chain.
bool CQelFilter::raw_NormalFilter(Image& image, int status, int source, int target, int side) {
  typedef bool (CQelFilter::*Step)(Image&, int, int, int, int);
  static const struct {
    const char* name;
    Step step;
  } steps[] = {
      {"CutOut", &CQelFilter::CutOut},           {"ResolutionConvert", &CQelFilter::ResolutionConvert},
      {"DropOutColor", &CQelFilter::DropOutColor}, {"EmphasisColor", &CQelFilter::EmphasisColor},
      {"ColorToGray", &CQelFilter::ColorToGray}, {"DetectSize", &CQelFilter::DetectSize},
      {"GRC", &CQelFilter::GRC},                 {"Edge", &CQelFilter::Edge},
      {"GrayToBinary", &CQelFilter::GrayToBinary}, {"End", &CQelFilter::InvertBilevel},
  };
  QelTrace("CQelFilter::raw_NormalFilter start");
  for (const auto& s : steps) {
    if (!(this->*s.step)(image, status, source, target, side)) return false;
    if (QelTraceEnabled())
      QelTrace("raw_NormalFilter[%s]%sImage width=%d,length=%d", s.name, SideName(side), image.Info().lWidth,
               image.Info().lHeight);
  }
  QelTrace("CQelFilter::raw_NormalFilter end");
  return true;
}

// Without its old converter, a side builds a new one from the next page's settings and starts
// counting lines afresh.
bool CQelFilter::ResetPage() {
  ForgetSwitches();
  m_resCon[0].Reset(nullptr);
  m_resCon[1].Reset(nullptr);
  return true;
}

bool CQelFilter::PreFilterBothSide(Image&, Image&, int) { return true; }
// The defaults report success without touching the output points, so a caller must not read values
// from them that it did not put there.
bool CQelFilter::GetFourPointResult(OUTLINE_POINT*, OUTLINE_POINT*, OUTLINE_POINT*, OUTLINE_POINT*, OUTLINE_POINT*,
                                    int) {
  return true;
}
bool CQelFilter::GetOutlineResult(OUTLINE_POINT*, int32_t*, int) { return true; }
int CQelFilter::GetDetectSide(int) { return 0; }
uint8_t CQelFilter::BrightnessToThreshold(uint8_t b) { return kThreshold[b]; }

// ---- cut-out ----

bool CQelFilter::CutOut(Image& image, int status, int source, int target, int side) {
  QelTrace("CQelFilter::CutOut");
  // Only the resampling chain (source 0, target 2) cuts here; the scan chain from 1 to 0 passes
  // straight through.
  if (IsEmpty(image) || (source != 0 && target != 2)) return true;
  if (image.BitsPerPixel() == 1) return false;
  if (status == LAST_IMAGE) return true;
  if (status != FIRST_IMAGE && status != MIDLE_IMAGE) return false;
  CQelCutOut* c = m_cutOut[Index(side)].Ptr();
  if (!c) return true;  // nothing was set up for this side
  const int32_t h = image.Info().lHeight;
  QelTrace("cutout(in):width=%d, length=%d", image.Info().lWidth, h);
  if (!c->IsCut()) return true;
  // The width is limited to what the line still holds right of the offset; when nothing is left
  // the piece is emptied.
  const int32_t width = std::max(0, std::min(c->newWidth, image.Info().lWidth - c->xOffset));
  if (c->yOffset > 0 && c->yOffset < h) {
    int32_t keep = std::min(h - c->yOffset, c->newLength);
    if (keep > 0 && width > 0) image.CutRect(c->xOffset, c->yOffset, width, keep);
    else Empty(image);
    c->newLength -= std::max(0, keep);
    c->yOffset = 0;
  } else if (c->yOffset > 0) {
    c->yOffset -= h;
    Empty(image);
  } else if (c->newLength > 0) {
    int32_t keep = std::min(h, c->newLength);
    if (width > 0) image.CutRect(c->xOffset, 0, width, keep);
    else Empty(image);
    c->newLength -= keep;
  } else {
    Empty(image);
  }
  QelTrace("cutout:width=%d, length=%d, offset x=%d, offset y=%d, newWidth=%d, newLength=%d", image.Info().lWidth,
           image.Info().lHeight, c->xOffset, c->yOffset, c->newWidth, c->newLength);
  QelTrace("cutout(0ut):width=%d, length=%d", image.Info().lWidth, image.Info().lHeight);
  return true;
}

// ---- resolution ----

bool CQelFilter::MakeConverter(CQelAutoPtr<CQelResCon>& slot, const Image& piece, int64_t tw, int64_t sw, int64_t tl,
                               int64_t sl) {
  // When this returns false the partly set up converter is still in the slot; ResolutionConvert
  // removes it so that no later piece uses it.
  slot.Reset(new CQelResCon);
  CQelResCon* c = slot.Ptr();
  if (!c->SetType(piece.Info().lBps, piece.Info().lSpp)) return false;
  if (!c->SetXRatio(Clamp32(tw), Clamp32(sw)) || !c->SetYRatio(Clamp32(tl), Clamp32(sl))) return false;
  return c->Reset();
}

bool CQelFilter::ResolutionConvert(Image& image, int status, int source, int target, int side) {
  QelTrace("CQelFilter::ResolutionConvert Start");
  if (IsEmpty(image)) return true;
  const unsigned ws = WindowSide(side);
  CQelSetting& s = m_setting;
  const uint32_t tx = s.GetXResolution(target, ws), ty = s.GetYResolution(target, ws);
  if (s.GetXResolution(source, ws) == tx && s.GetYResolution(source, ws) == ty) return true;
  const QELIMAGEINFO& pi = image.Info();
  // The piece may already have the target resolution although the settings differ; scaling it
  // again would shrink or stretch it twice.
  if (uint32_t(pi.lXResolution) == tx && uint32_t(pi.lYResolution) == ty) return true;
  CQelAutoPtr<CQelResCon>& slot = m_resCon[Index(side)];
  // The scan chain makes its converter here, at the first piece or when none exists. In the
  // resampling chain SetupResampling has already made it, and it must not be replaced, since its
  // ratio comes from the cut-out size.
  if (source != 0 && target != 2 && (status == FIRST_IMAGE || status == COMPLETE_IMAGE || !slot.Ptr())) {
    const uint32_t unit = s.GetMeasurementUnit();
    int64_t tw = s.GetPixelsPerLine(target, ws), tl = s.GetLines(target, ws);
    int64_t sw = s.GetPixelsPerLine(source, ws), sl = s.GetLines(source, ws);
    // The device scans its full width, but the panel steps have already cut the piece to the
    // driver's width at the device's resolution: that is the width the lines have.
    if (unit != 0) sw = int64_t(s.Window(target, ws).GetValue(WindowData::Width)) * s.GetXResolution(source, ws) / unit;
    // With length detection the final height is unknown while pieces arrive, so the ratio is taken
    // over the longest possible page plus the margin at both ends. With 1200 units to the inch, a
    // maximum of 3300 and a margin of 60, L is 3420: 570 lines at 200 dpi become 285 at 100 dpi.
    if (s.IsLengthDetection(1)) {
      if (status == COMPLETE_IMAGE) {
        tl = pi.lYResolution ? int64_t(pi.lHeight) * ty / pi.lYResolution : 0;
      } else if (unit != 0) {
        sw = int64_t(s.Window(target, ws).GetValue(WindowData::Width)) * s.GetXResolution(source, ws) / unit;
        int64_t L = s.GetMaxLength(1) + 2 * int64_t(s.extraTopMargin);
        tl = L * ty / unit;
        sl = L * s.GetYResolution(source, ws) / unit;
      }
    } else if (s.IsMaxLength() && tl != sl && unit != 0) {
      tl = s.GetMaxLength(1) * ty / unit;
      sl = s.GetMaxLength(1) * s.GetYResolution(source, ws) / unit;
    }
    if (!MakeConverter(slot, image, tw, sw, tl, sl)) {
      slot.Reset(nullptr);
      return false;
    }
  }
  CQelResCon* c = slot.Ptr();
  if (!c || c->sourceWidth == 0 || c->sourceLines == 0) return false;
  // The converter's own mode must match the piece (a converter made for another depth would
  // read past the lines).
  CQelResCon probe;
  if (!probe.SetType(pi.lBps, pi.lSpp) || probe.mode != c->mode) return false;

  const int32_t tw = c->targetWidth;
  QELIMAGEINFO oi = pi;
  oi.lpImage = nullptr;
  oi.lWidth = tw;
  // Bits are rounded up to whole bytes: 850 pixels take 2550 bytes in colour and 107 in bilevel.
  oi.lSync = int32_t((int64_t(pi.lBps) * pi.lSpp * tw + 7) / 8);
  oi.dwRGBOrder = PIXEL_ORDER;
  // Room for every line the piece can give: the proportional share, and for an enlargement the
  // lines its map entries repeat.
  int64_t lines = (int64_t(c->linesConverted) + pi.lHeight) * c->targetLines / c->sourceLines + 1;
  // The share counts from the top of the page, so it is generous: with 64 lines already converted,
  // 64 more and a ratio of 275 to 550, it reserves 65 lines where about 32 will come. SetHeight
  // trims the rest below.
  lines = std::max(lines, c->MaxOutputLines(pi.lHeight));
  oi.lHeight = Clamp32(lines);
  oi.lXResolution = int32_t(tx);
  oi.lYResolution = int32_t(ty);
  Image out;
  if (!out.Create(oi)) return false;
  QelTrace("CQelFilter::ResolutionConvert :%ssrcImage width=%d,length=%d", SideName(side), pi.lWidth, pi.lHeight);
  QelTrace("CQelFilter::ResolutionConvert :%sdstImage width=%d,length=%d", SideName(side), oi.lWidth, oi.lHeight);
  c->SetOutput(out.GetPtr());
  c->SetStride(oi.lSync);
  // The converter writes directly into the new image, so it has to know how many lines fit there.
  c->SetOutputLimit(oi.lHeight);
  const uint8_t* in = image.GetPtr();
  const int64_t stride = image.LineStride();
  int64_t written = 0;
  for (int32_t y = 0; y < pi.lHeight; ++y) {
    // One source line can give no output line when shrinking or several when enlarging; a negative
    // count is a failure.
    int32_t n = c->ConvertLine(in + stride * y, pi.lWidth);
    if (n < 0) return false;
    written += n;
  }
  QelTrace("CQelFilter::ResolutionConvert : while loop end");
  // A short piece can fall wholly between two output lines. It is emptied, which the later steps
  // accept, and the converter carries its position on to the next piece.
  if (written == 0) return Empty(image);
  if (!out.SetHeight(int32_t(written))) return false;
  out.SetXResolution(int32_t(tx));
  out.SetYResolution(int32_t(ty));
  QelTrace("CQelFilter::ResolutionConvert : resize end");
  // The variable pi refers to the record inside image, so nothing may read the source size through
  // it after this move.
  image.MoveFrom(out);
  QelTrace("CQelFilter::ResolutionConvert End");
  return true;
}

// ---- colour drop-out and emphasis ----

bool CQelFilter::DropOutColor(Image& image, int, int, int target, int side) {
  if (IsEmpty(image) || !Is24PixelOrder(image.Info()) || !m_setting.IsAnyFilter(target)) return true;
  QelTrace("CQelFilter::DropOutColor Start");
  uint32_t colour = m_setting.GetDropOutColor(target, side == 0 ? 0 : 1);
  if (colour == 4) return CustomColorDropOut(image, side);
  // The chosen sample replaces the other two. A mark of that colour is about as bright as white
  // paper in its own sample and so fades out: with colour 1, the pixel 230, 40, 50 becomes 230
  // three times. Values other than 1 to 4 leave the piece as it is.
  if (colour >= 1 && colour <= 3) {
    uint8_t* p = image.GetPtr();
    const int64_t stride = image.LineStride();
    const int32_t w = image.Info().lWidth, k = int32_t(colour) - 1;
    for (int32_t y = 0; y < image.Info().lHeight; ++y, p += stride)
      for (uint8_t* q = p; q < p + 3 * w; q += 3) q[0] = q[1] = q[2] = q[k];
  }
  QelTrace("CQelFilter::DropOutColor End");
  return true;
}

bool CQelFilter::EmphasisColor(Image& image, int, int, int target, int side) {
  if (IsEmpty(image) || !Is24PixelOrder(image.Info()) || !m_setting.IsAnyFilter(target)) return true;
  QelTrace("CQelFilter::EmphasisColor Start");
  uint32_t colour = m_setting.GetEmphasisColor(target, side == 0 ? 0 : 1);
  if (colour == 4) return CustomColorEmphasis(image, side);
  // This is the opposite of drop-out: the chosen sample is left out, so marks of that colour turn
  // dark. With colour 1, the pixel 230, 40, 50 becomes 45 three times.
  if (colour >= 1 && colour <= 3) {
    // The two samples other than the chosen colour, averaged.
    const int a = colour == 1 ? 1 : 0, b = colour == 3 ? 1 : 2;
    uint8_t* p = image.GetPtr();
    const int64_t stride = image.LineStride();
    const int32_t w = image.Info().lWidth;
    for (int32_t y = 0; y < image.Info().lHeight; ++y, p += stride)
      for (uint8_t* q = p; q < p + 3 * w; q += 3) q[0] = q[1] = q[2] = uint8_t((q[a] + q[b]) / 2);
  }
  QelTrace("CQelFilter::EmphasisColor End");
  return true;
}

// Drop-out and emphasis of a custom colour share one routine; its last argument is true for
// drop-out and false for emphasis.
bool CQelFilter::CustomColorDropOut(Image& image, int side) {
  return CustomColourThroughLibrary(m_setting, image, side, true);
}
bool CQelFilter::CustomColorEmphasis(Image& image, int side) {
  return CustomColourThroughLibrary(m_setting, image, side, false);
}

// ---- grey ----

bool CQelFilter::ColorToGray(Image& image, int, int, int target, int side) {
  QelTrace("CQelFilter::ColorToGray");
  const QELIMAGEINFO& i = image.Info();
  if (IsEmpty(image) || i.lBps * i.lSpp != 24) return true;
  // A 1-bit target needs grey as well, because GrayToBinary works from it later in the chain.
  uint32_t bits = m_setting.GetTotalBitsPerPixel(target, WindowSide(side));
  if (bits != 1 && bits != 8) return true;
  if (i.dwRGBOrder != PIXEL_ORDER) return false;
  QELIMAGEINFO gi = i;
  gi.lpImage = nullptr;
  gi.lSync = i.lWidth;
  gi.lSpp = 1;
  Image grey;
  if (!grey.Create(gi)) return false;
  const uint8_t* in = image.GetPtr();
  uint8_t* out = grey.GetPtr();
  for (int32_t y = 0; y < i.lHeight; ++y) {
    const uint8_t* p = in + int64_t(i.lSync) * y;
    uint8_t* o = out + int64_t(i.lWidth) * y;
    // The weights add up to 1000, so white stays 255 and a pixel with three equal samples, as the
    // colour steps leave it, keeps its value. The pixel 230, 40, 50 gives 97950 / 1000 = 97.
    // Output lines are packed, whereas input lines follow their own stride.
    for (int32_t x = 0; x < i.lWidth; ++x, p += 3)
      o[x] = uint8_t((299u * p[0] + 587u * p[1] + 114u * p[2]) / 1000u);
  }
  image.MoveFrom(grey);
  return true;
}

// ---- size detection ----

bool CQelFilter::DetectSize(Image& image, int status, int, int, int side) {
  QelTrace("CQelFilter::DetectSize");
  if (!m_setting.IsLengthDetection(0)) return true;
  QelTrace("autosize start (side = %s)", side == 0 ? "front" : "back");
  CQelAutoPtr<CQelDetectSize>& slot = m_detectSize[Index(side)];
  if (!slot.Ptr()) {
    slot.Reset(new CQelDetectSize(&m_registry));
    if (!slot.Ptr()->Init()) {
      slot.Reset(nullptr);
      return false;
    }
  }
  CQelDetectSize* d = slot.Ptr();
  if (status == COMPLETE_IMAGE) return true;
  // This comes before the test for an empty piece, so that a page whose first piece was cut away
  // still starts a new measurement.
  if (status == FIRST_IMAGE) d->Initialize();
  else if (status != MIDLE_IMAGE && status != LAST_IMAGE) return false;
  if (IsEmpty(image)) return true;
  return d->Detect(image, GetDetectSide(side));
}

bool CQelFilter::GetAutoSizeResult(int32_t* x, int32_t* y, int32_t* width, int32_t* length, int side) {
  CQelDetectSize* d = m_detectSize[Index(side)].Ptr();
  if (!d || !x || !y || !width || !length) return false;
  const uint32_t unit = m_setting.GetMeasurementUnit();
  // These are units per pixel in whole numbers: 1200 units at 200 dpi make 6. With a widest extent
  // of 1100, a left edge of 20 and a right margin of 30, 1050 pixels remain and 6300 units are
  // reported. A unit or resolution of 0 leaves the results in pixels.
  const int64_t fx = (unit && d->xResolution) ? unit / uint32_t(d->xResolution) : 1;
  const int64_t fy = (unit && d->yResolution) ? unit / uint32_t(d->yResolution) : 1;
  // The largest 32-bit value stands for an edge without a measurement and counts as 0, as it would
  // otherwise wreck the subtraction below.
  const uint32_t left = d->leftEdge == UINT32_MAX ? 0 : d->leftEdge;
  const uint32_t right = d->rightMargin == UINT32_MAX ? 0 : d->rightMargin;
  const int64_t w = std::max<int64_t>(0, int64_t(d->widest) - right - left);
  *x = Clamp32(left * fx);
  *y = Clamp32(int64_t(d->top) * fy);
  *width = Clamp32(w * fx);
  *length = Clamp32(int64_t(d->length) * fy);
  QelTrace("autosize result(GetAutoSizeResult):ulx=0x%x, uly=0x%x, w=0x%x, len=0x%x", *x, *y, *width, *length);
  return true;
}

// ---- gamma ----

bool CQelFilter::GRC(Image& image, int status, int source, int target, int side) {
  QelTrace("CQelFilter::GRC");
  if (Switch("CancelGamma") != 0) return true;
  // The driver's tables replace the internal gamma and are not applied on top of it; the
  // CancelGamma switch turns off both.
  if (m_setting.IsCustomGamma(target, WindowSide(side))) return CustomGamma(image, side);
  return InternalGamma(image, status, source, target, side);
}

bool CQelFilter::InternalGamma(Image&, int, int, int, int) { return true; }

bool CQelFilter::CustomGamma(Image& image, int side) {
  QelTrace("CQelFilter::CustomGamma Start");
  if (IsEmpty(image)) return true;
  auto table = [&](unsigned kind) -> const uint8_t* {
    CQelSendData* d = m_setting.Gamma(kind, side == 2 ? 2 : (side == 0 ? 0 : 1));
    // A table shorter than 256 bytes counts as missing, because any 8-bit sample may be used as
    // the index.
    return d && d->GetSize() >= 256 ? d->GetPtr() : nullptr;
  };
  const QELIMAGEINFO& i = image.Info();
  const int64_t stride = image.LineStride();
  uint8_t* p = image.GetPtr();
  if (i.lBps * i.lSpp == 8) {
    const uint8_t* g = table(CQelSetting::kGammaGrey);
    // Custom gamma was asked for, so a missing table fails the piece; it does not pass unchanged.
    if (!g) return false;
    for (int32_t y = 0; y < i.lHeight; ++y, p += stride)
      for (int32_t x = 0; x < i.lWidth; ++x) p[x] = g[p[x]];
    QelTrace("CQelFilter::CustomGamma Gray End");
    return true;
  }
  if (i.lBps * i.lSpp == 24) {
    const uint8_t *r = table(CQelSetting::kGammaRed), *g = table(CQelSetting::kGammaGreen),
                  *b = table(CQelSetting::kGammaBlue);
    if (!r || !g || !b) return false;
    // Byte 0, 1 and 2 of every three, over the whole line stride (either order).
    const int64_t n = stride / 3 * 3;
    for (int32_t y = 0; y < i.lHeight; ++y, p += stride)
      for (int64_t x = 0; x < n; x += 3) {
        p[x] = r[p[x]];
        p[x + 1] = g[p[x + 1]];
        p[x + 2] = b[p[x + 2]];
      }
    QelTrace("CQelFilter::CustomGamma Color End");
    return true;
  }
  return false;
}

// ---- edge ----

bool CQelFilter::Edge(Image& image, int status, int, int target, int side) {
  if (Switch("CancelEdge") != 0) return true;
  QelTrace("CQelFilter::Edge Start");
  const int32_t level = int32_t(m_setting.GetEdgeEmphasis(target));
  if (level == 0) return true;
  CQelAutoPtr<CQelEdge>& slot = m_edge[Index(side)];
  // The edge filter is built at the first use for a side and kept in its slot, since one piece's
  // work is continued by the next.
  if (!slot.Ptr()) {
    slot.Reset(new CQelEdge);
    if (!slot.Ptr()->Init()) {
      slot.Reset(nullptr);
      return false;
    }
  }
  CQelEdge* e = slot.Ptr();
  bool ok;
  // The status picks the call, so each side's pieces must come in page order: first, middle ones,
  // last. A whole page in one piece has a call of its own.
  switch (status) {
    case FIRST_IMAGE: ok = e->Start(image, level); break;
    case MIDLE_IMAGE: ok = e->Continue(image, level); break;
    case LAST_IMAGE: ok = e->Finish(image, level); break;
    case COMPLETE_IMAGE: ok = e->Whole(image, level); break;
    default: return false;
  }
  if (!ok) return false;
  QelTrace("CQelFilter::Edge End");
  return true;
}

// ---- binarisation ----

bool CQelFilter::GrayToBinary(Image& image, int status, int source, int target, int side) {
  QelTrace("CQelFilter::GrayToBinary");
  const unsigned ws = WindowSide(side);
  // Bilevel output: plain (composition 0) or halftone (1), from a source of more than 1 bit.
  if (!m_setting.NeedsBinarization(target, source, ws)) return true;
  CQelAutoPtr<CQelBinalize>& slot = m_binalize[Index(side)];
  if (!slot.Ptr()) {
    slot.Reset(new CQelBinalize);
    if (!slot.Ptr()->Init()) {
      slot.Reset(nullptr);
      return false;
    }
  }
  CQelBinalize* b = slot.Ptr();
  // Threshold and halftone mode are set once and then reused, so the pieces of a page are
  // binarised alike.
  if (!b->ParametersSet())
    b->SetParameters(m_setting.IsHalftone(target, ws),
                     BrightnessToThreshold(uint8_t(m_setting.GetBrightness(target, ws))));
  bool ok = true;
  if (!IsEmpty(image) && image.BitsPerPixel() != 1) ok = b->Binalize(image);
  // Release must run for an empty last piece too, because Resample ends its run with one.
  if (status == LAST_IMAGE || status == COMPLETE_IMAGE) b->Release();
  return ok;
}

// Flips the pixels GrayToBinary has just made as well as those that arrived with one bit, and so
// has to run last; deeper pieces pass unchanged.
bool CQelFilter::InvertBilevel(Image& image, int, int, int, int) {
  if (!IsEmpty(image) && image.BitsPerPixel() == 1) image.Invert();
  return true;
}

bool CQelFilter::PackLines(Image& image, int, int, int, int) {
  if (IsEmpty(image)) return true;
  return image.PackLines();
}

// ---- two heads in one piece ----

bool CQelFilter::Separate(Image& image, Image& second) {
  // The bytes of the two heads alternate: F0 B0 F1 B1 becomes F0 F1 in the first image and B0 B1
  // in the second. Each line must have an even number of bytes, or the samples would slip from
  // line to line.
  QelTrace("CQelFilter::Separate Start");
  if (IsEmpty(image)) return false;
  const QELIMAGEINFO i = image.GetInfo();
  const size_t size = image.GetSize();
  Image back;
  QELIMAGEINFO bi = i;
  bi.lpImage = nullptr;
  bi.lSync = i.lSync / 2;
  if (!back.Create(bi)) return false;
  uint8_t* p = image.GetPtr();
  uint8_t* b = back.GetPtr();
  const size_t half = std::min(size / 2, back.GetSize());
  for (size_t k = 0; k < half; ++k) {
    b[k] = p[2 * k + 1];
    // Packing in place works because the read position 2k is never behind the write position k, so
    // no unread byte is overwritten.
    p[k] = p[2 * k];
  }
  QELIMAGEINFO fi = i;
  fi.lSync = i.lSync / 2;
  image.SetBytesPerLine(fi.lSync);
  second.MoveFrom(back);
  QelTrace("CQelFilter::Separate End");
  return true;
}

// ---- resampling ----

bool CQelFilter::SetupResampling(Image& stored) {
  // Prepares one resampling run for the current side. The cut-out works in pixels of set 0, the
  // stored image's resolution, and the converter then brings the cut area to the size of window
  // set 2.
  ForgetSwitches();
  CQelSetting& s = m_setting;
  const int side = s.GetCurrentSide();
  const unsigned ws = WindowSide(side);
  const uint32_t unit = s.GetMeasurementUnit();
  if (unit == 0) return false;
  const int64_t x0 = s.GetXResolution(0, ws), y0 = s.GetYResolution(0, ws);
  int64_t width = s.GetPixelsPerLine(0, ws), length = s.GetLines(0, ws);
  // The stored image has the detected size, which the driver's window does not tell.
  if (s.IsLengthDetection(1)) {
    width = stored.Info().lWidth;
    length = stored.Info().lHeight;
  }
  // The fields are read as unsigned; the cast brings back a negative position, which would
  // otherwise become a huge offset.
  auto ul = [&](unsigned set, int field) { return int64_t(int32_t(s.Window(set, ws).GetValue(field))); };
  // At 200 dpi and 1200 units to the inch, window positions of 600 and 240 lie 360 units apart,
  // which is 60 pixels.
  int64_t xoff = x0 * (ul(2, WindowData::UpperLeftX) - ul(0, WindowData::UpperLeftX)) / unit;
  // With length detection the picture starts where the device's window does (set 1): the KT-S1
  // scans its windows from the document's edge whatever Y the driver asked for.
  const unsigned from = s.IsLengthDetection(0) ? 1 : 0;
  int64_t yoff = y0 * (ul(2, WindowData::UpperLeftY) - ul(from, WindowData::UpperLeftY)) / unit;
  // Adding window 0's position cancels the one subtracted above, so Y counts from the top of the
  // scan, with the extra margin and the side's own top offset included. With positions 300 and 120
  // and a margin of 60, 30 + 30 gives 60 lines.
  if (!s.IsLengthDetection(0))
    yoff += (ul(0, WindowData::UpperLeftY) + s.extraTopMargin) * y0 / unit + int64_t(m_topOffset[side ? 1 : 0]) * y0 / unit;
  QelTrace("xoffset:%d, yoffset:%d", int(xoff), int(yoff));
  // The stored image has nothing in front of its first line or column, so an earlier start becomes
  // 0; the size asked for stays the same.
  xoff = std::max<int64_t>(0, xoff);
  yoff = std::max<int64_t>(0, yoff);
  const int64_t newWidth = x0 * s.Window(2, ws).GetValue(WindowData::Width) / unit;
  const int64_t newLength = y0 * s.Window(2, ws).GetValue(WindowData::Length) / unit;
  CQelAutoPtr<CQelCutOut>& cut = m_cutOut[Index(side)];
  if (!cut.Ptr()) cut.Reset(new CQelCutOut);
  cut.Ptr()->Set(Clamp32(width), Clamp32(length), Clamp32(xoff), Clamp32(yoff), Clamp32(newWidth), Clamp32(newLength));
  QelTrace("m_CutOut[%s]->set(%d, %d, %d, %d, %d, %d)", side == 0 ? "FRONT" : "BACK", Clamp32(width), Clamp32(length),
           Clamp32(newWidth), Clamp32(newLength), Clamp32(xoff), Clamp32(yoff));
  // The source size is that of the cut area, not of the stored image, because CutOut runs before
  // ResolutionConvert in the chain.
  return MakeConverter(m_resCon[Index(side)], stored, s.GetPixelsPerLine(2, ws), newWidth, s.GetLines(2, ws),
                       newLength);
}

// Takes the stored image apart, runs a copy of each block through the chain and appends the result
// to output. The untouched blocks are collected and put back, so that the same image can be
// resampled again with other windows.
int CQelFilter::Resample(Image& output, Image& stored) {
  QelTrace("CQelFilter::Resample start width = %d, height=%d", stored.Info().lWidth, stored.Info().lHeight);
  const int side = m_setting.GetCurrentSide();
  bool ok = true;
  try {
    ok = SetupResampling(stored);
    // The image is taken apart block by block: one held in a single block becomes a list of one.
    if (ok && stored.GetSize() != 0 && stored.GetType() != rst::kStorageList) ok = stored.SetType(rst::kStorageList);
    Image keep;
    bool first = true;
    while (ok) {
      Image piece;
      if (!stored.TakeBlock(piece)) break;
      Image copy;
      // The chain changes its piece in place, so it is given a copy.
      ok = copy.Copy(piece) && raw_NormalFilter(copy, first ? FIRST_IMAGE : MIDLE_IMAGE, 0, 2, side) &&
           (IsEmpty(copy) || copy.PadLines());
      first = false;
      if (ok && !IsEmpty(copy)) ok = output.Append(copy);
      // The block is kept even when the chain has just failed, as it has already been taken out of
      // stored.
      if (!keep.Append(piece)) ok = false;
    }
    if (ok) {
      // The loop learns that a block was the last only when no other follows, so an empty piece
      // with the last status closes the page for the steps that hold state.
      Image last;
      ok = raw_NormalFilter(last, LAST_IMAGE, 0, 2, side);
      if (ok && !IsEmpty(last)) ok = last.PadLines() && output.Append(last);
    }
    // Whatever was taken goes back in front of what is left.
    if (keep.GetSize() != 0) {
      if (stored.GetSize() != 0) keep.Append(stored);
      stored.MoveFrom(keep);
    }
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) {
    QelTrace("CQelFilter::raw_NormalFilter Failed");
    // The callback is optional; the same code is returned whether or not one is set.
    if (m_notify) m_notify(kFilterChainFailed, m_notifyContext);
    return kFilterChainFailed;
  }
  QelTrace("CQelFilter::Resample end width = %d, height=%d", output.Info().lWidth, output.Info().lHeight);
  return 0;
}

// The first piece must come with FIRST_IMAGE, since only that prepares cut-out and converter. They
// are prepared for the setting's current side, while the chain uses the side argument, so the two
// have to agree. Failures are returned without calling the notification.
int CQelFilter::Resample(Image& image, int status, int side) {
  try {
    if (status == FIRST_IMAGE && !SetupResampling(image)) return kFilterInvalid;
    if (!raw_NormalFilter(image, status, 0, 2, side)) return kFilterInvalid;
    if (!IsEmpty(image) && !image.PadLines()) return kFilterInvalid;
  } catch (const std::exception&) {
    return kFilterInvalid;
  }
  QelTrace("CQelFilter::Resample(piece) width = %d, height=%d", image.Info().lWidth, image.Info().lHeight);
  return 0;
}

// ---- panel filter ----

bool CQelPanFilter::ResetPage() {
  // Both counters hold positions within one page; left standing, they would make CutOff trim the
  // next page in the wrong place.
  m_cutOffCount = 0;
  m_lengthCount = 0;
  return CQelFilter::ResetPage();
}

// Runs at the device's resolution ahead of the normal chain. Lines go first, and a piece emptied
// by that passes through CenterWidth unchanged.
bool CQelPanFilter::SpecialFilter(Image& image, int status, int side) {
  return CutOff(image, status, 1, 0, side) && CenterWidth(image, status, 1, 0, side);
}

bool CQelPanFilter::CutOff(Image& image, int, int, int, int side) {
  if (IsEmpty(image)) return true;
  CQelSetting& s = m_setting;
  if (!s.IsBothSides()) return true;
  const int64_t d = HeadDistance(1);
  if (d == 0 || Switch("CancelCutOff") != 0) return true;
  const int32_t h = image.Info().lHeight;
  // The sign tells which head starts too early: the front for a negative distance, the back for a
  // positive one. The leading side uses only m_cutOffCount and the other only m_lengthCount, so
  // one counter of each kind serves both sides.
  const bool leading = (d < 0 && side == 0) || (d > 0 && side != 0);
  if (leading) {
    const int64_t ad = d < 0 ? -d : d;
    const int64_t c = m_cutOffCount;
    m_cutOffCount += h;
    // With a distance of 100 and pieces of 64 lines, the first piece is emptied, the second loses
    // 36 lines and keeps 28, and the third passes whole.
    if (c + h <= ad) return Empty(image);
    if (c < ad) return image.CutLines(int32_t(ad - c), int32_t(c + h - ad));
    return true;
  }
  // The driver's length counted in the device's lines (the pieces are still at its resolution).
  const int64_t L = s.ScaleLength(0, 0, s.GetYResolution(1, 0));
  // With length detection the driver's length is not the end of the page, so lines are counted but
  // not cut.
  if (s.IsLengthDetection(1)) {
    m_lengthCount += h;
    return true;
  }
  if (m_lengthCount >= L) {
    m_lengthCount += h;
    return Empty(image);
  }
  // The other head is trimmed at the end: for 550 lines in pieces of 64, eight pieces make 512 and
  // the ninth is shortened to 38. Later pieces are emptied above.
  if (m_lengthCount + h > L) {
    if (!image.SetHeight(int32_t(L - m_lengthCount))) return false;
    m_lengthCount += image.Info().lHeight;
    return true;
  }
  m_lengthCount += h;
  return true;
}

bool CQelPanFilter::CenterWidth(Image& image, int, int, int, int side) {
  if (IsEmpty(image)) return true;
  CQelSetting& s = m_setting;
  const uint32_t unit = s.GetMeasurementUnit();
  if (unit == 0) return false;
  // The driver's window lies in the middle of the sensor line: 7200 units at 200 dpi are 1200
  // pixels, and on a line of 1700 they start at pixel 250. Resolution and line length come from
  // side 0 for both sides; only the width is the side's own.
  const int64_t keep = int64_t(s.GetXResolution(1, 0)) * s.Window(0, WindowSide(side)).GetValue(WindowData::Width) / unit;
  const int64_t start = (s.GetPixelsPerLine(1, 0) - keep) / 2;
  // A window that does not fit into the piece fails the step; it is not clipped, as the later
  // steps count on the full width.
  if (start < 0 || keep <= 0 || start + keep > image.Info().lWidth) return false;
  if (start == 0 && keep == image.Info().lWidth) return true;
  return image.CutColumns(int32_t(start), int32_t(keep));
}

bool CQelPanFilter::InternalGamma(Image& image, int status, int source, int target, int side) {
  const bool pageEnd = status == LAST_IMAGE || status == COMPLETE_IMAGE;
  const unsigned g = side == 0 ? 0 : 1;
  bool ok = true;
  if (!IsEmpty(image)) {
    QelTrace("CQelPanFilter::InternalGamma Start");
    const unsigned ws = WindowSide(side);
    CQelAutoPtr<CQelGamma>& slot = m_gamma[g];
    // The tables are made at a side's first piece with content and reused for the rest of the
    // page. If making them fails, the slot is cleared so that the next piece starts over.
    if (!slot.Ptr() || !slot.Ptr()->computed) {
      slot.Reset(new CQelGamma);
      ok = slot.Ptr()->Init() && slot.Ptr()->MakeTablesFor(m_setting, image.Info(), source, target, ws);
      if (!ok) slot.Reset(nullptr);
    }
    if (ok) ok = slot.Ptr()->Apply(image);
    QelTrace("CQelPanFilter::InternalGamma End");
  }
  // This stands outside the test for an empty piece, because the last piece may have been cut away
  // entirely. The next page then computes its tables from its own settings.
  if (pageEnd && m_gamma[g].Ptr()) m_gamma[g].Ptr()->computed = false;
  return ok;
}

}  // namespace vsl
