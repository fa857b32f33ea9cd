// The KT-40/KT-70 model's sensor calibration against the emulator's sensor model: the values it
// reaches (worked out here from the model's response), the flat images its shading lines give,
// the cache, the stored adjustment block, and malformed answers of the device.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "qel_level_math.h"
#include "qel_reg_util.h"
#include "qel_trace.h"
#include "qel_vs_osprin.h"
#include "device.h"
#include "layer_host.h"
#include "layer_test_support.h"
#include "window_page.h"

using namespace vsl;
using kt_emu::HeadSettings;
using kt_emu::ScannerDevice;
using kt_emu::SensorModel;

namespace {

const char kTitle[] = "QelVSOsprinCalibTest";
const int kWidth = 850;  // the KT-70's 5100 units at 200 dpi
const int kLines = 8;

// The model driven the way the driver drives it, its device callbacks on an emulated KT-70.
struct Rig {
  std::shared_ptr<ScannerDevice> device = std::make_shared<ScannerDevice>(*kt_emu::FindProfile("KT-70"));
  CQelVSOsprin layer;

  static int __stdcall OnWrite(const uint8_t* cdb, const void* data, unsigned n, void* c) {
    return static_cast<Rig*>(c)->Deliver(cdb, kt_emu::Direction::Out, const_cast<void*>(data), n);
  }
  static int __stdcall OnRead(const uint8_t* cdb, void* data, unsigned n, void* c) {
    return static_cast<Rig*>(c)->Deliver(cdb, kt_emu::Direction::In, data, n);
  }
  static int __stdcall OnNone(const uint8_t* cdb, unsigned, void* c) {
    return static_cast<Rig*>(c)->Deliver(cdb, kt_emu::Direction::None, nullptr, 0);
  }
  int Deliver(const uint8_t* cdb, kt_emu::Direction dir, void* data, unsigned n) {
    kt_emu::ExecResult r =
        device->Execute(cdb, kt_emu::DriverCdbLength(cdb[0]), dir, static_cast<uint8_t*>(data), n);
    if (r.Good()) return 0;
    layer.SetScannerSense(r.sense.bytes.data(), 14);
    if (dir == kt_emu::Direction::In && r.sense.Ili()) return VS_INCORRECT_LENGTH;
    return kt_emu::StatusOfSense(r.sense);
  }
  int Command(std::initializer_list<uint8_t> cdb, std::vector<uint8_t> data) {
    std::vector<uint8_t> c(cdb);
    return layer.OnCommand(c.data(), static_cast<uint32_t>(c.size()), data.data(), static_cast<uint32_t>(data.size()),
                           kDirWrite);
  }

  // Registered, unit 1/1200 inch, window 0 (and 1 for duplex) grey or colour at 200 dpi.
  explicit Rig(bool duplex, bool colour = false) {
    layer.SetSwitchTitle(kTitle);
    VSDRIVERINFO info{OnWrite, OnRead, OnNone, this, 0x10000};
    EXPECT_TRUE(layer.StoreDriverInformation(&info));
    EXPECT_TRUE(layer.Initialize());
    EXPECT_TRUE(layer.ReadDeviceState());
    EXPECT_EQ(Command({0x15, 0x10, 0, 0, 12, 0}, {0, 0, 0, 0, 0x03, 6, 0, 0, 0x04, 0xB0, 0, 0}), 0);
    for (int id = 0; id < (duplex ? 2 : 1); ++id) EXPECT_EQ(Command({0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0}, Window(id, colour)), 0);
    std::vector<uint8_t> page(20, 0);
    page[4] = 0x32;
    page[5] = 14;
    page[6] = duplex ? 2 : 0;
    EXPECT_EQ(Command({0xD6, 0x10, 0, 0, 20, 0}, page), 0);
    device->Recorder().Clear();
  }
  ~Rig() { layer.Terminate(); }

