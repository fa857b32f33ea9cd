// The commands a scan sends the emulated KT-70 from its start to the first window's RESCAN, for a
// table of settings, compared with the bytes written here; and the per-window steps after it.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "image.h"
#include "driver_values.h"
#include "e13b.h"
#include "osprin_fix_values.h"
#include "osprin_scan.h"
#include "vdx_message.h"
#include "scan_pipeline.h"
#include "scan_fixture.h"
#include "text_convert.h"

namespace {

class BatchSequence : public ScanFixture {
 protected:
  void SetUp() override {
    ScanFixture::SetUp();
    Probe("KT-70");
  }
  // Scans the hopper through the model's steps; the pages' widths and the final read result.
  int Scan(std::vector<std::string>* pages = nullptr, std::vector<std::string>* codeLines = nullptr) {
    VdxOsprinScanThread thread(driver);
    return RunBatch(thread, [&](VdxScanPipeline& pipeline, const CImage& page) {
      if (pages) pages->push_back(std::to_string(page.GetWidth()) + "x" + std::to_string(page.GetHeight()));
      char text[128] = {0};
      int32_t code = 0;
      if (codeLines) codeLines->push_back(pipeline.GetFinalPageInformation(133, text, &code) ? text : "");
    });
  }
  // The recorded commands as "CDB|data" from the scan's MODE SELECT to the first RESCAN.
  std::vector<std::string> StartCommands() {
    std::vector<std::string> lines;
    bool started = false;
    for (const kt_emu::RecordedCommand& c : device->Recorder().Entries()) {
      if (c.Opcode() == 0x15) started = true;
      if (!started) continue;
      std::string data = Hex(c.dataOut);
      if (c.Opcode() == 0xD6 && c.dataOut.size() > 4 && c.dataOut[4] == 0x37) data = "time";
      lines.push_back(Hex(c.cdb) + (c.direction == kt_emu::Direction::In ? "<" + std::to_string(c.length) : "|" + data));
      if (c.Opcode() == 0xC3) break;
    }
    return lines;
  }
};

// A 4-bit BMP, white.
std::vector<uint8_t> Bmp4(int width, int height) {
  const size_t row = (size_t(width) * 4 + 31) / 32 * 4, pixels = 14 + 40 + 64;
  std::vector<uint8_t> f(pixels + row * size_t(height), 0xFF);
  auto le = [&](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) f[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  le(0, 0x4D42, 2), le(2, uint32_t(f.size()), 4), le(6, 0, 4), le(10, uint32_t(pixels), 4);
  le(14, 40, 4), le(18, uint32_t(width), 4), le(22, uint32_t(height), 4), le(26, 1, 2), le(28, 4, 2);
  le(30, 0, 4), le(34, uint32_t(row * size_t(height)), 4), le(38, 3780, 4), le(42, 3780, 4), le(46, 16, 4), le(50, 0, 4);
  for (uint32_t i = 0; i < 16; ++i) le(54 + 4 * i, i * 0x111111u, 4);
  return f;
}

// `size` bytes, zero but for the runs given at their offsets, as hex.
std::string Bytes(size_t size, std::initializer_list<std::pair<size_t, std::vector<uint8_t>>> runs) {
  std::vector<uint8_t> v(size, 0);
  for (const auto& r : runs)
    for (size_t i = 0; i < r.second.size(); ++i) v[r.first + i] = r.second[i];
  return Hex(v);
}

// SET WINDOW: the 8-byte header and one 44-byte descriptor, areas in 1/1200 inch.
std::string SetWindow(uint8_t id, int32_t x, int32_t y, int32_t width, int32_t length, uint8_t brightness,
                      uint8_t threshold, uint8_t contrast, uint8_t composition, bool gamma) {
  auto be32 = [](int32_t v) {
    const uint32_t u = uint32_t(v);
    return std::vector<uint8_t>{uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)};
  };
  return "24000000000000003400|" +
         Bytes(52, {{7, {0x2C}}, {8, {id, 0, 0, 200, 0, 200}}, {14, be32(x)}, {18, be32(y)}, {22, be32(width)},
                    {26, be32(length)}, {30, {brightness, threshold, contrast, composition, 8}}, {50, {uint8_t(gamma ? 8 : 0)}}});
}

// A 20-byte DEFINE SCAN MODE page: header, page code, length 0x0E, the bytes from offset 6.
std::string Page(uint8_t code, std::vector<uint8_t> from6) {
  return "D60000001400|" + Bytes(20, {{4, {code, 0x0E}}, {6, from6}});
}

// The imprinter's text layer: on or off, the counter step text.
std::string TextLayer(bool on, const char* step) {
  std::vector<uint8_t> stepBytes(step, step + std::strlen(step));
  return "E5003500000000014000|" + Bytes(320, {{0, {uint8_t(on ? 1 : 0), 0, 96, 0, 96}}, {12, {3}}, {13, stepBytes},
                                              {45, {4}}, {79, {3}}, {112, {4}}});
}

std::string Identity() {
  std::vector<uint8_t> v(256);
  for (int i = 0; i < 256; ++i) v[size_t(i)] = uint8_t(i);
  return Hex(v);
}

}  // namespace

