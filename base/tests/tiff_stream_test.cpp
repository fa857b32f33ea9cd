// The TIFF stream writing and reading pages, checked by the host's libtiff tools and
// ImageMagick: what we write they read, what they write we read.
#include <gtest/gtest.h>

#include "tiff_stream.h"
#include "tiff_test_util.h"

using namespace tifftest;

namespace {

// Writes a picture as one page through the stream; compression 1, 4 (Group 4) or 7 (JPEG).
int WritePage(const std::string& path, const Picture& p, int compression, int quality = 90) {
  // The path and geometry come from the arguments, the resolution is fixed at 300, and 0 is
  // returned only when every line and the closing succeeded. An open that gives no handle returns
  // -1 at once, with nothing to close.
  CTiffStream s;
  CTiffStream* h = s.Open(path.c_str(), "w");
  if (!h) return -1;
  // Numbers are TIFF tags: 256 width, 257 length, 258 bits per sample, 277 samples per pixel, 282
  // and 283 resolution, 259 compression. They are set before the first line because the layout is
  // judged when a line is written.
  s.SetField(h, 256, 1, p.width);
  s.SetField(h, 257, 1, p.length);
  s.SetField(h, 258, 1, p.bits);
  s.SetField(h, 277, 1, p.samples);
  s.SetField(h, 282, 1, 300);
  s.SetField(h, 283, 1, 300);
  s.SetField(h, 259, 1, compression);
  s.SetField(h, CTiffStream::kFieldJpegQuality, 1, quality);
  int result = 0;
  // A failed line does not end the loop, so the handle still reaches Close below.
  for (int32_t y = 0; y < p.length; ++y)
    if (s.WriteScanline(h, p.Line(y), 1) != 0) result = -1;
  if (s.Close(h) != 0) result = -1;
  return result;
}

// Reads page `page` of a file through the stream into a picture of its geometry.
int ReadPage(const std::string& path, Picture& p, int page = 1) {
  CTiffStream s;
  CTiffStream* h = s.Open(path.c_str(), "r");
  if (!h) return -1;
  // Pages count from 1 and an opened file already stands on page 1, so only a later page has to be
  // selected.
  if (page != 1 && s.SetDirectory(h, page) != 0) {
    s.Close(h);
    return -1;
  }
  s.GetField(h, 256, &p.width);
  s.GetField(h, 257, &p.length);
  s.GetField(h, 258, &p.bits);
  s.GetField(h, 277, &p.samples);
  // Lines are padded to 4 bytes, as MakePicture lays them out: 1001 pixels of 1 bit give 1032 / 32
  // * 4 = 128 bytes, of which 126 hold pixels.
  p.lineBytes = (p.width * p.bits * p.samples + 31) / 32 * 4;
  // The filler is neither the white nor the black of a bi-level page, so a line the reader skipped
  // shows up in SamePixels instead of passing as blank.
  p.data.assign(size_t(p.lineBytes) * p.length, 0xA5);
  int r = s.ReadScanlines(h, p.data.data(), p.lineBytes);
  s.Close(h);
  return r;
}

// The pixels an independent decoder gets: tiffcp to an uncompressed file (tiff2rgba for colour
// JPEG, which tiffcp does not convert), ImageMagick to PNM.
::testing::AssertionResult DecodeWithTools(const TempFolder& dir, const std::string& tif, Picture& out,
                                           bool colourJpeg = false, bool widen = false, const char* kind = "") {
  // Both intermediate files stay in the folder under these names; the JPEG test compares plain.pnm
  // again after this call.
  std::string plain = dir("plain.tif"), pnm = dir("plain.pnm");
  auto r = Host0((colourJpeg ? "tiff2rgba -c none " : "tiffcp -c none ") + Q(tif) + " " + Q(plain));
  if (!r) return r;
  // The PNM kind is asked for: ImageMagick writes a uniform page as a bitmap otherwise.
  r = Host0("convert " + Q(plain) + " -alpha off " + (widen ? "-depth 8 " : "") + kind + Q(pnm));
  if (!r) return r;
  if (!FromPnm(ReadFileBytes(pnm), out)) return ::testing::AssertionFailure() << "no PNM";
  return ::testing::AssertionSuccess();
}

// Checks the written page three ways: the meaning of its tags by tiffinfo, their exact set and
// order by tiffdump, and the pixels by a libtiff decode. The width of 1001 leaves a single pixel
// in the last byte of each line, so the line end is tested too.
TEST(TiffStreamWrite, GroupFourPageIsReadByLibtiffWithTheTagsAndPixels) {
  TempFolder dir(L"tiffs");
  Picture p = MakePicture(1001, 157, 1, 1);
  std::string tif = dir("g4.tif");
  ASSERT_EQ(0, WritePage(tif, p, 4));

  std::string info;
  ASSERT_TRUE(Host0("tiffinfo " + Q(tif), &info));
  // Rows/Strip equal to the page length means that the whole page is one strip.
  for (const char* expected : {"Image Width: 1001 Image Length: 157", "Resolution: 300, 300 pixels/inch",
                               "Bits/Sample: 1", "Compression Scheme: CCITT Group 4",
                               "Photometric Interpretation: min-is-white", "Samples/Pixel: 1",
                               "Rows/Strip: 157", "Orientation: row 0 top, col 0 lhs"}) {
    EXPECT_NE(std::string::npos, info.find(expected)) << expected << "\n" << info;
  }
  std::string dump;
  ASSERT_TRUE(Host0("tiffdump " + Q(tif), &dump));
  // One inner list means one directory. TIFF wants its entries in ascending tag order, so the
  // order is compared as well as the set; the 14 entries are also what the malformed-file test
  // counts on to find the link to the next directory.
  EXPECT_EQ((std::vector<std::vector<int>>{{254, 256, 257, 258, 259, 262, 273, 274, 277, 278, 279, 282, 283, 296}}),
            DumpedTags(dump));
  // The single strip begins at byte 256, the position from which the malformed-file test
  // overwrites coded data.
  EXPECT_NE(std::string::npos, dump.find("StripOffsets (273) LONG (4) 1<256>")) << dump;

  Picture decoded;
  ASSERT_TRUE(DecodeWithTools(dir, tif, decoded));
  EXPECT_TRUE(SamePixels(p, decoded));
}

// A page that codes every run length of both colours from 1 to past the longest make-up code
// (2560), and a white run of 0: each coding line holds pairs of a white run of n and a black run
// of n, n rising, and every coding line follows a white line, so the coder writes every run in
// horizontal mode. A code word wrong in the shared tables is written and read alike by our coder
// and decoder: only a decoder and a coder of another make see it.
Picture EveryRunLength(int32_t longest) {
  Picture p;
  // The longest pair takes 2 * longest pixels and 16 are left over, so every pair fits on a line
  // of its own at worst: for 2600 the width is 5216 and the last pair ends at 5200.
  p.width = 2 * longest + 16;
  p.bits = 1;
  p.samples = 1;
  p.lineBytes = (p.width + 31) / 32 * 4;
  std::vector<std::vector<std::pair<int32_t, int32_t>>> lines(1);  // black spans per coding line
  lines[0].push_back({0, 5});  // a line starting black: a white run of 0
  lines.emplace_back();
  int32_t x = 0;
  for (int32_t n = 1; n <= longest; ++n) {
    // A pair is not split over two lines. At width 5216 the pairs 1 to 71 take 71 * 72 = 5112
    // pixels; the pair of 72 would end at 5256, so it opens the next line.
    if (x + 2 * n > p.width) {
      lines.emplace_back();
      x = 0;
    }
    // A span is first pixel and end, the end not included. After n = 1 and 2, x is 6, so n = 3
    // leaves pixels 6 to 8 white and stores {9, 12}.
    lines.back().push_back({x + n, x + 2 * n});
    x += 2 * n;
  }
  // Twice the coding lines, as each one gets a white line above it.
  p.length = int32_t(2 * lines.size());
  p.data.assign(size_t(p.lineBytes) * size_t(p.length), 0);
  // Coding line l lands on row 2 * l + 1 and the even rows keep their zeros, which are white. The
  // leftmost pixel is the top bit: pixel 9 sets 0x40 in byte 1.
  for (size_t l = 0; l < lines.size(); ++l)
    for (auto span : lines[l])
      for (int32_t b = span.first; b < span.second; ++b) p.Line(int32_t(2 * l + 1))[b >> 3] |= uint8_t(0x80 >> (b & 7));
  return p;
}

// Each direction pairs our code with libtiff's, so an error shared by our coder and decoder cannot
// cancel itself out.
TEST(TiffStreamGroupFour, RunsOfEveryLengthAgreeWithLibtiffBothWays) {
  TempFolder dir(L"tiffruns");
  // Runs above 2560 need the longest make-up code plus a terminating code: 2600 is coded as 2560 +
  // 40.
  const Picture p = EveryRunLength(2600);
  // Ours, decoded by libtiff into an uncompressed file.
  std::string ours = dir("ours.tif"), decoded = dir("decoded.tif");
  ASSERT_EQ(0, WritePage(ours, p, 4));
  ASSERT_TRUE(Host0("tiffcp -c none " + Q(ours) + " " + Q(decoded)));
  Picture back;
  // The file read here is uncompressed, so our Group 4 decoder has no part in judging our coder.
  ASSERT_EQ(0, ReadPage(decoded, back));
  EXPECT_TRUE(SamePixels(p, back));
  // Libtiff's coding of the same page, decoded by us.
  std::string plain = dir("plain.tif"), theirs = dir("theirs.tif");
  ASSERT_EQ(0, WritePage(plain, p, 1));
  ASSERT_TRUE(Host0("tiffcp -c g4 " + Q(plain) + " " + Q(theirs)));
  std::string info;
  ASSERT_TRUE(Host0("tiffinfo " + Q(theirs), &info));
  // Makes sure that tiffcp really recompressed the page; otherwise the read below would prove
  // nothing about the Group 4 decoder.
  ASSERT_NE(std::string::npos, info.find("CCITT Group 4")) << info;
  Picture fromTheirs;
  ASSERT_EQ(0, ReadPage(theirs, fromTheirs));
  EXPECT_TRUE(SamePixels(p, fromTheirs));
}

}  // namespace