  static std::vector<uint8_t> Window(int id, bool colour) {
    kt_test::WindowFields w;
    w.id = static_cast<uint8_t>(id);
    w.yResolution = colour ? 100 : 200;
    w.width = 5100;
    w.length = 3300;
    w.composition = colour ? 5 : 2;
    return kt_test::WindowPage(w);
  }
};

void Switch(const char* name, DWORD value) { CQelRegUtil(kTitle).Write(kGeneralKey, name, value); }

class Calibration : public ::testing::Test {
 protected:
  void SetUp() override {
    CRegistryKey root;
    root.CreateCurrentUser("Software\\Brenvik Electronics Inc.\\QelVScan");
    root.DeleteTree(kTitle);
  }
};

// ---- The worked-out calibration ----

// What the layer sees of one grey calibration scan of `side`: the line averaged over 8 lines.
std::vector<int> Averaged(const HeadSettings& h, int side, bool light) {
  std::vector<int> line(kWidth);
  for (int k = 0; k < kWidth; ++k) line[k] = SensorModel::AveragedLevel(h, side, SensorModel::kGreyPlane, k, light, kLines);
  return line;
}
int MinOf(const std::vector<int>& v) { return *std::min_element(v.begin(), v.end()); }
int MaxOf(const std::vector<int>& v) { return *std::max_element(v.begin(), v.end()); }

struct Expected {
  HeadSettings head[2];
  std::vector<int> black[2], white[2];
};

// The sequence for a grey duplex window of the whole sensor (offset, light, gain, offset again),
// worked out from the sensor model's own response; then the shading lines at the final settings.
Expected WorkOut() {
  Expected e;
  SensorModel::FactoryCalibration(e.head, 0, kWidth, kLines);
  for (int s = 0; s < 2; ++s) {
    e.black[s] = Averaged(e.head[s], s, false);
    e.white[s] = Averaged(e.head[s], s, true);
  }
  return e;
}

std::vector<int> Samples(CQelImageRaster& r) {
  const uint16_t* p = reinterpret_cast<const uint16_t*>(r.GetPtr());
  return p ? std::vector<int>(p, p + r.Info().lWidth) : std::vector<int>();
}

// The device's 8-bit lines of a uniform document of `reflectance`, both heads interleaved the way
// the device sends them, at the device's current settings: grey, or the red, green and blue plane
// lines one after the other.
CQelImageRaster DocumentLines(SensorModel& sensor, int reflectance, int lines, int planes = 1) {
  CQelImageRaster raw;
  QELIMAGEINFO info{};
  info.cbSize = QELIMAGEINFO_SIZE;
  info.lWidth = 2 * kWidth;
  info.lHeight = lines;
  info.lSync = 2 * kWidth;
  info.lBps = 8;
  info.lSpp = planes;
  info.dwRGBOrder = 1;
  info.lXResolution = info.lYResolution = 200;
  EXPECT_TRUE(raw.Create(info));
  uint8_t* p = raw.GetPtr();
  for (int row = 0; row < lines * planes; ++row)
    for (int k = 0; k < kWidth; ++k) {
      const int plane = planes == 3 ? row % 3 : SensorModel::kGreyPlane;
      const int f = sensor.Level(0, plane, k, reflectance, true);
      const int b = sensor.Level(1, plane, kWidth - 1 - k, reflectance, true);
      p[row * info.lSync + 2 * k] = static_cast<uint8_t>(f >> 4);
      p[row * info.lSync + 2 * k + 1] = static_cast<uint8_t>(b >> 4);
    }
  return raw;
}

// The lowest and highest value of each plane of a shaded side (grey, or colour in pixel order).
void PlaneRange(CQelImageRaster& side, int lo[3], int hi[3]) {
  const QELIMAGEINFO info = side.Info();
  const int planes = info.lSpp;
  const uint8_t* p = side.GetPtr();
  for (int c = 0; c < planes; ++c) lo[c] = 255, hi[c] = 0;
  for (int y = 0; y < info.lHeight; ++y)
    for (int k = 0; k < info.lWidth; ++k)
      for (int c = 0; c < planes; ++c) {
        const int v = p[y * info.lSync + k * planes + c];
        lo[c] = std::min(lo[c], v);
        hi[c] = std::max(hi[c], v);
      }
}

TEST_F(Calibration, ReachesTheValuesOfTheSensorModelAndShadesFlat) {
  Rig rig(true);
  ASSERT_EQ(rig.layer.AdjustImageSensor(), 0);
  const Expected e = WorkOut();
  // The page on the device.
  SensorModel& sensor = *rig.device->Sensor();
  for (int s = 0; s < 2; ++s) {
    const HeadSettings got = sensor.Head(s);
    EXPECT_EQ(got.offset, e.head[s].offset) << s;
    EXPECT_EQ(got.gain, e.head[s].gain) << s;
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(got.led[c], e.head[s].led[c]) << s << c;
      EXPECT_EQ(got.opposite[c], e.head[s].opposite[c]) << s << c;
    }
    EXPECT_EQ(Samples(rig.layer.ShadingBlack(s)), e.black[s]) << s;
    EXPECT_EQ(Samples(rig.layer.ShadingWhite(s)), e.white[s]) << s;
  }
  // The targets were met: the darkest element at about 10 (within the last offset step, 4095 / 1020
  // levels times the final gain's 335 / (335 - gain), and the line noise), the brightest white at
  // about 3685.
  EXPECT_NEAR(MinOf(e.black[0]), 10, 4095.0 / 1020 * 335 / (335 - e.head[0].gain) + 3);
  EXPECT_NEAR(MaxOf(e.white[0]), 3685, 40);
  // The calibration windows went back to 8 bits.
  for (auto& w : rig.device->Windows()) EXPECT_EQ(w.second.bitsPerPixel, 8) << w.first;