// From the scan's MODE SELECT to the first window's RESCAN. The device always scans 8-bit grey
// or colour (bi-level pages are made by the driver); both batch windows span the union of the
// windows, 234/1200 inch (the margin at 200 dpi) above and below; the first window's own SET
// WINDOW is the front window, a document's height at the far end of the sensor.
TEST_F(BatchSequence, GoldenStartForATableOfSettings) {
  const std::string units = "151000000C00|000000000306000004B00000";
  const std::string load = "31010000000000000000|", keys = "28008400000000000800<8", cartridge = "28009600000000001000<16";
  const std::string bitmapOff = "E5003600100000001600|" + Bytes(22, {});
  const uint16_t gammaQualifiers[] = {0x8200, 0xC200, 0x9000, 0xD000, 0x8800, 0xC800, 0x8400, 0xC400, 0xD100};
  std::vector<std::string> gammaTables;
  for (uint16_t q : gammaQualifiers) {
    char cdb[32];
    std::snprintf(cdb, sizeof cdb, "2A000300%04X00010000|", unsigned(q));
    gammaTables.push_back(cdb + Identity());
  }
  struct Case {
    const char* name;
    bool duplex;
    int mode;  // 16 bi-level, 4 grey, 8 colour
    bool imprint, gamma;
    std::vector<std::string> expected;
  } cases[] = {
      {"duplex bi-level", true, 16, false, false,
       {units, load, keys, SetWindow(0, 0, -234, 5100, 7668, 0, 0, 0, 2, false),
        SetWindow(1, 0, -234, 5100, 7668, 100, 128, 0, 2, false), Page(0x32, {2, 1, 0, 0, 0x40}),
        Page(0x36, {0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 1}), Page(0x30, {0, 0, 0, 0x18}), bitmapOff, TextLayer(false, ""),
        "1B0000000200|0001", SetWindow(2, 1800, 0, 3300, 7200, 0, 128, 0, 2, false),
        Page(0xB6, {0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0}), "C30000000100|00"}},
      {"simplex grey", false, 4, false, false,
       {units, load, keys, SetWindow(0, 0, -234, 5100, 7668, 0, 0, 0, 2, false), Page(0x32, {0, 1, 0, 0, 0x40}),
        Page(0x36, {0, 2}), Page(0x30, {0, 0, 0, 0x18}), bitmapOff, TextLayer(false, ""), "1B0000000100|00",
        SetWindow(2, 1800, 0, 3300, 7200, 100, 128, 128, 2, false), Page(0xB6, {0, 2}), "C30000000100|00"}},
      {"duplex colour, imprint and gamma", true, 8, true, true,
       [&] {
         std::vector<std::string> v = {units, cartridge, load, keys,
                                       SetWindow(0, 0, -234, 5100, 7668, 0, 0, 0, 5, true),
                                       SetWindow(1, 0, -234, 5100, 7668, 128, 128, 128, 5, true),
                                       Page(0x32, {2, 1, 0, 0, 0x40}), Page(0x36, {0, 2}), "D60000001400|time",
                                       Page(0x30, {1, 0, 0, 0x18}), TextLayer(true, "1"), "E4003500000000014000<320"};
         v.insert(v.end(), gammaTables.begin(), gammaTables.end());
         for (const char* s : {"1B0000000200|0001"}) v.push_back(s);
         v.push_back(SetWindow(2, 1800, 0, 3300, 7200, 100, 128, 128, 5, true));
         v.push_back(Page(0xB6, {0, 2}));
         v.push_back("C30000000100|00");
         return v;
       }()},
  };
  for (const Case& c : cases) {
    SetMember("bDuplex", c.duplex);
    ASSERT_EQ(driver->ParSet(22, c.mode), 0);
    ASSERT_EQ(driver->ParSet(60, c.imprint), 0);
    ASSERT_EQ(driver->ParSet(59, c.gamma), 0);
    ASSERT_EQ(driver->ParSet(5, 100), 0);
    Load(1);
    EXPECT_EQ(Scan(), 6) << c.name;
    EXPECT_EQ(StartCommands(), c.expected) << c.name;
  }
}

