// The inputs of a code-line read as the driver processes hold them, made from the emulator's
// cheques: the front image, the waveform's three planes and the margin record.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "qel_cdb_data.h"
#include "qel_image_raster.h"
#include "qel_raster.h"
#include "micr_samples.h"

namespace mocr_support {

// The front side at `dpi`, 24-bit colour in pixel order.
inline bool FrontImage(const kt_emu::DocumentSpec& doc, int dpi, vsl::CQelImageRaster& out) {
  const kt_emu::Raster r = kt_emu::RenderSide(doc, kt_emu::Side::Front, dpi, dpi);
  if (!out.Create(r.width, r.height, 24, PIXEL_ORDER)) return false;
  const QELIMAGEINFO& i = out.GetInfo();
  for (int y = 0; y < r.height; ++y)
    std::memcpy(static_cast<uint8_t*>(i.lpImage) + static_cast<size_t>(y) * i.lSync, r.Row(y), static_cast<size_t>(r.width) * 3);
  out.SetXResolution(dpi);
  out.SetYResolution(dpi);
  return true;
}

inline bool Bytes(const std::vector<uint8_t>& bytes, vsl::rst::CQelRaster& out) {
  if (!out.SetSize(bytes.size())) return false;
  if (!bytes.empty()) std::memcpy(out.GetPtr(), bytes.data(), bytes.size());
  return true;
}

// The margin record (left, top, right, bottom; big-endian, in the measurement unit).
inline void Margins(vsl::CQelReadData& out, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  uint8_t page[16];
  const int32_t v[4] = {left, top, right, bottom};
  for (int i = 0; i < 4; ++i)
    for (int b = 0; b < 4; ++b) page[4 * i + b] = static_cast<uint8_t>(uint32_t(v[i]) >> (24 - 8 * b));
  out.SetData(page, sizeof page);
}

// The code line of the driver's MICR record (long form): its flag, then L characters from byte 5.
inline std::string RecordText(const std::vector<uint8_t>& record, size_t at = 5) {
  return record[0] ? std::string(record.begin() + static_cast<std::ptrdiff_t>(at),
                                 record.begin() + static_cast<std::ptrdiff_t>(at + record[4]))
                   : std::string();
}

}  // namespace mocr_support
