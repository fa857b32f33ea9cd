/*
 * Tests the image class against simple per-pixel models: an operation runs on a generated image,
 * and each sample is then compared with a saved copy through a formula for where it came from. The
 * same loops run over 1-bit, 4-bit, 8-bit and both 24-bit layouts, with sizes and offsets picked
 * to hit partial bytes and clipped edges. Since operations work in place, the copy must be taken
 * before the call. Other tests pin down line padding, ownership of the pixel block, return values
 * for refused input, and records that describe a caller's memory wrongly.
 */
#include "image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "image_test_util.h"

using image_test::Make;
using image_test::Noise;
using image_test::Sample;
using image_test::SetSample;

namespace {

// One pixel layout to run a test with. Both 24-bit forms hold three 8-bit samples per pixel: pixel
// order keeps them side by side, line order stores a separate plane line for each sample. The name
// appears in the failure trace.
struct ImageForm {
  int32_t bitsPerPixel;
  uint32_t order;
  const char* name;
};
const ImageForm kOneBit = {1, LINE_ORDER, "1-bit"};
const ImageForm kGrey = {8, LINE_ORDER, "8-bit"};
const ImageForm kPixel24 = {24, PIXEL_ORDER, "24-bit pixel order"};
const ImageForm kLine24 = {24, LINE_ORDER, "24-bit line order"};
const ImageForm kNibble = {4, LINE_ORDER, "4-bit"};

struct Size {
  int32_t w, h;
};
// Odd widths, widths below and above a byte, partial 8 x 8 blocks.
const Size kSizes[] = {{1, 1}, {3, 5}, {8, 8}, {9, 7}, {10, 3}, {17, 33}, {64, 9}, {70, 66}};

int32_t Samples(const CImage& im) { return im.GetSamplesPerPixel(); }

// Checks every pixel of `out` against `in` through the mapping out(X, Y) = in(x, y).
void ExpectMapped(const CImage& in, const CImage& out, int32_t outW, int32_t outH,
                  const std::function<void(int32_t X, int32_t Y, int32_t* x, int32_t* y)>& from) {
  // The size is checked first so that the loops stay inside `out`. A failed ASSERT leaves only
  // this helper, so the calling test carries on with its own next check.
  ASSERT_EQ(outW, out.GetWidth());
  ASSERT_EQ(outH, out.GetHeight());
  for (int32_t Y = 0; Y < outH; ++Y)
    for (int32_t X = 0; X < outW; ++X) {
      int32_t x, y;
      // The mapping runs backwards, from result to source, so each result pixel is visited exactly
      // once and none can go unchecked.
      from(X, Y, &x, &y);
      for (int32_t s = 0; s < Samples(in); ++s)
        ASSERT_EQ(Sample(in, x, y, s), Sample(out, X, Y, s)) << "at " << X << "," << Y << " sample " << s;
    }
}

// ---------------------------------------------------------------------------------------------
// Creation and the record

TEST(ImageCreate, LineLengthsAndSizes) {
  // Here sync is the padded length of one line, or of one plane line in line order, and size is
  // sync x spp x h. For example, 33 one-bit pixels need 5 bytes, rounded up to 8, and 10 four-bit
  // pixels also need 5, so two lines take 16.
  struct Case {
    int32_t w, h, bitsPerPixel;
    int32_t sync, bps, spp;
    uint32_t size;
  } cases[] = {
      {10, 2, 1, 4, 1, 1, 8},       // 10 bits padded to 32
      {33, 1, 1, 8, 1, 1, 8},
      {10, 2, 4, 8, 4, 1, 16},
      {10, 2, 8, 12, 8, 1, 24},
      {10, 2, 24, 12, 8, 3, 72},    // line order: three plane lines of 12 bytes per line
      {1, 1, 24, 4, 8, 3, 12},
  };
  for (const Case& c : cases) {
    CImage im;
    ASSERT_TRUE(im.Create(c.w, c.h, c.bitsPerPixel));
    EXPECT_EQ(c.sync, im.GetSync()) << c.w << "x" << c.bitsPerPixel;
    EXPECT_EQ(c.bps, im.GetBitsPerSample());
    EXPECT_EQ(c.spp, im.GetSamplesPerPixel());
    EXPECT_EQ(LINE_ORDER, im.GetOrder());
    EXPECT_EQ(c.size, im.GetImageSize());
    // The stride leads from one image line to the next, so in line order it spans the plane lines
    // of all samples: 3 x 12 = 36 for the ten-pixel colour case.
    EXPECT_EQ(c.spp * c.sync, im.GetLineStride());
    EXPECT_NE(nullptr, im.GetImage());
  }
  CImage px;
  // CreateEx takes the line length from the caller, as its second argument. Ten pixels of three
  // samples fill 30 of the 32 bytes, and 32 x 3 lines give 96. In pixel order the samples share
  // one line, so the stride equals the line length.
  ASSERT_TRUE(px.CreateEx(10, 32, 3, 8, 3, PIXEL_ORDER));
  EXPECT_EQ(96u, px.GetImageSize());
  EXPECT_EQ(32, px.GetLineStride());
  CImage pseudo;
  ASSERT_TRUE(pseudo.CreateEx(4, 4, 1, 8, 1, PSEUDOCOLOR));
  // There is no line stride for this order, and -1 tells the caller so.
  EXPECT_EQ(-1, pseudo.GetLineStride());
  CImage bad;
  EXPECT_FALSE(bad.CreateEx(-1, 4, 1, 8, 1, LINE_ORDER));
  // The product is 10,000,000,000 bytes. Cut to 32 bits it would come out as 1,410,065,408, which
  // looks like a valid size, so the check has to be made in wider arithmetic.
  EXPECT_FALSE(bad.CreateEx(100000, 100000, 100000, 8, 1, LINE_ORDER));  // more than 2 GB
}

TEST(ImageCreate, ResetRecordAndRecordConstruction) {
  CImage im;
  EXPECT_EQ(QELIMAGEINFO2_SIZE, im.cbSize);
  EXPECT_EQ(LINE_ORDER, im.GetOrder());
  EXPECT_EQ(nullptr, im.GetImage());
  ASSERT_TRUE(im.Create(5, 5, 8));
  im.SetResolution(300);
  im.nFileType = 1;
  // Clear brings back the state of a new image, which includes the default line order and not just
  // zeros.
  im.Clear();
  EXPECT_EQ(0, im.GetWidth());
  EXPECT_EQ(0, im.GetXResolution());
  EXPECT_EQ(0, im.nFileType);
  EXPECT_EQ(LINE_ORDER, im.GetOrder());

  uint8_t pixels[16] = {};
  tagQELIMAGEINFO2 rec = {};
  rec.cbSize = QELIMAGEINFO2_SIZE;
  rec.lpImage = pixels;
  rec.lWidth = 4;
  rec.lHeight = 4;
  rec.lSync = 4;
  rec.tImageSize = 16;
  rec.lBps = 8;
  rec.lSpp = 1;
  rec.nJpegQuality = 80;
  // The record's cbSize, and not the pointer type, decides how much of it is read. The long form
  // reaches nJpegQuality; the short form below stops before it.
  CImage full(reinterpret_cast<tagQELIMAGEINFO*>(&rec));
  EXPECT_EQ(80, full.nJpegQuality);
  EXPECT_EQ(pixels, full.GetImage());
  rec.cbSize = QELIMAGEINFO_SIZE;
  CImage shortForm(reinterpret_cast<tagQELIMAGEINFO*>(&rec));
  EXPECT_EQ(0, shortForm.nJpegQuality);  // only the 52-byte part was copied
  EXPECT_EQ(4, shortForm.GetWidth());
  // The image made from a record points at the caller's array, so the array must outlive the
  // image. Filling it changes the last of the 16 bytes directly.
  EXPECT_TRUE(shortForm.FillWhite());  // works on the caller's memory
  EXPECT_EQ(0xFF, pixels[15]);
  // A size that matches neither record form leaves the image empty, although the other fields are
  // still filled in.
  rec.cbSize = 60;
  CImage neither(reinterpret_cast<tagQELIMAGEINFO*>(&rec));
  EXPECT_EQ(0, neither.GetWidth());
}

TEST(ImageCreate, LikeCopyAndTargets) {
  CImage a;
  ASSERT_TRUE(Make(a, 9, 4, 24, LINE_ORDER, 1));
  a.SetResolution(200, 300);
  a.SetMinIsWhite(1);
  CImage b;
  ASSERT_TRUE(b.CopyFrom(a));
  EXPECT_EQ(a.GetSync(), b.GetSync());
  EXPECT_EQ(a.GetImageSize(), b.GetImageSize());
  EXPECT_EQ(300, b.GetYResolution());
  EXPECT_EQ(1, b.GetMinIsWhite());
  EXPECT_EQ(0, std::memcmp(a.GetImage(), b.GetImage(), a.GetImageSize()));
  EXPECT_TRUE(a.IsEqual(b));
  CImage t;
  // The geometry comes from the arguments, while resolution and the min-is-white flag come from
  // the source. Two lines of 4 bytes make the 8 bytes expected below.
  ASSERT_TRUE(a.CreateTargetImage(t, 3, 4, 2, 8, 1, LINE_ORDER));
  EXPECT_EQ(200, t.GetXResolution());
  EXPECT_EQ(1, t.GetMinIsWhite());
  EXPECT_EQ(8u, t.GetImageSize());
}

// ---------------------------------------------------------------------------------------------
// Ownership

TEST(ImageOwnership, TakeOverMovesTheBlock) {
  CImage a, b;
  ASSERT_TRUE(Make(a, 8, 3, 8, LINE_ORDER, 2));
  a.SetMinIsWhite(1);
  // The same address must turn up in b afterwards, which shows that the block moved and was not
  // copied.
  void* data = a.GetImage();
  EXPECT_TRUE(b.TakeOver(a));
  EXPECT_EQ(data, b.GetImage());
  EXPECT_EQ(1, b.GetMinIsWhite());
  EXPECT_EQ(8, b.GetWidth());
  EXPECT_EQ(nullptr, a.GetImage());
  EXPECT_EQ(0, a.GetWidth());
  // The lookup from data address to image has to follow the block to its new owner; if it still
  // found a, callers would reach an emptied image.
  EXPECT_EQ(&b, CImage::FromImageData(data));
}

TEST(ImageOwnership, FromImageDataFindsOnlyLiveImages) {
  // The image is created with new so that its life can end in the middle of the test.
  CImage* im = new CImage;
  ASSERT_TRUE(im->Create(4, 4, 8));
  void* data = im->GetImage();
  EXPECT_EQ(im, CImage::FromImageData(data));
  EXPECT_EQ(nullptr, CImage::FromImageData(static_cast<uint8_t*>(data) + 4));  // not a block start
  // A block that belongs to a plain buffer is a live allocation too, but it must not be taken for
  // an image.
  CBuffer plain;
  ASSERT_TRUE(plain.SetSize(16));
  EXPECT_EQ(nullptr, CImage::FromImageData(plain.GetData()));
  int local = 0;
  EXPECT_EQ(nullptr, CImage::FromImageData(&local));
  EXPECT_EQ(nullptr, CImage::FromImageData(nullptr));
  // From here on data points to released memory. The test uses the address just as a search key,
  // and the lookup must no longer find it.
  delete im;
  EXPECT_EQ(nullptr, CImage::FromImageData(data));
}

TEST(ImageOwnership, AttachAndDetachBuffers) {
  CImage im;
  im.nCompType = 3;  // a compressed image
  CBuffer coded;
  // The size of 123 is no product of a line length and a height. For attached compressed data the
  // size comes from the buffer, and the line length stays 0.
  ASSERT_TRUE(coded.SetSize(123));
  void* data = coded.GetData();
  EXPECT_TRUE(im.AttachBuffer(coded));
  EXPECT_EQ(data, im.GetImage());
  EXPECT_EQ(0, im.GetSync());
  EXPECT_EQ(123u, im.GetImageSize());
  EXPECT_EQ(0u, coded.GetSize());
  CBuffer out;
  // Detaching gives the block to the buffer and resets the image, so that the record does not go
  // on describing data it no longer holds.
  EXPECT_TRUE(im.DetachBuffer(out));
  EXPECT_EQ(data, out.GetData());
  EXPECT_EQ(0, im.GetHeight());
  EXPECT_EQ(nullptr, im.GetImage());
  EXPECT_EQ(0u, im.GetImageSize());
}

// ---------------------------------------------------------------------------------------------
// Lines

TEST(ImageLines, SetLineCountKeepsTheLinesThatStay) {
  CImage im, ref;
  ASSERT_TRUE(Make(im, 5, 4, 8, LINE_ORDER, 3));
  ref.CopyFrom(im);
  // Five pixels are padded to 8 bytes, so two lines take 16. Growing to six lines gives 48, and
  // the two lines that were kept must still hold their old content; the content of the added lines
  // is not checked.
  ASSERT_TRUE(im.SetLineCount(2));
  EXPECT_EQ(16u, im.GetImageSize());
  ASSERT_TRUE(im.SetLineCount(6));
  EXPECT_EQ(0, std::memcmp(ref.GetImage(), im.GetImage(), 16));
  EXPECT_EQ(48u, im.GetImageSize());
  // The new line length applies to the six lines present: 12 x 6 = 72.
  ASSERT_TRUE(im.SetBytesPerLine(12));
  EXPECT_EQ(72u, im.GetImageSize());
}

TEST(ImageLines, DeleteLines) {
  struct Case {
    int32_t first, count;
    int result;
    std::vector<int> kept;  // original line numbers left, in order
  } cases[] = {
      {0, 1, 1, {1, 2, 3, 4, 5}},
      {2, 2, 1, {0, 1, 4, 5}},
      {4, 5, 1, {0, 1, 2, 3}},  // count cut to the lines after first
      {4, 9, 0, {0, 1, 2, 3, 4, 5}},  // a count not smaller than the height: unchanged
      {0, 6, 0, {0, 1, 2, 3, 4, 5}},  // the whole height: unchanged
      {6, 1, 0, {0, 1, 2, 3, 4, 5}},
      {-1, 1, 0, {0, 1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    CImage im;
    ASSERT_TRUE(im.Create(4, 6, 8));
    // Each line is filled with its own number, so the first byte of a line tells which original
    // line it is.
    for (int y = 0; y < 6; ++y) std::memset(im.GetLinePointer(y), y, 4);
    EXPECT_EQ(c.result, im.DeleteLines(c.first, c.count)) << c.first << "," << c.count;
    ASSERT_EQ(static_cast<int>(c.kept.size()), im.GetHeight());
    EXPECT_EQ(4u * c.kept.size(), im.GetImageSize());
    for (size_t y = 0; y < c.kept.size(); ++y) EXPECT_EQ(c.kept[y], im.GetLinePointer(int32_t(y))[0]);
  }
}

TEST(ImageLines, ShiftVertical) {
  struct Case {
    int32_t n;
    std::vector<int> lines;
  } cases[] = {
      {1, {0, 0, 1, 2}},   // vacated line keeps its old content
      {-2, {2, 3, 2, 3}},
      {0, {0, 1, 2, 3}},
      {4, {0, 1, 2, 3}},   // nothing when |n| >= height
      {-4, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    CImage im;
    ASSERT_TRUE(im.Create(4, 4, 8));
    for (int y = 0; y < 4; ++y) std::memset(im.GetLinePointer(y), y, 4);
    im.ShiftVertical(c.n);
    for (int y = 0; y < 4; ++y) EXPECT_EQ(c.lines[y], im.GetLinePointer(y)[0]) << c.n << " line " << y;
  }
}

TEST(ImageLines, ShiftHorizontal) {
  for (ImageForm f : {kOneBit, kNibble, kGrey, kPixel24, kLine24}) {
    // The width is 13, so 9 moves 1-bit pixels by more than a byte, and -13 pushes every pixel out
    // and leaves the image cleared.
    for (int32_t n : {3, -2, 9, -13}) {
      SCOPED_TRACE(::testing::Message() << f.name << " by " << n);
      CImage im, ref;
      ASSERT_TRUE(Make(im, 13, 3, f.bitsPerPixel, f.order, 4));
      ref.CopyFrom(im);
      ASSERT_TRUE(im.ShiftHorizontal(n));
      for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 13; ++x)
          for (int32_t s = 0; s < Samples(im); ++s) {
            // With n = 3, pixel 5 comes from pixel 2, while pixels 0 to 2 have no source and must
            // be 0. This differs from ShiftVertical, which leaves old content in the vacated
            // lines.
            int32_t from = x - n;
            uint32_t expected = (from >= 0 && from < 13) ? Sample(ref, from, y, s) : 0;
            ASSERT_EQ(expected, Sample(im, x, y, s)) << x << "," << y;
          }
    }
  }
}

TEST(ImageLines, AlignmentAndPacking) {
  // The expected sync is the bytes needed, rounded up to the alignment: 17 one-bit pixels need 3
  // bytes, which becomes 4 at alignment 2, and three pixel-order pixels need 9, which becomes 10.
  struct Case {
    ImageForm form;
    int32_t w, align, sync;
  } cases[] = {
      {kOneBit, 10, 1, 2}, {kOneBit, 10, 2, 2}, {kOneBit, 17, 2, 4}, {kOneBit, 33, 8, 8},
      {kGrey, 5, 1, 5},    {kGrey, 5, 2, 6},    {kGrey, 9, 8, 16},   {kNibble, 3, 1, 2},
      {kPixel24, 3, 1, 9}, {kPixel24, 3, 2, 10}, {kLine24, 5, 1, 5}, {kLine24, 5, 8, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.form.name << " w " << c.w << " align " << c.align);
    CImage im, ref;
    ASSERT_TRUE(Make(im, c.w, 4, c.form.bitsPerPixel, c.form.order, 5));
    ref.CopyFrom(im);
    // PackLines without an argument stands for alignment 1, where lines follow each other without
    // spare bytes.
    ASSERT_TRUE(c.align == 1 ? im.PackLines() : im.SetLineAlignment(c.align));
    EXPECT_EQ(c.sync, im.GetSync());
    // In line order sync covers one plane, so the samples multiply the size: 8 x 4 x 3 = 96 for
    // the last case. In pixel order they are already part of sync.
    EXPECT_EQ(uint32_t(c.sync) * 4 * (c.form.order == LINE_ORDER ? Samples(im) : 1), im.GetImageSize());
    EXPECT_TRUE(ref.IsEqual(im));
    ASSERT_TRUE(im.SetLineAlignment(4));  // and back
    EXPECT_EQ(ref.GetSync(), im.GetSync());
    EXPECT_TRUE(ref.IsEqual(im));
  }
  CImage drop;
  ASSERT_TRUE(drop.Create(16, 2, 8));
  for (int i = 0; i < 16; ++i) drop.GetLinePointer(1)[i] = uint8_t(i);
  // Byte 4 of each line becomes byte 0. The line keeps its 16 bytes, and the four bytes freed at
  // its end, from index 12 on, are zero.
  ASSERT_TRUE(drop.PackLines(4));  // the first four pixels of each line dropped
  EXPECT_EQ(16, drop.GetSync());
  EXPECT_EQ(4, drop.GetLinePointer(1)[0]);
  EXPECT_EQ(0, drop.GetLinePointer(1)[12]);
}

// ---------------------------------------------------------------------------------------------
// Mirroring, flipping, turning

struct TurnCase {
  const char* name;
  // The turning methods share this signature, which lets one test call each of them through a
  // member pointer.
  int (CImage::*op)();
  bool swapsSides;
  // Gives the source pixel (x, y) for the result pixel (X, Y). Here w and h are the sides of the
  // source, not of the turned image.
  void (*from)(int32_t X, int32_t Y, int32_t w, int32_t h, int32_t* x, int32_t* y);
};
// For a source of 3 x 5, Rotate90 gives a 5 x 3 result whose pixel (0, 0) comes from (0, 4), the
// bottom left corner. Rotate270 takes that pixel from (2, 0), the top right corner.
const TurnCase kTurns[] = {
    {"Transpose", &CImage::Transpose, true, [](int32_t X, int32_t Y, int32_t, int32_t, int32_t* x, int32_t* y) {
       *x = Y;
       *y = X;
     }},
    {"TransposeAnti", &CImage::TransposeAnti, true, [](int32_t X, int32_t Y, int32_t w, int32_t h, int32_t* x, int32_t* y) {
       *x = w - 1 - Y;
       *y = h - 1 - X;
     }},
    {"Rotate90", &CImage::Rotate90, true, [](int32_t X, int32_t Y, int32_t, int32_t h, int32_t* x, int32_t* y) {
       *x = Y;  // (x, y) goes to (h - 1 - y, x)
       *y = h - 1 - X;
     }},
    {"Rotate270", &CImage::Rotate270, true, [](int32_t X, int32_t Y, int32_t w, int32_t, int32_t* x, int32_t* y) {
       *x = w - 1 - Y;  // (x, y) goes to (y, w - 1 - x)
       *y = X;
     }},
    {"Rotate180", &CImage::Rotate180, false, [](int32_t X, int32_t Y, int32_t w, int32_t h, int32_t* x, int32_t* y) {
       *x = w - 1 - X;
       *y = h - 1 - Y;
     }},
    {"FlipVertical", &CImage::FlipVertical, false, [](int32_t X, int32_t Y, int32_t, int32_t h, int32_t* x, int32_t* y) {
       *x = X;
       *y = h - 1 - Y;
     }},
    {"MirrorHorizontal", &CImage::MirrorHorizontal, false,
     [](int32_t X, int32_t Y, int32_t w, int32_t, int32_t* x, int32_t* y) {
       *x = w - 1 - X;
       *y = Y;
     }},
};

TEST(ImageTurns, EveryFormAndSizeAgainstThePixelMapping) {
  for (const TurnCase& t : kTurns) {
    // The two transpositions do not accept 24-bit images, so those forms are skipped here; the
    // refusal of a colour Transpose is tested further down.
    const bool transposeOnly = t.op == &CImage::Transpose || t.op == &CImage::TransposeAnti;
    for (ImageForm f : {kOneBit, kGrey, kPixel24, kLine24}) {
      if (transposeOnly && f.bitsPerPixel == 24) continue;
      for (const Size& s : kSizes) {
        SCOPED_TRACE(::testing::Message() << t.name << " " << f.name << " " << s.w << "x" << s.h);
        CImage im, ref;
        ASSERT_TRUE(Make(im, s.w, s.h, f.bitsPerPixel, f.order, unsigned(s.w * 100 + s.h)));
        im.SetResolution(200, 300);
        im.SetMinIsWhite(1);
        ref.CopyFrom(im);
        ASSERT_TRUE((im.*t.op)());
        int32_t outW = t.swapsSides ? s.h : s.w, outH = t.swapsSides ? s.w : s.h;
        ExpectMapped(ref, im, outW, outH, [&](int32_t X, int32_t Y, int32_t* x, int32_t* y) { t.from(X, Y, s.w, s.h, x, y); });
        EXPECT_EQ(f.order, im.GetOrder());
        // The horizontal resolution is still 200 after a quarter turn: the two resolutions do not
        // change places with the sides.
        EXPECT_EQ(200, im.GetXResolution());
        EXPECT_EQ(1, im.GetMinIsWhite());
        // The new line must have room for its pixels: 24 bits each in pixel order, 8 bits each for
        // a plane line, otherwise the depth itself. A pixel-order line of 5 pixels needs 120 bits,
        // so 16 bytes are enough.
        EXPECT_GE(im.GetSync() * 8, outW * (f.order == PIXEL_ORDER ? 24 : f.bitsPerPixel == 24 ? 8 : f.bitsPerPixel));
        EXPECT_EQ(0, im.GetSync() % 4);
      }
    }
  }
}

TEST(ImageTurns, PaddingOfNewLinesIsZero) {
  CImage im;
  ASSERT_TRUE(Make(im, 5, 3, 1, LINE_ORDER, 9));
  ASSERT_TRUE(im.Rotate90());  // 3 pixels per line: 29 bits of padding
  for (int32_t y = 0; y < im.GetHeight(); ++y) {
    // The three pixels sit in the top bits of the first byte. The mask 0x1F selects the five bits
    // below them, and the next line covers the remaining three bytes.
    EXPECT_EQ(0, im.GetLinePointer(y)[0] & 0x1F);
    EXPECT_EQ(0, im.GetLinePointer(y)[1] | im.GetLinePointer(y)[2] | im.GetLinePointer(y)[3]);
  }
}

TEST(ImageTurns, RotateByAngle) {
  // Angles count modulo 360: 450 - 360 and -270 + 360 both give 90, and -90 becomes 270, which is
  // three quarter turns. Whole turns return 0 just like an unsupported 45, so a result of 0 means
  // that nothing was done.
  struct Case {
    int32_t angle;
    int result;
    int32_t quarterTurns;  // clockwise
  } cases[] = {{90, 1, 1}, {450, 1, 1}, {-270, 1, 1}, {180, 1, 2}, {-180, 1, 2}, {270, 1, 3},
               {-90, 1, 3}, {0, 0, 0},   {360, 0, 0},  {45, 0, 0},  {-720, 0, 0}};
  for (const Case& c : cases) {
    CImage im, expected;
    ASSERT_TRUE(Make(im, 7, 4, 8, LINE_ORDER, 11));
    expected.CopyFrom(im);
    // The expected image relies on Rotate90, which is itself checked pixel by pixel in the mapping
    // test. If both tests fail, look there first.
    for (int i = 0; i < c.quarterTurns; ++i) expected.Rotate90();
    EXPECT_EQ(c.result, im.Rotate(c.angle)) << c.angle;
    EXPECT_TRUE(expected.IsEqual(im)) << c.angle;
  }
}

TEST(ImageTurns, UnhandledDepthsAreRefusedUnchanged) {
  // Run on a 4-bit image, which none of these methods handles. They have to refuse before changing
  // anything, so both the pixels and the line length are compared with the copy.
  for (int (CImage::*op)() : {&CImage::Rotate90, &CImage::Rotate180, &CImage::Rotate270, &CImage::Transpose,
                              &CImage::TransposeAnti, &CImage::MirrorHorizontal}) {
    CImage im, ref;
    ASSERT_TRUE(Make(im, 6, 3, 4, LINE_ORDER, 12));
    ref.CopyFrom(im);
    EXPECT_EQ(0, (im.*op)());
    EXPECT_TRUE(ref.IsEqual(im));
    EXPECT_EQ(ref.GetSync(), im.GetSync());
  }
  CImage colour;
  ASSERT_TRUE(Make(colour, 6, 3, 24, LINE_ORDER, 12));
  EXPECT_EQ(0, colour.Transpose());
  CImage empty;
  EXPECT_EQ(0, empty.Rotate90());
  EXPECT_EQ(0, empty.Invert());
}

// ---------------------------------------------------------------------------------------------
// Depth conversions

TEST(ImageConvert, ColorToGrayWeights) {
  // Weights of 76, 152 and 28 out of 256 with the fraction cut off reproduce these rows: 10, 20,
  // 30 gives 4640 / 256 = 18.125, so 18. Pure red, green and blue add up to just 253, which shows
  // that rounding matters; changed arithmetic must still hit these exact values.
  struct Case {
    uint8_t r, g, b, grey;
  } cases[] = {{255, 255, 255, 255}, {255, 0, 0, 75}, {0, 255, 0, 151}, {0, 0, 255, 27}, {0, 0, 0, 0}, {10, 20, 30, 18}};
  for (uint32_t order : {PIXEL_ORDER, LINE_ORDER}) {
    CImage im;
    ASSERT_TRUE(Make(im, 6, 1, 24, order, 0));
    for (int i = 0; i < 6; ++i) {
      SetSample(im, i, 0, 0, cases[i].r);
      SetSample(im, i, 0, 1, cases[i].g);
      SetSample(im, i, 0, 2, cases[i].b);
    }
    im.SetResolution(300);
    ASSERT_TRUE(im.ColorToGray());
    EXPECT_EQ(8, im.GetBitsPerSample());
    EXPECT_EQ(1, im.GetSamplesPerPixel());
    // Six grey pixels take 6 bytes, padded to 8.
    EXPECT_EQ(8, im.GetSync());
    EXPECT_EQ(300, im.GetYResolution());
    for (int i = 0; i < 6; ++i) EXPECT_EQ(cases[i].grey, Sample(im, i, 0)) << order << " " << i;
  }
  CImage grey;
  ASSERT_TRUE(grey.Create(3, 1, 8));
  // An image that is grey already is refused and not reported as done.
  EXPECT_EQ(0, grey.ColorToGray());
}

TEST(ImageConvert, To8BitAndTo1Bit) {
  // 1-bit: a set bit gives 255; 4-bit: v gives 17 v.
  CImage bits;
  ASSERT_TRUE(Make(bits, 11, 2, 1, LINE_ORDER, 13));
  CImage ref;
  ref.CopyFrom(bits);
  ASSERT_TRUE(bits.ConvertTo8Bit());
  for (int x = 0; x < 11; ++x) EXPECT_EQ(Sample(ref, x, 1) ? 255u : 0u, Sample(bits, x, 1));
  CImage nib;
  ASSERT_TRUE(Make(nib, 7, 1, 4, LINE_ORDER, 14));
  ref.CopyFrom(nib);
  ASSERT_TRUE(nib.ConvertTo8Bit());
  // The factor 17 spreads 0 to 15 over the full range, as 17 x 15 = 255.
  for (int x = 0; x < 7; ++x) EXPECT_EQ(17 * Sample(ref, x, 0), Sample(nib, x, 0));
  CImage grey;
  ASSERT_TRUE(grey.Create(4, 1, 8));
  // An image that is already 8-bit gives 0 here, whereas ConvertTo1Bit below returns 1 for one
  // that is already 1-bit. Callers cannot treat the two results alike.
  EXPECT_EQ(0, grey.ConvertTo8Bit());

  // 8-bit to 1-bit: 128 and above set.
  const uint8_t values[] = {0, 127, 128, 255, 1, 200, 129, 126, 128, 127};
  ASSERT_TRUE(grey.Create(10, 1, 8));
  std::memcpy(grey.GetImage(), values, 10);
  ASSERT_TRUE(grey.ConvertTo1Bit());
  EXPECT_EQ(1, grey.GetBitsPerSample());
  EXPECT_EQ(4, grey.GetSync());
  for (int x = 0; x < 10; ++x) EXPECT_EQ(values[x] >= 128 ? 1u : 0u, Sample(grey, x, 0)) << x;
  // Pixels 8 and 9 use the top two bits of the second byte, and 0x3F covers the six padding bits
  // after them.
  EXPECT_EQ(0, static_cast<uint8_t*>(grey.GetImage())[1] & 0x3F);  // padding bits clear
  EXPECT_EQ(1, grey.ConvertTo1Bit());                            // already 1-bit

  // Colour through grey.
  CImage colour;
  // Pixel order lets the six bytes below be copied in as two whole pixels. Their greys fall on
  // either side of the threshold of 128.
  ASSERT_TRUE(Make(colour, 2, 1, 24, PIXEL_ORDER, 0));
  uint8_t* p = static_cast<uint8_t*>(colour.GetImage());
  const uint8_t rgb[6] = {255, 0, 0, 0, 255, 0};  // greys 75 and 151
  std::memcpy(p, rgb, 6);
  ASSERT_TRUE(colour.ConvertTo1Bit());
  EXPECT_EQ(0u, Sample(colour, 0, 0));
  EXPECT_EQ(1u, Sample(colour, 1, 0));
  CImage nibble;
  ASSERT_TRUE(nibble.Create(3, 1, 4));
  // There is no step from 4 bits to 1 bit; the caller would have to go through 8 bits first.
  EXPECT_EQ(0, nibble.ConvertTo1Bit());
}

TEST(ImageConvert, InvertAndFillFollowTheFlag) {
  // With the min-is-white flag set, low values are white, so black becomes 0xFF and white 0x00.
  struct Case {
    int flag;
    int (CImage::*op)();
    uint8_t byte;
  } cases[] = {{0, &CImage::FillBlack, 0x00}, {0, &CImage::FillWhite, 0xFF}, {1, &CImage::FillBlack, 0xFF},
               {1, &CImage::FillWhite, 0x00}};
  for (const Case& c : cases) {
    CImage im;
    ASSERT_TRUE(Make(im, 13, 3, 1, LINE_ORDER, 15));
    im.SetMinIsWhite(c.flag);
    ASSERT_TRUE((im.*c.op)());
    const uint8_t* p = static_cast<const uint8_t*>(im.GetImage());
    // The loop runs over the whole block, so the padding must be filled as well as the 13 pixels
    // of each line.
    for (uint32_t i = 0; i < im.GetImageSize(); ++i) ASSERT_EQ(c.byte, p[i]);
  }
  CImage im, ref;
  ASSERT_TRUE(Make(im, 7, 3, 24, LINE_ORDER, 16));  // 3 x 8 x 3 = 72 bytes: words and a tail
  ref.CopyFrom(im);
  ASSERT_TRUE(im.Invert());
  // Padding bytes are inverted along with the samples, so the comparison covers the complete
  // block.
  for (uint32_t i = 0; i < im.GetImageSize(); ++i)
    ASSERT_EQ(uint8_t(~static_cast<uint8_t*>(ref.GetImage())[i]), static_cast<uint8_t*>(im.GetImage())[i]);
}

// ---------------------------------------------------------------------------------------------
// Paste, regions, masks and combinations

TEST(ImagePaste, ClippedAtEveryEdge) {
  struct Pos {
    // The target is 19 x 9 and the source 11 x 6. At (8, 1) the source ends exactly at the right
    // edge, at (9, 4) it is one column and one line too far, and at (20, 0) and (0, -6) nothing
    // overlaps. Those last two still count as success and leave the target as it was.
    int32_t x, y;
  } positions[] = {{0, 0}, {3, 2}, {8, 1}, {9, 4}, {-3, -2}, {-5, 0}, {-9, 3}, {14, 5}, {20, 0}, {0, -6}};
  struct Pair {
    // The last two pairs mix the 24-bit orders, so Paste has to rearrange the samples between
    // interleaved pixels and plane lines.
    ImageForm target, source;
  } pairs[] = {{kOneBit, kOneBit}, {kGrey, kGrey}, {kPixel24, kPixel24}, {kLine24, kLine24},
               {kPixel24, kLine24}, {kLine24, kPixel24}};
  for (const Pair& pair : pairs)
    for (const Pos& pos : positions) {
      SCOPED_TRACE(::testing::Message() << pair.source.name << " into " << pair.target.name << " at " << pos.x << ","
                                        << pos.y);
      CImage target, source, ref;
      ASSERT_TRUE(Make(target, 19, 9, pair.target.bitsPerPixel, pair.target.order, 21));
      ASSERT_TRUE(Make(source, 11, 6, pair.source.bitsPerPixel, pair.source.order, 22));
      ref.CopyFrom(target);
      ASSERT_TRUE(target.Paste(source, pos.x, pos.y));
      for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 19; ++x)
          for (int32_t s = 0; s < Samples(target); ++s) {
            int32_t sx = x - pos.x, sy = y - pos.y;
            // Inside the overlap the source sample must appear; elsewhere the target must still
            // match its copy, which catches writes beyond the clipped area.
            bool inside = sx >= 0 && sy >= 0 && sx < 11 && sy < 6;
            ASSERT_EQ(inside ? Sample(source, sx, sy, s) : Sample(ref, x, y, s), Sample(target, x, y, s)) << x << "," << y;
          }
    }
  CImage grey, bits;
  ASSERT_TRUE(grey.Create(4, 4, 8));
  ASSERT_TRUE(bits.Create(4, 4, 1));
  EXPECT_EQ(0, grey.Paste(bits, 0, 0));  // depths differ
  CImage nib;
  ASSERT_TRUE(nib.Create(4, 4, 4));
  // A depth of 4 bits is refused even though both sides agree on it.
  EXPECT_EQ(0, nib.Paste(nib, 0, 0));
}

TEST(ImageRegions, CopyRegionAndExtract1Bit) {
  struct Pos {
    // The position is the region's top left corner in the 21 x 11 source, and the target's own
    // size of 9 x 5 sets the extent. At (13, 2) one column lies outside, since 13 + 9 = 22; at
    // (16, 8) only 5 columns and 3 lines overlap; at (30, 0) nothing does.
    int32_t x, y;
  } positions[] = {{0, 0}, {5, 3}, {13, 2}, {-4, -1}, {16, 8}, {30, 0}};
  for (ImageForm f : {kOneBit, kNibble, kGrey, kPixel24, kLine24})
    for (const Pos& pos : positions) {
      SCOPED_TRACE(::testing::Message() << f.name << " at " << pos.x << "," << pos.y);
      CImage im, target, before;
      ASSERT_TRUE(Make(im, 21, 11, f.bitsPerPixel, f.order, 31));
      ASSERT_TRUE(Make(target, 9, 5, f.bitsPerPixel, f.order, 32));
      before.CopyFrom(target);
      ASSERT_TRUE(im.CopyRegion(target, pos.x, pos.y));
      for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 9; ++x)
          for (int32_t s = 0; s < Samples(im); ++s) {
            int32_t sx = x + pos.x, sy = y + pos.y;
            bool inside = sx >= 0 && sy >= 0 && sx < 21 && sy < 11;
            // CopyRegion leaves target pixels alone where the region lies outside the source.
            ASSERT_EQ(inside ? Sample(im, sx, sy, s) : Sample(before, x, y, s), Sample(target, x, y, s));
          }
      if (f.bitsPerPixel != 1) continue;
      CImage cut;
      // The image is given content beforehand so that the clearing done by Extract1Bit outside the
      // source can be seen.
      ASSERT_TRUE(Make(cut, 9, 5, 1, LINE_ORDER, 33));
      ASSERT_TRUE(im.Extract1Bit(cut, pos.x, pos.y));
      for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 9; ++x) {
          int32_t sx = x + pos.x, sy = y + pos.y;
          bool inside = sx >= 0 && sy >= 0 && sx < 21 && sy < 11;
          ASSERT_EQ(inside ? Sample(im, sx, sy) : 0u, Sample(cut, x, y)) << x << "," << y;  // cleared outside
        }
    }
}

