// The KT-S1 model's small routines: folders, time, units, sample ranges, error texts and bit
// strings (most significant bit first).
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "qel_skerin_util.h"
#include "host_tools.h"
#include "text_convert.h"

using namespace vsl::util;

TEST(SkerinUtil, FoldersAndFiles) {
  const std::wstring w = kt_test::MakeTempDir(L"skerin-util");
  const std::string root = kt_test::Narrow(w);
  const std::string deep = root + "\\a\\b\\c";
  EXPECT_FALSE(PathExists(deep));
  EXPECT_TRUE(CreateDirectoryTree(deep));
  EXPECT_TRUE(PathExists(deep));
  EXPECT_TRUE(CreateDirectoryTree(deep + "\\"));  // already there
  const std::string file = root + "\\a\\f.dat";
  HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_TRUE(PathExists(file));
  EXPECT_FALSE(CreateDirectoryTree(file + "\\x"));  // a file is in the way
  EXPECT_FALSE(PathExists(""));
  kt_test::RemoveTree(w);
}

TEST(SkerinUtil, TimeUnitsRangesAndTexts) {
  // Somewhere after 2020 (12.9e9 s after 1601) and before 2200.
  EXPECT_GT(LocalSeconds(), 12900000000ull);
  EXPECT_LT(LocalSeconds(), 18500000000ull);
  const struct {
    int64_t in, out;
  } units[] = {{0, 0}, {1200, 512}, {3, 1}, {2, 1}, {1, 0}, {5100, 2176}, {-1200, -511}};
  for (const auto& u : units) EXPECT_EQ(Units1200To512(u.in), u.out) << u.in;
  const uint16_t rgb[] = {1, 200, 30, 4, 100, 60, 2, 300, 0};
  uint16_t high[3], low[3];
  ASSERT_TRUE(RgbRange(rgb, 9, high, low));
  EXPECT_EQ(high[0], 4);
  EXPECT_EQ(high[1], 300);
  EXPECT_EQ(high[2], 60);
  EXPECT_EQ(low[0], 1);
  EXPECT_EQ(low[1], 100);
  EXPECT_EQ(low[2], 0);
  EXPECT_FALSE(RgbRange(rgb, 8, high, low));
  EXPECT_FALSE(RgbRange(rgb, 0, high, low));
  uint16_t hi = 0, lo = 0;
  ASSERT_TRUE(WordRange(rgb, 9, hi, lo));
  EXPECT_EQ(hi, 300);
  EXPECT_EQ(lo, 0);
  EXPECT_FALSE(WordRange(rgb, 0, hi, lo));
  EXPECT_FALSE(SystemErrorText(ERROR_FILE_NOT_FOUND).empty());
}

TEST(SkerinUtil, BitStrings) {
  uint8_t b[2] = {0, 0};
  SetBit(b, 0);
  SetBit(b, 9);
  EXPECT_EQ(b[0], 0x80);
  EXPECT_EQ(b[1], 0x40);
  EXPECT_TRUE(TestBit(b, 9));
  ClearBit(b, 0);
  EXPECT_FALSE(TestBit(b, 0));
  // The first 12 bits reversed; the last four keep their place.
  uint8_t r[2] = {0x80, 0x0F};
  ReverseBits(r, 12);
  EXPECT_EQ(r[0], 0x00);
  EXPECT_EQ(r[1], 0x1F);
  // Entries two bytes apart copied into four-byte slots, then their 12 bits reversed.
  const uint8_t entries[4] = {0x80, 0x00, 0x08, 0x01};
  std::vector<uint8_t> slots(8, 0xEE);
  CopySpaced(entries, 2, 2, 2, slots.data(), 4);
  EXPECT_EQ(slots, (std::vector<uint8_t>{0x80, 0x00, 0, 0, 0x08, 0x01, 0, 0}));
  ReverseBitsOfEntries(slots.data(), 2, 4, 12);
  EXPECT_EQ(slots, (std::vector<uint8_t>{0x00, 0x10, 0, 0, 0x01, 0x01, 0, 0}));
}