  // A white and a black document through the filter made with these lines: every pixel of
  // both sides within 4 levels of the white target (4030 / 16 = 251) and of 0.
  std::unique_ptr<osp::CQelOsprinFilter> filter(rig.layer.CreateOsprinFilter());
  ASSERT_TRUE(filter);
  for (int reflectance : {255, 0}) {
    CQelImageRaster front = DocumentLines(sensor, reflectance, 4), back;
    ASSERT_TRUE(filter->Separate(front, back));
    CQelImageRaster* sides[2] = {&front, &back};
    for (int s = 0; s < 2; ++s) {
      ASSERT_TRUE(filter->Shading(*sides[s], 0, 0, 0, s));
      const QELIMAGEINFO info = sides[s]->Info();
      ASSERT_EQ(info.lWidth, kWidth);
      ASSERT_EQ(info.lBps, 8);
      int lo[3], hi[3];
      PlaneRange(*sides[s], lo, hi);
      const int want = reflectance ? 251 : 0;
      EXPECT_GE(lo[0], want - 4) << "reflectance " << reflectance << " side " << s;
      EXPECT_LE(hi[0], want + 4) << "reflectance " << reflectance << " side " << s;
    }
  }
}

// A colour calibration: the shading lines of every plane make white, grey and black documents
// flat in every plane of both sides (the dark level, measured with the LEDs off, is one per pixel
// and head, and the filter takes it off all three planes).
TEST_F(Calibration, ColourCalibrationShadesEveryPlaneFlat) {
  Rig rig(true, true);
  ASSERT_EQ(rig.layer.AdjustImageSensor(), 0);
  ASSERT_EQ(rig.layer.ShadingBlack(0).Info().lSpp, 3);
  SensorModel& sensor = *rig.device->Sensor();
  std::unique_ptr<osp::CQelOsprinFilter> filter(rig.layer.CreateOsprinFilter());
  ASSERT_TRUE(filter);
  for (int reflectance : {255, 102, 0}) {
    CQelImageRaster front = DocumentLines(sensor, reflectance, 4, 3), back;
    ASSERT_TRUE(filter->Separate(front, back));
    CQelImageRaster* sides[2] = {&front, &back};
    for (int s = 0; s < 2; ++s) {
      ASSERT_TRUE(filter->Shading(*sides[s], 0, 0, 0, s));
      const QELIMAGEINFO info = sides[s]->Info();
      ASSERT_EQ(info.lWidth, kWidth);
      ASSERT_EQ(info.lBps, 8);
      ASSERT_EQ(info.lSpp, 3);
      ASSERT_EQ(info.dwRGBOrder, 0u);  // pixel order after the shading
      int lo[3], hi[3];
      PlaneRange(*sides[s], lo, hi);
      // Each plane's white target (red 3845, green 4020, blue 4025 in 12 bits) in 8 bits.
      const int targets[3] = {3845, 4020, 4025};
      for (int c = 0; c < 3; ++c) {
        const int want = reflectance * targets[c] / 16 / 255;
        EXPECT_GE(lo[c], want - 4) << "reflectance " << reflectance << " side " << s << " plane " << c;
        EXPECT_LE(hi[c], want + 4) << "reflectance " << reflectance << " side " << s << " plane " << c;
      }
    }
  }
}

TEST_F(Calibration, SameWindowsAgainOnlyResendThePageAndCancelSkipsEverything) {
  Rig rig(false);
  ASSERT_EQ(rig.layer.AdjustImageSensor(), 0);
  const std::vector<uint8_t> page = rig.device->Sensor()->AdjustPage();
  rig.device->Recorder().Clear();
  ASSERT_EQ(rig.layer.AdjustImageSensor(), 0);
  auto entries = rig.device->Recorder().Entries();
  // The stored-block identifier is asked for only when the cache does not match.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Opcode(), 0xE1);
  EXPECT_EQ(entries[0].dataOut, page);

  // Another resolution: a full calibration again.
  std::vector<uint8_t> w = Rig::Window(0, false);
  w[11] = w[13] = 100;
  ASSERT_EQ(rig.Command({0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0}, w), 0);
  rig.device->Recorder().Clear();
  ASSERT_EQ(rig.layer.AdjustImageSensor(), 0);
  EXPECT_GT(rig.device->Recorder().WithOpcode(0x1B).size(), 0u);

  Switch("CancelAdjustImageSensor", 1);
  rig.device->Recorder().Clear();
  ASSERT_EQ(rig.layer.AdjustImageSensor(), 0);
  EXPECT_EQ(rig.device->Recorder().Size(), 0u);
  EXPECT_EQ(rig.layer.ShadingBlack(0).GetSize(), 0u);
  EXPECT_EQ(rig.layer.ShadingWhite(0).GetSize(), 0u);
}

