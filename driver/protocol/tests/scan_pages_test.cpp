// The pages a scan sends, built from parameter settings and sent to the emulator, whose recorder
// holds the bytes; the result pages read back and their checks against malformed pages.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "inprocess_driver.h"
#include "device_commands.h"
#include "scan_pages.h"

namespace {

// Compares the pages and data blocks of a scan, byte for byte, with layouts written out by hand.
// Tests with the fixture probe a KT-70, send a page through the driver and look at the CDB and
// data the emulator recorded; the others call the builders and parsers directly. Result parsers
// take the number of bytes that arrived and answer 0, or 27 for a page that does not hold
// together. A layout change therefore needs the same change in the expected bytes here.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> v;
  for (int x : values) v.push_back(uint8_t(x));
  return v;
}

// 20 bytes of a scan-mode page: header, page code, 0x0E, then the given bytes from offset 6.
std::vector<uint8_t> Page20(uint8_t code, std::initializer_list<int> from6) {
  // 0x0E is 14, the number of bytes after these first six, which makes the 20 of the whole page.
  std::vector<uint8_t> v = {0, 0, 0, 0, code, 0x0E};
  for (int x : from6) v.push_back(uint8_t(x));
  // Bytes not given become 0. A list of more than 14 values would be cut without notice.
  v.resize(20, 0);
  return v;
}

class ScanPages : public InProcessDriver {
 protected:
  void SetUp() override {
    InProcessDriver::SetUp();
    ASSERT_EQ(VdxProbeCore(NewDevice("KT-70", &device)), 0);
    driver = GetDriver();
    device->Recorder().Clear();
  }
  // Sends a page and answers the recorded CDB and data.
  std::pair<std::vector<uint8_t>, std::vector<uint8_t>> Send(const CCDB& cdb, CCmdData& page) {
    // Cleared first, so the last entry below can only come from this page.
    device->Recorder().Clear();
    driver->CmdWritePage(cdb, page);
    std::vector<kt_emu::RecordedCommand> entries = device->Recorder().Entries();
    // With nothing recorded, the empty pair makes the caller's comparison fail instead of reading
    // from an empty list.
    if (entries.empty()) return {};
    const kt_emu::RecordedCommand& c = entries.back();
    // EXPECT is needed here because the ASSERT macros return without a value, which does not
    // compile in a function that returns one.
    EXPECT_EQ(c.status, kt_emu::ExecStatus::Good);
    return {c.cdb, c.dataOut};
  }
  std::shared_ptr<kt_emu::ScannerDevice> device;
  VdxOsprin* driver = nullptr;
};

}  // namespace

TEST(ScanPageValues, ContrastAndComposition) {
  struct {
    long c;
    uint8_t device;
  } contrasts[] = {{0, 0}, {1, 1}, {4, 128}, {7, 255}, {-3, 0}};
  // Levels 1, 4 and 7 map to 1, 128 and 255, the ends and the middle of the range. A negative
  // level counts as 0.
  for (const auto& c : contrasts) EXPECT_EQ(DeviceContrast(c.c), c.device) << c.c;
  struct {
    long mode;
    uint8_t composition;
  } modes[] = {{0, 0}, {1, 2}, {4, 2}, {5, 0}, {8, 5}, {11, 2}, {14, 2}, {16, 2}, {17, 0}};
  for (const auto& m : modes) EXPECT_EQ(ImageComposition(m.mode), m.composition) << m.mode;
}