namespace {

// Writes a grey and a colour page and judges each through two decoders, djpeg on the bare stream
// and libtiff on the whole file. JPEG is lossy, so bytes may differ by up to 12, and a PSNR limit
// bounds the error over the whole page.
TEST(TiffStreamWrite, JpegPagesAreReadByLibtiffWithinTolerance) {
  TempFolder dir(L"tiffj");
  for (int samples : {1, 3}) {
    SCOPED_TRACE(samples);
    Picture p = MakePicture(203, 61, 8, samples);
    // The copy is needed because p is the reference for the comparisons below; a change left in it
    // by the writer would spoil them.
    Bytes before = p.data;
    std::string tif = dir(samples == 1 ? "grey.tif" : "colour.tif");
    ASSERT_EQ(0, WritePage(tif, p, 7, 95));
    EXPECT_EQ(before, p.data) << "the caller's pixels are R,G,B again after Close";

    std::string info, dump;
    ASSERT_TRUE(Host0("tiffinfo " + Q(tif), &info));
    // Compression 7 is what the caller asks for, but the file carries the old-style scheme, TIFF
    // compression 6, with its tags 512 to 521.
    EXPECT_NE(std::string::npos, info.find("Compression Scheme: Old-style JPEG")) << info;
    EXPECT_NE(std::string::npos, info.find("Resolution: 300, 300 pixels/inch")) << info;
    EXPECT_NE(std::string::npos, info.find("Image Width: 203 Image Length: 61")) << info;
    ASSERT_TRUE(Host0("tiffdump " + Q(tif), &dump));
    EXPECT_EQ((std::vector<std::vector<int>>{{254, 256, 257, 258, 259, 262, 273, 274, 277, 278, 279, 282, 283, 296,
                                              512, 513, 514, 519, 520, 521}}),
              DumpedTags(dump)) << dump;
    std::string jfif = dir("stream.jpg"), pnm = dir("stream.pnm");
    Bytes file = ReadFileBytes(tif);
    // From byte 512 to the end of the file lies a complete JPEG stream, so cutting off the front
    // must give a file that djpeg opens by itself.
    ASSERT_TRUE(WriteFileBytes(jfif, Bytes(file.begin() + 512, file.end())));
    ASSERT_TRUE(Host0("djpeg -pnm " + Q(jfif) + " > " + Q(pnm)));
    Picture viaDjpeg;
    ASSERT_TRUE(FromPnm(ReadFileBytes(pnm), viaDjpeg));
    EXPECT_TRUE(SamePixels(p, viaDjpeg, 12));

    Picture decoded;
    ASSERT_TRUE(DecodeWithTools(dir, tif, decoded, samples == 3));
    EXPECT_TRUE(SamePixels(p, decoded, 12));
    std::string source = dir("source.pnm"), psnr;
    ASSERT_TRUE(WriteFileBytes(source, ToPnm(p)));
    // Run without Host0 because compare exits non-zero for images that merely differ, which is
    // expected here. It prints the metric on stderr, hence the redirection. plain.pnm is what
    // DecodeWithTools left for this sample count, so that call has to come first.
    kt_test::RunHost("compare -metric PSNR " + Q(source) + " " + Q(dir("plain.pnm")) + " null: 2>&1", &psnr);
    // Text that does not start with a number converts to 0 and fails the check, so an error
    // message from compare is not mistaken for a result.
    EXPECT_GT(std::atof(psnr.c_str()), 35.0) << psnr;
  }
}

}  // namespace

