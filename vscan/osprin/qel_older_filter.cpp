// The KT-40/KT-70 layer's edition of the filter chain. The KT-S1 layer keeps its own edition
// (vscan/skerin/filters/qel_filter.cpp), with the same steps in the same order, apart on purpose:
// each works on its own layer's pieces, records and resolution converter, and they differ where
// it counts. This one reads the switches again for a new document only when the filter key has
// changed since (a change notification), starts a document when a side starts again, gives up a
// piece only on a short scanner-state record and counts the lines it hands on per side.
#include "qel_older_filter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "older_image.h"
#include "qel_riz_ur.h"
#include "qel_trace.h"
#include "qel_results.h"

namespace vsl {
namespace osp {

const char kModuleTitle[] = "QelVSOsprin";

const char* ImageStatusName(int status) {
  switch (status) {
    case FIRST_IMAGE: return "FIRST_IMAGE";
    case MIDLE_IMAGE: return "MIDLE_IMAGE";
    case LAST_IMAGE: return "LAST_IMAGE";
    case COMPLETE_IMAGE: return "COMPLETE_IMAGE";
    default: return "UNKNOWN_ImageStatus";
  }
}

namespace {
const char* SideName(int side) { return side == 0 ? "Front" : "Back"; }
// Either sign is enough: no bytes, or no lines. Steps with nothing to do on such a piece return
// true, so an empty last piece still travels on to the steps that finish a page.
bool Empty(CQelImageRaster& image) { return image.GetSize() == 0 || image.Info().lHeight <= 0; }
}  // namespace

// A filter key that cannot be opened is no error: Switch then answers with each caller's default.
CQelFilter::CQelFilter(CQelSetting& setting, const char* moduleTitle) : m_reg(moduleTitle), m_setting(setting) {
  m_reg.Open(m_key, kFilterKey);
}

CQelFilter::~CQelFilter() {
  if (m_keyChanged) CloseHandle(m_keyChanged);
}

// Drops the cached switches and renews the watch on the key. The event is manual-reset, so it
// stays signalled from the first change until ResetEvent below; a timeout on the zero wait
// therefore means that the cached values are still current.
void CQelFilter::ForgetSwitches() {
  if (m_keyChanged && WaitForSingleObject(m_keyChanged, 0) == WAIT_TIMEOUT) return;  // unchanged
  m_switches.clear();
  if (!m_key.GetHandle()) return;
  // Watched from now on; the values are read after this, so no later change goes unseen.
  if (!m_keyChanged) m_keyChanged = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // One registration reports one change, so it has to be made again whenever the values are
  // dropped. The first FALSE leaves subkeys out of the watch.
  if (m_keyChanged && (!ResetEvent(m_keyChanged) || RegNotifyChangeKeyValue(m_key.GetHandle(), FALSE,
                                                                              REG_NOTIFY_CHANGE_LAST_SET,
                                                                              m_keyChanged, TRUE) != ERROR_SUCCESS)) {
    // Without a working watch a change would go unnoticed. With the event gone, the next call
    // drops the values unconditionally and tries to set up the watch again.
    CloseHandle(m_keyChanged);
    m_keyChanged = nullptr;
  }
}

// The cache is mutable so that const callers can fill it. A default is cached like a read value:
// until the switches are forgotten, the first caller's default for a name also answers later
// callers.
DWORD CQelFilter::Switch(const char* name, DWORD defaultValue) const {
  auto it = m_switches.find(name);
  if (it != m_switches.end()) return it->second;
  DWORD v = m_key.GetHandle() ? m_key.GetDwordValue(name, defaultValue) : defaultValue;
  m_switches.emplace(name, v);
  return v;
}

// Clearing both side marks means the page's first pieces do not look at the switches a second
// time. The converters go too, so that no converter from the last page meets a piece of another
// format or size.
bool CQelFilter::ResetPage() {
  ForgetSwitches();
  m_sideStarted[0] = m_sideStarted[1] = false;
  for (auto& c : m_resCon) c.Reset(nullptr);
  return true;
}

// Width and height stay as they are and only the bytes per line are halved: a piece with lSync
// 3456 becomes two with 1728 each. The even bytes end up in `image`, replacing the mixed data, and
// an odd last byte is dropped.
bool CQelFilter::Separate(CQelImageRaster& image, CQelImageRaster& back) {
  QelTrace("CQelFilter::Separate Start");
  if (Empty(image)) return false;
  QELIMAGEINFO info = image.GetInfo();
  size_t size = image.GetSize();
  uint8_t* src = image.GetPtr();
  if (!src) return false;
  size_t half = size / 2;
  CQelImageRaster front;
  info.lSync /= 2;
  info.lpImage = nullptr;
  if (!front.Create(info) || !back.Create(info)) return false;
  if (!front.SetSize(half) || !back.SetSize(half)) return false;
  uint8_t* f = front.GetPtr();
  uint8_t* b = back.GetPtr();
  for (size_t i = 0; i < half; ++i) {
    f[i] = src[2 * i];
    b[i] = src[2 * i + 1];
  }
  image.MoveFrom(front);
  QelTrace("CQelFilter::Separate End");
  return true;
}

// Returns false as soon as one stage fails, and the lines of that piece are then not counted.
// Callers pass each side's pieces in order, because the steps carry state from one piece to the
// next.
bool CQelFilter::Filter(CQelImageRaster& image, int status, int side) {
  if (!ValidSide(side)) return false;
  QelTrace("CQelFilter::Filter start");
  if (status == FIRST_IMAGE || status == COMPLETE_IMAGE) {
    // The other side's first piece of the same document keeps the switches just read.
    if (m_sideStarted[side]) {
      // In a duplex document the front's first piece sets mark 0 and the back's sets mark 1
      // without coming here. The next front piece with FIRST_IMAGE finds mark 0 set, so a new
      // document has begun. Both marks start out true, which makes the very first piece come here
      // as well.
      ForgetSwitches();
      m_sideStarted[0] = m_sideStarted[1] = false;
    }
    m_sideStarted[side] = true;
  }
  try {
    if (!SpecialFilter(image, status, side)) return false;
    // The dump sits between the two stages, so it shows the lines after SpecialFilter's cuts but
    // before any colour, gamma or binarising step.
    DumpRaw(image, status, side);
    if (!NormalFilter(image, status, side)) return false;
  } catch (const std::out_of_range&) {
    // A window or page of the scanner state too short for a field the chain reads.
    QelTrace("CQelFilter::Filter scanner state incomplete");
    return false;
  }
  // Counted after the chain, so these are the lines handed on, not the lines scanned.
  m_lines[side] += image.Info().lHeight > 0 ? image.Info().lHeight : 0;
  QelTrace("CQelFilter::Filter end");
  return true;
}

// The switch is both the on/off flag and the running number: 0 is off, and 1 names the file
// rawImageFront[01].bmp. Pieces are copied into the side's own raster because the chain goes on to
// change `image`.
void CQelFilter::DumpRaw(CQelImageRaster& image, int status, int side) {
  DWORD n = Switch("RawImage", 0);
  if (n == 0) return;
  CQelImageRaster& raw = m_raw[side];
  if (status == FIRST_IMAGE) raw.SetSize(0);
  CQelImageRaster copy;
  if (!Empty(image) && copy.Copy(image)) raw.Append(copy);
  if (status == LAST_IMAGE) {
    char name[64];
    std::snprintf(name, sizeof name, "rawImage%s[%02d].bmp", SideName(side), int(n));
    raw.SaveBmp(name);
    raw.SetSize(0);
    m_reg.Write(kFilterKey, "RawImage", n + 1);
    // The cached number is now out of date. Without this the other side of the same document would
    // read the old number again, since the cache is otherwise dropped only when a document starts.
    m_switches.erase("RawImage");
  }
}

// Set 1 is the device's window and set 0 the driver's; the resampling calls run the same chain
// from set 0 to set 2.
bool CQelFilter::NormalFilter(CQelImageRaster& image, int status, int side) {
  return raw_NormalFilter(image, status, 1, 0, side);
}

// The order matters. Colour drop-out and emphasis need the 24-bit pixels that ColorToGray removes,
// gamma and edge work on tones, and GrayToBinary leaves none, so inversion comes last. The calls
// go through member pointers to virtual methods, so a derived class's override is the one that
// runs.
bool CQelFilter::raw_NormalFilter(CQelImageRaster& image, int status, int source, int target, int side) {
  typedef bool (CQelFilter::*Step)(CQelImageRaster&, int, int, int, int);
  static const struct {
    Step step;
    const char* name;
  } kChain[] = {{&CQelFilter::CutOut, "CutOut"},
                {&CQelFilter::ResolutionConvert, "ResolutionConvert"},
                {&CQelFilter::DropOutColor, "DropOutColor"},
                {&CQelFilter::EmphasisColor, "EmphasisColor"},
                {&CQelFilter::ColorToGray, "ColorToGray"},
                {&CQelFilter::DetectSize, "DetectSize"},
                {&CQelFilter::GRC, "GRC"},
                {&CQelFilter::Edge, "Edge"},
                {&CQelFilter::GrayToBinary, "GrayToBinary"},
                {&CQelFilter::InvertBilevel, "End"}};
  QelTrace("CQelFilter::raw_NormalFilter start");
  for (const auto& s : kChain) {
    // The first step to fail ends the chain; the piece may by then be partly processed.
    if (!(this->*s.step)(image, status, source, target, side)) return false;
    QelTrace("raw_NormalFilter[%s]%sImage width=%d,length=%d", s.name, SideName(side), image.Info().lWidth,
             image.Info().lHeight);
  }
  QelTrace("CQelFilter::raw_NormalFilter end");
  return true;
}

// Prepares the state that CutOut and ResolutionConvert use up over the following pieces, so it
// must run before the first of them. It goes by the setting's current side, not by a parameter.
bool CQelFilter::SetupResampling(CQelImageRaster& stored) {
  int s = m_setting.GetCurrentSide() == 1 ? 1 : 0;
  // Caught here as well because both Resample paths rely on a plain false, and the piecewise one
  // calls this outside its own try block.
  try {
    int64_t unit = m_setting.GetMeasurementUnit();
    if (unit == 0) return false;
    int64_t x0 = m_setting.GetXResolution(0, unsigned(s)), y0 = m_setting.GetYResolution(0, unsigned(s));
    int64_t width = m_setting.GetPixelsPerLine(0, unsigned(s)), length = m_setting.GetLines(0, unsigned(s));
    // With length detection the window gives only the size asked for, so the size the stored image
    // really has is used instead.
    if (m_setting.IsLengthDetection(0)) {
      width = stored.Info().lWidth;
      length = stored.Info().lHeight;
    }
    int64_t xoff = m_setting.GetXOffsetDifference(2, 0, unsigned(s), x0);
    int64_t yoff = m_setting.GetYOffsetDifference(2, 0, unsigned(s), y0);
    QelTrace("xoffset:%d, yoffset:%d", int(xoff), int(yoff));
    if (xoff < 0) xoff = 0;
    if (yoff < 0) yoff = 0;
    // Window sizes are in measurement units and become pixels at the driver's resolution: 10200
    // units at 300 dpi with 1200 units to the inch give 300 * 10200 / 1200 = 2550 pixels. The unit
    // was checked for 0 above because it divides here.
    int64_t newWidth = x0 * m_setting.Window(2, unsigned(s)).GetValue(WindowData::Width) / unit;
    int64_t newLength = y0 * m_setting.Window(2, unsigned(s)).GetValue(WindowData::Length) / unit;
    if (!m_cutOut[s].Ptr()) {
      CQelCutOut* c = new (std::nothrow) CQelCutOut;
      if (!c) return false;
      m_cutOut[s].Reset(c);
    }
    m_cutOut[s].Ptr()->Set(int32_t(width), int32_t(length), int32_t(xoff), int32_t(yoff), int32_t(newWidth),
                           int32_t(newLength));
    QelTrace("m_CutOut[%s]->set(%d, %d, %d, %d, %d, %d)", s == 0 ? "FRONT" : "BACK", int(width), int(length),
             int(xoff), int(yoff), int(newWidth), int(newLength));
    // The converter starts from the size left after the cut-out, not from the stored width,
    // because CutOut comes before ResolutionConvert in the chain.
    if (!MakeConverter(s, stored.Info(), newWidth, m_setting.GetPixelsPerLine(2, unsigned(s)), newLength,
                       m_setting.GetLines(2, unsigned(s))))
      return false;
  } catch (const std::out_of_range&) {
    return false;
  }
  return true;
}

// Turns a scanner-state record that is too short into the same result as a failed chain, so
// callers have one error to handle.
int CQelFilter::Resample(CQelImageRaster& output, CQelImageRaster& stored) {
  try {
    return ResampleStored(output, stored);
  } catch (const std::out_of_range&) {
    QelTrace("CQelFilter::raw_NormalFilter Failed");
    return QEL_NO_MEMORY;
  }
}

int CQelFilter::ResampleStored(CQelImageRaster& output, CQelImageRaster& stored) {
  QelTrace("CQelFilter::Resample start width = %d, height=%d", stored.Info().lWidth, stored.Info().lHeight);
  int side = m_setting.GetCurrentSide() == 1 ? 1 : 0;
  if (!SetupResampling(stored)) return QEL_NO_MEMORY;
  // List storage lets TakeBlock detach the image block by block, so the whole image need not be
  // duplicated at once.
  if (stored.GetType() != rst::kStorageList && !stored.SetType(rst::kStorageList)) return QEL_NO_MEMORY;
  CQelImageRaster keep;
  keep.SetType(rst::kStorageList);
  bool ok = true;
  for (bool first = true; ok && stored.GetSize() > 0; first = false) {
    CQelImageRaster piece, copy;
    if (!stored.TakeBlock(piece)) break;
    // The chain alters its input, so it gets a copy and the untouched piece goes to `keep`. A
    // piece that comes out empty, for instance one lying wholly above the cut-out, is not
    // appended.
    ok = copy.Copy(piece) && raw_NormalFilter(copy, first ? FIRST_IMAGE : MIDLE_IMAGE, 0, 2, side) &&
         (copy.GetSize() == 0 || output.Append(copy));
    keep.Append(piece);
  }
  CQelImageRaster rest;
  // An empty closing piece tells the steps that the image has ended, and whatever lines they
  // release then are appended. The real pieces are sent only as first or middle, because which
  // block is last is not known when it is taken.
  if (ok) ok = raw_NormalFilter(rest, LAST_IMAGE, 0, 2, side) && (rest.GetSize() == 0 || output.Append(rest));
  // The stored image gets back what was taken from it, in order, whatever happened.
  if (stored.GetSize() > 0) keep.Append(stored);
  stored.MoveFrom(keep);
  if (!ok) {
    QelTrace("CQelFilter::raw_NormalFilter Failed");
    return QEL_NO_MEMORY;
  }
  QelTrace("CQelFilter::Resample end width = %d, height=%d", output.Info().lWidth, output.Info().lHeight);
  return 0;
}

int CQelFilter::Resample(CQelImageRaster& image, int status, int side) {
  // Only the first piece sets up the cut-out and converter; later pieces continue with the
  // counters it left. The setup follows the setting's current side, so that side must already be
  // the same as `side`.
  if (status == FIRST_IMAGE && !SetupResampling(image)) return QEL_INVALID;
  try {
    if (!raw_NormalFilter(image, status, 0, 2, side)) return QEL_INVALID;
  } catch (const std::out_of_range&) {
    return QEL_INVALID;
  }
  QelTrace("CQelFilter::Resample(piece) width = %d, height=%d", image.Info().lWidth, image.Info().lHeight);
  return 0;
}

// Takes the wanted rectangle out of an image that arrives in pieces, with yOffset (lines still to
// skip) and newLength (lines still to keep) as running counters. With yOffset 100, newLength 500
// and 64-line pieces, the first is dropped and leaves 36 to skip; the second loses 36 lines and
// keeps 28, leaving 472; the third is kept whole, leaving 408. The device-to-driver chain (1 to 0)
// passes straight through.
bool CQelFilter::CutOut(CQelImageRaster& image, int status, int source, int target, int side) {
  QelTrace("CQelFilter::CutOut");
  if (Empty(image) || (source != 0 && target != 2)) return true;
  if (image.BitsPerPixel() == 1) return false;
  if (status == LAST_IMAGE) return true;
  if (status != FIRST_IMAGE && status != MIDLE_IMAGE) return false;
  CQelCutOut* c = CutOutOf(side);
  if (!c) return true;
  const QELIMAGEINFO& info = image.Info();
  QelTrace("cutout(in):width=%d, length=%d", info.lWidth, info.lHeight);
  if (!c->IsCut()) return true;
  // Taken before any cut, since `info` refers to the image's own record and not to a copy.
  int32_t height = info.lHeight;
  int32_t width = c->newWidth;
  // A window reaching past the right edge is narrowed to the columns that exist: offset 100 and
  // width 1700 on a line of 1728 give 1628.
  if (c->xOffset < 0 || width < 0 || int64_t(c->xOffset) + width > info.lWidth) width = info.lWidth - c->xOffset;
  if (c->yOffset > 0 && c->yOffset < height) {
    int32_t keep = std::min(height - c->yOffset, c->newLength);
    image.CutLines(c->yOffset, keep > 0 ? keep : 0);
    if (keep > 0) image.CutColumns(c->xOffset, width);
    c->newLength -= keep > 0 ? keep : 0;
    c->yOffset = 0;
  } else if (c->yOffset > 0) {
    c->yOffset -= height;
    image.SetSize(0);
  } else if (c->newLength > 0) {
    int32_t keep = std::min(height, c->newLength);
    image.CutLines(0, keep);
    image.CutColumns(c->xOffset, width);
    c->newLength -= keep;
  } else {
    image.SetSize(0);
  }
  QelTrace("cutout:width=%d, length=%d, offset x=%d, offset y=%d, newWidth=%d, newLength=%d", info.lWidth,
           info.lHeight, c->xOffset, c->yOffset, c->newWidth, c->newLength);
  QelTrace("cutout(0ut):width=%d, length=%d", image.Info().lWidth, image.Info().lHeight);
  return true;
}

// Colours 1 to 3 pick the red, green or blue byte and copy it over all three. Ink of that colour
// is about as bright as paper in its own channel, so it fades away. The piece stays 24-bit, and
// ColorToGray later returns the same value, as its weights add up to 1000.
bool CQelFilter::DropOutColor(CQelImageRaster& image, int, int, int target, int side) {
  const QELIMAGEINFO& info = image.Info();
  if (Empty(image) || image.BitsPerPixel() != 24 || info.dwRGBOrder != PIXEL_ORDER) return true;
  if (!m_setting.IsAnyFilter(unsigned(target))) return true;
  QelTrace("CQelFilter::DropOutColor Start");
  uint32_t colour = m_setting.GetDropOutColor(unsigned(target), unsigned(side));
  // The custom colour leaves an 8-bit piece, which EmphasisColor and ColorToGray then pass over
  // because they act on 24 bits only.
  if (colour == 4) return CustomColorDropOut(image, side);
  if (colour >= 1 && colour <= 3) {
    uint8_t* data = image.GetPtr();
    if (!data) return false;
    unsigned c = colour - 1;
    for (int32_t y = 0; y < info.lHeight; ++y) {
      uint8_t* p = data + int64_t(y) * info.lSync;
      for (int32_t x = 0; x < info.lWidth; ++x, p += 3) p[0] = p[1] = p[2] = p[c];
    }
  }
  QelTrace("CQelFilter::DropOutColor End");
  return true;
}

bool CQelFilter::EmphasisColor(CQelImageRaster& image, int, int, int target, int side) {
  const QELIMAGEINFO& info = image.Info();
  if (Empty(image) || image.BitsPerPixel() != 24 || info.dwRGBOrder != PIXEL_ORDER) return true;
  if (!m_setting.IsAnyFilter(unsigned(target))) return true;
  QelTrace("CQelFilter::EmphasisColor Start");
  uint32_t colour = m_setting.GetEmphasisColor(unsigned(target), unsigned(side));
  if (colour == 4) return CustomColorEmphasis(image, side);
  if (colour >= 1 && colour <= 3) {
    uint8_t* data = image.GetPtr();
    if (!data) return false;
    // The two channels other than the chosen one are averaged, which darkens marks of that colour.
    // For red, a pixel of 200, 40, 60 becomes (40 + 60) / 2 = 50. After a drop-out all three bytes
    // are equal, so the average changes nothing.
    unsigned a = colour == 1 ? 1 : 0, b = colour == 3 ? 1 : 2;
    for (int32_t y = 0; y < info.lHeight; ++y) {
      uint8_t* p = data + int64_t(y) * info.lSync;
      for (int32_t x = 0; x < info.lWidth; ++x, p += 3) p[0] = p[1] = p[2] = uint8_t((p[a] + p[b]) / 2);
    }
  }
  QelTrace("CQelFilter::EmphasisColor End");
  return true;
}

bool CQelFilter::ColorToGray(CQelImageRaster& image, int, int, int target, int side) {
  QelTrace("CQelFilter::ColorToGray");
  if (Empty(image) || image.BitsPerPixel() != 24) return true;
  // Colour mode 2 counts three samples per pixel, so 8 becomes 24 and the piece stays in colour. A
  // target of 1 bit also needs grey here, because GrayToBinary follows later in the chain.
  uint32_t bits = m_setting.GetBitsPerPixel(unsigned(target), unsigned(side)) *
                  (m_setting.GetColorMode(unsigned(target), unsigned(side)) == 2 ? 3 : 1);
  if (bits != 1 && bits != 8) return true;
  QELIMAGEINFO info = image.GetInfo();
  // The loop below reads three neighbouring bytes per pixel, which a line made of separate colour
  // planes does not offer.
  if (info.dwRGBOrder == LINE_ORDER) return false;
  const uint8_t* src = image.GetPtr();
  if (!src) return false;
  QELIMAGEINFO grey = info;
  grey.lBps = 8;
  grey.lSpp = 1;
  grey.lSync = info.lWidth;
  grey.lpImage = nullptr;
  CQelImageRaster out;
  if (!out.Create(grey)) return false;
  uint8_t* dst = out.GetPtr();
  for (int32_t y = 0; y < info.lHeight; ++y) {
    const uint8_t* s = src + int64_t(y) * info.lSync;
    uint8_t* d = dst + int64_t(y) * info.lWidth;
    // The weights add up to 1000, so the result cannot exceed 255: 200, 40, 60 gives 90120 / 1000
    // = 90, with the fraction cut off.
    for (int32_t x = 0; x < info.lWidth; ++x, s += 3) d[x] = uint8_t((299u * s[0] + 587u * s[1] + 114u * s[2]) / 1000u);
  }
  image.MoveFrom(out);
  return true;
}

// Gathers the document's edges over the pieces of a side for GetAutoSizeResult. The detector
// object outlives the page, and the first piece resets it; a complete image passes without being
// measured.
bool CQelFilter::DetectSize(CQelImageRaster& image, int status, int, int, int side) {
  QelTrace("CQelFilter::DetectSize");
  if (!m_setting.IsLengthDetection(0)) return true;
  QelTrace("autosize start (side = %s)", side == 0 ? "front" : "back");
  if (!ValidSide(side)) return false;
  if (!m_detectSize[side].Ptr()) {
    CQelDetectSize* d = new (std::nothrow) CQelDetectSize;
    if (!d || !d->Init()) {
      delete d;  // made again for the next piece
      return false;
    }
    m_detectSize[side].Reset(d);
  }
  CQelDetectSize& d = *m_detectSize[side].Ptr();
  switch (status) {
    case FIRST_IMAGE: d.Initialize(); break;
    case MIDLE_IMAGE: case LAST_IMAGE: break;
    case COMPLETE_IMAGE: return true;
    default: return false;
  }
  if (Empty(image)) return true;
  return d.Detect(image, GetDetectSide(side), Switch("DetectSize", 0) != 0);
}

// Converts the detector's pixels to measurement units with a whole-number factor: 1200 units at
// 200 dpi give 6. A left edge of 10, right margin of 20 and widest line of 1700 then give a width
// of (1700 - 20 - 10) * 6 = 10020. An unknown unit or resolution gives factor 1, that is, plain
// pixels.
bool CQelFilter::GetAutoSizeResult(int32_t* x, int32_t* y, int32_t* width, int32_t* length, int side) {
  if (!ValidSide(side) || !m_detectSize[side].Ptr() || !x || !y || !width || !length) return false;
  CQelDetectSize& d = *m_detectSize[side].Ptr();
  int64_t unit = m_setting.GetMeasurementUnit();
  int64_t fx = unit == 0 || d.xResolution == 0 ? 1 : unit / d.xResolution;
  int64_t fy = unit == 0 || d.yResolution == 0 ? 1 : unit / d.yResolution;
  // Edges never found (no document in any piece) count as 0.
  int64_t left = d.left == 0xFFFFFFFF ? 0 : d.left, margin = d.rightMargin == 0xFFFFFFFF ? 0 : d.rightMargin;
  *x = int32_t(left * fx);
  *y = int32_t(d.top * fy);
  *width = int32_t((d.widest - margin - left) * fx);
  *length = int32_t(d.length * fy);
  QelTrace("autosize result(GetAutoSizeResult):ulx=0x%x, uly=0x%x, w=0x%x, len=0x%x", *x, *y, *width, *length);
  return true;
}

// Tables sent by the driver win over the computed ones; InternalGamma does nothing in the base
// class and is filled in by the panel filter.
bool CQelFilter::GRC(CQelImageRaster& image, int status, int source, int target, int side) {
  QelTrace("CQelFilter::GRC");
  if (Switch("CancelGamma", 0) != 0) return true;
  if (m_setting.IsCustomGamma(unsigned(target), unsigned(side))) return CustomGamma(image, side);
  return InternalGamma(image, status, source, target, side);
}

// There is no early return for an empty piece, unlike in the colour steps: an empty last piece
// must still reach Finish so that the side's run is closed. The status must follow the order
// first, middle, last, since one object per side serves all the pieces.
bool CQelFilter::Edge(CQelImageRaster& image, int status, int, int target, int side) {
  if (Switch("CancelEdge", 0) != 0) return true;
  QelTrace("CQelFilter::Edge Start");
  const int32_t level = int32_t(m_setting.GetEdgeEmphasis(unsigned(target)));
  if (level == 0) return true;
  if (!ValidSide(side)) return false;
  if (!m_edge[side].Ptr()) {
    vsl::CQelEdge* e = new (std::nothrow) vsl::CQelEdge;
    if (!e || !e->Init()) {
      delete e;  // made again for the next piece
      return false;
    }
    m_edge[side].Reset(e);
  }
  vsl::CQelEdge& e = *m_edge[side].Ptr();
  bool ok;
  switch (status) {
    case FIRST_IMAGE: ok = e.Start(image, level); break;
    case MIDLE_IMAGE: ok = e.Continue(image, level); break;
    case LAST_IMAGE: ok = e.Finish(image, level); break;
    case COMPLETE_IMAGE: ok = e.Whole(image, level); break;
    default: return false;
  }
  if (!ok) return false;
  QelTrace("CQelFilter::Edge End");
  return true;
}

bool CQelFilter::CustomColorDropOut(CQelImageRaster& image, int side) {
  return vsl::CustomColourThroughLibrary(m_setting, image, side, true);
}

bool CQelFilter::CustomColorEmphasis(CQelImageRaster& image, int side) {
  return vsl::CustomColourThroughLibrary(m_setting, image, side, false);
}

// Parameters are set only while the binariser has none, so a page keeps the threshold of its first
// piece even if the brightness setting changes meanwhile. Release at the last piece runs for an
// empty one too.
bool CQelFilter::GrayToBinary(CQelImageRaster& image, int status, int source, int target, int side) {
  QelTrace("CQelFilter::GrayToBinary");
  if (!m_setting.NeedsBinarization(unsigned(target), unsigned(source), unsigned(side))) return true;
  if (!ValidSide(side)) return false;
  if (!m_binalize[side].Ptr()) {
    CQelBinalize* b = new (std::nothrow) CQelBinalize;
    if (!b || !b->Init()) {
      delete b;  // made again for the next piece
      return false;
    }
    m_binalize[side].Reset(b);
  }
  CQelBinalize& b = *m_binalize[side].Ptr();
  if (!b.HasParameters())
    b.SetParameters(m_setting.IsHalftone(unsigned(target), unsigned(side)),
                    BrightnessToThreshold(uint8_t(m_setting.GetBrightness(unsigned(target), unsigned(side)))));
  // A piece the library does not binarise stays as it was.
  if (!Empty(image)) b.Binalize(image);
  if (status == LAST_IMAGE || status == COMPLETE_IMAGE) b.Release();
  return true;
}

bool CQelFilter::PackLines(CQelImageRaster& image, int, int, int, int) {
  if (Empty(image)) return true;
  return image.PackLines();
}

// Applies to any 1-bit piece, whether GrayToBinary made it or it arrived that way.
bool CQelFilter::InvertBilevel(CQelImageRaster& image, int, int, int, int) {
  if (image.BitsPerPixel() == 1 && !Empty(image)) image.Invert();
  return true;
}

bool CQelFilter::CustomGamma(CQelImageRaster& image, int side) {
  QelTrace("CQelFilter::CustomGamma Start");
  if (Empty(image)) return true;
  if (!ValidSide(side)) return false;
  // Any byte value may be used as an index, so a table shorter than 256 entries counts as missing,
  // and the piece fails instead of reading past its end.
  auto table = [&](unsigned kind) -> const uint8_t* {
    CQelSendData* t = m_setting.Gamma(kind, unsigned(side));
    return t && t->GetSize() >= 256 ? t->Data() : nullptr;
  };
  const QELIMAGEINFO& info = image.Info();
  uint8_t* data = image.GetPtr();
  if (!data) return false;
  int32_t bits = image.BitsPerPixel();
  if (bits == 8) {
    const uint8_t* g = table(CQelSetting::kGammaGrey);
    if (!g) return false;
    for (int32_t y = 0; y < info.lHeight; ++y) {
      uint8_t* p = data + int64_t(y) * info.lSync;
      for (int32_t x = 0; x < info.lWidth; ++x) p[x] = g[p[x]];
    }
    QelTrace("CQelFilter::CustomGamma Gray End");
    return true;
  }
  if (bits != 24) return false;
  const uint8_t* t[3] = {table(CQelSetting::kGammaRed), table(CQelSetting::kGammaGreen), table(CQelSetting::kGammaBlue)};
  if (!t[0] || !t[1] || !t[2]) return false;
  int64_t stride = image.LineStride();
  for (int32_t y = 0; y < info.lHeight; ++y) {
    uint8_t* p = data + y * stride;
    // In line order each line holds three planes of lSync bytes: with lSync 1728, green starts at
    // byte 1728 and blue at 3456. LineStride is what leads to the next line in both layouts.
    if (info.dwRGBOrder == LINE_ORDER) {
      for (int c = 0; c < 3; ++c)
        for (int32_t x = 0; x < info.lWidth; ++x) p[c * info.lSync + x] = t[c][p[c * info.lSync + x]];
    } else {
      for (int32_t x = 0; x < info.lWidth; ++x, p += 3)
        for (int c = 0; c < 3; ++c) p[c] = t[c][p[c]];
    }
  }
  QelTrace("CQelFilter::CustomGamma Color End");
  return true;
}

// Two straight lines that meet at brightness 128, so a higher brightness gives a lower threshold.
// Brightness 64 gives (31360 - 7232) / 128 = 188. The results stay between 35 and 245 and fit the
// byte.
uint8_t CQelFilter::BrightnessToThreshold(uint8_t b) {
  int v = b < 128 ? (245 * 128 - 113 * b) / 128 : (132 * 128 - 97 * (b - 128)) / 128;
  return uint8_t(v);
}

// ---- Panel filter ----

CQelPanFilter::CQelPanFilter(CQelSetting& setting, const char* moduleTitle) : CQelFilter(setting, moduleTitle) {}

// Defined here because the header only declares vsl::CQelGamma, and destroying m_gamma needs the
// full type.
CQelPanFilter::~CQelPanFilter() = default;

// Builds the side's tables when none are marked computed, then applies them to every piece up to
// the last.
bool CQelPanFilter::InternalGamma(CQelImageRaster& image, int status, int source, int target, int side) {
  if (!ValidSide(side)) return false;
  bool ok = true;
  if (!Empty(image)) {
    QelTrace("CQelPanFilter::InternalGamma Start");
    CQelAutoPtr<vsl::CQelGamma>& slot = m_gamma[side];
    if (!slot.Ptr() || !slot.Ptr()->computed) {
      vsl::CQelGamma* g = new (std::nothrow) vsl::CQelGamma;
      slot.Reset(g);
      ok = g && g->Init() && g->MakeTablesFor(m_setting, image.Info(), unsigned(source), unsigned(target), unsigned(side));
      // Nothing half-built is kept, so the side's next piece tries again from the start.
      if (!ok) slot.Reset(nullptr);
    }
    if (ok) ok = slot.Ptr()->Apply(image);
    QelTrace("CQelPanFilter::InternalGamma End");
  }
  // Outside the block above so that an empty last piece also ends the page; the next page then
  // builds tables from its own settings.
  if ((status == LAST_IMAGE || status == COMPLETE_IMAGE) && m_gamma[side].Ptr()) m_gamma[side].Ptr()->computed = false;
  return ok;
}

// Needed before each page: with m_cutOffLines left over from the last one, the leading side would
// already be past the cut and keep its surplus lines.
bool CQelPanFilter::ResetPage() {
  m_cutOffLines = 0;
  m_lengthLines = 0;
  m_lines[0] = m_lines[1] = 0;
  return CQelFilter::ResetPage();
}

// Cutting lines first spares CenterWidth the ones that are dropped anyway; a piece cut away
// completely passes through it as empty.
bool CQelPanFilter::SpecialFilter(CQelImageRaster& image, int status, int side) {
  return CutOff(image, status, 1, 0, side) && CenterWidth(image, status, 1, 0, side);
}

// Lines up the two sides of a duplex scan whose heads sit some lines apart. A negative distance
// makes the front the leading side, a positive one the back. The leading side loses that many
// lines at its start, while the other is held to the driver's length.
bool CQelPanFilter::CutOff(CQelImageRaster& image, int, int, int, int side) {
  if (Empty(image)) return true;
  if (!m_setting.IsBothSides()) return true;
  int64_t d = m_setting.GetHeadDistance(1);
  if (d == 0 || Switch("CancelCutOff", 0) != 0) return true;
  int32_t h = image.Info().lHeight;
  int leading = d < 0 ? 0 : 1;
  int64_t cut = d < 0 ? -d : d;
  if (side == leading) {
    int64_t c = m_cutOffLines;
    m_cutOffLines += h;
    if (c + h <= cut) return image.SetSize(0);
    // With a distance of 100 and 64-line pieces, the first piece is dropped; the second, with 64
    // lines seen, loses 36 and keeps 28; the third passes whole.
    if (c < cut) return image.CutLines(int32_t(cut - c), int32_t(c + h - cut));
    return true;
  }
  if (m_setting.IsLengthDetection(1)) {
    m_lengthLines += h;
    return true;
  }
  // The driver's length in the lines as they arrive: at the device window's Y resolution (a
  // 120 or 150 dpi window is scanned at 200).
  int64_t limit = m_setting.ScaleLength(0, 0, m_setting.GetYResolution(1, 0));
  int64_t k = m_lengthLines;
  if (k >= limit) {
    m_lengthLines += h;
    return image.SetSize(0);
  }
  if (k + h > limit) {
    // The piece that crosses the limit is shortened: with a limit of 1000 and 960 lines so far, 40
    // of 64 lines stay. The counter then equals the limit, so later pieces are emptied above.
    int32_t keep = int32_t(limit - k);
    if (!image.CutLines(0, keep)) return false;
    m_lengthLines += keep;
    return true;
  }
  m_lengthLines += h;
  return true;
}

// Keeps the middle of the device's line, as wide as the driver's window at the device's
// resolution.
bool CQelPanFilter::CenterWidth(CQelImageRaster& image, int, int, int, int side) {
  if (Empty(image)) return true;
  // The columns are moved line by line: every line must hold the width the record gives.
  const QELIMAGEINFO& info = image.Info();
  const bool planes = info.dwRGBOrder == LINE_ORDER && info.lSpp == 3;
  // Bytes one line needs, rounded up: 1700 pixels take 213 bytes at 1 bit and 5100 at 24. With
  // separate planes lSync covers a single plane, so only one sample per pixel is counted.
  const int64_t need = (int64_t(info.lBps) * (planes ? 1 : info.lSpp) * info.lWidth + 7) / 8;
  if (info.lSync < need || image.LineStride() * info.lHeight > int64_t(image.GetSize())) return false;
  // The device window the lines came from: the back's in a back-only scan, otherwise the front's
  // (a duplex line holds both heads at the front window's geometry).
  const unsigned scanned = m_setting.IsBackOnly() ? 1 : 0;
  int64_t keep = m_setting.ScaleWidth(0, unsigned(side), m_setting.GetXResolution(1, scanned));
  int64_t device = m_setting.GetPixelsPerLine(1, scanned);
  if (keep < 0 || keep > INT32_MAX || device < keep) return false;
  // The surplus is split evenly: 1728 device pixels and 1700 to keep start at column 14. An odd
  // surplus leaves its extra column on the right.
  int64_t start = uint64_t(device - keep) / 2;
  return image.CutColumns(int32_t(start), int32_t(keep));
}

}  // namespace osp
}  // namespace vsl