// Per window: the window sent again and RESCAN (0 front, 1 back), the results after the window's
// data (the code line and its waveform, then the thickness), and after a document's last window
// DISCARD 0 and, duplex, 1. The code line reaches the page as the device printed it.
TEST_F(BatchSequence, EveryWindowIsRescannedAndEveryDocumentDiscardedWithItsCodeLine) {
  ASSERT_EQ(driver->ParSet(131, 1), 0);  // code lines
  ASSERT_EQ(driver->ParSet(172, 2), 0);  // two documents of the three
  ASSERT_EQ(driver->ParSet(3, 1), 0);    // "Duplex": both sides
  Load(3);
  std::vector<std::string> pages, codeLines;
  EXPECT_EQ(Scan(&pages, &codeLines), 6);
  // Upright pages of the whole cheque (6 by 2.75 inches at 200 dpi); the fronts' code lines.
  EXPECT_EQ(pages, (std::vector<std::string>{"1200x550", "1200x550", "1200x550", "1200x550"}));
  ASSERT_EQ(codeLines.size(), 4u);
  EXPECT_EQ(codeLines[0], kt_emu::E13BReportedText(kt_emu::DefaultCodeLine(1)));
  EXPECT_EQ(codeLines[2], kt_emu::E13BReportedText(kt_emu::DefaultCodeLine(2)));
  std::vector<std::string> steps;
  bool started = false;
  for (const kt_emu::RecordedCommand& c : device->Recorder().Entries()) {
    if (c.Opcode() == 0x1B) started = true;
    if (!started) continue;
    const std::string cdb = Hex(c.cdb);
    if (c.Opcode() == 0x24) steps.push_back("window " + std::to_string(c.dataOut[8]));
    if (c.Opcode() == 0xC3) steps.push_back("rescan " + std::to_string(c.dataOut[0]));
    if (c.Opcode() == 0xC4) steps.push_back("discard " + std::to_string(c.dataOut[0]));
    if (cdb == "28008600000300012100") steps.push_back("code line");
    if (cdb == "28008600008001000000") steps.push_back("waveform");
    if (cdb == "28009900000000001000") steps.push_back("thickness");
    if (c.Opcode() == 0x1B) steps.push_back("scan");
  }
  const std::vector<std::string> window1 = {"window 2", "rescan 0", "code line", "waveform", "thickness"};
  const std::vector<std::string> windowM1 = {"window 3", "rescan 1", "code line", "waveform", "thickness"};
  std::vector<std::string> expected = {"scan"};
  for (int document = 0; document < 2; ++document) {
    expected.insert(expected.end(), window1.begin(), window1.end());
    expected.insert(expected.end(), windowM1.begin(), windowM1.end());
    expected.push_back("discard 0");
    expected.push_back("discard 1");
  }
  EXPECT_EQ(steps, expected);
  // One SCAN for the batch: the scan-mode page lets the device take two documents.
  std::vector<uint8_t> mode = device->ScanModePage(0x32);
  ASSERT_EQ(mode.size(), 20u);
  EXPECT_EQ(mode[13], 2);
  EXPECT_EQ(device->HopperCount(), 1u);
}

TEST(FixValues, BinarisationLevelByFormulaAndByTable) {
  const struct {
    int32_t brightness;
    bool table;
    int32_t level;
  } cases[] = {{0, false, 215}, {128, false, 120}, {255, false, 32}, {64, false, 167},
               {0, true, 207},  {1, true, 207},    {64, true, 156},   {127, true, 106},
               {128, true, 105}, {192, true, 70},  {255, true, 35}};
  for (const auto& c : cases) EXPECT_EQ(VdxBinarizeLevel(c.brightness, c.table), c.level) << c.brightness << " " << c.table;
}

