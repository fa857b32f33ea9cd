/*
 * Checks three in-place page filters on tiny hand-made images whose results can be worked out by
 * hand. Each test builds an image, passes it to IpFunc, then reads the same object back, so
 * pixels, depth and size all come from the filter's output. Input of a kind the filter does not
 * process is covered too: smoothing and the bilevel filter return 0 for it, the 4-bit conversion
 * an error.
 */
#include <gtest/gtest.h>

#include "basic_filters.h"
#include "filter_test_util.h"

using namespace filter_test;

namespace {

TEST(Smoothing, WeightsTheNeighbourhoodAndKeepsTheBorder) {
  CImage im;
  Grey(im, 5, 5, 0);
  im.GetLinePointer(2)[2] = 160;
  im.GetLinePointer(0)[0] = 99;  // a border pixel: it stays, and weighs 1 at (1, 1)
  ASSERT_EQ(0, CSmoothingFilter().IpFunc(im));
  // The kernel is 1 2 1, 2 4 2, 1 2 1 over 16: 160 gives 160 * 4 / 16 = 40 at its own place, 20
  // beside it and 10 diagonally. At (1, 1) the border pixel joins in: (160 + 99) / 16 = 16.2, cut
  // to 16.
  const uint8_t expect[5][5] = {
      {99, 0, 0, 0, 0}, {0, 16, 20, 10, 0}, {0, 20, 40, 20, 0}, {0, 10, 20, 10, 0}, {0, 0, 0, 0, 0}};
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(expect[y][x], At(im, x, y)) << x << "," << y;
}

TEST(Smoothing, LeavesPagesItDoesNotHandle) {
  CImage shortPage, bits;
  Grey(shortPage, 5, 3, 0);  // not taller than the kernel
  shortPage.GetLinePointer(1)[2] = 160;
  BitsFromRows(bits, {"#...", "....", "....", "...."});
  ASSERT_EQ(0, CSmoothingFilter().IpFunc(shortPage));
  ASSERT_EQ(0, CSmoothingFilter().IpFunc(bits));
  EXPECT_EQ(160, At(shortPage, 2, 1));
  EXPECT_TRUE(Bit(bits, 0, 0));
}

TEST(Gray4Bit, TakesTheHighNibblesTwoPixelsPerByte) {
  CImage im;
  Grey(im, 3, 2, 0, 240);
  // Three pixels make an odd width: 0x12 and 0xAB pack to 0x1A, while 0xF7 fills only the high
  // half of the second byte, whose low half must be 0.
  const uint8_t line[3] = {0x12, 0xAB, 0xF7};
  std::memcpy(im.GetLinePointer(0), line, 3);
  ASSERT_EQ(0, CGray4BitExchangeFilter().IpFunc(im));
  EXPECT_EQ(4, im.GetBitsPerSample());
  EXPECT_EQ(1, im.GetSamplesPerPixel());
  EXPECT_EQ(3, im.GetWidth());
  EXPECT_EQ(240, im.GetYResolution());
  EXPECT_EQ(0x1A, im.GetLinePointer(0)[0]);
  EXPECT_EQ(0xF0, im.GetLinePointer(0)[1]);

  // A 1-bit page is refused with an error and keeps its depth.
  CImage bits;
  BitsFromRows(bits, {"#..."});
  EXPECT_EQ(VDX_SOFTWARE, CGray4BitExchangeFilter().IpFunc(bits));
  EXPECT_EQ(1, bits.GetBitsPerSample());
}

TEST(BinFilter, CleansDotsNotchesAndThinLinesByOption) {
  const std::vector<const char*> page = {
      "............",  //
      ".#.......##.",  // a lone dot; a 2 x 2 block
      ".........##.",  //
      "..###.......",  // a notch in a block
      "..#.#.......",  //
      "..###.......",  //
      "............",  //
      "..########..",  // a one-pixel line
      "............",  //
  };
  struct Case {
    bool dot, notch, thin;
    std::vector<std::string> expect;
  } cases[] = {
      {false, false, false, {page.begin(), page.end()}},
      {true, false, false, {"............", ".........##.", ".........##.", "..###.......", "..#.#.......",
                            "..###.......", "............", "..########..", "............"}},
      {false, true, false, {"............", ".#.......##.", ".........##.", "..###.......", "..###.......",
                            "..###.......", "............", "..########..", "............"}},
      // The notch's frame is one pixel thin as well.
      {false, false, true, {"............", ".#.......##.", ".........##.", "..#.#.......", "............",
                            "..#.#.......", "............", "..#......#..", "............"}},
  };
  // IpFunc overwrites its image, so every case starts from a newly built page.
  for (const Case& c : cases) {
    CImage im;
    BitsFromRows(im, page);
    CBinFilter f;
    f.SetDotErase(c.dot);
    f.SetNotchErase(c.notch);
    f.SetThinLineCut(c.thin);
    ASSERT_EQ(0, f.IpFunc(im));
    EXPECT_EQ(9, im.GetHeight());
    EXPECT_EQ(1, im.GetMinIsWhite());
    EXPECT_EQ(c.expect, Rows(im)) << c.dot << c.notch << c.thin;
  }

  // An 8-bit page passes through with success even with an option on, and is not turned into a
  // bilevel one.
  CImage grey;
  Grey(grey, 8, 8, 7);
  CBinFilter f;
  f.SetDotErase(true);
  EXPECT_EQ(0, f.IpFunc(grey));
  EXPECT_EQ(8, grey.GetBitsPerSample());
}

}  // namespace
