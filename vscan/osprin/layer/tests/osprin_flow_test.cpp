// The KT-40/KT-70 layer's own scan from the device's raw sensor lines: the scan thread reads each
// page, the edit thread separates the heads, corrects the shading and cuts the driver's window,
// and the driver process hands the result out. Abort, unload and a dropped layer in the middle of
// a page end the threads without leaving anything behind.
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <cstdlib>

#include "layer_exports.h"  // the layer's twelve entry points, linked into this test
#include "qel_vs_osprin.h"
#include "document.h"
#include "emulator_units.h"
#include "host_tools.h"
#include "layer_test_support.h"
#include "sensor_lines.h"
#include "text_convert.h"

namespace vsl {
CQelVS* LayerObject() { return GetOsprinScanner(); }
bool DestroyLayerObject() { return DestroyOsprinScanner(); }
const QelEdition& LayerEdition() { return kEditionOsprin; }
}  // namespace vsl

using namespace kt_emu;
using namespace emu_test;
using namespace layer_test;

namespace {

// The host drives the layer linked into this program.
void BindLinkedLayer(LayerHost& h) {
  h.setSenseData = reinterpret_cast<VSSENSEFN>(&SetSenseData);
  h.getSenseData = reinterpret_cast<VSSENSEFN>(&GetSenseData);
  h.execWrite = reinterpret_cast<VSEXECWRITEFN>(&ExecWrite);
  h.execRead = reinterpret_cast<VSEXECREADFN>(&ExecRead);
  h.execNone = reinterpret_cast<VSEXECNONEFN>(&ExecNone);
  h.createVirtualScan = reinterpret_cast<VSVOIDFN>(&CreateVirtualScan);
  h.destroyVirtualScan = reinterpret_cast<VSVOIDFN>(&DestroyVirtualScan);
  h.setDriverInformation = reinterpret_cast<VSSETDRIVERINFOFN>(&SetDriverInformation);
  h.setNotifyErrorInfo = reinterpret_cast<VSSETNOTIFYFN>(&SetNotifyErrorInfo);
  h.setSimulationMode = reinterpret_cast<VSSETSIMULATIONFN>(&SetSimulationMode);
  h.isSimulationMode = reinterpret_cast<VSVOIDFN>(&IsSimulationMode);
}

// The layer's temporary files ("CA" files of its file storage) in the temporary folder.
size_t TemporaryFiles() {
  char folder[MAX_PATH + 1] = {0};
  GetTempPathA(MAX_PATH, folder);
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA((std::string(folder) + "CA*.tmp").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return 0;
  size_t n = 0;
  do ++n;
  while (FindNextFileA(h, &found));
  FindClose(h);
  return n;
}

const int kDevicePixels = 850;  // the device's full width (5100 / 1200 inch) at 200 dpi

// The emulator's sensor references of one side as the calibration would leave them for a device
// window of `pixels` from path column `first` on: the dark and the white level of every pixel,
// 16-bit samples, one line, colour as three planes.
void InstallReferences(vsl::CQelVSOsprin& layer, int side, int planes, int first = 0, int pixels = kDevicePixels,
                       const SensorResponse& s = DefaultSensorResponse()) {
  for (int which = 0; which < 2; ++which) {
    QELIMAGEINFO info{};
    info.cbSize = sizeof info;
    info.lWidth = pixels;
    info.lHeight = 1;
    info.lSync = pixels * 2;
    info.lBps = 16;
    info.lSpp = planes;
    info.dwRGBOrder = 1;
    vsl::CQelImageRaster& r = which == 0 ? layer.ShadingBlack(side) : layer.ShadingWhite(side);
    ASSERT_TRUE(r.Create(info));
    uint16_t* words = reinterpret_cast<uint16_t*>(r.GetPtr());
    for (int p = 0; p < planes; ++p)
      for (int j = 0; j < pixels; ++j) {
        SensorPixel px;
        px.side = static_cast<Side>(side);
        px.plane = p;
        px.column = first + j;
        words[p * pixels + j] = static_cast<uint16_t>(which == 0 ? s.Dark(px) : s.White(px));
      }
  }
}

// A batch over the layer linked into this test.
struct LinkedBatch : LayerBatch {
  LinkedBatch(int docs, int maxDoc) : LayerBatch("KT-70", nullptr, docs, maxDoc, nullptr, BindLinkedLayer) {}
  ~LinkedBatch() {
    if (host) host->destroyVirtualScan();
  }
  // The windows of a scan of `side`: 0 front, 1 back, 2 both.
  void Windows(int width, int composition, int side, int maxDoc, int dpi = 200, int x = 0, int backX = -1) {
    for (int id = side == 1 ? 1 : 0; id < (side == 0 ? 1 : 2); ++id) {
      std::vector<BYTE> w = Window(id, width, composition);
      PutBE(&w[10], 2, static_cast<uint32_t>(dpi));
      PutBE(&w[12], 2, static_cast<uint32_t>(dpi));
      PutBE(&w[14], 4, static_cast<uint32_t>(id == 1 && backX >= 0 ? backX : x));
      ASSERT_EQ(host->Write(kSetWindow, w.data(), 52).code, 0);
    }
    std::vector<BYTE> page = ScanModePage(0x32, {{6, BYTE(side)}, {10, 0x40}});
    PutBE(&page[12], 2, static_cast<uint32_t>(maxDoc));
    ASSERT_EQ(host->Write(kDefineScanMode, page.data(), 20).code, 0);
  }
  LayerHost::Outcome ScanSides(int side) {
    const BYTE scan[6] = {0x1B, 0, 0, 0, BYTE(side == 2 ? 2 : 1), 0}, ids[2] = {BYTE(side == 1 ? 1 : 0), 1};
    return host->Write(scan, ids, side == 2 ? 2 : 1);
  }
};

// The grey tone curve of the driver's window (brightness and contrast 0): 265 x / 255 + 8.
double Tone(double v) { return std::min(255.0, 265.0 * v / 255 + 8); }

}  // namespace

// A page through the layer's threads from raw lines with a fixed shading reference: the driver
// gets its window (place, width and length), both sides in reading order, and the shading takes
// the sensor's uneven dark and white levels out.
TEST(OsprinFlow, ThePageTheDriverReadsIsItsWindowCorrected) {
  struct Case {
    const char* what;
    int x, width;  // 1/1200 inch
    int composition;
    int side;   // 0 front, 1 back, 2 both
    int dpi;
    bool stored = false;  // the device's stored calibration in place of a calibration
    int backX = -1;       // the back window's place when it is not the front's
  } cases[] = {
      {"grey, the device's width", 0, 5100, 2, 0, 200},
      {"grey, 2 inches", 0, 2400, 2, 0, 200},
      {"grey, 2 inches from an inch in", 1200, 2400, 2, 0, 200},
      {"grey back only, 2 inches from half an inch in", 600, 2400, 2, 1, 200},
      {"grey duplex, 2.5 inches from 1.5 inches in", 1800, 3000, 2, 2, 200},
      {"colour duplex, 2.5 inches", 0, 3000, 5, 2, 200},
      // Scanned at 200 by 100 dpi and converted.
      {"colour 150 dpi, 2 inches", 1200, 2400, 5, 0, 150},
      // Scanned at 200 dpi and converted.
      {"grey 150 dpi, 2 inches from an inch in", 1200, 2400, 2, 0, 150},
      // Duplex at 120 and 150 dpi: the device lines come at 200 dpi, the front's length is
      // counted in them.
      {"grey duplex 150 dpi, 2 inches", 0, 2400, 2, 2, 150},
      {"grey duplex 120 dpi, 2 inches from an inch in", 1200, 2400, 2, 2, 120},
      // No calibration scan: the page and the shading lines come from the device's block.
      {"grey duplex from the stored data, 2 inches from an inch in", 1200, 2400, 2, 2, 200, true},
      {"grey front from the stored data, the device's width", 0, 5100, 2, 0, 200, true},
      // Each head read, shaded and cut at its own window.
      {"grey duplex, the back window an inch further in", 1200, 2400, 2, 2, 200, false, 2400},
      {"grey duplex, the back window at the edge", 1200, 2400, 2, 2, 200, false, 0},
      {"grey duplex from the stored data, the back window elsewhere", 1200, 2400, 2, 2, 200, true, 600},
  };
  const size_t threadsBefore = ThreadCount();
  DocumentSpec doc;
  doc.number = 1;
  for (const Case& c : cases) {
    LinkedBatch b(1, 1);
    b.Windows(c.width, c.composition, c.side, 1, c.dpi, c.x, c.backX);
    const int backX = c.backX >= 0 ? c.backX : c.x;
    auto xOf = [&](int side) { return side == 1 ? backX : c.x; };
    const int planes = c.composition == 5 ? 3 : 1;
    const int first = c.side == 1 ? 1 : 0, last = c.side == 0 ? 0 : 1;
    vsl::CQelVSOsprin* layer = vsl::GetOsprinScanner();
    ASSERT_NE(layer, nullptr);
    // The device scans at 200 dpi across.
    for (int side = first; side <= last; ++side) InstallReferences(*layer, side, planes, xOf(side) / 6, c.width / 6);
    if (c.stored) GiveStoredCalibration(*b.device, 0x5A0FE0 + c.side);
    ASSERT_EQ(b.ScanSides(c.side).code, 0) << c.what;
    if (c.stored) {
      for (const RecordedCommand& r : b.device->Recorder().WithOpcode(0x1B))
        EXPECT_LT(r.dataOut.at(0), 0xFE) << c.what << ": a calibration scan";
    }
    // The device was asked for raw lines of the window, its X counted from the sensor's other
    // edge.
    std::map<int, WindowDescriptor> sent = b.device->Windows();
    EXPECT_EQ(sent[first].width, c.width) << c.what;
    EXPECT_EQ(sent[first].x, 5100 - c.width - c.x) << c.what;
    EXPECT_EQ((sent[first].raw[29] >> 4) & 7, 1) << c.what;
    if (c.composition == 5) {
      EXPECT_EQ(sent[first].yResolution, 100) << c.what;
    }
    if (c.dpi == 150 || c.dpi == 120) {
      EXPECT_EQ(sent[first].xResolution, 200) << c.what;
    }
    const int pixels = c.width * c.dpi / 1200, lines = 3300 * c.dpi / 1200;
    for (int side = first; side <= last; ++side) {
      std::vector<BYTE> picture;
      LayerHost::Outcome o = b.ReadPicture(picture);
      ASSERT_TRUE(o.Ili()) << c.what << " side " << side << ": " << o.code;
      ASSERT_EQ(picture.size(), size_t(pixels) * planes * lines) << c.what << " side " << side;
      if (planes == 3 || c.dpi != 200) continue;
      // Each pixel is the document's value as it lies in the feed path at the window's place
      // (fed along its long edge, the front's top at the far end of the sensor, the back's bottom
      // at its near end; the dark path around it) under the tone curve, within the shading's
      // rounding.
      const Raster page = RenderSide(doc, static_cast<Side>(side), 200, 200);
      const int from = xOf(side) * c.dpi / 1200, top = side == 0 ? kDevicePixels - page.height : 0;
      auto path = [&](int x, int y) -> double {
        const int across = from + x - top, row = side == 0 ? across : page.height - 1 - across;
        const int column = side == 0 ? page.width - 1 - y : y;
        if (row < 0 || row >= page.height || column < 0 || column >= page.width) return 16;
        return page.Gray(column, row);
      };
      int worst = 0;
      for (int y = 0; y < lines; ++y)
        for (int x = 0; x < pixels; ++x) {
          const double v = path(x, y) * 4030.0 / 4080;
          worst = std::max(worst, int(std::fabs(picture[size_t(y) * pixels + x] - Tone(v))));
        }
      EXPECT_LE(worst, 3) << c.what << " side " << side;
    }
  }
  EXPECT_LE(ThreadCount(), threadsBefore);
}

// A uniform grey document scanned in colour through the layer, which calibrates the emulated
// sensor itself: after the shading every pixel of the document has the same value in each plane
// (within 4 of the plane's middle), on the default unit, on units whose dark levels differ far
// more from pixel to pixel, and on the emulator's original unit.
TEST(OsprinFlow, AUniformDocumentIsFlatInEveryPlane) {
  const std::wstring folder = kt_test::MakeTempDir(L"osprin-flat");
  const std::string file = kt_test::Narrow(folder) + "\\grey40.bmp";
  Raster grey(1200, 550, 3, 102);  // 6 by 2.75 inches of grey 40 %
  grey.dpiX = grey.dpiY = 200;
  ASSERT_TRUE(WriteFileBytes(file, WriteBmp(grey)));
  DocumentSpec doc;
  doc.frontFile = doc.backFile = file;
  const struct Case {
    const char* what;
    int spread;  // of the dark levels
    const char* unit;  // a named unit, else the default
  } cases[] = {{"the default unit", kt_emu::kDefaultDarkSpread, nullptr},
               {"dark levels 150..549", 400, nullptr},
               {"dark levels 150..1049", 900, nullptr},
               {"the original unit", 0, kUnitOriginal}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LinkedBatch b(1, 1);
    if (c.unit) {
      std::string why;
      ASSERT_TRUE(kt_emu::ParseSensorUnit(c.unit, b.device->Sensor()->unit, &why)) << why;
    } else {
      b.device->Sensor()->faults.darkSpread = c.spread;
    }
    b.device->LoadHopper({doc});
    b.Windows(5100, 5, 2, 1);
    ASSERT_EQ(b.ScanSides(2).code, 0);
    for (int side = 0; side < 2; ++side) {
      std::vector<BYTE> picture;
      ASSERT_TRUE(b.ReadPicture(picture).Ili()) << side;
      const int pixels = kDevicePixels, lines = 550;
      ASSERT_EQ(picture.size(), size_t(pixels) * 3 * lines) << side;
      // The document's rectangle (every plane well above the dark path), less a margin of 3
      // pixels where the path's edge and the conversion from 100 dpi blur into it.
      auto at = [&](int x, int y, int p) { return int(picture[(size_t(y) * pixels + x) * 3 + p]); };
      int x0 = pixels, x1 = -1, y0 = lines, y1 = -1;
      for (int y = 0; y < lines; ++y)
        for (int x = 0; x < pixels; ++x)
          if (at(x, y, 0) > 70 && at(x, y, 1) > 70 && at(x, y, 2) > 70)
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      ASSERT_GT(x1 - x0, 400) << side;
      ASSERT_GT(y1 - y0, 400) << side;
      for (int p = 0; p < 3; ++p) {
        int lo = 255, hi = 0;
        for (int y = y0 + 3; y <= y1 - 3; ++y)
          for (int x = x0 + 3; x <= x1 - 3; ++x) lo = std::min(lo, at(x, y, p)), hi = std::max(hi, at(x, y, p));
        EXPECT_LE(hi - lo, 8) << "side " << side << " plane " << p << ": " << lo << ".." << hi;
        EXPECT_GT(lo, 100) << "side " << side << " plane " << p;
        EXPECT_LT(hi, 180) << "side " << side << " plane " << p;
      }
    }
  }
}

// Back windows the device cannot scan as asked (a duplex line holds both heads at one width; a
// back-only scan calibrates the back head over the front window's width) are refused with the
// window error and a line in the trace, never scanned into a page cut short or with unshaded
// columns. A back window that fits still scans, also at another place than the front's.
TEST(OsprinFlow, BackWindowsThatDoNotFitAreRefused) {
  struct Case {
    const char* what;
    int side;  // 1 back only, 2 both
    int frontX, frontWidth, backX, backWidth;
    bool noFront, stored;
    const char* trace;  // nullptr: the scan runs
  } cases[] = {
      {"back only, the back wider than the front", 1, 0, 2400, 0, 3600, false, false, "is wider than the front window"},
      {"back only, no front window", 1, 0, 2400, 0, 2400, true, false, "needs the front window"},
      {"duplex, the back narrower", 2, 0, 2400, 0, 1200, false, false, "is not the front window's width"},
      {"duplex, the back wider and elsewhere", 2, 0, 2400, 1200, 3600, false, false, "is not the front window's width"},
      {"duplex, the back elsewhere", 2, 1200, 2400, 0, 2400, false, false, nullptr},
      {"duplex from the stored data, the back elsewhere", 2, 1200, 2400, 600, 2400, false, true, nullptr},
      {"back only, the back narrower and elsewhere", 1, 0, 2400, 1200, 1800, false, false, nullptr},
      {"duplex, the same place", 2, 600, 2400, 600, 2400, false, true, nullptr},
  };
  char folder[MAX_PATH + 1] = {0};
  GetTempPathA(MAX_PATH, folder);
  const std::string log = std::string(folder) + "osprin_flow_windows.log";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteFileA(log.c_str());
    vsl::CQelTraceLog* trace = vsl::GetTraceLog();
    trace->SetEdition(vsl::kEditionOsprin);
    ASSERT_TRUE(trace->Open("osprin_flow_windows.log"));
    LayerHost::Outcome o;
    {
      LinkedBatch b(1, 1);
      for (int id = 0; id < 2; ++id) {
        std::vector<BYTE> w = Window(id, id ? c.backWidth : c.frontWidth, 2);
        PutBE(&w[14], 4, static_cast<uint32_t>(id ? c.backX : c.frontX));
        ASSERT_EQ(b.host->Write(kSetWindow, w.data(), 52).code, 0);
      }
      std::vector<BYTE> page = ScanModePage(0x32, {{6, BYTE(c.side)}, {10, 0x40}});
      PutBE(&page[12], 2, 1);
      ASSERT_EQ(b.host->Write(kDefineScanMode, page.data(), 20).code, 0);
      vsl::CQelVSOsprin* layer = vsl::GetOsprinScanner();
      ASSERT_NE(layer, nullptr);
      if (c.noFront) layer->Setting().Window(0, 0).Clear();
      if (c.stored) GiveStoredCalibration(*b.device, 0x5A0FF0);
      b.device->Recorder().Clear();
      o = b.ScanSides(c.side);
      if (c.trace) {
        EXPECT_EQ(o.code, -4996);
        EXPECT_TRUE(b.device->Recorder().WithOpcode(0x1B).empty());  // nothing scanned
      } else {
        EXPECT_EQ(o.code, 0);
        std::vector<BYTE> picture;
        EXPECT_TRUE(b.ReadPicture(picture).Ili());
        EXPECT_EQ(picture.size(), size_t(c.side == 1 ? c.backWidth : c.frontWidth) / 6 * 550);
      }
    }
    vsl::DeleteTraceLog();
    std::vector<BYTE> bytes;
    ASSERT_TRUE(ReadFileBytes(log, bytes));
    const std::string text(bytes.begin(), bytes.end());
    if (c.trace) {
      EXPECT_NE(text.find(c.trace), std::string::npos);
    } else {
      EXPECT_EQ(text.find("Scan error"), std::string::npos);
    }
  }
  DeleteFileA(log.c_str());
}

