/*
 * Holds document sides as top-down 8-bit pixel rows, scales and greys them, and converts them to
 * and from image file bytes. ReadImageFile loads a whole file, picks a reader by its first bytes
 * and passes on that reader's result. The BMP and TIFF readers check sizes and offsets before
 * reading the pixels, build a local raster and move it to the caller only at the end, so a failed
 * read leaves the output raster as it was. Both BMP writers share one header builder.
 */
#include "raster.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace kt_emu {

Raster::Raster(int w, int h, int ch, uint8_t fill)
    : width(w), height(h), channels(ch), pixels(static_cast<size_t>(w) * h * ch, fill) {}

Raster::Raster(int w, int h, int ch, uint8_t fill, std::vector<uint8_t>&& storage)
    : width(w), height(h), channels(ch), pixels(std::move(storage)) {
  // assign overwrites every old byte, and allocates only when the block taken over is too small
  // for the new size.
  pixels.assign(static_cast<size_t>(w) * h * ch, fill);
}

uint8_t Raster::Gray(int x, int y) const {
  const uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * channels];
  if (channels == 1) return p[0];
  // The weights add up to 1000 and the 500 rounds to nearest, so white (255, 255, 255) stays
  // exactly 255. Coordinates are not checked here, unlike in Set.
  return static_cast<uint8_t>((p[0] * 299 + p[1] * 587 + p[2] * 114 + 500) / 1000);
}

void Raster::Set(int x, int y, uint8_t r, uint8_t g, uint8_t b) {
  // Pixels outside the raster are dropped, so drawing code may run over the edges. On a grey
  // raster the colour is stored as its luma: pure red becomes (255 * 299 + 500) / 1000 = 76.
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * channels];
  if (channels == 1) {
    p[0] = static_cast<uint8_t>((r * 299 + g * 587 + b * 114 + 500) / 1000);
  } else {
    p[0] = r;
    p[1] = g;
    p[2] = b;
  }
}

void Raster::FillRect(int x, int y, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  int x0 = std::max(x, 0), y0 = std::max(y, 0);
  int x1 = std::min(x + w, width), y1 = std::min(y + h, height);
  for (int yy = y0; yy < y1; ++yy)
    for (int xx = x0; xx < x1; ++xx) Set(xx, yy, r, g, b);
}

Raster Resample(const Raster& src, int width, int height) {
  Raster out(width, height, src.channels, 255);
  // A source without pixels gives a white picture of the wanted size. The resolution is not
  // carried over: dpiX and dpiY of the result stay 0.
  if (src.Empty() || width <= 0 || height <= 0) return out;
  const int ch = src.channels;
  std::vector<uint32_t> sum(ch);
  for (int y = 0; y < height; ++y) {
    // Each target row covers source rows sy0 up to but not including sy1. Shrinking 10 rows to 4
    // gives 0-2, 2-5, 5-7 and 7-10, with no gap or overlap. When enlarging, the range could be
    // empty, so the max keeps at least one row and n below never becomes 0. The products are
    // formed in 64 bits.
    int sy0 = static_cast<int>(static_cast<int64_t>(y) * src.height / height);
    int sy1 = std::max(sy0 + 1, static_cast<int>(static_cast<int64_t>(y + 1) * src.height / height));
    for (int x = 0; x < width; ++x) {
      int sx0 = static_cast<int>(static_cast<int64_t>(x) * src.width / width);
      int sx1 = std::max(sx0 + 1, static_cast<int>(static_cast<int64_t>(x + 1) * src.width / width));
      std::fill(sum.begin(), sum.end(), 0);
      for (int sy = sy0; sy < sy1; ++sy) {
        const uint8_t* row = src.Row(sy);
        for (int sx = sx0; sx < sx1; ++sx)
          for (int c = 0; c < ch; ++c) sum[c] += row[sx * ch + c];
      }
      uint32_t n = static_cast<uint32_t>((sy1 - sy0) * (sx1 - sx0));
      uint8_t* d = out.Row(y) + x * ch;
      // Adding half the pixel count before dividing rounds the average to nearest instead of down.
      for (int c = 0; c < ch; ++c) d[c] = static_cast<uint8_t>((sum[c] + n / 2) / n);
    }
  }
  return out;
}

