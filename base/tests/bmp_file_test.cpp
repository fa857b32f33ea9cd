// BMP files written and read by the image-file class and by the image object, and the files'
// agreement with an independent reader and writer (ImageMagick).
#include "bmp_file.h"
#include "bmp_format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "file_name_pattern.h"
#include "image.h"
#include "qel_file.h"
#include "qel_large_mem_file.h"
#include "qel_mem_file.h"
#include "vdx_error.h"
#include "host_tools.h"
#include "text_convert.h"
#include "image_test_util.h"
#include "scratch.h"
#include "thrown_code.h"

using image_test::ImageView;
using image_test::Make;
using image_test::Sample;
using image_test::SetSample;

namespace {

using base_test::ThrownCode;

// A file that cannot be opened gives the same empty vector as an empty file; a size check before
// the header fields are read catches both.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::vector<uint8_t> v;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return v;
  uint8_t buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) v.insert(v.end(), buf, buf + n);
  fclose(f);
  return v;
}

// ASSERT_NE returns from this function only, so a file that cannot be opened marks the test as
// failed but the caller goes on. An empty vector still creates the file, which the empty-file case
// needs.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// BMP fields are little-endian. The last byte is widened to unsigned before the shift, as a value
// of 0x80 or more would reach the sign bit of an int. The caller makes sure that four bytes exist
// at `at`.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

// A well-formed BMP made byte by byte, without the library: 40-byte header, grey palette.
std::vector<uint8_t> HandMadeBmp(int32_t w, int32_t h, uint16_t bits) {
  uint32_t entries = bits <= 8 ? (1u << bits) : 0;
  // Rows are padded to four bytes: 9 pixels at 8 bits are 72 bits, (72 + 31) / 32 * 4 = 12 bytes.
  uint32_t row = (bits * uint32_t(w) + 31) / 32 * 4;
  // File header of 14 bytes, info header of 40, then four bytes a palette entry: at 8 bits the
  // pixels start at 54 + 1024 = 1078.
  uint32_t off = 54 + 4 * entries;
  std::vector<uint8_t> b(off + row * uint32_t(h), 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, uint32_t(b.size()));
  Put32(b, 10, off);
  Put32(b, 14, 40);
  Put32(b, 18, uint32_t(w));
  Put32(b, 22, uint32_t(h));
  Put16(b, 26, 1);
  Put16(b, 28, bits);
  Put32(b, 34, row * uint32_t(h));
  Put32(b, 46, entries);
  // An even ramp from black to white: at 4 bits the step is 17, so entry 5 is 0x555555. With 24
  // bits there are no entries and the division by entries - 1 is never reached.
  for (uint32_t i = 0; i < entries; ++i) Put32(b, 54 + 4 * i, (i * 255 / (entries - 1)) * 0x010101u);
  for (size_t i = off; i < b.size(); ++i) b[i] = uint8_t(i * 7);
  return b;
}

class BmpTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ / name; }
  ScratchDir dir_{L"bmp"};
};

// An image layout to test. The 24-bit depth is listed once for each sample order, because the
// writers must turn both into the one order a BMP file has.
struct Form {
  int32_t bitsPerPixel;
  uint32_t order;
  const char* name;
};
const Form kForms[] = {{1, LINE_ORDER, "1-bit"},         {4, LINE_ORDER, "4-bit"},
                       {8, LINE_ORDER, "8-bit"},         {24, PIXEL_ORDER, "24-bit pixel order"},
                       {24, LINE_ORDER, "24-bit line order"}};
// No width is a multiple of 8, so 1-bit rows end inside a byte, and 33 needs a second 32-bit word:
// 8 bytes a row.
const int32_t kWidths[] = {1, 7, 13, 33};

// ---------------------------------------------------------------------------------------------
// The image-file class

