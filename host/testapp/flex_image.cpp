/*
 * Turns an image file held in memory into one uncompressed bitmap that can be drawn or read pixel
 * by pixel. Decode empties the object, settles the format and hands the bytes to one decoder. The
 * decoder checks the header, calls Allocate once the size is known and fills the pixels through
 * Row, which counts from the top although storage is bottom-up. A palette must be written after
 * Allocate, because that call resets it to grey. When a decoder fails, Decode empties the object
 * again, so no half-filled bitmap stays behind.
 */
#include "flex_image.h"

#include <csetjmp>
#include <cstdio>
#include <algorithm>
#include <cstring>

#include "bi_decode.h"
#include "qv_image_format.h"

extern "C" {
#include <jpeglib.h>
}

namespace {

// Built byte by byte, so neither alignment nor the host's byte order matters: 36 04 gives 0x0436,
// or 1078.
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

struct JpegError {
  // Must stay the first member: JpegExit casts libjpeg's pointer to this field back to the whole
  // JpegError.
  jpeg_error_mgr manager;
  jmp_buf jump;
};

// libjpeg's default error_exit ends the process, and a replacement must not return either, so this
// jumps back to the setjmp in DecodeJpeg.
void JpegExit(j_common_ptr info) { longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
void JpegQuiet(j_common_ptr, int) {}

}  // namespace

// A zero width is what IsValid tests, so Pixel and Draw do nothing useful until the next Allocate.
void FlexImage::Clear() {
  m_width = m_height = m_bitsPerPixel = 0;
  m_stride = 0;
  m_info.clear();
  m_bits.clear();
}

void FlexImage::Allocate(int width, int height, int bits) {
  m_width = width;
  m_height = height;
  m_bitsPerPixel = bits;
  // Rounds the row up to whole 32-bit words, as GDI expects: 10 pixels at 24 bits are 240 bits, so
  // 8 words or 32 bytes.
  m_stride = ((size_t(width) * bits + 31) / 32) * 4;
  const int colours = bits <= 8 ? 1 << bits : 0;
  // Header and palette share one block because GDI takes them as a single BITMAPINFO; at 24 bits
  // there are no palette entries.
  m_info.assign(sizeof(BITMAPINFOHEADER) + sizeof(RGBQUAD) * size_t(colours), 0);
  BITMAPINFOHEADER& h = Info()->bmiHeader;
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = width;
  // A positive height marks the rows as bottom-up, which Row relies on when it flips y.
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = WORD(bits);
  h.biCompression = BI_RGB;
  h.biClrUsed = DWORD(colours);
  for (int i = 0; i < colours; ++i) {
    // At 1 bit the two entries are black and white; at 8 bits entry i is grey level i.
    const BYTE v = BYTE(colours == 2 ? (i ? 255 : 0) : i);
    Info()->bmiColors[i] = {v, v, v, 0};
  }
  m_bits.assign(m_stride * size_t(height), 0);
}

// Auto asks the format reader first; an explicit format is taken at its word and goes straight to
// that decoder.
bool FlexImage::Decode(const uint8_t* bytes, size_t length, int format) {
  Clear();
  if (!bytes || length == 0) return false;
  if (format == Auto) format = CQvImageFileFormatReader().GetFormat(bytes, length);
  if (format == Auto && length >= 4 && bytes[0] == 'M' && bytes[1] == 'M') format = Tiff;  // big-endian TIFF
  bool ok = false;
  switch (format) {
    case Jpeg: ok = DecodeJpeg(bytes, length); break;
    case Bmp: ok = DecodeBmp(bytes, length); break;
    case Gif: ok = DecodeGif(bytes, length); break;
    case Tiff: ok = DecodeTiff(bytes, length); break;
    default: break;
  }
  // A decoder can fail after Allocate, as when libjpeg jumps out in the middle of the scanlines,
  // so the partial bitmap is dropped here.
  if (!ok) Clear();
  return ok;
}

// Outside the image, or without one, the result is 0, which a caller can't tell from a black
// pixel.
uint32_t FlexImage::Pixel(int x, int y) const {
  if (!IsValid() || x < 0 || y < 0 || x >= m_width || y >= m_height) return 0;
  const uint8_t* row = Row(y);
  const BITMAPINFO* info = reinterpret_cast<const BITMAPINFO*>(m_info.data());
  if (m_bitsPerPixel == 24) return uint32_t(row[x * 3 + 2]) << 16 | uint32_t(row[x * 3 + 1]) << 8 | row[x * 3];
  // The leftmost pixel is the top bit: x = 10 reads byte 1 shifted right by 5.
  const int index = m_bitsPerPixel == 8 ? row[x] : (row[x / 8] >> (7 - x % 8)) & 1;
  const RGBQUAD& c = info->bmiColors[index];
  return uint32_t(c.rgbRed) << 16 | uint32_t(c.rgbGreen) << 8 | c.rgbBlue;
}

void FlexImage::Draw(HDC dc, int x, int y, int width, int height) const {
  if (!IsValid()) return;
  const int oldMode = SetStretchBltMode(dc, HALFTONE);
  // Windows asks for the brush origin to be set after switching to HALFTONE, or the brush pattern
  // can be misaligned.
  SetBrushOrgEx(dc, 0, 0, nullptr);
  StretchDIBits(dc, x, y, width, height, 0, 0, m_width, m_height, m_bits.data(),
                reinterpret_cast<const BITMAPINFO*>(m_info.data()), DIB_RGB_COLORS, SRCCOPY);
  SetStretchBltMode(dc, oldMode);
}

bool FlexImage::DecodeJpeg(const uint8_t* bytes, size_t length) {
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = JpegExit;
  error.manager.emit_message = JpegQuiet;
  // Set before the first libjpeg call that can fail. Any later fatal error lands here a second
  // time with a nonzero value, and the decompressor is released.
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, const_cast<unsigned char*>(bytes), static_cast<unsigned long>(length));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  const bool grey = info.num_components == 1;
  // Blue-green-red is the byte order of a 24-bit DIB, so libjpeg can write scanlines straight into
  // the bitmap rows without a swap.
  info.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
  jpeg_start_decompress(&info);
  // The output size is valid only after jpeg_start_decompress, so the bitmap can't be allocated
  // earlier.
  Allocate(int(info.output_width), int(info.output_height), grey ? 8 : 24);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = Row(int(info.output_scanline));
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

bool FlexImage::DecodeBmp(const uint8_t* b, size_t n) {
  if (n < 26 || b[0] != 'B' || b[1] != 'M') return false;
  const uint32_t offBits = Le32(b + 10), headerSize = Le32(b + 14);
  int width, height, bits, colours = 0;
  uint32_t compression = 0;
  size_t paletteEntry;
  // The old 12-byte header has 16-bit sizes and 3-byte palette entries; the later ones have 32-bit
  // sizes and 4-byte entries.
  if (headerSize == 12) {
    width = Le16(b + 18);
    height = int16_t(Le16(b + 20));
    bits = Le16(b + 24);
    paletteEntry = 3;
  } else if (headerSize >= 40 && n >= 54) {
    width = int32_t(Le32(b + 18));
    height = int32_t(Le32(b + 22));
    bits = Le16(b + 28);
    compression = Le32(b + 30);
    colours = int(Le32(b + 46));
    paletteEntry = 4;
  } else {
    return false;
  }
  // Only uncompressed data is taken. The lower limit on height also keeps the negation below from
  // overflowing.
  if (compression != BI_RGB || width <= 0 || height == 0 || width > 65535 || height > 65535 || height < -65535) return false;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return false;
  const bool topDown = height < 0;
  if (topDown) height = -height;
  if (bits <= 8 && (colours <= 0 || colours > 1 << bits)) colours = 1 << bits;
  // Rows in the file are padded to 4 bytes too: 10 pixels at 8 bits take 12 bytes.
  const size_t sourceStride = ((size_t(width) * size_t(bits) + 31) / 32) * 4;
  const size_t paletteAt = 14 + headerSize;
  // offBits is compared with n before n - offBits is formed, because the unsigned subtraction
  // would otherwise wrap.
  if (paletteAt + size_t(colours) * paletteEntry > n || offBits > n || sourceStride * size_t(height) > n - offBits) return false;
  // Shown as 8 (palette) or 24 bits.
  Allocate(width, height, bits <= 8 ? 8 : 24);
  for (int i = 0; i < colours; ++i) {
    const uint8_t* c = b + paletteAt + size_t(i) * paletteEntry;
    Info()->bmiColors[i] = {c[0], c[1], c[2], 0};
  }
  for (int y = 0; y < height; ++y) {
    // y counts from the top, while a file with positive height stores the bottom row first: with
    // height 5, y = 0 reads stored row 4.
    const uint8_t* src = b + offBits + sourceStride * size_t(topDown ? y : height - 1 - y);
    uint8_t* dst = Row(y);
    for (int x = 0; x < width; ++x) {
      switch (bits) {
        case 1: dst[x] = (src[x / 8] >> (7 - x % 8)) & 1; break;
        // The high half of the byte is the left pixel; each index gets a byte of its own in the
        // 8-bit bitmap.
        case 4: dst[x] = (src[x / 2] >> (x % 2 ? 0 : 4)) & 15; break;
        case 8: dst[x] = src[x]; break;
        case 24: std::memcpy(dst + x * 3, src + x * 3, 3); break;
        // The fourth byte of each source pixel is dropped.
        case 32: std::memcpy(dst + x * 3, src + x * 4, 3); break;
      }
    }
  }
  return true;
}

// Decodes the first image only, at that image's own size, and ignores its position and the
// contents of extensions.
bool FlexImage::DecodeGif(const uint8_t* b, size_t n) {
  if (n < 13) return false;
  const uint8_t flags = b[10];
  size_t p = 13;
  std::vector<RGBQUAD> palette(256, RGBQUAD{0, 0, 0, 0});
  // Reads a colour table at p and moves p past it, swapping the file's red-green-blue into RGBQUAD
  // order. A local table read later overwrites the global entries it covers.
  auto readTable = [&](int entries) {
    if (p + size_t(entries) * 3 > n) return false;
    for (int i = 0; i < entries; ++i, p += 3) palette[size_t(i)] = {b[p + 2], b[p + 1], b[p], 0};
    return true;
  };
  if ((flags & 0x80) && !readTable(2 << (flags & 7))) return false;
  // Extensions up to the first image.
  while (p < n && b[p] != 0x2C) {
    if (b[p] != 0x21 || p + 2 > n) return false;
    // Skips the introducer and label, then the length-prefixed sub-blocks up to the zero length
    // that ends them.
    p += 2;
    while (p < n && b[p]) p += size_t(b[p]) + 1;
    ++p;
  }
  if (p + 10 > n) return false;
  const int width = Le16(b + p + 5), height = Le16(b + p + 7);
  const uint8_t imageFlags = b[p + 9];
  p += 10;
  if (width <= 0 || height <= 0) return false;
  if ((imageFlags & 0x80) && !readTable(2 << (imageFlags & 7))) return false;
  if (p >= n) return false;
  const int minCode = b[p++];
  if (minCode < 2 || minCode > 8) return false;
  // The data sub-blocks joined.
  std::vector<uint8_t> data;
  while (p < n && b[p]) {
    const size_t len = b[p];
    if (p + 1 + len > n) return false;
    data.insert(data.end(), b + p + 1, b + p + 1 + len);
    p += len + 1;
  }
  // LZW.
  std::vector<uint8_t> pixels;
  pixels.reserve(size_t(width) * size_t(height));
  // With minCode 8, clear is 256, end is 257, the first free entry is 258 and codes start 9 bits
  // wide.
  const int clear = 1 << minCode, end = clear + 1;
  std::vector<uint16_t> prefix(4096);
  std::vector<uint8_t> suffix(4096), stack;
  stack.reserve(4097);
  int codeSize = minCode + 1, next = end + 1, previous = -1;
  uint32_t buffer = 0;
  int bitsIn = 0;
  uint8_t first = 0;
  for (size_t i = 0; i < data.size() && pixels.size() < size_t(width) * size_t(height);) {
    while (bitsIn < codeSize && i < data.size()) {
      // Codes are packed from the low bit up, so new bytes go in above the bits still waiting.
      buffer |= uint32_t(data[i++]) << bitsIn;
      bitsIn += 8;
    }
    if (bitsIn < codeSize) break;
    int code = int(buffer & ((1u << codeSize) - 1));
    buffer >>= codeSize;
    bitsIn -= codeSize;
    if (code == clear) {
      codeSize = minCode + 1;
      next = end + 1;
      previous = -1;
      continue;
    }
    if (code == end) break;
    // The first code after a clear must be a plain pixel value; it adds no table entry, as there
    // is no previous string to extend.
    if (previous < 0) {
      if (code >= clear) return false;
      pixels.push_back(uint8_t(code));
      first = uint8_t(code);
      previous = code;
      continue;
    }
    int in = code;
    stack.clear();
    // A code equal to next names the entry about to be made: the previous string plus its own
    // first pixel. With minCode 2, the codes 4, 1, 6 clear the table, write 1, then write 1 1. A
    // code beyond next is invalid.
    if (code >= next) {
      if (code > next) return false;
      stack.push_back(first);
      code = previous;
    }
    // The chain runs from the last pixel to the first, so it is stacked here and written out in
    // reverse.
    while (code >= clear) {
      stack.push_back(suffix[size_t(code)]);
      code = prefix[size_t(code)];
      if (stack.size() > 4096) return false;
    }
    first = uint8_t(code);
    stack.push_back(first);
    for (size_t k = stack.size(); k-- > 0;) pixels.push_back(stack[k]);
    // A full table takes no more entries and the width stays at 12 bits until a clear code. Before
    // that, codes widen when next reaches a power of two, such as 512 for 9 to 10 bits.
    if (next < 4096) {
      prefix[size_t(next)] = uint16_t(previous);
      suffix[size_t(next)] = first;
      ++next;
      if (next == (1 << codeSize) && codeSize < 12) ++codeSize;
    }
    // Keeps the code as it was read, since the walk above has changed code.
    previous = in;
  }
  // Cuts off pixels beyond the image and fills any shortage with index 0.
  pixels.resize(size_t(width) * size_t(height), 0);
  Allocate(width, height, 8);
  for (int i = 0; i < 256; ++i) Info()->bmiColors[i] = palette[size_t(i)];
  const bool interlaced = imageFlags & 0x40;
  int row = 0;
  const int starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
  int pass = 0, y = 0;
  for (row = 0; row < height; ++row) {
    if (interlaced) {
      // Moves on to the next pass that has a row inside the image. With height 10 the order is 0,
      // 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
      while (y >= height) {
        ++pass;
        y = starts[pass];
      }
    } else {
      y = row;
    }
    std::memcpy(Row(y), pixels.data() + size_t(row) * size_t(width), size_t(width));
    if (interlaced) y += steps[pass];
  }
  return true;
}

namespace {

// Group 4 data from memory, through the base library's decoder's read hook.
class MemoryBiDecode : public CBiDecode {
 public:
  // Keeps only the pointer, so the data must outlive the decoder.
  MemoryBiDecode(const uint8_t* data, size_t length) : m_data(data), m_length(length) {}
  long Read(void* buffer, long count) override {
    // At the end of the data this gives 0 bytes rather than an error.
    const size_t n = m_position >= m_length ? 0 : std::min(size_t(count), m_length - m_position);
    std::memcpy(buffer, m_data + m_position, n);
    m_position += n;
    return long(n);
  }
  long Seek(long offset, int origin) override {
    long long base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? (long long)m_position : (long long)m_length;
    if (origin == SEEK_CUR && offset < 0) base = (long long)m_position;
    const long long to = base + offset;
    if (to < 0 || to > (long long)m_length) return -1;
    m_position = size_t(to);
    return long(to);
  }

