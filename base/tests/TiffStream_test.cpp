// The TIFF stream writing and reading pages, checked by the host's libtiff tools and
// ImageMagick: what we write they read, what they write we read.
#include <gtest/gtest.h>

#include "TiffStream.h"
#include "tiff_test_util.h"

using namespace tifftest;

namespace {

// Writes a picture as one page through the stream; compression 1, 4 (Group 4) or 7 (JPEG).
int WritePage(const std::string& path, const Picture& p, int compression, int quality = 90) {
  CTiffStream s;
  CTiffStream* h = s.Open(path.c_str(), "w");
  if (!h) return -1;
  s.SetField(h, 256, 1, p.width);
  s.SetField(h, 257, 1, p.length);
  s.SetField(h, 258, 1, p.bits);
  s.SetField(h, 277, 1, p.samples);
  s.SetField(h, 282, 1, 300);
  s.SetField(h, 283, 1, 300);
  s.SetField(h, 259, 1, compression);
  s.SetField(h, CTiffStream::kFieldJpegQuality, 1, quality);
  int result = 0;
  // A failed line is remembered but the loop goes on, so the code still reaches Close and a single
  // -1 reports a failure in either place.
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
  if (page != 1 && s.SetDirectory(h, page) != 0) {
    s.Close(h);
    return -1;
  }
  s.GetField(h, 256, &p.width);
  s.GetField(h, 257, &p.length);
  s.GetField(h, 258, &p.bits);
  s.GetField(h, 277, &p.samples);
  p.lineBytes = (p.width * p.bits * p.samples + 31) / 32 * 4;
  p.data.assign(size_t(p.lineBytes) * p.length, 0xA5);
  int r = s.ReadScanlines(h, p.data.data(), p.lineBytes);
  s.Close(h);
  return r;
}

// The pixels an independent decoder gets: tiffcp to an uncompressed file (tiff2rgba for colour
// JPEG, which tiffcp does not convert), ImageMagick to PNM.
::testing::AssertionResult DecodeWithTools(const TempFolder& dir, const std::string& tif, Picture& out,
                                           bool colourJpeg = false) {
  // Both files stay in the folder under fixed names: the JPEG test below measures plain.pnm again
  // after this call, and a second call in the same folder replaces them.
  std::string plain = dir("plain.tif"), pnm = dir("plain.pnm");
  auto r = Host0((colourJpeg ? "tiff2rgba -c none " : "tiffcp -c none ") + Q(tif) + " " + Q(plain));
  if (!r) return r;
  // tiff2rgba writes an alpha channel, which the PNM comparison has no use for, so it is switched
  // off here.
  r = Host0("convert " + Q(plain) + " -alpha off " + Q(pnm));
  if (!r) return r;
  if (!FromPnm(ReadFileBytes(pnm), out)) return ::testing::AssertionFailure() << "no PNM";
  return ::testing::AssertionSuccess();
}

TEST(TiffStreamWrite, GroupFourPageIsReadByLibtiffWithTheTagsAndPixels) {
  TempFolder dir(L"tiffs");
  // The width is not a multiple of 8: 1001 is 125 × 8 + 1, so the last byte of pixels in a row
  // holds a single one.
  Picture p = MakePicture(1001, 157, 1, 1);
  std::string tif = dir("g4.tif");
  ASSERT_EQ(0, WritePage(tif, p, 4));

  std::string info;
  ASSERT_TRUE(Host0("tiffinfo " + Q(tif), &info));
  for (const char* expected : {"Image Width: 1001 Image Length: 157", "Resolution: 300, 300 pixels/inch",
                               "Bits/Sample: 1", "Compression Scheme: CCITT Group 4",
                               "Photometric Interpretation: min-is-white", "Samples/Pixel: 1",
                               "Rows/Strip: 157", "Orientation: row 0 top, col 0 lhs"}) {
    EXPECT_NE(std::string::npos, info.find(expected)) << expected << "\n" << info;
  }
  std::string dump;
  ASSERT_TRUE(Host0("tiffdump " + Q(tif), &dump));
  // There is one inner list, so one page, with its tags in ascending order as TIFF requires.
  // WritePage sets only some of them; 254, 262, 273, 274, 278, 279 and 296 come from the stream
  // itself.
  EXPECT_EQ((std::vector<std::vector<int>>{{254, 256, 257, 258, 259, 262, 273, 274, 277, 278, 279, 282, 283, 296}}),
            DumpedTags(dump));
  EXPECT_NE(std::string::npos, dump.find("StripOffsets (273) LONG (4) 1<256>")) << dump;

  Picture decoded;
  ASSERT_TRUE(DecodeWithTools(dir, tif, decoded));
  EXPECT_TRUE(SamePixels(p, decoded));
}

}  // namespace

namespace {

TEST(TiffStreamWrite, JpegPagesAreReadByLibtiffWithinTolerance) {
  TempFolder dir(L"tiffj");
  for (int samples : {1, 3}) {
    SCOPED_TRACE(samples);
    Picture p = MakePicture(203, 61, 8, samples);
    // WriteScanline gets pointers into p.data, so this copy is what shows whether writing left the
    // pixels changed.
    Bytes before = p.data;
    std::string tif = dir(samples == 1 ? "grey.tif" : "colour.tif");
    ASSERT_EQ(0, WritePage(tif, p, 7, 95));
    EXPECT_EQ(before, p.data) << "the caller's pixels are R,G,B again after Close";

    std::string info, dump;
    ASSERT_TRUE(Host0("tiffinfo " + Q(tif), &info));
    EXPECT_NE(std::string::npos, info.find("Compression Scheme: Old-style JPEG")) << info;
    EXPECT_NE(std::string::npos, info.find("Image Width: 203 Image Length: 61")) << info;
    ASSERT_TRUE(Host0("tiffdump " + Q(tif), &dump));
    EXPECT_EQ((std::vector<std::vector<int>>{{254, 256, 257, 258, 259, 262, 273, 274, 277, 278, 279, 282, 283, 296,
                                              512, 513, 514, 519, 520, 521}}),
              DumpedTags(dump)) << dump;
    std::string jfif = dir("stream.jpg"), pnm = dir("stream.pnm");
    Bytes file = ReadFileBytes(tif);
    // The JPEG data starts at byte 512 and runs to the end of the file, so the tail alone must be
    // a complete JPEG that djpeg decodes without knowing about TIFF.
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
    // The exit status is ignored because compare returns non-zero for images that differ, as lossy
    // ones do. The figure goes to stderr, hence the redirection; text that is no number becomes 0
    // in atof and fails the check below.
    kt_test::RunHost("compare -metric PSNR " + Q(source) + " " + Q(dir("plain.pnm")) + " null: 2>&1", &psnr);
    // For 8-bit samples 35 dB is a root-mean-square error of about 4.5 (255 / 10^(35/20)), so this
    // bounds the average error where the tolerance of 12 bounds a single sample.
    EXPECT_GT(std::atof(psnr.c_str()), 35.0) << psnr;
  }
}

}  // namespace
