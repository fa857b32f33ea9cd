/*
 * Checks that an image list joins strips of one width in the order they were added, and that it
 * works by moving memory blocks and not by copying them. Pieces go in with Add, which empties the
 * source image. They come out singly through RemoveHead or together through MergeInto, which
 * leaves the list empty. Count, height and byte totals are compared after these steps, so they
 * have to follow each piece in and out.
 */
#include "image_list.h"

#include <gtest/gtest.h>

#include <cstring>

#include "image_test_util.h"

using image_test::Make;

namespace {

TEST(ImageList, PiecesJoinInOrder) {
  for (uint32_t order : {PIXEL_ORDER, LINE_ORDER}) {
    SCOPED_TRACE(order);
    CImage a, b, c, expected;
    ASSERT_TRUE(Make(a, 13, 2, 24, order, 1));
    ASSERT_TRUE(Make(b, 13, 3, 24, order, 2));
    ASSERT_TRUE(Make(c, 13, 1, 24, order, 3));
    a.SetResolution(300);
    // The reference is built before the list takes the pieces, since Add leaves the source images
    // without data. It comes after SetResolution so that it carries the 300 as well.
    expected.CopyFrom(a);
    ASSERT_TRUE(expected.AppendImage(b));
    ASSERT_TRUE(expected.AppendImage(c));
    void* blockB = b.GetImage();

    CQelImageList list;
    ASSERT_TRUE(list.Add(a));
    ASSERT_TRUE(list.Add(b));
    ASSERT_TRUE(list.Add(c));
    EXPECT_EQ(nullptr, b.GetImage());  // the piece took the block over
    EXPECT_EQ(blockB, list.GetHeadNode()->GetNext()->GetElement()->GetImage());
    EXPECT_EQ(3, list.GetCount());
    // The heights add up: 2 + 3 + 1 = 6.
    EXPECT_EQ(6, list.GetHeight());
    EXPECT_EQ(expected.GetImageSize(), list.GetImageSize());
    EXPECT_EQ(13, list.GetWidth());
    EXPECT_EQ(300, list.GetXResolution());

    CImage merged;
    ASSERT_TRUE(list.MergeInto(merged));
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(0, list.GetHeight());
    EXPECT_EQ(0u, list.GetImageSize());
    EXPECT_TRUE(merged.IsEqual(expected));
    EXPECT_EQ(0, std::memcmp(merged.GetImage(), expected.GetImage(), expected.GetImageSize()));
    EXPECT_EQ(300, merged.GetYResolution());
  }
}

TEST(ImageList, RemoveHeadAndRefusedPieces) {
  CQelImageList list;
  CImage target;
  EXPECT_EQ(0, list.RemoveHead(target));
  CImage a, b, other, empty;
  ASSERT_TRUE(Make(a, 8, 2, 8, LINE_ORDER, 4));
  ASSERT_TRUE(Make(b, 8, 5, 8, LINE_ORDER, 5));
  ASSERT_TRUE(Make(other, 9, 2, 8, LINE_ORDER, 6));
  // The address is kept now because a gives its block away in Add; RemoveHead must hand back this
  // same block.
  void* blockA = a.GetImage();
  EXPECT_EQ(0, list.Add(empty));
  ASSERT_TRUE(list.Add(a));
  ASSERT_TRUE(list.Add(b));
  EXPECT_EQ(0, list.Add(other));  // another width: refused, left as it was
  EXPECT_NE(nullptr, other.GetImage());
  EXPECT_EQ(2, list.GetCount());
  ASSERT_TRUE(list.RemoveHead(target));
  EXPECT_EQ(blockA, target.GetImage());
  EXPECT_EQ(2, target.GetHeight());
  EXPECT_EQ(5, list.GetHeight());
  // Five lines of 8 bytes are left, as a width of 8 at 8 bits needs no padding.
  EXPECT_EQ(40u, list.GetImageSize());
  CImage merged;
  ASSERT_TRUE(list.MergeInto(merged));
  EXPECT_EQ(5, merged.GetHeight());
  // An empty list gives an empty image.
  CImage none;
  EXPECT_TRUE(list.MergeInto(none));
  EXPECT_EQ(0, none.GetHeight());
}

}  // namespace
