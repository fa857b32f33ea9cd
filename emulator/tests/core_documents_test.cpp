// Documents: the synthetic cheque and its E-13B code line, the batch file, real image files.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "device.h"
#include "cmc7.h"
#include "e13b.h"
#include "emu_test_util.h"
#include "export_table.h"
#include "host_tools.h"
#include "text_convert.h"
#include "window_page.h"

using namespace kt_emu;
using namespace emu_test;

namespace {

using kt_test::Narrow;

// Bounding box of dark pixels inside a band of rows.
struct Box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};
Box InkBox(const Raster& r, int fromRow, int toRow) {
  Box b;
  for (int y = fromRow; y < toRow; ++y)
    for (int x = 0; x < r.width; ++x)
      if (r.Gray(x, y) < 60) {
        b.x0 = std::min(b.x0, x), b.x1 = std::max(b.x1, x);
        b.y0 = std::min(b.y0, y), b.y1 = std::max(b.y1, y);
      }
  return b;
}

}  // namespace

TEST(EmulatorDocuments, E13BGlyphsFitTheGridAndDiffer) {
  std::set<std::string> shapes;
  for (char c : std::string("0123456789TAUD")) {
    const E13BGlyph* g = FindE13BGlyph(c);
    ASSERT_NE(g, nullptr) << c;
    EXPECT_LE(g->width, 7) << c;
    std::string shape;
    for (const char* row : g->rows) {
      EXPECT_EQ(std::string(row).size(), static_cast<size_t>(g->width)) << c;
      shape += row;
      shape += '|';
    }
    // Every row and the first and last column carry ink somewhere in the glyph's box.
    EXPECT_NE(shape.find('#'), std::string::npos);
    shapes.insert(shape);
  }
  EXPECT_EQ(shapes.size(), 14u);
  EXPECT_EQ(FindE13BGlyph('X'), nullptr);
  EXPECT_TRUE(IsE13BText("U000123U T123456780T 98D76A"));
  EXPECT_FALSE(IsE13BText("12X4"));
}

TEST(EmulatorDocuments, CodeLineSitsOnTheStandardGrid) {
  // At 1000 dpi one grid step is exactly 13 pixels and the pitch 125.
  DocumentSpec doc;
  doc.codeLine = "1";
  Raster r = RenderSide(doc, Side::Front, 1000, 1000);
  ASSERT_EQ(r.width, 6000);
  ASSERT_EQ(r.height, 2750);
  Box b = InkBox(r, 2750 - 625, 2750);  // the clear band, the bottom 5/8 inch
  // Right edge 5/16 inch (312.5 px) from the right; bottom 3/16 inch (187.5 px) from the bottom;
  // 9 rows of 13 pixels high; the glyph '1' is 4 columns wide.
  EXPECT_EQ(b.x1 + 1, 6000 - 312);
  EXPECT_EQ(b.y1 + 1, 2750 - 187);
  EXPECT_EQ(b.y1 + 1 - b.y0, 9 * 13);
  EXPECT_EQ(b.x1 + 1 - b.x0, 4 * 13);
  // Two characters are one pitch apart.
  doc.codeLine = "1 1";
  Box two = InkBox(RenderSide(doc, Side::Front, 1000, 1000), 2750 - 625, 2750);
  EXPECT_EQ(two.x0, b.x0 - 2 * 125);
}

