// Uncompressed BMP and TIFF files of test scans and captured lines.
#pragma once
#include <cstddef>
#include <cstdint>

// Writes 1-, 8- or 24-bit rows (24-bit in blue, green, red order) as a bottom-up BMP file.
// 0, or -1 when the bit count is not supported or the file cannot be written whole (no file is
// left then).
int WriteBmpFile(const char* path, const void* data, int width, int height, int dpi,
                 int bitsPerPixel, int stride);

// Writes rows of 16-bit samples (12 significant bits) as a TIFF file of 8, 16, 24 or 48 bits per
// pixel; 8 and 24 bits keep the top 8 of the 12 bits. 0, or -1 as for WriteBmpFile.
int WriteTiffFile(const char* path, const void* data, int width, int height, int stride, int dpi,
                  int bitsPerPixel);

// For 8 and 24 bits per pixel: each little-endian 16-bit source sample shifted right by
// (significantBits - 8) becomes one target byte. Other depths leave the target unchanged.
void Convert16BitTo8Bit(uint8_t* target, const void* source, size_t samples, int bitsPerPixel,
                        int significantBits);
