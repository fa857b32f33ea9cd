// Helpers of the TIFF and JPEG tests: test pictures, files, PNM files for the host tools.
#pragma once
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "image.h"
#include "host_tools.h"
#include "text_convert.h"

namespace tifftest {

using Bytes = std::vector<uint8_t>;

using kt_test::Narrow;
inline std::string Host(const std::string& windowsPath) { return kt_test::UnixPath(kt_test::Widen(windowsPath)); }
// A host path in single quotes for a shell command.
inline std::string Q(const std::string& windowsPath) { return "'" + Host(windowsPath) + "'"; }

inline Bytes ReadFileBytes(const std::string& path) {
  Bytes b;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return b;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
  std::fclose(f);
  return b;
}

inline bool WriteFileBytes(const std::string& path, const Bytes& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

inline bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A page of pixels with its own line length: 1-bit (set bit black), 4-bit, 8-bit grey or 24-bit
// R,G,B.
struct Picture {
  int32_t width = 0, length = 0, bits = 8, samples = 1, lineBytes = 0;
  Bytes data;
  uint8_t* Line(int32_t y) { return data.data() + size_t(y) * size_t(lineBytes); }
  const uint8_t* Line(int32_t y) const { return data.data() + size_t(y) * size_t(lineBytes); }
  int32_t PackedBytes() const { return (width * bits * samples + 7) / 8; }
};

// Line length padded to 4 bytes, as the image object makes it.
// The pixels of an image, line by line as it holds them.
inline Picture FromImage(const CImage& im) {
  Picture p;
  p.width = im.GetWidth();
  p.length = im.GetHeight();
  p.bits = im.GetBitsPerSample();
  p.samples = im.GetSamplesPerPixel();
  p.lineBytes = im.GetLineStride();
  const uint8_t* d = static_cast<const uint8_t*>(im.GetImage());
  p.data.assign(d, d + size_t(p.lineBytes) * p.length);
  return p;
}

inline Picture MakePicture(int32_t width, int32_t length, int32_t bits, int32_t samples, unsigned seed = 1) {
  Picture p;
  p.width = width;
  p.length = length;
  p.bits = bits;
  p.samples = samples;
  p.lineBytes = (width * bits * samples + 31) / 32 * 4;
  p.data.assign(size_t(p.lineBytes) * length, 0);
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < length; ++y) {
    uint8_t* line = p.Line(y);
    if (bits == 1) {
      // Text-like: strokes and blocks.
      for (int32_t x = 0; x < width; ++x) {
        bool black = ((x / 3 + y / 5) % 7 == 0) || (rng() % 50 == 0) || (y % 40 < 3 && x % 200 < 150);
        if (black) line[x >> 3] |= uint8_t(0x80 >> (x & 7));
      }
    } else if (bits == 4) {
      for (int32_t x = 0; x < width; ++x) line[x >> 1] |= uint8_t(((x + y) & 15) << ((x & 1) ? 0 : 4));
    } else if (samples == 1) {
      for (int32_t x = 0; x < width; ++x)
        line[x] = uint8_t(x * 200 / std::max(1, width - 1) + y * 55 / std::max(1, length - 1));
    } else {
      for (int32_t x = 0; x < width; ++x) {
        line[3 * x] = uint8_t(x * 255 / std::max(1, width - 1));        // R
        line[3 * x + 1] = uint8_t(y * 255 / std::max(1, length - 1));   // G
        line[3 * x + 2] = uint8_t(255 - x * 255 / std::max(1, width - 1));  // B
      }
    }
  }
  return p;
}

// PBM (P4, 1 black), PGM (P5) and PPM (P6) of a picture, and back.
inline Bytes ToPnm(const Picture& p) {
  std::string head = std::string(p.bits == 1 ? "P4" : p.samples == 1 ? "P5" : "P6") + "\n" +
                     std::to_string(p.width) + " " + std::to_string(p.length) + "\n" + (p.bits == 1 ? "" : "255\n");
  Bytes out(head.begin(), head.end());
  for (int32_t y = 0; y < p.length; ++y) out.insert(out.end(), p.Line(y), p.Line(y) + p.PackedBytes());
  return out;
}

inline bool FromPnm(const Bytes& data, Picture& p) {
  if (data.size() < 3 || data[0] != 'P' || data[1] < '4' || data[1] > '6') return false;
  const int kind = data[1] - '0';
  size_t pos = 2;
  int fields[3] = {0, 0, 255};
  for (int i = 0; i < (kind == 4 ? 2 : 3); ++i) {
    while (pos < data.size() && (isspace(data[pos]) || data[pos] == '#')) {
      if (data[pos] == '#') {
        while (pos < data.size() && data[pos] != '\n') ++pos;
      } else {
        ++pos;
      }
    }
    fields[i] = 0;
    while (pos < data.size() && isdigit(data[pos])) fields[i] = fields[i] * 10 + (data[pos++] - '0');
  }
  ++pos;
  if (fields[2] != 255) return false;
  p.width = fields[0];
  p.length = fields[1];
  p.bits = kind == 4 ? 1 : 8;
  p.samples = kind == 6 ? 3 : 1;
  p.lineBytes = p.PackedBytes();
  size_t size = size_t(p.lineBytes) * p.length;
  if (data.size() < pos + size) return false;
  p.data.assign(data.begin() + long(pos), data.begin() + long(pos + size));
  return true;
}

// Same geometry and the same pixels over the packed bytes of each line (padding bits of a
// 1-bit line's last byte ignored); for 8-bit data within `tolerance`.
inline ::testing::AssertionResult SamePixels(const Picture& a, const Picture& b, int tolerance = 0) {
  if (a.width != b.width || a.length != b.length || a.bits != b.bits || a.samples != b.samples) {
    return ::testing::AssertionFailure() << "geometry " << a.width << "x" << a.length << "x" << a.bits << "x"
                                         << a.samples << " vs " << b.width << "x" << b.length << "x" << b.bits << "x"
                                         << b.samples;
  }
  int32_t n = a.PackedBytes();
  for (int32_t y = 0; y < a.length; ++y) {
    for (int32_t i = 0; i < n; ++i) {
      int va = a.Line(y)[i], vb = b.Line(y)[i];
      if (a.bits == 1 && i == n - 1 && (a.width & 7)) {
        int mask = 0xFF << (8 - (a.width & 7)) & 0xFF;
        va &= mask;
        vb &= mask;
      }
      if (std::abs(va - vb) > tolerance)
        return ::testing::AssertionFailure() << "line " << y << " byte " << i << ": " << va << " vs " << vb;
    }
  }
  return ::testing::AssertionSuccess();
}

// A folder of its own for one test, removed with this object.
class TempFolder {
 public:
  explicit TempFolder(const wchar_t* tag) : m_path(Narrow(kt_test::MakeTempDir(tag))) {}
  ~TempFolder() { kt_test::RunHost("rm -rf " + Q(m_path)); }
  std::string operator()(const std::string& name) const { return m_path + "\\" + name; }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

// Runs a host command; on failure the test fails with the command's output.
inline ::testing::AssertionResult Host0(const std::string& command, std::string* output = nullptr) {
  std::string out;
  int rc = kt_test::RunHost(command, &out);
  if (output) *output = out;
  if (rc == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "`" << command << "` exited " << rc << ":\n" << out;
}

// The tag numbers of each directory tiffdump lists, in the order listed.
inline std::vector<std::vector<int>> DumpedTags(const std::string& dump) {
  std::vector<std::vector<int>> dirs;
  size_t pos = 0;
  while (pos < dump.size()) {
    size_t end = dump.find('\n', pos);
    if (end == std::string::npos) end = dump.size();
    std::string line = dump.substr(pos, end - pos);
    pos = end + 1;
    if (line.rfind("Directory ", 0) == 0) {
      dirs.emplace_back();
      continue;
    }
    size_t open = line.find(" (");
    if (dirs.empty() || open == std::string::npos || line.find(") ", open) == std::string::npos) continue;
    // "Name (254) ..." for known tags, "14488 (0x3898) ..." for others.
    dirs.back().push_back(isdigit(static_cast<unsigned char>(line[0])) ? std::atoi(line.c_str())
                                                                        : std::atoi(line.c_str() + open + 2));
  }
  return dirs;
}

}  // namespace tifftest
