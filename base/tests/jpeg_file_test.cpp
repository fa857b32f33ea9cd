// CJpegFile writing files djpeg reads and reading files cjpeg writes; the marker reader; libjpeg
// failures as results.
#include <gtest/gtest.h>

#include "image.h"
#include "jpeg_file.h"
#include "jpeg_marker_reader.h"
#include "qel_large_mem_file.h"
#include "qel_mem_file.h"
#include "vdx_error.h"
#include "image_test_util.h"
#include "thrown_code.h"
#include "tiff_test_util.h"

using namespace tifftest;

namespace {

using base_test::ThrownCode;

// Copies the picture's bytes in one block, so the image must have the same bytes per line as the
// picture: CreateEx is given p.lineBytes for that reason. The 300 dpi set here is what the header
// checks expect later. A failed ASSERT leaves only this helper, not the calling test.
void ToJpegImage(const Picture& p, CImage& im, int minIsWhite = 0) {
  ASSERT_TRUE(im.CreateEx(p.width, p.lineBytes, p.length, p.bits, p.samples, PIXEL_ORDER));
  std::memcpy(im.GetImage(), p.data.data(), p.data.size());
  im.SetResolution(300, 300);
  im.SetMinIsWhite(minIsWhite);
}

// djpeg's reading of a JPEG file, as PGM or PPM.
::testing::AssertionResult Djpeg(const TempFolder& dir, const std::string& jpg, Picture& out) {
  // The name is fixed, so each call overwrites the last result. FromPnm copies the pixels into
  // out, and nothing reads the file afterwards.
  std::string pnm = dir("djpeg.pnm");
  auto r = Host0("djpeg -pnm " + Q(jpg) + " > " + Q(pnm));
  if (!r) return r;
  return FromPnm(ReadFileBytes(pnm), out) ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "PNM";
}

// Runs the writer against an independent decoder: the page is saved through an ImageView, the
// header is checked byte by byte, and djpeg's pixels are compared with the source within a
// tolerance, since JPEG is lossy.
TEST(CJpegFileWrite, DjpegReadsEveryKindOfPage) {
  TempFolder dir(L"jpgw");
  Picture grey = MakePicture(123, 45, 8, 1), colour = MakePicture(77, 33, 8, 3);
  for (const Picture* p : {&grey, &colour}) {
    SCOPED_TRACE(p->samples);
    CImage im;
    ToJpegImage(*p, im);
    image_test::ImageView view(im);
    CJpegFile file;
    file.SetProperty(IMAGEFILE_PROP_JPEGQUALITY, 95);
    std::string jpg = dir("page.jpg");
    ASSERT_EQ(1, file.Save(jpg.c_str(), &view));
    Bytes f = ReadFileBytes(jpg);
    ASSERT_GT(f.size(), 20u);
    // The offsets hold because the JFIF segment directly follows the two-byte start marker: its
    // marker is in bytes 2 and 3, the length in 4 and 5, the identifier in 6 to 10, the version in
    // 11 and 12, the density unit in 13, and the two big-endian densities in 14 to 17. 300 is
    // 0x012C, so bytes 14 and 15 are 1 and 0x2C.
    EXPECT_EQ(0xE0, f[3]);
    EXPECT_EQ(1, f[13]) << "density in dots per inch";
    EXPECT_EQ(300, f[14] << 8 | f[15]);
    EXPECT_EQ(300, f[16] << 8 | f[17]);
    Picture decoded;
    ASSERT_TRUE(Djpeg(dir, jpg, decoded));
    EXPECT_TRUE(SamePixels(*p, decoded, 8));
  }

  // Colour in line order is interleaved: red from the first plane line.
  CImage lines;
  // In line order each row has one line per sample, GetSync() bytes apart. Ten samples of 8 bits
  // are padded to 12 bytes, so a row takes 3 x 12 = 36 bytes, and the green sample of pixel 0 lies
  // 12 bytes after the red one.
  ASSERT_TRUE(lines.CreateEx(10, 12, 4, 8, 3, LINE_ORDER));
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 10; ++x) {
      // One flat colour with three distant values: a plane taken for another, or padding taken for
      // pixels, would miss by far more than the tolerance of 4 below.
      image_test::SetSample(lines, x, y, 0, 200);
      image_test::SetSample(lines, x, y, 1, 100);
      image_test::SetSample(lines, x, y, 2, 30);
    }
  image_test::ImageView linesView(lines);
  CJpegFile file;
  std::string jpg = dir("lines.jpg");
  ASSERT_EQ(1, file.Save(jpg.c_str(), &linesView));
  Picture decoded;
  ASSERT_TRUE(Djpeg(dir, jpg, decoded));
  ASSERT_EQ(3, decoded.samples);
  EXPECT_NEAR(200, decoded.data[0], 4);
  EXPECT_NEAR(100, decoded.data[1], 4);
  EXPECT_NEAR(30, decoded.data[2], 4);
}