// The commands of a calibration in order, by opcode and (for SCAN) window id.
std::string Trace(ScannerDevice& d) {
  std::string t;
  for (const auto& r : d.Recorder().Entries()) {
    char s[16];
    if (r.Opcode() == 0x1B && !r.dataOut.empty()) std::snprintf(s, sizeof s, "1B/%02X ", r.dataOut[0]);
    else std::snprintf(s, sizeof s, "%02X ", r.Opcode());
    t += s;
  }
  return t;
}

TEST_F(Calibration, CommandsOfAGreyCalibrationAndOfAManualOne) {
  {
    Rig rig(false);
    ASSERT_EQ(rig.layer.AdjustImageSensor(), 0);
    const std::string scan = "1B/%s 28 31 ";
    auto s = [&](const char* id) {
      char b[32];
      std::snprintf(b, sizeof b, scan.c_str(), id);
      return std::string(b);
    };
    // identifier, window, offset, light (dark, saturation, reference, page), gain, offset, page,
    // black, white, window back.
    EXPECT_EQ(Trace(*rig.device), "3B 24 E1 " + s("FF") + "E1 " + s("FF") + "E1 " + s("FE") + "E1 " + s("FE") + "E1 " +
                                      "E1 " + s("FE") + "E1 " + s("FF") + "E1 " + s("FF") + s("FE") + "24 ");
  }
  {
    // Without the analog adjustment only the light step talks to the device's page.
    Switch("EnableAnaproAdjustment", 0);
    Rig rig(false);
    ASSERT_EQ(rig.layer.AdjustImageSensor(), 0);
    EXPECT_EQ(Trace(*rig.device), "3B 24 E1 1B/FF 28 31 E1 1B/FE 28 31 E1 1B/FE 28 31 E1 1B/FF 28 31 1B/FE 28 31 24 ");
    EXPECT_EQ(rig.device->Sensor()->Head(0).gain, 1);
    Switch("EnableAnaproAdjustment", 1);
  }
  Switch("ManualAdjustAnaproSwitchOn", 1);
  Switch("FeederGrayLight", 1234);
  Switch("FeederGain", 7);
  Rig rig(false);
  ASSERT_EQ(rig.layer.AdjustImageSensor(), 0);
  EXPECT_EQ(Trace(*rig.device), "3B 24 E1 1B/FF 28 31 1B/FE 28 31 24 ");
  const HeadSettings h = rig.device->Sensor()->Head(0);
  EXPECT_EQ(h.led[1], 1234);
  EXPECT_EQ(h.opposite[2], 1234);
  EXPECT_EQ(h.gain, 7);
  EXPECT_EQ(h.offset, 0);
}

// A back-only scan needs the back head's lines: both heads are calibrated.
TEST_F(Calibration, BackOnlyScansGetTheBackHeadsLines) {
  Rig rig(true);
  std::vector<uint8_t> page(20, 0);
  page[4] = 0x32;
  page[5] = 14;
  page[6] = 1;
  ASSERT_EQ(rig.Command({0xD6, 0x10, 0, 0, 20, 0}, page), 0);
  rig.device->Recorder().Clear();
  ASSERT_EQ(rig.layer.AdjustImageSensor(), 0);
  for (const auto& r : rig.device->Recorder().WithOpcode(0x1B)) EXPECT_EQ(r.dataOut.size(), 2u);
  const Expected e = WorkOut();
  EXPECT_EQ(Samples(rig.layer.ShadingWhite(1)), e.white[1]);
}

TEST_F(Calibration, ColourWindowsScanAsManyLinesAsTheRasterHolds) {
  Rig rig(false, true);
  ASSERT_EQ(rig.layer.AdjustImageSensor(), 0);
  // The calibration window is 8 lines at the window's 100 dpi in Y: 96 units.
  const auto windows = rig.device->Recorder().WithOpcode(0x24);
  ASSERT_FALSE(windows.empty());
  EXPECT_EQ(kt_emu::GetBE(&windows[0].dataOut[26], 4), 96u);
  // Three planes of one averaged line each, every plane lit by its own LED.
  CQelImageRaster& white = rig.layer.ShadingWhite(0);
  ASSERT_EQ(white.Info().lSpp, 3);
  ASSERT_EQ(white.Info().lHeight, 1);
  const uint16_t* p = reinterpret_cast<const uint16_t*>(white.GetPtr());
  const HeadSettings h = rig.device->Sensor()->Head(0);
  for (int plane = 0; plane < 3; ++plane) {
    int sum = 0;
    for (int y = 0; y < kLines; ++y) sum += SensorModel::LevelFor(h, 0, plane, 5, 255, true, false, y);
    EXPECT_EQ(p[plane * kWidth + 5], sum / kLines) << plane;
  }
}