namespace {
std::vector<std::pair<int32_t, std::string>> g_fixValues;
void Collect(void*, CVdxMessage* m) {
  std::string v;
  if (auto* l = dynamic_cast<CVdxMessageValLong*>(m)) v = std::to_string(l->GetValue());
  if (auto* b = dynamic_cast<CVdxMessageBuffer*>(m)) v = std::to_string(b->GetSize()) + " bytes";
  if (auto* s = dynamic_cast<CVdxMessageStr*>(m)) v = "\"" + std::string(static_cast<const char*>(s->GetText())) + "\"";
  g_fixValues.push_back({dynamic_cast<CVdxVal*>(m) ? dynamic_cast<CVdxVal*>(m)->GetId() : -1, v});
  delete m;
}
std::string ValueOf(int32_t id) {
  std::string last = "none";
  for (const auto& v : g_fixValues)
    if (v.first == id) last = v.second;
  return last;
}
}  // namespace

// The page-assembly values of a bi-level front window and of the back window: binarised with the
// level of the manual brightness, turned a quarter each way, the window record, the size
// detection's slice level, and the add-on switch for the back only.
TEST_F(BatchSequence, PageAssemblyValuesOfAFrontAndABackWindow) {
  for (bool back : {false, true}) {
    g_fixValues.clear();
    const int32_t window = back ? -1 : 1;
    VdxTagBaseC* automatic = driver->FindTagByMemberName("bBrightnessAuto");
    ASSERT_NE(automatic, nullptr);
    automatic->WindowSetLong(0, window, 0);
    VdxOsprinFixForwardParm(driver, window, back, &Collect, nullptr);
    SCOPED_TRACE(window);
    EXPECT_EQ(ValueOf(20), "8");
    EXPECT_EQ(ValueOf(1004), "1");
    EXPECT_EQ(ValueOf(1026), std::to_string(VdxBinarizeLevel(VdxWindowMember(driver, "nBrightnessManual", window), false)));
    EXPECT_EQ(ValueOf(1011), back ? "-90" : "90");
    EXPECT_EQ(ValueOf(1025), "40 bytes");
    EXPECT_EQ(ValueOf(1043), "45");  // bi-level: the registry's default slice
    EXPECT_EQ(ValueOf(1044), back ? "5" : "6");
    EXPECT_EQ(ValueOf(61), back ? "0" : "none");
    EXPECT_EQ(ValueOf(1036), "2000");
  }
}

// The device window: a union reaches a margin above and below (negative Y); with automatic size
// it is the whole path; deskew widens a single window by the margin on each side, within the path.
TEST_F(BatchSequence, DeviceWindowAreas) {
  VdxOsprinScanThread thread(driver);
  auto area = [&](int32_t w, bool u) {
    VdxRect r = thread.GetSetWindowArea(w, u);
    return std::vector<int32_t>{r.x, r.y, r.width, r.length};
  };
  VdxTagBaseC* autoSize = driver->FindTagByMemberName("bAutoSize");
  VdxTagBaseC* deskew = driver->FindTagByMemberName("bDeskewByImage");
  ASSERT_TRUE(autoSize && deskew);
  EXPECT_EQ(area(1, true), (std::vector<int32_t>{0, -234, 5100, 7200 + 468}));
  EXPECT_EQ(area(1, false), (std::vector<int32_t>{1800, 0, 3300, 7200}));
  EXPECT_EQ(area(-1, false), (std::vector<int32_t>{0, 0, 3300, 7200}));
  // In pixels at the window's resolution.
  VdxRect pixels = thread.GetImageArea(-1);
  EXPECT_EQ(pixels.width, 550);
  EXPECT_EQ(pixels.length, 1200);
  deskew->WindowSetLong(1, 1, 0);
  EXPECT_EQ(deskew->WindowGetLong(1, 0), 1);
  EXPECT_EQ(area(1, false), (std::vector<int32_t>{1800 - 234, -234, 3300 + 234, 7200 + 468}));
  EXPECT_EQ(area(-1, true), (std::vector<int32_t>{0, -234, 5100, 7200 + 468}));  // widened, within the path
  deskew->WindowSetLong(0, 1, 0);
  autoSize->WindowSetLong(1, 1, 0);
  EXPECT_EQ(area(1, true), (std::vector<int32_t>{0, -234, 5100, 10800 + 468}));
  EXPECT_EQ(area(-1, true), (std::vector<int32_t>{0, -234, 5100, 10800 + 468}));
}

