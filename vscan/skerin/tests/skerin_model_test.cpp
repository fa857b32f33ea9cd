// The KT-S1 model: the driver's windows and scan-mode pages kept and patched for the device, the
// parameter pages it answers itself, and the code line read after the front window.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "qel_vs_skerin.h"
#include "host_tools.h"
#include "layer_test_support.h"
#include "micr_samples.h"
#include "registry_guard.h"
#include "window_page.h"

using namespace vsl;
using namespace layer_test;
using emu_test::B;

namespace {

// The layer object in this process, with the device's page F0 (window width 10200 at a base
// resolution of 1200) and the unit 1/1200 inch; it sends nothing for what is tested here.
struct Model {
  CQelVSSkerin layer;
  Model() {
    std::vector<uint8_t> unit = {0, 0, 0, 0, 0x03, 6, 0, 0, 0x04, 0xB0, 0, 0};
    EXPECT_TRUE(layer.Setting().modeSelect.SetData(unit.data(), unit.size()));
    std::vector<uint8_t> f0(40, 0);
    f0[5] = 0x04, f0[6] = 0xB0, f0[7] = 0x04, f0[8] = 0xB0;  // base resolutions 1200
    f0[22] = 0x27, f0[23] = 0xD8;                             // window width 10200
    EXPECT_TRUE(layer.Setting().inquiryEx[1].SetData(f0.data(), f0.size()));
    for (auto* copies : {&layer.Setting().scanMode32, &layer.Setting().scanMode36, &layer.Setting().scanMode30})
      for (int i = 0; i < 2; ++i) EXPECT_TRUE((*copies)[i].Fill(20, 0));
  }
  int Send(const uint8_t* cdb, unsigned cdbLength, std::vector<uint8_t> data) {
    return layer.OnCommand(cdb, cdbLength, data.data(), uint32_t(data.size()), kDirWrite);
  }
  uint32_t Value(unsigned set, unsigned side, unsigned field) { return layer.Setting().Window(set, side).GetValue(field); }
};

std::vector<uint8_t> WindowRecord(int id, int dpi, uint32_t x, uint32_t width, int composition, int bits) {
  kt_test::WindowFields w;
  w.id = uint8_t(id);
  w.xResolution = w.yResolution = uint16_t(dpi);
  w.x = int32_t(x);
  w.width = width;
  w.length = 3300;
  w.composition = uint8_t(composition);
  w.bitsPerPixel = uint8_t(bits);
  return kt_test::WindowPage(w);
}

}  // namespace

