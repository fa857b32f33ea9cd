// A bitmap font: one picture holding the glyphs in a grid of equal cells, cell (code - 32) for a
// character code, painted into page images of 1 bit, 8-bit grey or 8-bit colour.
#pragma once
#include <windows.h>

#include <cstdint>
#include <vector>

#include "image.h"

struct tagBMPFONTINFO {
  uint32_t cbSize;  // 36
  int32_t nFontWidth;
  int32_t nFontHeight;
  int32_t nPitchX;
  int32_t nPitchY;
  int32_t nOffsetX;
  int32_t nOffsetY;
  int32_t nDeg;  // the glyphs' turn, clockwise
  uint32_t dwRop;  // SRCPAINT (OR), SRCAND (AND), anything else a copy
};

class CQelBmpFont {
 public:
  virtual ~CQelBmpFont() = default;

  // From a bitmap resource of `module` (1 bit per pixel) or from a BMP file; null on failure.
  static CQelBmpFont* Create(HMODULE module, int id, const tagBMPFONTINFO& info);
  static CQelBmpFont* CreateFromFile(const char* path, const tagBMPFONTINFO& info);

  // Draws `text` with its top-left pixel at (x, y); 1, or 0 for an image it cannot draw into.
  int PaintString(CImage& image, int32_t x, int32_t y, const char* text);
  // The box of the last painted string.
  int32_t Left() const { return m_box[0]; }
  int32_t Top() const { return m_box[1]; }
  int32_t Right() const { return m_box[2]; }
  int32_t Bottom() const { return m_box[3]; }

 private:
  CQelBmpFont() = default;
  // Takes the glyph picture (one byte a pixel, 1 ink), checks its size and turns every glyph.
  static CQelBmpFont* Build(int32_t width, int32_t height, std::vector<uint8_t> ink, const tagBMPFONTINFO& info);
  bool RotateGlyphs(int32_t degrees);
  bool DrawGlyph(CImage& image, int kind, int32_t x, int32_t y, uint8_t code);

  std::vector<uint8_t> m_ink;
  int32_t m_width = 0, m_height = 0;
  int32_t m_fontWidth = 0, m_fontHeight = 0, m_pitchX = 0, m_pitchY = 0, m_offsetX = 0, m_offsetY = 0;
  int32_t m_perRow = 0;
  uint32_t m_rop = 0;
  int32_t m_box[4] = {0, 0, 0, 0};
};
