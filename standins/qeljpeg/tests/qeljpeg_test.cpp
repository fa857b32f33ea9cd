// The JPEG codec library as its callers use it: loaded by name, entry points bound by name.
// What it writes is decoded by djpeg; what cjpeg writes is decoded by it.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "export_table.h"
#include "host_tools.h"
#include "text_convert.h"

namespace {

using Bytes = std::vector<unsigned char>;
// These must match the library's exports in argument order and calling convention, since the cast
// from GetProcAddress checks neither.
typedef int(__stdcall* SaveJpeg)(const char*, const unsigned char*, int, int, int, int, int, int);
typedef int(__stdcall* ReadJpeg)(const char*, unsigned char*, int*, int*, int);

using kt_test::Narrow;

// A file that cannot be opened gives an empty buffer, which ParsePnm then rejects for its size.
Bytes ReadFile(const std::string& path) {
  Bytes b;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return b;
  unsigned char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
  std::fclose(f);
  return b;
}

void WriteFile(const std::string& path, const Bytes& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  // A failed assertion leaves only this helper; the calling test is marked as failed but goes on.
  ASSERT_NE(nullptr, f);
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

struct Pnm {
  int width = 0, height = 0, channels = 0;
  Bytes pixels;  // grey, or R,G,B
};

// Binary P5/P6 with maxval 255.
bool ParsePnm(const Bytes& data, Pnm& out) {
  std::string head;
  size_t pos = 0;
  int fields[4] = {0, 0, 0, 0};
  if (data.size() < 2 || data[0] != 'P' || (data[1] != '5' && data[1] != '6')) return false;
  out.channels = data[1] == '5' ? 1 : 3;
  pos = 2;
  // Reads width, height and maxval into fields 1 to 3, skipping white space and # comments before
  // each. "P6\n50 30\n255\n" gives 50, 30 and 255.
  for (int i = 1; i < 4; ++i) {
    while (pos < data.size() && (isspace(data[pos]) || data[pos] == '#')) {
      if (data[pos] == '#') while (pos < data.size() && data[pos] != '\n') ++pos;
      else ++pos;
    }
    while (pos < data.size() && isdigit(data[pos])) fields[i] = fields[i] * 10 + (data[pos++] - '0');
  }
  // Exactly one white-space byte ends the header. Skipping more could swallow pixels whose values
  // happen to look like white space.
  ++pos;
  out.width = fields[1];
  out.height = fields[2];
  size_t size = size_t(out.width) * out.height * out.channels;
  // A maxval of 255 means one byte per sample, so a 64 x 48 colour picture needs 64 * 48 * 3 =
  // 9216 bytes after the header.
  if (fields[3] != 255 || data.size() < pos + size) return false;
  out.pixels.assign(data.begin() + long(pos), data.begin() + long(pos + size));
  return true;
}

class QelJpeg : public ::testing::Test {
 protected:
  // Loads the library anew for each test and gives the test its own folder. A fatal failure here
  // skips the test body, but TearDown still runs, hence its check of module.
  void SetUp() override {
    module = LoadLibraryW(kt_test::BinPath(L"qeljpeg.dll").c_str());
    ASSERT_NE(nullptr, module);
    save = reinterpret_cast<SaveJpeg>(GetProcAddress(module, "save_JPEGA"));
    read = reinterpret_cast<ReadJpeg>(GetProcAddress(module, "read_JPEG_fileA"));
    ASSERT_NE(nullptr, save);
    ASSERT_NE(nullptr, read);
    dir = Narrow(kt_test::MakeTempDir(L"qeljpeg"));
  }
  void TearDown() override {
    if (module) FreeLibrary(module);
    kt_test::RunHost("rm -rf '" + kt_test::UnixPath(kt_test::Widen(dir)) + "'");
  }
  // The same file has two spellings: Path gives the one for the library and the Windows calls,
  // Host the one for commands run through RunHost.
  std::string Path(const char* name) { return dir + "\\" + name; }
  std::string Host(const std::string& path) { return kt_test::UnixPath(kt_test::Widen(path)); }

  HMODULE module = nullptr;
  SaveJpeg save = nullptr;
  ReadJpeg read = nullptr;
  std::string dir;
};

// A smooth test picture: rows padded to 4 bytes; colour pixels B,G,R in memory.
Bytes Picture(int width, int height, int channels, int rowBytes) {
  // Padding bytes keep the value 0xEE, so a row length handled wrongly would bring foreign values
  // into the picture. The gradients divide by width - 1 and height - 1, so grey needs a width of
  // at least 2 and colour a height of at least 2 as well.
  Bytes img(size_t(rowBytes) * height, 0xEE);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      unsigned char* p = &img[size_t(y) * rowBytes + size_t(x) * channels];
      if (channels == 1) {
        p[0] = uint8_t((x * 255) / (width - 1));
      } else {
        // Blue grows downwards and red to the right, so swapped channels cannot pass for each
        // other.
        p[0] = uint8_t((y * 255) / (height - 1));  // blue
        p[1] = 128;                                  // green
        p[2] = uint8_t((x * 255) / (width - 1));   // red
      }
    }
  return img;
}

// Returns the largest single difference, not an average, so one bad pixel is enough to exceed a
// limit.
int MaxDifference(const unsigned char* a, const unsigned char* b, size_t n) {
  int worst = 0;
  for (size_t i = 0; i < n; ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

TEST(QelJpegExports, BothBuildsExportTheTwoEntryPointsByName) {
  for (const std::wstring& path : {kt_test::BinPath(L"qeljpeg.dll"), kt_test::X86BinPath(L"qeljpeg.dll")}) {
    // An empty path means that there is no x86 build; the other build is still checked in full,
    // and the skip is reported only at the end.
    if (path.empty()) continue;
    std::vector<kt_test::ExportEntry> entries;
    ASSERT_TRUE(kt_test::ReadExportTable(path, entries)) << Narrow(path);
    auto names = kt_test::ExportsByName(entries);
    // The names must be plain: 32-bit __stdcall would otherwise decorate this one as
    // _save_JPEGA@32, and GetProcAddress would not find it.
    EXPECT_EQ(1u, names.count("save_JPEGA"));
    EXPECT_EQ(1u, names.count("read_JPEG_fileA"));
    EXPECT_EQ(2u, names.size());
  }
  if (kt_test::X86BinPath(L"qeljpeg.dll").empty()) GTEST_SKIP() << kt_test::kNoX86Build;
}

// The segment layout the TIFF JPEG pages rely on: SOI, APP0 of 18 bytes, DQT per table, SOF0,
// DHT per table, SOS. Offsets from the start of the stream.
TEST_F(QelJpeg, WritesBaselineJfifWithTheTablesAtFixedOffsets) {
  struct Case {
    int kind, channels;
    std::vector<std::pair<int, int>> markers;  // offset, marker
  };
  // Each offset is the previous one plus that segment's size. For grey: 2 for SOI, 18 for APP0
  // gives 20, 69 for DQT gives 89, 13 for SOF0 gives 102, 33 for the DC table gives 135, and 183
  // for the AC table gives 318. Colour has a second DQT, a SOF0 of 19 bytes and a second pair of
  // Huffman tables.
  const Case cases[] = {
    {1, 1, {{0, 0xD8}, {2, 0xE0}, {20, 0xDB}, {89, 0xC0}, {102, 0xC4}, {135, 0xC4}, {318, 0xDA}}},
    {2, 3, {{0, 0xD8}, {2, 0xE0}, {20, 0xDB}, {89, 0xDB}, {158, 0xC0}, {177, 0xC4}, {210, 0xC4},
            {393, 0xC4}, {426, 0xC4}, {609, 0xDA}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // A width of 37 and a height of 23 fill no whole number of 8 x 8 blocks, and the rows need
    // padding: 37 bytes become 40 in grey, 111 become 112 in colour.
    const int width = 37, height = 23, rowBytes = (width * c.channels + 3) / 4 * 4;
    Bytes img = Picture(width, height, c.channels, rowBytes);
    std::string path = Path("layout.jpg");
    ASSERT_EQ(0, save(path.c_str(), img.data(), width, height, 300, c.kind, rowBytes, 80));
    Bytes f = ReadFile(path);
    // Asserted, not just expected, because the indexing below relies on this length.
    ASSERT_GT(f.size(), size_t(c.markers.back().first + 20));
    for (auto& m : c.markers) {
      EXPECT_EQ(0xFF, f[m.first]) << "at " << m.first;
      EXPECT_EQ(m.second, f[m.first + 1]) << "at " << m.first;
    }
    // APP0: length 16, "JFIF", unit 1 (dpi), 300 x 300.
    EXPECT_EQ(0, f[4]);
    // The length field counts itself but not the two marker bytes, so 16 here makes a segment of
    // 18.
    EXPECT_EQ(16, f[5]);
    // Five bytes, so the terminating zero of the identifier is compared too.
    EXPECT_EQ(0, std::memcmp(&f[6], "JFIF", 5));
    EXPECT_EQ(1, f[13]);
    // JPEG stores 16-bit values high byte first: 300 is 1 * 256 + 44.
    EXPECT_EQ(300, f[14] * 256 + f[15]);
    EXPECT_EQ(300, f[16] * 256 + f[17]);
    // 8-bit tables: DQT precision nibble 0, 64 entries.
    EXPECT_EQ(67, f[22] * 256 + f[23]);
    // The high nibble is the precision and the low nibble the table number, so 0 also says that
    // this is table 0.
    EXPECT_EQ(0x00, f[24]);
    // SOF0 frame size.
    int sof = c.markers[c.channels == 1 ? 3 : 4].first;
    // After the marker come two length bytes and one precision byte, then height before width. In
    // the colour file, with SOF0 at 158, the height is at 163 and the width at 165.
    EXPECT_EQ(height, f[sof + 5] * 256 + f[sof + 6]);
    EXPECT_EQ(width, f[sof + 7] * 256 + f[sof + 8]);
    EXPECT_EQ(c.channels, f[sof + 9]);
    EXPECT_EQ(0xD9, f.back());
  }
}

TEST_F(QelJpeg, DjpegDecodesWhatItWritesBlueGreenRedInMemory) {
  for (int kind : {1, 2}) {
    SCOPED_TRACE(kind);
    const int channels = kind == 1 ? 1 : 3;
    const int width = 64, height = 48, rowBytes = (width * channels + 3) / 4 * 4;
    Bytes img = Picture(width, height, channels, rowBytes);
    std::string path = Path("out.jpg"), pnm = Path("out.pnm");
    ASSERT_EQ(0, save(path.c_str(), img.data(), width, height, 200, kind, rowBytes, 95));
    std::string log;
    // An independent decoder is used, so an error that the library made alike in writing and
    // reading would still show.
    ASSERT_EQ(0, kt_test::RunHost("djpeg -pnm '" + Host(path) + "' > '" + Host(pnm) + "'", &log)) << log;
    Pnm out;
    ASSERT_TRUE(ParsePnm(ReadFile(pnm), out));
    ASSERT_EQ(width, out.width);
    ASSERT_EQ(height, out.height);
    ASSERT_EQ(channels, out.channels);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        for (int ch = 0; ch < channels; ++ch) {
          // The decoded file has R,G,B but memory has B,G,R, so channel 0 is compared with byte 2
          // of the pixel. Grey has one channel and needs no swap.
          int expected = img[size_t(y) * rowBytes + size_t(x) * channels + (channels == 3 ? 2 - ch : 0)];
          // PNM rows have no padding, so the stride here is the width and not rowBytes.
          int actual = out.pixels[(size_t(y) * width + x) * channels + ch];
          ASSERT_LE(std::abs(expected - actual), 12) << x << "," << y << " channel " << ch;
        }
  }
}

TEST_F(QelJpeg, ReadsCjpegFilesIntoTheCallersRowsOnly) {
  // A colour PPM made here, compressed by cjpeg.
  const int width = 50, height = 30;
  Bytes ppm;
  // The size in this header has to agree with width and height above.
  std::string head = "P6\n50 30\n255\n";
  ppm.assign(head.begin(), head.end());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // The factors keep the samples within a byte: the largest are 49 * 5 = 245 and 29 * 8 = 232.
      ppm.push_back(uint8_t(x * 5));  // R
      ppm.push_back(uint8_t(200));    // G
      ppm.push_back(uint8_t(y * 8));  // B
    }
  std::string ppmPath = Path("in.ppm"), jpg = Path("in.jpg");
  WriteFile(ppmPath, ppm);
  ASSERT_EQ(0, kt_test::RunHost("cjpeg -quality 98 '" + Host(ppmPath) + "' > '" + Host(jpg) + "'"));

  const int rowBytes = (width * 3 + 3) / 4 * 4;
  // 64 guard bytes follow the last row; they must still be 0xA5 after the read.
  Bytes dest(size_t(rowBytes) * height + 64, 0xA5);
  // In and out: the room in the caller's buffer before the call, the frame's size after it.
  int w = width, h = height;
  ASSERT_EQ(0, read(jpg.c_str(), dest.data(), &w, &h, rowBytes));
  EXPECT_EQ(width, w);
  EXPECT_EQ(height, h);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const unsigned char* p = &dest[size_t(y) * rowBytes + size_t(x) * 3];
      ASSERT_LE(std::abs(p[2] - x * 5), 8) << x << "," << y;
      ASSERT_LE(std::abs(p[1] - 200), 8);
      ASSERT_LE(std::abs(p[0] - y * 8), 8);
    }
  for (size_t i = size_t(rowBytes) * height; i < dest.size(); ++i) ASSERT_EQ(0xA5, dest[i]);

  // Rows smaller than the frame: 5 rows of 31 bytes (10 pixels fit); nothing else is touched.
  Bytes small(5 * 31 + 64, 0xA5);
  // The buffer claims 20 pixels a row, but 31 bytes hold only 31 / 3 = 10, so the row length
  // decides and 30 bytes are copied.
  w = 20;
  h = 5;
  ASSERT_EQ(0, read(jpg.c_str(), small.data(), &w, &h, 31));
  for (size_t i = 0; i < small.size(); ++i) {
    // The last byte of each row is spare: index 30 must stay untouched, while 31 starts the second
    // row.
    bool written = i < 5 * 31 && (i % 31) < 30;
    if (!written) {
      ASSERT_EQ(0xA5, small[i]) << i;
    }
  }
  // Red is 0 at the left edge. The fill value 165 would fail this limit, so the check also shows
  // that the pixel was written.
  EXPECT_LE(std::abs(small[2] - 0), 8);  // first pixel's red, B,G,R order
}

TEST_F(QelJpeg, FailuresAreResultsNeverACrash) {
  const int width = 16, height = 16;
  Bytes img = Picture(width, height, 1, 16);
  std::string ok = Path("ok.jpg");
  ASSERT_EQ(0, save(ok.c_str(), img.data(), width, height, 200, 1, 16, 75));
  Bytes good = ReadFile(ok);

  std::string garbage = Path("garbage.jpg");
  // No SOI marker at the start, so the header cannot be read.
  WriteFile(garbage, Bytes(500, 0x5A));
  std::string headerOnly = Path("cut.jpg");
  // The first Huffman table of a grey file starts at offset 102, so 100 bytes end before it.
  WriteFile(headerOnly, Bytes(good.begin(), good.begin() + 100));  // stops inside the tables
  std::string cmyk = Path("cmyk.jpg");
  ASSERT_EQ(0, kt_test::RunHost("convert '" + Host(ok) + "' -colorspace CMYK '" + Host(cmyk) + "'"));

  Bytes dest(4096, 0);
  // A failed read leaves both values alone, so the calls below can share them.
  int w = width, h = height;
  EXPECT_NE(0, read(Path("missing.jpg").c_str(), dest.data(), &w, &h, 16));
  EXPECT_NE(0, read(garbage.c_str(), dest.data(), &w, &h, 16));
  EXPECT_NE(0, read(headerOnly.c_str(), dest.data(), &w, &h, 16));
  // Four components are refused. The row length of 64 would hold 16 such pixels, so it is not the
  // reason for the failure.
  EXPECT_NE(0, read(cmyk.c_str(), dest.data(), &w, &h, 64));
  EXPECT_NE(0, read(ok.c_str(), nullptr, &w, &h, 16));
  EXPECT_NE(0, read(ok.c_str(), dest.data(), nullptr, &h, 16));
  int zero = 0;
  // A width of 0 is rejected before the file is opened.
  EXPECT_NE(0, read(ok.c_str(), dest.data(), &zero, &h, 16));

  std::string out = Path("fail.jpg");
  EXPECT_NE(0, save(out.c_str(), nullptr, width, height, 200, 1, 16, 75));
  EXPECT_NE(0, save(out.c_str(), img.data(), 0, height, 200, 1, 16, 75));
  EXPECT_NE(0, save(out.c_str(), img.data(), width, height, 200, 3, 16, 75));
  // 16 pixels of 3 bytes need 48 bytes a row, and only 16 are given.
  EXPECT_NE(0, save(out.c_str(), img.data(), width, height, 200, 2, 16, 75));  // rows too short for colour
  EXPECT_NE(0, save((dir + "\\no such folder\\x.jpg").c_str(), img.data(), width, height, 200, 1, 16, 75));
  Bytes wide(70000, 0x80);
  // This passes the argument checks and fails inside libjpeg, when the output file is already
  // open. It is the only call here that creates fail.jpg, so the next check proves that the error
  // path removes it.
  EXPECT_NE(0, save(out.c_str(), wide.data(), 70000, 1, 200, 1, 70000, 75));  // beyond JPEG's limit
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(out.c_str())) << "no half-written file";
}

TEST_F(QelJpeg, TruncatedScanStillDecodes) {
  const int width = 64, height = 64;
  Bytes img = Picture(width, height, 1, 64);
  std::string ok = Path("whole.jpg"), cut = Path("cut.jpg");
  ASSERT_EQ(0, save(ok.c_str(), img.data(), width, height, 200, 1, 64, 75));
  Bytes data = ReadFile(ok);
  // The cut has to fall within the scan, which begins at offset 318 in a grey file. libjpeg treats
  // the early end of data as a warning, not an error, so the read still returns 0.
  WriteFile(cut, Bytes(data.begin(), data.begin() + long(data.size() * 3 / 4)));
  Bytes dest(64 * 64, 0);
  int w = width, h = height;
  EXPECT_EQ(0, read(cut.c_str(), dest.data(), &w, &h, 64));
  // Only the first 8 rows, one row of blocks, are compared. Width and row length are both 64, so
  // the two buffers can be compared as one run of bytes.
  EXPECT_LE(MaxDifference(dest.data(), img.data(), 64 * 8), 16);  // the first rows are there
}

}  // namespace
