// The adjust data file: 12-bit packing, mode words, the sections' layout, the scanner's sections
// from its black and white profiles, and the KT-40/KT-70 layer's reader finding them again.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "adjust_data_check.h"
#include "adjust_data_file.h"
#include "iqel_file_io.h"
#include "line_profile.h"
#include "qel_adjust_data_file_reader.h"
#include "scanner.h"
#include "service_text.h"
#include "device.h"
#include "emulated_sti.h"
#include "sensor_model.h"
#include "test_files.h"

namespace {

typedef std::vector<uint8_t> Bytes;

uint32_t Le32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

TEST(AdjustDataFile, PacksTwelveBits) {
  struct Case {
    std::vector<uint32_t> values;
    Bytes packed;
  } cases[] = {
      {{0x123, 0x456}, {0x23, 0x61, 0x45}},
      {{1, 2, 3}, {0x01, 0x20, 0x00, 0x03, 0x00}},
      {{0xFFFFF123}, {0x23, 0x01}},  // the low 12 bits only
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.packed, Pack16To12Bit(c.values.data(), c.values.size()));
  CAdjustDataFile f;
  f.SetModeWord(1, 12, 100);
  EXPECT_EQ(0x000C0064u, f.GetModeWord());
  f.SetModeWord(3, 12, 200);
  EXPECT_EQ(0x002400C8u, f.GetModeWord());
}

TEST(AdjustDataFile, Sections) {
  svc_test::Scratch dir(L"adjustfile");
  CAdjustDataFile f;
  EXPECT_EQ(-1, f.WriteSection());  // no file
  EXPECT_EQ(0, f.Close());
  f.SetClock([] { return 0x5F5E1000u; });
  ASSERT_EQ(0, f.Open(dir.W("TarnData.dat")));
  // An empty section: 56 bytes, its next offset right behind it.
  f.SetModeWord(1, 12, 100);
  uint8_t block[32];
  for (int i = 0; i < 32; ++i) block[i] = uint8_t(i + 1);
  f.SetAdjustBlock(block);
  ASSERT_EQ(0, f.WriteSection());
  // A section with lines; a third side is ignored.
  f.SetModeWord(3, 12, 200);
  f.SetBlackData({1, 2, 3}, 0);
  f.SetWhiteData({4, 5}, 0);
  f.SetBlackData({6}, 1);
  f.SetWhiteData({7, 8, 9, 10}, 1);
  f.SetWhiteData({99}, 2);
  ASSERT_EQ(0, f.WriteSection());
  EXPECT_EQ(1, f.Close());
  EXPECT_EQ(-1, f.WriteSection());

  const Bytes b = svc_test::ReadBytes(dir.W("TarnData.dat"));
  ASSERT_EQ(8u + 56 + 66 + 4, b.size());
  EXPECT_EQ(0x5F5E1000u, Le32(b, 0));
  EXPECT_EQ((Bytes{0x01, 0x00, 0x0C, 0x0F}), Bytes(b.begin() + 4, b.begin() + 8));
  EXPECT_EQ(0x000C0064u, Le32(b, 8));
  EXPECT_EQ(64u, Le32(b, 12));
  EXPECT_EQ(Bytes(block, block + 32), Bytes(b.begin() + 16, b.begin() + 48));
  for (size_t at : {48u, 52u, 56u, 60u}) EXPECT_EQ(0u, Le32(b, at));
  EXPECT_EQ(0x002400C8u, Le32(b, 64));
  EXPECT_EQ(64u + 66, Le32(b, 68));
  EXPECT_EQ((Bytes{3, 0, 0, 0, 1, 2, 3, 2, 0, 0, 0, 4, 5, 1, 0, 0, 0, 6, 4, 0, 0, 0, 7, 8, 9, 10}),
            Bytes(b.begin() + 104, b.begin() + 130));
  EXPECT_EQ(0u, Le32(b, 130));
  EXPECT_TRUE(IsAdjustDataFile(b.data(), b.size()));  // the flash writer takes it

  // A file that cannot be created: -1 with the platform's error, nothing written after.
  CAdjustDataFile bad;
  EXPECT_EQ(-1, bad.Open(dir.W("missing\\TarnData.dat")));
  EXPECT_EQ(DWORD(ERROR_PATH_NOT_FOUND), bad.GetError());
  EXPECT_EQ(-1, bad.WriteSection());
  EXPECT_EQ(0, bad.Close());
}

// The layer's reader over a file in memory.
class MemIO : public vsl::IQelFileIO {
 public:
  explicit MemIO(Bytes bytes) : m_bytes(std::move(bytes)) {}
  int Open(const char*) override { return m_open = true, m_pos = 0, 1; }
  void Rewind() override { m_pos = 0; }
  int64_t Seek(int64_t offset, int origin) override {
    const int64_t to = origin == 0 ? offset : origin == 1 ? m_pos + offset : -1;
    if (to < 0) return -1;
    return m_pos = to;
  }
  size_t Read(void* buffer, size_t n) override {
    const size_t have = m_pos < int64_t(m_bytes.size()) ? m_bytes.size() - size_t(m_pos) : 0;
    if (n > have) n = have;
    if (n) std::memcpy(buffer, m_bytes.data() + m_pos, n);
    m_pos += int64_t(n);
    return n;
  }
  void Close() override { m_open = false; }
  bool IsOpen() const override { return m_open; }

