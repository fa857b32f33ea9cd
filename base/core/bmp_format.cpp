/*
 * Converts the two BMP headers between file bytes and structs, decides whether they describe a
 * readable file, and converts resolutions. A reader decodes both headers, passes them with the
 * real file length to CheckLayout, and may then use the offsets and sizes in Layout. Fields are
 * moved one by one at fixed little-endian offsets, because the structs may contain padding and
 * cannot be copied as a block.
 */
#include "bmp_format.h"

namespace kt_bmp {
namespace {

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// floor(a / b) for b > 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

void DecodeFileHeader(const uint8_t* p, FileHeader* h) {
  h->bfType = U16(p);
  h->bfSize = U32(p + 2);
  h->bfReserved1 = U16(p + 6);
  h->bfReserved2 = U16(p + 8);
  h->bfOffBits = U32(p + 10);
}

// Reads 40 bytes whatever biSize says, so p must hold that many; the extra fields of a longer
// header are passed over.
void DecodeInfoHeader(const uint8_t* p, InfoHeader* h) {
  h->biSize = U32(p);
  h->biWidth = static_cast<int32_t>(U32(p + 4));
  h->biHeight = static_cast<int32_t>(U32(p + 8));
  h->biPlanes = U16(p + 12);
  h->biBitCount = U16(p + 14);
  h->biCompression = U32(p + 16);
  h->biSizeImage = U32(p + 20);
  h->biXPelsPerMeter = static_cast<int32_t>(U32(p + 24));
  h->biYPelsPerMeter = static_cast<int32_t>(U32(p + 28));
  h->biClrUsed = U32(p + 32);
  h->biClrImportant = U32(p + 36);
}

void EncodeFileHeader(const FileHeader& h, uint8_t* p) {
  Put16(p, h.bfType);
  Put32(p + 2, h.bfSize);
  Put16(p + 6, h.bfReserved1);
  Put16(p + 8, h.bfReserved2);
  Put32(p + 10, h.bfOffBits);
}

void EncodeInfoHeader(const InfoHeader& h, uint8_t* p) {
  Put32(p, h.biSize);
  Put32(p + 4, static_cast<uint32_t>(h.biWidth));
  Put32(p + 8, static_cast<uint32_t>(h.biHeight));
  Put16(p + 12, h.biPlanes);
  Put16(p + 14, h.biBitCount);
  Put32(p + 16, h.biCompression);
  Put32(p + 20, h.biSizeImage);
  Put32(p + 24, static_cast<uint32_t>(h.biXPelsPerMeter));
  Put32(p + 28, static_cast<uint32_t>(h.biYPelsPerMeter));
  Put32(p + 32, h.biClrUsed);
  Put32(p + 36, h.biClrImportant);
}

bool CheckLayout(const FileHeader& fh, const InfoHeader& ih, uint64_t fileLength, bool exactInfo40, Layout* out) {
  if (fh.bfType != kSignature) return false;
  if (ih.biSize < kInfoHeaderSize || (exactInfo40 && ih.biSize != kInfoHeaderSize)) return false;
  if (ih.biCompression != 0) return false;
  const uint32_t bits = ih.biBitCount;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return false;
  if (ih.biWidth <= 0 || ih.biHeight <= 0) return false;

  uint32_t maxEntries = bits <= 8 ? (1u << bits) : 256u;
  uint32_t entries = ih.biClrUsed ? ih.biClrUsed : (bits <= 8 ? (1u << bits) : 0u);
  if (entries > maxEntries) return false;

  // The palette starts behind biSize bytes, not always at 54. An 8-bit file with a 40-byte header
  // and biClrUsed 0 needs a bfOffBits of at least 54 + 4 * 256 = 1078.
  uint64_t paletteOffset = kFileHeaderSize + static_cast<uint64_t>(ih.biSize);
  uint64_t paletteEnd = paletteOffset + 4ull * entries;
  if (paletteEnd > fh.bfOffBits) return false;

  // Rounds up to whole 32-bit words: 33 pixels of 1 bit take 64 / 32 * 4 = 8 bytes. The product
  // with the height fits 64 bits, since width and height are below 2^31 and bits is at most 24.
  uint64_t rowBytes = (static_cast<uint64_t>(bits) * static_cast<uint64_t>(ih.biWidth) + 31) / 32 * 4;
  uint64_t dataBytes = rowBytes * static_cast<uint64_t>(ih.biHeight);
  if (rowBytes > 0x7FFFFFFFull || dataBytes > 0x7FFFFFFFull) return false;
  if (static_cast<uint64_t>(fh.bfOffBits) + dataBytes > fileLength) return false;

  // Written only after the checks have passed; out may be null when just the verdict matters.
  if (out) {
    out->paletteOffset = static_cast<uint32_t>(paletteOffset);
    out->paletteEntries = entries;
    out->rowBytes = static_cast<uint32_t>(rowBytes);
    out->dataBytes = static_cast<uint32_t>(dataBytes);
  }
  return true;
}

// Adding half the divisor before the floor rounds to nearest: 200 gives 2000127 / 254 = 7874.
int32_t DpiToPelsPerMeter(int32_t dpi) {
  // dpi x 1000 / 25.4 = dpi x 5000 / 127
  return static_cast<int32_t>(FloorDiv(2 * 5000 * static_cast<int64_t>(dpi) + 127, 254));
}

// A half goes up: 2500 is 63.5 dpi and gives 640000 / 10000 = 64. FloorDiv keeps this rule for
// negative values, where plain division would truncate toward zero.
int32_t PelsPerMeterToDpi(int32_t pelsPerMeter) {
  // ppm x 25.4 / 1000 = ppm x 127 / 5000
  return static_cast<int32_t>(FloorDiv(2 * 127 * static_cast<int64_t>(pelsPerMeter) + 5000, 10000));
}

}  // namespace kt_bmp