// The imprinter: a text with a counter goes on from the counter the device holds; a bitmap that
// is not 12 pixels wide fails the batch with 5, one that is not bi-level with 4.
TEST_F(BatchSequence, ImprinterCounterAndBitmapChecks) {
  kt_emu::DeviceState state = device->State();
  const char held[] = "NO [000042]";
  std::memcpy(&state.layer[223], held, sizeof held - 1);
  device->SetState(state);
  ASSERT_EQ(driver->ParSet(60, 1), 0);
  SetMember("bImpStr", 1);
  VdxTagBaseC* text = driver->FindTagByMemberName("strImprint");
  ASSERT_NE(text, nullptr);
  text->SetAscii("NO <C6>");
  Load(1);
  EXPECT_EQ(Scan(), 6);
  std::vector<std::string> imprinter;
  for (const kt_emu::RecordedCommand& c : device->Recorder().Entries()) {
    if (c.Opcode() == 0xE4) imprinter.push_back("get");
    if (c.Opcode() == 0xE5 && c.cdb[2] == 0x35)
      imprinter.push_back("set " + std::string(reinterpret_cast<const char*>(&c.dataOut[223])));
  }
  EXPECT_EQ(imprinter, (std::vector<std::string>{"get", "set NO [000042]", "get"}));

  const std::wstring dir = kt_test::MakeTempDir(L"imprint-bmp");
  folders.push_back(dir);
  const std::string folderA = kt_test::Narrow(dir);
  // The file is checked when it is named; these change it afterwards, before the batch.
  const std::vector<uint8_t> good = kt_emu::WriteBmp1(12, 20, std::vector<uint8_t>(2 * 20, 0x80), 96);
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    int result;
  } bitmaps[] = {
      {"good", good, 6},
      {"13 wide", kt_emu::WriteBmp1(13, 20, std::vector<uint8_t>(2 * 20, 0), 96), 5},
      {"385 high", kt_emu::WriteBmp1(12, 385, std::vector<uint8_t>(2 * 385, 0), 96), 5},
      {"grey", kt_emu::WriteBmp(kt_emu::Raster(12, 20, 1, 255)), 4},
      {"4-bit", Bmp4(12, 20), 4},
      {"gone", {}, 4},
  };
  SetMember("bImpBmp", 1);
  const std::string path = folderA + "\\imprint.bmp";
  for (const auto& b : bitmaps) {
    ASSERT_TRUE(kt_emu::WriteFileBytes(path, good));
    ASSERT_EQ(driver->ParSet(175, reinterpret_cast<intptr_t>(path.c_str())), 0) << b.name;
    if (b.file.empty()) DeleteFileA(path.c_str());
    else ASSERT_TRUE(kt_emu::WriteFileBytes(path, b.file));
    Load(1);
    EXPECT_EQ(Scan(), b.result) << b.name;
    if (b.result == 6) {  // the layer: its header, then each row in 2 bytes, a black pixel a 1 bit
      std::vector<kt_emu::RecordedCommand> sent = device->Recorder().WithOpcode(0xE5);
      ASSERT_FALSE(sent.empty());
      EXPECT_EQ(Hex(sent[0].cdb), "E5003600100000003E00");
      std::string expected = "01006000600000000000" "0C0014" "00000000" "000C0014" "00";
      for (int row = 0; row < 20; ++row) expected += "8080";  // pixels 0 and 8
      EXPECT_EQ(Hex(sent[0].dataOut), expected);
    }
    EXPECT_EQ(device->Recorder().WithOpcode(0x1B).empty(), b.result != 6) << b.name;  // fed only when sent
  }
}

