// The layer's file classes and the BMP dump of an image raster.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layer_file.h"
#include "qel_image_raster.h"
#include "host_tools.h"
#include "text_convert.h"
#include "scratch.h"

using namespace vsl;
using Bytes = std::vector<uint8_t>;

namespace {
// GetTempPathA ends its result with a backslash, so the name can follow directly.
std::string TempPath(const std::string& name) {
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  return std::string(folder) + name;
}

// A file that cannot be opened gives an empty vector, which the tests also use to show that no
// file was written.
Bytes FileBytes(const std::string& path) {
  Bytes b;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return b;
  b.resize(GetFileSize(h, nullptr));
  DWORD got = 0;
  ReadFile(h, b.data(), static_cast<DWORD>(b.size()), &got, nullptr);
  CloseHandle(h);
  return b;
}

// Reads a little-endian number. The top byte is widened to unsigned first, since shifting a
// promoted int by 24 would reach the sign bit for values from 0x80.
uint32_t U32(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24; }
}  // namespace

// A closed file refuses reads, seeks and flushes, but closing it again succeeds.
TEST(LayerFile, SeekFlushAndClosedFile) {
  ScratchDir dir(L"vscan_file");
  CQelFile file;
  EXPECT_TRUE(file.IsClosed());
  EXPECT_EQ(0u, file.Read(nullptr, 1));
  EXPECT_EQ(-1, file.Seek(0, 0));
  EXPECT_FALSE(file.Flush());
  EXPECT_TRUE(file.Close());
  ASSERT_TRUE(file.CreateReadWrite((dir / "f.bin").c_str()));
  Bytes kb(1024, 7);
  EXPECT_EQ(1024u, file.Write(kb.data(), 1024));
  EXPECT_EQ(-1, file.Seek(0, 3));
  EXPECT_EQ(1024, file.Seek(0, 1));  // left alone by the refused seek
  EXPECT_TRUE(file.Flush());
  EXPECT_EQ(1024u, file.Unflushed());  // 1024 is not above the threshold
  // The count reaches 1025 here, so the next Flush really flushes and sets it back to 0.
  EXPECT_EQ(1u, file.Write(kb.data(), 1));
  EXPECT_TRUE(file.Flush());
  EXPECT_EQ(0u, file.Unflushed());
  EXPECT_EQ(1025, file.GetLength());
  EXPECT_EQ(3, file.Seek(3, 0));
  uint8_t two[2];
  EXPECT_EQ(2u, file.Read(two, 2));
  EXPECT_TRUE(file.Close());
  EXPECT_TRUE(file.IsClosed());
}

TEST(LayerFile, SimpleBufferAndMemoryFile) {
  CSimpleBuf buf;
  ASSERT_TRUE(buf.SetSize(1));
  // Capacity grows in steps of 64: size 1 takes 64 bytes, size 65 takes 128.
  EXPECT_EQ(64u, buf.GetCapacity());
  buf.GetData()[0] = 0x5A;
  ASSERT_TRUE(buf.SetSize(65));
  EXPECT_EQ(128u, buf.GetCapacity());
  EXPECT_EQ(0x5A, buf.GetData()[0]);
  // Growing keeps the old bytes and zeroes the ones gained.
  EXPECT_EQ(0, buf.GetData()[64]);
  uint8_t* at = buf.Append("xy", 2);
  ASSERT_NE(nullptr, at);
  // Append returns where its bytes begin, at the old size of 65. Growth may move the block, so
  // earlier pointers should be fetched again.
  EXPECT_EQ(buf.GetData() + 65, at);
  EXPECT_EQ(buf.GetData() + 67, buf.GetEnd());
  ASSERT_TRUE(buf.SetSize(0));
  EXPECT_EQ(nullptr, buf.GetData());

  const uint8_t block[4] = {1, 2, 3, 4};
  CQelMemFile mem(block, sizeof block);
  uint8_t out[10] = {};
  EXPECT_EQ(4u, mem.Read(out, 10));
  EXPECT_EQ(0u, mem.Read(out, 10));
  // Positions outside the block are kept but read nothing.
  EXPECT_EQ(9, mem.Seek(5, 1));
  EXPECT_EQ(0u, mem.Read(out, 10));
  EXPECT_EQ(-2, mem.Seek(-6, 2));
  EXPECT_EQ(0u, mem.Read(out, 10));
  EXPECT_EQ(2, mem.Seek(2, 0));
  EXPECT_EQ(2u, mem.Read(out, 10));
  EXPECT_EQ(0u, mem.Write("abc", 3));  // an attached block never grows

  CQelMemFile own;
  EXPECT_TRUE(own.IsClosed());
  EXPECT_EQ(-1, own.Seek(0, 0));
  // A successful write answers 1, not the number of bytes; the position shows that all three were
  // stored.
  EXPECT_EQ(1u, own.Write("abc", 3));
  EXPECT_EQ(3, own.GetPosition());
  EXPECT_EQ(0, own.Seek(0, 0));
  EXPECT_EQ(3u, own.Read(out, 10));
}