// Without references the pieces pass unshaded; a reference that does not fit the filter refuses
// the filter, and the pieces then reach the driver as the device sent them.
TEST(OsprinFlow, WithoutReferencesThePageIsTheRawWindow) {
  LinkedBatch b(1, 1);
  b.Windows(2400, 2, 0, 1);
  ASSERT_EQ(b.ScanSides(0).code, 0);
  std::vector<BYTE> picture;
  ASSERT_TRUE(b.ReadPicture(picture).Ili());
  ASSERT_EQ(picture.size(), 400u * 550);
}

// UNLOAD, a second SCAN and the layer's end while the scan thread is in the middle of a page (the
// pieces are small and the queues full): nothing hangs, the page stops at the next piece, no
// thread and no temporary file stays, and the next batch reads a whole page.
TEST(OsprinFlow, AbortInTheMiddleOfAPage) {
  enum Action { kUnloadThenScan, kScanAgain, kDestroy };
  const struct Case {
    const char* what;
    Action action;
  } cases[] = {{"unload", kUnloadThenScan}, {"scan again", kScanAgain}, {"destroy", kDestroy}};
  // A temporary folder of this test's own: other test programs running at the same time make
  // files of the same kind in the shared one.
  const std::wstring temp = kt_test::MakeTempDir(L"osprin-abort");
  wchar_t savedTmp[MAX_PATH + 1] = {0}, savedTemp[MAX_PATH + 1] = {0};
  GetEnvironmentVariableW(L"TMP", savedTmp, MAX_PATH);
  GetEnvironmentVariableW(L"TEMP", savedTemp, MAX_PATH);
  SetEnvironmentVariableW(L"TMP", temp.c_str());
  SetEnvironmentVariableW(L"TEMP", temp.c_str());
  struct Restore {
    const wchar_t *tmp, *tempValue;
    std::wstring folder;
    ~Restore() {
      SetEnvironmentVariableW(L"TMP", *tmp ? tmp : nullptr);
      SetEnvironmentVariableW(L"TEMP", *tempValue ? tempValue : nullptr);
      kt_test::RemoveTree(folder);
    }
  } restore{savedTmp, savedTemp, temp};
  const size_t threadsBefore = ThreadCount(), filesBefore = TemporaryFiles();
  for (const Case& c : cases) {
    {
      LinkedBatch b(3, 3);
      // Pieces of two lines: a page is 275 device READs, far more than the queues hold.
      ASSERT_EQ(b.host->Register(2048), 1);
      b.Windows(2400, 2, 0, 3);
      b.device->Recorder().Clear();
      ASSERT_EQ(b.ScanSides(0).code, 0) << c.what;
      BYTE cdb[10] = {0x28, 0, 0, 0, 0, 0, 0, 0x10, 0, 0};
      std::vector<BYTE> some(4096);
      ASSERT_EQ(b.host->Read(cdb, some.data(), 4096).code, 0) << c.what;
      if (c.action == kDestroy) {
        EXPECT_EQ(b.host->destroyVirtualScan(), 1) << c.what;
      } else {
        if (c.action == kUnloadThenScan) {
          EXPECT_EQ(b.host->None(kUnload, 10).code, 0) << c.what;
          std::vector<RecordedCommand> e = b.device->Recorder().Entries();
          EXPECT_EQ(e.back().cdb, B({0x31, 0, 0, 0, 0, 0, 0, 0, 0, 0})) << c.what;
          // The page stopped at the next piece: its reads are the pieces the queues and the edit
          // stage held when the unload came (about 70, more under load), never the whole page.
          size_t reads = 0;
          for (const RecordedCommand& r : e) reads += r.Opcode() == 0x28 && r.cdb[2] == 0;
          EXPECT_LT(reads, 275u) << c.what;
        }
        ASSERT_EQ(b.ScanSides(0).code, 0) << c.what;
        std::vector<BYTE> picture;
        ASSERT_TRUE(b.ReadPicture(picture).Ili()) << c.what;
        EXPECT_EQ(picture.size(), 400u * 550) << c.what;
      }
    }
    EXPECT_LE(ThreadCount(), threadsBefore) << c.what;
    EXPECT_EQ(TemporaryFiles(), filesBefore) << c.what;
  }
}

