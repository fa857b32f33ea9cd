// The outline's profile found a block of lines at a time (8-bit grey) against the same found a
// pixel at a time, at every vector level the processor has; and the 1-bit mask of a profile built
// line by line against the mask cleared column by column.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "qel_outline_detector.h"
#include "raster_support.h"
#include "vector_levels.h"

namespace {

using vsl::osp::CQelOutlineDetector;

struct PieceRandom {
  uint32_t state = 7;
  uint32_t Next() { return (state = state * 1103515245u + 12345u) >> 8; }
};

// A line of a piece: background (samples up to 80, the level itself included), document all
// across, a band of document as a cheque leaves it, or document here and there (samples just
// above and at the level among them).
void DrawLine(PieceRandom& rnd, uint8_t* line, int32_t width) {
  const uint32_t kind = rnd.Next() % 5;
  const int32_t from = int32_t(rnd.Next() % uint32_t(width)), to = from + int32_t(rnd.Next() % uint32_t(width - from + 1));
  for (int32_t x = 0; x < width; ++x) {
    const uint8_t background = uint8_t(rnd.Next() % 81), document = uint8_t(81 + rnd.Next() % 175);
    bool on = false;
    if (kind == 1) on = true;
    if (kind == 2) on = x >= from && x < to;
    if (kind == 3) on = rnd.Next() % 8 == 0;
    if (kind == 4) on = rnd.Next() % 2 == 0;
    line[x] = on ? document : background;
    if (kind == 4 && rnd.Next() % 3 == 0) line[x] = on ? 81 : 80;
  }
}

struct OutlinePiece {
  int32_t width, height;
  bool blank;  // background only
};

struct OutlineCase {
  const char* name;
  int32_t y0, y1;  // the driver's and the device's Y resolution
  std::vector<OutlinePiece> pieces;
};

TEST(OsprinOutline, ProfileByBlocksOfLinesAsPixelByPixel) {
  const OutlineCase cases[] = {
      {"narrower than a vector, the device's lines as they are", 0, 0, {{5, 3, false}, {5, 1, false}, {5, 7, false}}},
      {"three driver lines a device line (colour at 100)", 300, 100, {{130, 70, false}, {130, 64, false}, {130, 3, false}}},
      {"two driver lines a device line, a first piece without document", 200, 100,
       {{200, 65, true}, {200, 1, false}, {200, 40, false}}},
      {"lines the scale leaves out (400 to 300)", 300, 400, {{64, 129, false}, {64, 2, false}}},
      {"uneven scale, pieces wider and narrower than the first", 240, 100,
       {{97, 20, false}, {150, 33, false}, {40, 66, false}, {97, 5, true}}},
      {"a cheque's width at one resolution", 200, 200, {{1700, 140, false}, {1700, 17, false}}},
  };
  vsl_test::AtEveryLevel([&] {
    for (const OutlineCase& c : cases) {
      SCOPED_TRACE(c.name);
      PieceRandom rnd;
      CQelOutlineDetector blocks, pixels;
      for (CQelOutlineDetector* d : {&blocks, &pixels}) {
        d->SetScale(c.y0, c.y1);
        ASSERT_TRUE(d->Start());
      }
      int index = 0;
      for (const OutlinePiece& p : c.pieces) {
        // Lines padded beyond the width, with document in the padding that must not count.
        const int32_t sync = (p.width + 3) / 4 * 4 + 4;
        std::vector<uint8_t> bytes(size_t(sync) * size_t(p.height), 200);
        for (int32_t y = 0; y < p.height; ++y)
          if (p.blank)
            std::fill_n(&bytes[size_t(y) * sync], p.width, 80);
          else
            DrawLine(rnd, &bytes[size_t(y) * sync], p.width);
        vsl::CQelImageRaster a, b;
        ASSERT_TRUE(vsl_test::MakeRaster(a, p.width, p.height, sync, 8, 1, PIXEL_ORDER, bytes));
        ASSERT_TRUE(vsl_test::MakeRaster(b, p.width, p.height, sync, 8, 1, PIXEL_ORDER, bytes));
        ASSERT_TRUE(blocks.Detect(a));
        ASSERT_TRUE(pixels.DetectEachPixel(b));
        EXPECT_EQ(pixels.top, blocks.top) << "piece " << index;
        EXPECT_EQ(pixels.bottom, blocks.bottom) << "piece " << index;
        EXPECT_EQ(pixels.line, blocks.line) << "piece " << index;
        ++index;
      }
      // The pieces held document: the profile is not all unset.
      EXPECT_NE(std::vector<int32_t>(pixels.top.size(), -1), pixels.top);
    }
  });
}

// The mask cleared a column at a time, the way the outline's merge built it before.
std::vector<uint8_t> MaskByColumns(const std::vector<int32_t>& top, const std::vector<int32_t>& bottom, int32_t height,
                                   int32_t sync) {
  std::vector<uint8_t> mask(size_t(sync) * size_t(height), 0xFF);
  for (size_t x = 0; x < top.size(); ++x)
    if (top[x] >= 0 && bottom[x] >= 0)
      for (int32_t y = top[x]; y <= bottom[x]; ++y) mask[size_t(y) * sync + x / 8] &= uint8_t(~(0x80 >> (x % 8)));
  return mask;
}

// Profiles with columns unset, with a top but no bottom, a top below the bottom, one line tall,
// down to the last line, and widths on and off byte and line-padding boundaries.
TEST(OsprinOutline, MaskLineByLineAsColumnByColumn) {
  PieceRandom rnd;
  for (int32_t w : {1, 7, 8, 9, 31, 32, 33, 100}) {
    std::vector<int32_t> top(static_cast<size_t>(w)), bottom(static_cast<size_t>(w));
    int32_t height = 0;
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t kind = rnd.Next() % 6;
      int32_t t = int32_t(rnd.Next() % 40), e = t + int32_t(rnd.Next() % 30);
      if (kind == 0) t = e = -1;
      if (kind == 1) e = -1;
      if (kind == 2) std::swap(t, e);
      if (kind == 3) e = t;
      if (kind == 4) e = 80;
      top[x] = t;
      bottom[x] = e;
      height = std::max({height, t + 1, e + 1});
    }
    const int32_t sync = (w + 31) / 32 * 4;
    std::vector<uint8_t> mask;
    CQelOutlineDetector::Mask(top, bottom, height, sync, mask);
    EXPECT_EQ(MaskByColumns(top, bottom, height, sync), mask) << w;
  }
}

}  // namespace