TEST(ImageMasks, AndMaskByTargetDepth) {
  CImage mask;
  // The mask is larger than the 10 x 4 images, which is allowed; its top left part is used.
  ASSERT_TRUE(Make(mask, 12, 5, 1, LINE_ORDER, 41));
  for (ImageForm f : {kOneBit, kGrey, kLine24}) {
    SCOPED_TRACE(f.name);
    CImage im, ref;
    ASSERT_TRUE(Make(im, 10, 4, f.bitsPerPixel, f.order, 42));
    ref.CopyFrom(im);
    ASSERT_TRUE(im.AndMask(mask));
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 10; ++x)
        for (int32_t s = 0; s < Samples(im); ++s) {
          uint32_t m = Sample(mask, x, y), v = Sample(ref, x, y, s);
          // 1-bit keeps a pixel where the mask is set; deeper images clear it there.
          uint32_t expected = f.bitsPerPixel == 1 ? (v & m) : (m ? 0 : v);
          ASSERT_EQ(expected, Sample(im, x, y, s)) << x << "," << y;
        }
  }
  CImage small, im;
  // This mask has enough lines but just 5 of the 10 columns, so it cannot cover the image and is
  // refused.
  ASSERT_TRUE(small.Create(5, 5, 1));
  ASSERT_TRUE(im.Create(10, 4, 8));
  EXPECT_EQ(0, im.AndMask(small));
  CImage px;
  ASSERT_TRUE(Make(px, 10, 4, 24, PIXEL_ORDER, 1));
  EXPECT_EQ(0, px.AndMask(mask));
}