// With resampling asked for (page 0x30), the driver reads each side through RESCAN: the image
// of window 2, cut from the driver's window and converted to its resolution by the driver
// process; a second RESCAN of the same side works from the same image. A back RESCAN of a
// front-only scan is out of sequence.
TEST(OsprinFlow, RescanGivesTheResampledWindow) {
  LinkedBatch b(1, 1);
  b.Windows(2400, 2, 0, 1);
  // Resampling, and the filter page of the resampled images (the saved copy of page 0x36).
  std::vector<BYTE> options = ScanModePage(0x30, {{9, 0x08}}), filters = ScanModePage(0xB6);
  ASSERT_EQ(b.host->Write(kDefineScanMode, options.data(), 20).code, 0);
  ASSERT_EQ(b.host->Write(kDefineScanMode, filters.data(), 20).code, 0);
  const BYTE rescan[6] = {0xC3, 0, 0, 0, 1, 0}, front = 0, back = 1;
  // Before a scan there is nothing to resample.
  EXPECT_EQ(b.host->Write(rescan, &front, 1).sense.Asc(), 0x2C);
  // Window 2 first as the driver's window itself.
  std::vector<BYTE> same = Window(2, 2400);
  ASSERT_EQ(b.host->Write(kSetWindow, same.data(), 52).code, 0);
  ASSERT_EQ(b.ScanSides(0).code, 0);
  ASSERT_EQ(b.host->Write(rescan, &front, 1).code, 0);
  std::vector<BYTE> whole;
  ASSERT_TRUE(b.ReadPicture(whole).Ili());
  ASSERT_EQ(whole.size(), 400u * 550);
  // Then an inch square half an inch in and a quarter down, at 100 dpi: 2 x 2 boxes of the same
  // picture, averaged.
  std::vector<BYTE> square = Window(2, 1200);
  PutBE(&square[10], 2, 100);
  PutBE(&square[12], 2, 100);
  PutBE(&square[14], 4, 600);
  PutBE(&square[18], 4, 300);
  PutBE(&square[26], 4, 1200);
  ASSERT_EQ(b.host->Write(kSetWindow, square.data(), 52).code, 0);
  ASSERT_EQ(b.host->Write(rescan, &front, 1).code, 0);
  std::vector<BYTE> small;
  ASSERT_TRUE(b.ReadPicture(small).Ili());
  ASSERT_EQ(small.size(), 100u * 100);
  int worst = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) {
      const BYTE* p = &whole[size_t(50 + 2 * y) * 400 + 100 + 2 * x];
      const int box = (p[0] + p[1] + p[400] + p[401]) / 4;
      worst = std::max(worst, std::abs(small[size_t(y) * 100 + x] - box));
    }
  EXPECT_LE(worst, 2);
  LayerHost::Outcome o = b.host->Write(rescan, &back, 1);
  EXPECT_EQ(o.code, -4999);
  EXPECT_EQ(o.sense.Key(), 5);
  EXPECT_EQ(o.sense.Asc(), 0x2C);
}