// JPEG samples have 8 bits, so the writer has to spread smaller ones over 0 to 255 and complement
// them when the min-is-white flag is set. A 4-bit 9 becomes 9 x 17 = 153; with the flag it is 15 -
// 9 = 6, and 6 x 17 = 102.
TEST(CJpegFileWrite, BiLevelAndFourBitPagesAreWidened) {
  TempFolder dir(L"jpgb");
  struct Case {
    int bits, minIsWhite;
    uint8_t fill;
    int expected;
  };
  const Case cases[] = {
    {1, 1, 0xFF, 0},    // all black, a set bit black: samples 0
    {1, 0, 0xFF, 255},  // the same bits, flag 0: all white
    {4, 0, 0x99, 153},  // 9 x 0x11
    {4, 1, 0x99, 102},  // complemented
  };
  for (const Case& c : cases) {
    // Gives each case its own number in a failure message: 11, 10, 40 and 41.
    SCOPED_TRACE(c.bits * 10 + c.minIsWhite);
    CImage im;
    // Sixteen pixels need 2 bytes at 1 bit, padded to 4, and exactly 8 bytes at 4 bits.
    ASSERT_TRUE(im.CreateEx(16, c.bits == 1 ? 4 : 8, 8, c.bits, 1, PIXEL_ORDER));
    std::memset(im.GetImage(), c.fill, im.GetImageSize());
    im.SetMinIsWhite(c.minIsWhite);
    image_test::ImageView view(im);
    CJpegFile file;
    std::string jpg = dir("wide.jpg");
    ASSERT_EQ(1, file.Save(jpg.c_str(), &view));
    Picture decoded;
    ASSERT_TRUE(Djpeg(dir, jpg, decoded));
    ASSERT_EQ(1, decoded.samples);
    for (uint8_t v : decoded.data) ASSERT_NEAR(c.expected, v, 2);
  }
}

// The quality counts from the moment the file is created. Object b is created at 90 and switched
// to 10 before its lines are written, and must still give the same bytes as a, which stayed at 90.
// The property itself reads back as 10.
TEST(CJpegFileWrite, QualityIsTakenAtCreate) {
  TempFolder dir(L"jpgq");
  Picture p = MakePicture(64, 64, 8, 3);
  CImage im;
  ToJpegImage(p, im);
  image_test::ImageView view(im);
  CJpegFile a, b;
  a.SetProperty(IMAGEFILE_PROP_JPEGQUALITY, 90);
  ASSERT_EQ(1, a.Save(dir("a.jpg").c_str(), &view));
  b.SetProperty(IMAGEFILE_PROP_JPEGQUALITY, 90);
  ASSERT_EQ(1, b.CreateFromImage(dir("b.jpg").c_str(), &view));
  b.SetProperty(IMAGEFILE_PROP_JPEGQUALITY, 10);
  ASSERT_EQ(1, b.WriteImage(&view));
  // The separate create and write steps need this Close before the finished file can be compared.
  ASSERT_EQ(1, b.Close());
  EXPECT_EQ(ReadFileBytes(dir("a.jpg")), ReadFileBytes(dir("b.jpg")));
  intptr_t q = 0;
  EXPECT_EQ(0, b.GetProperty(IMAGEFILE_PROP_JPEGQUALITY, &q));
  EXPECT_EQ(10, q);
  // SetProperty answers with a code, not a truth value: a property that this format does not take
  // gives 27.
  EXPECT_EQ(27, b.SetProperty(IMAGEFILE_PROP_MULTIPAGE, 1));
  CJpegFile fresh;
  EXPECT_EQ(0, fresh.GetProperty(IMAGEFILE_PROP_JPEGQUALITY, &q));
  EXPECT_EQ(75, q);
  EXPECT_STREQ("JPG", fresh.GetDefaultExtension());
}