 private:
  Bytes m_bytes;
  int64_t m_pos = 0;
  bool m_open = false;
};

// The scanner's sections: grey split by halves, colour by planes and sides, the adjust block from
// the setting; the layer's reader finds each mode's block and lines.
TEST(AdjustDataFile, ScannerSectionsReadByTheLayer) {
  svc_test::Scratch dir(L"adjustsections");
  CScanner scanner;
  SettingRecord& s = scanner.Record();
  s.maxWindowWidth = 5100, s.maxWindowLength = 10800, s.baseXResolution = s.baseYResolution = 1200;
  s.gains[0][0] = 11, s.gains[0][1] = 22, s.gains[0][2] = 33;
  s.offsets[0][0] = 44, s.offsets[0][1] = 55, s.offsets[0][2] = 66;
  for (int w = 0; w < 7; ++w) s.led[0][w] = uint16_t(1000 + w), s.led[1][w] = uint16_t(2000 + w);

  CAdjustDataFile f;
  ASSERT_EQ(0, f.Open(dir.W("TarnData.dat")));
  struct Mode {
    uint16_t samples, resolution;
  } modes[] = {{1, 100}, {3, 200}};
  for (const Mode& m : modes) {
    scanner.SetAdjustMode(m.samples, 12, m.resolution);
    EXPECT_EQ(m.samples == 3 ? 5u : 2u, s.composition);
    EXPECT_EQ(16u, s.dataFormat);
    EXPECT_EQ(m.resolution, s.xResolution);
    // Lines of 2 x 5 pixels per plane: black k, white 4000 - k.
    const size_t n = size_t(m.samples) * 10;
    CLineProfile& black = scanner.GetLineProfile(11);
    CLineProfile& white = scanner.GetLineProfile(10);
    black.SetSize(n);
    white.SetSize(n);
    for (size_t k = 0; k < n; ++k) black[k] = uint32_t(m.resolution + k), white[k] = uint32_t(4000 - k);
    ASSERT_EQ(0, scanner.WriteAdjustSection(f, m.samples, 12, m.resolution));
  }
  ASSERT_EQ(1, f.Close());
  const Bytes file = svc_test::ReadBytes(dir.W("TarnData.dat"));
  EXPECT_TRUE(IsAdjustDataFile(file.data(), file.size()));

  vsl::CQelAdjustDataFileReader reader;
  ASSERT_EQ(0, reader.Open("TarnData.dat", new MemIO(svc_test::ReadBytes(dir.W("TarnData.dat"))), true));
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.resolution);
    for (int pair = 0; pair < 2; ++pair) {  // front (black, white), then back
      vsl::QelAdjustRecord rec;
      ASSERT_EQ(0, reader.ReadRecord(uint16_t(12 * m.samples), uint16_t(m.resolution), rec, pair == 0));
      const size_t perSide = size_t(m.samples) * 5;
      ASSERT_EQ(2 * perSide, size_t(rec.firstBytes));  // the unpacked samples
      ASSERT_EQ(2 * perSide, size_t(rec.secondBytes));
      std::vector<uint16_t> blackSide(rec.first, rec.first + perSide), whiteSide(rec.second, rec.second + perSide);
      std::vector<uint16_t> expectBlack, expectWhite;
      for (uint16_t plane = 0; plane < m.samples; ++plane)
        for (uint16_t k = 0; k < 5; ++k) {
          const uint16_t at = uint16_t(plane * 10 + pair * 5 + k);
          expectBlack.push_back(uint16_t(m.resolution + at));
          expectWhite.push_back(uint16_t(4000 - at));
        }
      EXPECT_EQ(expectBlack, blackSide);
      EXPECT_EQ(expectWhite, whiteSide);
      EXPECT_EQ((Bytes{11, 33, 44, 66, 0x03, 0xE8, 0x03, 0xE9}), Bytes(rec.info, rec.info + 8));
      EXPECT_EQ((Bytes{22, 0, 55, 0, 0x07, 0xD0}), Bytes(rec.info + 16, rec.info + 22));
      vsl::FreeAdjustRecord(rec);
    }
  }
  reader.Close();
}