// Without resampling a RESCAN is out of sequence, and the document after it still arrives whole.
TEST(OsprinFlow, RescanWithoutResamplingIsRefused) {
  LinkedBatch b(2, 2);
  b.Windows(2400, 2, 0, 2);
  ASSERT_EQ(b.ScanSides(0).code, 0);
  std::vector<BYTE> picture;
  ASSERT_TRUE(b.ReadPicture(picture).Ili());
  const BYTE rescan[6] = {0xC3, 0, 0, 0, 1, 0}, front = 0;
  LayerHost::Outcome o = b.host->Write(rescan, &front, 1);
  EXPECT_EQ(o.code, -4999);
  EXPECT_EQ(o.sense.Asc(), 0x2C);
  EXPECT_EQ(b.host->None(kLoad, 10).code, 0);
  ASSERT_TRUE(b.ReadPicture(picture).Ili());
  EXPECT_EQ(picture.size(), 400u * 550);
}

// The stop flag keeps every command from the device: passed commands answer -1 without a
// device call, commands the layer only keeps still succeed, and so does registration's reset.
TEST(OsprinFlow, TheStopFlagKeepsCommandsFromTheDevice) {
  LinkedBatch b(1, 1);
  vsl::CQelVSOsprin* layer = vsl::GetOsprinScanner();
  ASSERT_NE(layer, nullptr);
  layer->SetStopFlag(1);
  b.device->Recorder().Clear();
  const BYTE read84[10] = {0x28, 0, 0x84, 0, 0, 0, 0, 0, 8, 0}, tur[6] = {0};
  std::vector<BYTE> buffer(8), gamma(256, 1), w3 = Window(3, 2400);
  EXPECT_EQ(b.host->Read(read84, buffer.data(), 8).code, -1);
  EXPECT_EQ(b.host->None(tur, 6).code, -1);
  EXPECT_EQ(b.ScanSides(0).code, -1);
  const BYTE sendGamma[10] = {0x2A, 0, 0x03, 0, 0x10, 0, 0, 1, 0, 0};
  EXPECT_EQ(b.host->Write(sendGamma, gamma.data(), 256).code, 0);
  EXPECT_EQ(b.host->Write(kSetWindow, w3.data(), 52).code, 0);
  EXPECT_EQ(b.device->Recorder().Size(), 0u);
  layer->SetStopFlag(0);
  EXPECT_EQ(b.host->Read(read84, buffer.data(), 8).code, 0);
  EXPECT_EQ(b.device->Recorder().Size(), 1u);
}

