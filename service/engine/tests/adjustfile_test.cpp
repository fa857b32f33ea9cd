// The adjust data file: 12-bit packing, mode words, the sections' layout, the scanner's sections
// from its black and white profiles, and the KT-40/KT-70 layer's reader finding them again.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "AdjustDataCheck.h"
#include "AdjustDataFile.h"
#include "IQelFileIO.h"
#include "LineProfile.h"
#include "QelAdjustDataFileReader.h"
#include "Scanner.h"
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

}  // namespace
