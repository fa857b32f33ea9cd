// The firmware image as the emulated KT-40/KT-70 keeps it in its flash: at the start of the first
// erase block (0x70000) a header of 16 bytes, then the image's body:
//   0  "KTFW"
//   4  the revision the firmware reports in INQUIRY (4 characters, blank padded)
//   8  the body's length in bytes (big-endian, at most kFirmwareBodyMax)
//   12 the CRC-32 of the body (big-endian; the common reflected polynomial 0xEDB88320)
// After a restart the device runs this firmware only when the header is whole and the body
// matches it; otherwise its loader keeps running. Pure C++, header only: the tests of every
// program that loads firmware make their images with MakeFirmwareImage.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kt_emu {

const uint32_t kFirmwareImageAddress = 0x70000;
const size_t kFirmwareHeaderSize = 16;
const size_t kFirmwareBodyMax = 0x10000 - kFirmwareHeaderSize;  // the image stays in its erase block

inline uint32_t FirmwareCrc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A valid image (header and body) of `revision` (its first 4 characters) holding `body`
// (cut to kFirmwareBodyMax), to be written at kFirmwareImageAddress.
inline std::vector<uint8_t> MakeFirmwareImage(const std::string& revision, std::vector<uint8_t> body) {
  if (body.size() > kFirmwareBodyMax) body.resize(kFirmwareBodyMax);
  std::vector<uint8_t> image(kFirmwareHeaderSize, ' ');
  image[0] = 'K', image[1] = 'T', image[2] = 'F', image[3] = 'W';
  for (size_t i = 0; i < 4 && i < revision.size(); ++i) image[4 + i] = static_cast<uint8_t>(revision[i]);
  const uint32_t length = static_cast<uint32_t>(body.size());
  const uint32_t crc = FirmwareCrc32(body.data(), body.size());
  for (int i = 0; i < 4; ++i) {
    image[8 + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
    image[12 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  }
  image.insert(image.end(), body.begin(), body.end());
  return image;
}

// A body of `size` bytes that differs from revision to revision (for test images).
inline std::vector<uint8_t> FirmwareTestBody(const std::string& revision, size_t size) {
  std::vector<uint8_t> body(size);
  uint32_t x = 0x9E3779B9u;
  for (char c : revision) x = (x ^ static_cast<uint8_t>(c)) * 0x01000193u;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    body[i] = static_cast<uint8_t>(x);
  }
  return body;
}

// The revision of the image whose first `size` bytes (from kFirmwareImageAddress) are `block`;
// false when the header is not whole or the body does not match it.
inline bool FirmwareImageRevision(const uint8_t* block, size_t size, std::string& revision) {
  if (size < kFirmwareHeaderSize || block[0] != 'K' || block[1] != 'T' || block[2] != 'F' || block[3] != 'W')
    return false;
  uint32_t length = 0, crc = 0;
  for (int i = 0; i < 4; ++i) {
    length = (length << 8) | block[8 + i];
    crc = (crc << 8) | block[12 + i];
  }
  if (length > kFirmwareBodyMax || length > size - kFirmwareHeaderSize) return false;
  if (FirmwareCrc32(block + kFirmwareHeaderSize, length) != crc) return false;
  revision.assign(reinterpret_cast<const char*>(block + 4), 4);
  return true;
}

}  // namespace kt_emu