// A 12 x 384 bitmap gives the same layer whether its palette lists white or black first: a black
// pixel is a 1 bit, the leftmost in the most significant bit, the top row first.
TEST_F(BatchSequence, ImprinterBitmapBitsWhateverThePaletteOrder) {
  const std::wstring dir = kt_test::MakeTempDir(L"imprint-palette");
  folders.push_back(dir);
  const std::string path = kt_test::Narrow(dir) + "\\imprint.bmp";
  std::vector<uint8_t> packed(2 * 384, 0), expected;
  for (int y = 0; y < 384; ++y) {
    packed[2 * y] = uint8_t(y);  // black pixels: the row number in the first 8, pixel 11 on odd rows
    packed[2 * y + 1] = uint8_t(y & 1 ? 0x10 : 0);
  }
  const std::vector<uint8_t> whiteFirst = kt_emu::WriteBmp1(12, 384, packed, 96);
  std::vector<uint8_t> blackFirst = whiteFirst;  // the palette swapped and every bit turned
  for (int i = 0; i < 4; ++i) std::swap(blackFirst[54 + i], blackFirst[58 + i]);
  for (size_t i = 62; i < blackFirst.size(); ++i) blackFirst[i] = uint8_t(~blackFirst[i]);
  ASSERT_EQ(driver->ParSet(60, 1), 0);
  ASSERT_EQ(driver->ParSet(65, 12), 0);  // the Y offset, in both layers
  SetMember("bImpBmp", 1);
  for (const auto& file : {whiteFirst, blackFirst}) {
    ASSERT_TRUE(kt_emu::WriteFileBytes(path, file));
    ASSERT_EQ(driver->ParSet(175, reinterpret_cast<intptr_t>(path.c_str())), 0);
    Load(1);
    EXPECT_EQ(Scan(), 6);
    std::vector<kt_emu::RecordedCommand> sent = device->Recorder().WithOpcode(0xE5);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(Hex(sent[0].cdb), "E5003600100000031600");  // 22 + 2 x 384 bytes
    EXPECT_EQ(Hex(sent[0].dataOut), "0100600060" "0000" "000C" "000C0180" "00000000" "000C0180" "00" + Hex(packed));
  }
}

// The imprint text "No.<C6> <DMY>": the text layer the driver writes (byte for byte), what the
// device prints on each document as the pages' imprinted string (the counter by its step), and
// the next batch going on from the counter the device holds.
TEST_F(BatchSequence, ImprintTextCountsOnThroughTheDevice) {
  device->SetClock(std::make_shared<kt_emu::ManualClock>(850467903000ull));  // 13 December 2026, 09:05:03
  ASSERT_EQ(driver->ParSet(60, 1), 0);
  ASSERT_EQ(driver->ParSet(65, 12), 0);   // Y offset
  ASSERT_EQ(driver->ParSet(68, 1), 0);    // character rotation
  ASSERT_EQ(driver->ParSet(222, 1), 0);   // Y offset from the other edge
  ASSERT_EQ(driver->ParSet(66, 1), 0);    // small font
  SetMember("bImpStr", 1);
  driver->FindTagByMemberName("strImprint")->SetAscii("No.<C6> <DMY>");
  driver->FindTagByMemberName("strImpCounterStart")->SetAscii("7");
  driver->FindTagByMemberName("strImpCounterStep")->SetAscii("2");
  auto imprinted = [&](int documents) {
    Load(documents);
    std::vector<std::string> texts;
    VdxOsprinScanThread thread(driver);
    EXPECT_EQ(RunBatch(thread, [&](VdxScanPipeline& pipeline, const CImage&) {
                char text[128] = {0};
                int32_t code = 0;
                texts.push_back(pipeline.GetFinalPageInformation(256, text, &code) ? text : "(none)");
              }), 6);
    return texts;
  };
  auto layers = [&] {
    std::vector<std::string> sent;
    for (const kt_emu::RecordedCommand& c : device->Recorder().Entries())
      if (c.Opcode() == 0xE5 && c.cdb[2] == 0x35) sent.push_back(Hex(c.dataOut));
    return sent;
  };
  auto layer = [](const char* string) {
    std::vector<uint8_t> text(string, string + std::strlen(string));
    return Bytes(320, {{0, {1, 0, 96, 0, 96, 0, 0, 0, 12, 0x41, 1, 0, 3, '2'}}, {45, {4}}, {79, {3}}, {112, {4}},
                       {223, text}});
  };
  EXPECT_EQ(imprinted(3), (std::vector<std::string>{"No.000007 13/12/2026", "No.000009 13/12/2026",
                                                    "No.000011 13/12/2026"}));
  EXPECT_EQ(layers(), (std::vector<std::string>{layer("No.[000007] \\DMY")}));
  // The next batch reads the device's counter back; the driver's start text no longer counts.
  EXPECT_EQ(imprinted(1), (std::vector<std::string>{"No.000013 13/12/2026"}));
  EXPECT_EQ(layers(), (std::vector<std::string>{layer("No.[000013] \\DMY")}));
  const kt_emu::DeviceState state = device->State();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&state.layer[223])), "No.[000015] \\DMY");
}