// The dumps are read back by ImageMagick as well as checked byte by byte.
TEST(ImageRasterBmp, BitDepthsAndLayout) {
  // The pixel offset is 14 + 40 bytes of headers plus 4 per palette entry: 54 + 2 * 4 = 62 for 1
  // bit, 54 + 256 * 4 = 1078 for 8 bits. Rows are padded to a multiple of 4: 17 bits need 3 bytes
  // and take 4, three colour pixels need 9 and take 12.
  struct Case {
    const char* name;
    int32_t width, bpp;
    uint32_t order;
    uint32_t offset, rowBytes;
    const char* depth;
  } cases[] = {
      {"vscan_bmp1.bmp", 17, 1, 0, 62, 4, "1"},
      {"vscan_bmp8.bmp", 5, 8, 0, 1078, 8, "8"},
      {"vscan_bmp24.bmp", 3, 24, 0, 54, 12, "8"},
      {"vscan_bmp24l.bmp", 3, 24, 1, 54, 12, "8"},
  };
  for (const Case& c : cases) {
    CQelImageRaster r;
    ASSERT_TRUE(r.Create(c.width, 2, c.bpp, c.order));
    r.SetXResolution(200);
    r.SetYResolution(200);
    uint8_t* p = r.GetPtr();
    for (size_t i = 0; i < r.GetSize(); ++i) p[i] = static_cast<uint8_t>(i * 13);
    uint8_t last = p[r.GetSize() - 1];
    // Only the last part of the name counts: the dump lands in the temporary folder, and the
    // folders given need not exist.
    ASSERT_TRUE(r.SaveBmp((std::string("some\\folder\\") + c.name).c_str())) << c.name;
    EXPECT_EQ(last, r.GetPtr()[r.GetSize() - 1]) << "the dump leaves the image alone";
    Bytes f = FileBytes(TempPath(c.name));
    ASSERT_EQ(c.offset + 2 * c.rowBytes, f.size()) << c.name;
    EXPECT_EQ(c.offset, U32(f, 10)) << c.name;
    EXPECT_EQ(f.size(), U32(f, 2)) << c.name;
    EXPECT_EQ(7874u, U32(f, 38)) << c.name;  // 200 dpi in pixels per metre
    if (c.bpp == 1) {
      // Palette entry 0 is white and entry 1 black, so a set bit is a dark pixel.
      EXPECT_EQ(0x00FFFFFFu, U32(f, 54));
      EXPECT_EQ(0u, U32(f, 58));
    }
    if (c.bpp == 24) {  // the bottom row is the last line; its first pixel in B G R order
      const uint8_t* line = r.GetPtr() + r.LineStride();
      // With order 1 a line holds three colour planes, each lSync bytes long, so blue starts at 2
      // * lSync; otherwise it is the third byte of the pixel.
      uint8_t b = c.order ? line[2 * r.Info().lSync] : line[2];
      uint8_t red = c.order ? line[0] : line[0];
      EXPECT_EQ(b, f[c.offset]) << c.name;
      EXPECT_EQ(red, f[c.offset + 2]) << c.name;
    }
    std::string out;
    std::string path = TempPath(c.name);
    std::string host = kt_test::UnixPath(kt_test::Widen(path));
    // The outside program needs the host's form of the path. It reports the depth per channel, so
    // the 24-bit files are expected to answer 8.
    ASSERT_EQ(0, kt_test::RunHost("identify -format '%w %h %[bit-depth]' '" + host + "'", &out)) << out;
    EXPECT_EQ(std::to_string(c.width) + " 2 " + c.depth, out) << c.name;
    DeleteFileA(TempPath(c.name).c_str());
  }
  CQelImageRaster odd;
  // A raster of 12 bits per pixel can be created but not dumped, and the refusal must leave no
  // file with content behind.
  ASSERT_TRUE(odd.Create(4, 2, 12, 0));
  EXPECT_FALSE(odd.SaveBmp("vscan_bmp12.bmp"));
  EXPECT_EQ(0u, FileBytes(TempPath("vscan_bmp12.bmp")).size());
  DeleteFileA(TempPath("vscan_bmp12.bmp").c_str());
  EXPECT_FALSE(CQelImageRaster().SaveBmp("vscan_empty.bmp"));
  EXPECT_FALSE(odd.SaveBmp(nullptr));
}
