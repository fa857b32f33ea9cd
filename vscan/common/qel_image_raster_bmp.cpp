// The BMP writer of the layer's debug dumps.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "bmp_format.h"
#include "layer_file.h"
#include "qel_image_raster.h"

namespace vsl {

// Checks the size and geometry, creates the file, then writes headers, palette and rows. The file
// is created before the depth and data checks, so a failure there leaves it empty.
bool CQelImageRaster::SaveBmp(const char* path) {
  if (!path || !*path || GetSize() == 0 || m_info.lWidth <= 0 || m_info.lHeight <= 0) return false;
  int32_t bpp = BitsPerPixel();
  uint32_t palette = bpp == 1 ? 2 : bpp == 8 ? 256 : 0;
  bool known = bpp == 1 || bpp == 8 || bpp == 24;
  // BMP rows are padded to 4 bytes: 101 pixels at 24 bits are 303 bytes, stored as 304.
  int64_t rowBytes = (int64_t(bpp) * m_info.lWidth + 31) / 32 * 4;
  int64_t imageBytes = rowBytes * m_info.lHeight;
  if (imageBytes > INT32_MAX) return false;

  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  char folder[MAX_PATH];
  DWORD n = GetTempPathA(MAX_PATH, folder);
  if (n == 0 || n >= MAX_PATH) return false;
  CQelFile file;
  if (!file.Create((std::string(folder) + name).c_str(), GENERIC_WRITE)) return false;
  if (!known) return false;  // the file stays empty
  const uint8_t* data = Lines(m_info.lHeight);
  if (!data) return false;
  // Every line must hold the pixels the rows are made from.
  int64_t needed = bpp == 24 ? (m_info.dwRGBOrder == LINE_ORDER ? 1 : 3) * int64_t(m_info.lWidth) : 0;
  if (m_info.lSync < needed) return false;

  uint8_t headers[kt_bmp::kHeadersSize];
  // The pixels start after the 14-byte and 40-byte headers and the palette: at 62 for 1 bit, 1078
  // for 8 bits and 54 for 24.
  kt_bmp::FileHeader fh{kt_bmp::kSignature, static_cast<uint32_t>(54 + 4 * palette + imageBytes), 0, 0,
                        54 + 4 * palette};
  // Resolution is stored in pixels per metre: 300 dpi becomes 3000000 / 254 = 11811.
  kt_bmp::InfoHeader ih{40, m_info.lWidth, m_info.lHeight, 1, static_cast<uint16_t>(bpp), 0,
                        static_cast<uint32_t>(imageBytes), m_info.lXResolution * 10000 / 254,
                        m_info.lYResolution * 10000 / 254, palette, palette};
  kt_bmp::EncodeFileHeader(fh, headers);
  kt_bmp::EncodeInfoHeader(ih, headers + kt_bmp::kFileHeaderSize);
  file.Write(headers, sizeof headers);
  if (palette) {
    std::vector<uint8_t> entries(4 * palette);
    for (uint32_t i = 0; i < palette; ++i) {
      // In 1-bit images 0 is white and 1 is black. For 8 bits the index fills all three colour
      // bytes, so 0x80 becomes 0x808080.
      uint32_t colour = bpp == 1 ? (i == 0 ? 0x00FFFFFF : 0) : i * 0x010101;
      std::memcpy(&entries[4 * i], &colour, 4);
    }
    file.Write(entries.data(), static_cast<DWORD>(entries.size()));
  }
  std::vector<uint8_t> row;
  try {
    row.resize(static_cast<size_t>(rowBytes));
  } catch (const std::exception&) {
    return false;
  }
  int64_t stride = LineStride();
  int64_t plane = m_info.lSync;
  bool lineOrder = m_info.dwRGBOrder == LINE_ORDER;
  // A BMP with positive height stores its bottom line first.
  for (int32_t y = m_info.lHeight - 1; y >= 0; --y) {
    const uint8_t* line = data + y * stride;
    std::fill(row.begin(), row.end(), 0);
    if (bpp != 24) {
      // A source line may be longer or shorter than the row; bytes it does not supply stay zero
      // from the fill.
      std::memcpy(row.data(), line, static_cast<size_t>(std::min<int64_t>(m_info.lSync, rowBytes)));
    } else {
      for (int32_t x = 0; x < m_info.lWidth; ++x) {
        uint8_t* out = &row[3 * size_t(x)];
        if (lineOrder) {
          // BMP pixels run blue, green, red, so the third plane goes first.
          out[0] = line[2 * plane + x];
          out[1] = line[plane + x];
          out[2] = line[x];
        } else {
          out[0] = line[3 * x + 2];
          out[1] = line[3 * x + 1];
          out[2] = line[3 * x];
        }
      }
    }
    file.Write(row.data(), static_cast<DWORD>(row.size()));
  }
  return true;
}

}  // namespace vsl