// ---- Malformed answers ----

TEST_F(Calibration, MalformedAnswersEndTheSequence) {
  struct Case {
    const char* what;
    int lines;       // lines each calibration scan delivers (-1 the window's)
    bool deadLeds;
    int result;      // of AdjustImageSensor
  } cases[] = {
      // Three lines instead of eight: the lines that came are averaged.
      {"short page", 3, false, 0},
      // Not one line: nothing to measure.
      {"empty page", 0, false, QEL_INVALID},
      // No light: every light level is a dark level, the gain runs to its end of range.
      {"dead LEDs", -1, true, 0},
  };
  for (const Case& c : cases) {
    Rig rig(true);
    rig.device->Sensor()->faults.calibrationLines = c.lines;
    rig.device->Sensor()->faults.deadLeds = c.deadLeds;
    EXPECT_EQ(rig.layer.AdjustImageSensor(), c.result) << c.what;
    EXPECT_LT(rig.device->Recorder().WithOpcode(0x1B).size(), 12u) << c.what;
    if (c.deadLeds) {
      EXPECT_EQ(rig.device->Sensor()->Head(0).gain, 255) << c.what;
    }
    if (c.lines == 3) {
      EXPECT_EQ(rig.layer.ShadingWhite(1).Info().lWidth, kWidth) << c.what;
    }
  }
}

TEST_F(Calibration, DeviceErrorsAreReturnedUnchanged) {
  Rig rig(false);
  // The first SET ADJUST DATA (the offset step's) fails with a hardware error.
  rig.device->InjectSenseOnOpcode(0xE1, kt_emu::Sense::Make(4, 0x44, 0x00), 1);
  ASSERT_EQ(rig.layer.AdjustImageSensor(), 17);
  rig.device->ClearFaults();
  // A failing calibration READ as well.
  rig.device->InjectSenseOnOpcode(0x28, kt_emu::Sense::Make(3, 0x80, 0x00), 1, 0x00);
  EXPECT_EQ(rig.layer.AdjustImageSensor(), 7);
  rig.device->ClearFaults();
  EXPECT_EQ(rig.layer.AdjustImageSensor(), 0);
}

// ---- The stored adjustment block ----

TEST_F(Calibration, StoredBlockIsCopiedOnceAndGivesThePageAndLines) {
  const uint32_t id = 0x1234ABCD;
  const std::string file = layer_test::StoredBlockCopy(id);
  DeleteFileA(file.c_str());
  Rig rig(true);
  SensorModel& sensor = *rig.device->Sensor();
  sensor.MakeFactoryBlock(id, {200}, 5100, 1200);
  // The factory's page: the calibration of the whole sensor.
  const std::vector<uint8_t> factory = SensorModel::PageOf(WorkOut().head);

  ASSERT_EQ(rig.layer.AdjustImageSensor(), 0);
  EXPECT_EQ(std::string(rig.layer.ShadingFilePath()), file);
  EXPECT_NE(GetFileAttributesA(file.c_str()), INVALID_FILE_ATTRIBUTES);
  // No calibration scan: the page is the factory's, the lines those of the whole-sensor lines
  // cut to the window.
  EXPECT_EQ(rig.device->Recorder().WithOpcode(0x1B).size(), 0u);
  EXPECT_EQ(sensor.AdjustPage(), factory);
  HeadSettings h[2] = {sensor.Head(0), sensor.Head(1)};
  for (int s = 0; s < 2; ++s) {
    std::vector<int> black = Samples(rig.layer.ShadingBlack(s)), white = Samples(rig.layer.ShadingWhite(s));
    ASSERT_EQ(black.size(), size_t(kWidth)) << s;
    for (int k : {0, 1, 400, kWidth - 1}) {
      EXPECT_EQ(black[k], SensorModel::LevelFor(h[s], s, SensorModel::kGreyPlane, k, 255, false)) << s << " " << k;
      EXPECT_EQ(white[k], SensorModel::LevelFor(h[s], s, SensorModel::kGreyPlane, k, 255, true)) << s << " " << k;
    }
  }
  // Two 32 KiB reads made the copy; a second model finds the file and reads only the identifier.
  EXPECT_EQ(rig.device->Recorder().WithOpcode(0x3B).size(), 3u);
  Rig again(true);
  again.device->Sensor()->Block() = sensor.Block();
  ASSERT_EQ(again.layer.AdjustImageSensor(), 0);
  EXPECT_EQ(again.device->Recorder().WithOpcode(0x3B).size(), 1u);
  EXPECT_EQ(again.device->Recorder().WithOpcode(0x1B).size(), 0u);

  // A file whose identifier differs is replaced by a fresh copy.
  {
    HANDLE f = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    WriteFile(f, "XXXX", 4, &put, nullptr);
    CloseHandle(f);
  }
  Rig stale(true);
  stale.device->Sensor()->Block() = sensor.Block();
  ASSERT_EQ(stale.layer.AdjustImageSensor(), 0);
  EXPECT_EQ(stale.device->Recorder().WithOpcode(0x3B).size(), 3u);
  DeleteFileA(file.c_str());
}

