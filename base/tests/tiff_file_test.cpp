// CTiffFile and CTiffComp as the driver and the file-save stage drive them: properties, then
// Create, WriteImage, Close (or Save), Open and Load; the files checked by the host's tools.
#include <gtest/gtest.h>

#include <memory>

#include "image.h"
#include "qel_large_mem_file.h"
#include "qel_mem_file.h"
#include "tiff_file.h"
#include "vdx_error.h"
#include "image_test_util.h"
#include "thrown_code.h"
#include "tiff_test_util.h"

using namespace tifftest;

namespace {

using base_test::ThrownCode;

// A CImage holding a picture (pixel order; line order for colour when asked).
void ToTiffImage(const Picture& p, CImage& im, bool lineOrder = false, int minIsWhite = 1) {
  if (lineOrder) {
    // Each line of one colour is padded to a multiple of 4 bytes: width 45 gives (45 + 3) / 4 * 4
    // = 48. The picture's samples lie side by side, so they are placed one at a time.
    ASSERT_TRUE(im.CreateEx(p.width, (p.width + 3) / 4 * 4, p.length, 8, 3, LINE_ORDER));
    for (int32_t y = 0; y < p.length; ++y)
      for (int32_t x = 0; x < p.width; ++x)
        for (int s = 0; s < 3; ++s) image_test::SetSample(im, x, y, s, p.Line(y)[3 * x + s]);
  } else {
    // The image gets the picture's own line length, so that the whole block can be copied at once.
    // A failed ASSERT leaves only this helper, and the caller goes on.
    ASSERT_TRUE(im.CreateEx(p.width, p.lineBytes, p.length, p.bits, p.samples, PIXEL_ORDER));
    std::memcpy(im.GetImage(), p.data.data(), p.data.size());
  }
  im.SetResolution(300, 300);
  // Only bi-level images carry the flag; for the others it is 0 whatever the caller passed.
  im.SetMinIsWhite(p.bits == 1 ? minIsWhite : 0);
}

// Returns what Save returns, 1 for a page written. A CVdxError passes through, which the failure
// tests catch with ThrownCode.
int SaveTiff(CTiffFile& file, const std::string& path, CImage& im) {
  image_test::ImageView view(im);
  return file.Save(path.c_str(), &view);
}

// Gives 1 for a page read and 0 for a file that cannot be opened as a TIFF; damaged page data
// comes out as a thrown CVdxError.
int LoadTiff(CTiffFile& file, const std::string& path, CImage& im) {
  image_test::ImageView view(im);
  return file.Load(path.c_str(), &view);
}

::testing::AssertionResult HasAll(const std::string& text, std::initializer_list<const char*> parts) {
  // Stops at the first missing part and shows the whole text, so the failure message is enough to
  // see what the tool printed.
  for (const char* part : parts)
    if (text.find(part) == std::string::npos) return ::testing::AssertionFailure() << "no \"" << part << "\" in\n" << text;
  return ::testing::AssertionSuccess();
}

// Page `index` (0-based) decoded by tiffcp and read by ImageMagick, as a PBM, PGM or PPM like
// `like`.
::testing::AssertionResult ToolPixels(const TempFolder& dir, const std::string& tif, int index, const Picture& like,
                                      Picture& out) {
  std::string plain = dir("plain.tif"), pnm = dir("plain.pnm");
  // Removes the page of an earlier call, so that it cannot be taken for this one.
  DeleteFileA(plain.c_str());
  // tiffcp picks one page by a number after a comma, counted from 0: "doc.tif,1" is the second
  // page.
  auto r = Host0("tiffcp -c none " + Q(tif) + "," + std::to_string(index) + " " + Q(plain));
  if (!r) return r;
  // The kind is taken from the expected picture, so the decoded file has the same layout and
  // SamePixels can compare them.
  const char* kind = like.bits == 1 ? "pbm:" : like.samples == 1 ? "pgm:" : "ppm:";
  r = Host0("convert " + Q(plain) + " " + kind + Q(pnm));
  if (!r) return r;
  return FromPnm(ReadFileBytes(pnm), out) ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "PNM";
}

// In ascending order, as TIFF requires of the entries in a directory. Pages with JPEG compression
// have the same entries and six more at the end.
const std::vector<int> kPageTags = {254, 256, 257, 258, 259, 262, 273, 274, 277, 278, 279, 282, 283, 296};
const std::vector<int> kJpegTags = {254, 256, 257, 258, 259, 262, 273, 274, 277, 278, 279, 282, 283, 296,
                                    512, 513, 514, 519, 520, 521};

TEST(CTiffFileWrite, EachKindOfPageIsListedAndDecodedByLibtiff) {
  TempFolder dir(L"tifff");
  struct Case {
    const char* name;
    int bits, samples, compression;
    std::vector<const char*> info;
    // The largest difference allowed per sample. JPEG loses detail and gets 10; the other compared
    // kinds must match exactly.
    int tolerance;  // -1: pixels not compared by the tools
  };
  const Case cases[] = {
    {"Group 4", 1, 1, 3, {"Compression Scheme: CCITT Group 4", "Photometric Interpretation: min-is-white"}, 0},
    {"uncompressed bi-level", 1, 1, 0, {"Compression Scheme: None", "Photometric Interpretation: min-is-white"}, 0},
    {"uncompressed grey", 8, 1, 0, {"Compression Scheme: None", "Photometric Interpretation: min-is-black"}, 0},
    {"uncompressed colour", 8, 3, 0, {"Compression Scheme: None", "Bits/Sample: 8", "Samples/Pixel: 3"}, -1},
    {"JPEG grey", 8, 1, 4, {"Compression Scheme: Old-style JPEG", "Photometric Interpretation: min-is-black"}, 10},
    {"JPEG colour", 8, 3, 4, {"Compression Scheme: Old-style JPEG", "Photometric Interpretation: YCbCr"}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture p = MakePicture(211, 97, c.bits, c.samples, 5);
    CImage im;
    ToTiffImage(p, im);
    CTiffFile file;
    // The values used in the table: 0 stores the lines as they are, 3 is Group 4 and 4 is JPEG.
    file.SetProperty(IMAGEFILE_PROP_COMPRESSION, c.compression);
    file.SetProperty(IMAGEFILE_PROP_JPEGQUALITY, 92);
    std::string tif = dir("page.tif");
    ASSERT_EQ(1, SaveTiff(file, tif, im));
    EXPECT_TRUE(SamePixels(p, FromImage(im))) << "the caller's image is unchanged";

    std::string info, dump;
    ASSERT_TRUE(Host0("tiffinfo " + Q(tif), &info));
    EXPECT_TRUE(HasAll(info, {"Image Width: 211 Image Length: 97", "Resolution: 300, 300 pixels/inch"}));
    for (const char* text : c.info) EXPECT_TRUE(HasAll(info, {text}));
    ASSERT_TRUE(Host0("tiffdump " + Q(tif), &dump));
    // DumpedTags gives one list of tags for each directory, so comparing with a single list also
    // proves that the file has exactly one page.
    EXPECT_EQ(std::vector<std::vector<int>>{c.compression == 4 ? kJpegTags : kPageTags}, DumpedTags(dump));
    if (c.tolerance >= 0) {
      Picture decoded;
      ASSERT_TRUE(ToolPixels(dir, tif, 0, p, decoded));
      EXPECT_TRUE(SamePixels(p, decoded, c.tolerance));
    }

    // Our reader gets the page back.
    CTiffFile reader;
    CImage back;
    ASSERT_EQ(1, LoadTiff(reader, tif, back));
    EXPECT_EQ(300, back.GetXResolution());
    EXPECT_EQ(c.bits == 1 ? 1 : 0, back.GetMinIsWhite());
    // Our reader is checked for all six kinds, also for the colour pages that the tools do not
    // compare.
    EXPECT_TRUE(SamePixels(p, FromImage(back), c.compression == 4 ? 10 : 0));
  }
}

TEST(CTiffFileWrite, LineOrderColourIsInterleavedFirst) {
  TempFolder dir(L"tiffl");
  Picture p = MakePicture(45, 20, 8, 3, 9);
  for (int compression : {0, 4}) {
    SCOPED_TRACE(compression);
    CImage im;
    // Passing true stores the three colours of each line one after the other, 48 bytes each for
    // this width. The file holds them pixel by pixel, so reading it back must give the original
    // picture.
    ToTiffImage(p, im, true);
    CTiffFile file;
    file.SetProperty(IMAGEFILE_PROP_COMPRESSION, compression);
    file.SetProperty(IMAGEFILE_PROP_JPEGQUALITY, 95);
    std::string tif = dir("lines.tif");
    ASSERT_EQ(1, SaveTiff(file, tif, im));
    CTiffFile reader;
    CImage back;
    ASSERT_EQ(1, LoadTiff(reader, tif, back));
    EXPECT_TRUE(SamePixels(p, FromImage(back), compression == 4 ? 12 : 0));
  }
}

TEST(CTiffFileWrite, BiLevelJpegPagesAreWidenedBlackAsZero) {
  TempFolder dir(L"tiffw");
  Picture black = MakePicture(24, 8, 1, 1);
  // Every bit is set, which means black when the flag is 1 and white when it is 0. The same bytes
  // must therefore decode to about 0 in one pass and about 255 in the other.
  std::fill(black.data.begin(), black.data.end(), 0xFF);
  for (int minIsWhite : {1, 0}) {
    SCOPED_TRACE(minIsWhite);
    CImage im;
    ToTiffImage(black, im, false, minIsWhite);
    CTiffFile file;
    file.SetProperty(IMAGEFILE_PROP_COMPRESSION, 4);
    std::string tif = dir("wide.tif");
    ASSERT_EQ(1, SaveTiff(file, tif, im));
    std::string info;
    ASSERT_TRUE(Host0("tiffinfo " + Q(tif), &info));
    EXPECT_TRUE(HasAll(info, {"Bits/Sample: 8", "Old-style JPEG"}));
    // Only the 8-bit, one-sample format of wideGrey matters here: it makes ToolPixels ask for a
    // PGM.
    Picture decoded, wideGrey = MakePicture(24, 8, 8, 1);
    ASSERT_TRUE(ToolPixels(dir, tif, 0, wideGrey, decoded));
    for (uint8_t v : decoded.data) ASSERT_NEAR(minIsWhite ? 0 : 255, v, 3);
  }
}

TEST(CTiffFileWrite, MultiPageFileGrowsPageByPageAndLibtiffListsEachPage) {
  TempFolder dir(L"tiffmp");
  Picture g4 = MakePicture(300, 120, 1, 1, 1), grey = MakePicture(150, 60, 8, 1, 2);
  Picture colour = MakePicture(90, 40, 8, 3, 3), plain = MakePicture(64, 30, 8, 1, 4);
  struct PageCase {
    const Picture* picture;
    int compression;
  };
  // Kinds and sizes change from page to page, and Group 4 comes back at the end, so settings left
  // over from one page would show in the next.
  const PageCase pages[] = {{&g4, 3}, {&grey, 4}, {&colour, 4}, {&plain, 0}, {&g4, 3}};
  // One object writes all five pages; with the multi-page flag each Save adds to the same file.
  CTiffFile file;
  file.SetProperty(IMAGEFILE_PROP_MULTIPAGE, 1);
  file.SetProperty(IMAGEFILE_PROP_JPEGQUALITY, 90);
  // The number in the pattern stays at 0 for the whole run, so every page goes to batch0000.tif.
  const std::string pattern = dir("batch%04d.tif"), name = dir("batch0000.tif");
  int n = 0;
  for (const PageCase& page : pages) {
    SCOPED_TRACE(n);
    CImage im;
    ToTiffImage(*page.picture, im);
    file.SetProperty(IMAGEFILE_PROP_COMPRESSION, page.compression);
    ASSERT_EQ(1, SaveTiff(file, pattern, im));
    ++n;
    // Dumped after each page and not only at the end, so a broken link between directories shows
    // at the page that caused it.
    std::string dump;
    ASSERT_TRUE(Host0("tiffdump " + Q(name), &dump));
    auto dirs = DumpedTags(dump);
    ASSERT_EQ(size_t(n), dirs.size());
    // Only the newest directory is compared; the earlier ones had their turn when they were last.
    EXPECT_EQ(page.compression == 4 ? kJpegTags : kPageTags, dirs.back());
  }
  EXPECT_FALSE(Exists(dir("batch0001.tif")));
  std::string info;
  ASSERT_TRUE(Host0("tiffinfo " + Q(name), &info));
  size_t directories = 0;
  // The search restarts one character after each hit, so every directory heading is counted once.
  for (size_t at = info.find("TIFF Directory at offset"); at != std::string::npos; at = info.find("TIFF Directory at offset", at + 1))
    ++directories;
  EXPECT_EQ(5u, directories) << info;
  EXPECT_TRUE(HasAll(info, {"Image Width: 300 Image Length: 120", "Image Width: 150 Image Length: 60",
                            "Image Width: 90 Image Length: 40", "Image Width: 64 Image Length: 30"}));

  // Every page decodes, by libtiff and by our reader.
  Picture decoded;
  ASSERT_TRUE(ToolPixels(dir, name, 0, g4, decoded));
  EXPECT_TRUE(SamePixels(g4, decoded));
  // Page 2 is JPEG and may differ by up to 10 per sample. The colour page, index 2, is left to our
  // own reader below.
  ASSERT_TRUE(ToolPixels(dir, name, 1, grey, decoded));
  EXPECT_TRUE(SamePixels(grey, decoded, 10));
  ASSERT_TRUE(ToolPixels(dir, name, 3, plain, decoded));
  EXPECT_TRUE(SamePixels(plain, decoded));
  ASSERT_TRUE(ToolPixels(dir, name, 4, g4, decoded));
  EXPECT_TRUE(SamePixels(g4, decoded));
  // The property counts pages from 1, while ToolPixels and the table count from 0, hence page - 1.
  for (int page = 1; page <= 5; ++page) {
    SCOPED_TRACE(page);
    // A new reader for each page, so that no page depends on what an earlier Load left behind.
    CTiffFile reader;
    reader.SetProperty(IMAGEFILE_PROP_PAGENUMBER, page);
    CImage back;
    ASSERT_EQ(1, LoadTiff(reader, name, back));
    EXPECT_TRUE(SamePixels(*pages[page - 1].picture, FromImage(back), pages[page - 1].compression == 4 ? 12 : 0));
  }
}

TEST(CTiffFileWrite, PageNumberAppendsToAnExistingFileInsteadOfReplacing) {
  TempFolder dir(L"tiffpn");
  Picture a = MakePicture(40, 10, 8, 1, 1), b = MakePicture(50, 12, 1, 1, 2);
  std::string name = dir("doc.tif");
  CImage ia, ib;
  ToTiffImage(a, ia);
  ToTiffImage(b, ib);
  CTiffFile first;
  ASSERT_EQ(1, SaveTiff(first, name, ia));
  CTiffFile second;
  // A page number makes Save keep the pages already in the file. The object is new, so it must
  // find them in the file itself.
  second.SetProperty(IMAGEFILE_PROP_PAGENUMBER, 2);
  second.SetProperty(IMAGEFILE_PROP_COMPRESSION, 3);
  ASSERT_EQ(1, SaveTiff(second, name, ib));
  CTiffFile reader;
  image_test::ImageView view(ia);
  ASSERT_EQ(1, reader.Open(name.c_str()));
  intptr_t count = 0;
  // GetProperty returns 0 when it succeeds. On an open file this property gives the number of
  // pages.
  EXPECT_EQ(0, reader.GetProperty(IMAGEFILE_PROP_PAGENUMBER, &count));
  EXPECT_EQ(2, count);
  reader.Close();

  // Without page number or multi-page flag the file is replaced.
  CTiffFile third;
  // The file had two pages, so a count of 1 proves that the old ones are gone.
  ASSERT_EQ(1, SaveTiff(third, name, ib));
  ASSERT_EQ(1, reader.Open(name.c_str()));
  EXPECT_EQ(0, reader.GetProperty(IMAGEFILE_PROP_PAGENUMBER, &count));
  EXPECT_EQ(1, count);
  reader.Close();

  // A page number beyond the last page reads page 1.
  CTiffFile beyond;
  beyond.SetProperty(IMAGEFILE_PROP_PAGENUMBER, 7);
  CImage back;
  // The file now has one page, holding b, which is what a request for page 7 must return.
  ASSERT_EQ(1, LoadTiff(beyond, name, back));
  EXPECT_TRUE(SamePixels(b, FromImage(back)));
}

TEST(CTiffFileWrite, MicrTextIsTheFifteenthEntry) {
  TempFolder dir(L"tiffmicr");
  Picture p = MakePicture(120, 40, 1, 1);
  struct Case {
    std::string text;
    bool setAfterCreate;
    // 0 marks the row whose text has to be cut; for it only bounds are checked, not an exact
    // length.
    size_t stored;  // characters that reach the file
  };
  const Case cases[] = {
    {"1234", false, 4},
    {"12345", false, 5},
    {std::string(128, '7'), false, 128},
    {std::string(300, '8'), false, 300},  // room made for it at Create
    {std::string(600, '9'), true, 0},     // longer than the room left: cut to fit before the strip
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    CImage im;
    ToTiffImage(p, im);
    CTiffFile file;
    file.SetProperty(IMAGEFILE_PROP_COMPRESSION, 3);
    file.SetProperty(IMAGEFILE_PROP_SAVEMICRLINE, 1);
    std::string tif = dir("micr.tif");
    image_test::ImageView view(im);
    // The property takes the address of the text as a number. The text belongs to the table and so
    // lives until the file is closed.
    if (!c.setAfterCreate) file.SetProperty(IMAGEFILE_PROP_MICRDATA, reinterpret_cast<intptr_t>(c.text.c_str()));
    // Save is taken apart into its steps here, because the last row hands over the text between
    // Create and WriteImage.
    ASSERT_EQ(1, file.CreateFromImage(tif.c_str(), &view));
    if (c.setAfterCreate) file.SetProperty(IMAGEFILE_PROP_MICRDATA, reinterpret_cast<intptr_t>(c.text.c_str()));
    ASSERT_EQ(1, file.WriteImage(&view));
    ASSERT_EQ(1, file.Close());
    std::string dump;
    ASSERT_TRUE(Host0("tiffdump " + Q(tif), &dump));
    std::vector<int> tags = kPageTags;
    // 14488 is larger than every other tag, so in a sorted directory its entry comes last.
    tags.push_back(14488);
    EXPECT_EQ(std::vector<std::vector<int>>{tags}, DumpedTags(dump));
    size_t at = dump.find("14488 (0x3898) ASCII (2) ");
    ASSERT_NE(std::string::npos, at) << dump;
    // The text searched for is 25 characters long, so the count begins right behind it.
    size_t count = std::strtoul(dump.c_str() + at + 25, nullptr, 10);
    if (c.stored) {
      EXPECT_EQ(c.stored, count);
      EXPECT_NE(std::string::npos, dump.find("<" + c.text.substr(0, 20))) << dump;
    } else {
      // The room left without a text known at Create is more than 128 characters and less than the
      // 600 offered.
      EXPECT_GT(count, 128u);
      EXPECT_LT(count, c.text.size());
    }
    Picture decoded;
    // The text lies before the strip, so one written past its room would damage the picture data.
    ASSERT_TRUE(ToolPixels(dir, tif, 0, p, decoded));
    EXPECT_TRUE(SamePixels(p, decoded)) << "the strip is intact";
  }
}

TEST(CTiffFileWrite, FailuresAreReportedAndNoPageIsClaimed) {
  TempFolder dir(L"tifffail");
  CImage grey, colour4, bilevel, wide;
  ToTiffImage(MakePicture(16, 4, 8, 1), grey);
  ToTiffImage(MakePicture(16, 4, 1, 1), bilevel);
  // 16 pixels of 3 samples at 4 bits are 192 bits, which gives the 24 bytes per line.
  ASSERT_TRUE(colour4.CreateEx(16, 24, 4, 4, 3, PIXEL_ORDER));
  // JPEG stores the width in 16 bits, so 65535 is the most a page can have and 70000 must fail in
  // the codec.
  ASSERT_TRUE(wide.CreateEx(70000, 70000, 1, 8, 1, PIXEL_ORDER));

  // Group 4 for a grey page, and 4-bit colour, are refused at Create.
  CTiffFile g4;
  g4.SetProperty(IMAGEFILE_PROP_COMPRESSION, 3);
  EXPECT_EQ(VDX_BADPARM, ThrownCode([&] { SaveTiff(g4, dir("a.tif"), grey); }));
  CTiffFile four;
  EXPECT_EQ(VDX_BADPARM, ThrownCode([&] { SaveTiff(four, dir("b.tif"), colour4); }));
  // The refusal comes before the file is made, so nothing has to be cleaned up.
  EXPECT_FALSE(Exists(dir("a.tif")));
  EXPECT_FALSE(Exists(dir("b.tif")));

  // The JPEG codec failing (a page wider than JPEG allows): 4 from Close, no file.
  CTiffFile jpeg;
  jpeg.SetProperty(IMAGEFILE_PROP_COMPRESSION, 4);
  EXPECT_EQ(VDX_BADFILE, ThrownCode([&] { SaveTiff(jpeg, dir("c.tif"), wide); }));
  EXPECT_FALSE(Exists(dir("c.tif")));
  // The object can write the next page.
  EXPECT_EQ(1, SaveTiff(jpeg, dir("d.tif"), grey));

  // Appending to a file that is not a little-endian TIFF: 4, the file untouched.
  std::string notTiff = dir("e.tif");
  // "MM", 0, 42 opens a big-endian TIFF: a proper signature, but the byte order that appending
  // does not take.
  ASSERT_TRUE(WriteFileBytes(notTiff, Bytes{'M', 'M', 0, 42, 0, 0, 0, 8, 1, 2, 3}));
  CTiffFile append;
  append.SetProperty(IMAGEFILE_PROP_MULTIPAGE, 1);
  EXPECT_EQ(VDX_BADFILE, ThrownCode([&] { SaveTiff(append, notTiff, bilevel); }));
  EXPECT_EQ((Bytes{'M', 'M', 0, 42, 0, 0, 0, 8, 1, 2, 3}), ReadFileBytes(notTiff));

  // A file that cannot be created.
  CTiffFile nowhere;
  // The folders in the path do not exist and are not created by the writer.
  int code = ThrownCode([&] { SaveTiff(nowhere, dir("no\\such folder\\f.tif"), grey); });
  EXPECT_EQ(VDX_BADFILE, code);
}

TEST(CTiffFileRead, BadFilesFailOpenOrReportFour) {
  TempFolder dir(L"tiffrd");
  CImage bilevel;
  Picture p = MakePicture(200, 50, 1, 1);
  ToTiffImage(p, bilevel);
  CTiffFile writer;
  writer.SetProperty(IMAGEFILE_PROP_COMPRESSION, 3);
  std::string good = dir("good.tif");
  ASSERT_EQ(1, SaveTiff(writer, good, bilevel));
  Bytes file = ReadFileBytes(good);

  std::string missing = dir("missing.tif"), text = dir("text.tif"), cut = dir("cut.tif");
  ASSERT_TRUE(WriteFileBytes(text, Bytes(100, 'x')));
  // Keeps the start of the file and drops its last 200 bytes; the file has to be longer than that
  // for the range to be valid.
  ASSERT_TRUE(WriteFileBytes(cut, Bytes(file.begin(), file.begin() + long(file.size() - 200))));
  // Neither a missing file nor one without a TIFF header throws: Load returns 0, and the caller
  // has to check for it.
  for (const std::string& path : {missing, text}) {
    CTiffFile reader;
    CImage im;
    EXPECT_EQ(0, LoadTiff(reader, path, im));
  }
  CTiffFile reader;
  CImage im;
  // The header is still whole, so this file is not turned away like the two above; the damage is
  // thrown as an error.
  EXPECT_EQ(VDX_BADFILE, ThrownCode([&] { LoadTiff(reader, cut, im); }));
}

TEST(CTiffComp, BareGroupFourStreamOnCallerFiles) {
  Picture p = MakePicture(173, 41, 1, 1, 8);
  CImage im;
  ToTiffImage(p, im);
  image_test::ImageView view(im);

  CTiffComp writer(0);
  // 0 means that the property was accepted; an unknown one gives 27, as checked further down.
  EXPECT_EQ(0, writer.SetProperty(IMAGEFILE_PROP_COMPRESSION, 3));
  CQelLargeMemFile mem;
  ASSERT_EQ(1, writer.WriteToFile(&mem, &view));
  DWORD size = mem.GetLength();
  ASSERT_GT(size, 8u);
  EXPECT_EQ(0u, size % 2);
  Bytes stream(size);
  // Writing left the position at the end, so it goes back to the start before the bytes are read.
  mem.Seek(0, FILE_BEGIN);
  ASSERT_EQ(size, mem.Read(stream.data(), size));
  // Nothing but the coder's output: no header, no directory.
  struct Sink : CG4Sink {
    Bytes bytes;
    // Collects the pieces in the order the coder delivers them; true tells it to go on.
    bool Write(const void* d, unsigned long n) override {
      bytes.insert(bytes.end(), static_cast<const uint8_t*>(d), static_cast<const uint8_t*>(d) + n);
      return true;
    }
  } expected;
  CG4Encoder coder;
  unsigned long count = 0;
  // The same lines go straight to the coder, so equal bytes prove that WriteToFile added nothing
  // before, between or after them.
  ASSERT_EQ(0, coder.CodeLines(p.width, p.data.data(), p.length, p.lineBytes, expected, &count));
  ASSERT_EQ(0, coder.Finish(expected, &count));
  EXPECT_EQ(expected.bytes, stream);

  // Read back from memory: the lines come back complemented.
  CTiffComp reader(0);
  reader.SetProperty(IMAGEFILE_PROP_COMPRESSION, 3);
  // A bare stream does not say how wide or long its picture is, so the reader has to be told
  // through this record before it reads.
  QELIMAGEINFO info{};
  info.cbSize = 52;
  info.lWidth = p.width;
  info.lHeight = p.length;
  info.lBps = 1;
  info.lSpp = 1;
  EXPECT_EQ(0, reader.SetProperty(IMAGEFILE_PROP_IMAGERECORD, reinterpret_cast<intptr_t>(&info)));
  CQelMemFile source(stream.data(), size);
  CImage back;
  image_test::ImageView backView(back);
  ASSERT_EQ(1, reader.ReadFromFile(&source, &backView));
  Picture got = FromImage(back);
  // Undoes the complement, so that the bits can be compared with the original picture.
  for (auto& b : got.data) b = uint8_t(~b);
  EXPECT_TRUE(SamePixels(p, got));
  EXPECT_EQ(0, back.GetMinIsWhite());  // complemented: the flag says a 0 bit is black

  // Corrupt data is reported.
  Bytes bad(stream.begin(), stream.begin() + long(size / 3));
  CQelMemFile badSource(bad.data(), DWORD(bad.size()));
  CImage none;
  image_test::ImageView noneView(none);
  // The reader keeps its compression and image record from the first read, so only the data
  // differs this time.
  EXPECT_EQ(VDX_BADFILE, ThrownCode([&] { reader.ReadFromFile(&badSource, &noneView); }));

  // Other properties are unknown. After WriteToFile the object no longer holds the caller's
  // file: a Save to a path writes nowhere, says so, makes no file and leaves the memory file alone.
  EXPECT_EQ(27, writer.SetProperty(IMAGEFILE_PROP_MULTIPAGE, 1));
  TempFolder dir(L"tiffcomp");
  EXPECT_EQ(0, writer.Save(dir("x.g4").c_str(), &view));
  EXPECT_FALSE(Exists(dir("x.g4")));
  EXPECT_EQ(size, mem.GetLength());
  // Other compressions write nothing.
  CTiffComp none0(0);
  CQelLargeMemFile empty;
  EXPECT_EQ(1, none0.WriteToFile(&empty, &view));
  EXPECT_EQ(0u, empty.GetLength());
}

// An image that describes lines [first, first + count) of another image's memory.
struct LineSpan {
  QELIMAGEINFO record{};
  std::unique_ptr<CImage> image;
  // Declared after image so that it is destroyed first, while the image it refers to still exists.
  std::unique_ptr<image_test::ImageView> view;
  // Copies the record of whole and changes only the start, the line count and the size. The pixels
  // stay in whole, which must outlive this object.
  LineSpan(CImage& whole, int32_t first, int32_t count) {
    const int32_t stride = whole.GetLineStride();
    std::memcpy(&record, static_cast<tagQELIMAGEINFO2*>(&whole), sizeof record);
    record.cbSize = sizeof record;
    // Lines follow each other at the stride, so first = 13 starts 13 strides into the block.
    record.lpImage = static_cast<uint8_t*>(whole.GetImage()) + size_t(first) * size_t(stride);
    record.lHeight = count;
    record.tImageSize = uint32_t(stride) * uint32_t(count);
    // Built only now, when the record has all its values.
    image.reset(new CImage(&record));
    image->SetMinIsWhite(whole.GetMinIsWhite());
    view.reset(new image_test::ImageView(*image));
  }
};

TEST(CTiffFileWrite, JpegPageWrittenInPartsEqualsThePageWrittenWhole) {
  TempFolder dir(L"tiffparts");
  struct Case {
    int32_t bits, samples;
    bool lineOrder;
  } cases[] = {{8, 1, false}, {1, 1, false}, {8, 3, false}, {8, 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.samples << " samples, line order " << c.lineOrder);
    CImage im;
    ToTiffImage(MakePicture(61, 40, c.bits, c.samples, 3), im, c.lineOrder);
    std::string whole = dir("whole.tif"), parts = dir("parts.tif");
    CTiffFile one;
    one.SetProperty(IMAGEFILE_PROP_COMPRESSION, 4);
    ASSERT_EQ(1, SaveTiff(one, whole, im));

    CTiffFile three;
    three.SetProperty(IMAGEFILE_PROP_COMPRESSION, 4);
    // The size and the 300 by 300 resolution must be those of im, since both files are compared
    // byte for byte at the end.
    ASSERT_EQ(1, three.Create(parts.c_str(), im.GetWidth(), im.GetHeight(), c.bits, c.samples, 300, 300));
    // 13 + 20 + 7 makes the 40 lines of the page. JPEG codes blocks of 8 lines, and neither 13 nor
    // 33 is a multiple of 8, so both cuts fall inside a block.
    for (auto span : {std::make_pair(0, 13), std::make_pair(13, 20), std::make_pair(33, 7)}) {
      LineSpan piece(im, span.first, span.second);
      ASSERT_EQ(1, three.WriteImage(piece.view.get()));
    }
    // More lines than the page has are refused.
    LineSpan extra(im, 0, 1);
    // All 40 lines are in, so even one more is refused. The refusal must not harm the page: Close
    // succeeds and the bytes still match.
    EXPECT_EQ(VDX_BADPARM, ThrownCode([&] { three.WriteImage(extra.view.get()); }));
    ASSERT_EQ(1, three.Close());
    EXPECT_EQ(ReadFileBytes(whole), ReadFileBytes(parts));
    DeleteFileA(whole.c_str());
    DeleteFileA(parts.c_str());
  }
}

// Pages of memory that the test makes inaccessible; any touch is counted and the pages opened
// again, so that the test goes on.
class GuardedBlock {
 public:
  explicit GuardedBlock(size_t bytes) : m_size(bytes) {
    m_data = static_cast<uint8_t*>(VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    // The handler gets no pointer of ours, so it finds the block through this static. That allows
    // one block at a time, and it must be set before the handler is registered.
    s_self = this;
    // A first argument other than 0 puts this handler at the front of the list, before those
    // already registered.
    m_handler = AddVectoredExceptionHandler(1, &GuardedBlock::OnException);
  }
  ~GuardedBlock() {
    // The handler goes first, so it cannot run for a block that is being taken down.
    RemoveVectoredExceptionHandler(m_handler);
    s_self = nullptr;
    VirtualFree(m_data, 0, MEM_RELEASE);
  }
  uint8_t* Data() const { return m_data; }
  void Close() {
    DWORD old;
    // From here on any read or write in the block raises an access violation, which OnException
    // counts.
    VirtualProtect(m_data, m_size, PAGE_NOACCESS, &old);
  }
  long Touches() const { return m_touches; }

 private:
  static LONG CALLBACK OnException(EXCEPTION_POINTERS* info) {
    GuardedBlock* self = s_self;
    const EXCEPTION_RECORD* r = info->ExceptionRecord;
    // An access violation carries two values, the kind of access and the address. Other exceptions
    // are passed on untouched.
    if (!self || r->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || r->NumberParameters < 2)
      return EXCEPTION_CONTINUE_SEARCH;
    const uint8_t* at = reinterpret_cast<const uint8_t*>(r->ExceptionInformation[1]);
    // A fault outside the block is a real error in the program, so it is left to the other
    // handlers.
    if (at < self->m_data || at >= self->m_data + self->m_size) return EXCEPTION_CONTINUE_SEARCH;
    ++self->m_touches;
    DWORD old;
    // Opens the whole block, so after one Close at most one touch is counted, however much is read
    // afterwards.
    VirtualProtect(self->m_data, self->m_size, PAGE_READWRITE, &old);
    // Runs the faulting instruction again, which succeeds now that the pages are open.
    return EXCEPTION_CONTINUE_EXECUTION;
  }

  static GuardedBlock* s_self;
  uint8_t* m_data;
  size_t m_size;
  void* m_handler;
  long m_touches = 0;
};
GuardedBlock* GuardedBlock::s_self = nullptr;

TEST(CTiffFileWrite, DroppedJpegPageNeverTouchesTheCallersImage) {
  // A colour page written, the caller's image gone, then the page dropped: by the destructor, by
  // the next Create and by the next Open.
  TempFolder dir(L"tiffdrop");
  // 3 * 200 = 600 bytes is already a multiple of 4, so the rounding adds nothing here.
  const int32_t width = 200, length = 100, row = (3 * width + 3) / 4 * 4;
  std::string other = dir("other.tif");
  {
    CImage grey;
    ToTiffImage(MakePicture(8, 8, 8, 1), grey);
    CTiffFile plain;
    ASSERT_EQ(1, SaveTiff(plain, other, grey));
  }
  // 0 leaves the page to the destructor, 1 saves another page with the same object, 2 opens
  // another file with it.
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    GuardedBlock block(size_t(row) * length);
    ASSERT_NE(nullptr, block.Data());
    QELIMAGEINFO record{};
    record.cbSize = sizeof record;
    record.lpImage = block.Data();
    record.lWidth = width;
    record.lHeight = length;
    record.lSync = row;
    record.tImageSize = uint32_t(row) * length;
    record.lBps = 8;
    record.lSpp = 3;
    record.dwRGBOrder = PIXEL_ORDER;
    // The image describes the block's memory through the record, so closing the block takes its
    // pixels away as well.
    CImage caller(&record);
    image_test::ImageView view(caller);
    std::string path = dir("dropped.tif");
    {
      CTiffFile file;
      file.SetProperty(IMAGEFILE_PROP_COMPRESSION, 4);
      ASSERT_EQ(1, file.Create(path.c_str(), width, length, 8, 3, 200, 200));
      ASSERT_EQ(1, file.WriteImage(&view));
      // The page is written but not closed. Whatever the object still does with it must work
      // without the caller's pixels.
      block.Close();
      if (way == 1) {
        CImage grey;
        ToTiffImage(MakePicture(8, 8, 8, 1), grey);
        ASSERT_EQ(1, SaveTiff(file, dir("next.tif"), grey));
      } else if (way == 2) {
        ASSERT_EQ(1, file.Open(other.c_str()));
      }
    }
    // Read after the inner scope, so that the destructor of file has run in all three ways.
    EXPECT_EQ(0, block.Touches());
    // A page dropped before Close must leave no file behind.
    EXPECT_FALSE(Exists(path));
  }
}

}  // namespace