TEST(ImageMasks, OrXorCountAndPlanes) {
  for (ImageForm f : {kOneBit, kGrey, kLine24}) {
    CImage a, b, ref;
    ASSERT_TRUE(Make(a, 11, 3, f.bitsPerPixel, f.order, 51));
    ASSERT_TRUE(Make(b, 11, 3, f.bitsPerPixel, f.order, 52));
    ref.CopyFrom(a);
    ASSERT_TRUE(a.OrImage(b));
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 11; ++x)
        for (int32_t s = 0; s < Samples(a); ++s) ASSERT_EQ(Sample(ref, x, y, s) | Sample(b, x, y, s), Sample(a, x, y, s));
    // The copy is renewed because OrImage has changed a; the XOR must be compared with that result
    // and not with the first content.
    ref.CopyFrom(a);
    ASSERT_TRUE(a.XorImage(b));
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 11; ++x)
        for (int32_t s = 0; s < Samples(a); ++s) ASSERT_EQ(Sample(ref, x, y, s) ^ Sample(b, x, y, s), Sample(a, x, y, s));
  }
  CImage a, wider;
  ASSERT_TRUE(a.Create(8, 2, 8));
  ASSERT_TRUE(wider.Create(9, 2, 8));
  EXPECT_EQ(0, a.OrImage(wider));

  // CountBlack counts set bits inside the width only.
  CImage bits;
  ASSERT_TRUE(bits.Create(12, 2, 1));
  // This sets the padding too: each 12-pixel line occupies 32 bits, yet only 12 per line may be
  // counted, giving 24.
  std::memset(bits.GetImage(), 0xFF, bits.GetImageSize());
  EXPECT_EQ(24, bits.CountBlack());
  // The upper four bits become 0, which removes pixels 0 to 3 of the second line: 24 - 4 = 20.
  bits.GetLinePointer(1)[0] = 0x0F;
  EXPECT_EQ(20, bits.CountBlack());
  CImage grey;
  ASSERT_TRUE(grey.Create(3, 3, 8));
  // Zero is a valid count for an empty 1-bit image, so a wrong depth is reported as -1.
  EXPECT_EQ(-1, grey.CountBlack());

  CImage colour, plane, other;
  ASSERT_TRUE(Make(colour, 9, 4, 24, LINE_ORDER, 53));
  for (int32_t p = 0; p < 3; ++p) {
    ASSERT_TRUE(colour.ExtractPlane(plane, p));
    EXPECT_EQ(1, plane.GetSamplesPerPixel());
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 9; ++x) ASSERT_EQ(Sample(colour, x, y, p), Sample(plane, x, y));
  }
  ASSERT_TRUE(Make(other, 9, 4, 8, LINE_ORDER, 54));
  ASSERT_TRUE(colour.PutPlane(other, 1));
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 9; ++x) ASSERT_EQ(Sample(other, x, y), Sample(colour, x, y, 1));
  // Planes are numbered from 0 to 2, so 3 is out of range.
  EXPECT_EQ(0, colour.ExtractPlane(plane, 3));
  CImage px;
  ASSERT_TRUE(Make(px, 9, 4, 24, PIXEL_ORDER, 1));
  // Pixel order interleaves the samples, so there is no separate plane line to take out.
  EXPECT_EQ(0, px.ExtractPlane(plane, 0));
}