// With the text layer in use and no bitmap, the image-process version of the scanner also gets
// the bitmap layer switched off first; the other version only gets the text layer.
TEST_F(BatchSequence, AnUnusedBitmapLayerIsSwitchedOffForTheImageProcessVersion) {
  ASSERT_EQ(driver->ParSet(60, 1), 0);
  SetMember("bImpStr", 1);
  SetMember("bImpBmp", 0);
  std::vector<std::string> sent[2];
  for (int version : {0, 1}) {
    driver->SetCapability("bImageProcesVer", version);
    Load(1);
    EXPECT_EQ(Scan(), 6) << version;
    for (const std::string& line : StartCommands())
      if (line.compare(0, 4, "E500") == 0 || line.compare(0, 4, "E400") == 0) sent[version].push_back(line);
  }
  driver->SetCapability("bImageProcesVer", 0);
  ASSERT_EQ(sent[0].size(), 2u);  // the text layer and its read-back
  EXPECT_EQ(sent[0][0].compare(0, 21, "E5003500000000014000|"), 0);
  sent[0].insert(sent[0].begin(), "E5003600100000001600|" + Bytes(22, {}));
  EXPECT_EQ(sent[1], sent[0]);
}

// With UV in front window 1 (a KT-S1): the window's normal picture is rescanned and read away
// first, then the UV picture is rescanned; each document ends with three DISCARDs.
TEST_F(BatchSequence, UvWindowCycle) {
  std::shared_ptr<kt_emu::ScannerDevice> s1;
  ASSERT_EQ(VdxProbeCore(NewDevice("KT-S1", &s1)), 0);
  device = s1;
  driver = GetDriver();
  VdxTagBaseC* uv = driver->FindTagByMemberName("bUV");
  ASSERT_NE(uv, nullptr);
  uv->WindowSetLong(1, 1, 0);
  ASSERT_EQ(uv->WindowGetLong(1, 0), 1);
  ASSERT_EQ(driver->ParSet(59, 1), 0);  // gamma: the UV table goes out once more after the nine
  ASSERT_EQ(driver->ParSet(3, 1), 0);   // "Duplex": both sides
  Load(1);
  std::vector<std::string> pages;
  EXPECT_EQ(Scan(&pages), 6);
  EXPECT_EQ(pages.size(), 2u);
  std::vector<std::string> steps;
  for (const kt_emu::RecordedCommand& c : device->Recorder().Entries()) {
    if (c.Opcode() == 0x24 && c.dataOut[8] >= 2) steps.push_back("window " + std::to_string(c.dataOut[8]));
    if (c.Opcode() == 0xD6 && c.dataOut[4] == 0xB6) steps.push_back("filter");
    if (c.Opcode() == 0xC3) steps.push_back("rescan " + std::to_string(c.dataOut[0]));
    if (c.Opcode() == 0xC4) steps.push_back("discard " + std::to_string(c.dataOut[0]));
    if (Hex(c.cdb) == "28000000000010000000") steps.push_back("read away");
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"window 2", "filter", "rescan 0", "read away", "window 4", "filter",
                                             "rescan 2", "window 3", "filter", "rescan 1", "discard 0", "discard 1",
                                             "discard 2",
                                             // the next document's rescan meets the empty hopper
                                             "window 2", "filter", "rescan 0"}));
  std::vector<uint16_t> qualifiers;
  for (const kt_emu::RecordedCommand& c : device->Recorder().WithOpcode(0x2A, 0x03))
    qualifiers.push_back(uint16_t(c.cdb[4] << 8 | c.cdb[5]));
  EXPECT_EQ(qualifiers, (std::vector<uint16_t>{0x8200, 0xC200, 0x9000, 0xD000, 0x8800, 0xC800, 0x8400, 0xC400, 0xD100,
                                               0xD100}));
}
// A colour page: red, green and blue of a pixel together; over the page the cheque's light blue
// tint shows (red below green below blue).
TEST_F(BatchSequence, ColourPagesComeInPixelOrder) {
  ASSERT_EQ(driver->ParSet(22, 8), 0);
  Load(1);
  VdxOsprinScanThread thread(driver);
  VdxScanPipeline pipeline(driver);
  pipeline.SetScanSource(&thread);
  ASSERT_NE(nullptr, pipeline.StartScan());
  CImage page;
  ASSERT_EQ(pipeline.ReadPage(&page), 0);
  EXPECT_EQ(page.GetOrder(), 0u);
  ASSERT_GE(page.GetSync(), 3 * page.GetWidth());
  const uint8_t* p = static_cast<const uint8_t*>(page.GetImage());
  uint64_t sum[3] = {0, 0, 0};
  for (int32_t y = 0; y < page.GetHeight(); ++y)
    for (int32_t x = 0; x < page.GetWidth(); ++x)
      for (int c = 0; c < 3; ++c) sum[c] += p[size_t(y) * page.GetSync() + 3 * size_t(x) + c];
  EXPECT_TRUE(sum[0] < sum[1] && sum[1] < sum[2]) << sum[0] << " " << sum[1] << " " << sum[2];
  while (pipeline.ReadPage(&page) == 0) {
  }
}