// Takes the opposite direction, from cjpeg's file to Load, and patches the density fields in
// between to reach the conversion from centimetres to inches.
TEST(CJpegFileRead, CjpegFilesAndDensityUnits) {
  TempFolder dir(L"jpgr");
  Picture colour = MakePicture(81, 29, 8, 3), grey = MakePicture(40, 20, 8, 1);
  for (const Picture* p : {&colour, &grey}) {
    SCOPED_TRACE(p->samples);
    std::string pnm = dir("in.pnm"), jpg = dir("in.jpg");
    ASSERT_TRUE(WriteFileBytes(pnm, ToPnm(*p)));
    ASSERT_TRUE(Host0("cjpeg -quality 98 " + Q(pnm) + " > " + Q(jpg)));
    // Density unit 2 (per centimetre), 118: 300 dpi.
    Bytes f = ReadFileBytes(jpg);
    // Guards the patch below: bytes 13 to 17 are the density fields only if the JFIF segment comes
    // first.
    ASSERT_EQ(0xE0, f[3]);
    f[13] = 2;
    f[14] = 0, f[15] = 118, f[16] = 0, f[17] = 118;
    ASSERT_TRUE(WriteFileBytes(jpg, f));
    CJpegFile file;
    CImage im;
    image_test::ImageView view(im);
    ASSERT_EQ(1, file.Load(jpg.c_str(), &view));
    // 118 x 2.54 = 299.72, so the conversion has to round; cutting off the fraction would give
    // 299.
    EXPECT_EQ(300, im.GetXResolution());
    EXPECT_EQ(300, im.GetYResolution());
    EXPECT_EQ(0, im.GetMinIsWhite());
    EXPECT_TRUE(SamePixels(*p, FromImage(im), 6));
  }
  // Unit 1 is already dots per inch and passes unchanged. Unit 0 gives only an aspect ratio, so no
  // resolution can be derived and the result is 0.
  EXPECT_EQ(300, CJpegFile::DensityToDpi(1, 300));
  EXPECT_EQ(0, CJpegFile::DensityToDpi(0, 1));
}

