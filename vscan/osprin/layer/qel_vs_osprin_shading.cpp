// The KT-40/KT-70 model's calibration scans and shading lines: a scan with the device's dark
// (0xFF) or light (0xFE) calibration window, the sides separated, the 12-bit samples unpacked
// and the lines averaged into one; and the filters loaded with those lines.
#include <windows.h>
#include <commdlg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "device_commands.h"
#include "qel_trace.h"
#include "qel_vs_osprin.h"

namespace vsl {

namespace {

// Writes the raster's bytes to the trace log, and does nothing when tracing is off or the raster
// has no storage.
void DumpRaster(const char* label, CQelImageRaster& raster) {
  if (QelTraceEnabled() && raster.GetPtr()) GetTraceLog()->DumpData(label, raster.GetPtr(), raster.GetSize());
}

// The system's file-open dialog, loaded when it is first needed.
typedef BOOL(WINAPI* OpenFileNameFn)(OPENFILENAMEA*);
typedef DWORD(WINAPI* DialogErrorFn)();

// The function-local static makes the load happen once, on the first call. A failed load is kept
// as null as well, so callers test the handle before looking up an export.
HMODULE DialogLibrary() {
  static HMODULE module = LoadLibraryA("comdlg32.dll");
  return module;
}

// Returns false when the library or its export cannot be had, when the user cancels and when the
// dialog fails. `path` is both input and output: it starts as the proposed name and the dialog
// overwrites it.
bool OpenFileDialog(const char* title, const char* proposed, char* path, unsigned size) {
  auto open = reinterpret_cast<OpenFileNameFn>(
      reinterpret_cast<void*>(DialogLibrary() ? GetProcAddress(DialogLibrary(), "GetOpenFileNameA") : nullptr));
  if (!open) return false;
  std::snprintf(path, size, "%s", proposed);
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFilter = "log files\0*.log\0\0";
  ofn.lpstrFile = path;
  ofn.nMaxFile = size;
  ofn.lpstrTitle = title;
  ofn.Flags = OFN_FILEMUSTEXIST;
  return open(&ofn) != FALSE;
}

void ShowMessage(const char* text) { MessageBoxA(nullptr, text, nullptr, MB_OK); }

// The system's text for the dialog's extended error code.
std::string DialogErrorText() {
  auto error = reinterpret_cast<DialogErrorFn>(
      reinterpret_cast<void*>(DialogLibrary() ? GetProcAddress(DialogLibrary(), "CommDlgExtendedError") : nullptr));
  const DWORD code = error ? error() : 0;
  char* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the pointer
  // passed here, so it has to be released with LocalFree. If no text is found the pointer stays
  // null and the result is an empty string.
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string s = text ? text : "";
  if (text) LocalFree(text);
  return s;
}

}  // namespace

// Shapes the raster for the packed samples as the device sends them, before Separate and
// ExpandPacked12 change the layout. Returns -1 if a dimension is out of range or the raster cannot
// be created.
int CQelVSOsprin::CreateAdjustImageRaster(CQelImageRaster& raster) {
  const int64_t width = m_setting.GetPixelsPerLine(1, 0);
  const int64_t bits = m_setting.GetBitsPerPixel(1, 0);
  const unsigned samples = m_setting.GetSamplesPerPixel(1, 0);
  const bool flatbed = IsFlatbed();
  int64_t lineBytes;
  // Both sides share one line, rounded up to a whole 16-bit word: 850 pixels of 12 bits give 20400
  // bits, so 2550 bytes. The single-sided branch rounds the same way, 10200 bits becoming 1276
  // bytes. Only the flatbed counts all samples in a line; otherwise lSync covers one plane.
  if (Sides() == 2) lineBytes = (bits * 2 * width + 15) / 16 * 2;
  else lineBytes = ((width * bits * (flatbed ? samples : 1)) + 15) / 8 / 2 * 2;
  const int64_t height = GeneralValue("AdjustScanLine", 8);
  // Checked in 64 bits before the casts below narrow the values. Dividing by 3 leaves room for a
  // stride of three plane lines in 32 bits.
  if (width <= 0 || lineBytes <= 0 || lineBytes > INT32_MAX / 3 || height <= 0 || height > 0xFFFF) return -1;
  QELIMAGEINFO info{};
  info.cbSize = QELIMAGEINFO_SIZE;
  info.lWidth = static_cast<int32_t>(Sides() == 2 ? 2 * width : width);
  info.lHeight = static_cast<int32_t>(height);
  info.lSync = static_cast<int32_t>(lineBytes);
  info.lBps = static_cast<int32_t>(bits);
  info.lSpp = static_cast<int32_t>(samples);
  info.dwRGBOrder = flatbed ? 0 : 1;
  info.lXResolution = static_cast<int32_t>(m_setting.GetXResolution(1, 0));
  info.lYResolution = static_cast<int32_t>(m_setting.GetYResolution(1, 0));
  return raster.Create(info) ? 0 : -1;
}

// Runs SCAN, the image read and the unload in that order. The image is collected in a local raster
// and moved out only after all three succeed, so on an error the caller's raster is left as it
// was.
int CQelVSOsprin::ScanAdjustImage(CQelImageRaster& raster, uint8_t windowId) {
  QelTrace("CQelVSOsprin::ScanAdjustImage");
  const bool duplex = Sides() == 2;
  // A duplex scan names two windows. Window 0 is paired with window 1, while a calibration id such
  // as 0xFF is sent twice.
  const uint8_t ids[2] = {windowId, static_cast<uint8_t>(windowId == 0 ? 1 : windowId)};
  const Cdb6 scan = devcmd::Scan(static_cast<uint8_t>(duplex ? 2 : 1));
  int r = PassWrite(scan.data(), ids, duplex ? 2 : 1);
  if (r != 0) return r;
  CQelImageRaster image;
  if (CreateAdjustImageRaster(image) != 0) return -1;
  r = ReadImageData(image);
  if (r == VS_INCORRECT_LENGTH) {
    // The device ended the lines early: only the whole lines that arrived count, and a scan
    // without a single line has nothing to measure.
    const size_t missing = ScannerSense().GetValue(SenseData::Information);
    // A missing count as large as the image counts as nothing received, which keeps the unsigned
    // subtraction from wrapping.
    const size_t size = image.GetSize(), received = missing < size ? size - missing : 0;
    // The division drops a partial last line: at a stride of 2550, 7400 bytes received count as 2
    // lines.
    const int64_t lines = static_cast<int64_t>(received / image.LineStride());
    if (lines <= 0 || !image.SetHeight(static_cast<int32_t>(lines))) {
      QelTrace("CQelVSOsprin::ScanAdjustImage no calibration line");
      return QEL_INVALID;
    }
    r = 0;
  }
  if (r != 0) return r;
  const Cdb10 unload = devcmd::ObjectPosition(devcmd::kUnloadObject);
  if ((r = PassNone(unload.data(), 10)) != 0) return r;
  raster.MoveFrom(image);
  return 0;
}

// Replaces the first line with the mean of each column, rounded down, and cuts the raster to that
// line. It works in place because a column's sum is complete before its first sample is
// overwritten. It also returns 0 when it leaves the raster alone: samples not 16 bits wide, no
// lines, or a geometry that does not fit the storage.
int CQelVSOsprin::AverageLines(CQelImageRaster& raster) {
  const QELIMAGEINFO info = raster.Info();
  if (info.lBps != 16 || info.lHeight <= 0) return 0;
  const bool planeColour = info.lSpp == 3 && info.dwRGBOrder == 1;
  // In plane order one image line is three plane lines. With a width of 850 and an lSync of 1700
  // the step is 5100 bytes and the loop covers 2550 columns.
  const int64_t stride = planeColour ? int64_t(info.lSync) * 3 : info.lSync;
  const int64_t columns = info.lSpp == 3 ? 3 * int64_t(info.lWidth) : info.lWidth;
  uint8_t* base = raster.GetPtr();
  const int64_t size = static_cast<int64_t>(raster.GetSize());
  if (!base || columns * 2 > stride || stride * info.lHeight > size) return 0;
  for (int64_t c = 0; c < columns; ++c) {
    uint64_t sum = 0;
    for (int64_t y = 0; y < info.lHeight; ++y) sum += reinterpret_cast<uint16_t*>(base + y * stride)[c];
    reinterpret_cast<uint16_t*>(base)[c] = static_cast<uint16_t>(sum / info.lHeight);
  }
  raster.SetHeight(1);
  return 0;
}

// Scans with the given window and leaves one averaged line per side. `back` is filled only when
// there are two sides.
int CQelVSOsprin::ScanAdjustImagePair(CQelImageRaster& front, CQelImageRaster& back, uint8_t windowId) {
  int r = ScanAdjustImage(front, windowId);
  if (r != 0) return r;
  std::unique_ptr<osp::CQelOsprinFilter> filter(CreateOsprinFilter());
  if (!filter) return -1;
  if (Sides() == 2) {
    // The order matters: the sides are split while still packed, and AverageLines skips anything
    // that is not yet 16 bits wide.
    if (!filter->Separate(front, back) || !filter->ExpandPacked12(front, 0, 0, 0, 0) ||
        !filter->ExpandPacked12(back, 0, 0, 0, 1))
      return -1;
    AverageLines(front);
    AverageLines(back);
  } else {
    if (!filter->ExpandPacked12(front, 0, 0, 0, 0)) return -1;
    AverageLines(front);
  }
  return 0;
}

// Scans one shading line per side and keeps it in the member pair that CreateOsprinFilter reads. A
// failed scan returns before the old lines are cleared; a later failure leaves both sides empty.
int CQelVSOsprin::ShadingLine(uint8_t windowId, bool black) {
  const char* name = black ? "ShadingBlack" : "ShadingWhite";
  CQelImageRaster* lines = black ? m_shadingBlack : m_shadingWhite;
  CQelImageRaster raster;
  int r = ScanAdjustImage(raster, windowId);
  if (r != 0) return r;
  DumpRaster(name, raster);
  // Emptied before the filter is created, because CreateOsprinFilter would otherwise load the old
  // lines into it. It also keeps an old back line from outliving a single-sided scan.
  lines[0].SetSize(0);
  lines[1].SetSize(0);
  std::unique_ptr<osp::CQelOsprinFilter> filter(CreateOsprinFilter());
  if (!filter) return -1;
  if (Sides() == 2) {
    CQelImageRaster back;
    if (!filter->Separate(raster, back) || !filter->ExpandPacked12(raster, 0, 0, 0, 0) ||
        !filter->ExpandPacked12(back, 0, 0, 0, 1))
      return -1;
    AverageLines(raster);
    AverageLines(back);
    if (black) {
      DumpRaster("ShadingBlack front", raster);
      DumpRaster("ShadingBlack back", back);
    }
    lines[0].MoveFrom(raster);
    lines[1].MoveFrom(back);
  } else {
    if (!filter->ExpandPacked12(raster, 0, 0, 0, 0)) return -1;
    AverageLines(raster);
    DumpRaster(name, raster);
    lines[0].MoveFrom(raster);
  }
  return 0;
}

int CQelVSOsprin::AdjustShadingBlack() { return ShadingLine(0xFF, true); }
int CQelVSOsprin::AdjustShadingWhite() { return ShadingLine(0xFE, false); }

// A shading text file: the count on the first line, then one value per line. The count is
// checked against the line the filter can use (at most three planes of the window's width).
bool CQelVSOsprin::ReadShadingFile(int side, int which, osp::CQelOsprinFilter& filter) {
  const char* title = which == 0 ? "Select ShadingBlack data" : "Select ShadingWhite data";
  const char* proposed = which == 0 ? "ShadingBlackData.log" : "ShadingWhiteData.log";
  char path[MAX_PATH] = {0};
  ShadingFileDialogFn dialog = m_shadingDialog ? m_shadingDialog : OpenFileDialog;
  FILE* f = nullptr;
  // A cancelled dialog and a file that cannot be opened both show a message and still count as
  // success, so the filter is made without this line.
  if (!dialog(title, proposed, path, sizeof path) || !(f = std::fopen(path, "rb"))) {
    (m_shadingMessage ? m_shadingMessage : ShowMessage)(DialogErrorText().c_str());
    return true;  // the next line follows
  }
  char line[101] = {0};
  long n = 0;
  if (std::fgets(line, sizeof line, f)) n = std::strtol(line, nullptr, 10);
  // For a width of 850 the limit is 2550 values. A count outside the range becomes 0, which
  // empties the line.
  const int64_t limit = 3 * m_setting.GetPixelsPerLine(1, side);
  if (n < 0 || n > limit) n = 0;
  CQelImageRaster& raster = which == 0 ? m_shadingBlack[side] : m_shadingWhite[side];
  bool ok = raster.SetType(rst::kStorageVector) && raster.rst::CQelRaster::SetSize(static_cast<size_t>(n) * 2);
  uint16_t* values = reinterpret_cast<uint16_t*>(raster.GetPtr());
  for (long i = 0; ok && values && i < n; ++i) {
    // A file may hold fewer values than it announces: one that says 5 and holds 3 sets the first
    // three, and the line keeps its 10 bytes.
    if (!std::fgets(line, sizeof line, f)) break;
    values[i] = static_cast<uint16_t>(std::strtol(line, nullptr, 10));
  }
  ok = ok && filter.SetShadingData(raster, side, which);
  std::fclose(f);
  return ok;
}

// The caller owns the returned filter. The result is null if it cannot be allocated or if a
// shading line cannot be loaded into it.
osp::CQelOsprinFilter* CQelVSOsprin::CreateOsprinFilter() {
  const std::string title = SwitchTitle();
  std::unique_ptr<osp::CQelOsprinFilter> filter(
      m_setting.IsResampling() ? new (std::nothrow) osp::CQelOsprinFilterForResampling(m_setting, title.c_str())
                               : new (std::nothrow) osp::CQelOsprinFilter(m_setting, title.c_str()));
  if (!filter) return nullptr;
  const int sides = ScannedSides() >= 2 ? 2 : 1;
  for (int s = 0; s < sides; ++s) {
    // A back-only scan's one side is the back.
    const int side = sides == 1 && ScannedSides() == 1 ? 1 : s;
    // Stored lines are used only when black and white are both present. ReadShadingFile fills the
    // same members, so once both have come from files, later filters take them from here without
    // asking again.
    if (m_shadingBlack[side].GetSize() && m_shadingWhite[side].GetSize()) {
      if (!filter->PrepareShading(m_shadingBlack[side], m_shadingWhite[side], side)) return nullptr;
    } else if (GeneralValue("ShadingFromFile", 0) != 0) {
      for (int which = 0; which < 2; ++which)
        if (!ReadShadingFile(side, which, *filter)) return nullptr;
    }
  }
  return filter.release();
}

}  // namespace vsl