// The full sensor adjustment on a typical emulated unit: the progress texts, the five sections
// of TarnData.dat read back by the layer, and the flash block equal to the file.
struct SensorProcedureTest : ::testing::Test {
  CScanner scanner;
  kt_emu::ScannerDevice* device = nullptr;
  // The device lives as long as its DLL: kept loaded over the loader change of the flash step.
  HMODULE pin = LoadLibraryA("sti.dll");
  std::string path;
  ~SensorProcedureTest() override { FreeLibrary(pin); }
  void SetUp() override {
    scanner.AddDeviceName("STI\\BRENVIK KT-70 USB");
    ASSERT_EQ(1, scanner.OpenDevice(0));
    device = kt_test::EmulatedStiDevice();
    ASSERT_NE(nullptr, device);
    scanner.SetWaitFunction([](uint32_t) {});
    scanner.SetProfileSection("ProcedureTest");
    scanner.GetProgressQueue().RemoveAll();
    std::string why;
    ASSERT_TRUE(kt_emu::ParseSensorUnit("grey_mean = 1\nboth.dark_base = 150\nboth.dark_spread = 150\n"
                                        "both.saturation = 3900\nboth.efficiency = 1500 1450 1400 1200 1150 1100\n",
                                        device->Sensor()->unit, &why))
        << why;
    // Colour planes are lit by two LEDs each: aimed lower than saturation together.
    WriteProfileIntValue("ProcedureTest", "SensorSaturateRateColorFront", 45);
    WriteProfileIntValue("ProcedureTest", "SensorSaturateRateColorBack", 45);
    char folder[MAX_PATH + 1] = {};
    path = std::string(folder, GetTempPathA(MAX_PATH + 1, folder)) + "TarnData.dat";
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path.c_str());
  }
  void TearDown() override {
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path.c_str());
    RegDeleteTreeA(HKEY_CURRENT_USER,
                   "Software\\Brenvik Electronics Inc.\\KT-40/70-ServiceTool\\svc_engine_tests\\ProcedureTest");
    if (!device) return;
    device->Sensor()->unit = kt_emu::SensorUnit();
    scanner.ServiceReset();
    scanner.TestUnitReadyQuiet();
  }
  std::string Texts() {
    std::string all;
    while (CMessage* m = scanner.GetProgressMessage()) {
      if (m->GetMessageType() == kMsgText) {
        const std::string& t = static_cast<CTextMessage*>(m)->GetText();
        if (t.find(':') == std::string::npos) all += t + "|";
      }
      delete m;
    }
    return all;
  }
  std::string Run(void (CScanner::*step)()) {
    try {
      (scanner.*step)();
    } catch (CCmdError* e) {
      std::unique_ptr<CCmdError> hold(e);
      return e->GetMessageText().empty() ? "(a command error)" : e->GetMessageText();
    }
    return std::string();
  }
};