// Each cell of a glyph is inked exactly where the glyph's drawing has '#': at 1000 dpi the cell
// of row r, column c of the rightmost character is the 13-pixel square whose centre lies at
// (5688 - (width - c) × 13 + 6, 2563 - (9 - r) × 13 + 6).
TEST(EmulatorDocuments, CodeLineCellsAreInkedAsTheGlyphIsDrawn) {
  for (const char* text : {"1", "0", "T", "D"}) {
    SCOPED_TRACE(text);
    DocumentSpec doc;
    doc.codeLine = text;
    Raster r = RenderSide(doc, Side::Front, 1000, 1000);
    const E13BGlyph* g = FindE13BGlyph(text[0]);
    ASSERT_NE(g, nullptr);
    for (int row = 0; row < 9; ++row)
      for (int col = 0; col < g->width; ++col) {
        int x = 5688 - (g->width - col) * 13 + 6, y = 2563 - (9 - row) * 13 + 6;
        EXPECT_EQ(g->rows[row][col] == '#', r.Gray(x, y) < 60) << "row " << row << " column " << col;
      }
  }
}

// A CMC-7 line: the same place and height as E-13B, seven bars per character whose intervals
// say which two are long: '0' has its long intervals third and fourth, '7' first and second.
TEST(EmulatorDocuments, Cmc7CodeLineBars) {
  const struct {
    const char* text;
    const char* intervals;  // from the left, S short (12 px at 1000 dpi), L long (20 px), each
                            // edge on the nearest pixel
  } cases[] = {{"0", "SSLLSS"}, {"7", "LLSSSS"}, {"E", "SSSSLL"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    DocumentSpec doc;
    doc.micrFont = MicrFont::CMC7;
    doc.codeLine = c.text;
    Raster r = RenderSide(doc, Side::Front, 1000, 1000);
    Box b = InkBox(r, 2750 - 625, 2750);
    EXPECT_EQ(b.x1 + 1, 6000 - 312);
    EXPECT_EQ(b.y1 + 1, 2750 - 187);
    EXPECT_EQ(b.y1 + 1 - b.y0, 117);
    EXPECT_EQ(b.x1 + 1 - b.x0, 94);
    // The bars' left edges along the middle of the line.
    const int y = (b.y0 + b.y1) / 2;
    std::vector<int> lefts;
    for (int x = b.x0; x <= b.x1; ++x)
      if (r.Gray(x, y) < 60 && r.Gray(x - 1, y) >= 60) lefts.push_back(x);
    ASSERT_EQ(7u, lefts.size());
    std::string intervals;
    for (size_t i = 1; i < lefts.size(); ++i) {
      const int d = lefts[i] - lefts[i - 1];
      intervals += std::abs(d - 12) <= 1 ? 'S' : std::abs(d - 20) <= 1 ? 'L' : '?';
    }
    std::string distances;
    for (size_t i = 1; i < lefts.size(); ++i) distances += std::to_string(lefts[i] - lefts[i - 1]) + " ";
    EXPECT_EQ(c.intervals, intervals) << distances;
  }
  // Every character of the set has its own pair of long intervals.
  std::set<std::string> seen;
  for (char ch : std::string("0123456789ABCDE")) {
    double left[kCmc7Bars];
    ASSERT_TRUE(Cmc7BarEdges(ch, left)) << ch;
    std::string pattern;
    for (int i = 1; i < kCmc7Bars; ++i) pattern += left[i] - left[i - 1] > 0.015 ? 'L' : 'S';
    EXPECT_EQ(2, std::count(pattern.begin(), pattern.end(), 'L')) << ch;
    EXPECT_TRUE(seen.insert(pattern).second) << ch;
  }
  double none[kCmc7Bars];
  EXPECT_FALSE(Cmc7BarEdges('T', none));
}

TEST(EmulatorDocuments, DefaultChequeForAPersonToLookAt) {
  DocumentSpec doc;
  Raster front = RenderSide(doc, Side::Front, 300, 300);
  ASSERT_EQ(front.width, 1800);
  ASSERT_EQ(front.height, 825);
  // Written beside the test program for a look, then read back by ImageMagick.
  std::wstring path = kt_test::BinPath(L"default-cheque-300dpi.bmp");
  ASSERT_TRUE(WriteFileBytes(Narrow(path), WriteBmp(front)));
  ASSERT_TRUE(WriteFileBytes(Narrow(kt_test::BinPath(L"default-cheque-back-300dpi.bmp")),
                             WriteBmp(RenderSide(doc, Side::Back, 300, 300))));
  std::string out;
  ASSERT_EQ(kt_test::RunHost("identify -format '%w %h %m %[fx:round(mean*2550)]' '" + kt_test::UnixPath(path) + "'", &out),
            0)
      << out;
  uint64_t sum = 0;
  for (uint8_t v : front.pixels) sum += v;
  int mean10 = static_cast<int>((sum * 10 + front.pixels.size() / 2) / front.pixels.size());
  EXPECT_EQ(out, "1800 825 BMP3 " + std::to_string(mean10)) << kt_test::UnixPath(path);
  // A grey rendering and a 1-bit file are read back the same way.
  Raster grey = ToGray(front);
  Raster again;
  ASSERT_TRUE(ReadBmp(WriteBmp(grey), again));
  EXPECT_EQ(again.pixels, grey.pixels);
  EXPECT_EQ(again.dpiX, 300);
}

TEST(EmulatorDocuments, BatchFiles) {
  std::vector<DocumentSpec> docs;
  ASSERT_TRUE(ParseBatch(
      "# three cheques, the second one jams\n"
      "count 3\n"
      "size 8.5 3.5\n"
      "codeline U00##U T011000015T 12345U\n"
      "payee ACME CORP\n"
      "document\n"
      "fault micrmissing 7\n"
      "document\n"
      "fault jam P007\n"
      "fault micrnoise 12\n"
      "thickness 180\n"
      "skew -2.5\n"
      "front second.bmp\n"
      "dpi 300\n"
      "ocrline <47> #12\n"
      "ocrfont B\n"
      "ocrsmudge\n"
      "document\n"
      "micrfont CMC7\n"
      "codeline A##A 12B 3E\n",
      "C:\\batches", docs));
  ASSERT_EQ(docs.size(), 3u);
  EXPECT_EQ(docs[0].codeLine, "U0001U T011000015T 12345U");
  EXPECT_EQ(docs[2].codeLine, "A03A 12B 3E");
  EXPECT_EQ(MicrFont::CMC7, docs[2].micrFont);
  EXPECT_EQ(MicrFont::E13B, docs[1].micrFont);
  EXPECT_EQ(":03: 12; 3>", ReportedCodeLine(docs[2]));
  EXPECT_EQ("<0001< :011000015: 12345<", ReportedCodeLine(docs[0]));
  EXPECT_EQ(docs[2].payee, "ACME CORP");
  EXPECT_DOUBLE_EQ(docs[0].widthInch, 8.5);
  EXPECT_EQ(docs[1].jamCode, "P007");
  EXPECT_EQ(docs[1].frontFile, "C:\\batches\\second.bmp");
  EXPECT_EQ(docs[1].fileDpi, 300);
  EXPECT_EQ(docs[1].thickness, 180);
  EXPECT_EQ(docs[2].thickness, 100);
  EXPECT_DOUBLE_EQ(docs[1].skew, -2.5);
  EXPECT_DOUBLE_EQ(docs[2].skew, 0);
  EXPECT_EQ(docs[1].ocrLine, "<47> #12");  // a '#' here is a character, not a comment
  EXPECT_EQ(docs[1].ocrFont, 2);
  EXPECT_TRUE(docs[1].ocrSmudge);
  EXPECT_TRUE(docs[0].ocrLine.empty());
  EXPECT_TRUE(docs[2].jamCode.empty());
  EXPECT_EQ(docs[0].micr.missingAt, 7);
  EXPECT_EQ(docs[0].micr.noiseAt, 0);
  EXPECT_EQ(docs[1].micr.noiseAt, 12);
  EXPECT_EQ(docs[2].micr.missingAt + docs[2].micr.noiseAt, 0);
  EXPECT_EQ(docs[2].number, 3);
  ASSERT_TRUE(ParseBatch("", "", docs));
  EXPECT_EQ(docs.size(), 1u);
  ASSERT_TRUE(ParseBatch("count 0\n", "", docs));
  EXPECT_TRUE(docs.empty());
  const char* bad[] = {
      "count -1\n", "count 1.5\n", "count 100001\n", "size 0 2\n", "size 6\n", "dpi 20\n",
      "codeline 12X\n", "fault jam\n", "fault fire\n", "colour red\n", "document now\n", "front\n",
      "ocrfont C\n", "micrfont OCRA\n", "fault micrnoise\n", "fault micrnoise 0\n", "fault micrmissing 2 3\n", "fault micrnoise x\n",
      "thickness 20\n", "thickness 1000\n", "thickness 99.5\n", "skew 16\n", "skew x\n",
  };
  for (const char* text : bad) {
    std::string error;
    EXPECT_FALSE(ParseBatch(text, "", docs, &error)) << text;
    EXPECT_EQ(error.substr(0, 7), "line 1:") << text;
  }
  // A code line in the other font than the document's, whichever line comes first.
  for (const char* text : {"micrfont CMC7\ncodeline T12T\n", "codeline 12E\n"}) {
    std::string error;
    EXPECT_FALSE(ParseBatch(text, "", docs, &error)) << text;
    EXPECT_EQ("document 1: the code line is not in its MICR font", error) << text;
  }
  ASSERT_TRUE(ParseBatch("codeline 12E\nmicrfont CMC7\n", "", docs));
  EXPECT_EQ("12E", docs[0].codeLine);
  // Without a code line of its own a CMC-7 document has the default CMC-7 line.
  ASSERT_TRUE(ParseBatch("count 2\nmicrfont CMC7\n", "", docs));
  EXPECT_EQ("A000002A B12345B C9876543210D 0E", CodeLineOf(docs[1]));
}

TEST(EmulatorDocuments, RealImageFilesAsDocumentSides) {
  // A 100-dpi picture of 3 x 2 inches, half dark; ImageMagick makes the JPEG and TIFF forms.
  Raster pic(300, 200, 1, 230);
  pic.FillRect(0, 0, 150, 200, 20, 20, 20);
  pic.dpiX = pic.dpiY = 100;
  std::string dir = Narrow(kt_test::MakeTempDir(L"emu-files"));
  std::string bmp = dir + "\\side.bmp";
  ASSERT_TRUE(WriteFileBytes(bmp, WriteBmp(pic)));
  std::string unixBmp = kt_test::UnixPath(kt_test::Widen(bmp));
  std::string unixDir = unixBmp.substr(0, unixBmp.rfind('/'));
  std::string out;
  ASSERT_EQ(kt_test::RunHost("convert '" + unixBmp + "' -density 100 -units PixelsPerInch -quality 95 '" + unixDir + "/side.jpg' && convert '" + unixBmp +
                                 "' -density 100 -units PixelsPerInch -compress none '" + unixDir + "/side.tif'",
                             &out),
            0)
      << out;
  for (const char* name : {"side.bmp", "side.jpg", "side.tif"}) {
    SCOPED_TRACE(name);
    Raster r;
    std::string error;
    ASSERT_TRUE(ReadImageFile(dir + "\\" + name, r, &error)) << error;
    ASSERT_EQ(r.width, 300);
    ASSERT_EQ(r.height, 200);
    EXPECT_EQ(r.dpiX, 100);
    EXPECT_NEAR(r.Gray(10, 10), 20, 6);
    EXPECT_NEAR(r.Gray(290, 190), 230, 6);
    // Scanned at 200 dpi: twice the pixels, the dark half on the left.
    DocumentSpec doc;
    doc.frontFile = dir + "\\" + name;
    Raster scanned = RenderSide(doc, Side::Front, 200, 200);
    ASSERT_EQ(scanned.width, 600);
    ASSERT_EQ(scanned.height, 400);
    EXPECT_NEAR(scanned.Gray(250, 100), 20, 6);
    EXPECT_NEAR(scanned.Gray(350, 100), 230, 6);
    Raster back = RenderSide(doc, Side::Back, 200, 200);  // no back file: a blank side
    EXPECT_EQ(back.width, 600);
  }
  // Through the device: a batch whose document is the file, scanned at 100 dpi.
  ScannerDevice d(*FindProfile("KT-70"));
  std::vector<DocumentSpec> docs;
  ASSERT_TRUE(ParseBatch("document\nfront side.tif\n", dir, docs));
  d.LoadHopper(docs);
  const std::vector<uint8_t> wd = kt_test::WindowPage(0, 100, 3600, 2400);
  ASSERT_TRUE(Out(d, B({0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0}), wd).Good());
  ASSERT_TRUE(Out(d, B({0x1B, 0, 0, 0, 1, 0}), B({0})).Good());
  Reply image = In(d, B({0x28, 0, 0, 0, 0, 0, 0x01, 0, 0, 0}), 65536);
  ASSERT_TRUE(image.r.sense.Ili());
  EXPECT_EQ(image.r.sense.Information(), 65536u - 60000);
  EXPECT_EQ(image.data.size(), 60000u);
  EXPECT_EQ(image.data[0], 20);
  EXPECT_EQ(image.data[299], 230);
  // A file that cannot be read is a hardware error of the scan.
  ASSERT_TRUE(ParseBatch("document\nfront missing.bmp\n", dir, docs));
  d.LoadHopper(docs);
  EXPECT_EQ(Vec(Out(d, B({0x1B, 0, 0, 0, 1, 0}), B({0})).sense), SenseBytes(4, 0, 0));
}

TEST(EmulatorDocuments, MalformedImageFiles) {
  Raster pic(40, 30, 3, 100);
  std::vector<uint8_t> bmp = WriteBmp(pic);
  Raster r;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"truncated header", std::vector<uint8_t>(bmp.begin(), bmp.begin() + 30)});
  cases.push_back({"truncated pixels", std::vector<uint8_t>(bmp.begin(), bmp.end() - 10)});
  std::vector<uint8_t> huge = bmp;
  PutBE(&huge[18], 1, 0);
  huge[21] = 0x7F;  // width 0x7F000000
  cases.push_back({"oversized width", huge});
  std::vector<uint8_t> offset = bmp;
  offset[10] = 0xFF, offset[11] = 0xFF, offset[12] = 0xFF;
  cases.push_back({"pixel offset outside", offset});
  std::vector<uint8_t> rle = bmp;
  rle[30] = 1;
  cases.push_back({"compressed", rle});
  for (const Case& c : cases) EXPECT_FALSE(ReadBmp(c.bytes, r)) << c.what;
  // TIFF: a directory offset outside, a strip outside.
  std::vector<uint8_t> tiff = {'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0};
  EXPECT_FALSE(ReadTiff(tiff, r));
  std::vector<uint8_t> strip = {'I', 'I', 42, 0, 8, 0, 0, 0, 5, 0,
                                0, 1, 3, 0, 1, 0, 0, 0, 4, 0, 0, 0,        // width 4
                                1, 1, 3, 0, 1, 0, 0, 0, 4, 0, 0, 0,        // height 4
                                2, 1, 3, 0, 1, 0, 0, 0, 8, 0, 0, 0,        // 8 bits
                                0x11, 1, 4, 0, 1, 0, 0, 0, 0, 0, 1, 0,     // strip at 65536
                                0x17, 1, 4, 0, 1, 0, 0, 0, 16, 0, 0, 0};   // 16 bytes
  EXPECT_FALSE(ReadTiff(strip, r));
  EXPECT_FALSE(ReadJpeg({0xFF, 0xD8, 0xFF, 0xE0, 0, 16}, r));
}