TEST_F(ScanPages, SetWindowFromWindowSettings) {
  struct Case {
    const char* name;
    WindowDescriptorValues w;
    // These 44 bytes are the 0x2C in the header's last byte; with the 8 header bytes they make the
    // 52, or 0x34, of the CDB. Numbers are stored high byte first: 300 is 01 2C, and the negative
    // top of -944 is FF FF FC 50 in two's complement. Only the front case sets the last flag,
    // which appears as the 8 in the second-to-last byte.
    std::vector<uint8_t> descriptor;  // bytes 8-51
  } cases[] = {
      // The front window at batch start: brightness, threshold and contrast are 0.
      {"front", {0, 300, 300, 0, 0, 7200, 3300, 0, 0, 0, 2, 8, true},
       Bytes({0, 0, 0x01, 0x2C, 0x01, 0x2C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x1C, 0x20, 0, 0, 0x0C, 0xE4,
              0, 0, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0})},
      // The back window: its brightness, threshold and contrast.
      {"back", {1, 200, 200, 120, 60, 6000, 2400, 128, 100, DeviceContrast(4), 0, 1, false},
       Bytes({1, 0, 0, 0xC8, 0, 0xC8, 0, 0, 0, 0x78, 0, 0, 0, 0x3C, 0, 0, 0x17, 0x70, 0, 0, 0x09, 0x60,
              128, 100, 128, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      // An auto-size union area reaches above the document: a negative UpperLeftY.
      {"union", {0, 300, 300, 0, -944, 7200, 4244, 0, 0, 0, 5, 8, false},
       Bytes({0, 0, 0x01, 0x2C, 0x01, 0x2C, 0, 0, 0, 0, 0xFF, 0xFF, 0xFC, 0x50, 0, 0, 0x1C, 0x20, 0, 0,
              0x10, 0x94, 0, 0, 0, 5, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"uv rescan", {4, 200, 200, 0, 0, 7200, 3300, 10, 20, 30, 2, 8, false},
       Bytes({4, 0, 0, 0xC8, 0, 0xC8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x1C, 0x20, 0, 0, 0x0C, 0xE4,
              10, 20, 30, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
  };
  for (const Case& c : cases) {
    SetWindowData page(c.w);
    auto sent = Send(CCDB10(devcmd::SetWindow(SetWindowData::kSize)), page);
    EXPECT_EQ(sent.first, Bytes({0x24, 0, 0, 0, 0, 0, 0, 0, 0x34, 0})) << c.name;
    std::vector<uint8_t> expected = Bytes({0, 0, 0, 0, 0, 0, 0, 0x2C});
    expected.insert(expected.end(), c.descriptor.begin(), c.descriptor.end());
    EXPECT_EQ(sent.second, expected) << c.name;
    // The device read the descriptor as meant.
    kt_emu::WindowDescriptor w = device->Windows().at(c.w.id);
    // For the union case this shows that the device takes FF FF FC 50 as -944 and not as a huge
    // positive number.
    EXPECT_EQ(w.y, c.w.y) << c.name;
    EXPECT_EQ(w.contrast, c.w.contrast) << c.name;
  }
}

TEST_F(ScanPages, ScanModePagesFromSettings) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<CCmdData>()> make;
    // In the simplex case the count of 25 is sent as 1. The rescan filter has the top bit set in
    // its page code, 36 becoming B6, and its last value goes out as 0 instead of 2. The year 2026
    // is 07 EA, high byte first.
    std::vector<uint8_t> expected;
  } cases[] = {
      {"scan mode duplex read-ahead", [] { return std::unique_ptr<CCmdData>(new DefineScanModePage(true, true, true, 25)); },
       Page20(0x32, {2, 1, 0, 0, 0x60, 0, 0, 25})},
      {"scan mode simplex", [] { return std::unique_ptr<CCmdData>(new DefineScanModePage(false, false, false, 25)); },
       Page20(0x32, {0, 1, 0, 0, 0, 0, 0, 1})},
      {"filter", [] { return std::unique_ptr<CCmdData>(new FilterPage(false, 3, 1, 2)); },
       Page20(0x36, {0, 3, 0, 0, 0, 0, 0, 0, 0, 1, 2})},
      {"filter rescan", [] { return std::unique_ptr<CCmdData>(new FilterPage(true, 3, 2, 2)); },
       Page20(0xB6, {0, 3, 0, 0, 0, 0, 0, 0, 0, 2, 0})},
      {"time", [] { return std::unique_ptr<CCmdData>(new CurrentTimePage(2026, 12, 14, 9, 5, 7)); },
       Page20(0x37, {0x07, 0xEA, 12, 14, 9, 5, 7})},
      {"options", [] {
         AdditionalOptions o;
         o.imprint = true;
         o.dfdThickness = true;
         o.decodeMicr = true;
         o.uvFront = true;
         return std::unique_ptr<CCmdData>(new AdditionalOptionData(o));
       },
       Page20(0x30, {0x01, 0x02, 0x0C, 0x18})},
      {"options none", [] { return std::unique_ptr<CCmdData>(new AdditionalOptionData(AdditionalOptions())); },
       Page20(0x30, {0, 0, 0, 0x18})},
      {"double feed", [] { return std::unique_ptr<CCmdData>(new DfdConfigurationPage(40, 300)); },
       Page20(0x31, {0, 40, 0x01, 0x2C})},
  };
  for (const Case& c : cases) {
    std::unique_ptr<CCmdData> page = c.make();
    // The CDB takes its length from the page itself, so a page of the wrong size shows in both
    // comparisons.
    auto sent = Send(CCDB6(devcmd::DefineScanMode(uint8_t(page->GetSize()))), *page);
    EXPECT_EQ(sent.first, Bytes({0xD6, 0, 0, 0, 20, 0})) << c.name;
    EXPECT_EQ(sent.second, c.expected) << c.name;
  }
  // The MICR page: 24 bytes, length 0x12.
  struct Micr {
    bool removeSpace;
    long weight, type, sensitivity, plurality;
    // Byte 18 is twice the weight plus 1, so 2 gives 5. Byte 21 is the sensitivity negated in one
    // byte: 1 gives 255, 50 gives 206 and 0 stays 0. Type 13 sets 0x80 in byte 20, type 7 in byte
    // 22. The last byte is the plurality.
    std::vector<uint8_t> tail;  // bytes 16-23
  } micr[] = {{true, 2, 13, 1, 3, Bytes({1, 0, 5, 1, 0x80, 255, 0, 3})},
              {false, 0, 7, 0, 0, Bytes({0, 0, 1, 1, 0, 0, 0x80, 0})},
              {false, 1, 13, 50, 1, Bytes({0, 0, 3, 1, 0x80, 206, 0, 1})}};
  for (const Micr& m : micr) {
    MICRPage page(m.removeSpace, m.weight, m.type, m.sensitivity, m.plurality);
    auto sent = Send(CCDB6(devcmd::DefineScanMode(24)), page);
    EXPECT_EQ(sent.first, Bytes({0xD6, 0, 0, 0, 24, 0}));
    // 0x12 is 18, the bytes after the first six, which gives the 24 of the CDB.
    std::vector<uint8_t> expected = Bytes({0, 0, 0, 0, 0x3A, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    expected.insert(expected.end(), m.tail.begin(), m.tail.end());
    EXPECT_EQ(sent.second, expected) << m.sensitivity;
  }
}

TEST(ScanBlocks, GammaAdjustAndLongDocument) {
  std::vector<long> table(256);
  // Doubling pushes the upper half beyond a byte: entry 100 becomes 200, but entry 200 would be
  // 400 and is held at 255.
  for (int i = 0; i < 256; ++i) table[size_t(i)] = i * 2;
  std::vector<uint8_t> gamma = GammaBlock(table.data(), 256);
  EXPECT_EQ(gamma[100], 200);
  EXPECT_EQ(gamma[200], 255);
  std::vector<uint8_t> adjust = AdjustDataBlock(0x01020304);
  EXPECT_EQ(std::vector<uint8_t>(adjust.begin() + 12, adjust.begin() + 16), Bytes({1, 2, 3, 4}));
  EXPECT_EQ(adjust.size(), 64u);
  std::vector<uint8_t> longDoc = LongDocumentBlock(238);
  // 238 mm are 238000 micrometres, hexadecimal 0003A1B0, in bytes 8-11 with the high byte first.
  EXPECT_EQ(longDoc, Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0x03, 0xA1, 0xB0, 0, 0, 0, 0}));
}

TEST(ResultPages, MalformedPagesAreRefused) {
  MicrDataStructEx micr;
  MicrResult result;
  micr[0] = 1;
  // The length in byte 4 counts the characters from byte 5, so ten of them end at byte 14 and byte
  // 15 has to be 0.
  micr[4] = 10;
  std::memcpy(micr.GetData() + 5, "T12345678T", 10);
  EXPECT_EQ(micr.Read(289, &result), 0);
  EXPECT_EQ(result.text, "T12345678T");
  EXPECT_EQ(micr.Read(288, &result), 27);  // short
  micr[15] = 'X';                           // not terminated at its length
  EXPECT_EQ(micr.Read(289, &result), 27);
  // The terminator is restored so that the next refusals are due to the length alone.
  micr[15] = 0;
  micr[4] = 71;  // longer than its area
  EXPECT_EQ(micr.Read(289, &result), 27);
  // 200 would be negative in a signed byte, so a signed comparison with the limit would let it
  // through.
  micr[4] = 200;
  EXPECT_EQ(micr.Read(289, &result), 27);

  ReadImprintedStringData imprinted;
  std::string text;
  imprinted[0] = 0x01;  // 0x0100: read as 96 characters
  std::memset(imprinted.GetData() + 2, 'A', 96);
  // The two length bytes and 96 characters make exactly the 98 bytes that arrived.
  EXPECT_EQ(imprinted.Read(98, &text), 0);
  EXPECT_EQ(text, std::string(96, 'A'));
  EXPECT_EQ(imprinted.Read(50, &text), 27);  // the length points past what arrived
  imprinted[0] = 0;
  imprinted[1] = 3;
  EXPECT_EQ(imprinted.Read(5, &text), 0);
  EXPECT_EQ(text, "AAA");
  // One byte cannot even hold the two-byte length.
  EXPECT_EQ(imprinted.Read(1, &text), 27);

  ReadDocumentThicknessData thickness;
  Thickness t;
  EXPECT_EQ(thickness.Read(6, &t), 27);
  EXPECT_EQ(thickness.Read(16, &t), 0);
  ReadSlantSizeData slant;
  SlantSize s;
  EXPECT_EQ(slant.Read(39, &s), 27);

  uint32_t count = 0;
  // The count is stored low byte first, so the first array means 1. The second is refused before
  // anyone sizes a buffer by it.
  const uint8_t one[4] = {1, 0, 0, 0}, huge[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(ReadOutlineCount(one, 4, &count), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(ReadOutlineCount(one, 3, &count), 27);
  EXPECT_EQ(ReadOutlineCount(huge, 4, &count), 27);
  std::vector<uint8_t> data(16, 7), points;
  EXPECT_EQ(OutlineTransferLength(1), 16u);
  EXPECT_EQ(ReadOutlinePoints(data.data(), 12, 1, &points), 0);
  EXPECT_EQ(points, std::vector<uint8_t>(8, 7));
  EXPECT_EQ(ReadOutlinePoints(data.data(), 11, 1, &points), 27);
  // One point needed 12 bytes, 8 for the point and 4 besides, so two need 20 and the 16 that
  // arrived are too few.
  EXPECT_EQ(ReadOutlinePoints(data.data(), 16, 2, &points), 27);
}

TEST(ResultPages, SkewRecord) {
  SlantSize s;
  s.rightTopX = 300;
  s.rightTopY = 4;
  s.leftBottomY = 100;
  s.rightBottomX = 300;
  s.rightBottomY = 104;
  s.a = 1;
  s.b = 100;
  SkewRecord r = MakeSkewRecord(s);
  // The smaller of a and b is divided by the larger, so the ratio is 0.01 here and again with the
  // values swapped below; only the sign changes. A zero in either gives an angle of 0, which also
  // avoids a division by zero.
  EXPECT_DOUBLE_EQ(r.angle, -std::atan(0.01));
  EXPECT_EQ(r.top, 300);   // sqrt(300^2 + 4^2) + 0.5, truncated
  EXPECT_EQ(r.left, 100);
  // The corners' mean is (150, 52). Half the top length, 150, and half the left length, 50, are
  // taken off to give 0 and 2.
  EXPECT_EQ(r.x0, 150 - 150);
  EXPECT_EQ(r.y0, 52 - 50);
  s.a = 0;
  EXPECT_EQ(MakeSkewRecord(s).angle, 0.0);
  s.a = 100;
  s.b = 1;
  EXPECT_DOUBLE_EQ(MakeSkewRecord(s).angle, std::atan(0.01));
  s.b = 0;
  EXPECT_EQ(MakeSkewRecord(s).angle, 0.0);

  // Corners at the ends of the 32-bit range: distances and positions saturate.
  SlantSize corners;
  // The distance between the two ends is 4294967295, beyond a signed 32-bit number, so the
  // difference has to be formed in a wider type before it is limited.
  corners.leftTopX = INT32_MIN;
  corners.rightTopX = INT32_MAX;
  corners.leftBottomY = INT32_MAX;
  corners.leftTopY = INT32_MIN;
  SkewRecord f = MakeSkewRecord(corners);
  EXPECT_EQ(f.top, INT32_MAX);
  EXPECT_EQ(f.left, INT32_MAX);
  // Every x at the least value and the top edge as long as it can be: x0 goes below the range.
  corners = SlantSize();
  corners.leftTopX = corners.rightTopX = corners.leftBottomX = corners.rightBottomX = INT32_MIN;
  corners.leftTopY = INT32_MIN;
  corners.rightTopY = INT32_MAX;
  f = MakeSkewRecord(corners);
  // The mean x already is the least value, and half of this length is taken off it, so x0 would
  // fall below the range without the limit.
  EXPECT_EQ(f.top, INT32_MAX);
  EXPECT_EQ(f.x0, INT32_MIN);
}

TEST_F(ScanPages, ResultsReadFromTheDevice) {
  kt_emu::DocumentSpec doc;
  doc.codeLine = "T021000021T";
  device->LoadHopper({doc});
  // The document has to be loaded before its results are read.
  ASSERT_EQ(driver->LoadDocumentStatus(), 0);
  MicrDataStructEx micr;
  unsigned received = driver->CmdReadResult(CCDB10(devcmd::Read10(devcmd::kTypeMicr, devcmd::kMicrResult, 289)), micr);
  MicrResult result;
  // The received count goes into the check, so a short transfer is refused instead of being read
  // as if it were complete.
  ASSERT_EQ(micr.Read(received, &result), 0);
  EXPECT_EQ(result.text, ":021000021:");  // the device reports the symbols as ":;<="
  // The outline: the count, then a buffer as long as the CDB states.
  uint8_t countBytes[4] = {};
  CDataPage<4> countPage;
  received = driver->CmdReadResult(CCDB10(devcmd::Read10(devcmd::kTypeOutline, 0, 4)), countPage);
  uint32_t count = 0;
  ASSERT_EQ(ReadOutlineCount(countPage.GetData(), received, &count), 0);
  EXPECT_EQ(count, 4u);
  (void)countBytes;
  // Four points of 8 bytes and 8 more make 40, the length OutlineTransferLength gives for the
  // count asserted above. With another count, page and CDB would no longer agree.
  CDataPage<4 * 8 + 8> pointsPage;
  received = driver->CmdReadResult(CCDB10(devcmd::Read10(devcmd::kTypeOutline, 0, OutlineTransferLength(count))),
                                   pointsPage);
  std::vector<uint8_t> points;
  ASSERT_EQ(ReadOutlinePoints(pointsPage.GetData(), received, count, &points), 0);
  EXPECT_EQ(points.size(), 32u);
  // The waveform (three tracks over the document's 6 inches at 50 micrometres) arrives short,
  // with its residue.
  CDataPage<65536>* wave = new CDataPage<65536>;
  received = driver->CmdReadResult(CCDB10(devcmd::Read10(devcmd::kTypeMicr, devcmd::kMicrWaveform, 65536)), *wave);
  // Six inches are 152.4 mm, which is 3048 steps of 50 micrometres; three tracks give 9144 bytes
  // of the 65536 asked for. The call reports what arrived, not what was requested.
  EXPECT_EQ(received, 3u * 3048);
  delete wave;
}