TEST_F(SensorProcedureTest, FullAdjustmentIntoTheFlash) {
  ASSERT_EQ("", Run(&CScanner::RunFullSensorAdjustment));
  std::string steps;
  for (int mode = 0; mode < 5; ++mode)
    steps += "LED Adjustment...|Offset Adjustment ...|LED Adjustment...|Anapro Adjustment...|"
             "Offset Adjustment ...|Gain Adjustment...|Offset Adjustment ...|Bit Adjustment...|Write...|";
  EXPECT_EQ("Sensor Adjustment Start..." + std::string("|") + steps +
                "Sensor Adjustment success|Change Boot Mode...|Touch Scanner...|Write Flash ...|Read Flash ...|"
                "Compare data...|",
            Texts());
  const Bytes file = svc_test::ReadBytes(path);
  ASSERT_GT(file.size(), 100u);
  EXPECT_TRUE(IsAdjustDataFile(file.data(), file.size()));
  EXPECT_EQ(file, device->FlashContents(0x80000, file.size()));

  // The setting ends in the last mode (colour, 200 dpi): its block and lines are the section's.
  const SettingRecord& s = scanner.Record();
  EXPECT_EQ(3, s.samplesPerPixel);
  EXPECT_EQ(200, s.xResolution);
  CMsgBuffer block(32);
  scanner.BuildAdjustBlock(block);
  vsl::CQelAdjustDataFileReader reader;
  ASSERT_EQ(0, reader.Open("TarnData.dat", new MemIO(file), true));
  const struct {
    uint16_t bits, resolution;
    size_t perSide;
  } modes[] = {{12, 100, 425}, {12, 200, 850}, {12, 300, 1275}, {36, 100, 3 * 425}, {36, 200, 3 * 850}};
  for (const auto& m : modes) {
    SCOPED_TRACE(std::to_string(m.bits) + " " + std::to_string(m.resolution));
    for (int pair = 0; pair < 2; ++pair) {
      vsl::QelAdjustRecord rec;
      ASSERT_EQ(0, reader.ReadRecord(m.bits, m.resolution, rec, pair == 0));
      EXPECT_EQ(2 * m.perSide, size_t(rec.firstBytes));
      EXPECT_EQ(2 * m.perSide, size_t(rec.secondBytes));
      if (m.bits == 36 && m.resolution == 200) {
        EXPECT_EQ(Bytes(block.GetData(), block.GetData() + 32), Bytes(rec.info, rec.info + 32));
        CLineProfile black[2], white[2];
        SplitColorBySide(scanner.GetLineProfile(11), black[0], black[1]);
        SplitColorBySide(scanner.GetLineProfile(10), white[0], white[1]);
        for (size_t k = 0; k < m.perSide; ++k) {
          ASSERT_EQ(black[pair][k], rec.first[k]) << k;
          ASSERT_EQ(white[pair][k], rec.second[k]) << k;
        }
      }
      vsl::FreeAdjustRecord(rec);
    }
  }
  reader.Close();
}