// A colour window takes the 36-bit entry: three planes, each a third of the item.
TEST_F(Calibration, StoredColourLinesComePlaneByPlane) {
  const uint32_t id = 0x00C0104E;
  const std::string file = layer_test::StoredBlockCopy(id);
  DeleteFileA(file.c_str());
  Rig rig(false, true);
  SensorModel& sensor = *rig.device->Sensor();
  sensor.MakeFactoryBlock(id, {200}, 5100, 1200);
  ASSERT_EQ(rig.layer.AdjustImageSensor(), 0);
  const HeadSettings h = sensor.Head(0);  // the stored page
  EXPECT_EQ(rig.device->Recorder().WithOpcode(0x1B).size(), 0u);
  CQelImageRaster& white = rig.layer.ShadingWhite(0);
  ASSERT_EQ(white.Info().lSpp, 3);
  const int sync = white.Info().lSync / 2;
  const uint16_t* w = reinterpret_cast<const uint16_t*>(white.GetPtr());
  for (int plane = 0; plane < 3; ++plane)
    for (int k : {0, 17, kWidth - 1})
      EXPECT_EQ(w[plane * sync + k], SensorModel::LevelFor(h, 0, plane, k, 255, true)) << plane << " " << k;
  DeleteFileA(file.c_str());
}

// A window narrower than the sensor takes its own elements out of the whole-sensor lines: the
// front's from where the device counts the window (the line is stored from the sensor's other
// edge), the back's from the mirrored place. Each line then holds what a calibration scan of
// that window reads at the stored page.
TEST_F(Calibration, StoredLinesAreCutAtTheWindowsPlace) {
  const uint32_t id = 0x0FF5E7;
  const std::string file = layer_test::StoredBlockCopy(id);
  const struct Case {
    const char* what;
    int x, width;  // the driver's, 1/1200 inch
  } cases[] = {{"2 inches from an inch in", 1200, 2400}, {"1 inch against the far edge", 3900, 1200},
               {"3 inches at the near edge", 0, 3600}};
  for (const Case& c : cases) {
    DeleteFileA(file.c_str());
    Rig rig(true);
    for (int side = 0; side < 2; ++side) {
      std::vector<uint8_t> w = Rig::Window(side, false);
      kt_emu::PutBE(&w[14], 4, uint32_t(c.x));
      kt_emu::PutBE(&w[22], 4, uint32_t(c.width));
      ASSERT_EQ(rig.Command({0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0}, w), 0) << c.what;
    }
    SensorModel& sensor = *rig.device->Sensor();
    sensor.MakeFactoryBlock(id, {200}, 5100, 1200);
    rig.device->Recorder().Clear();
    ASSERT_EQ(rig.layer.AdjustImageSensor(), 0) << c.what;
    EXPECT_EQ(rig.device->Recorder().WithOpcode(0x1B).size(), 0u) << c.what;
    const int first = c.x / 6, pixels = c.width / 6;
    for (int s = 0; s < 2; ++s) {
      const std::vector<int> black = Samples(rig.layer.ShadingBlack(s)), white = Samples(rig.layer.ShadingWhite(s));
      ASSERT_EQ(black.size(), size_t(pixels)) << c.what << " " << s;
      ASSERT_EQ(white.size(), size_t(pixels)) << c.what << " " << s;
      for (int k = 0; k < pixels; ++k) {
        ASSERT_EQ(black[k], SensorModel::AveragedLevel(sensor.Head(s), s, SensorModel::kGreyPlane, first + k, false, kLines))
            << c.what << " side " << s << " pixel " << k;
        ASSERT_EQ(white[k], SensorModel::AveragedLevel(sensor.Head(s), s, SensorModel::kGreyPlane, first + k, true, kLines))
            << c.what << " side " << s << " pixel " << k;
      }
    }
  }
  DeleteFileA(file.c_str());
}