TEST_F(BmpTest, RoundTripOfEveryDepth) {
  for (const Form& f : kForms)
    for (int32_t w : kWidths) {
      SCOPED_TRACE(::testing::Message() << f.name << " width " << w);
      CImage im;
      ASSERT_TRUE(Make(im, w, 5, f.bitsPerPixel, f.order, unsigned(w)));
      im.SetResolution(200, 300);
      // CBmpFile is not given the CImage directly; the view stands between them, and on loading
      // the result arrives in the image behind it.
      ImageView view(im);
      CBmpFile writer;
      // The name is used again on each pass and a later file can be shorter, such as 24 bits at
      // width 1 after width 33. The size comparison below fails if an old tail is left.
      ASSERT_TRUE(writer.Save(Path("rt.bmp").c_str(), &view));
      std::vector<uint8_t> file = ReadBytes(Path("rt.bmp"));
      ASSERT_GE(file.size(), 54u);
      EXPECT_EQ(7874u, U32(file, 38));   // 200 dpi in pixels per metre
      EXPECT_EQ(11811u, U32(file, 42));  // 300 dpi
      EXPECT_EQ(file.size(), U32(file, 2));

      CImage back;
      ImageView backView(back);
      CBmpFile reader;
      ASSERT_TRUE(reader.Load(Path("rt.bmp").c_str(), &backView));
      EXPECT_EQ(w, back.GetWidth());
      EXPECT_EQ(5, back.GetHeight());
      // The reader gives pixel order whatever order was written, so the images are compared sample
      // by sample and not as memory.
      EXPECT_EQ(PIXEL_ORDER, back.GetOrder());
      EXPECT_EQ(200, back.GetXResolution());
      EXPECT_EQ(300, back.GetYResolution());
      for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < w; ++x)
          for (int32_t s = 0; s < im.GetSamplesPerPixel(); ++s) {
            // A 1-bit page written in the normal form (set bit white) reads back with set bit black.
            uint32_t expected = Sample(im, x, y, s) ^ (f.bitsPerPixel == 1 ? 1u : 0u);
            ASSERT_EQ(expected, Sample(back, x, y, s)) << x << "," << y;
          }
      EXPECT_EQ(f.bitsPerPixel == 1 ? 1 : 0, back.GetMinIsWhite());
    }
}

TEST_F(BmpTest, MinIsWhitePagesKeepBlackAtPaletteIndexZero) {
  CImage im;
  ASSERT_TRUE(im.Create(9, 2, 1));
  // All bits are cleared first, so the one pixel set next is the only black one, as CountBlack
  // confirms at the end.
  std::memset(im.GetImage(), 0, im.GetImageSize());
  im.SetPixel1(0, 0, 1);  // with the flag set, a set bit is black
  im.SetMinIsWhite(1);
  ImageView view(im);
  CBmpFile writer;
  ASSERT_TRUE(writer.Save(Path("miw.bmp").c_str(), &view));
  std::vector<uint8_t> file = ReadBytes(Path("miw.bmp"));
  EXPECT_EQ(0u, U32(file, 54));          // palette: black first
  EXPECT_EQ(0xFFFFFFu, U32(file, 58));
  // The palette ends at 54 + 8 = 62 and 9 pixels take a 4-byte row, so the top line is at 66. Its
  // 0x80 in memory is stored inverted as 0x7F, since index 0 is black in the file.
  EXPECT_EQ(0x7F, file[62 + 4]);         // top line is stored last: pixel 0 black (index 0)
  EXPECT_EQ(0xFF, file[62]);             // the bottom line: all white
  CImage back;
  ImageView backView(back);
  CBmpFile reader;
  ASSERT_TRUE(reader.Load(Path("miw.bmp").c_str(), &backView));
  EXPECT_EQ(1, back.GetMinIsWhite());
  EXPECT_EQ(1u, Sample(back, 0, 0));
  EXPECT_EQ(0u, Sample(back, 1, 0));
  EXPECT_EQ(1, back.CountBlack());
}

TEST_F(BmpTest, APageWrittenInPartsEqualsOneWrittenAtOnce) {
  for (const Form& f : kForms) {
    SCOPED_TRACE(f.name);
    CImage im;
    ASSERT_TRUE(Make(im, 11, 8, f.bitsPerPixel, f.order, 5));
    ImageView whole(im);
    CBmpFile once;
    ASSERT_TRUE(once.Save(Path("once.bmp").c_str(), &whole));

    CImage top, bottom;
    ASSERT_TRUE(top.CopyFrom(im));
    ASSERT_TRUE(top.SetLineCount(3));
    ASSERT_TRUE(bottom.CopyFrom(im));
    ASSERT_TRUE(bottom.DeleteLines(0, 3));
    CBmpFile parts;
    // The whole image supplies the header, so the file is laid out for 8 lines before a part
    // arrives. Rows are stored bottom-up, so the place of the first part depends on that full
    // height.
    ASSERT_TRUE(parts.CreateFromImage(Path("parts.bmp").c_str(), &whole));
    ImageView a(top), b(bottom);
    ASSERT_TRUE(parts.WriteImage(&a));
    ASSERT_TRUE(parts.WriteImage(&b));
    ASSERT_TRUE(parts.WriteImage(&b));  // the page is full: nothing more is written
    ASSERT_TRUE(parts.Close());
    EXPECT_EQ(ReadBytes(Path("once.bmp")), ReadBytes(Path("parts.bmp")));
  }
}

