// The image object: the image record plus the pixel block it points to.
//
// Layout: line y starts at lpImage + y x stride, where stride is lSync in pixel order and
// lSpp x lSync in line order (each line holds its lSpp planes of lSync bytes, R plane first).
// Every create operation allocates stride x height bytes. With the min-is-white flag clear
// (the normal form) sample value 0 is black.
#pragma once
#include <cstdint>

#include "buffer.h"
#include "qel_image_info.h"

class CImage : public tagQELIMAGEINFO2 {
 public:
  CImage();
  // Describes the memory of a 52- or 68-byte record (cbSize says which) without owning it.
  explicit CImage(const tagQELIMAGEINFO* record);
  virtual ~CImage();
  CImage(const CImage&) = delete;
  CImage& operator=(const CImage&) = delete;

  // Creation and ownership. Every create releases the old pixels and resets the record first.
  int CreateEx(int32_t width, int32_t bytesPerLine, int32_t height, int32_t bitsPerSample, int32_t samplesPerPixel,
               uint32_t order);
  int Create(int32_t width, int32_t height, int32_t bitsPerPixel);
  int CreateSamples(int32_t width, int32_t height, int32_t bitsPerSample, int32_t samplesPerPixel);
  int CreateTargetImage(CImage& target, int32_t width, int32_t bytesPerLine, int32_t height, int32_t bitsPerSample,
                        int32_t samplesPerPixel, uint32_t order) const;
  int CreateLike(const CImage& other);
  int CopyFrom(const CImage& other);
  void Clear();
  int TakeOver(CImage& other);
  int AttachBuffer(CBuffer& buffer);
  int DetachBuffer(CBuffer& buffer);
  // The live image whose pixel block starts at `data`, or null.
  static CImage* FromImageData(const void* data);

  int SetLineCount(int32_t height);
  int SetBytesPerLine(int32_t bytes);
  int SetDataSize(uint32_t bytes);
  void SetWidth(int32_t pixels) { lWidth = pixels; }
  void SetResolution(int32_t x, int32_t y = -1);
  void SetMinIsWhite(int flag) { m_minIsWhite = flag; }
  int GetMinIsWhite() const { return m_minIsWhite; }
  void CopyAttributesTo(CImage& other) const;

  int32_t GetLineStride() const;
  uint8_t* GetLinePointer(int32_t y) const;
  uint8_t* GetPixelAddress(int32_t xBytes, int32_t y) const;
  int IsEqual(const CImage& other) const;
  // True when the record describes whole lines inside its data: data present, a known order,
  // lSync long enough for the width, and stride x height within tImageSize. Every pixel
  // operation checks this first.
  bool HasLines() const;

  void* GetImage() const { return lpImage; }
  int32_t GetWidth() const { return lWidth; }
  int32_t GetHeight() const { return lHeight; }
  int32_t GetSync() const { return lSync; }
  uint32_t GetImageSize() const { return tImageSize; }
  int32_t GetBitsPerSample() const { return lBps; }
  int32_t GetSamplesPerPixel() const { return lSpp; }
  uint32_t GetOrder() const { return dwRGBOrder; }
  int32_t GetXResolution() const { return lXResolution; }
  int32_t GetYResolution() const { return lYResolution; }

  // Pixel operations: 1 on success; 0 (and the image unchanged) for an image they do not handle
  // or when memory runs out.
  int Invert();
  int FillBlack();
  int FillWhite();
  int SetLineAlignment(int32_t alignment, int32_t dropPixels = 0);
  int PackLines(int32_t dropPixels = 0);
  int DeleteLines(int32_t first, int32_t count);
  int ShiftVertical(int32_t lines);
  int ShiftHorizontal(int32_t pixels);
  int MirrorHorizontal();
  int FlipVertical();
  int Transpose();
  int TransposeAnti();
  int Rotate90();
  int Rotate270();
  int Rotate180();
  int Rotate(int32_t angle);
  int ColorToGray();
  int ConvertTo8Bit();
  int ConvertTo1Bit();
  int Paste(const CImage& source, int32_t x, int32_t y);
  int AndMask(const CImage& mask);
  int OrImage(const CImage& other);
  int XorImage(const CImage& other);
  int32_t CountBlack() const;  // -1 for an image that is not 1-bit
  int ExtractPlane(CImage& target, int32_t plane) const;
  int PutPlane(const CImage& source, int32_t plane);
  int GetLine(int32_t y, CBuffer& line) const;
  int GetColumn(int32_t x, CBuffer& column) const;
  int DrawVerticalLine(int32_t x, int32_t y, int32_t count, uint32_t value);
  int DrawHorizontalLine(int32_t x, int32_t y, int32_t count, uint32_t value);
  int SetPixel1(int32_t x, int32_t y, int set);
  int Extract1Bit(CImage& target, int32_t x, int32_t y) const;
  int AppendImage(const CImage& other);
  int CopyRegion(CImage& target, int32_t x, int32_t y) const;

  // BMP files: 1, 4, 8 and 24 bits, 40-byte info header, bottom-up rows. A loaded image is in
  // pixel order and in the normal form (a 1-bit file whose palette starts with white is inverted).
  int LoadBmp(const char* path);
  int SaveBmp(const char* path) const;

 protected:
  void ResetRecord();
  bool OwnsData() const;
  bool OwnsDataOrEmpty() const;
  int32_t BitsPerLinePixel() const;  // bits of one pixel within one (plane) line
  int32_t Planes() const;            // plane lines per line: lSpp in line order, else 1
  void TakeResult(CImage& result);
  int Realign(uint32_t newSync, int32_t dropPixels);
  int QuarterTurn(bool flipX, bool flipY);
  int CopyRect(const CImage& src, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h);
  int CombineLines(const CImage& other, int op);

 private:
  CBuffer m_buffer;
  int32_t m_minIsWhite;
};
