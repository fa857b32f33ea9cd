// The program's image: decoded from the bytes of a JPEG, TIFF (uncompressed or Group 4), GIF or BMP
// file into a device-independent bitmap, and drawn stretched into a rectangle.
#pragma once
#include <windows.h>

#include <cstdint>
#include <vector>

class FlexImage {
 public:
  enum Format { Auto = -1, Tiff = 0, Jpeg = 1, Gif = 2, Bmp = 3 };
  // Replaces the image; false (and no image) when the bytes are not an image of that format.
  bool Decode(const uint8_t* bytes, size_t length, int format);
  void Clear();
  bool IsValid() const { return m_width > 0; }
  int Width() const { return m_width; }
  int Height() const { return m_height; }
  // The pixel as 0x00RRGGBB.
  uint32_t Pixel(int x, int y) const;
  void Draw(HDC dc, int x, int y, int width, int height) const;

 private:
  bool DecodeJpeg(const uint8_t* bytes, size_t length);
  bool DecodeBmp(const uint8_t* bytes, size_t length);
  bool DecodeGif(const uint8_t* bytes, size_t length);
  bool DecodeTiff(const uint8_t* bytes, size_t length);
  // A bitmap of the size and depth (1, 8 or 24 bits), rows bottom-up padded to 4 bytes; the
  // palette for 1 and 8 bits is grey unless set afterwards.
  void Allocate(int width, int height, int bits);
  uint8_t* Row(int y) { return m_bits.data() + size_t(m_height - 1 - y) * m_stride; }
  const uint8_t* Row(int y) const { return m_bits.data() + size_t(m_height - 1 - y) * m_stride; }
  BITMAPINFO* Info() { return reinterpret_cast<BITMAPINFO*>(m_info.data()); }

  int m_width = 0, m_height = 0, m_bitsPerPixel = 0;
  size_t m_stride = 0;
  std::vector<uint8_t> m_info;
  std::vector<uint8_t> m_bits;
};