// Draws the line between damage that is tolerated and damage that is refused. Missing scan data
// still gives a full-sized image, while a file without a usable header or with an unsupported or
// implausible frame makes Load return 0.
TEST(CJpegFileRead, TruncatedFilesDecodeBadFilesDoNot) {
  TempFolder dir(L"jpgbad");
  Picture p = MakePicture(64, 64, 8, 1);
  CImage im;
  ToJpegImage(p, im);
  image_test::ImageView view(im);
  CJpegFile writer;
  std::string good = dir("good.jpg");
  ASSERT_EQ(1, writer.Save(good.c_str(), &view));
  Bytes f = ReadFileBytes(good);

  // Cut in the scan: read as if it ended with an end-of-image marker.
  std::string cut = dir("cut.jpg");
  // Drops the last quarter of the file. The frame header lies before the scan, so the reader still
  // knows the full size.
  ASSERT_TRUE(WriteFileBytes(cut, Bytes(f.begin(), f.end() - long(f.size() / 4))));
  CJpegFile reader;
  CImage back;
  image_test::ImageView backView(back);
  ASSERT_EQ(1, reader.Load(cut.c_str(), &backView));
  EXPECT_EQ(64, back.GetHeight());

  // The four kinds of bad file: four colour components, no JPEG marker at all, a header that stops
  // among the tables before the scan, and no bytes.
  std::string cmyk = dir("cmyk.jpg"), garbage = dir("garbage.jpg"), header = dir("header.jpg"), empty = dir("empty.jpg");
  ASSERT_TRUE(Host0("convert " + Q(good) + " -colorspace CMYK " + Q(cmyk)));
  ASSERT_TRUE(WriteFileBytes(garbage, Bytes(3000, 0x33)));
  ASSERT_TRUE(WriteFileBytes(header, Bytes(f.begin(), f.begin() + 60)));
  ASSERT_TRUE(WriteFileBytes(empty, Bytes()));
  // A frame of 63296 x 16383 (1 GB of grey) in a file of some hundred bytes: refused before the
  // image is made. The same frame at 1024 x 1024 (1 MB from the same file) is read.
  std::string giant = dir("giant.jpg"), large = dir("large.jpg");
  // The search starts behind the start-of-image marker and keeps sof + 8 inside the file, because
  // the bytes up to that index are overwritten below. From the marker FF C0 the length is at +2,
  // the precision at +4, the height at +5 and the width at +7, both big-endian.
  size_t sof = 2;
  while (sof + 8 < f.size() && !(f[sof] == 0xFF && f[sof + 1] == 0xC0)) ++sof;
  ASSERT_LT(sof + 8, f.size());
  Bytes g = f;
  // Height 0x3FFF = 16383 and width 0xF740 = 63296, together 1,036,978,368 grey samples.
  g[sof + 5] = 0x3F, g[sof + 6] = 0xFF, g[sof + 7] = 0xF7, g[sof + 8] = 0x40;
  ASSERT_TRUE(WriteFileBytes(giant, g));
  // 0x0400 = 1024 for both sides. The scan still holds data for only 64 x 64 pixels, so this also
  // covers a scan that ends early.
  g[sof + 5] = 0x04, g[sof + 6] = 0x00, g[sof + 7] = 0x04, g[sof + 8] = 0x00;
  ASSERT_TRUE(WriteFileBytes(large, g));
  {
    CJpegFile r;
    CImage wide;
    image_test::ImageView wideView(wide);
    ASSERT_EQ(1, r.Load(large.c_str(), &wideView));
    EXPECT_EQ(1024, wide.GetHeight());
  }
  // Every path has to come back as the result 0 and not as an exception, which would end the test
  // here.
  for (const std::string& path : {cmyk, garbage, header, empty, giant, dir("missing.jpg")}) {
    SCOPED_TRACE(path);
    CJpegFile r;
    CImage none;
    image_test::ImageView noneView(none);
    EXPECT_EQ(0, r.Load(path.c_str(), &noneView));
  }
}

// A file object whose writes always fail.
class FailingFile : public CQelLargeMemFile {
 public:
  // 0 is the failure answer; a successful Write returns 1.
  DWORD Write(const void*, DWORD) override { return 0; }
};

