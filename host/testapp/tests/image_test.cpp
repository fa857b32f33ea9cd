// The image class against ImageMagick's own reading of the same files, and the JPEG block put
// together from a compression-6 TIFF made by hand from a JPEG file.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "flex_image.h"
#include "qv_image_format.h"
#include "host_tools.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadAll(const std::wstring& path) {
  Bytes out;
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return out;
}

struct Folder {
  std::wstring dir = kt_test::MakeTempDir(L"fleximg");
  std::string host = kt_test::UnixPath(dir);
  std::wstring Path(const char* name) const { return dir + L"\\" + std::wstring(name, name + strlen(name)); }
  int Run(const std::string& command, std::string* out) const { return kt_test::RunHost("cd '" + host + "' && " + command, out); }
};

void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}

}  // namespace

// Each file decodes to the pixels ImageMagick reads from it (as 8-bit RGB).
TEST(FlexImageTest, PixelsEqualImageMagicks) {
  Folder f;
  std::string out;
  ASSERT_EQ(0, f.Run("convert -size 97x61 plasma:fractal -seed 4 p.png && convert p.png -quality 85 a.jpg && "
                     "convert p.png -colorspace gray -quality 85 g.jpg && convert p.png BMP3:a.bmp && "
                     "convert p.png -type palette -compress none BMP3:p.bmp && convert p.png -colors 64 a.gif && "
                     "convert p.png -colors 64 -interlace gif i.gif && "
                     "convert p.png -depth 8 -compress none t.tif && convert p.png -colorspace gray -depth 8 -compress none gt.tif && "
                     "convert p.png -monochrome -compress Group4 m.tif && convert p.png -monochrome -depth 1 -compress none mu.tif",
                     &out))
      << out;
  for (const char* name : {"a.jpg", "g.jpg", "a.bmp", "p.bmp", "a.gif", "i.gif", "t.tif", "gt.tif", "m.tif", "mu.tif"}) {
    SCOPED_TRACE(name);
    const Bytes file = ReadAll(f.Path(name));
    ASSERT_FALSE(file.empty());
    FlexImage image;
    ASSERT_TRUE(image.Decode(file.data(), file.size(), FlexImage::Auto));
    ASSERT_EQ(97, image.Width());
    ASSERT_EQ(61, image.Height());
    ASSERT_EQ(0, f.Run(std::string("convert ") + name + "[0] -depth 8 rgb:" + name + ".rgb", &out)) << out;
    const Bytes rgb = ReadAll(f.Path((std::string(name) + ".rgb").c_str()));
    ASSERT_EQ(size_t(97 * 61 * 3), rgb.size());
    int differing = 0, worst = 0;
    for (int y = 0; y < 61; ++y)
      for (int x = 0; x < 97; ++x) {
        const uint32_t p = image.Pixel(x, y);
        const uint8_t* q = &rgb[size_t(y * 97 + x) * 3];
        const int d = std::max({std::abs(int(p >> 16) - q[0]), std::abs(int((p >> 8) & 255) - q[1]), std::abs(int(p & 255) - q[2])});
        differing += d > 0;
        worst = std::max(worst, d);
      }
    // JPEG decoders may round the last bit differently; every other format is exact.
    const bool jpeg = std::string(name).find(".jpg") != std::string::npos;
    EXPECT_LE(worst, jpeg ? 1 : 0) << differing << " pixels differ";
  }
  // Bytes of no known format, and a truncated file, give no image.
  FlexImage image;
  const uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_FALSE(image.Decode(junk, sizeof junk, FlexImage::Auto));
  const Bytes bmp = ReadAll(f.Path("a.bmp"));
  EXPECT_FALSE(image.Decode(bmp.data(), bmp.size() / 2, FlexImage::Auto));
  const Bytes gif = ReadAll(f.Path("a.gif"));
  image.Decode(gif.data(), 40, FlexImage::Auto);  // whatever it makes of it, it ends
}