// With the trace log on, the scan and edit threads write under their own tags, and the switch
// "RawScanImage" keeps each page's raw lines in a dump file beside the log.
TEST(OsprinFlow, TraceAndRawDumpOfAPage) {
  vsl::SetLayerModule(GetModuleHandleW(nullptr));  // the switches under this program's name
  vsl::CQelRegUtil reg(vsl::LayerModuleTitle().c_str());
  ASSERT_EQ(reg.Write(vsl::kGeneralKey, "RawScanImage", 1), ERROR_SUCCESS);
  char folder[MAX_PATH + 1] = {0};
  GetTempPathA(MAX_PATH, folder);
  const std::string log = std::string(folder) + "osprin_flow_trace.log";
  DeleteFileA(log.c_str());
  vsl::CQelTraceLog* trace = vsl::GetTraceLog();
  trace->SetEdition(vsl::kEditionOsprin);
  ASSERT_TRUE(trace->Open("osprin_flow_trace.log"));
  {
    LinkedBatch b(1, 1);
    b.Windows(2400, 2, 0, 1);
    ASSERT_EQ(b.ScanSides(0).code, 0);
    std::vector<BYTE> picture;
    ASSERT_TRUE(b.ReadPicture(picture).Ili());
  }
  vsl::DeleteTraceLog();
  reg.Write(vsl::kGeneralKey, "RawScanImage", 0);
  vsl::SetLayerModule(nullptr);
  std::string text;
  {
    std::vector<BYTE> bytes;
    ASSERT_TRUE(ReadFileBytes(log, bytes));
    text.assign(bytes.begin(), bytes.end());
  }
  EXPECT_NE(text.find("[PALIM   :"), std::string::npos);
  EXPECT_NE(text.find("[TARNOVIK:"), std::string::npos);
  EXPECT_NE(text.find("QEL_MSG_BATCH_DONE"), std::string::npos);
  EXPECT_EQ(text.find("UnKnownMessage"), std::string::npos);
  DeleteFileA(log.c_str());
  // The page's dump: the device's raw lines (the window's 400 samples of 8 bits), 550 of them.
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA((std::string(folder) + "RawScanImage*.dat").c_str(), &found);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FindClose(h);
  const std::string dump = std::string(folder) + found.cFileName;
  std::vector<BYTE> bytes;
  ASSERT_TRUE(ReadFileBytes(dump, bytes));
  DeleteFileA(dump.c_str());
  ASSERT_EQ(bytes.size(), 256u + 400 * 550);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data())),
            "height=550\r\nwidth=400\r\nsync=400\r\nbps=8\r\nspp=1\r\nbpp=8\r\ndpi=200\r\n\r\nData:");
}

