/*
 * Writes images from memory as BMP or uncompressed TIFF files. Each writer checks its arguments,
 * builds the header in memory, then sends header and rows through OutFile, which holds back errors
 * until Commit. Both give 0 on success and -1 otherwise, and a file that could not be completed is
 * removed.
 */
#include "image_writers.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Low byte first; higher bits are dropped, which Put32 relies on for its lower half.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

// A file being written: removed again unless Commit succeeds.
class OutFile {
 public:
  // Only the pointer is kept, so the path must outlive the object. A null path counts as not open.
  explicit OutFile(const char* path) : m_path(path), m_file(path ? std::fopen(path, "wb") : nullptr) {}
  ~OutFile() {
    if (m_file) {
      std::fclose(m_file);
      std::remove(m_path);
    }
  }
  bool IsOpen() const { return m_file != nullptr; }
  // After the first failure later writes do nothing, so callers need not check each row.
  void Write(const void* data, size_t size) {
    if (m_ok && size && std::fwrite(data, 1, size, m_file) != size) m_ok = false;
  }
  int Commit() {
    // Closing flushes buffered data, so a failed close means a failed file too.
    const bool closed = std::fclose(m_file) == 0;
    m_file = nullptr;
    if (m_ok && closed) return 0;
    std::remove(m_path);
    return -1;
  }

 private:
  const char* m_path;
  std::FILE* m_file;
  bool m_ok = true;
};

}  // namespace

int WriteBmpFile(const char* path, const void* data, int width, int height, int dpi,
                 int bitsPerPixel, int stride) {
  if (bitsPerPixel != 1 && bitsPerPixel != 8 && bitsPerPixel != 24) return -1;
  if (!data || width <= 0 || height < 0) return -1;
  size_t rowBytes = 0, dataBytes = 0;
  uint32_t offset = 0, colours = 0;
  switch (bitsPerPixel) {
    // Rows are padded to 4 bytes: 10 pixels of 1 bit take 2 bytes, stored as 4. The offset is 14 +
    // 40 header bytes plus 4 for each palette colour: 54 + 2 * 4 = 62, 54 + 256 * 4 = 1078.
    case 1: dataBytes = (size_t(width) + 7) / 8; rowBytes = (dataBytes + 3) / 4 * 4; offset = 62; colours = 2; break;
    case 8: dataBytes = size_t(width); rowBytes = (dataBytes + 3) / 4 * 4; offset = 1078; colours = 256; break;
    default: dataBytes = size_t(width) * 3; rowBytes = (dataBytes + 3) / 4 * 4; offset = 54; break;
  }
  std::vector<uint8_t> header(offset, 0);
  uint8_t* h = header.data();
  h[0] = 'B';
  h[1] = 'M';
  Put32(h + 2, uint32_t(rowBytes * size_t(height) + offset));
  Put32(h + 10, offset);
  uint8_t* info = h + 14;
  Put32(info, 40);
  Put32(info + 4, uint32_t(width));
  Put32(info + 8, uint32_t(height));
  Put16(info + 12, 1);
  Put16(info + 14, uint32_t(bitsPerPixel));
  // Dots per inch to pixels per metre: 300 gives 3000000 / 254 = 11811.
  const uint32_t ppm = uint32_t(dpi) * 10000 / 254;
  Put32(info + 24, ppm);
  Put32(info + 28, ppm);
  Put32(info + 32, colours);
  uint8_t* palette = info + 40;
  if (bitsPerPixel == 1) {
    // Entry 0 stays black and entry 1 becomes white.
    std::memset(palette + 4, 255, 3);
  } else if (bitsPerPixel == 8) {
    for (int i = 0; i < 256; ++i) std::memset(palette + 4 * i, i, 3);
  }

  // Only the first dataBytes are overwritten for each row, so the padding stays 0.
  std::vector<uint8_t> row(rowBytes, 0);
  OutFile file(path);
  if (!file.IsOpen()) return -1;
  file.Write(header.data(), header.size());
  const uint8_t* pixels = static_cast<const uint8_t*>(data);
  // A positive height in a BMP means the bottom row comes first.
  for (int y = height - 1; y >= 0; --y) {
    const uint8_t* source = pixels + ptrdiff_t(y) * stride;
    if (bitsPerPixel == 1) {
      // Inverted to fit the palette: a set source bit comes out black.
      for (size_t i = 0; i < dataBytes; ++i) row[i] = uint8_t(~source[i]);
    } else {
      std::memcpy(row.data(), source, dataBytes);
    }
    file.Write(row.data(), row.size());
  }
  return file.Commit();
}