// A window whose read fails before any data: no results are read for it and its document is not
// discarded; the batch ends with the device's error.
TEST_F(BatchSequence, AWindowWithoutDataReadsNoResults) {
  ASSERT_EQ(driver->ParSet(131, 1), 0);
  Load(2);
  device->InjectSenseOnOpcode(0x28, kt_emu::Sense::Make(kt_emu::kHardwareError, 0x44, 0x00), 1, 0x00);
  const int result = Scan();
  EXPECT_NE(result, 0);
  EXPECT_NE(result, 6);
  EXPECT_TRUE(device->Recorder().WithOpcode(0x28, 0x86).empty());
  EXPECT_TRUE(device->Recorder().WithOpcode(0x28, 0x99).empty());
  EXPECT_TRUE(device->Recorder().WithOpcode(0xC4).empty());
}

// Scanning side "Simplex" (parameter 3 at 0, the default): the device still scans both sides, and
// the back pages are dropped; "Duplex" (1) gives every page. The same on every model.
TEST_F(BatchSequence, SimplexDropsTheBackPagesOnEveryModel) {
  for (const char* model : {"KT-40", "KT-70", "KT-S1"}) {
    ASSERT_EQ(VdxProbeCore(NewDevice(model, &device)), 0);
    driver = GetDriver();
    for (int side : {-1, 0, 1}) {
      SCOPED_TRACE(std::string(model) + " side " + std::to_string(side));
      if (side >= 0) {
        ASSERT_EQ(driver->ParSet(3, side), 0);
      }
      Load(2);
      std::vector<std::string> pages;
      EXPECT_EQ(Scan(&pages), 6);
      EXPECT_EQ(pages.size(), side == 1 ? 4u : 2u);
    }
  }
}

namespace {
std::vector<std::vector<int32_t>> g_warnings;
void __stdcall ScanCallback(uint32_t reason, int32_t value, int32_t status) {
  if (reason == 10) g_warnings.push_back({value, status});
}
}  // namespace

// With the imprinter on, a cartridge that warns is reported once at the start of the scan
// (reason 10, the ink left and the warning bits); without warnings nothing is reported.
TEST_F(BatchSequence, ImprinterCartridgeWarningAtTheStart) {
  ASSERT_EQ(driver->ParSet(60, 1), 0);
  ASSERT_EQ(driver->ParSet(269, reinterpret_cast<intptr_t>(&ScanCallback)), 0);
  for (uint8_t warning : {0, 3}) {
    kt_emu::DeviceState state = device->State();
    state.cartridge[2] = warning;
    state.cartridge[10] = 7;
    device->SetState(state);
    g_warnings.clear();
    Load(1);
    EXPECT_EQ(Scan(), 6);
    const std::vector<std::vector<int32_t>> expected = warning ? std::vector<std::vector<int32_t>>{{7, 3}}
                                                               : std::vector<std::vector<int32_t>>{};
    EXPECT_EQ(g_warnings, expected);
  }
  driver->ParSet(269, 0);
}