// The scan thread's messages for a simplex page that ends exactly at a raster's end: no empty
// image message for the last, empty read.
TEST(OsprinFlow, TheScanThreadsMessagesForOnePage) {
  LinkedBatch b(1, 1);
  ASSERT_EQ(b.host->Register(850 * 55), 1);  // a raster of 55 lines: the page is 10 of them
  b.Windows(5100, 2, 0, 1);
  const uint8_t scan[6] = {0x1B, 0, 0, 0, 1, 0};
  uint8_t ids[1] = {0};
  ASSERT_TRUE(b.device->Execute(scan, 6, Direction::Out, ids, 1).Good());
  vsl::CQelVSOsprin* layer = vsl::GetOsprinScanner();
  layer->ScanImageThread();  // here, on this thread: the queue holds the whole page
  std::vector<std::string> got;
  vsl::CQelMsg* m = nullptr;
  while (layer->m_qScanImage.Pop(&m, 0)) {
    std::string name = vsl::QelMessageName(m->GetType());
    if (auto* tag = dynamic_cast<vsl::CQelTagMsg*>(m)) name += std::string(" ") + vsl::QelTagName(tag->GetTagId());
    if (auto* side = dynamic_cast<vsl::CQelTagLongMsg*>(m)) name += "=" + std::to_string(side->GetValue());
    got.push_back(name);
    delete m;
  }
  std::vector<std::string> expected = {"QEL_MSG_BATCH_START", "QEL_MSG_TAG_POINTER QEL_FILTER_OBJECT",
                                       "QEL_MSG_IMAGE_START", "QEL_MSG_TAG_LONG QEL_SCANSIDE=0"};
  for (int i = 0; i < 10; ++i) expected.push_back("QEL_MSG_IMAGE");
  // The page's results follow its image: margin, thickness, the slant and outline records.
  for (const char* rest : {"QEL_MSG_IMAGE_DONE", "QEL_MSG_TAG_POINTER QEL_MARGIN_RESULT",
                           "QEL_MSG_TAG_POINTER QEL_DOCUMENT_THICKNESS", "QEL_MSG_TAG_POINTER QEL_DETECT_SLANT_RESULT",
                           "QEL_MSG_TAG_POINTER QEL_DETECT_OUTLINE_RESULT", "QEL_MSG_BATCH_DONE"})
    expected.push_back(rest);
  EXPECT_EQ(got, expected);
}