TEST(SkerinModel, WindowsAreKeptAsSentAndPatchedForTheDevice) {
  struct Case {
    const char* what;
    int id, dpi;
    uint32_t x, width;
    int composition, bits;
    unsigned side;            // the device window's slot
    uint32_t dpiOut, xOut;    // the device window
    int compositionOut;
  } cases[] = {
      {"front grey at 150 dpi", 0, 150, 100, 2400, 2, 8, 0, 200, 7700, 2},
      {"front bi-level at 100 dpi", 0, 100, 0, 3000, 0, 1, 0, 200, 7200, 2},
      {"back colour at 300 dpi", 1, 300, 600, 4800, 5, 24, 1, 300, 4800, 5},
      {"back wider than what is left of the device", 1, 200, 9000, 4800, 2, 8, 1, 200, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Model m;
    const uint8_t setWindow[10] = {0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0};
    ASSERT_EQ(0, m.Send(setWindow, 10, WindowRecord(c.id, c.dpi, c.x, c.width, c.composition, c.bits)));
    EXPECT_EQ(uint32_t(c.dpi), m.Value(0, c.side, WindowData::XResolution));  // as sent
    EXPECT_EQ(c.x, m.Value(0, c.side, WindowData::UpperLeftX));
    EXPECT_EQ(c.dpiOut, m.Value(1, c.side, WindowData::XResolution));
    EXPECT_EQ(c.dpiOut, m.Value(1, c.side, WindowData::YResolution));
    EXPECT_EQ(c.xOut, m.Value(1, c.side, WindowData::UpperLeftX));
    EXPECT_EQ(0u, m.Value(1, c.side, WindowData::UpperLeftY));
    EXPECT_EQ(0x80u, m.Value(1, c.side, WindowData::CompressionType));
    EXPECT_EQ(90u, m.Value(1, c.side, WindowData::CompressionArgument));
    EXPECT_EQ(uint32_t(c.compositionOut), m.Value(1, c.side, WindowData::ImageComposition));
    EXPECT_EQ(8u, m.Value(1, c.side, WindowData::BitsPerPixel));
    EXPECT_EQ(c.width, m.Value(1, c.side, WindowData::Width));
  }
  // Windows 2 to 4 are kept as they came, and no device window changes.
  for (int id = 2; id <= 4; ++id) {
    SCOPED_TRACE(id);
    Model m;
    const uint8_t setWindow[10] = {0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0};
    ASSERT_EQ(0, m.Send(setWindow, 10, WindowRecord(id, 150, 100, 2400, 2, 8)));
    EXPECT_EQ(150u, m.Value(2, unsigned(id - 2), WindowData::XResolution));
    for (unsigned side = 0; side < 3; ++side) EXPECT_EQ(0u, m.layer.Setting().Window(1, side).GetSize()) << side;
  }
}

TEST(SkerinModel, ScanModePagesAreKeptAndPatched) {
  const uint8_t define[6] = {0xD6, 0x10, 0, 0, 20, 0};
  Model m;
  CQelSetting& s = m.layer.Setting();
  // A savable page 0x32 goes only into the saved copy.
  ASSERT_EQ(0, m.Send(define, 6, ScanModePage(0xB2, {{6, 2}})));
  EXPECT_EQ(0xB2, s.scanMode32[2].Data()[4]);
  EXPECT_EQ(0, s.scanMode32[0].Data()[4]);
  // Page 0x32: the device copy asks for byte 7 = 1 and bit 5 of byte 10.
  ASSERT_EQ(0, m.Send(define, 6, ScanModePage(0x32, {{6, 2}})));
  EXPECT_EQ(0, s.scanMode32[0].Data()[7]);
  EXPECT_EQ(1, s.scanMode32[1].Data()[7]);
  EXPECT_EQ(0x20, s.scanMode32[1].Data()[10] & 0x20);
  // Page 0x36 with the front drop-out colour 4: the device copy has no colour filter at all.
  ASSERT_EQ(0, m.Send(define, 6, ScanModePage(0x36, {{7, 1}, {9, 3}, {11, 4}, {12, 2}, {13, 1}, {14, 3}})));
  EXPECT_EQ(4, s.scanMode36[0].Data()[11]);
  for (int i = 11; i <= 16; ++i) EXPECT_EQ(0, s.scanMode36[1].Data()[i]) << i;
  EXPECT_EQ(0, s.scanMode36[1].Data()[7]);  // no edge emphasis
  EXPECT_EQ(0, s.scanMode36[1].Data()[9]);
  // Page 0x30: the device never resamples; the driver's copy keeps its bit.
  ASSERT_EQ(0, m.Send(define, 6, ScanModePage(0x30, {{9, 0x08}, {8, 0x04}})));
  EXPECT_EQ(0x08, s.scanMode30[0].Data()[9] & 0x08);
  EXPECT_EQ(0, s.scanMode30[1].Data()[9] & 0x08);
  // Page 0x37 is taken and forgotten; GET SCAN MODE 0x32 answers the page as sent.
  EXPECT_EQ(0, m.Send(define, 6, ScanModePage(0x37)));
  std::vector<uint8_t> got(20, 0xEE);
  const uint8_t get[6] = {0xD5, 0, 0x32, 0, 20, 0};
  ASSERT_EQ(0, m.layer.OnCommand(get, 6, got.data(), 20, kDirRead));
  EXPECT_EQ(ScanModePage(0x32, {{6, 2}}), got);
}

namespace {

struct Device {
  std::shared_ptr<ScannerDevice> device = std::make_shared<ScannerDevice>(*kt_emu::FindProfile("KT-S1"));
  std::unique_ptr<LayerHost> host = LoadLayer(device, L"QelVSSkerin.dll");
  Device() { Ready(*device, *host); }
};

}  // namespace

TEST(SkerinModel, ImprinterAndTablePagesAnsweredByTheLayer) {
  Device d;
  // SET PARAMETER 0x35 of 10 bytes: the device gets its page 0x34, 626 bytes, zero past byte 9.
  const BYTE set35[10] = {0xE5, 0, 0x35, 0, 0, 0, 0, 0, 10, 0};
  std::vector<BYTE> layer = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_EQ(0, d.host->Write(set35, layer.data(), 10).code);
  std::vector<kt_emu::RecordedCommand> e = d.device->Recorder().Entries();
  ASSERT_EQ(1u, e.size());
  EXPECT_EQ(B({0xE5, 0, 0x34, 0, 0, 0, 0, 0x02, 0x72, 0}), e[0].cdb);
  ASSERT_EQ(626u, e[0].dataOut.size());
  EXPECT_EQ(layer, std::vector<BYTE>(e[0].dataOut.begin(), e[0].dataOut.begin() + 10));
  EXPECT_TRUE(std::all_of(e[0].dataOut.begin() + 10, e[0].dataOut.end(), [](BYTE b) { return b == 0; }));
  // A 320-byte page with a print text: GET PARAMETER 0x35 gives bytes 0 to 9 and the text at 223.
  std::vector<BYTE> full(320, 0);
  full[0] = 1;
  std::memcpy(&full[223], "No.[0001]", 9);
  const BYTE set35full[10] = {0xE5, 0, 0x35, 0, 0, 0, 0, 0x01, 0x40, 0};
  ASSERT_EQ(0, d.host->Write(set35full, full.data(), 320).code);
  std::vector<BYTE> back(320, 0xEE);
  const BYTE get35[10] = {0xE4, 0, 0x35, 0, 0, 0, 0, 0x01, 0x40, 0};
  ASSERT_EQ(0, d.host->Read(get35, back.data(), 320).code);
  EXPECT_EQ(full, back);
  // Pages 0x36 and 0x02 are kept only; 0x36 reads back grown to the caller's length.
  d.device->Recorder().Clear();
  const BYTE set36[10] = {0xE5, 0, 0x36, 0, 0, 0, 0, 0, 4, 0}, set02[10] = {0xE5, 0, 0x02, 0, 0, 0, 0, 0, 16, 0};
  std::vector<BYTE> table = {1, 2, 3, 4}, limit(16, 0);
  ASSERT_EQ(0, d.host->Write(set36, table.data(), 4).code);
  ASSERT_EQ(0, d.host->Write(set02, limit.data(), 16).code);
  EXPECT_EQ(0u, d.device->Recorder().Size());
  std::vector<BYTE> got(8, 0xEE);
  const BYTE get36[10] = {0xE4, 0, 0x36, 0, 0, 0, 0, 0, 8, 0};
  ASSERT_EQ(0, d.host->Read(get36, got.data(), 8).code);
  EXPECT_EQ(B({1, 2, 3, 4, 0, 0, 0, 0}), got);
}

namespace {

// A batch whose page 0x30 asks for the code line; `docs` with their code lines.
struct MicrBatch : LayerBatch {
  explicit MicrBatch(const std::vector<kt_emu::DocumentSpec>& docs) : LayerBatch("KT-S1", L"QelVSSkerin.dll", 0, 0) {
    std::vector<BYTE> p30 = ScanModePage(0x30, {{8, 0x04}});
    EXPECT_EQ(host->Write(kDefineScanMode, p30.data(), 20).code, 0);
    // The MICR page, 24 bytes: E-13B, spaces kept.
    std::vector<BYTE> p3a(24, 0);
    p3a[4] = 0x3A, p3a[5] = 18;
    const BYTE define24[6] = {0xD6, 0x10, 0, 0, 24, 0};
    EXPECT_EQ(host->Write(define24, p3a.data(), 24).code, 0);
    // A window across the whole sensor, so that the front lies in it: the code line is in the
    // front image too.
    std::vector<BYTE> w = Window(0, 5100);
    EXPECT_EQ(host->Write(kSetWindow, w.data(), 52).code, 0);
    std::vector<kt_emu::DocumentSpec> hopper = docs;
    for (size_t i = 0; i < hopper.size(); ++i) {
      hopper[i].number = int(i + 1);
    }
    device->LoadHopper(hopper);
  }
  LayerHost::Outcome Read86(uint16_t qualifier, std::vector<BYTE>& out, DWORD length) {
    BYTE cdb[10] = {0x28, 0, 0x86, 0, BYTE(qualifier >> 8), BYTE(qualifier), 0, 0, 0, 0};
    kt_emu::PutBE(&cdb[6], 3, length);
    out.assign(length, 0xEE);
    return host->Read(cdb, out.data(), length);
  }
};

}  // namespace

TEST(SkerinModel, TheCodeLineIsReadFromTheWaveformAfterTheFront) {
  const std::string code = "T021000089T 1234567890U";
  MicrBatch b({micr_samples::Cheque(code), micr_samples::Cheque(code, {5, 0}), micr_samples::Cheque(code, {0, 15})});
  ASSERT_EQ(b.Scan().code, 0);
  for (int doc = 1; doc <= 3; ++doc) {
    SCOPED_TRACE(doc);
    if (doc > 1) {
      ASSERT_EQ(b.host->None(kLoad, 10).code, 0);
    }
    std::vector<BYTE> picture, record;
    ASSERT_TRUE(b.ReadPicture(picture).Ili());
    ASSERT_EQ(0, b.Read86(0, record, 289).code);
    const std::string shown = micr_samples::Shown(code);
    ASSERT_EQ(1, record[0]);
    ASSERT_EQ(shown.size(), size_t(record[4]));
    const std::string text(record.begin() + 5, record.begin() + 5 + record[4]);
    if (doc == 1) {
      EXPECT_EQ(shown, text);
      for (size_t i = 0; i < shown.size(); ++i) EXPECT_GE(record[76 + i], 60) << i;
    } else {
      // A spoilt character (noise, or printed without magnetic ink): the reject mark with a low
      // confidence, never a wrong digit.
      const size_t at = doc == 2 ? 4 : 14;
      std::string want = shown;
      want[at] = '?';
      EXPECT_EQ(want, text);
      EXPECT_LT(record[76 + at], 60);
    }
    // The short form fills bytes 0 to 75 only.
    std::vector<BYTE> shortForm;
    ASSERT_EQ(0, b.Read86(0, shortForm, 76).code);
    EXPECT_EQ(record[4], shortForm[4]);
    // Qualifiers past the record's: nothing, without waiting.
    std::vector<BYTE> none;
    EXPECT_EQ(0, b.Read86(4, none, 8).code);
    EXPECT_EQ(std::vector<BYTE>(8, 0xEE), none);
    // A plane of the waveform, and the read past its end.
    std::vector<BYTE> plane;
    LayerHost::Outcome o = b.Read86(0x82, plane, 0x10000);
    EXPECT_TRUE(o.Ili());
  }
}

// The double-feed data and the MICR waveform dumps under their switches of the layer's "General"
// key: the counter of "WriteDfdLog" advances, "WriteMicrLog" gives the waveform as read and as kept.
TEST(SkerinModel, DoubleFeedAndMicrLogsUnderTheirSwitches) {
  // The layer under a file name of its own has a registry key of its own: no other program's
  // layer reads these switches.
  const std::wstring folder = kt_test::MakeTempDir(L"skerin-dfd");
  const std::wstring dll = folder + L"\\QelVSSkerinDfdLog.dll";
  ASSERT_TRUE(CopyFileW(kt_test::BinPath(L"QelVSSkerin.dll").c_str(), dll.c_str(), FALSE));
  const char* layerKey = "Software\\Brenvik Electronics Inc.\\QelVScan\\QelVSSkerinDfdLog";
  const std::string key = std::string(layerKey) + "\\General";
  char temp[MAX_PATH] = "";
  GetTempPathA(MAX_PATH, temp);
  const std::string file = std::string(temp) + "DfdData_1_0005.dat";
  const std::string micrRead = std::string(temp) + "MicrData0000_0000.dat", micrKept = std::string(temp) + "MicrData_0000.dat";
  for (const std::string& f : {file, micrRead, micrKept}) DeleteFileA(f.c_str());
  kt_test::FreshRegistryKey layerSwitches(HKEY_CURRENT_USER, layerKey);  // gone again on every way out
  HKEY k;
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
  const DWORD five = 5, on = 1;
  RegSetValueExA(k, "WriteDfdLog", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&five), sizeof five);
  RegSetValueExA(k, "WriteMicrLog", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
  // The layer's trace too: the KT-S1 hands its sides on window by window, with no page messages of
  // its own per window.
  HKEY layer;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, layerKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &layer, nullptr));
  RegSetValueExA(layer, "WriteLog", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
  RegCloseKey(layer);
  const std::string trace = std::string(temp) + "QelVSSkerinDfdLog.log";
  DeleteFileA(trace.c_str());
  {
    auto device = std::make_shared<ScannerDevice>(*kt_emu::FindProfile("KT-S1"));
    kt_emu::LayerHost host(device);
    std::string error;
    ASSERT_TRUE(host.Load(dll, &error)) << error;
    Ready(*device, host);
    std::vector<BYTE> w = Window(0, 2400), page = ScanModePage(0x32, {{6, 2}, {10, 0x40}});  // both sides
    std::vector<BYTE> micr = ScanModePage(0x30, {{8, 0x04}});  // the MICR waveform
    kt_emu::PutBE(&page[12], 2, 1);
    ASSERT_EQ(host.Write(kSetWindow, w.data(), 52).code, 0);
    ASSERT_EQ(host.Write(kDefineScanMode, page.data(), 20).code, 0);
    ASSERT_EQ(host.Write(kDefineScanMode, micr.data(), 20).code, 0);
    device->LoadHopper(std::vector<kt_emu::DocumentSpec>(1));
    const BYTE scan[6] = {0x1B, 0, 0, 0, 1, 0}, ids[1] = {0};
    ASSERT_EQ(host.Write(scan, ids, 1).code, 0);
    std::vector<BYTE> buffer(kMaxTransfer);
    BYTE read[10] = {0x28, 0, 0, 0, 0, 0, 0x01, 0, 0, 0};
    while (host.Read(read, buffer.data(), kMaxTransfer).code == 0) {
    }
    host.destroyVirtualScan();
  }
  DWORD value = 0, size = sizeof value;
  RegGetValueA(k, nullptr, "WriteDfdLog", RRF_RT_REG_DWORD, nullptr, &value, &size);
  RegCloseKey(k);
  EXPECT_EQ(6u, value);
  WIN32_FILE_ATTRIBUTE_DATA a{};
  ASSERT_TRUE(GetFileAttributesExA(file.c_str(), GetFileExInfoStandard, &a));
  EXPECT_EQ(4096u, a.nFileSizeLow);
  // The waveform of the first document, as read (4-byte samples) and as kept: the same bytes.
  std::vector<BYTE> read, kept;
  ASSERT_TRUE(kt_emu::ReadFileBytes(micrRead, read));
  ASSERT_TRUE(kt_emu::ReadFileBytes(micrKept, kept));
  EXPECT_GT(read.size(), 1000u);
  EXPECT_EQ(read.size() % 4, 0u);
  EXPECT_EQ(read, kept);
  std::vector<BYTE> log;
  ASSERT_TRUE(kt_emu::ReadFileBytes(trace, log));
  const std::string text(log.begin(), log.end());
  EXPECT_NE(text.find("QEL_MSG_DOC_DONE"), std::string::npos);
  EXPECT_EQ(text.find("QEL_MSG_NEXT_INFORMATION"), std::string::npos);
  for (const std::string& f : {file, micrRead, micrKept, trace}) DeleteFileA(f.c_str());
  kt_test::RemoveTree(folder);
}