// Source samples are 16-bit, low byte first, and `samples` counts channels, not pixels. With 12
// significant bits the shift is 4, so 0x0FFF becomes 0xFF. Other depths leave the target
// untouched.
void Convert16BitTo8Bit(uint8_t* target, const void* source, size_t samples, int bitsPerPixel,
                        int significantBits) {
  if (bitsPerPixel != 8 && bitsPerPixel != 24) return;
  const int shift = significantBits > 8 ? significantBits - 8 : 0;
  const uint8_t* s = static_cast<const uint8_t*>(source);
  for (size_t i = 0; i < samples; ++i) {
    const unsigned v = unsigned(s[2 * i]) | unsigned(s[2 * i + 1]) << 8;
    target[i] = uint8_t(v >> shift);
  }
}

// The source holds 16-bit samples for every depth; 8 and 24 are reduced while writing. The stride
// is in source bytes.
int WriteTiffFile(const char* path, const void* data, int width, int height, int stride, int dpi,
                  int bitsPerPixel) {
  int samplesPerPixel = 0, bitsPerSample = 0;
  switch (bitsPerPixel) {
    case 8: samplesPerPixel = 1; bitsPerSample = 8; break;
    case 16: samplesPerPixel = 1; bitsPerSample = 16; break;
    case 24: samplesPerPixel = 3; bitsPerSample = 8; break;
    case 48: samplesPerPixel = 3; bitsPerSample = 16; break;
    default: return -1;
  }
  if (!data || width <= 0 || height < 0) return -1;
  const size_t samples = size_t(width) * size_t(samplesPerPixel);
  const size_t rowBytes = samples * size_t(bitsPerSample / 8);

  // The header is built fresh from the same layout for every file.
  uint8_t header[256] = {};
  header[0] = 'I';
  header[1] = 'I';
  Put16(header + 2, 42);
  Put32(header + 4, 8);
  // Must equal the number of add calls below, whose tags must ascend. The 12 entries end at 10 +
  // 144 = 154 and the next-directory field at 158, just before the resolution at 160.
  Put16(header + 8, 12);
  uint8_t* entry = header + 10;
  auto add = [&entry](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    Put16(entry, tag);
    Put16(entry + 2, type);
    Put32(entry + 4, count);
    // A single short fills the first two bytes of the value field; three shorts or a rational do
    // not fit, so their value is an offset in the header.
    if (type == 3 && count == 1) {
      Put16(entry + 8, value);
    } else {
      Put32(entry + 8, value);
    }
    entry += 12;
  };
  const uint16_t kShort = 3, kLong = 4, kRational = 5;
  const bool colour = samplesPerPixel == 3;
  add(254, kLong, 1, 0);
  add(256, kLong, 1, uint32_t(width));
  add(257, kLong, 1, uint32_t(height));
  if (colour) {
    add(258, kShort, 3, 224);
    for (int i = 0; i < 3; ++i) Put16(header + 224 + 2 * i, uint32_t(bitsPerSample));
  } else {
    add(258, kShort, 1, uint32_t(bitsPerSample));
  }
  add(259, kShort, 1, 1);
  add(262, kShort, 1, colour ? 2 : 1);
  // The pixels form one strip right after the 256-byte header.
  add(273, kLong, 1, 256);
  add(277, kShort, 1, uint32_t(samplesPerPixel));
  add(279, kLong, 1, uint32_t(rowBytes * size_t(height)));
  add(282, kRational, 1, 160);
  add(283, kRational, 1, 168);
  add(296, kShort, 1, 2);
  Put32(entry, 0);  // no next directory
  Put32(header + 160, uint32_t(dpi));
  Put32(header + 164, 1);
  Put32(header + 168, uint32_t(dpi));
  Put32(header + 172, 1);

  std::vector<uint8_t> row(bitsPerSample == 8 ? rowBytes : 0);
  OutFile file(path);
  if (!file.IsOpen()) return -1;
  file.Write(header, sizeof header);
  const uint8_t* pixels = static_cast<const uint8_t*>(data);
  for (int y = 0; y < height; ++y) {
    const uint8_t* source = pixels + ptrdiff_t(y) * stride;
    if (bitsPerSample == 8) {
      Convert16BitTo8Bit(row.data(), source, samples, bitsPerPixel, 12);
      file.Write(row.data(), row.size());
    } else {
      // Low byte first in memory matches the "II" byte order, so the row needs no conversion.
      file.Write(source, rowBytes);
    }
  }
  return file.Commit();
}
