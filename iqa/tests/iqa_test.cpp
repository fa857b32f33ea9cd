// The analysis object through the library's exports: results, menus, records, margins, pixel
// rules, the compression function and the settings files.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <random>
#include <vector>

#include "black_count.h"
#include "export_table.h"
#include "iqa_fixture.h"
#include "text_convert.h"

using namespace iqa_test;

namespace {

// The compression function's view of a call.
struct CompCall {
  int calls = 0;
  IQACOMPOPTIONS options = {};
  QELIMAGEINFO image = {};
  uint32_t size = 0;  // what it leaves in tImageSize
  int result = 0;
};
CompCall g_comp;

// Takes its copies before it changes anything, so g_comp.image shows the record as the library
// passed it. The size is written back only on success, while lpImage is cleared on failure too.
int __stdcall StubCompress(QELIMAGEINFO* image, void* options) {
  ++g_comp.calls;
  std::memcpy(&g_comp.options, options, sizeof g_comp.options);
  g_comp.image = *image;
  if (g_comp.result == 0) image->tImageSize = g_comp.size;
  image->lpImage = nullptr;  // the compressed data replaces the caller's copy
  return g_comp.result;
}

class Iqa : public testing::Test {
 protected:
  void SetUp() override {
    // g_comp is global, so the counts and captured records of one test would otherwise leak into
    // the next.
    g_comp = CompCall();
    folder = kt_test::MakeTempDir(L"iqa");
    ASSERT_FALSE(folder.empty());
  }
  void TearDown() override {
    // The object's code lives in the library, so it has to be released before the library is
    // freed.
    if (iqa) iqa->Release();
    dll.Free();
  }
  // Loads the library beside the defaults file and makes the object.
  void Open(const std::string& defaults = DefaultsText(0, 1, 999, 1000, 4000)) {
    // The default settings are no margin, a black share of 1 to 999 thousandths and a compressed
    // size of 1000 to 4000.
    ASSERT_TRUE(dll.Load(folder, defaults, kt_test::BinPath(L"QelIQA.dll")));
    iqa = dll.create();
    ASSERT_NE(iqa, nullptr);
  }
  std::wstring Settings(const std::string& text) {
    std::wstring path = folder + L"\\settings.ini";
    // EXPECT rather than ASSERT, because a gtest ASSERT can only be used in a function that
    // returns void.
    EXPECT_TRUE(WriteText(path, text));
    return path;
  }
  static void Ready(GuardedImage& image) { image.info.fnCompImage = &StubCompress; }