TEST_F(Calibration, AFailedBlockReadLeavesNoFileAndCalibrates) {
  const uint32_t id = 0x00C0FFEE;
  const std::string file = layer_test::StoredBlockCopy(id);
  DeleteFileA(file.c_str());
  Rig rig(false);
  rig.device->Sensor()->MakeFactoryBlock(id, {200}, 5100, 1200);
  // The identifier arrives, the first half of the block does not.
  rig.device->InjectSenseOnCommand(rig.device->CommandCount() + 2, kt_emu::Sense::Make(4, 0x44, 0x00));
  ASSERT_EQ(rig.layer.AdjustImageSensor(), 0);
  EXPECT_EQ(GetFileAttributesA(file.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_GT(rig.device->Recorder().WithOpcode(0x1B).size(), 0u);
}

// ---- Shading lines from files ----

std::string g_shadingFile;
int g_dialogs = 0;
std::vector<std::string> g_messages;

// The black line's dialog picks the file, the white line's is cancelled.
bool PickBlackOnly(const char* title, const char* proposed, char* path, unsigned size) {
  ++g_dialogs;
  if (std::string(title) != "Select ShadingBlack data" || std::string(proposed) != "ShadingBlackData.log") return false;
  std::snprintf(path, size, "%s", g_shadingFile.c_str());
  return true;
}
void Message(const char* text) { g_messages.push_back(text); }

TEST_F(Calibration, ShadingFilesFillOnlyTheValuesTheyHold) {
  char folder[MAX_PATH] = {0};
  GetTempPathA(MAX_PATH, folder);
  g_shadingFile = std::string(folder) + "CalibTestShadingBlack.log";
  FILE* f = std::fopen(g_shadingFile.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("5\r\n100\r\n200\r\n300\r\n", f);  // says 5, holds 3
  std::fclose(f);
  Switch("CancelAdjustImageSensor", 1);
  Switch("ShadingFromFile", 1);
  Rig rig(false);
  rig.layer.SetShadingFileDialog(PickBlackOnly);
  rig.layer.SetShadingMessage(Message);
  g_dialogs = 0;
  g_messages.clear();
  ASSERT_EQ(rig.layer.AdjustImageSensor(), 0);
  std::unique_ptr<osp::CQelOsprinFilter> filter(rig.layer.CreateOsprinFilter());
  ASSERT_TRUE(filter);
  EXPECT_EQ(g_dialogs, 2);
  EXPECT_EQ(g_messages.size(), 1u);  // the cancelled white line
  CQelImageRaster& black = rig.layer.ShadingBlack(0);
  ASSERT_EQ(black.GetSize(), 10u);
  const uint16_t* v = reinterpret_cast<const uint16_t*>(black.GetPtr());
  EXPECT_EQ(v[0], 100);
  EXPECT_EQ(v[1], 200);
  EXPECT_EQ(v[2], 300);
  EXPECT_EQ(filter->Black(0).GetSize(), 10u);
  EXPECT_EQ(rig.layer.ShadingWhite(0).GetSize(), 0u);
  // A count larger than three planes of the window is not believed: no values at all.
  f = std::fopen(g_shadingFile.c_str(), "wb");
  std::fputs("100000000\r\n1\r\n", f);
  std::fclose(f);
  filter.reset(rig.layer.CreateOsprinFilter());
  ASSERT_TRUE(filter);
  EXPECT_EQ(rig.layer.ShadingBlack(0).GetSize(), 0u);
  DeleteFileA(g_shadingFile.c_str());
}

// ---- Pieces ----

TEST(CalibrationFormulas, OffsetAndGain) {
  struct Case {
    int32_t a, gain, offset, target, feeder, flatbed;
  } offsets[] = {
      {30, 1, 1, 10, 5, 9},          // 1 + 20 x 334 x 1020 / 1371825 = 5
      {10, 1, 7, 10, 7, 7},          // at the target: unchanged
      {0, 1, 3, 10, 1, 0},           // below it: 3 - 2 (feeder), 3 - 4 clamped at 0 (flatbed)
      {4095, 0, 200, 0, 255, 255},   // far above: clamped at 255, 64-bit product on the flatbed
  };
  for (const Case& c : offsets) {
    EXPECT_EQ(ComputeFeederOffset(c.a, c.gain, c.offset, c.target), c.feeder) << c.a;
    EXPECT_EQ(ComputeFlatbedOffset(c.a, c.gain, c.offset, c.target), c.flatbed) << c.a;
  }
  EXPECT_EQ(ComputeGain(4000, 1, 3685), 0);     // -27, clamped
  EXPECT_EQ(ComputeGain(2000, 1, 3685), 153);   // (2000 x -334 + 3685 x 335) / 3685
  EXPECT_EQ(ComputeGain(2000, 40, 0), 40);      // no target: the gain stays
}

TEST(CalibrationFormulas, PageFieldsAndLedPowers) {
  CQelAdjustData page;
  const uint8_t fresh[32] = {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0};
  EXPECT_EQ(std::vector<uint8_t>(page.Data(), page.Data() + 32), std::vector<uint8_t>(fresh, fresh + 32));
  EXPECT_FALSE(page.SetValue(AdjustField::FeederFrontOffset, 300));
  EXPECT_FALSE(page.SetValue(AdjustField::FeederFrontLedRed, 70000));
  EXPECT_TRUE(page.SetValue(AdjustField::FeederBackLedBlue, 0x1234));
  EXPECT_EQ(page.Data()[24], 0x12);
  EXPECT_EQ(page.Data()[25], 0x34);
  EXPECT_TRUE(page.SetValue(AdjustField::FlatbedGainBlue, 9));  // shares byte 16 with the back gain
  EXPECT_EQ(page.GetValue(AdjustField::FeederBackGain), 9u);

  page.SetPair(AdjustPair::DarkFront, 0, 10);
  page.SetPair(AdjustPair::TargetFront, 0, 2000);
  page.SetPair(AdjustPair::ReferenceFront, 800, 610);
  EXPECT_TRUE(page.SetLedFromPair(2, AdjustPair::ReferenceFront, true));
  EXPECT_EQ(page.GetValue(2), 800u * 2000 / 600);
  page.SetPair(AdjustPair::ReferenceFront, 800, 10);  // level equal to the dark level
  EXPECT_TRUE(page.SetLedFromPair(2, AdjustPair::ReferenceFront, true));
  EXPECT_EQ(page.GetValue(2), 0u);
  page.SetPair(AdjustPair::ReferenceFront, 800, 11);  // 1,600,000: too large, the field stays
  page.SetValue(2, 5);
  EXPECT_FALSE(page.SetLedFromPair(2, AdjustPair::ReferenceFront, true));
  EXPECT_EQ(page.GetValue(2), 5u);

  // Reference pairs from a measurement with the page's own LEDs (power -1).
  page.SetValue(3, 321);
  page.SetPair(AdjustPair::CurrentGreenFront, -1, 900);
  page.SetReferencePairs();
  EXPECT_EQ(page.Pair(AdjustPair::ReferenceGreenFront).power, 321);
  EXPECT_EQ(page.Pair(AdjustPair::ReferenceGreenFront).level, 900);
  {
    CQelAdjustData::SaveGuard keep(page);
    page.SetFieldRange(15, 10, 4000);
    EXPECT_EQ(page.GetValue(12), 4000u);
  }
  EXPECT_EQ(page.GetValue(12), 0x1234u);
}

// The page and its measurements in the trace log, in the layout the service reads.
TEST(CalibrationFormulas, DumpWritesThePageAndThePairs) {
  char folder[MAX_PATH] = {0};
  GetTempPathA(MAX_PATH, folder);
  const std::string path = std::string(folder) + "CalibDumpTest.log";
  DeleteFileA(path.c_str());
  ASSERT_TRUE(GetTraceLog()->Open("CalibDumpTest.log"));
  CQelAdjustData page;
  page.SetValue(AdjustField::FeederFrontLedGreen, 2345);
  page.SetValue(AdjustField::FeederBackGain, 77);
  page.SetPair(AdjustPair::ReferenceBlueBack, 800, 613);
  page.Dump();
  DeleteTraceLog();
  std::vector<std::string> lines;
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    std::string l(line);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    const size_t at = l.find("]  ");
    if (at != std::string::npos) lines.push_back(l.substr(at + 3));
  }
  std::fclose(f);
  DeleteFileA(path.c_str());
  auto find = [&](const std::string& text) { return std::find(lines.begin(), lines.end(), text) - lines.begin(); };
  const auto first = find("CQelAdjustData------------------------------------------->");
  ASSERT_LT(first, static_cast<long>(lines.size()));
  ASSERT_GE(lines.size(), static_cast<size_t>(first) + 43);
  EXPECT_EQ(lines[first + 1], "\tFeeder_Front_Offset = 1");
  EXPECT_EQ(lines[first + 3], "\tFeeder_Front_LED = (0, 2345, 0)");
  EXPECT_EQ(lines[first + 6], "\tFeeder_Back_Gain = 77");
  EXPECT_EQ(lines[first + 16], "\tFlatbed_Gain_Blue = 77");
  EXPECT_EQ(lines[first + 19], "\tResult");
  EXPECT_EQ(lines[first + 20], "\tCurrent_Front (Power = 0, Level = 0)");
  EXPECT_EQ(lines[first + 21], "\tCurrent_Back (Power = 0, Level = 0)");
  EXPECT_EQ(lines[first + 41], "\tReferenceBlue_Back (Power = 800, Level = 613)");
  EXPECT_EQ(lines[first + 42], "CQelAdjustData<-------------------------------------------");
}

}  // namespace