 private:
  const uint8_t* m_data;
  size_t m_length;
  size_t m_position = 0;
};

}  // namespace

bool FlexImage::DecodeTiff(const uint8_t* bytes, size_t length) {
  QvTiffImage tiff;
  if (!tiff.LoadFromMemory(bytes, length) || tiff.PageCount() == 0) return false;
  const CQvTiffImagePageInfo& page = tiff.Page(0);
  // The fallback serves both for an absent tag and for a value that can't be read.
  auto number = [&](uint16_t tag, uint32_t index, double fallback) {
    const CQvTiffImageFileDirectoryEntry* e = page.Find(tag);
    double v = fallback;
    if (!e || !tiff.ReadValue(*e, index, &v)) return fallback;
    return v;
  };
  // Width and height fall back to 0, so a file without them is refused by the check below.
  const int width = int(number(256, 0, 0)), height = int(number(257, 0, 0));
  const int bits = int(number(258, 0, 1)), samples = int(number(277, 0, 1));
  const int compression = int(number(259, 0, 1)), photometric = int(number(262, 0, 0));
  const CQvTiffImageFileDirectoryEntry* offsets = page.Find(273);
  if (width <= 0 || height <= 0 || width > 65535 || height > 65535 || !offsets || offsets->count == 0) return false;
  const int rowsPerStrip = int(number(278, 0, height));
  const int depth = bits * samples;
  if (!(depth == 1 || depth == 8 || depth == 24)) return false;
  if (compression != 1 && !(compression == 4 && depth == 1)) return false;
  // Rows in raw are padded to whole bytes only: 10 pixels at 1 bit take 2 bytes here but 4 in the
  // bitmap, hence the row-by-row copy at the end.
  const size_t rowBytes = (size_t(width) * size_t(depth) + 7) / 8;
  std::vector<uint8_t> raw(rowBytes * size_t(height), 0);
  if (compression == 1) {
    size_t row = 0;
    for (uint32_t s = 0; s < offsets->count && row < size_t(height); ++s) {
      const double offset = number(273, s, -1);
      const double count = double(tiff.GetStripByteCount(0, s, false));
      if (offset < 0 || offset + count > double(length)) return false;
      // The last strip may be shorter: with height 100 and 64 rows per strip, the second one
      // covers 36.
      const size_t rows = std::min(size_t(rowsPerStrip > 0 ? rowsPerStrip : height), size_t(height) - row);
      // A strip with too few bytes leaves the rest of its rows at zero.
      const size_t bytesWanted = std::min(rows * rowBytes, size_t(count));
      std::memcpy(raw.data() + row * rowBytes, bytes + size_t(offset), bytesWanted);
      row += rows;
    }
  } else {
    // Group 4, one strip a time.
    size_t row = 0;
    for (uint32_t s = 0; s < offsets->count && row < size_t(height); ++s) {
      const double offset = number(273, s, -1);
      const double count = double(tiff.GetStripByteCount(0, s, false));
      if (offset < 0 || offset + count > double(length)) return false;
      const size_t rows = std::min(size_t(rowsPerStrip > 0 ? rowsPerStrip : height), size_t(height) - row);
      // Each strip is coded independently in Group 4, so each gets a fresh decoder limited to its
      // own bytes.
      MemoryBiDecode decoder(bytes + size_t(offset), size_t(count));
      if (decoder.DecodeT6(width, long(rows), raw.data() + row * rowBytes, long(rowBytes)) != 0) return false;
      row += rows;
    }
  }
  Allocate(width, height, depth);
  const bool whiteIsZero = photometric == 0;
  if (depth == 1 && compression == 4) {
    // The decoder's set bit is black.
    Info()->bmiColors[0] = {255, 255, 255, 0};
    Info()->bmiColors[1] = {0, 0, 0, 0};
  } else if (whiteIsZero && depth <= 8) {
    const int colours = 1 << depth;
    for (int i = 0; i < colours; ++i) {
      // Inverts the grey ramp, so index 0 is white; at 8 bits index 10 becomes 245.
      const BYTE v = BYTE(255 - (depth == 1 ? i * 255 : i));
      Info()->bmiColors[i] = {v, v, v, 0};
    }
  }
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = raw.data() + size_t(y) * rowBytes;
    uint8_t* dst = Row(y);
    if (depth == 24) {
      for (int x = 0; x < width; ++x) {
        // TIFF stores red first and the bitmap blue first, so the outer two bytes change places.
        dst[x * 3] = src[x * 3 + 2];
        dst[x * 3 + 1] = src[x * 3 + 1];
        dst[x * 3 + 2] = src[x * 3];
      }
    } else {
      std::memcpy(dst, src, rowBytes);
    }
  }
  return true;
}