TEST(ImageLines, GetLineGetColumnAppendAndIsEqual) {
  CImage im;
  ASSERT_TRUE(Make(im, 5, 3, 8, LINE_ORDER, 61));
  CBuffer line, column;
  ASSERT_TRUE(im.GetLine(2, line));
  // GetLine returns the whole padded line, 8 bytes for 5 pixels, while GetColumn below gives
  // exactly one byte per line.
  EXPECT_EQ(8u, line.GetSize());
  EXPECT_EQ(0, std::memcmp(im.GetLinePointer(2), line.GetData(), 8));
  EXPECT_EQ(0, im.GetLine(3, line));
  EXPECT_EQ(0, im.GetLine(-1, line));
  ASSERT_TRUE(im.GetColumn(4, column));
  ASSERT_EQ(3u, column.GetSize());
  for (int y = 0; y < 3; ++y) EXPECT_EQ(im.GetLinePointer(y)[4], static_cast<uint8_t*>(column.GetData())[y]);
  EXPECT_EQ(0, im.GetColumn(5, column));

  CImage more, joined;
  ASSERT_TRUE(Make(more, 5, 2, 8, LINE_ORDER, 62));
  joined.CopyFrom(im);
  ASSERT_TRUE(joined.AppendImage(more));
  EXPECT_EQ(5, joined.GetHeight());
  // The appended part starts right after the original three lines, and its two padded lines make
  // 16 bytes.
  EXPECT_EQ(0, std::memcmp(joined.GetLinePointer(3), more.GetImage(), 16));
  CImage other;
  ASSERT_TRUE(other.Create(6, 2, 8));
  EXPECT_EQ(0, joined.AppendImage(other));

  // Equality ignores the padding bits of 1-bit lines.
  CImage a, b;
  ASSERT_TRUE(Make(a, 13, 2, 1, LINE_ORDER, 63));
  b.CopyFrom(a);
  b.GetLinePointer(1)[1] ^= 0x07;  // bits 13 to 15: padding
  // With 13 pixels, bytes 2 and 3 of a line are nothing but padding, so a whole byte may differ
  // without making the images unequal.
  b.GetLinePointer(0)[3] ^= 0xFF;
  EXPECT_TRUE(a.IsEqual(b));
  b.GetLinePointer(1)[1] ^= 0x08;  // pixel 12
  EXPECT_FALSE(a.IsEqual(b));
}

