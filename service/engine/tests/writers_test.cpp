// BMP and TIFF files of the service tool, read by ImageMagick and libtiff's tools.
#include "image_writers.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <sstream>

#include "test_files.h"

using svc_test::Scratch;

namespace {

// Reads a little-endian number; the caller makes sure that four bytes exist at the offset. The top
// byte is widened to unsigned first, because a shift by 24 could otherwise reach the sign bit of
// an int.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

// The samples of a plain PNM that ImageMagick makes of a file.
std::vector<int> Samples(const Scratch& dir, const std::string& name, const char* format, int depth = 8) {
  std::string out;
  std::ostringstream cmd;
  // Without compression ImageMagick writes the samples as decimal text: one per pixel for pgm,
  // three for ppm. The four header fields are read first, so only samples remain.
  cmd << "convert " << dir.H(name) << " -depth " << depth << " -compress none " << format << ":-";
  EXPECT_EQ(0, kt_test::RunHost(cmd.str(), &out)) << out;
  std::istringstream in(out);
  std::string magic;
  int w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  std::vector<int> v;
  int x;
  while (in >> x) v.push_back(x);
  return v;
}

// Memory whose last byte is followed by an inaccessible page.
struct GuardedRows {
  uint8_t* base = nullptr;
  uint8_t* data = nullptr;
  explicit GuardedRows(size_t bytes) {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    const size_t page = si.dwPageSize;
    // Rounds up to whole pages and adds one more as the guard. With 4096-byte pages, 15 bytes take
    // one page plus the guard, and the data starts at base + 4081.
    const size_t pages = (bytes + page - 1) / page;
    base = static_cast<uint8_t*>(VirtualAlloc(nullptr, (pages + 1) * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    DWORD old;
    VirtualProtect(base + pages * page, page, PAGE_NOACCESS, &old);
    // The data ends exactly where the guard page begins, so a writer that reads one byte past the
    // last row faults at once. The start is therefore usually not aligned.
    data = base + pages * page - bytes;
  }
  // MEM_RELEASE needs the address that VirtualAlloc returned and a size of 0, which is why base is
  // kept beside data.
  ~GuardedRows() { VirtualFree(base, 0, MEM_RELEASE); }
};

TEST(BmpWriter, OneBitWidthOne) {
  Scratch dir(L"bmp1");
  const uint8_t rows[3] = {0x80, 0x00, 0x80};  // set bit = black
  ASSERT_EQ(0, WriteBmpFile(dir.W("a.bmp").c_str(), rows, 1, 3, 200, 1, 1));
  const auto bytes = svc_test::ReadBytes(dir.W("a.bmp"));
  // Each one-byte row is padded to 4 bytes. The 62 bytes before them are the file header (14), the
  // info header (40) and two palette entries of 4.
  ASSERT_EQ(3u * 4 + 62, bytes.size());
  EXPECT_EQ(bytes.size(), U32(bytes, 2));
  EXPECT_EQ(62u, U32(bytes, 10));
  // 200 / 0.0254 is about 7874.02, stored as a whole number.
  EXPECT_EQ(7874u, U32(bytes, 38));  // 200 dpi in pixels per metre
  EXPECT_EQ(2u, U32(bytes, 46));
  const std::vector<int> v = Samples(dir, "a.bmp", "pgm");
  EXPECT_EQ((std::vector<int>{0, 255, 0}), v);
}

TEST(BmpWriter, EightAndTwentyFourBitsAtAGuardPage) {
  Scratch dir(L"bmp8");
  const int w = 5, h = 3;
  GuardedRows grey(w * h);
  for (int i = 0; i < w * h; ++i) grey.data[i] = uint8_t(i * 10);
  ASSERT_EQ(0, WriteBmpFile(dir.W("g.bmp").c_str(), grey.data, w, h, 300, 8, w));
  const auto bytes = svc_test::ReadBytes(dir.W("g.bmp"));
  // Rows of 5 bytes are padded to 8, after 14 + 40 bytes of headers and 256 palette entries of 4
  // bytes, 1078 in all. The source has no padding, so the writer must add it without reading
  // beyond a row.
  EXPECT_EQ(8u * h + 1078, bytes.size());
  EXPECT_EQ(bytes.size(), U32(bytes, 2));
  EXPECT_EQ(256u, U32(bytes, 46));
  std::vector<int> expected;
  for (int i = 0; i < w * h; ++i) expected.push_back(i * 10);
  EXPECT_EQ(expected, Samples(dir, "g.bmp", "pgm"));

  GuardedRows colour(w * 3 * h);
  for (int i = 0; i < w * 3 * h; ++i) colour.data[i] = uint8_t(i * 3 + 1);
  ASSERT_EQ(0, WriteBmpFile(dir.W("c.bmp").c_str(), colour.data, w, h, 300, 24, w * 3));
  // Rows of 15 bytes become 16, and there is no palette, so the pixels start at 54.
  EXPECT_EQ(16u * h + 54, svc_test::ReadBytes(dir.W("c.bmp")).size());
  const std::vector<int> rgb = Samples(dir, "c.bmp", "ppm");
  ASSERT_EQ(size_t(w * h * 3), rgb.size());
  for (int p = 0; p < w * h; ++p) {  // data blue, green, red
    EXPECT_EQ(colour.data[3 * p + 2], rgb[3 * p]);
    EXPECT_EQ(colour.data[3 * p + 1], rgb[3 * p + 1]);
    EXPECT_EQ(colour.data[3 * p], rgb[3 * p + 2]);
  }
}

TEST(BmpWriter, RefusedLeavesNoFile) {
  Scratch dir(L"bmpbad");
  const uint8_t pixels[64] = {};
  // Refused for its 16-bit depth. The next call uses a valid depth, so only its missing folder can
  // make it fail.
  EXPECT_EQ(-1, WriteBmpFile(dir.W("x.bmp").c_str(), pixels, 4, 4, 100, 16, 8));
  EXPECT_FALSE(svc_test::Exists(dir.W("x.bmp")));
  EXPECT_EQ(-1, WriteBmpFile(dir.W("none\\x.bmp").c_str(), pixels, 4, 4, 100, 8, 4));
  // The TIFF writer takes the stride before the resolution and depth, while the BMP writer takes
  // it last. The depth of 32 is what is refused here.
  EXPECT_EQ(-1, WriteTiffFile(dir.W("x.tif").c_str(), pixels, 4, 4, 8, 100, 32));
  EXPECT_FALSE(svc_test::Exists(dir.W("x.tif")));
  EXPECT_EQ(-1, WriteTiffFile(dir.W("none\\x.tif").c_str(), pixels, 4, 4, 8, 100, 8));
}

TEST(TiffWriter, DepthsTagsAndSamples) {
  Scratch dir(L"tiff");
  const int w = 3, h = 2;
  // 16-bit samples with 12 significant bits, rows padded to a stride of 4 pixels x 3 samples.
  const int stride = 4 * 3 * 2;
  // The filler 0xEE marks the 6 padding bytes of each 24-byte row, so padding taken for pixels
  // would show up as wrong samples.
  std::vector<uint8_t> rows(size_t(stride) * h, 0xEE);
  // Values stay within 12 bits and differ between rows: y = 1, i = 2 gives 42 * 97 = 4074.
  auto sample = [&](int y, int i) { return uint16_t((y * 40 + i) * 97 % 4096); };
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < w * 3; ++i) {
      // Samples lie in memory with the low byte first.
      rows[y * stride + 2 * i] = uint8_t(sample(y, i));
      rows[y * stride + 2 * i + 1] = uint8_t(sample(y, i) >> 8);
    }
  struct Case {
    int bits;
    const char* bps;
    const char* photometric;
  } cases[] = {
      {8, "Bits/Sample: 8", "min-is-black"},
      {16, "Bits/Sample: 16", "min-is-black"},
      {24, "Bits/Sample: 8", "RGB color"},
      {48, "Bits/Sample: 16", "RGB color"},
      {8, "Bits/Sample: 8", "min-is-black"},
  };
  // Every depth is written from the same 16-bit rows; grey files use the first 3 samples of a row,
  // colour files all 9. The repeated 8-bit case has the same file name, so it writes over an
  // existing file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    const std::string name = "t" + std::to_string(c.bits) + ".tif";
    ASSERT_EQ(0, WriteTiffFile(dir.W(name).c_str(), rows.data(), w, h, stride, 100, c.bits));
    std::string info;
    ASSERT_EQ(0, kt_test::RunHost("tiffinfo " + dir.H(name) + " 2>&1", &info)) << info;
    EXPECT_NE(std::string::npos, info.find(c.bps)) << info;
    EXPECT_NE(std::string::npos, info.find(c.photometric)) << info;
    EXPECT_NE(std::string::npos, info.find("Resolution: 100, 100 pixels/inch")) << info;
    EXPECT_EQ(std::string::npos, info.find("Warning")) << info;
    std::string dump;
    ASSERT_EQ(0, kt_test::RunHost("tiffdump " + dir.H(name), &dump)) << dump;
    EXPECT_NE(std::string::npos, dump.find("XResolution (282) RATIONAL (5) 1<100>")) << dump;
    // One strip holds the whole image and starts at byte 256. Its length has no padding: 3 x 2
    // pixels of 48 bits are 36 bytes.
    EXPECT_NE(std::string::npos, dump.find("StripOffsets (273) LONG (4) 1<256>")) << dump;
    const int spp = c.bits >= 24 ? 3 : 1;
    std::ostringstream counts;
    counts << "StripByteCounts (279) LONG (4) 1<" << w * h * c.bits / 8 << ">";
    EXPECT_NE(std::string::npos, dump.find(counts.str())) << dump;
    EXPECT_NE(std::string::npos, dump.find(c.bits >= 24 ? "BitsPerSample (258) SHORT (3) 3<" : "BitsPerSample (258) SHORT (3) 1<")) << dump;
    std::string count;
    // Counts the dump's tag lines, since each file must have exactly 12 directory entries. The
    // count is cut to two characters to drop the line end.
    ASSERT_EQ(0, kt_test::RunHost("tiffdump " + dir.H(name) + " | grep -c '^[A-Za-z].* ([0-9]*) [A-Z]* ([0-9]*) '", &count));
    EXPECT_EQ("12", count.substr(0, 2)) << dump;

    const bool wide = c.bits == 16 || c.bits == 48;
    const std::vector<int> v = Samples(dir, name, spp == 3 ? "ppm" : "pgm", wide ? 16 : 8);
    ASSERT_EQ(size_t(w * h * spp), v.size());
    // 16-bit files keep the 12-bit values unscaled, while 8-bit files drop the low 4 bits: 4074
    // becomes 254.
    for (int y = 0; y < h; ++y)
      for (int i = 0; i < w * spp; ++i)
        EXPECT_EQ(wide ? sample(y, i) : sample(y, i) >> 4, v[y * w * spp + i]) << y << " " << i;
  }
}

TEST(TiffWriter, ConvertSixteenToEight) {
  // Three little-endian samples: 0x0ABC, 0x0FFF and 0x0010.
  const uint8_t source[6] = {0xBC, 0x0A, 0xFF, 0x0F, 0x10, 0x00};
  uint8_t target[3] = {1, 2, 3};
  // With a target depth of 16 there is nothing to convert, and the target stays as it was.
  Convert16BitTo8Bit(target, source, 3, 16, 12);
  EXPECT_EQ(1, target[0]);
  Convert16BitTo8Bit(target, source, 3, 8, 12);
  // With 12 significant bits the shift is 4, so 0x0ABC becomes 0xAB.
  EXPECT_EQ(0xAB, target[0]);
  EXPECT_EQ(0xFF, target[1]);
  EXPECT_EQ(0x01, target[2]);
}

}  // namespace
