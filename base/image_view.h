// The image-file classes' view of an image (no pixels of its own): the pipeline saves its
// images through it.
#pragma once
#include "image.h"
#include "image_file.h"

// Forwards the abstract CImageBase calls to one CImage, so that an image-file object reads and
// fills that image directly. Nothing is cached: after Create the getters answer from the new
// record. GetLineStep is inherited and works from the forwarded order, line length and sample
// count.
class CVdxImageView : public CImageBase {
 public:
  explicit CVdxImageView(CImage& image) : m_image(image) {}
  int32_t GetWidth() override { return m_image.GetWidth(); }
  int32_t GetLength() override { return m_image.GetHeight(); }
  int32_t GetBytesPerLine() override { return m_image.GetSync(); }
  void* GetBits() override { return m_image.GetImage(); }
  uint32_t GetImageSize() override { return m_image.GetImageSize(); }
  int32_t GetBitsPerSample() override { return m_image.GetBitsPerSample(); }
  int32_t GetSamplesPerPixel() override { return m_image.GetSamplesPerPixel(); }
  uint32_t GetColorOrder() override { return m_image.GetOrder(); }
  int32_t GetXResolution() override { return m_image.GetXResolution(); }
  int32_t GetYResolution() override { return m_image.GetYResolution(); }
  void SetResolution(int32_t x, int32_t y) override { m_image.SetResolution(x, y < 0 ? x : y); }
  void SetMinIsWhite(int flag) override { m_image.SetMinIsWhite(flag); }
  int GetMinIsWhite() override { return m_image.GetMinIsWhite(); }
  int Create(int32_t width, int32_t bytesPerLine, int32_t length, int32_t bps, int32_t spp, uint32_t order) override {
    // CreateEx releases the old pixels first, so a pointer taken from GetBits before this call
    // must not be used after it.
    return m_image.CreateEx(width, bytesPerLine, length, bps, spp, order);
  }

 private:
  // Held by reference and not owned: the image has to outlive the view.
  CImage& m_image;
};