TEST_F(BmpTest, PagesAreNamedFromThePattern) {
  // The multi-page flag belongs to the TIFF classes; a small subclass sets it here.
  struct MultiPage : CBmpFile {
    void SetMultiPage() { m_multiPage = 1; }
  };
  for (bool multi : {false, true}) {
    MultiPage file;
    if (multi) file.SetMultiPage();
    CImage im;
    ASSERT_TRUE(im.Create(4, 2, 8));
    ImageView view(im);
    std::string pattern = Path(multi ? "m%04d.bmp" : "p%04d.bmp");
    // One object writes three pages in turn. Normally the page index goes into the name, p0000 to
    // p0002; with the flag set the name stays m0000 while the index still counts 0, 1, 2.
    for (int page = 0; page < 3; ++page) {
      ASSERT_TRUE(file.CreateFromImage(pattern.c_str(), &view));
      char expected[16];
      snprintf(expected, sizeof expected, "%c%04d.bmp", multi ? 'm' : 'p', multi ? 0 : page);
      EXPECT_EQ(Path(expected), file.GetFileName());
      EXPECT_EQ(page, file.GetPageIndex());
      ASSERT_TRUE(file.WriteImage(&view));
      ASSERT_TRUE(file.Close());
    }
  }
  EXPECT_STREQ("BMP", CBmpFile().GetDefaultExtension());
  EXPECT_EQ(8, CBmpFile().nFileType);
}

TEST(FileNamePattern, OneIntegerConversionEverythingElseLiteral) {
  struct Case {
    const char* pattern;
    int number;
    const char* name;  // null: refused
  } cases[] = {
      {"page%04d.bmp", 7, "page0007.bmp"},
      {"page%d.bmp", -3, "page-3.bmp"},
      {"p%x_%d", 255, "pff_%d"},       // only the first conversion is formatted
      {"a%sb%n%d", 5, "a%sb%n5"},      // no other conversion can read an argument
      {"100%%_%3d", 5, "100%%_  5"},
      {"%ld", 12, "12"},
      {"%lld", 12, "%lld"},
      {"%-5d|", 1, "1    |"},
      {"none", 1, "none"},
      {"%999d", 1, nullptr},           // longer than a file name
      {"%9999d", 1, "%9999d"},         // no width beyond 999: not a conversion
      {"trail%", 1, "trail%"},
  };
  for (const Case& c : cases) {
    char out[CImageFile::kNameSize];
    bool ok = FormatFileNamePattern(c.pattern, c.number, out, sizeof out);
    // A null name in the table means refusal; text without a usable conversion is accepted and
    // copied unchanged.
    EXPECT_EQ(c.name != nullptr, ok) << c.pattern;
    if (c.name) {
      EXPECT_STREQ(c.name, out) << c.pattern;
    }
  }
  // The names give the length of the result: 255 letters and the four digits of %04d make 259
  // characters, 256 make 260.
  std::string long259(255, 'x'), long260(256, 'x');
  char out[CImageFile::kNameSize];
  EXPECT_TRUE(FormatFileNamePattern((long259 + "%04d").c_str(), 1, out, sizeof out));  // 259 characters
  EXPECT_FALSE(FormatFileNamePattern((long260 + "%04d").c_str(), 1, out, sizeof out));
  // A refused name leaves an empty string and not a shortened one, which could name another file.
  EXPECT_STREQ("", out);
}

TEST_F(BmpTest, CallersFilesAreUsedAndLeftOpen) {
  CImage im;
  ASSERT_TRUE(Make(im, 6, 3, 8, PIXEL_ORDER, 8));  // the order a BMP is read in
  ImageView view(im);
  CQelFile file;
  file.SetModeCreateAlways();
  ASSERT_TRUE(file.Open(Path("caller.bmp").c_str()));
  CBmpFile writer;
  ASSERT_TRUE(writer.WriteToFile(&file, &view));
  // The headers, 256 palette entries, and 3 rows of 6 pixels padded to 8 bytes. GetLength is asked
  // before Close, which shows that the writer left the file open.
  EXPECT_EQ(54u + 1024 + 24, file.GetLength());  // still open, and complete
  file.Close();

  std::vector<uint8_t> bytes = ReadBytes(Path("caller.bmp"));
  CQelMemFile memory(bytes.data(), static_cast<DWORD>(bytes.size()));
  CImage back;
  ImageView backView(back);
  CBmpFile reader;
  ASSERT_TRUE(reader.ReadFromFile(&memory, &backView));
  EXPECT_TRUE(back.IsEqual(im));

  // A large memory file (whose Write answers 1 for a whole write) takes the same bytes.
  CQelLargeMemFile large;
  large.SetMemoryLimit(0x2000000);
  CBmpFile inMemory;
  ASSERT_TRUE(inMemory.WriteToFile(&large, &view));
  std::vector<uint8_t> held(large.GetLength());
  // Writing leaves the position at the end, so the file is rewound before it is read; Seek answers
  // with the new position.
  ASSERT_EQ(0u, large.Seek(0, FILE_BEGIN));
  ASSERT_EQ(held.size(), large.Read(held.data(), static_cast<DWORD>(held.size())));
  EXPECT_EQ(bytes, held);
}

