// The KT-40/KT-70 layer's own scan from the device's raw sensor lines: the scan thread reads each
// page, the edit thread separates the heads, corrects the shading and cuts the driver's window,
// and the driver process hands the result out. Abort, unload and a dropped layer in the middle of
// a page end the threads without leaving anything behind.
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <cmath>
#include <cstdlib>

#include "LayerExports.h"  // the layer's twelve entry points, linked into this test
#include "QelVSOsprin.h"
#include "document.h"
#include "layer_test_support.h"
#include "sensor_lines.h"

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

size_t ThreadCount() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  THREADENTRY32 t{};
  t.dwSize = sizeof t;
  size_t n = 0;
  for (BOOL more = Thread32First(snap, &t); more; more = Thread32Next(snap, &t))
    if (t.th32OwnerProcessID == GetCurrentProcessId()) ++n;
  CloseHandle(snap);
  return n;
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

// The emulator's sensor references of one side as the calibration would leave them: the dark and
// the white level of every pixel, 16-bit samples, one line, colour as three planes.
void InstallReferences(vsl::CQelVSOsprin& layer, int side, int planes) {
  for (int which = 0; which < 2; ++which) {
    QELIMAGEINFO info{};
    info.cbSize = sizeof info;
    info.lWidth = kDevicePixels;
    info.lHeight = 1;
    info.lSync = kDevicePixels * 2;
    info.lBps = 16;
    info.lSpp = planes;
    info.dwRGBOrder = 1;
    vsl::CQelImageRaster& r = which == 0 ? layer.ShadingBlack(side) : layer.ShadingWhite(side);
    ASSERT_TRUE(r.Create(info));
    uint16_t* words = reinterpret_cast<uint16_t*>(r.GetPtr());
    for (int p = 0; p < planes; ++p)
      for (int j = 0; j < kDevicePixels; ++j) {
        SensorPixel px;
        px.side = static_cast<Side>(side);
        px.plane = p;
        px.column = j;
        const SensorResponse& s = DefaultSensorResponse();
        words[p * kDevicePixels + j] = static_cast<uint16_t>(which == 0 ? s.Dark(px) : s.White(px));
      }
  }
}

// A batch over the layer linked into this test.
struct LinkedBatch : LayerBatch {
  LinkedBatch(int docs, int maxDoc) : LayerBatch("KT-70", nullptr, docs, maxDoc, nullptr, BindLinkedLayer) {}
  ~LinkedBatch() {
    if (host) host->destroyVirtualScan();
  }
  void Windows(int width, int composition, bool duplex, int maxDoc) {
    for (int id = 0; id < (duplex ? 2 : 1); ++id) {
      std::vector<BYTE> w = Window(id, width, composition);
      ASSERT_EQ(host->Write(kSetWindow, w.data(), 52).code, 0);
    }
    std::vector<BYTE> page = ScanModePage(0x32, {{6, BYTE(duplex ? 2 : 0)}, {10, 0x40}});
    PutBE(&page[12], 2, static_cast<uint32_t>(maxDoc));
    ASSERT_EQ(host->Write(kDefineScanMode, page.data(), 20).code, 0);
  }
  LayerHost::Outcome ScanSides(bool duplex) {
    const BYTE scan[6] = {0x1B, 0, 0, 0, BYTE(duplex ? 2 : 1), 0}, ids[2] = {0, 1};
    return host->Write(scan, ids, duplex ? 2 : 1);
  }
};

// The grey tone curve of the driver's window (brightness and contrast 0): 265 x / 255 + 8.
double Tone(double v) { return std::min(255.0, 265.0 * v / 255 + 8); }

}  // namespace