Raster ToGray(const Raster& src) {
  if (src.channels == 1) return src;
  Raster out(src.width, src.height, 1);
  out.dpiX = src.dpiX;
  out.dpiY = src.dpiY;
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < src.width; ++x) out.Row(y)[x] = src.Gray(x, y);
  return out;
}

namespace {

uint32_t Le(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
void PutLe(std::vector<uint8_t>& v, size_t at, uint32_t x, int n) {
  for (int i = 0; i < n; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}
// Lets a reader set its message and return false in one statement; error may be null when the
// caller wants no text.
bool Fail(std::string* error, const char* text) {
  if (error) *error = text;
  return false;
}
// An inch is 0.0254 m, hence the 254 and 10000. Both directions round to nearest, so common values
// survive a round trip: 300 dpi is written as 11811 pixels per metre and read back as 300.
int DpiFromPpm(uint32_t ppm) { return static_cast<int>((ppm * 254 + 5000) / 10000); }
uint32_t PpmFromDpi(int dpi) { return static_cast<uint32_t>((dpi * 10000 + 127) / 254); }

constexpr int kMaxSide = 30000;            // larger images are refused
constexpr int64_t kMaxPixels = 150000000;  // 150 megapixels

// The sides are tested before the product, so w * h cannot overflow. Both limits matter: 30000 x
// 30000 passes the side test but has far too many pixels.
bool TooLarge(int64_t w, int64_t h) { return w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || w * h > kMaxPixels; }

// Returns the 54 header bytes and a zeroed palette; the caller fills in the palette and appends
// rowBytes * height bytes of pixels. Fields not set here stay 0, among them the compression, which
// means uncompressed. The positive height declares the rows bottom-up, so callers must store the
// last line first.
std::vector<uint8_t> BmpHeader(int width, int height, int bits, int paletteEntries, size_t rowBytes, int dpiX,
                               int dpiY) {
  size_t offset = 54 + 4 * static_cast<size_t>(paletteEntries);
  size_t size = offset + rowBytes * height;
  std::vector<uint8_t> f(offset, 0);
  f[0] = 'B';
  f[1] = 'M';
  PutLe(f, 2, static_cast<uint32_t>(size), 4);
  PutLe(f, 10, static_cast<uint32_t>(offset), 4);
  PutLe(f, 14, 40, 4);
  PutLe(f, 18, static_cast<uint32_t>(width), 4);
  PutLe(f, 22, static_cast<uint32_t>(height), 4);
  PutLe(f, 26, 1, 2);
  PutLe(f, 28, static_cast<uint32_t>(bits), 2);
  PutLe(f, 34, static_cast<uint32_t>(rowBytes * height), 4);
  PutLe(f, 38, PpmFromDpi(dpiX), 4);
  PutLe(f, 42, PpmFromDpi(dpiY), 4);
  PutLe(f, 46, static_cast<uint32_t>(paletteEntries), 4);
  return f;
}

}  // namespace

std::vector<uint8_t> WriteBmp(const Raster& r) {
  int bits = r.channels == 1 ? 8 : 24;
  // BMP rows are padded to a multiple of 4 bytes: 5 RGB pixels take 15 bytes and occupy 16.
  size_t rowBytes = ((static_cast<size_t>(r.width) * bits / 8) + 3) & ~static_cast<size_t>(3);
  std::vector<uint8_t> f = BmpHeader(r.width, r.height, bits, bits == 8 ? 256 : 0, rowBytes, r.dpiX, r.dpiY);
  // Multiplying by 0x010101 repeats the level in blue, green and red, so 128 becomes 0x808080 and
  // a pixel's index is also its grey level.
  if (bits == 8)
    for (int i = 0; i < 256; ++i) PutLe(f, 54 + 4 * i, static_cast<uint32_t>(i * 0x010101), 4);
  size_t base = f.size();
  f.resize(base + rowBytes * r.height, 0);
  for (int y = 0; y < r.height; ++y) {
    uint8_t* d = &f[base + rowBytes * (r.height - 1 - y)];
    const uint8_t* s = r.Row(y);
    if (bits == 8) {
      std::memcpy(d, s, r.width);
    } else {
      for (int x = 0; x < r.width; ++x) {
        // BMP stores blue first, the raster red first, so the outer two bytes change places.
        d[3 * x] = s[3 * x + 2];
        d[3 * x + 1] = s[3 * x + 1];
        d[3 * x + 2] = s[3 * x];
      }
    }
  }
  return f;
}

std::vector<uint8_t> WriteBmp1(int width, int height, const std::vector<uint8_t>& packed, int dpi) {
  // The packed input has lines padded to whole bytes only, the file to 4 bytes: a width of 12
  // takes 2 bytes per line in the input and 4 in the file.
  size_t lineBytes = (static_cast<size_t>(width) + 7) / 8;
  size_t rowBytes = (lineBytes + 3) & ~static_cast<size_t>(3);
  std::vector<uint8_t> f = BmpHeader(width, height, 1, 2, rowBytes, dpi, dpi);
  PutLe(f, 54, 0xFFFFFF, 4);  // index 0 white
  PutLe(f, 58, 0x000000, 4);  // index 1 black
  size_t base = f.size();
  f.resize(base + rowBytes * height, 0);
  // Stops at the last complete line in packed. Missing lines keep their zero bytes, which is index
  // 0, so a short input gives white at the bottom of the picture.
  for (int y = 0; y < height && (y + 1) * lineBytes <= packed.size(); ++y)
    std::memcpy(&f[base + rowBytes * (height - 1 - y)], &packed[y * lineBytes], lineBytes);
  return f;
}

bool ReadBmp(const std::vector<uint8_t>& f, Raster& out, std::string* error) {
  if (f.size() < 54 || f[0] != 'B' || f[1] != 'M') return Fail(error, "not a BMP file");
  uint32_t offset = Le(&f[10], 4), headerSize = Le(&f[14], 4);
  if (headerSize < 40 || 14 + static_cast<uint64_t>(headerSize) > f.size()) return Fail(error, "bad BMP header");
  int32_t width = static_cast<int32_t>(Le(&f[18], 4)), height = static_cast<int32_t>(Le(&f[22], 4));
  uint32_t bits = Le(&f[28], 2), compression = Le(&f[30], 4), colours = Le(&f[46], 4);
  // A negative height marks rows stored top-down; the sign is removed before the size check and
  // used again when the source row is chosen.
  bool topDown = height < 0;
  if (topDown) height = -height;
  if (TooLarge(width, height)) return Fail(error, "bad BMP size");
  if (compression != 0 && !(compression == 3 && bits == 32)) return Fail(error, "compressed BMP");
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return Fail(error, "unsupported BMP depth");
  std::vector<uint8_t> palette;  // RGB triples
  if (bits <= 8) {
    // A colour count of 0 means the full palette for the depth, for example 16 entries at 4 bits.
    uint32_t n = colours ? colours : (1u << bits);
    if (n > (1u << bits)) return Fail(error, "bad BMP palette");
    size_t at = 14 + headerSize;
    if (at + 4ull * n > f.size()) return Fail(error, "truncated BMP palette");
    // Sized for every index the depth can express, not just the n entries stored, so a pixel that
    // uses an index past the stored ones reads black instead of running past the vector.
    palette.resize(3 * (1u << bits), 0);
    for (uint32_t i = 0; i < n; ++i) {
      palette[3 * i] = f[at + 4 * i + 2];
      palette[3 * i + 1] = f[at + 4 * i + 1];
      palette[3 * i + 2] = f[at + 4 * i];
    }
  }
  size_t rowBytes = ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
  // The offset is compared first because the subtraction after it is unsigned and would wrap
  // around for an offset beyond the end.
  if (offset > f.size() || rowBytes * height > f.size() - offset) return Fail(error, "truncated BMP pixels");
  // A palette image becomes a one-channel raster only if every entry has equal red, green and
  // blue; one coloured entry makes it RGB.
  bool grey = bits <= 8;
  for (size_t i = 0; grey && i < palette.size(); i += 3)
    grey = palette[i] == palette[i + 1] && palette[i] == palette[i + 2];
  Raster r(width, height, grey ? 1 : 3);
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = &f[offset + rowBytes * (topDown ? y : height - 1 - y)];
    uint8_t* d = r.Row(y);
    for (int x = 0; x < width; ++x) {
      uint8_t rgb[3];
      if (bits <= 8) {
        uint32_t idx;
        if (bits == 8) idx = s[x];
        else if (bits == 4) idx = (s[x / 2] >> ((x & 1) ? 0 : 4)) & 15;
        else idx = (s[x / 8] >> (7 - (x & 7))) & 1;
        std::memcpy(rgb, &palette[3 * idx], 3);
      } else {
        size_t bpp = bits / 8;
        rgb[0] = s[x * bpp + 2];
        rgb[1] = s[x * bpp + 1];
        rgb[2] = s[x * bpp];
      }
      if (grey) d[x] = rgb[0];
      else std::memcpy(d + 3 * x, rgb, 3);
    }
  }
  r.dpiX = DpiFromPpm(Le(&f[38], 4));
  r.dpiY = DpiFromPpm(Le(&f[42], 4));
  out = std::move(r);
  return true;
}

bool ReadTiff(const std::vector<uint8_t>& f, Raster& out, std::string* error) {
  if (f.size() < 8) return Fail(error, "not a TIFF file");
  bool le;
  if (f[0] == 'I' && f[1] == 'I') le = true;
  else if (f[0] == 'M' && f[1] == 'M') le = false;
  else return Fail(error, "not a TIFF file");
  // Reads n bytes in the file's own byte order. It does not check the range, so each caller has to
  // make sure first that at + n lies within the file.
  auto get = [&](size_t at, int n) -> uint32_t {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = le ? v | (static_cast<uint32_t>(f[at + i]) << (8 * i)) : (v << 8) | f[at + i];
    return v;
  };
  if (get(2, 2) != 42) return Fail(error, "not a TIFF file");
  uint32_t ifd = get(4, 4);
  if (ifd > f.size() || f.size() - ifd < 2) return Fail(error, "bad TIFF directory");
  uint32_t count = get(ifd, 2);
  if (f.size() - ifd - 2 < 12ull * count) return Fail(error, "truncated TIFF directory");
  // These values hold when the directory has no entry for the tag; bits, spp, compression and
  // resUnit start at the TIFF defaults.
  uint32_t width = 0, height = 0, bits = 1, spp = 1, compression = 1, photometric = 0, rowsPerStrip = 0;
  uint32_t resUnit = 2;
  double xres = 0, yres = 0;
  std::vector<uint32_t> offsets, counts;
  // Reads the 16-bit (type 3) or 32-bit (type 4) values of a directory entry. Up to 4 bytes sit in
  // the entry itself, otherwise it holds their file offset: two 16-bit values are inline, three
  // need 6 bytes and lie elsewhere. The cap on n bounds the memory a damaged entry can claim.
  auto values = [&](size_t entry, std::vector<uint32_t>& v) -> bool {
    uint32_t type = get(entry + 2, 2), n = get(entry + 4, 4);
    int size = type == 3 ? 2 : type == 4 ? 4 : 0;
    if (!size || n > 1000000) return false;
    size_t at = entry + 8;
    if (static_cast<uint64_t>(n) * size > 4) {
      at = get(entry + 8, 4);
      if (at > f.size() || static_cast<uint64_t>(n) * size > f.size() - at) return false;
    }
    v.resize(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = get(at + i * size, size);
    return true;
  };
  // Returns 0 for a wrong type, an offset out of range or a zero denominator, so a bad resolution
  // leaves the dpi unknown instead of failing the image.
  auto rational = [&](size_t entry) -> double {
    uint32_t at = get(entry + 8, 4);
    if (get(entry + 2, 2) != 5 || at > f.size() || f.size() - at < 8) return 0;
    uint32_t d = get(at + 4, 4);
    return d ? static_cast<double>(get(at, 4)) / d : 0;
  };
  for (uint32_t i = 0; i < count; ++i) {
    size_t e = ifd + 2 + 12 * i;
    uint32_t tag = get(e, 2);
    std::vector<uint32_t> v;
    switch (tag) {
      case 256: case 257: case 258: case 259: case 262: case 277: case 278: case 296:
        if (!values(e, v) || v.empty()) return Fail(error, "bad TIFF field");
        if (tag == 256) width = v[0];
        else if (tag == 257) height = v[0];
        else if (tag == 258) bits = v[0];
        else if (tag == 259) compression = v[0];
        else if (tag == 262) photometric = v[0];
        else if (tag == 277) spp = v[0];
        else if (tag == 278) rowsPerStrip = v[0];
        else resUnit = v[0];
        break;
      case 273:
        if (!values(e, offsets)) return Fail(error, "bad TIFF strips");
        break;
      case 279:
        if (!values(e, counts)) return Fail(error, "bad TIFF strips");
        break;
      case 282: xres = rational(e); break;
      case 283: yres = rational(e); break;
      default: break;
    }
  }
  if (TooLarge(width, height)) return Fail(error, "bad TIFF size");
  if (compression != 1) return Fail(error, "compressed TIFF");
  if (!((bits == 1 && spp == 1) || (bits == 8 && (spp == 1 || spp == 3)))) return Fail(error, "unsupported TIFF depth");
  if (offsets.empty() || offsets.size() != counts.size()) return Fail(error, "bad TIFF strips");
  // A missing or oversized value means that one strip holds the whole image; this also keeps the
  // division by rowsPerStrip below from dividing by zero.
  if (rowsPerStrip == 0 || rowsPerStrip > height) rowsPerStrip = height;
  size_t rowBytes = (static_cast<size_t>(width) * bits * spp + 7) / 8;
  Raster r(width, height, spp == 3 ? 3 : 1);
  for (uint32_t y = 0; y < height; ++y) {
    // With 4 rows per strip, row 9 is in strip 2, one row in. The row must fit both the strip's
    // declared byte count and the file.
    size_t strip = y / rowsPerStrip;
    if (strip >= offsets.size()) return Fail(error, "truncated TIFF strips");
    size_t within = (y % rowsPerStrip) * rowBytes;
    if (within + rowBytes > counts[strip] || offsets[strip] > f.size() ||
        within + rowBytes > f.size() - offsets[strip])
      return Fail(error, "truncated TIFF strips");
    const uint8_t* s = &f[offsets[strip] + within];
    uint8_t* d = r.Row(static_cast<int>(y));
    if (bits == 8) {
      std::memcpy(d, s, rowBytes);
      // Photometric 0 stores white as 0, the reverse of the raster, so grey levels are inverted
      // here and bits are read the other way round below.
      if (spp == 1 && photometric == 0)
        for (size_t x = 0; x < width; ++x) d[x] = static_cast<uint8_t>(255 - d[x]);
    } else {
      for (uint32_t x = 0; x < width; ++x) {
        bool bit = (s[x / 8] >> (7 - (x & 7))) & 1;
        bool black = photometric == 0 ? bit : !bit;
        d[x] = black ? 0 : 255;
      }
    }
  }
  // Unit 3 counts per centimetre: 118.11 becomes 300 dpi. An absent resolution stays 0, which is
  // the raster's value for unknown.
  double scale = resUnit == 3 ? 2.54 : 1.0;
  r.dpiX = static_cast<int>(xres * scale + 0.5);
  r.dpiY = static_cast<int>(yres * scale + 0.5);
  out = std::move(r);
  return true;
}

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // An empty file still counts as read and gives an empty vector; false means that the file could
  // not be opened.
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // Flushing before the test lets an error in writing buffered data, such as a full disk, show up
  // in the result.
  return static_cast<bool>(out.flush());
}

bool ReadImageFile(const std::string& path, Raster& out, std::string* error) {
  std::vector<uint8_t> f;
  if (!ReadFileBytes(path, f)) return Fail(error, "cannot read the file");
  if (f.size() >= 2 && f[0] == 'B' && f[1] == 'M') return ReadBmp(f, out, error);
  if (f.size() >= 2 && f[0] == 0xFF && f[1] == 0xD8) return ReadJpeg(f, out, error);
  if (f.size() >= 4 && ((f[0] == 'I' && f[1] == 'I') || (f[0] == 'M' && f[1] == 'M'))) return ReadTiff(f, out, error);
  return Fail(error, "unknown image file type");
}

}  // namespace kt_emu