TEST_F(BmpTest, WrongImagesAndMissingFiles) {
  CImage deep;
  ASSERT_TRUE(deep.Create(4, 4, 16));
  ImageView view(deep);
  CBmpFile writer;
  EXPECT_EQ(VDX_BADPARM, ThrownCode([&] { writer.Save(Path("deep.bmp").c_str(), &view); }));

  // An image whose data does not hold the lines it claims.
  CImage shortData;
  ASSERT_TRUE(shortData.Create(8, 4, 8));
  CBmpFile w2;
  ImageView sv(shortData);
  ASSERT_TRUE(w2.CreateFromImage(Path("short.bmp").c_str(), &sv));
  // Shrinking the size only after CreateFromImage leaves the header step in order, so the refusal
  // comes from WriteImage: 4 lines of 8 bytes need 32, and 8 are claimed.
  shortData.tImageSize = 8;
  EXPECT_EQ(VDX_BADPARM, ThrownCode([&] { w2.WriteImage(&sv); }));

  CBmpFile reader;
  CImage im;
  ImageView iv(im);
  // A file that is absent gives 0, not an exception; a file with bad contents raises one instead,
  // as the malformed cases below show.
  EXPECT_EQ(0, reader.Load(Path("absent.bmp").c_str(), &iv));
  // A read-only file is read.
  CImage small;
  ASSERT_TRUE(small.Create(3, 2, 8));
  ASSERT_TRUE(small.SaveBmp(Path("ro.bmp").c_str()));
  // With this attribute set Windows refuses write access, so Load succeeds only if it opens the
  // file for reading alone.
  ASSERT_TRUE(SetFileAttributesA(Path("ro.bmp").c_str(), FILE_ATTRIBUTE_READONLY));
  CBmpFile roReader;
  EXPECT_EQ(1, roReader.Load(Path("ro.bmp").c_str(), &iv));
  EXPECT_EQ(3, im.GetWidth());
  CBmpFile noFolder;
  EXPECT_EQ(0, noFolder.Save(Path("no\\such\\folder\\x.bmp").c_str(), &sv));
}

// ---------------------------------------------------------------------------------------------
// The image object's own BMP files

TEST_F(BmpTest, ImageLoadAndSaveRoundTrip) {
  for (const Form& f : kForms)
    for (int32_t w : kWidths) {
      SCOPED_TRACE(::testing::Message() << f.name << " width " << w);
      CImage im;
      ASSERT_TRUE(Make(im, w, 4, f.bitsPerPixel, f.order, unsigned(w + 1)));
      ASSERT_TRUE(im.SaveBmp(Path("own.bmp").c_str()));
      CImage back;
      ASSERT_TRUE(back.LoadBmp(Path("own.bmp").c_str()));
      EXPECT_EQ(PIXEL_ORDER, back.GetOrder());
      // The image object does not invert 1-bit pages: a set bit is white on both sides of the
      // round trip, so samples are compared directly. The file class above returns such pages with
      // the flag set and the bits flipped.
      EXPECT_EQ(0, back.GetMinIsWhite());
      for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < w; ++x)
          for (int32_t s = 0; s < im.GetSamplesPerPixel(); ++s) ASSERT_EQ(Sample(im, x, y, s), Sample(back, x, y, s));
    }
}

TEST_F(BmpTest, ImageLoadsWhiteFirstPalettesInTheNormalForm) {
  // One row of 8 pixels: the palette fills bytes 54 to 61 and the row starts at 62, padded to 4
  // bytes.
  std::vector<uint8_t> b = HandMadeBmp(8, 1, 1);
  Put32(b, 54, 0xFFFFFF);  // white first
  Put32(b, 58, 0);
  b[62] = 0xF0;            // four pixels of index 1: black
  WriteBytes(Path("wf.bmp"), b);
  CImage im;
  ASSERT_TRUE(im.LoadBmp(Path("wf.bmp").c_str()));
  EXPECT_EQ(0, im.GetMinIsWhite());
  // Index 1 is black in this palette, so loading inverts the bits, 0xF0 to 0x0F, to reach the
  // normal form.
  EXPECT_EQ(0x0F, static_cast<uint8_t*>(im.GetImage())[0]);  // set bits are white
  ASSERT_TRUE(im.SaveBmp(Path("wf2.bmp").c_str()));
  std::vector<uint8_t> again = ReadBytes(Path("wf2.bmp"));
  // Saving writes the palette black first, so the row now stays 0x0F.
  EXPECT_EQ(0u, U32(again, 54));
  EXPECT_EQ(0xFFFFFFu, U32(again, 58));
  EXPECT_EQ(0x0F, again[62]);
}

// ---------------------------------------------------------------------------------------------
// Malformed files: every case is refused by both readers, nothing is read past the end.