// ---------------------------------------------------------------------------------------------
// Drawing

TEST(ImageDraw, LinesBySideAndDepth) {
  // The three bytes differ so that a mix-up of samples shows. Colour images split the value into
  // 0x11, 0x22 and 0x33, 8-bit images take the low byte 0x33, and 1-bit images set the pixel
  // because the value is not 0.
  const uint32_t value = 0x112233;
  for (ImageForm f : {kOneBit, kGrey, kPixel24, kLine24}) {
    for (bool vertical : {true, false}) {
      SCOPED_TRACE(::testing::Message() << f.name << (vertical ? " vertical" : " horizontal"));
      CImage im, ref;
      ASSERT_TRUE(Make(im, 12, 7, f.bitsPerPixel, f.order, 71));
      ref.CopyFrom(im);
      // The vertical line would cover y = 3 to 8 but the image ends at 6; the horizontal one
      // starts at x = -2, so x = 0 to 3 remain. Both must be clipped and still succeed.
      int32_t x = vertical ? 9 : -2, y = vertical ? 3 : 5, count = 6;  // runs past the edge
      int ok = vertical ? im.DrawVerticalLine(x, y, count, value) : im.DrawHorizontalLine(x, y, count, value);
      // Horizontal lines are not drawn in pixel order. The call returns 0 and leaves the image
      // alone, while vertical lines work in that order.
      if (!vertical && f.bitsPerPixel == 24 && f.order == PIXEL_ORDER) {
        EXPECT_EQ(0, ok);
        EXPECT_TRUE(ref.IsEqual(im));
        continue;
      }
      ASSERT_TRUE(ok);
      for (int32_t yy = 0; yy < 7; ++yy)
        for (int32_t xx = 0; xx < 12; ++xx) {
          bool on = vertical ? (xx == x && yy >= y && yy < y + count) : (yy == y && xx >= x && xx < x + count);
          for (int32_t s = 0; s < Samples(im); ++s) {
            uint32_t expected = Sample(ref, xx, yy, s);
            if (on) expected = f.bitsPerPixel == 1 ? 1 : f.bitsPerPixel == 8 ? 0x33 : (value >> (16 - 8 * s)) & 0xFF;
            ASSERT_EQ(expected, Sample(im, xx, yy, s)) << xx << "," << yy;
          }
        }
    }
  }
  CImage bits;
  ASSERT_TRUE(bits.Create(9, 2, 1));
  std::memset(bits.GetImage(), 0, bits.GetImageSize());
  // Pixel 8 is the first bit of the second byte, so this checks the step from one byte to the
  // next.
  EXPECT_TRUE(bits.SetPixel1(8, 1, 1));
  EXPECT_EQ(1u, Sample(bits, 8, 1));
  EXPECT_TRUE(bits.SetPixel1(8, 1, 0));
  EXPECT_EQ(0u, Sample(bits, 8, 1));
  // Column 9 still falls within the 4-byte line, so the limit has to be the width and not the
  // allocated length. The final count of 0 confirms that neither refused call set a counted pixel.
  EXPECT_EQ(0, bits.SetPixel1(9, 0, 1));
  EXPECT_EQ(0, bits.SetPixel1(0, -1, 1));
  EXPECT_EQ(0, bits.CountBlack());
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// Records that describe a caller's memory and do not hold what they claim

TEST(ImageRecords, LinesOutsideTheDataAreRefused) {
  // Each case breaks one field of a valid 8 x 8 grey record of 64 bytes. A size of 63 is one byte
  // short, three planes would need 192 bytes, and the huge height times 8 no longer fits in 32
  // bits, so the size check must not wrap.
  struct Case {
    const char* name;
    void (*spoil)(tagQELIMAGEINFO2& r);
  } cases[] = {
      {"size short of the lines", [](tagQELIMAGEINFO2& r) { r.tImageSize = 63; }},
      {"line shorter than the width", [](tagQELIMAGEINFO2& r) { r.lSync = 7; }},
      {"line order needs three planes", [](tagQELIMAGEINFO2& r) { r.lSpp = 3; }},
      {"negative width", [](tagQELIMAGEINFO2& r) { r.lWidth = -8; }},
      {"negative line length", [](tagQELIMAGEINFO2& r) { r.lSync = -8; }},
      {"huge height", [](tagQELIMAGEINFO2& r) { r.lHeight = 0x7FFFFFFF; }},
      {"pseudo-colour order", [](tagQELIMAGEINFO2& r) { r.dwRGBOrder = PSEUDOCOLOR; }},
      {"no data", [](tagQELIMAGEINFO2& r) { r.lpImage = nullptr; }},
      {"no bits", [](tagQELIMAGEINFO2& r) { r.lBps = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 16 bytes after the 64 described ones act as a guard zone: a write past the end changes
    // the pattern and is found by the last loop.
    uint8_t memory[64 + 16];
    std::memset(memory, 0x5A, sizeof memory);
    tagQELIMAGEINFO2 r = {};
    r.cbSize = QELIMAGEINFO2_SIZE;
    r.lpImage = memory;
    r.lWidth = 8;
    r.lHeight = 8;
    r.lSync = 8;
    r.tImageSize = 64;
    r.lBps = 8;
    r.lSpp = 1;
    r.dwRGBOrder = LINE_ORDER;
    c.spoil(r);
    CImage other;
    // This image is valid, so when it is combined with the spoiled one, a refusal must come from
    // the record.
    ASSERT_TRUE(other.Create(8, 8, 8));
    // The spoiled image serves mostly as the one worked on, and once as the source of a Paste,
    // because reading beyond the memory has to be refused just as writing is.
    std::function<int(CImage&)> ops[] = {
        [](CImage& im) { return im.Rotate90(); },          [](CImage& im) { return im.MirrorHorizontal(); },
        [](CImage& im) { return im.ShiftHorizontal(3); },   [](CImage& im) { return im.ShiftVertical(2); },
        [](CImage& im) { return im.FlipVertical(); },       [](CImage& im) { return im.ColorToGray(); },
        [](CImage& im) { return im.ConvertTo1Bit(); },      [](CImage& im) { return im.PackLines(); },
        [&](CImage& im) { return im.Paste(other, 0, 0); },  [&](CImage& im) { return im.OrImage(other); },
        [](CImage& im) { return im.DrawHorizontalLine(0, 7, 8, 1); },
        [](CImage& im) { return im.DeleteLines(0, 1); },
        [&](CImage& im) { return other.Paste(im, 0, 0); },
        [](CImage& im) { return im.SaveBmp("never.bmp"); },
    };
    for (auto& op : ops) {
      // Each operation starts from a new image over the same record, so its result cannot depend
      // on what an earlier call left in the image object.
      CImage im(reinterpret_cast<tagQELIMAGEINFO*>(&r));
      EXPECT_EQ(0, op(im));
    }
    // The memory is compared once after the operations have run. A return of 0 is not enough: the
    // refusal must come before the first write.
    for (uint8_t b : memory) ASSERT_EQ(0x5A, b);
  }
}

}  // namespace
