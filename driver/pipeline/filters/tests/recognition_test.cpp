// Recognition of a document area: the area in pixels, the engines' confidences and font codes,
// and the cross-process lock.
#include <gtest/gtest.h>

#include "OcrRecognition.h"
#include "VdxStatus.h"

namespace {

TEST(Recognition, AreaInPixelsWithinTheBorder) {
  struct Case {
    tagDECODEPARAM d;
    CRectangle expected;
  } cases[] = {
      // 0 x 0 at origin 0: the image less the 1 mm border (8 pixels at 200 dpi).
      {{1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {8, 8, 984, 584}},
      // 10 mm x 5 mm at (20 mm, 30 mm).
      {{1, 20, 30, 10, 5, 0, 0, 0, 0, 0}, {158, 236, 79, 40}},
      // The same measured from the right and the bottom edges.
      {{1, 20, 30, 10, 5, 0, 0, 0x0101, 0, 0}, {1000 - 158 - 79, 600 - 236 - 40, 79, 40}},
      // Wholly outside: empty.
      {{1, 200, 0, 10, 5, 0, 0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const CRectangle r = RecognitionArea(c.d, 1000, 600, 200, 200);
    EXPECT_TRUE(r.IsEqual(c.expected)) << r.x << "," << r.y << " " << r.width << "x" << r.height;
  }
}

TEST(Recognition, EngineConfidencesAndFonts) {
  const struct {
    uint16_t d;
    uint8_t expected;
  } confidences[] = {{32800, 160}, {40000, 0}, {100, 255}, {0, 0}, {0xFFFF, 255}, {32722, 255}, {32931, 1}};
  for (const auto& c : confidences) EXPECT_EQ(c.expected, ZodConfidence(c.d)) << c.d;
  EXPECT_EQ(7000, ZodFontCode(1));
  EXPECT_EQ(7005, ZodFontCode(13));
  EXPECT_EQ(7003, ZodFontCode(99));
  EXPECT_EQ(4, QelOcrCharType(13));
  EXPECT_EQ(0, QelOcrCharType(21));
}

TEST(Recognition, CharacterInformationLayout) {
  CRecogCharInfo info;
  ASSERT_TRUE(info.Size(3, 2));
  info.Set(1, 2, '7', 200);
  info.Set(1, 3, 'x', 1);  // past the characters: ignored
  ASSERT_EQ(8u + 12, info.GetSize());
  EXPECT_EQ(3u, info.GetCharCount());
  EXPECT_EQ('7', info.GetData()[8 + 2 * 5]);
  EXPECT_EQ(200, info.GetData()[8 + 2 * 5 + 1]);
}

}  // namespace