TEST_F(BmpTest, MalformedFilesAreRefused) {
  // Each case damages a new copy of the same valid file. The huge sizes do not fit 32-bit
  // arithmetic: 0x40000000 rows of 12 bytes are 3 × 2^32 bytes, which would wrap to 0 and seem to
  // fit.
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> spoil;
    bool v5Only;  // refused by the image object only (it takes 40-byte headers alone)
  } cases[] = {
      {"empty file", [](std::vector<uint8_t>& b) { b.clear(); }, false},
      {"cut in the file header", [](std::vector<uint8_t>& b) { b.resize(10); }, false},
      {"cut in the info header", [](std::vector<uint8_t>& b) { b.resize(53); }, false},
      {"cut in the palette", [](std::vector<uint8_t>& b) { b.resize(54 + 100); }, false},
      {"one pixel byte short", [](std::vector<uint8_t>& b) { b.pop_back(); }, false},
      {"no BM", [](std::vector<uint8_t>& b) { b[0] = 'X'; }, false},
      {"info header of 12 bytes", [](std::vector<uint8_t>& b) { Put32(b, 14, 12); }, false},
      {"info header of 124 bytes", [](std::vector<uint8_t>& b) { Put32(b, 14, 124); }, true},
      {"RLE compression", [](std::vector<uint8_t>& b) { Put32(b, 30, 1); }, false},
      {"16 bits", [](std::vector<uint8_t>& b) { Put16(b, 28, 16); }, false},
      {"32 bits", [](std::vector<uint8_t>& b) { Put16(b, 28, 32); }, false},
      {"0 bits", [](std::vector<uint8_t>& b) { Put16(b, 28, 0); }, false},
      {"24 bits claimed for an 8-bit body", [](std::vector<uint8_t>& b) { Put16(b, 28, 24); }, false},
      {"width 0", [](std::vector<uint8_t>& b) { Put32(b, 18, 0); }, false},
      {"negative width", [](std::vector<uint8_t>& b) { Put32(b, 18, uint32_t(-5)); }, false},
      {"top-down rows", [](std::vector<uint8_t>& b) { Put32(b, 22, uint32_t(-3)); }, false},
      {"height 0", [](std::vector<uint8_t>& b) { Put32(b, 22, 0); }, false},
      {"width beyond the data", [](std::vector<uint8_t>& b) { Put32(b, 18, 1000); }, false},
      {"height beyond the data", [](std::vector<uint8_t>& b) { Put32(b, 22, 1000); }, false},
      {"huge width", [](std::vector<uint8_t>& b) { Put32(b, 18, 0x7FFFFFFF); }, false},
      {"huge height", [](std::vector<uint8_t>& b) { Put32(b, 22, 0x40000000); }, false},
      {"more colours than 8 bits index", [](std::vector<uint8_t>& b) { Put32(b, 46, 257); }, false},
      {"palette of 2^32 - 1", [](std::vector<uint8_t>& b) { Put32(b, 46, 0xFFFFFFFF); }, false},
      {"data offset inside the palette", [](std::vector<uint8_t>& b) { Put32(b, 10, 100); }, false},
      {"data offset inside the header", [](std::vector<uint8_t>& b) { Put32(b, 10, 20); }, false},
      {"data offset beyond the end", [](std::vector<uint8_t>& b) { Put32(b, 10, uint32_t(b.size()) + 1); }, false},
      {"data offset 2^32 - 1", [](std::vector<uint8_t>& b) { Put32(b, 10, 0xFFFFFFFF); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = HandMadeBmp(9, 6, 8);
    c.spoil(bytes);
    WriteBytes(Path("bad.bmp"), bytes);

    CImage im;
    // The target starts as a valid small image, so the test can see that a refused load keeps its
    // buffer and its width.
    ASSERT_TRUE(im.Create(3, 3, 8));
    void* before = im.GetImage();
    EXPECT_EQ(0, im.LoadBmp(Path("bad.bmp").c_str()));
    EXPECT_EQ(before, im.GetImage());  // unchanged
    EXPECT_EQ(3, im.GetWidth());

    if (c.v5Only) continue;
    CImage target;
    ImageView view(target);
    CBmpFile reader;
    // Where LoadBmp returns 0, the file class throws VDX_BADFILE for the same bytes, from a disk
    // file and from memory.
    EXPECT_EQ(VDX_BADFILE, ThrownCode([&] { reader.Load(Path("bad.bmp").c_str(), &view); }));
    // The same bytes through a memory file: never read past the block.
    CQelMemFile memory(bytes.data(), static_cast<DWORD>(bytes.size()));
    CBmpFile fromMemory;
    EXPECT_EQ(VDX_BADFILE, ThrownCode([&] { fromMemory.ReadFromFile(&memory, &view); }));
  }
  // The unspoilt file is read by both.
  WriteBytes(Path("good.bmp"), HandMadeBmp(9, 6, 8));
  // This guards against a reader that refuses everything: the undamaged base file loads, and both
  // readers produce the same image.
  CImage im;
  EXPECT_TRUE(im.LoadBmp(Path("good.bmp").c_str()));
  CImage target;
  ImageView view(target);
  CBmpFile reader;
  EXPECT_TRUE(reader.Load(Path("good.bmp").c_str(), &view));
  EXPECT_TRUE(im.IsEqual(target));
}

// ---------------------------------------------------------------------------------------------
// ImageMagick as the independent reader and writer

// A binary PGM (1 sample) or PPM (3 samples) of the image's sample values scaled to 8 bits:
// the reference ImageMagick compares our files with.
std::vector<uint8_t> Netpbm(const CImage& im, bool setBitIsBlack) {
  const int32_t spp = im.GetSamplesPerPixel();
  std::string head = std::string(spp == 3 ? "P6" : "P5") + "\n" + std::to_string(im.GetWidth()) + " " +
                     std::to_string(im.GetHeight()) + "\n255\n";
  std::vector<uint8_t> out(head.begin(), head.end());
  for (int32_t y = 0; y < im.GetHeight(); ++y)
    for (int32_t x = 0; x < im.GetWidth(); ++x)
      for (int32_t s = 0; s < spp; ++s) {
        uint32_t v = Sample(im, x, y, s);
        // 1-bit samples become 0 or 255, with the flag deciding which one a set bit gives; 4-bit
        // samples are multiplied by 17 so that 15 becomes 255.
        if (im.GetBitsPerSample() == 1) v = (v ^ (setBitIsBlack ? 1u : 0u)) ? 255 : 0;
        else if (im.GetBitsPerSample() == 4) v *= 17;
        // PGM and PPM rows have no padding, so the samples follow each other directly.
        out.push_back(uint8_t(v));
      }
  return out;
}

std::string Host(const std::string& windowsPath) { return kt_test::UnixPath(kt_test::Widen(windowsPath)); }

TEST_F(BmpTest, FilesWeWriteReadTheSameInImageMagick) {
  for (const Form& f : kForms) {
    SCOPED_TRACE(f.name);
    CImage im;
    ASSERT_TRUE(Make(im, 37, 11, f.bitsPerPixel, f.order, 77));
    ASSERT_TRUE(im.SaveBmp(Path("ours_img.bmp").c_str()));
    ImageView view(im);
    CBmpFile writer;
    ASSERT_TRUE(writer.Save(Path("ours_file.bmp").c_str(), &view));
    // The reference comes from the image in memory and not from either BMP, so an error shared by
    // both writers would still show.
    WriteBytes(Path("ref.pnm"), Netpbm(im, false));
    for (const char* name : {"ours_img.bmp", "ours_file.bmp"}) {
      std::string out;
      ASSERT_EQ(0, kt_test::RunHost("identify -format '%w %h %[bit-depth]' '" + Host(Path(name)) + "'", &out)) << out;
      EXPECT_EQ("37 11", out.substr(0, 5)) << name << ": " << out;
      // AE counts the pixels that differ. compare prints the count to stderr, so it is redirected
      // into `out`, and returns 0 when the images match.
      int rc = kt_test::RunHost("compare -metric AE '" + Host(Path(name)) + "' '" + Host(Path("ref.pnm")) + "' null: 2>&1", &out);
      EXPECT_EQ(0, rc) << name << ": " << out;
      EXPECT_EQ("0", out) << name;
    }
  }
}

TEST_F(BmpTest, FilesImageMagickWritesLoadWithTheSamePixels) {
  struct Case {
    int32_t bitsPerPixel;
    const char* options;
    bool whiteFirst;  // the palette ImageMagick writes starts with white
    bool header40;    // BMP3 (40-byte header) rather than ImageMagick's newer headers
  } cases[] = {
      // ImageMagick puts black first in a two-colour palette; negating the image and then the
      // palette puts white first over the same pixels.
      {1, "-type Bilevel", false, true},  {1, "-negate -type Bilevel -negate", true, true},
      {1, "-negate -type Bilevel -negate", true, false},
      {4, "+dither -depth 4 -type Palette", false, true},  {4, "+dither -depth 4 -type Palette", false, false},
      {8, "+dither -type Palette", false, true},  {8, "+dither -type Palette", false, false},
      {24, "-type TrueColor", false, true}, {24, "-type TrueColor", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bitsPerPixel << " bits " << c.options << (c.whiteFirst ? " white first" : "")
                                      << (c.header40 ? " BMP3" : " BMP"));
    // The reference: noise, with every grey level present so that the palette is the full ramp.
    CImage ref;
    // For 1 and 4 bits the reference is still an 8-bit image; the loop below limits it to the grey
    // values that depth can hold.
    ASSERT_TRUE(Make(ref, 23, 13, c.bitsPerPixel == 24 ? 24 : 8, LINE_ORDER, 91));
    if (c.bitsPerPixel != 24)
      for (int32_t y = 0; y < 13; ++y)
        for (int32_t x = 0; x < 23; ++x) {
          // The first pixels run through all levels in order: 23 × 13 = 299 pixels are enough for
          // the 256 levels of 8 bits, and the remaining 43 keep their noise.
          uint32_t levels = 1u << c.bitsPerPixel, i = uint32_t(y * 23 + x) % levels;
          uint32_t v = (y * 23 + x < int32_t(levels)) ? i : Sample(ref, x, y) % levels;
          // Levels are spread to 0..255, so level 5 of a 4-bit image is stored as 85.
          SetSample(ref, x, y, 0, c.bitsPerPixel == 1 ? v * 255 : c.bitsPerPixel == 4 ? v * 17 : v);
        }
    WriteBytes(Path("src.pnm"), Netpbm(ref, false));
    std::string out;
    std::string target = std::string(c.header40 ? "BMP3:" : "BMP:") + Host(Path("im.bmp"));
    // Without `-compress None` ImageMagick may write RLE, which both readers refuse.
    ASSERT_EQ(0, kt_test::RunHost("convert '" + Host(Path("src.pnm")) + "' " + c.options + " -compress None '" + target + "'", &out)) << out;
    std::vector<uint8_t> file = ReadBytes(Path("im.bmp"));
    ASSERT_GE(file.size(), 54u);
    // Byte 28 is the low byte of the bit count. ImageMagick picks the depth from the image
    // contents, so this makes sure the case tests what it says.
    ASSERT_EQ(c.bitsPerPixel, file[28]) << "ImageMagick wrote another depth";
    ASSERT_EQ(c.header40, U32(file, 14) == 40);
    if (c.bitsPerPixel == 1) {
      // The palette follows the info header, whose size is stored at 14: for a 40-byte header it
      // starts at 54. The mask drops the fourth byte of the entry, which is no colour.
      ASSERT_EQ(c.whiteFirst ? 0xFFFFFFu : 0u, U32(file, 14 + U32(file, 14)) & 0xFFFFFF);
    } else if (c.bitsPerPixel != 24) {
      // Grey samples are read as they are: the palette must be the grey ramp.
      for (uint32_t i = 0; i < (1u << c.bitsPerPixel); ++i)
        ASSERT_EQ(i * (c.bitsPerPixel == 4 ? 0x111111u : 0x010101u), U32(file, 14 + U32(file, 14) + 4 * i) & 0xFFFFFF)
            << "palette entry " << i;
    }

    CImage viaFile;
    ImageView view(viaFile);
    CBmpFile reader;
    ASSERT_TRUE(reader.Load(Path("im.bmp").c_str(), &view));
    // The pixel check runs over the images that were loaded: both for 40-byte headers, the file
    // class's alone for longer ones.
    std::vector<CImage*> loaded = {&viaFile};
    CImage viaImage;
    if (c.header40) {
      ASSERT_TRUE(viaImage.LoadBmp(Path("im.bmp").c_str()));
      loaded.push_back(&viaImage);
    } else {
      EXPECT_EQ(0, viaImage.LoadBmp(Path("im.bmp").c_str()));  // 40-byte headers only
    }
    for (CImage* im : loaded) {
      ASSERT_EQ(23, im->GetWidth());
      ASSERT_EQ(13, im->GetHeight());
      for (int32_t y = 0; y < 13; ++y)
        for (int32_t x = 0; x < 23; ++x)
          for (int32_t s = 0; s < ref.GetSamplesPerPixel(); ++s) {
            // Loaded samples are scaled back to 0..255 here so that they can be compared with the
            // reference, which already holds scaled values.
            uint32_t v = Sample(*im, x, y, s);
            if (c.bitsPerPixel == 1) {
              // The file class reads a set bit as black (flag 1); the image object as white.
              bool white = im->GetMinIsWhite() ? v == 0 : v == 1;
              v = white ? 255 : 0;
            } else if (c.bitsPerPixel == 4) {
              v *= 17;
            }
            ASSERT_EQ(Sample(ref, x, y, s), v) << x << "," << y;
          }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The edges of the layout checks, byte for byte, and ImageMagick's verdict on the same files

TEST_F(BmpTest, LayoutEdgesAreExactAndShortFilesAreRefusedLikeImageMagickRefusesThem) {
  // 9 × 6 at 8 bits: palette 54 .. 1078, rows of 12 bytes, 1150 bytes in all.
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> change;
    bool accepted;
    bool askImageMagick;  // ImageMagick takes overlapping palettes: compared where it is strict
  } cases[] = {
      {"as made", [](std::vector<uint8_t>&) {}, true, true},
      {"pixel data 1 byte short", [](std::vector<uint8_t>& b) { b.resize(b.size() - 1); }, false, true},
      {"pixel data 2 bytes short", [](std::vector<uint8_t>& b) { b.resize(b.size() - 2); }, false, true},
      {"pixel data one row short", [](std::vector<uint8_t>& b) { b.resize(b.size() - 12); }, false, true},
      {"a byte more than the data", [](std::vector<uint8_t>& b) { b.push_back(0); Put32(b, 2, uint32_t(b.size())); }, true, true},
      {"pixel data 1 byte into the palette", [](std::vector<uint8_t>& b) { Put32(b, 10, 1077); }, false, false},
      {"pixel data 4 bytes into the palette", [](std::vector<uint8_t>& b) { Put32(b, 10, 1074); }, false, false},
      {"two colours used, pixel data right behind them",
       [](std::vector<uint8_t>& b) { Put32(b, 46, 2); Put32(b, 10, 54 + 8); }, true, false},
      {"two colours used, pixel data 1 byte into them",
       [](std::vector<uint8_t>& b) { Put32(b, 46, 2); Put32(b, 10, 54 + 7); }, false, false},
  };
  // Offsets 1077 and 1074 still leave room for the 72 pixel bytes, so only the overlap with the
  // palette, which ends at 1078, makes them wrong. With two colours used the palette ends at 62,
  // and 62 is accepted while 61 is not.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = HandMadeBmp(9, 6, 8);
    ASSERT_EQ(1150u, bytes.size());
    c.change(bytes);
    kt_bmp::FileHeader fh;
    kt_bmp::InfoHeader ih;
    kt_bmp::DecodeFileHeader(bytes.data(), &fh);
    kt_bmp::DecodeInfoHeader(bytes.data() + kt_bmp::kFileHeaderSize, &ih);
    // The check gets the real size of the bytes, not the size field in the header, so a cut file
    // is noticed.
    EXPECT_EQ(c.accepted, kt_bmp::CheckLayout(fh, ih, bytes.size(), true, nullptr));

    WriteBytes(Path("edge.bmp"), bytes);
    CImage im;
    EXPECT_EQ(c.accepted, im.LoadBmp(Path("edge.bmp").c_str()) != 0);
    CImage target;
    ImageView view(target);
    CBmpFile reader;
    EXPECT_EQ(c.accepted ? 0 : VDX_BADFILE, ThrownCode([&] { reader.Load(Path("edge.bmp").c_str(), &view); }));
    if (c.askImageMagick) {
      std::string out;
      EXPECT_EQ(c.accepted, kt_test::RunHost("identify '" + Host(Path("edge.bmp")) + "' 2>&1", &out) == 0) << out;
    }
  }
}

// Pixels per metre are dpi × 10000 / 254 rounded to the nearest: 72 dpi is 2834.6, written 2835,
// which ImageMagick shows as 28.35 pixels per centimetre; and back to the same dpi.
TEST_F(BmpTest, ResolutionIsRoundedToTheNearestPixelPerMetre) {
  const int32_t kTable[][2] = {{1, 39}, {72, 2835}, {96, 3780}, {150, 5906}, {200, 7874},
                               {240, 9449}, {300, 11811}, {600, 23622}, {1200, 47244}};
  for (const auto& row : kTable) {
    // Rounding goes both ways: 1 dpi is 39.37, stored as 39, and 39 is 0.99 dpi, which rounds back
    // to 1.
    EXPECT_EQ(row[1], kt_bmp::DpiToPelsPerMeter(row[0])) << row[0] << " dpi";
    EXPECT_EQ(row[0], kt_bmp::PelsPerMeterToDpi(row[1])) << row[1] << " pixels per metre";
  }
  CImage im;
  ASSERT_TRUE(Make(im, 8, 2, 8, LINE_ORDER, 3));
  // Different values for the two axes, so that swapped fields would fail.
  im.SetResolution(72, 96);
  ImageView view(im);
  CBmpFile writer;
  ASSERT_TRUE(writer.Save(Path("dpi.bmp").c_str(), &view));
  std::vector<uint8_t> file = ReadBytes(Path("dpi.bmp"));
  ASSERT_GE(file.size(), 54u);
  EXPECT_EQ(2835u, U32(file, 38));
  EXPECT_EQ(3780u, U32(file, 42));
  std::string out;
  ASSERT_EQ(0, kt_test::RunHost("identify -format '%x %y %U' '" + Host(Path("dpi.bmp")) + "'", &out)) << out;
  double x = 0, y = 0;
  char units[40] = "";
  ASSERT_EQ(3, std::sscanf(out.c_str(), "%lf %lf %39s", &x, &y, units)) << out;
  // One pixel per metre is 0.01 per centimetre, so a tolerance of 0.001 still tells 2835 from
  // 2834.
  EXPECT_NEAR(28.35, x, 0.001) << out;
  EXPECT_NEAR(37.80, y, 0.001) << out;
  EXPECT_STREQ("PixelsPerCentimeter", units);
}

}  // namespace
