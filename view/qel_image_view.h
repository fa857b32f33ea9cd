// The view object of QelOwView: a child window of class "VdxView" showing the last page drawn.
#pragma once
#include <windows.h>

#include <cstdint>
#include <vector>

#include "qel_view.h"
#include "view_scale.h"

// Registers and unregisters the window class "VdxView" with the given instance (the library's
// at attach and detach).
BOOL RegisterViewClass(HINSTANCE instance);
void UnregisterViewClass(HINSTANCE instance);

class CQelImageView final : public CQelView {
 public:
  CQelImageView();
  void Delete() override { delete this; }
  int Create(HWND parent) override;
  int Close() override;
  int Display(const QELIMAGEINFO* image) override;
  int Refresh() override;
  virtual LRESULT OnCommand(WPARAM, LPARAM) { return 0; }
  virtual void OnPaint();
  virtual void OnSize(WPARAM, LPARAM) {}

  HWND GetWindow() const { return m_hWnd; }
  // The header of the last drawing (biSize 0 before the first) and the display rectangle.
  const BITMAPINFOHEADER& GetDisplayHeader() const { return m_header.bmiHeader; }
  const RECT& GetDisplayRect() const { return m_rect; }
  const std::vector<uint8_t>& GetDisplayBits() const { return m_bits; }

  LRESULT WindowProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

 protected:
  ~CQelImageView();

 private:
  // Checks that the record describes an image the view can draw; raises 1000 when not.
  static void CheckImage(const QELIMAGEINFO& image);

  HWND m_hWnd;
  // The display image: bottom row first, rows padded to 4 bytes, 8 or 24 bits per pixel.
  std::vector<uint8_t> m_bits;
  struct {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[256];
  } m_header;
  HDC m_memDC;
  HBITMAP m_bitmap;
  HGDIOBJ m_oldBitmap;
  RECT m_rect;
  // Work kept between pages: the source rows at 8 bits and the resampling arrays.
  std::vector<uint8_t> m_source;
  std::vector<ptrdiff_t> m_rowOffsets;
  ScaleWork m_work;
};