// A page through the layer's threads from raw lines with a fixed shading reference: the driver
// gets its window (width and length), both sides in reading order, and the shading takes the
// sensor's uneven dark and white levels out.
TEST(OsprinFlow, ThePageTheDriverReadsIsItsWindowCorrected) {
  struct Case {
    const char* what;
    int width;  // 1/1200 inch
    int composition;
    bool duplex;
  } cases[] = {
      {"grey, the device's width", 5100, 2, false},
      {"grey, 2 inches", 2400, 2, false},
      {"grey duplex, 2.5 inches", 3000, 2, true},
      {"colour duplex, 2.5 inches", 3000, 5, true},
  };
  const size_t threadsBefore = ThreadCount();
  DocumentSpec doc;
  doc.number = 1;
  for (const Case& c : cases) {
    LinkedBatch b(1, 1);
    b.Windows(c.width, c.composition, c.duplex, 1);
    const int planes = c.composition == 5 ? 3 : 1;
    vsl::CQelVSOsprin* layer = vsl::GetOsprinScanner();
    ASSERT_NE(layer, nullptr);
    for (int side = 0; side < (c.duplex ? 2 : 1); ++side) InstallReferences(*layer, side, planes);
    ASSERT_EQ(b.ScanSides(c.duplex).code, 0) << c.what;
    // The device was asked for raw lines of its whole width.
    std::map<int, WindowDescriptor> sent = b.device->Windows();
    EXPECT_EQ(sent[0].width, 5100) << c.what;
    EXPECT_EQ((sent[0].raw[29] >> 4) & 7, 1) << c.what;
    const int pixels = c.width / 6, lines = 550;
    for (int side = 0; side < (c.duplex ? 2 : 1); ++side) {
      std::vector<BYTE> picture;
      LayerHost::Outcome o = b.ReadPicture(picture);
      ASSERT_TRUE(o.Ili()) << c.what << " side " << side << ": " << o.code;
      ASSERT_EQ(picture.size(), size_t(pixels) * planes * lines) << c.what << " side " << side;
      if (planes == 3) continue;
      // The window is cut from the middle of the device's width; each pixel is the document's
      // value under the tone curve, within the shading's rounding.
      const Raster page = RenderSide(doc, static_cast<Side>(side), 200, 200);
      const int first = (kDevicePixels - pixels) / 2;
      int worst = 0;
      for (int y = 0; y < lines; ++y)
        for (int x = 0; x < pixels; ++x) {
          const double v = page.Gray(first + x, y) * 4030.0 / 4080;
          worst = std::max(worst, int(std::fabs(picture[size_t(y) * pixels + x] - Tone(v))));
        }
      EXPECT_LE(worst, 3) << c.what << " side " << side;
    }
  }
  EXPECT_LE(ThreadCount(), threadsBefore);
}

// Without references the pieces pass unshaded; a reference that does not fit the filter refuses
// the filter, and the pieces then reach the driver as the device sent them.
TEST(OsprinFlow, WithoutReferencesThePageIsTheRawWindow) {
  LinkedBatch b(1, 1);
  b.Windows(2400, 2, false, 1);
  ASSERT_EQ(b.ScanSides(false).code, 0);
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
  const size_t threadsBefore = ThreadCount(), filesBefore = TemporaryFiles();
  for (const Case& c : cases) {
    {
      LinkedBatch b(3, 3);
      // Pieces of two lines: a page is 275 device READs, far more than the queues hold.
      ASSERT_EQ(b.host->Register(2048), 1);
      b.Windows(2400, 2, false, 3);
      ASSERT_EQ(b.ScanSides(false).code, 0) << c.what;
      BYTE cdb[10] = {0x28, 0, 0, 0, 0, 0, 0, 0x10, 0, 0};
      std::vector<BYTE> some(4096);
      ASSERT_EQ(b.host->Read(cdb, some.data(), 4096).code, 0) << c.what;
      if (c.action == kDestroy) {
        EXPECT_EQ(b.host->destroyVirtualScan(), 1) << c.what;
      } else {
        if (c.action == kUnloadThenScan) {
          b.device->Recorder().Clear();
          EXPECT_EQ(b.host->None(kUnload, 10).code, 0) << c.what;
          std::vector<RecordedCommand> e = b.device->Recorder().Entries();
          EXPECT_EQ(e.back().cdb, B({0x31, 0, 0, 0, 0, 0, 0, 0, 0, 0})) << c.what;
          // The page stopped at the next piece.
          size_t reads = 0;
          for (const RecordedCommand& r : e) reads += r.Opcode() == 0x28 && r.cdb[2] == 0;
          EXPECT_LE(reads, 2u) << c.what;
        }
        ASSERT_EQ(b.ScanSides(false).code, 0) << c.what;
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
  b.Windows(2400, 2, false, 1);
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
  ASSERT_EQ(b.ScanSides(false).code, 0);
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