// How many pages the scan thread reads ahead of the editing: one or two for colour above
// 300 dpi (one when duplex), a hundred otherwise.
TEST(OsprinFlow, PagesReadAhead) {
  struct Case {
    const char* what;
    int dpi, composition;
    bool duplex;
    unsigned pages;
  } cases[] = {{"colour 400 dpi duplex", 400, 5, true, 1},
               {"colour 400 dpi", 400, 5, false, 2},
               {"colour 300 dpi", 300, 5, true, 100},
               {"grey 600 dpi", 600, 2, false, 100}};
  for (const Case& c : cases) {
    vsl::CQelVSOsprin layer;
    vsl::CQelSetting& s = layer.Setting();
    std::vector<BYTE> w = Window(0, 2400, c.composition);
    PutBE(&w[10], 2, static_cast<uint32_t>(c.dpi));
    ASSERT_TRUE(s.Window(1, 0).SetData(w.data(), w.size()));
    std::vector<BYTE> page = ScanModePage(0x32, {{6, BYTE(c.duplex ? 2 : 0)}});
    for (auto& copy : s.scanMode32) ASSERT_TRUE(copy.SetData(page.data(), page.size()));
    EXPECT_EQ(layer.GetPageSemaphoreCount(), c.pages) << c.what;
  }
}
