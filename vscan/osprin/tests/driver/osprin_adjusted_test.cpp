// A unit adjusted by the service tool's full sensor adjustment, then scanned by the driver with
// the real KT-40/KT-70 layer from the block the adjustment stored: flat sheets come out flat,
// and close to what the layer's own calibration gives on the same unit with an erased block.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "qel_image_info.h"
#include "emu_test_util.h"
#include "export_table.h"
#include "hang_guard.h"
#include "host_tools.h"
#include "layer_driver_fixture.h"
#include "raster.h"
#include "sensor_model.h"
#include "process_start.h"
#include "text_convert.h"

namespace {

using Page = kt_test::DriverPage;

// A unit whose pixels differ far more than a typical one's: dark levels 150 to 549, white
// responses from half to all of the nominal.
const char kSpreadUnit[] =
    "both.dark_spread = 400\n"
    "front.white_base = 500\nfront.white_spread = 250\n"
    "back.white_base = 520\nback.white_spread = 240\nback.white_seed = 13\n";

// The tool's profile section of the harness program (ktsvc.exe).
const char kToolSection[] = "Software\\Brenvik Electronics Inc.\\KT-40/70-ServiceTool\\ktsvc\\Scanner";

DWORD RunProgram(const std::wstring& program, const std::wstring& arguments) {
  std::wstring line = L"\"" + program + L"\" " + arguments;
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!kt_test::StartProcessW(program.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return DWORD(-1);
  DWORD code = DWORD(-2);
  if (WaitForSingleObject(pi.hProcess, kt_test::HangGuardMs()) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

void SetToolProfile(const char* key, DWORD value) {
  HKEY k = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, kToolSection, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k,
                                           nullptr));
  RegSetValueExA(k, key, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(k);
}

// A page's values inside a rectangle: lowest, highest and mean, per plane.
struct Stats {
  int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
  double mean[3] = {0, 0, 0};
  int rowSpread[3] = {0, 0, 0};         // the largest range of values within one line
  double columnSpread[3] = {0, 0, 0};  // the range of the columns' means
};

struct Rect {
  int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
};

int At(const Page& p, int x, int y, int plane) {
  return p.samples[size_t(y) * size_t(p.info.lSync) + size_t(x) * size_t(p.info.lSpp) + size_t(plane)];
}

Stats Measure(const Page& p, const Rect& r) {
  Stats s;
  for (int plane = 0; plane < p.info.lSpp; ++plane) {
    double sum = 0;
    long long n = 0;
    std::vector<double> columns(size_t(std::max(r.x1 - r.x0 + 1, 0)), 0.0);
    for (int y = r.y0; y <= r.y1; ++y) {
      int rowLo = 255, rowHi = 0;
      for (int x = r.x0; x <= r.x1; ++x) {
        const int v = At(p, x, y, plane);
        s.lo[plane] = std::min(s.lo[plane], v), s.hi[plane] = std::max(s.hi[plane], v);
        rowLo = std::min(rowLo, v), rowHi = std::max(rowHi, v);
        columns[size_t(x - r.x0)] += v;
        sum += v, ++n;
      }
      s.rowSpread[plane] = std::max(s.rowSpread[plane], rowHi - rowLo);
    }
    s.mean[plane] = n ? sum / double(n) : 0;
    if (!columns.empty()) {
      const auto mm = std::minmax_element(columns.begin(), columns.end());
      s.columnSpread[plane] = (*mm.second - *mm.first) / double(r.y1 - r.y0 + 1);
    }
  }
  return s;
}

class OsprinAdjusted : public kt_test::LayerDriverTest {
 protected:
  OsprinAdjusted() : LayerDriverTest(L"QelVSOsprin.dll", "KT-70") {}
  void BeforeProbe() override {
    std::string why;
    ASSERT_TRUE(kt_emu::ParseSensorUnit(kSpreadUnit, device->Sensor()->unit, &why)) << why;
    block = device->FlashContents(kBlock, kBlockSize);
  }
  void TearDown() override {
    LayerDriverTest::TearDown();
    // The adjustment block as the test found it: the tool stores one of this test's unit, which
    // the program's other tests, on the same emulated device, do not have.
    if (block.size() == kBlockSize) {
      EXPECT_TRUE(emu_test::Out(*device, {0x3C, 0, 0, 0x08, 0, 0, 0x01, 0x00, 0x00, 0}, block).Good());
    }
    device->Sensor()->unit = kt_emu::SensorUnit();
    device->LoadHopper(kt_emu::DefaultBatch());
    RegDeleteKeyA(HKEY_CURRENT_USER, kToolSection);
  }

  // Flat sheets of white, mid-grey and black (6 by 2.75 inches, both sides) scanned at 200 dpi
  // in grey (4) or colour (8): the pages, front and back of each sheet in turn.
  std::vector<Page> ScanSheets(int mode) {
    const int values[3] = {255, 128, 0};
    std::vector<kt_emu::DocumentSpec> docs;
    for (int v : values) {
      kt_emu::Raster r(1200, 550, 3, uint8_t(v));
      r.dpiX = r.dpiY = 200;
      const std::string file = folder + "\\flat" + std::to_string(v) + ".bmp";
      const std::vector<uint8_t> bytes = kt_emu::WriteBmp(r);
      FILE* f = std::fopen(file.c_str(), "wb");
      EXPECT_TRUE(f != nullptr);
      if (!f) return {};
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
      kt_emu::DocumentSpec d;
      d.frontFile = d.backFile = file;
      docs.push_back(d);
    }
    device->LoadHopper(docs);
    EXPECT_EQ(0, dll.VdxParSet(3, 1));
    EXPECT_EQ(0, dll.VdxParSet(22, mode));
    EXPECT_EQ(0, dll.VdxParSet(6, 200));
    EXPECT_EQ(0, dll.VdxParSet(7, 200));
    std::vector<Page> pages;
    EXPECT_EQ(0, start(nullptr, 0, 0));
    EXPECT_EQ(6, ReadAll(pages));
    EXPECT_EQ(6u, pages.size());
    return pages;
  }

  // The sheet's rectangle on a page of the white sheet (every plane bright), less a margin of 12
  // pixels where the sheet's edges blur into the feed path.
  static Rect SheetOf(const Page& p) {
    Rect r;
    r.x0 = p.info.lWidth, r.y0 = p.info.lHeight;
    for (int y = 0; y < p.info.lHeight; ++y)
      for (int x = 0; x < p.info.lWidth; ++x) {
        bool bright = true;
        for (int plane = 0; plane < p.info.lSpp; ++plane) bright = bright && At(p, x, y, plane) > 160;
        if (bright) r.x0 = std::min(r.x0, x), r.x1 = std::max(r.x1, x), r.y0 = std::min(r.y0, y), r.y1 = std::max(r.y1, y);
      }
    r.x0 += 12, r.y0 += 12, r.x1 -= 12, r.y1 -= 12;
    return r;
  }

  // Every sheet's page flat inside the white sheet's rectangle: the stats per page.
  std::vector<Stats> FlatPages(const std::vector<Page>& pages, int mode, int tolerance) {
    std::vector<Stats> all;
    if (pages.size() != 6) return all;
    for (int side = 0; side < 2; ++side) {
      const Rect r = SheetOf(pages[size_t(side)]);
      EXPECT_GT(r.x1 - r.x0, 1000) << "side " << side;
      EXPECT_GT(r.y1 - r.y0, 450) << "side " << side;
      if (r.x1 - r.x0 < 100 || r.y1 - r.y0 < 100) return {};
      for (int sheet = 0; sheet < 3; ++sheet) {
        const Page& p = pages[size_t(2 * sheet + side)];
        EXPECT_EQ(mode == 8 ? 3 : 1, p.info.lSpp);
        const Stats s = Measure(p, r);
        // Flat across the sheet: within each line, and in the columns' means (the shading's
        // work); the lines themselves may differ a little more from each other.
        for (int plane = 0; plane < p.info.lSpp; ++plane) {
          SCOPED_TRACE("sheet " + std::to_string(sheet) + " side " + std::to_string(side) + " plane " +
                       std::to_string(plane) + ": " + std::to_string(s.lo[plane]) + ".." + std::to_string(s.hi[plane]));
          EXPECT_LE(s.rowSpread[plane], tolerance);
          EXPECT_LE(s.columnSpread[plane], 3.0);
          EXPECT_LE(s.hi[plane] - s.lo[plane], 2 * tolerance);
        }
        all.push_back(s);
      }
    }
    return all;
  }

  // Calibration scans of the layer's own: SCAN of window 0xFE (lit) or 0xFF (dark).
  size_t CalibrationScans() {
    size_t n = 0;
    for (const auto& c : device->Recorder().WithOpcode(0x1B))
      if (!c.dataOut.empty() && c.dataOut[0] >= 0xFE) ++n;
    return n;
  }

  static constexpr uint32_t kBlock = 0x80000, kBlockSize = 0x10000;
  std::vector<uint8_t> block;
  std::string folder = [] {
    const std::wstring w = kt_test::MakeTempDir(L"osprin-adjusted");
    return kt_test::Narrow(w);
  }();
};

}  // namespace

TEST_F(OsprinAdjusted, TheToolsAdjustmentScansFlatSheetsFromTheStoredBlock) {
  // Flat within 8 of 256 levels along every line of every page (16 over the whole sheet), the
  // columns' means within 3, and the stored block's page means within 10 of the layer's own
  // calibration's.
  const int kFlat = 8, kClose = 10;
  const int modes[2] = {4, 8};

  // The layer's own calibration: the block erased.
  ASSERT_TRUE(emu_test::Out(*device, {0x3C, 0, 0, 0x08, 0, 0, 0, 0, 4, 0}, {0xFF, 0xFF, 0xFF, 0xFF}).Good());
  std::vector<Stats> own[2];
  for (int m = 0; m < 2; ++m) {
    SCOPED_TRACE(std::string("own calibration, ") + (modes[m] == 8 ? "colour" : "grey"));
    device->Recorder().Clear();
    own[m] = FlatPages(ScanSheets(modes[m]), modes[m], kFlat);
    EXPECT_GT(CalibrationScans(), 0u);
  }
  dll.VdxTerminate();

  // The tool's full adjustment of the same unit (colour planes lit by two LEDs each aim at 45 % of
  // saturation per LED), which stores its data file as the block.
  const std::string unitFile = folder + "\\spread.sensor";
  FILE* f = std::fopen(unitFile.c_str(), "wb");
  ASSERT_TRUE(f != nullptr);
  std::fwrite(kSpreadUnit, 1, sizeof kSpreadUnit - 1, f);
  std::fclose(f);
  SetToolProfile("SensorSaturateRateColorFront", 45);
  SetToolProfile("SensorSaturateRateColorBack", 45);
  ASSERT_TRUE(SetEnvironmentVariableA("KT_EMULATOR_SENSOR", unitFile.c_str()));
  const DWORD code = RunProgram(kt_test::BinPath(L"ktsvc.exe"), L"adjust full");
  SetEnvironmentVariableA("KT_EMULATOR_SENSOR", nullptr);
  ASSERT_EQ(0u, code);
  const std::vector<uint8_t> mark = device->FlashContents(0x80004, 4);
  ASSERT_EQ((std::vector<uint8_t>{0x01, 0x00, 0x0C, 0x0F}), mark) << "the adjust data file in the block";

  ASSERT_EQ(0, dll.VdxProbe());
  for (int m = 0; m < 2; ++m) {
    SCOPED_TRACE(std::string("stored block, ") + (modes[m] == 8 ? "colour" : "grey"));
    device->Recorder().Clear();
    const std::vector<Stats> stored = FlatPages(ScanSheets(modes[m]), modes[m], kFlat);
    EXPECT_EQ(0u, CalibrationScans());
    ASSERT_EQ(own[m].size(), stored.size());
    for (size_t k = 0; k < stored.size(); ++k)
      for (int plane = 0; plane < (modes[m] == 8 ? 3 : 1); ++plane)
        EXPECT_NEAR(own[m][k].mean[plane], stored[k].mean[plane], kClose) << "page " << k << " plane " << plane;
  }
}