// A compression-6 TIFF made by hand from a JPEG file: the interchange block (up to the scan's
// data) by JPEGInterchangeFormat and its length, the entropy-coded data in two strips. Put
// together it is the source file again, and decodes to what djpeg gives for the source.
TEST(FlexImageTest, OldJpegTiffAssemblesToTheSource) {
  Folder f;
  std::string out;
  ASSERT_EQ(0, f.Run("convert -size 120x80 gradient:white-navy -quality 80 s.jpg && djpeg -pnm s.jpg > s.ppm", &out)) << out;
  const Bytes jpeg = ReadAll(f.Path("s.jpg"));
  ASSERT_GT(jpeg.size(), 200u);
  // The end of the scan header: the first SOS marker's segment.
  size_t sos = 2;
  while (sos + 4 < jpeg.size() && !(jpeg[sos] == 0xFF && jpeg[sos + 1] == 0xDA)) sos += 2 + (size_t(jpeg[sos + 2]) << 8 | jpeg[sos + 3]);
  ASSERT_LT(sos + 4, jpeg.size());
  const size_t header = sos + 2 + (size_t(jpeg[sos + 2]) << 8 | jpeg[sos + 3]);
  const size_t data = jpeg.size() - header, first = data / 2;
  // Layout: header 8, IFD at 8, the interchange block at 200, then the strips reversed in the file.
  const size_t block = 200, strip2 = block + header, strip1 = strip2 + (data - first);
  Bytes tiff(strip1 + first, 0);
  tiff[0] = tiff[1] = 'I';
  Put16(tiff, 2, 42);
  Put32(tiff, 4, 8);
  const uint32_t entries[][4] = {{259, 3, 1, 6},   {273, 4, 2, 120}, {279, 4, 2, 128},
                                 {513, 4, 1, uint32_t(block)}, {514, 4, 1, uint32_t(header)}};
  Put16(tiff, 8, 5);
  for (size_t i = 0; i < 5; ++i) {
    Put16(tiff, 10 + i * 12, entries[i][0]);
    Put16(tiff, 12 + i * 12, entries[i][1]);
    Put32(tiff, 14 + i * 12, entries[i][2]);
    Put32(tiff, 18 + i * 12, entries[i][3]);
  }
  Put32(tiff, 120, uint32_t(strip1));
  Put32(tiff, 124, uint32_t(strip2));
  Put32(tiff, 128, uint32_t(first));
  Put32(tiff, 132, uint32_t(data - first));
  std::copy(jpeg.begin(), jpeg.begin() + long(header), tiff.begin() + long(block));
  std::copy(jpeg.begin() + long(header), jpeg.begin() + long(header + first), tiff.begin() + long(strip1));
  std::copy(jpeg.begin() + long(header + first), jpeg.end(), tiff.begin() + long(strip2));
  QvTiffImage reader;
  size_t n = tiff.size();
  const uint8_t* assembled = reader.GetJpegData(tiff.data(), &n, 0);
  ASSERT_NE(nullptr, assembled);
  ASSERT_EQ(jpeg.size(), n);
  EXPECT_TRUE(std::equal(jpeg.begin(), jpeg.end(), assembled));
  FlexImage image;
  ASSERT_TRUE(image.Decode(assembled, n, FlexImage::Jpeg));
  const Bytes ppm = ReadAll(f.Path("s.ppm"));
  ASSERT_GT(ppm.size(), size_t(120 * 80 * 3));
  const uint8_t* pixels = ppm.data() + ppm.size() - 120 * 80 * 3;
  int worst = 0;
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 120; ++x) {
      const uint32_t p = image.Pixel(x, y);
      const uint8_t* q = pixels + size_t(y * 120 + x) * 3;
      worst = std::max({worst, std::abs(int(p >> 16) - q[0]), std::abs(int((p >> 8) & 255) - q[1]), std::abs(int(p & 255) - q[2])});
    }
  EXPECT_EQ(0, worst);
  // The output block is kept: a second page of the same size reuses it.
  n = tiff.size();
  const uint8_t* again = reader.GetJpegData(tiff.data(), &n, 0);
  EXPECT_EQ(assembled, again);
}
