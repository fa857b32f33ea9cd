/*
 * Wraps image functions of a library that is loaded at run time and bound by name. A wrapper is
 * used in the order Init, parameters, then work on one image piece after another; its record
 * carries settings and library state between the calls. Where the output has another pixel format
 * or more lines, it is built in a second raster that is then moved into the piece; otherwise the
 * library works in the piece's own buffer. Size and outline detection leave the pixels alone and
 * add up measurements over the pieces of a page. The library name and the table of found paths are
 * shared by all wrappers.
 */
#include "qel_riz_ur.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "qel_reg_util.h"
#include "qel_setting.h"
#include "qel_trace.h"
#include "shared_files.h"

namespace vsl {

const char kRizurLibrary[] = "rizur.dll";

namespace {
std::string g_rizurName = kRizurLibrary;
}

// The name is read when a wrapper loads the library, so a change does not affect wrappers that
// already hold a module. Null restores the default name. The pointer from RizurLibraryName is
// valid until the next change.
void SetRizurLibraryName(const char* name) { g_rizurName = name ? name : kRizurLibrary; }
const char* RizurLibraryName() { return g_rizurName.c_str(); }

namespace {

// The result is a copy of the description that still points at the raster's pixels. A height the
// library changes in it does not reach the raster until SetHeight is called.
QELIMAGEINFO InfoOf(CQelImageRaster& raster) { return raster.GetInfo(); }

}  // namespace

namespace {
// Where the search last found each library: wrappers made for a single piece load it from there
// instead of searching the registry and the folders again (the module is the same one).
std::mutex g_foundLock;
std::map<std::string, std::string> g_found;

HMODULE LoadRizur() { return LoadImageLibrary(RizurLibraryName()); }
}  // namespace

// Tries the remembered path first and falls back to the full search when there is none or it no
// longer loads; a successful search then replaces the entry.
HMODULE LoadImageLibrary(const char* name) {
  if (!name || !*name) return nullptr;
  std::string path;
  {
    std::lock_guard<std::mutex> lock(g_foundLock);
    auto it = g_found.find(name);
    // The path is copied out so that the lock is released before LoadLibraryA runs the library's
    // own start code.
    if (it != g_found.end()) path = it->second;
  }
  if (!path.empty())
    if (HMODULE h = ::LoadLibraryA(path.c_str())) return h;
  HMODULE h = LoadSharedFilesLibraryEx(name, nullptr, 0);
  if (h) {
    char found[MAX_PATH + 1];
    DWORD n = ::GetModuleFileNameA(h, found, MAX_PATH);
    // A path that was cut to the buffer size is not remembered; the module is still returned and
    // the next call searches again.
    if (n > 0 && n < MAX_PATH) {
      std::lock_guard<std::mutex> lock(g_foundLock);
      g_found[name].assign(found, n);
    }
  }
  return h;
}

// A module that is already attached is kept, so a repeated Init binds again without loading.
// LoadFunctions comes last because it needs the handle.
bool CRizUrBase::Init() {
  if (!Handle()) Attach(LoadRizur());
  if (!Handle()) return false;
  if (!Bind(m_IpGetLastError, "IpGetLastError")) return false;
  return LoadFunctions();
}

// ---- binarisation ----

CQelBinalize::CQelBinalize() {
  std::memset(&record, 0, sizeof record);
  record.cbSize = sizeof record;
}

CQelBinalize::~CQelBinalize() { Release(); }

bool CQelBinalize::LoadFunctions() {
  return Bind(m_BinalizeRectEx, "BinalizeRectEx") && Bind(m_CreateBinalizeHandle, "CreateBinalizeHandle") &&
         Bind(m_ReleaseBinalizeHandle, "ReleaseBinalizeHandle");
}

void CQelBinalize::SetParameters(bool halftone, int32_t threshold) {
  record.mode = halftone ? 1 : 0;
  record.threshold1 = threshold;
  record.threshold2 = threshold;
  record.reserved = 0;
  // Marks the record as in use; without this Release would skip the library's release call.
  m_set = true;
}

// Replaces the piece by a 1-bit image of the same size. On failure the piece keeps its old
// content, because the result is moved in after the library has succeeded.
bool CQelBinalize::Binalize(CQelImageRaster& piece) {
  if (!m_BinalizeRectEx) return false;
  QELIMAGEINFO src = InfoOf(piece);
  CQelImageRaster dst;
  QELIMAGEINFO d;
  std::memset(&d, 0, sizeof d);
  d.cbSize = QELIMAGEINFO_SIZE;
  d.lWidth = src.lWidth;
  d.lHeight = src.lHeight;
  // Bytes per row, rounded up to whole bytes: 1700 pixels give 1707 / 8 = 213.
  d.lSync = (src.lWidth + 7) / 8;
  d.lBps = 1;
  d.lSpp = 1;
  d.lXResolution = src.lXResolution;
  d.lYResolution = src.lYResolution;
  if (!dst.Create(d)) return false;
  QELIMAGEINFO di = dst.GetInfo();
  if (m_BinalizeRectEx(&di, &src, &record) != 0) return false;
  piece.MoveFrom(dst);
  return true;
}

void CQelBinalize::Release() {
  if (m_set && m_ReleaseBinalizeHandle) m_ReleaseBinalizeHandle(&record);
  m_set = false;
}

// ---- edge emphasis ----

CQelEdge::CQelEdge() {
  std::memset(&record, 0, sizeof record);
  record.cbSize = sizeof record;
  std::memset(&m_kept, 0, sizeof m_kept);
}

CQelEdge::~CQelEdge() {
  if (m_Release) m_Release(&record);
}

bool CQelEdge::LoadFunctions() {
  return Bind(m_Start, "EdgeFuncStartEx") && Bind(m_Cont, "EdgeFuncContEx") && Bind(m_Finish, "EdgeFuncFinishEx") &&
         Bind(m_Whole, "EdgeFuncEx") && Bind(m_Create, "CreateEdgeFuncHandle") &&
         Bind(m_Release, "ReleaseEdgeFuncHandle");
}

// Sets the record up for a new run. The library handle is created for three-sample images in pixel
// order; other images go without one, and m_Create is not called for them.
bool CQelEdge::Prepare(CQelImageRaster& piece, int32_t level) {
  const QELIMAGEINFO& i = piece.Info();
  record.level = level;
  record.started = 0;
  bool colour = i.lSpp == 3 && i.dwRGBOrder == PIXEL_ORDER;
  record.colourMode = colour ? 5 : 0;
  return !colour || m_Create(&record) == 0;
}

// Begins a run over several pieces. The library may return fewer lines than it was given; the
// difference is remembered and handed out by Finish. For example, 64 lines in and 60 out leave 4
// held, and a last piece of 64 lines then needs room for 68.
bool CQelEdge::Start(CQelImageRaster& piece, int32_t level) {
  if (!m_Start) return false;
  m_started = false;
  m_heldLines = 0;
  if (piece.GetSize() == 0) return true;  // nothing to start with: the next piece starts
  if (!Prepare(piece, level)) return false;
  // Both descriptions point at the same pixels, so the work is done in place; comparing their
  // heights afterwards shows how many lines were held back.
  QELIMAGEINFO out = InfoOf(piece), in = out;
  if (m_Start(&out, &in, &record) != 0) return false;
  m_started = true;
  if (out.lHeight != in.lHeight) {
    m_kept = in;
    m_heldLines = in.lHeight - out.lHeight;
  }
  return piece.SetHeight(out.lHeight);
}

bool CQelEdge::Continue(CQelImageRaster& piece, int32_t level) {
  // A run whose first piece was empty has not started yet, so the next piece with content starts
  // it. The level matters in that case alone; a running sequence keeps the one set by Prepare.
  if (!m_started) return Start(piece, level);
  if (piece.GetSize() == 0) return true;
  QELIMAGEINFO out = InfoOf(piece), in = out;
  return m_Cont(&out, &in, &record) == 0;
}

// Ends the run in one of three ways: a run that never started treats the piece as a whole image, a
// run with held lines builds a taller raster, and a run without them finishes in place. An empty
// last piece is still processed when lines are held, since those lines have to come out.
bool CQelEdge::Finish(CQelImageRaster& piece, int32_t level) {
  if (!m_started) return piece.GetSize() == 0 || Whole(piece, level);
  m_started = false;
  QELIMAGEINFO in = InfoOf(piece);
  if (m_heldLines > 0) {
    CQelImageRaster dst;
    QELIMAGEINFO d = m_kept;
    // The kept pointer belongs to the first piece's pixels, which may be gone by now; the new
    // raster brings its own.
    d.lpImage = nullptr;
    d.lHeight = m_heldLines + in.lHeight;
    // Cleared before the first step that can fail, so a failed Finish leaves no held lines for the
    // next page.
    m_heldLines = 0;
    if (!dst.Create(d)) return false;
    QELIMAGEINFO di = dst.GetInfo();
    if (m_Finish(&di, &in, &record) != 0) return false;
    if (!dst.SetHeight(di.lHeight)) return false;
    piece.MoveFrom(dst);
    return true;
  }
  if (piece.GetSize() == 0) return true;
  QELIMAGEINFO out = in;
  return m_Finish(&out, &in, &record) == 0;
}

bool CQelEdge::Whole(CQelImageRaster& piece, int32_t level) {
  if (!m_Whole) return false;
  if (piece.GetSize() == 0) return true;
  if (!Prepare(piece, level)) return false;
  QELIMAGEINFO out = InfoOf(piece), in = out;
  return m_Whole(&out, &in, &record) == 0;
}

// ---- custom colour drop-out and emphasis ----

CQelFullColorDrop::CQelFullColorDrop() {
  std::memset(&record, 0, sizeof record);
  record.cbSize = sizeof record;
}

CQelFullColorDrop::~CQelFullColorDrop() {
  if (record.handle && m_Release) m_Release(&record);
}

bool CQelFullColorDrop::LoadFunctions() {
  return Bind(m_Filter, "FullColorDropFilterImage") && Bind(m_SetInfo, "SetFullColorDropInfo") &&
         Bind(m_Create, "CreateFullColorDropHandle") && Bind(m_Release, "ReleaseFullColorDropHandle");
}

bool CQelFullColorDrop::SetFullColorDrop(uint32_t first, uint32_t second, int32_t mode) {
  if (!m_SetInfo) return false;
  // The handle is created once and reused when the colours are set again; the destructor releases
  // it.
  if (!record.handle) record.handle = m_Create();
  m_first = first;
  // The record stores an address, not the colour, so the value has to live in a member that
  // outlasts this call.
  record.colour = &m_first;
  record.reserved = 0;
  record.mode = mode;
  record.one = 1;
  record.tolerance = int32_t(second);
  record.reserved2[0] = record.reserved2[1] = 0;
  return m_SetInfo(&record) == 0;
}

// Turns the piece into 8-bit single-sample data, one byte per pixel, hence a row length equal to
// the width. SetFullColorDrop has to come first, as it fills the record used here.
bool CQelFullColorDrop::FullColorDrop(CQelImageRaster& piece) {
  if (!m_Filter) return false;
  QELIMAGEINFO src = InfoOf(piece);
  CQelImageRaster dst;
  QELIMAGEINFO d = src;
  d.lpImage = nullptr;
  d.lSync = src.lWidth;
  d.lBps = 8;
  d.lSpp = 1;
  d.dwRGBOrder = PIXEL_ORDER;
  if (!dst.Create(d)) return false;
  QELIMAGEINFO di = dst.GetInfo();
  if (m_Filter(&di, &src, &record) != 0) return false;
  piece.MoveFrom(dst);
  return true;
}

// ---- size detection ----

bool CQelDetectSize::LoadFunctions() { return Bind(m_DetectWidth, "DetectWidth"); }

void CQelDetectSize::Initialize() {
  QelTrace("CQelDetectSize::Initialize");
  // Both are running minimums, so they start at the largest value and the first detection replaces
  // them.
  leftEdge = rightMargin = UINT32_MAX;
  top = widest = length = trailing = 0;
  haveLength = trailingCounted = false;
  xResolution = yResolution = 0;
}

// Adds one piece to the page's measurements. The pieces must come from top to bottom, because top,
// length and trailing are sums of lines in that order.
bool CQelDetectSize::Detect(CQelImageRaster& piece, int32_t side) {
  static std::atomic<int> s_dumps{0};
  if (!m_DetectWidth) return false;
  if (m_registry && m_registry->Read(kFilterKey, "DetectSize", 0) != 0) {
    char name[32];
    std::snprintf(name, sizeof name, "detect%02d.bmp", s_dumps++);
    piece.SaveBmp(name);
  }
  QELIMAGEINFO src = InfoOf(piece);
  SIZE_DETECT_RECORD r;
  std::memset(&r, 0, sizeof r);
  r.cbSize = sizeof r;
  r.slice = side;
  // Here 0 means failure, unlike the other library calls whose result is tested in these wrappers,
  // where 0 means success.
  if (m_DetectWidth(&src, &r) == 0) {
    QelTrace("error detect size");
    return false;
  }
  const uint32_t w = uint32_t(src.lWidth), h = uint32_t(src.lHeight);
  // Results outside the piece are clipped to it, so that the margins cannot wrap.
  const uint32_t x = std::min<uint32_t>(uint32_t(std::max(0, r.x)), w);
  const uint32_t y = std::min<uint32_t>(uint32_t(std::max(0, r.y)), h);
  // The start is clipped before the extent, so w - x cannot drop below 0. With w = 1000, x = 900
  // and a reported width of 200, dw becomes 100 and the right margin 0.
  const uint32_t dw = std::min<uint32_t>(uint32_t(std::max(0, r.width)), w - x);
  const uint32_t dl = std::min<uint32_t>(uint32_t(std::max(0, r.height)), h - y);
  QelTrace("autosize detect size result :(x,y)=(%d, %d),(width, length)=(%d,%d) imageW=%d,imageH=%d", int(x),
           int(y), int(dw), int(dl), int(w), int(h));
  widest = std::max(widest, w);
  xResolution = src.lXResolution;
  yResolution = src.lYResolution;
  // A piece without content belongs to the top margin until content has been seen; later it counts
  // as trailing lines, which join the length if more content follows.
  if (x == 0 && y == 0 && dw == 0 && dl == 0) {
    if (!haveLength)
      top += h;
    else {
      trailing += h;
      trailingCounted = true;
    }
  } else {
    leftEdge = std::min(leftEdge, x);
    rightMargin = std::min(rightMargin, w - x - dw);
    if (!haveLength) top += y;
    // Blank lines between two finds lie inside the document and are counted. With 100-line pieces,
    // a find at y = 20 of 80 lines gives top 20, length 80, trailing 0; a find at y = 0 of 30
    // lines makes length 110, trailing 70; a blank piece makes trailing 170; a find at y = 10 of 5
    // lines gives 110 + 170 + 10 + 5 = 295.
    if (haveLength && trailingCounted)
      length = length + trailing + y + dl;
    else if (haveLength)
      length = length + y + dl;
    else
      length = dl;
    haveLength = true;
    trailing = h - y - dl;
    trailingCounted = true;
  }
  QelTrace("autosize :m_ulx=%d ,m_uly=%d, m_rulx=%d, m_length=%d, m_tmpLength=%d", int(leftEdge), int(top),
           int(rightMargin), int(length), int(trailing));
  return true;
}

// ---- table gamma ----

CQelGamma::CQelGamma() {
  std::memset(&record, 0, sizeof record);
  record.cbSize = sizeof record;
  // The three tables start as identity ramps, so Apply before MakeTables or SetTable maps each
  // value to itself. The record points into m_tables, so later changes reach the library without
  // touching the record.
  for (int i = 0; i < 768; ++i) m_tables[i] = uint8_t(i & 0xFF);
  for (int i = 0; i < 3; ++i) record.table[i] = m_tables + 256 * i;
}

bool CQelGamma::Init() {
  computed = false;
  return CRizUrBase::Init();
}

bool CQelGamma::LoadFunctions() {
  return Bind(m_GetGammaData, "GetGammaData") && Bind(m_GammaFuncEx, "GammaFuncEx");
}

// 24 bits fill three tables and 8 bits the first one; other depths are refused. The computed flag
// is set after the last table has succeeded.
bool CQelGamma::MakeTables(int32_t bits, int32_t type, int32_t brightness, int32_t level) {
  if (!m_GetGammaData || (bits != 24 && bits != 8)) return false;
  const int n = bits == 24 ? 3 : 1;
  for (int i = 0; i < n; ++i)
    if (m_GetGammaData(m_tables + 256 * i, 256, bits, type, brightness, level) != 0) return false;
  computed = true;
  return true;
}

bool CQelGamma::MakeTablesFor(CQelSetting& setting, const QELIMAGEINFO& i, unsigned source, unsigned target,
                              unsigned side) {
  int32_t type = i.lSpp == 3 ? 24 : 8;
  // A single-sample image that will be binarized gets its own curve type, which differs for
  // halftone; three-sample images keep 24 whatever the target.
  if (i.lSpp != 3 && setting.NeedsBinarization(target, source, side)) type = setting.IsHalftone(target, side) ? 129 : 1;
  const int32_t brightness = int32_t(setting.GetBrightness(target, side)) - 128;
  const int32_t c = int32_t(setting.GetContrast(target, side));
  // Scales contrast 1 to 255 to levels 1 to 7, with 0 standing for the middle level 4. For 128,
  // (768 + 128) / 255 = 3 gives level 4; for 255, 1658 / 255 = 6 gives 7; for 1, 134 / 255 = 0
  // gives 1.
  int32_t gl = (6 * c + 128) / 255;
  gl = gl < 6 ? gl + 1 : 7;
  const int32_t level = c == 0 ? 4 : std::max(gl, 1);
  const int32_t bits = i.lBps * i.lSpp;
  return (bits == 24 || bits == 8) && MakeTables(bits, type, brightness, level);
}

// Copies exactly 256 bytes and checks nothing: i must be 0 to 2 and values must hold a full table.
void CQelGamma::SetTable(int i, const uint8_t* values) { std::memcpy(m_tables + 256 * i, values, 256); }

bool CQelGamma::Apply(CQelImageRaster& piece) {
  if (!m_GammaFuncEx) return false;
  QELIMAGEINFO src = InfoOf(piece), dst = src;
  m_GammaFuncEx(&src, &dst, &record);
  return true;
}

// ---- outline ----

bool CQelOutlineDetector::LoadFunctions() {
  // Init has already attached the module when it gets here; this covers a call that does not come
  // through Init.
  if (!Handle()) Attach(LoadRizur());
  if (!Handle()) return false;
  if (!Bind(m_DetectSlant, "DetectSlantAndSizeEx")) {
    QelTrace("GetProcAddress(\"DetectSlantAndSizeEx\") failed.");
    return false;
  }
  return true;
}

bool CQelOutlineDetector::Start(int32_t y0, int32_t y1) {
  yResolution0 = y0;
  yResolution1 = y1;
  // The empty vectors make the next Add allocate them for the new page's width.
  topLines.clear();
  bottomLines.clear();
  std::memset(&info, 0, sizeof info);
  lineNumber = 0;
  outlineComputed = false;
  std::memset(slantResult, 0, sizeof slantResult);
  return true;
}

bool CQelOutlineDetector::Add(CQelImageRaster& piece) {
  if (piece.GetSize() == 0 || piece.Info().lHeight <= 0) return true;
  const QELIMAGEINFO& i = piece.GetInfo();
  info = i;
  const int32_t w = i.lWidth;
  if (topLines.empty()) {
    try {
      topLines.assign(size_t(w), -1);
      bottomLines.assign(size_t(w), -1);
    } catch (...) {
      QelTrace("new LONG [%d] failed.", w);
      return false;
    }
  }
  // Columns beyond the first piece's width have no entry to keep.
  const int32_t columns = std::min<int32_t>(w, int32_t(topLines.size()));
  const uint8_t* data = static_cast<const uint8_t*>(i.lpImage);
  const bool colour = i.lSpp == 3;
  const bool lineOrder = colour && i.dwRGBOrder == LINE_ORDER;
  // In line order one image line is three rows of lSync bytes, one per colour, so the step to the
  // next line comes from the raster and not from lSync.
  const int64_t stride = piece.LineStride();
  if (i.lBps != 8 || !data) return true;
  for (int32_t y = 0; y < i.lHeight; ++y, ++lineNumber) {
    const uint8_t* line = data + stride * y;
    for (int32_t x = 0; x < columns; ++x) {
      bool bright;
      if (!colour)
        bright = line[x] > 80;
      else if (lineOrder)
        bright = line[x] > 80 || line[i.lSync + x] > 80 || line[2 * i.lSync + x] > 80;
      else
        bright = line[3 * x] > 80 || line[3 * x + 1] > 80 || line[3 * x + 2] > 80;
      if (!bright) continue;
      if (topLines[size_t(x)] == -1) topLines[size_t(x)] = lineNumber;
      bottomLines[size_t(x)] = lineNumber;
    }
  }
  return true;
}

bool CQelOutlineDetector::DetectOutline(QELIMAGEINFO& mask, OUTLINE_RECORD& outline) {
  PFN_DetectOutline detect = nullptr;
  PFN_ReleaseOutline release = nullptr;
  // The release function is looked up before detecting, so no outline is created that could not be
  // released. Both are bound on demand, so a library without them still passes LoadFunctions.
  if (!Bind(detect, "DetectOutline") || !Bind(release, "ReleaseOutline")) return false;
  return detect(&mask, &outline) == 0;
}

void CQelOutlineDetector::ReleaseOutline(OUTLINE_RECORD& outline) {
  PFN_ReleaseOutline release = nullptr;
  if (Bind(release, "ReleaseOutline")) release(&outline);
}

bool CQelOutlineDetector::DetectSlantAndSize(QELIMAGEINFO& image, SLANT_REQUEST& request) {
  if (!m_DetectSlant) return false;
  m_DetectSlant(&image, &request);
  // True says that the function was called; its return value is not passed on, so the caller looks
  // at the request.
  return true;
}

SLANT_REQUEST SlantRequest(const std::vector<int32_t>& top, const std::vector<int32_t>& bottom) {
  SLANT_REQUEST r;
  std::memset(&r, 0, sizeof r);
  r.cbSize = sizeof r;
  r.ten = 10;
  r.seven = 7;
  r.thirtyThree = 33;
  r.columns = int32_t(std::min(top.size(), bottom.size()));
  // The request borrows the vectors' memory: both must stay alive and keep their size while it is
  // in use. The column count is the shorter length, so neither is read past its end.
  r.top = top.data();
  r.bottom = bottom.data();
  return r;
}

// ---- custom colours ----

bool CustomColourThroughLibrary(CQelSetting& setting, CQelImageRaster& image, int side, bool dropOut) {
  const char* name = dropOut ? "CustomColorDropOut" : "CustomColorEmphasis";
  QelTrace("CQelFilter::%s Start", name);
  // The wrapper lives for this call, and its destructor releases the library handle on every
  // return path.
  CQelFullColorDrop drop;
  if (!drop.Init()) {
    QelTrace("CQelFilter::%s Init Error", name);
    return false;
  }
  // Side 0 uses the first set of colours; other side numbers use the second.
  const unsigned s = side == 0 ? 0 : 1;
  uint32_t v0 = dropOut ? setting.GetCustomDropOutValue(s, 0) : setting.GetCustomEmphasisValue(s, 0);
  uint32_t v1 = dropOut ? setting.GetCustomDropOutValue(s, 1) : setting.GetCustomEmphasisValue(s, 1);
  if (!drop.SetFullColorDrop(v0, v1, dropOut ? 1 : 0)) {
    QelTrace("CQelFilter::%s SetFullColorDrop Error", name);
    return false;
  }
  if (!drop.FullColorDrop(image)) {
    QelTrace("CQelFilter::%s FullColorDrop Error", name);
    return false;
  }
  QelTrace("CQelFilter::%s End", name);
  return true;
}

// ---- colour gap ----

CQelColorGapCorrect::CQelColorGapCorrect() {
  std::memset(&record, 0, sizeof record);
  record.cbSize = sizeof record;
}

CQelColorGapCorrect::~CQelColorGapCorrect() { Release(); }

void CQelColorGapCorrect::Release() {
  if (record.handle && m_Release) m_Release(&record);
  // Cleared so that the destructor does not release the handle again after an explicit Release.
  record.handle = 0;
}

bool CQelColorGapCorrect::LoadFunctions() {
  return Bind(m_Correct, "ColorGapCorrect") && Bind(m_Release, "ReleaseColorGapHandle");
}

bool CQelColorGapCorrect::Correct(CQelImageRaster& piece) {
  if (!m_Correct) return false;
  // Source and target share the pixels, so the correction is made in place.
  QELIMAGEINFO src = InfoOf(piece), dst = src;
  record.start = 1;
  if (m_Correct(&src, &dst, &record) != 0) {
    QelTrace("First Function Failed.");
    return false;
  }
  return true;
}

}  // namespace vsl