// WriteToFile reports failures by throwing a code, unlike Save and Load, which return 0. The same
// file object goes through all three failures, so that the last part can show that none of them
// leaves it unusable.
TEST(CJpegFileWrite, FailuresAreReported) {
  Picture p = MakePicture(300, 300, 8, 3);
  CImage im;
  ToJpegImage(p, im);
  image_test::ImageView view(im);
  CJpegFile file;
  FailingFile failing;
  EXPECT_EQ(VDX_BADFILE, ThrownCode([&] { file.WriteToFile(&failing, &view); }));  // at the end
  CImage noise;  // more than one 64 KiB block: fails while the lines are written
  // Noise hardly compresses: 600 x 600 x 3 = 1,080,000 bytes stay far above one output block even
  // after encoding.
  ASSERT_TRUE(image_test::Make(noise, 600, 600, 24, PIXEL_ORDER, 3));
  image_test::ImageView noiseView(noise);
  EXPECT_EQ(VDX_BADFILE, ThrownCode([&] { file.WriteToFile(&failing, &noiseView); }));

  CImage other;
  // The image class accepts this order, but the writer does not. The target works this time, so
  // the code must be the one for a bad parameter and not the one for a bad file.
  ASSERT_TRUE(other.CreateEx(8, 24, 2, 8, 3, PSEUDOCOLOR));
  image_test::ImageView otherView(other);
  CQelLargeMemFile mem;
  EXPECT_EQ(VDX_BADPARM, ThrownCode([&] { file.WriteToFile(&mem, &otherView); }));

  // After failures the object writes the next page, here to memory, and reads it back from memory.
  CQelLargeMemFile target;
  ASSERT_EQ(1, file.WriteToFile(&target, &view));
  DWORD size = target.GetLength();
  Bytes data(size);
  // Writing leaves the position at the end, where Read would return 0 bytes.
  target.Seek(0, FILE_BEGIN);
  ASSERT_EQ(size, target.Read(data.data(), size));
  CQelMemFile source(data.data(), size);
  CJpegFile reader;
  CImage back;
  image_test::ImageView backView(back);
  ASSERT_EQ(1, reader.ReadFromFile(&source, &backView));
  EXPECT_TRUE(SamePixels(p, FromImage(back), 12));
}

// Walk goes through the markers up to the frame without decoding pixels, and the getters then give
// what it found. It returns 0 when no baseline frame is reached.
TEST(CJpegMarkerReader, FrameDensityAndRestartInterval) {
  TempFolder dir(L"jpgm");
  Picture p = MakePicture(97, 41, 8, 3);
  std::string pnm = dir("m.ppm"), jpg = dir("m.jpg"), progressive = dir("p.jpg");
  ASSERT_TRUE(WriteFileBytes(pnm, ToPnm(p)));
  ASSERT_TRUE(Host0("cjpeg -restart 2 " + Q(pnm) + " > " + Q(jpg)));
  ASSERT_TRUE(Host0("cjpeg -progressive " + Q(pnm) + " > " + Q(progressive)));
  Bytes f = ReadFileBytes(jpg);
  f[13] = 2;
  // The two densities differ so that swapped axes would show: 118 x 2.54 = 299.72 gives 300, and
  // 40 x 2.54 = 101.6 gives 102.
  f[14] = 0, f[15] = 118, f[16] = 0, f[17] = 40;
  ASSERT_TRUE(WriteFileBytes(jpg, f));
  CJpegMarkerReader reader(jpg.c_str());
  EXPECT_EQ(1, reader.Walk());
  EXPECT_EQ(97, reader.GetWidth());
  EXPECT_EQ(41, reader.GetHeight());
  EXPECT_EQ(3, reader.GetComponents());
  EXPECT_EQ(300, reader.GetXDensity());
  EXPECT_EQ(102, reader.GetYDensity());
  // cjpeg takes the interval in rows of coding units, but the marker stores it in units, so the
  // exact number depends on the colour subsampling.
  EXPECT_GT(reader.GetRestartInterval(), 0);

  CJpegMarkerReader progressiveReader(progressive.c_str());
  // A progressive file announces its frame with SOF2.
  EXPECT_EQ(0, progressiveReader.Walk()) << "only SOF0 is a frame";
  CJpegMarkerReader missing(dir("none.jpg").c_str());
  EXPECT_EQ(0, missing.Walk());
  std::string cut = dir("cut.jpg");
  // The first 20 bytes are the start marker and the JFIF segment, so the file ends 5 bytes later,
  // before any frame.
  ASSERT_TRUE(WriteFileBytes(cut, Bytes(f.begin(), f.begin() + 25)));
  CJpegMarkerReader cutReader(cut.c_str());
  EXPECT_EQ(0, cutReader.Walk());
}

}  // namespace