  std::wstring folder;
  IqaDll dll;
  CQelIQA* iqa = nullptr;
};

TEST_F(Iqa, GetResultBeforeTestAnswersNotEvaluatedOrRefusesTheRecord) {
  Open();
  int code = -5;
  IQARESULT r = Result(iqa, 1, &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(r.lResult, -1);
  EXPECT_EQ(r.lValue, 77);  // nothing else is touched
  // A record that gives its size as 12 instead of 16 is refused with 1 and keeps its 77s.
  IQARESULT small = {12, 77, 77, 77};
  EXPECT_EQ(iqa->GetResult(&small, 1), 1);
  EXPECT_EQ(small.lResult, 77);
  EXPECT_EQ(iqa->GetResult(nullptr, 1), 1);
  EXPECT_EQ(iqa->SetSettingFilePathA(nullptr), 1);
  EXPECT_EQ(iqa->SetSettingFilePath(nullptr), 1);
}

TEST_F(Iqa, MenusChooseTheTestsRunAndTheResultCopied) {
  Open();
  GuardedImage image(100, 50, 8, 0, 0x00);  // all black
  Ready(image);
  g_comp.size = 3000;
  ASSERT_EQ(iqa->Test(&image.info, 3), 0);
  // 100 x 50 black pixels give a count of 5000. That is the whole page, so the share is 1000
  // thousandths.
  EXPECT_EQ(Result(iqa, 1).lValue, 5000);
  EXPECT_EQ(Result(iqa, 1).lResult, 2);  // share 1000 above 999
  EXPECT_EQ(Result(iqa, 2).lValue, 3000);
  EXPECT_EQ(Result(iqa, 2).lResult, 0);
  IQARESULT both = Result(iqa, 3);  // the brightness result
  EXPECT_EQ(both.lValue, 5000);
  EXPECT_EQ(both.reserved, 0);
  EXPECT_EQ(both.dwSize, 16u);

  // Menu 0 runs no test, yet it still clears what the previous call left: lResult goes back to -1
  // and lValue to 0.
  ASSERT_EQ(iqa->Test(&image.info, 0), 0);  // both reset
  EXPECT_EQ(Result(iqa, 1).lResult, -1);
  EXPECT_EQ(Result(iqa, 1).lValue, 0);
  EXPECT_EQ(Result(iqa, 2).lResult, -1);

  // The call with menu 3 has already used the stub once, so the counter restarts here to show one
  // compression for this call.
  g_comp.calls = 0;
  ASSERT_EQ(iqa->Test(&image.info, 2), 0);
  EXPECT_EQ(Result(iqa, 1).lResult, -1);
  EXPECT_EQ(Result(iqa, 2).lResult, 0);
  EXPECT_EQ(g_comp.calls, 1);

  IQARESULT untouched = Result(iqa, 4);  // no test has bit 4
  EXPECT_EQ(untouched.lResult, 77);
}

TEST_F(Iqa, BadRecordsAreRefusedWith1AndNothingIsReadPastTheImage) {
  Open();
  // Each entry spoils one field of an otherwise valid record, so a refusal can only come from that
  // field.
  struct Case {
    const char* what;
    void (*spoil)(IQAIMAGEINFO&);
  } cases[] = {
      {"record size 72", [](IQAIMAGEINFO& i) { i.dwSize = 72; }},
      {"image size 40", [](IQAIMAGEINFO& i) { i.imginfo.cbSize = 40; }},
      {"width 0", [](IQAIMAGEINFO& i) { i.imginfo.lWidth = 0; }},
      {"height -1", [](IQAIMAGEINFO& i) { i.imginfo.lHeight = -1; }},
      {"sync 0", [](IQAIMAGEINFO& i) { i.imginfo.lSync = 0; }},
      {"2 bits", [](IQAIMAGEINFO& i) { i.imginfo.lBps = 2; }},
      {"24-bit colour", [](IQAIMAGEINFO& i) { i.imginfo.lSpp = 3; }},
      {"size 0", [](IQAIMAGEINFO& i) { i.imginfo.tImageSize = 0; }},
      {"x resolution 0", [](IQAIMAGEINFO& i) { i.imginfo.lXResolution = 0; }},
      {"y resolution 0", [](IQAIMAGEINFO& i) { i.imginfo.lYResolution = 0; }},
      {"no image", [](IQAIMAGEINFO& i) { i.imginfo.lpImage = nullptr; }},
      {"rows shorter than the width", [](IQAIMAGEINFO& i) { i.imginfo.lWidth = i.imginfo.lSync + 1; }},
      {"rows beyond the buffer", [](IQAIMAGEINFO& i) { i.imginfo.tImageSize -= 1; }},
      {"a height beyond the buffer", [](IQAIMAGEINFO& i) { i.imginfo.lHeight += 1; }},
      {"sync times height beyond 32 bits", [](IQAIMAGEINFO& i) {
         // 0x40000000 x 8 is 0x200000000, whose low 32 bits are 0. A product kept in 32 bits would
         // seem to fit in the buffer, so the check has to be made in a wider type.
         i.imginfo.lSync = 0x40000000;
         i.imginfo.lHeight = 8;
       }},
  };
  for (const Case& c : cases) {
    for (uint32_t menu : {1u, 2u}) {
      // A fresh image for each case, since spoil changes the record. It is 64 x 20 bytes with no
      // slack: one byte less or one row more already lies beyond the buffer.
      GuardedImage image(64, 20, 8, 64, 0x00);
      Ready(image);
      c.spoil(image.info);
      g_comp.calls = 0;
      EXPECT_EQ(iqa->Test(&image.info, menu), 1) << c.what << " menu " << menu;
      // A refused call leaves -1 behind, not the result of an earlier call.
      EXPECT_EQ(Result(iqa, menu).lResult, -1) << c.what;
      EXPECT_EQ(g_comp.calls, 0) << c.what;
    }
  }
  EXPECT_EQ(iqa->Test(nullptr, 1), 1);
  GuardedImage image(64, 20, 8, 64, 0x00);
  EXPECT_EQ(iqa->Test(&image.info, 2), 1);  // no compression function
  EXPECT_EQ(iqa->Test(&image.info, 1), 0);  // the brightness test needs none
  EXPECT_EQ(Result(iqa, 1).lValue, 64 * 20);
}

// Bi-level regions starting and ending at every bit of a byte count the bits inside them only,
// against a count pixel by pixel.
TEST(IqaBlackCount, BiLevelRegionsCountOnlyTheirOwnBits) {
  // A row has 320 bits and the furthest region ends at pixel 200, so the regions stay inside their
  // rows. Row 0 is never part of the count, which makes a wrong row offset show up.
  const int kRowBytes = 40, kRows = 3;
  std::vector<uint8_t> page(kRowBytes * kRows);
  std::mt19937 rng(5);
  // The seed is fixed, so a failing region can be reproduced.
  for (uint8_t& b : page) b = uint8_t(rng());
  // The leftmost pixel is the highest bit: x = 0 shifts by 7 and x = 7 by 0. A set bit is black.
  auto bit = [&](int x, int y) { return (page[size_t(y * kRowBytes + x / 8)] >> (7 - x % 8)) & 1; };
  // The starts cover each bit position of three successive bytes. The widths lie around the 8, 16
  // and 64 bit steps, and 200 - x makes the region end on a byte edge from every start.
  for (int x = 0; x < 24; ++x)
    for (int width : {0, 1, 2, 5, 7, 8, 9, 15, 16, 17, 63, 64, 65, 71, 100, 200 - x}) {
      uint64_t expected = 0;
      for (int y = 1; y < 3; ++y)
        for (int i = x; i < x + width; ++i) expected += uint64_t(bit(i, y));
      EXPECT_EQ(expected, CountBlackPixels(page.data(), kRowBytes, 1, x, 1, width, 2)) << x << " + " << width;
    }
}

TEST_F(Iqa, PixelRulesOfEachDepthCountInPlace) {
  Open(DefaultsText(0, 0, 1000, 0, 100000));
  struct Case {
    const char* what;
    int32_t width, bps;
    uint8_t fill;
    // At 1 bit a set bit is black, at 4 bits a value below 8, at 8 bits a value below 128. With
    // 0x7F at 4 bits the pixels alternate between 7 and 15, so 37 pixels hold 19 black ones.
    int32_t black;  // per row
  } cases[] = {
      {"1-bit 0x80: the leftmost pixel", 8, 1, 0x80, 1},
      {"1-bit 0x80, 13 pixels in two bytes", 13, 1, 0x80, 2},
      {"1-bit all set", 61, 1, 0xFF, 61},
      {"4-bit 0x7F: the left pixel (7)", 2, 4, 0x7F, 1},
      {"4-bit 0x7F over 37 pixels", 37, 4, 0x7F, 19},
      {"4-bit 0x88: none", 40, 4, 0x88, 0},
      {"8-bit zeros", 33, 8, 0x00, 33},
      {"8-bit 127 is black", 70, 8, 0x7F, 70},
      {"8-bit 128 is white", 70, 8, 0x80, 0},
  };
  for (const Case& c : cases) {
    // Rows exactly as long as their pixels: the last pixel is the buffer's last byte.
    const int32_t sync = (c.width * c.bps + 7) / 8;
    // Rounding up to whole bytes gives 8 bytes for 61 one-bit pixels. With fill 0xFF the 3 spare
    // bits are set as well and must not be counted.
    GuardedImage image(c.width, 9, c.bps, sync, c.fill);
    ASSERT_EQ(iqa->Test(&image.info, 1), 0) << c.what;
    EXPECT_EQ(Result(iqa, 1).lValue, c.black * 9) << c.what;
  }
}

TEST_F(Iqa, MarginsShareAndLimits) {
  // 5 mm at 200 dpi is 39 pixels (39.37 truncated) on every edge.
  Open(DefaultsText(5, 1, 999, 0, 100000));
  GuardedImage image(100, 90, 8, 100, 0x00);
  ASSERT_EQ(iqa->Test(&image.info, 1), 0);
  // The region left is 22 x 12 pixels, 264 in all, and every one is black.
  EXPECT_EQ(Result(iqa, 1).lValue, (100 - 78) * (90 - 78));
  // The share is taken of the whole page, not of the region. Measured against the region it would
  // be 1000 and the result 2.
  EXPECT_EQ(Result(iqa, 1).lResult, 0);  // 264 of 9000: 29 thousandths

  // Black only inside the margins: nothing counted, too light.
  GuardedImage frame(100, 90, 8, 100, 0xFF);
  // The region inside the margins is columns 39 to 60 and rows 39 to 50. It stays white.
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 100; ++x)
      if (x < 39 || x >= 61 || y < 39 || y >= 51) frame.Row(y)[x] = 0;
  ASSERT_EQ(iqa->Test(&frame.info, 1), 0);
  EXPECT_EQ(Result(iqa, 1).lValue, 0);
  EXPECT_EQ(Result(iqa, 1).lResult, 1);

  // Margins beyond half the page: nothing counted, no error.
  GuardedImage narrow(60, 60, 8, 60, 0x00);
  // 60 - 78 is negative, and such a region has to count as empty.
  ASSERT_EQ(iqa->Test(&narrow.info, 1), 0);
  EXPECT_EQ(Result(iqa, 1).lValue, 0);
}

TEST_F(Iqa, AWholeBlackPageIsTooDarkAboveTheMaximum) {
  Open(DefaultsText(0, 1, 999, 0, 100000));
  GuardedImage page(1000, 500, 8, 1000, 0x00);
  ASSERT_EQ(iqa->Test(&page.info, 1), 0);
  IQARESULT r = Result(iqa, 1);
  EXPECT_EQ(r.lValue, 500000);
  EXPECT_EQ(r.lResult, 2);
}

TEST_F(Iqa, ANegativeMarginFromTheSettingsFileIsError1) {
  Open(DefaultsText(0, 1, 999, 0, 100000));
  std::wstring settings = Settings("[IQA.Brightness.Gray.Front]\r\nIgnore Margin X=-1\r\n");
  // The path has to be set before the first Test, because the settings are not read again after
  // it.
  ASSERT_EQ(iqa->SetSettingFilePath(settings.c_str()), 0);
  GuardedImage image(100, 100, 8, 100, 0x00);
  // -1 mm at 200 dpi is -7.87 pixels, truncated towards zero.
  EXPECT_EQ(iqa->Test(&image.info, 1), 1);  // -7 pixels
  EXPECT_EQ(Result(iqa, 1).lResult, -1);
  image.info.nSide = 1;  // the back keeps the default
  EXPECT_EQ(iqa->Test(&image.info, 1), 0);
}

TEST_F(Iqa, TheFileSizeTestJudgesWhatTheCompressionFunctionLeaves) {
  Open(DefaultsText(0, 0, 1000, 1000, 4000));
  struct Case {
    uint32_t size;
    // Here 1 means too large and 2 too small. Both limits are themselves allowed: 1000 and 4000
    // give 0.
    int32_t result;
  } cases[] = {{5000, 1}, {500, 2}, {4000, 0}, {1000, 0}, {2500, 0}};
  GuardedImage image(64, 10, 8, 64, 0x40);
  Ready(image);
  image.info.nFileType = 2;
  image.info.nComptype = 4;
  image.info.nJpegQuality = 63;
  // The stub changes the size and clears lpImage in the record it is given, so an unchanged
  // caller's record proves that the library passes a copy.
  const IQAIMAGEINFO before = image.info;
  for (const Case& c : cases) {
    g_comp.size = c.size;
    ASSERT_EQ(iqa->Test(&image.info, 2), 0);
    IQARESULT r = Result(iqa, 2);
    EXPECT_EQ(r.lResult, c.result) << c.size;
    EXPECT_EQ(r.lValue, int32_t(c.size));
  }
  EXPECT_EQ(g_comp.options.dwSize, 20u);
  EXPECT_EQ(g_comp.options.nFileType, 2);
  EXPECT_EQ(g_comp.options.nCompType, 4);
  EXPECT_EQ(g_comp.options.nReserved, 1);
  EXPECT_EQ(g_comp.options.nJpegQuality, 63);
  EXPECT_EQ(g_comp.image.lpImage, image.data);  // a copy of the caller's record
  EXPECT_EQ(g_comp.image.tImageSize, image.size);
  EXPECT_EQ(0, std::memcmp(&before, &image.info, sizeof before));  // the caller's record unchanged
}

TEST_F(Iqa, AFailingCompressionIsError1AndLeavesTheResultNotEvaluated) {
  Open();
  GuardedImage image(64, 10, 8, 64, 0x40);
  Ready(image);
  g_comp.result = 26;
  EXPECT_EQ(iqa->Test(&image.info, 3), 1);
  EXPECT_EQ(Result(iqa, 2).lResult, -1);
  EXPECT_EQ(Result(iqa, 2).lValue, 0);
  // The fill 0x40 is 64, below 128, so all 640 pixels are black and the share of 1000 exceeds 999.
  EXPECT_EQ(Result(iqa, 1).lResult, 2);  // the brightness test ran first (a dark page)
}

TEST_F(Iqa, ASettingsFileOverridesOneKeyAndAPathSetLateIsNotUsed) {
  Open(DefaultsText(0, 0, 1000, 1000, 4000));
  std::wstring settings = Settings("[IQA.FileSize.Gray.Front]\r\nMax Size=6000\r\n");
  ASSERT_EQ(iqa->SetSettingFilePathA(kt_test::Narrow(settings).c_str()), 0);
  GuardedImage image(64, 10, 8, 64, 0x40);
  Ready(image);
  // 5000 lies above the default maximum of 4000 but below the 6000 of the settings file, so the
  // result tells which of the two was used.
  g_comp.size = 5000;
  ASSERT_EQ(iqa->Test(&image.info, 2), 0);
  EXPECT_EQ(Result(iqa, 2).lResult, 0);  // within the new maximum
  image.info.nSide = 1;  // the back keeps the default maximum
  ASSERT_EQ(iqa->Test(&image.info, 2), 0);
  EXPECT_EQ(Result(iqa, 2).lResult, 1);
  g_comp.size = 999;  // the front's minimum is still the default
  image.info.nSide = 0;
  ASSERT_EQ(iqa->Test(&image.info, 2), 0);
  EXPECT_EQ(Result(iqa, 2).lResult, 2);

  // Set after the first Test: kept, not used.
  std::wstring later = folder + L"\\later.ini";
  ASSERT_TRUE(WriteText(later, "[IQA.FileSize.Gray.Front]\r\nMax Size=100\r\n"));
  ASSERT_EQ(iqa->SetSettingFilePath(later.c_str()), 0);
  // With the later file's maximum of 100 this size would give 1. The 0 shows that 6000 still
  // holds.
  g_comp.size = 5000;
  ASSERT_EQ(iqa->Test(&image.info, 2), 0);
  EXPECT_EQ(Result(iqa, 2).lResult, 0);
}

TEST_F(Iqa, ADefaultsFileMissingAKeyFailsWith5ThenWith3) {
  Open(DefaultsText(0, 0, 1000, 1000, 4000, "IQA.FileSize.Gray4.Back"));
  GuardedImage image(64, 10, 8, 64, 0x40);
  // The image is an 8-bit front, yet a gap in the 4-bit back section fails it: the first Test
  // reads the values of other depths and sides too. Later calls answer 3 instead of 5.
  EXPECT_EQ(iqa->Test(&image.info, 1), 5);
  EXPECT_EQ(iqa->Test(&image.info, 1), 3);
  EXPECT_EQ(iqa->Test(&image.info, 1), 3);
}

TEST_F(Iqa, WithoutADefaultsFileEveryTestFailsWith5) {
  Open("");
  GuardedImage image(64, 10, 8, 64, 0x40);
  EXPECT_EQ(iqa->Test(&image.info, 0), 5);  // initialisation runs whatever the menu
}

TEST(IqaShipped, TheDefaultsFileBesideTheLibraryHoldsEveryValue) {
  HMODULE module = LoadLibraryW(kt_test::BinPath(L"QelIQA.dll").c_str());
  ASSERT_NE(module, nullptr);
  auto create = reinterpret_cast<PFN_CreateQelIQAInstance>(GetProcAddress(module, "CreateQelIQAInstance"));
  ASSERT_NE(create, nullptr);
  CQelIQA* iqa = create();
  ASSERT_NE(iqa, nullptr);
  for (int32_t bps : {1, 4, 8})
    for (int32_t side : {0, 1}) {
      // White is 0x00 at 1 bit, where a set bit is black, and 0xFF at 4 and 8 bits. No pixel
      // counts as black, so the share is 0.
      GuardedImage image(200, 100, bps, 0, bps == 1 ? 0x00 : 0xFF);  // white
      image.info.nSide = side;
      image.info.fnCompImage = &StubCompress;
      // This test does not use the Iqa fixture, so it resets the stub's state itself.
      g_comp = CompCall();
      g_comp.size = 5000;
      EXPECT_EQ(iqa->Test(&image.info, 3), 0) << bps << " " << side;
      EXPECT_EQ(Result(iqa, 1).lResult, 1) << "a white page is too light";
    }
  iqa->Release();
  FreeLibrary(module);
}

}  // namespace
