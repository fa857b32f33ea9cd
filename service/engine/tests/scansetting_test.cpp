// The scan setting's operations and the line routines, with the numbers of their definitions.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "line_routines.h"
#include "message.h"
#include "scan_image.h"
#include "scan_setting.h"

namespace {

// A device with a base of 1200 dpi and a window of 10200 x 16800 base units, at 200 dpi: the
// whole window is 1700 pixels by 2800 lines.
CSetting Window200() {
  CSetting s;
  SettingRecord& r = s.Record();
  r.baseXResolution = r.baseYResolution = 1200;
  r.maxWindowWidth = 10200;
  r.maxWindowLength = 16800;
  r.xResolution = r.yResolution = 200;
  // An image of 800 by 800 leaves 900 pixels and 2000 lines of the window free, which ids 6 and 7
  // with -1 must halve to centre it.
  r.pixelWidth = 800;
  r.lineCount = 800;
  return s;
}

// One row sends one id and value to a setting and reads the result back through a small function.
// Where an id writes several places, the function packs them into one number: id 13 with 0x1AB
// must put 0xAB into both the first and the last offset triple, so 0xAB + (0xAB << 8) gives
// 0xABAB. This also shows that the value is cut to its low byte.
TEST(ScanSetting, SetParameterTable) {
  typedef std::function<uint32_t(const SettingRecord&)> Field;
  struct Case {
    // Signed, so that a row can say -1.
    uint32_t id;
    int64_t value;
    Field field;
    // A sum shows how many words took the value: id 21 with 900 expects 2700, three times 900 over
    // the four words read, and id 37 puts the low byte 0xFF of 0x1FF into two words, giving 0x1FE.
    // In the option rows the two bytes of a pair become two hex digits: 0x55 means both were
    // written, 0x60 the first, 0x07 the second.
    uint32_t expected;
  } cases[] = {
      {1, 1, [](const SettingRecord& r) { return r.bothSidesInLine; }, 1},
      {2, 0x12345, [](const SettingRecord& r) { return uint32_t(r.xResolution); }, 0x2345},
      {3, 300, [](const SettingRecord& r) { return uint32_t(r.yResolution); }, 300},
      {4, -1, [](const SettingRecord& r) { return r.pixelWidth; }, 1700},
      {4, 640, [](const SettingRecord& r) { return r.pixelWidth; }, 640},
      {5, -1, [](const SettingRecord& r) { return r.lineCount; }, 2800},
      {6, -1, [](const SettingRecord& r) { return r.windowX; }, 450},   // (1700 - 800) / 2
      {6, 7, [](const SettingRecord& r) { return r.windowX; }, 7},
      {7, -1, [](const SettingRecord& r) { return r.windowY; }, 1000},  // (2800 - 800) / 2
      {8, 12, [](const SettingRecord& r) { return uint32_t(r.bitsPerSample); }, 12},
      {9, 3, [](const SettingRecord& r) { return uint32_t(r.samplesPerPixel); }, 3},
      {10, 1234, [](const SettingRecord& r) { return r.bytesPerLine; }, 1234},
      {11, 254, [](const SettingRecord& r) { return r.sideCode; }, 254},
      {12, 5, [](const SettingRecord& r) { return uint32_t(r.scanOption); }, 5},
      {13, 0x1AB, [](const SettingRecord& r) { return uint32_t(r.offsets[0][0] + (r.offsets[7][2] << 8)); }, 0xABAB},
      {14, 0x11, [](const SettingRecord& r) { return uint32_t(r.offsets[0][0]); }, 0x11},
      {15, 0x12, [](const SettingRecord& r) { return uint32_t(r.offsets[0][2]); }, 0x12},
      {16, 0x13, [](const SettingRecord& r) { return uint32_t(r.offsets[0][1]); }, 0x13},
      {17, 0x2CD, [](const SettingRecord& r) { return uint32_t(r.gains[0][1] + (r.gains[7][0] << 8)); }, 0xCDCD},
      {18, 0x21, [](const SettingRecord& r) { return uint32_t(r.gains[0][0]); }, 0x21},
      {19, 0x22, [](const SettingRecord& r) { return uint32_t(r.gains[0][2]); }, 0x22},
      {20, 0x23, [](const SettingRecord& r) { return uint32_t(r.gains[0][1]); }, 0x23},
      {21, 900, [](const SettingRecord& r) { return uint32_t(r.led[0][0] + r.led[0][1] + r.led[0][2] + r.led[0][3]); }, 2700},
      {22, 901, [](const SettingRecord& r) { return uint32_t(r.led[1][2] + r.led[0][0]); }, 901},
      {23, 31, [](const SettingRecord& r) { return uint32_t(r.led[0][0]); }, 31},
      {24, 32, [](const SettingRecord& r) { return uint32_t(r.led[1][0]); }, 32},
      {29, 33, [](const SettingRecord& r) { return uint32_t(r.led[0][3]); }, 33},
      {35, 34, [](const SettingRecord& r) { return uint32_t(r.led[0][6]); }, 34},
      {36, 35, [](const SettingRecord& r) { return uint32_t(r.led[1][6]); }, 35},
      {37, 0x1FF, [](const SettingRecord& r) { return uint32_t(r.led[0][1] + r.led[0][2] + r.led[0][0]); }, 0x1FE},
      {38, 0x280, [](const SettingRecord& r) { return uint32_t(r.led[1][1] + r.led[1][2] + r.led[1][3]); }, 0x100},
      {39, 5, [](const SettingRecord& r) { return uint32_t(r.optionBytes[0][0] * 16 + r.optionBytes[0][1]); }, 0x55},
      {40, 6, [](const SettingRecord& r) { return uint32_t(r.optionBytes[0][0] * 16 + r.optionBytes[0][1]); }, 0x60},
      {41, 7, [](const SettingRecord& r) { return uint32_t(r.optionBytes[0][0] * 16 + r.optionBytes[0][1]); }, 0x07},
      {42, 2, [](const SettingRecord& r) { return uint32_t(r.optionBytes[1][0] * 16 + r.optionBytes[1][1]); }, 0x22},
      {44, 3, [](const SettingRecord& r) { return uint32_t(r.optionBytes[1][0] * 16 + r.optionBytes[1][1]); }, 0x03},
      {45, 1, [](const SettingRecord& r) { return uint32_t(r.optionBytes[2][0] * 16 + r.optionBytes[2][1]); }, 0x11},
      {46, 4, [](const SettingRecord& r) { return uint32_t(r.optionBytes[2][0] * 16 + r.optionBytes[2][1]); }, 0x40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "id " << c.id << " value " << c.value);
    // A new setting for each row keeps the rows independent; LED words left by id 21 could
    // otherwise add to the sums of ids 22 and 37.
    CSetting s = Window200();
    // The cast turns -1 into 0xFFFFFFFF, which ids 4 and 5 must take as the whole window and ids 6
    // and 7 as the centred position.
    s.SetParameter(CParamMessage(c.id, uint32_t(c.value)));
    EXPECT_EQ(c.expected, c.field(s.Record()));
  }
  // Ids without an effect leave every byte as it was.
  for (uint32_t id : {0u, 48u, 50u, 52u, 54u, 1000u}) {
    CSetting s = Window200();
    s.SetParameter(CParamMessage(id, 0x12345678));
    // Comparing the whole record also catches a write to a field that no row above reads. The
    // temporary setting lives until the end of the full expression, so its address is still valid
    // inside memcmp.
    EXPECT_EQ(0, std::memcmp(&s.Record(), &Window200().Record(), sizeof(SettingRecord))) << id;
  }
}

// The steps share one setting, so their order matters: 4 must keep the side code left by the step
// before, and 1 must leave both flags at 0 whatever was set earlier.
TEST(ScanSetting, SideFlagsAndSideCode) {
  CSetting s;
  EXPECT_EQ(1, s.GetSideCode());
  s.SetParameter(53, 3);
  EXPECT_EQ(3, s.GetSideCode());
  s.SetParameter(53, 2);
  EXPECT_EQ(2, s.GetSideCode());  // flag 2 goes first
  s.SetParameter(53, 4);          // no effect
  EXPECT_EQ(2, s.GetSideCode());
  s.SetParameter(53, 1);
  EXPECT_EQ(1, s.GetSideCode());
  EXPECT_EQ(0u, s.Record().sideFlag2 | s.Record().sideFlag3);
}

// The rows fit one rule: the bytes of one sample plane are rounded up to an even count, then
// multiplied by the samples per pixel and doubled for both sides. Width 801 with 3 samples gives
// 802 * 3 = 2406, not 2403 rounded up; 5 samples of 12 bits take 7.5 bytes, so 8, or 16 with both
// sides; 17 pixels of 1 bit take 3 bytes, so 4.
TEST(ScanSetting, BytesPerLineAndResolution) {
  struct Case {
    uint32_t both, bits, spp, width, expected;
  } cases[] = {
      {0, 8, 1, 5104, 5104}, {1, 8, 1, 800, 1600}, {0, 12, 1, 5, 8},  {1, 12, 1, 5, 16},
      {0, 8, 3, 801, 2406},  {0, 1, 1, 17, 4},     {0, 1, 1, 16, 2},  {0, 8, 1, 0, 0},
  };
  for (const Case& c : cases) {
    CSetting s;
    s.Record().bothSidesInLine = c.both;
    s.Record().bitsPerSample = uint16_t(c.bits);
    s.Record().samplesPerPixel = uint16_t(c.spp);
    EXPECT_EQ(c.expected, s.GetBytesPerLine(c.width)) << c.both << " " << c.bits << " " << c.spp << " " << c.width;
  }
  CSetting s = Window200();
  // SetResolution works out the bytes per line from these three fields, so they have to be set
  // before the call.
  s.Record().bitsPerSample = 8;
  s.Record().samplesPerPixel = 1;
  s.Record().bothSidesInLine = 1;
  s.SetResolution(300, 100);
  EXPECT_EQ(300, s.Record().xResolution);
  EXPECT_EQ(100, s.Record().yResolution);
  // The width goes back to the whole window instead of the earlier 800: 10200 * 300 / 1200 = 2550,
  // and two sides of one byte per pixel make 5100. The line count follows the other resolution:
  // 16800 * 100 / 1200 = 1400.
  EXPECT_EQ(2550u, s.Record().pixelWidth);
  EXPECT_EQ(5100u, s.Record().bytesPerLine);
  EXPECT_EQ(1400u, s.Record().lineCount);
  EXPECT_EQ(2550, s.GetWindowPixelWidth());
  CSetting none;  // no base resolution yet: no division by zero
  none.SetResolution(200);
  EXPECT_EQ(0u, none.Record().pixelWidth);
  EXPECT_EQ(0, none.GetWindowLineCount());

  // A copy is the whole record.
  CSetting copy(s);
  EXPECT_EQ(0, std::memcmp(&copy.Record(), &s.Record(), sizeof(SettingRecord)));
}

// A mode picks one gain triple to copy into triple 0, restores a subset of the saved LED words,
// and sets the three option pairs. The modes from 16385 up are the small ones plus 0x4000; they
// switch the LED words off and take their gains from triples 2 to 7.
TEST(ScanSetting, SelectLightModeTable) {
  struct Case {
    uint32_t mode;
    // The index of the gain triple expected in triple 0; 3 stands for the gains 30, 31 and 32
    // filled in below.
    int triple;
    // The LED words kept of each side (bit w-1 for word w); 0: all off.
    unsigned kept;
    uint8_t options[3];
  } cases[] = {
      {0, 1, 0x7F, {0, 0, 0}},     {1, 1, 0x49, {0, 0, 0}},     {2, 1, 0x52, {0, 0, 0}},
      {4, 1, 0x64, {0, 0, 0}},     {6, 1, 0x7F, {0, 1, 0}},     {7, 1, 0x7F, {0, 0, 0}},
      {23, 1, 0x7F, {0, 0, 1}},    {16385, 3, 0, {1, 0, 0}},    {16386, 4, 0, {2, 0, 0}},
      {16388, 5, 0, {3, 0, 0}},    {16390, 6, 0, {0, 1, 0}},    {16391, 2, 0, {0, 0, 0}},
      {16407, 7, 0, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    CSetting s;
    SettingRecord& r = s.Record();
    for (int side = 0; side < 2; ++side)
      for (int w = 0; w < 7; ++w) {
        // Side and word are both readable in the number, 203 being side 1, index 2, so a word
        // taken from the wrong place is noticed.
        r.savedLed[side][w] = uint16_t(100 * (side + 1) + w + 1);
        // This differs from the saved values and from 0, so a word that SelectLightMode leaves
        // untouched fails the check.
        r.led[side][w] = 9999;
      }
    for (int t = 0; t < 8; ++t)
      for (int ch = 0; ch < 3; ++ch) r.gains[t][ch] = uint8_t(t * 10 + ch);
    // The 9 must be overwritten even where the table expects 0.
    for (int p = 0; p < 3; ++p) r.optionBytes[p][0] = r.optionBytes[p][1] = 9;
    s.SelectLightMode(c.mode);
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(c.triple * 10 + ch, r.gains[0][ch]);
    for (int side = 0; side < 2; ++side)
      for (int w = 0; w < 7; ++w)
        EXPECT_EQ((c.kept >> w) & 1 ? 100 * (side + 1) + w + 1 : 0, r.led[side][w]) << side << " " << w;
    for (int p = 0; p < 3; ++p) {
      EXPECT_EQ(c.options[p], r.optionBytes[p][0]);
      EXPECT_EQ(c.options[p], r.optionBytes[p][1]);
    }
    EXPECT_EQ(c.mode, r.lightMode);
  }
  CSetting s;
  // Neighbours of valid modes are refused too: 16384 is 0x4000 with no mode added, and 16392 is
  // 0x4000 plus 8.
  for (uint32_t bad : {3u, 5u, 16384u, 16392u}) {
    try {
      s.SelectLightMode(bad);
      ADD_FAILURE() << bad;
    } catch (CCmdError* error) {
      // The error is thrown as a pointer, so the handler has to delete it.
      delete error;
    }
  }
}

TEST(LineRoutines, ShadingGainsAndShading) {
  uint32_t levels[] = {3904, 1952, 0, 7808, 1};
  // A gain is target * 256 / level, with 256 meaning a factor of 1: 3904 * 256 / 1952 = 512. Level
  // 0 gives gain 0 instead of a division by zero, and level 1 shows that large gains are not
  // capped. The results replace the levels in the same array.
  ComputeShadingGains(levels, 5, 3904);
  EXPECT_EQ((std::vector<uint32_t>{256, 512, 0, 128, 3904 * 256}), std::vector<uint32_t>(levels, levels + 5));

  uint32_t samples[] = {5000, 100, 1000, 300, 200};
  const uint32_t gains[] = {256, 256, 512, 256, 0};
  const uint32_t blacks[] = {0, 200, 100, 44, 0};
  // Each sample becomes (sample - black) * gain / 256, held within 0 to 4095: (1000 - 100) * 512 /
  // 256 = 1800. A sample below its black, 100 against 200, must stop at 0 and not wrap round as an
  // unsigned number.
  ApplyShading(samples, gains, blacks, 5);
  EXPECT_EQ((std::vector<uint32_t>{4095, 0, 1800, 256, 0}), std::vector<uint32_t>(samples, samples + 5));

  // Null pointers and a count of 0 change nothing.
  uint32_t keep[] = {7, 8};
  ApplyShading(keep, nullptr, blacks, 2);
  ApplyShading(keep, gains, blacks, 0);
  ComputeShadingGains(keep, 0, 100);
  ComputeShadingGains(nullptr, 2, 100);
  EXPECT_EQ(7u, keep[0]);
  EXPECT_EQ(8u, keep[1]);
}

TEST(LineRoutines, PlanarSplits) {
  const uint16_t planar[6] = {1, 2, 11, 12, 21, 22};  // R R G G B B
  uint16_t rgb[6] = {};
  // The count is in samples, not pixels: 6 samples are three planes of 2, so the colours of one
  // pixel lie 2 apart in the source.
  SplitPlanarRgb(rgb, planar, 6);
  EXPECT_EQ((std::vector<uint16_t>{1, 11, 21, 2, 12, 22}), std::vector<uint16_t>(rgb, rgb + 6));

  // Each plane: two half-lines of 2.
  const uint16_t halves[12] = {1, 2, 3, 4, 11, 12, 13, 14, 21, 22, 23, 24};
  uint16_t out[12] = {};
  // Here 12 samples make planes of 4, so the first half-lines fill out[0] to out[5] and the second
  // ones out[6] to out[11].
  SplitPlanarRgbHalves(out, halves, 12);
  EXPECT_EQ((std::vector<uint16_t>{1, 11, 21, 2, 12, 22, 3, 13, 23, 4, 14, 24}), std::vector<uint16_t>(out, out + 12));
  SplitPlanarRgb(nullptr, planar, 6);
  SplitPlanarRgbHalves(out, nullptr, 12);
}

TEST(LineRoutines, Unpack12) {
  // 0x123 and 0xABC as 23 C1 AB, 0x456 and 0x789 as 56 94 78; an odd last sample in two bytes.
  const uint8_t packed[] = {0x23, 0xC1, 0xAB, 0x56, 0x94, 0x78, 0xEF, 0x0D};
  uint16_t line[5] = {};
  // The destination is the last element, because the routine writes backwards from it. Two samples
  // share three bytes: 0x23 and the low digit of 0xC1 make 0x123, the high digit and 0xAB make
  // 0xABC.
  Unpack12Mirrored(line + 4, packed, 5);
  EXPECT_EQ((std::vector<uint16_t>{0xDEF, 0x789, 0x456, 0xABC, 0x123}), std::vector<uint16_t>(line, line + 5));

  uint16_t split[4] = {};
  // Unlike the call above, this one takes the start of the destination; the even and the odd
  // samples are each mirrored within their own part.
  Unpack12SplitMirrored(split, packed, 4);  // even samples 0x123, 0x456; odd 0xABC, 0x789
  EXPECT_EQ((std::vector<uint16_t>{0x456, 0x123, 0x789, 0xABC}), std::vector<uint16_t>(split, split + 4));
  uint16_t odd[5] = {};
  Unpack12SplitMirrored(odd, packed, 5);  // evens 0x123, 0x456, 0xDEF into the first three
  EXPECT_EQ((std::vector<uint16_t>{0xDEF, 0x456, 0x123, 0x789, 0xABC}), std::vector<uint16_t>(odd, odd + 5));
  Unpack12Mirrored(nullptr, packed, 4);
  Unpack12SplitMirrored(split, packed, 0);
}

// Both sides in one line, pixel width 4: f0 b0 f1 b1 f2 b2 f3 b3 gives f0 f1 f2 f3 b0 b1 b2 b3;
// the bytes of a partial line stay in the block.
TEST(ScanImage, MakeImageFromBlockSplitsSidesAndKeepsAPartialLine) {
  CSetting s;
  SettingRecord& r = s.Record();
  r.bothSidesInLine = 1;
  r.pixelWidth = 4;
  r.bitsPerSample = 8;
  r.samplesPerPixel = 1;
  // Two sides of 4 one-byte pixels; the 11 bytes below are therefore one line and 3 bytes over.
  r.bytesPerLine = 8;
  const uint8_t bytes[] = {0xF0, 0xB0, 0xF1, 0xB1, 0xF2, 0xB2, 0xF3, 0xB3, 1, 2, 3};
  CMsgBuffer block(bytes, sizeof bytes);
  // The caller owns the returned image.
  std::unique_ptr<CImageMessage> image(MakeImageFromBlock(block, s));
  ASSERT_TRUE(image);
  CImage& im = image->GetImage();
  EXPECT_EQ(8, im.GetWidth());
  EXPECT_EQ(1, im.GetHeight());
  EXPECT_EQ(8, im.GetLineStride());
  EXPECT_EQ(8, im.lBps);
  const uint8_t* line = im.GetPixelAddress(0, 0);
  EXPECT_EQ((std::vector<uint8_t>{0xF0, 0xF1, 0xF2, 0xF3, 0xB0, 0xB1, 0xB2, 0xB3}), std::vector<uint8_t>(line, line + 8));
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), block.Bytes());

  // The reset deletes the first image, so im and line must not be used from here on.
  image.reset(MakeImageFromBlock(block, s));  // shorter than a line: an empty image
  EXPECT_EQ(0, image->GetImage().GetHeight());
  EXPECT_EQ(3u, block.GetSize());

  // One side: the lines as they are.
  r.bothSidesInLine = 0;
  // With 3 pixels in a line of 4 bytes, the fourth byte is padding; the 8-byte comparison below
  // expects it to be carried over as well.
  r.pixelWidth = 3;
  r.bytesPerLine = 4;
  const uint8_t simplex[] = {1, 2, 3, 0, 4, 5, 6, 0};
  CMsgBuffer two(simplex, sizeof simplex);
  image.reset(MakeImageFromBlock(two, s));
  EXPECT_EQ(3, image->GetImage().GetWidth());
  EXPECT_EQ(2, image->GetImage().GetHeight());
  EXPECT_EQ(0, std::memcmp(image->GetImage().GetImage(), simplex, 8));
  EXPECT_EQ(0u, two.GetSize());
}

}  // namespace