namespace {

// Compares the file byte by byte with the packed lines, then lets the host tools and our own
// reader decode it.
TEST(TiffStreamWrite, UncompressedPagesHaveTheirLinesBackToBackAtTheDataOffset) {
  TempFolder dir(L"tiffu");
  struct Case {
    int bits, samples;
    uint32_t dataOffset;
    int photometric;
    const char* photometricText;
  };
  const Case cases[] = {
    {1, 1, 256, 0, "min-is-white"},
    {4, 1, 256, 1, "min-is-black"},
    {8, 1, 256, 1, "min-is-black"},
    {8, 3, 512, 6, "YCbCr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits * c.samples);
    // A width of 37 makes packed and padded lines differ in each layout: 5 against 8 bytes at 1
    // bit, 19 against 20 at 4, 37 against 40 at 8, and 111 against 112 in colour. Padding written
    // to the file would therefore be noticed.
    Picture p = MakePicture(37, 11, c.bits, c.samples);
    std::string tif = dir("u.tif");
    // The name is reused by each case and opening for writing fails on an existing file.
    DeleteFileA(tif.c_str());
    ASSERT_EQ(0, WritePage(tif, p, 1));
    Bytes file = ReadFileBytes(tif);
    const uint32_t line = uint32_t(p.PackedBytes());
    // The exact size shows that nothing follows the last line: the 1-bit page has 256 + 5 * 11 =
    // 311 bytes.
    ASSERT_EQ(c.dataOffset + line * 11, file.size());
    for (int32_t y = 0; y < 11; ++y)
      ASSERT_EQ(0, std::memcmp(&file[c.dataOffset + y * line], p.Line(y), line)) << "line " << y;
    std::string info;
    ASSERT_TRUE(Host0("tiffinfo " + Q(tif), &info));
    EXPECT_NE(std::string::npos, info.find("Compression Scheme: None")) << info;
    EXPECT_NE(std::string::npos, info.find(std::string("Photometric Interpretation: ") + c.photometricText)) << info;
    EXPECT_NE(std::string::npos, info.find("Bits/Sample: " + std::to_string(c.bits))) << info;
    if (c.samples == 1) {  // tools take the data as it is
      Picture decoded;
      ASSERT_TRUE(DecodeWithTools(dir, tif, decoded, false, c.bits == 4));
      if (c.bits == 4) {  // ImageMagick widens 4-bit samples to 8 bits
        // The even pixel is in the high half of a byte. Multiplying by 17 stretches 0..15 to
        // 0..255, so 9 becomes 153 and 15 becomes 255.
        for (int32_t y = 0; y < p.length; ++y)
          for (int32_t x = 0; x < p.width; ++x)
            ASSERT_EQ(((p.Line(y)[x >> 1] >> ((x & 1) ? 0 : 4)) & 15) * 17, decoded.Line(y)[x]);
      } else {
        EXPECT_TRUE(SamePixels(p, decoded));
      }
    }
    Picture back;
    ASSERT_EQ(0, ReadPage(tif, back));
    EXPECT_TRUE(SamePixels(p, back));
  }
}

TEST(TiffStreamWrite, PageWithoutLinesAndBadLayoutsAreRefused) {
  TempFolder dir(L"tiffw");
  // Creating over an existing file by path fails.
  std::string existing = dir("exists.tif");
  ASSERT_TRUE(WriteFileBytes(existing, Bytes(10, 1)));
  CTiffStream s;
  EXPECT_EQ(nullptr, s.Open(existing.c_str(), "w"));
  EXPECT_EQ(Bytes(10, 1), ReadFileBytes(existing));

  // Unwritable layouts: 1 bit in three samples, 12 bits a pixel, 16 bits a sample.
  for (auto bs : {std::pair<int, int>{1, 3}, {4, 3}, {16, 1}}) {
    // Only a source of bytes: its 24-byte line is longer than a line of 8 pixels in any of the
    // three layouts, the largest being 16 bytes.
    Picture p = MakePicture(8, 2, 8, 3);
    std::string tif = dir("bad" + std::to_string(bs.first) + "x" + std::to_string(bs.second) + ".tif");
    CTiffStream w;
    CTiffStream* h = w.Open(tif.c_str(), "w");
    // Opening succeeds since no layout is known yet; the refusal comes with the first line.
    ASSERT_NE(nullptr, h);
    w.SetField(h, 256, 1, 8);
    w.SetField(h, 257, 1, 2);
    w.SetField(h, 258, 1, bs.first);
    w.SetField(h, 277, 1, bs.second);
    w.SetField(h, 259, 1, 1);
    EXPECT_EQ(-1, w.WriteScanline(h, p.Line(0), 1));
    w.Close(h);
  }

  // More lines than the page has are not written.
  Picture p = MakePicture(16, 2, 8, 1);
  std::string tif = dir("extra.tif");
  CTiffStream w;
  CTiffStream* h = w.Open(tif.c_str(), "w");
  w.SetField(h, 256, 1, 16);
  w.SetField(h, 257, 1, 2);
  w.SetField(h, 258, 1, 8);
  w.SetField(h, 277, 1, 1);
  w.SetField(h, 259, 1, 1);
  // Two lines in one call. They are taken from consecutive memory, which works as 16 pixels of 8
  // bits fill the padded line length exactly. The page is then full.
  EXPECT_EQ(0, w.WriteScanline(h, p.Line(0), 2));
  EXPECT_EQ(-1, w.WriteScanline(h, p.Line(0), 1));
  EXPECT_EQ(0, w.Close(h));
  // The refused line left no bytes behind: 256 + 2 * 16.
  EXPECT_EQ(256u + 32u, ReadFileBytes(tif).size());
}

// Files the host tools make from a picture: PNM -> TIFF by ImageMagick, recompressed by tiffcp.
::testing::AssertionResult ToolFile(const TempFolder& dir, const Picture& p, const std::string& tiffcpOptions,
                                    const std::string& out) {
  // The intermediate names are the same for every call in a folder, so only the file at `out`
  // outlasts the next call.
  std::string pnm = dir("tool.pnm"), plain = dir("tool.tif");
  if (!WriteFileBytes(pnm, ToPnm(p))) return ::testing::AssertionFailure() << "write";
  auto r = Host0("convert " + Q(pnm) + " -compress none " + Q(plain));
  if (!r) return r;
  return Host0("tiffcp " + tiffcpOptions + " " + Q(plain) + " " + Q(out));
}

// Covers codings, strip sizes and byte orders that the writing tests do not produce, with the
// source picture itself as the reference.
TEST(TiffStreamRead, FilesOfTheHostToolsReadWithTheRightPixels) {
  TempFolder dir(L"tiffr");
  Picture bilevel = MakePicture(333, 70, 1, 1, 7);
  Picture grey = MakePicture(101, 23, 8, 1);
  Picture colour = MakePicture(53, 17, 8, 3);
  struct Case {
    const char* name;
    const Picture* picture;
    std::string options;
  };
  // The strip sizes are chosen against the page lengths: 70 rows make ten full strips of 7, but
  // four of 16 and a rest of 6; 23 grey rows make four strips of 5 and a rest of 3.
  const Case cases[] = {
    {"Group 4", &bilevel, "-c g4"},
    {"Group 4 in strips of 7 rows", &bilevel, "-c g4 -r 7"},
    {"Group 3 one-dimensional", &bilevel, "-c g3:1d"},
    {"Group 3 with byte-aligned EOLs, strips of 16", &bilevel, "-c g3:1d:fill -r 16"},
    {"uncompressed bi-level, big-endian", &bilevel, "-c none -B"},
    {"uncompressed grey in strips of 5, last one short", &grey, "-c none -r 5"},
    {"uncompressed grey, big-endian", &grey, "-c none -B -r 4"},
    {"uncompressed colour", &colour, "-c none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string tif = dir("tool-out.tif");
    DeleteFileA(tif.c_str());
    ASSERT_TRUE(ToolFile(dir, *c.picture, c.options, tif));
    Picture back;
    ASSERT_EQ(0, ReadPage(tif, back));
    EXPECT_TRUE(SamePixels(*c.picture, back));
  }
}

TEST(TiffStreamRead, PagesOfAMultiPageFileAndItsCount) {
  TempFolder dir(L"tiffm");
  // The two pages differ in width, so tag 256 alone tells which one is selected.
  Picture a = MakePicture(40, 10, 1, 1, 1), b = MakePicture(64, 12, 8, 1, 2);
  std::string ta = dir("a.tif"), tb = dir("b.tif"), both = dir("both.tif");
  ASSERT_TRUE(ToolFile(dir, a, "-c g4", ta));
  ASSERT_TRUE(ToolFile(dir, b, "-c none", tb));
  ASSERT_TRUE(Host0("tiffcp " + Q(ta) + " " + Q(tb) + " " + Q(both)));
  CTiffStream s;
  CTiffStream* h = s.Open(both.c_str(), "r");
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(2, s.GetPageCount(h));
  int32_t width = 0;
  s.GetField(h, 256, &width);
  EXPECT_EQ(40, width);
  // With pages counted from 1, both 3 and 0 are outside a file of two.
  EXPECT_EQ(-1, s.SetDirectory(h, 3));
  EXPECT_EQ(-1, s.SetDirectory(h, 0));
  s.GetField(h, 256, &width);
  EXPECT_EQ(40, width) << "a failed selection leaves the page";
  EXPECT_EQ(0, s.SetDirectory(h, 2));
  s.GetField(h, 256, &width);
  EXPECT_EQ(64, width);
  s.Close(h);
  Picture back;
  ASSERT_EQ(0, ReadPage(both, back, 2));
  EXPECT_TRUE(SamePixels(b, back));
  ASSERT_EQ(0, ReadPage(both, back, 1));
  EXPECT_TRUE(SamePixels(a, back));
}

}  // namespace

namespace {

// Position of the value field of `tag` in the first directory of a little-endian file.
size_t ValueField(const Bytes& f, uint16_t tag) {
  // The header holds the directory offset in bytes 4 to 7. A directory is a 2-byte count and then
  // 12-byte entries whose value field starts at byte 8. For a directory at 8, the second entry
  // starts at 22 and its value field at 30.
  uint32_t dir = f[4] | f[5] << 8 | f[6] << 16 | uint32_t(f[7]) << 24;
  uint16_t n = uint16_t(f[dir] | f[dir + 1] << 8);
  for (uint16_t i = 0; i < n; ++i) {
    size_t e = dir + 2 + 12 * i;
    if ((f[e] | f[e + 1] << 8) == tag) return e + 8;
  }
  // 0 means that the directory lacks the tag; a real value field lies at least 10 bytes behind the
  // start of its directory.
  return 0;
}

// Works on its own copy, so one good file serves many cases. The low byte goes first: 0xFFF0 in 2
// bytes is stored as F0 FF.
Bytes Patched(Bytes f, size_t at, uint32_t value, int bytes = 4) {
  for (int i = 0; i < bytes; ++i) f[at + i] = uint8_t(value >> (8 * i));
  return f;
}

// Each case breaks one thing in a file that was good. The reader must refuse it either on opening
// or on reading, must not write past the lines asked for, and must still close normally.
TEST(TiffStreamRead, MalformedFilesAreRefusedWithoutCrashOrHang) {
  TempFolder dir(L"tiffbad");
  Picture bilevel = MakePicture(300, 80, 1, 1, 3);
  Picture grey = MakePicture(64, 40, 8, 1);
  std::string g4 = dir("g4.tif"), plain = dir("plain.tif"), jpeg = dir("jpeg.tif"), twoPages = dir("two.tif");
  ASSERT_EQ(0, WritePage(g4, bilevel, 4));
  // 40 rows in strips of 8 give five strips, whose offsets do not fit in the 4-byte value field;
  // the field then holds the position of an array, which the cases can damage separately.
  ASSERT_TRUE(ToolFile(dir, grey, "-c none -r 8", plain));
  ASSERT_EQ(0, WritePage(jpeg, grey, 7));
  ASSERT_TRUE(Host0("tiffcp " + Q(g4) + " " + Q(g4) + " " + Q(twoPages)));
  std::string ours = dir("ours.tif");
  ASSERT_EQ(0, WritePage(ours, grey, 1));
  const Bytes G4 = ReadFileBytes(g4), Plain = ReadFileBytes(plain), Jpeg = ReadFileBytes(jpeg);
  const Bytes Ours = ReadFileBytes(ours);
  const size_t offsetsField = ValueField(Plain, 273);
  // Position of the strip offsets array. Its entries are taken as 4 bytes each, so the third one
  // is at + 8.
  const uint32_t offsetsArray = Plain[offsetsField] | Plain[offsetsField + 1] << 8 | Plain[offsetsField + 2] << 16 |
                                uint32_t(Plain[offsetsField + 3]) << 24;
  const Bytes Two = ReadFileBytes(twoPages);
  // The link to the next directory follows the 14 entries: 8 + 2 + 12 * 14 = 178.
  const uint32_t g4Dir = 8, g4Link = g4Dir + 2 + 12 * 14;
  const size_t g4Strip = 256;
  uint32_t twoFirst = Two[4] | Two[5] << 8 | Two[6] << 16 | uint32_t(Two[7]) << 24;
  // This file is laid out by tiffcp, so the link is found from its own header and entry count, not
  // from the constants of our writer.
  uint32_t twoLink = twoFirst + 2 + 12 * uint32_t(Two[twoFirst] | Two[twoFirst + 1] << 8);

  Bytes garbageStrip = G4;
  // A fixed formula instead of random bytes keeps the case the same in every run.
  for (size_t i = g4Strip; i < garbageStrip.size(); ++i) garbageStrip[i] = uint8_t(i * 7919 >> 3);
  Bytes zeroStrip = G4;
  // Every Group 4 mode code contains a 1 bit, so a strip of zeros gives the decoder no code to
  // accept.
  std::fill(zeroStrip.begin() + long(g4Strip), zeroStrip.end(), 0);

  struct Case {
    const char* name;
    Bytes file;
    // False where Open itself must refuse the file; true where it succeeds and ReadScanlines must
    // fail.
    bool opens;
  };
  // Faults in the header, the directory chain, the page size or the place of out-of-line values
  // are due at opening. Faults in single strips, the compression or the coded data are due at
  // reading. For "strip offsets fewer than strips", the position 4 bytes before the value field is
  // the entry's count, set to 2 for a page of five strips.
  const Case cases[] = {
    {"not a TIFF", Bytes(G4.begin() + 2, G4.end()), false},
    {"first directory outside the file", Patched(G4, 4, 0x00FFFFF0), false},
    {"first directory offset 0", Patched(G4, 4, 0), false},
    {"directory links to itself", Patched(G4, g4Link, g4Dir), false},
    {"second page outside the file", Patched(Two, twoLink, 0x7FFFFFF0), false},
    {"second page links back to the first", Patched(Two, twoLink + 0, twoFirst), false},
    {"entry count past the end", Patched(G4, g4Dir, 0xFFF0, 2), false},
    {"huge width", Patched(G4, ValueField(G4, 256), 0x7FFFFFFF), false},
    {"zero length", Patched(G4, ValueField(G4, 257), 0), false},
    {"resolution outside the file", Patched(G4, ValueField(G4, 282), 0xFFFFFF00), false},
    {"strip offsets array outside the file", Patched(Plain, offsetsField, 0xFFFFFF00), false},
    {"third strip outside the file", Patched(Plain, offsetsArray + 8, 0xFFFFFF00), true},
    {"strip offsets fewer than strips", Patched(Plain, ValueField(Plain, 273) - 4, 2), true},
    {"Group 4 strip byte count past the end", Patched(G4, ValueField(G4, 279), 0x7FFFFFFF), true},
    {"Group 4 strip offset past the end", Patched(G4, ValueField(G4, 273), uint32_t(G4.size()) + 10), true},
    {"Group 4 strip cut short", Bytes(G4.begin(), G4.begin() + long(G4.size() / 2)), true},
    {"Group 4 strip of garbage", garbageStrip, true},
    {"Group 4 strip of zeros", zeroStrip, true},
    {"uncompressed strip cut short", Bytes(Ours.begin(), Ours.end() - 100), true},
    {"compression 7", Patched(G4, ValueField(G4, 259), 7, 2), true},
    {"unknown compression", Patched(G4, ValueField(G4, 259), 5, 2), true},
    {"Group 4 with 8 bits", Patched(G4, ValueField(G4, 258), 8, 2), true},
    {"JPEG without its interchange offset", Patched(Jpeg, ValueField(Jpeg, 513), 0), true},
    {"JPEG stream of garbage", Patched(Jpeg, 512, 0x12345678), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir("bad.tif");
    ASSERT_TRUE(WriteFileBytes(path, c.file));
    CTiffStream s;
    CTiffStream* h = s.Open(path.c_str(), "r");
    EXPECT_EQ(c.opens, h != nullptr);
    // A refused file has no handle, so there is nothing to read or close.
    if (!h) continue;
    int32_t w = 0, l = 0, b = 0, spp = 0;
    s.GetField(h, 256, &w);
    s.GetField(h, 257, &l);
    s.GetField(h, 258, &b);
    s.GetField(h, 277, &spp);
    int32_t lineBytes = (w * b * spp + 31) / 32 * 4;
    // The 64 bytes beyond the last line are a guard: they keep the filler unless the reader writes
    // too far.
    Bytes buffer(size_t(lineBytes) * size_t(l) + 64, 0xA5);
    // The whole read reports failure even where some lines could be decoded, as with a strip cut
    // short.
    EXPECT_EQ(-1, s.ReadScanlines(h, buffer.data(), lineBytes));
    for (size_t i = size_t(lineBytes) * size_t(l); i < buffer.size(); ++i) ASSERT_EQ(0xA5, buffer[i]);
    // A failed read leaves the handle usable for closing, and closing reports success.
    EXPECT_EQ(0, s.Close(h));
  }
}

}  // namespace
