// The BMP file layout (14-byte file header, info header, palette, bottom-up rows padded to 4
// bytes) and the checks that every BMP reader of the library applies before it reads pixels.
#pragma once
#include <cstdint>

namespace kt_bmp {

const uint32_t kFileHeaderSize = 14;
const uint32_t kInfoHeaderSize = 40;
const uint32_t kHeadersSize = kFileHeaderSize + kInfoHeaderSize;  // 54

struct FileHeader {
  uint16_t bfType;  // "BM"
  uint32_t bfSize;
  uint16_t bfReserved1;
  uint16_t bfReserved2;
  uint32_t bfOffBits;
};

struct InfoHeader {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};

const uint16_t kSignature = 0x4D42;  // "BM" as a little-endian word

void DecodeFileHeader(const uint8_t* p, FileHeader* h);
void DecodeInfoHeader(const uint8_t* p, InfoHeader* h);
void EncodeFileHeader(const FileHeader& h, uint8_t* p);
void EncodeInfoHeader(const InfoHeader& h, uint8_t* p);

// What a reader may rely on once the headers passed CheckLayout.
struct Layout {
  uint32_t paletteOffset;   // where the palette starts (behind the info header)
  uint32_t paletteEntries;  // biClrUsed, or 2, 16, 256 for 1, 4, 8 bits when it is 0
  uint32_t rowBytes;        // (bits x width + 31) / 32 x 4
  uint32_t dataBytes;       // rowBytes x height
};

// Refuses (false) a file that this library cannot read or whose header does not agree with the
// file's real length: no "BM"; an info header shorter than 40 bytes (or other than 40 when
// `exactInfo40`); compression; bit counts other than 1, 4, 8, 24; a width or height that is not
// positive (top-down rows included); more palette entries than the bit count can index (256 for
// 24 bits); a palette that runs into the pixel data; pixel data that ends beyond the file.
bool CheckLayout(const FileHeader& fh, const InfoHeader& ih, uint64_t fileLength, bool exactInfo40, Layout* out);

// Resolution conversions, rounded to the nearest integer (halves up): 200 dpi is 7874 pixels
// per metre and back.
int32_t DpiToPelsPerMeter(int32_t dpi);
int32_t PelsPerMeterToDpi(int32_t pelsPerMeter);

}  // namespace kt_bmp