TEST_F(SensorProcedureTest, AnUncreatableFileStopsBeforeTheFlash) {
  // An earlier run's file that cannot be replaced (another program holds it): the adjustments
  // run, nothing is flashed.
  const Bytes stale = {1, 2, 3, 4};
  ASSERT_TRUE(svc_test::WriteBytes(path, stale.data(), stale.size()));
  HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  const Bytes flash = device->FlashContents(0x80000, 64);
  device->Recorder().Clear();
  char text[256] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_SHARING_VIOLATION, 0, text,
                 sizeof text, nullptr);
  std::string expected = text;
  while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
  EXPECT_EQ(expected, Run(&CScanner::RunFullSensorAdjustment));
  EXPECT_GT(device->Recorder().WithOpcode(0x1B).size(), 5u * 3);  // every mode was adjusted
  EXPECT_TRUE(device->Recorder().WithOpcode(0xFF, 0x65).empty());
  EXPECT_TRUE(device->Recorder().WithOpcode(0x2C).empty());
  CloseHandle(held);
  EXPECT_EQ(stale, svc_test::ReadBytes(path));
  EXPECT_EQ(flash, device->FlashContents(0x80000, 64));
  const std::string texts = Texts();
  EXPECT_EQ(std::string::npos, texts.find("Sensor Adjustment success"));
  EXPECT_NE(std::string::npos, texts.find("Write..."));
}

// The connection check: both passes, a dead back opposite LED set, the limit itself, and the
// setting restored.
TEST_F(SensorProcedureTest, ConnectionCheck) {
  SettingRecord& s = scanner.Record();
  s.dataFormat = 16, s.samplesPerPixel = 1, s.xResolution = 200;
  s.gains[0][0] = 7, s.led[0][0] = 1234;
  const SettingRecord before = s;
  WriteProfileIntValue("ProcedureTest", "ConnectCheckLEDValue", 300);
  // The lowest level of the second pass on the model: opposite LEDs at 300, gain 100, offset 0,
  // 100 dpi, both sides, three planes.
  kt_emu::HeadSettings h;
  h.gain = 100, h.offset = 0;
  for (int c = 0; c < 3; ++c) h.opposite[c] = 300;
  int lowest = 4095;
  for (int side = 0; side < 2; ++side)
    for (int plane = 0; plane < 3; ++plane)
      for (int e = 0; e < 425; ++e) {
        int sum = 0;
        for (int y = 0; y < 8; ++y) sum += device->Sensor()->LevelAt(h, side, plane, e, 255, true, y);
        lowest = std::min(lowest, (sum + 4) / 8);
      }
  const std::string kError = "Image sensor connect check error.\n Please check connector and shading paper.";
  WriteProfileIntValue("ProcedureTest", "ConnectCheckLevelMinFeeder", lowest);
  EXPECT_EQ("", Run(&CScanner::CheckSensorConnection));  // a level equal to the limit passes
  EXPECT_EQ(0, std::memcmp(&before, &s, sizeof s));
  WriteProfileIntValue("ProcedureTest", "ConnectCheckLevelMinFeeder", lowest + 1);
  device->Recorder().Clear();
  EXPECT_EQ(kError, Run(&CScanner::CheckSensorConnection));
  EXPECT_EQ(2u, device->Recorder().WithOpcode(0x1B).size());  // the second pass
  EXPECT_EQ(0, std::memcmp(&before, &s, sizeof s));

  // The back's opposite LEDs dead: at the default LED value and limit the first pass passes,
  // the second fails.
  for (int i = 3; i < 6; ++i) device->Sensor()->unit.heads[1].efficiency[i] = 0;
  RegDeleteTreeA(HKEY_CURRENT_USER,
                 "Software\\Brenvik Electronics Inc.\\KT-40/70-ServiceTool\\svc_engine_tests\\ProcedureTest");
  device->Recorder().Clear();
  EXPECT_EQ(kError, Run(&CScanner::CheckSensorConnection));
  EXPECT_EQ(2u, device->Recorder().WithOpcode(0x1B).size());
  EXPECT_EQ(0, std::memcmp(&before, &s, sizeof s));
}

}  // namespace
