/*
 * Turns a black and white picture of a glyph grid into a map of one byte a pixel and stamps
 * characters from it into page images. Both loaders check the font record and the picture's size,
 * reduce their source to ink and pass it to Build, which turns each cell once so that painting
 * only has to copy. PaintString settles the pixel format, moves the pen and has DrawGlyph place
 * one cell per character. The box of the painted string stays in the font object, so it has to be
 * read before the next PaintString call.
 */
#include "qel_bmp_font.h"

#include "vdx_log.h"

namespace {

// The width must be positive here because both loaders take a remainder by it and Build divides by
// it. The height is tested by each loader just before its own remainder.
bool GoodRecord(const tagBMPFONTINFO& info) { return info.cbSize == sizeof(tagBMPFONTINFO) && info.nFontWidth > 0; }

}  // namespace

// The caller owns the returned font. The glyphs are copied out of the resource, so nothing in the
// font points back into the module.
CQelBmpFont* CQelBmpFont::Create(HMODULE module, int id, const tagBMPFONTINFO& info) {
  if (!GoodRecord(info)) return nullptr;
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(2));  // RT_BITMAP
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const BITMAPINFOHEADER* header = loaded ? static_cast<const BITMAPINFOHEADER*>(LockResource(loaded)) : nullptr;
  const DWORD size = found ? SizeofResource(module, found) : 0;
  if (!header || size < sizeof(BITMAPINFOHEADER) || header->biSize < sizeof(BITMAPINFOHEADER)) {
    VdxLogLine("CQelBmpFont::Create ResourceOpenError.\n");
    return nullptr;
  }
  // A negative biHeight marks rows stored from the top down; the size is its absolute value, and
  // the sign is used again when rows are read.
  const int32_t width = header->biWidth, height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
  if (width <= 0 || height <= 0 || width % info.nFontWidth || info.nFontHeight <= 0 || height % info.nFontHeight) {
    VdxLogLine("CQelBmpFont::Create FontSizeError.\n");
    return nullptr;
  }
  const uint32_t colours = header->biClrUsed ? header->biClrUsed : 2;
  // Rows are padded to 4 bytes: a width of 640 gives 671 / 32 = 20 words, so 80 bytes.
  const size_t row = (size_t(width) + 31) / 32 * 4;
  // A bitmap resource has no file header in front, so the pixels start right after the info header
  // and palette: 40 + 4 * 2 = 48 bytes with two colours.
  const size_t bits = header->biSize + 4 * size_t(colours);
  if (header->biBitCount != 1 || header->biCompression != BI_RGB || colours > 2 || bits + row * size_t(height) > size) {
    VdxLogLine("CQelBmpFont::Create CImage create error.\n");
    return nullptr;
  }
  const uint8_t* base = reinterpret_cast<const uint8_t*>(header);
  const RGBQUAD* palette = reinterpret_cast<const RGBQUAD*>(base + header->biSize);
  // Only the blue part of entry 0 is looked at: with white first and black second, ink is bit 1.
  const uint8_t inkBit = palette[0].rgbBlue == 0 ? 0 : 1;  // the bit value of black
  std::vector<uint8_t> ink(size_t(width) * size_t(height));
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* line = base + bits + row * size_t(header->biHeight > 0 ? height - 1 - y : y);  // bottom-up rows
    for (int32_t x = 0; x < width; ++x)
      ink[size_t(y) * size_t(width) + size_t(x)] = uint8_t(((line[x >> 3] >> (7 - (x & 7))) & 1) == inkBit);
  }
  CQelBmpFont* font = Build(width, height, std::move(ink), info);
  if (!font) VdxLogLine("CQelBmpFont::Create RotateFont error.\n");
  return font;
}

CQelBmpFont* CQelBmpFont::CreateFromFile(const char* path, const tagBMPFONTINFO& info) {
  if (!GoodRecord(info) || !path) return nullptr;
  CImage image;
  if (!image.LoadBmp(path)) return nullptr;
  if (image.GetSamplesPerPixel() != 1 && !image.ColorToGray()) return nullptr;
  if (!image.ConvertTo1Bit()) return nullptr;  // the normal form: 0 is black
  const int32_t width = image.GetWidth(), height = image.GetHeight();
  // Width was already checked by GoodRecord; the height test must come before its remainder or a
  // zero height would divide by zero.
  if (info.nFontHeight <= 0 || width % info.nFontWidth || height % info.nFontHeight) return nullptr;
  std::vector<uint8_t> ink(size_t(width) * size_t(height));
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* line = image.GetLinePointer(y);
    for (int32_t x = 0; x < width; ++x)
      ink[size_t(y) * size_t(width) + size_t(x)] = uint8_t(((line[x >> 3] >> (7 - (x & 7))) & 1) == 0);
  }
  return Build(width, height, std::move(ink), info);
}

// Returns null when memory runs out or the turn is refused; the half-built font is deleted in the
// second case.
CQelBmpFont* CQelBmpFont::Build(int32_t width, int32_t height, std::vector<uint8_t> ink, const tagBMPFONTINFO& info) {
  CQelBmpFont* font = new (std::nothrow) CQelBmpFont;
  if (!font) return nullptr;
  font->m_ink = std::move(ink);
  font->m_width = width;
  font->m_height = height;
  font->m_fontWidth = info.nFontWidth;
  font->m_fontHeight = info.nFontHeight;
  font->m_pitchX = info.nPitchX;
  font->m_pitchY = info.nPitchY;
  font->m_offsetX = info.nOffsetX;
  font->m_offsetY = info.nOffsetY;
  font->m_perRow = width / info.nFontWidth;
  font->m_rop = info.dwRop;
  if (!font->RotateGlyphs(info.nDeg)) {
    delete font;
    return nullptr;
  }
  return font;
}

bool CQelBmpFont::RotateGlyphs(int32_t degrees) {
  // The remainder keeps the sign in C++, so 360 is added: -90 becomes 270.
  const int32_t turn = ((degrees % 360) + 360) % 360;
  if (turn == 0) return true;
  // A quarter turn swaps a cell's sides, so cells that are not square can only be turned by 180
  // degrees.
  if (turn % 90 || (turn % 180 && m_fontWidth != m_fontHeight)) return false;
  const int32_t w = m_fontWidth, h = m_fontHeight;
  // Each cell is copied first, because turning it in place would overwrite pixels not yet moved.
  std::vector<uint8_t> cell(size_t(w) * size_t(h));
  for (int32_t cy = 0; cy + h <= m_height; cy += h)
    for (int32_t cx = 0; cx + w <= m_width; cx += w) {
      uint8_t* origin = &m_ink[size_t(cy) * size_t(m_width) + size_t(cx)];
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) cell[size_t(y) * size_t(w) + size_t(x)] = origin[size_t(y) * size_t(m_width) + size_t(x)];
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          // With 40 x 40 cells, pixel (0, 0) goes to (39, 0) at 90 degrees, (39, 39) at 180 and
          // (0, 39) at 270.
          int32_t tx = x, ty = y;  // where (x, y) goes, turning clockwise
          if (turn == 90) tx = h - 1 - y, ty = x;
          else if (turn == 180) tx = w - 1 - x, ty = h - 1 - y;
          else tx = y, ty = w - 1 - x;
          origin[size_t(ty) * size_t(m_width) + size_t(tx)] = cell[size_t(y) * size_t(w) + size_t(x)];
        }
    }
  return true;
}

// A glyph is drawn whole or not at all: if its cell would cross an edge of the image, nothing is
// written and false is returned.
bool CQelBmpFont::DrawGlyph(CImage& image, int kind, int32_t x, int32_t y, uint8_t code) {
  x += m_offsetX;
  y += m_offsetY;
  // The signed byte lets one test refuse both ends: codes 32 to 159 give 0 to 127, while codes
  // below 32 and from 160 up turn negative.
  const int32_t cellIndex = int32_t(int8_t(uint8_t(code - 32)));
  if (x < 0 || y < 0 || cellIndex < 0) return false;
  if (int64_t(x) + m_fontWidth > image.GetWidth() || int64_t(y) + m_fontHeight > image.GetHeight()) return false;
  // With 16 cells of 40 pixels in a row, 'A' (65) is cell 33, so column 1 and row 2: gx = 40, gy =
  // 80.
  const int32_t gx = (cellIndex % m_perRow) * m_fontWidth, gy = (cellIndex / m_perRow) * m_fontHeight;
  if (gy + m_fontHeight > m_height) return false;
  const bool planar = image.GetOrder() == LINE_ORDER;
  const int32_t samples = kind == 3 ? 3 : 1;
  for (int32_t row = 0; row < m_fontHeight; ++row) {
    uint8_t* line = image.GetLinePointer(y + row);
    const uint8_t* glyph = &m_ink[size_t(gy + row) * size_t(m_width) + size_t(gx)];
    for (int32_t col = 0; col < m_fontWidth; ++col) {
      const int32_t px = x + col;
      // Ink is a set bit here but 0 in the 8-bit formats below, so the operation that leaves the
      // page visible around the glyph differs: SRCPAINT for 1 bit, SRCAND for 8 bits.
      if (kind == 1) {
        const uint8_t mask = uint8_t(0x80 >> (px & 7)), bit = glyph[col] ? mask : 0;
        uint8_t& b = line[px >> 3];
        if (m_rop == SRCPAINT) b = uint8_t(b | bit);
        else if (m_rop == SRCAND) b = uint8_t(b & (bit | ~mask));
        else b = uint8_t((b & ~mask) | bit);
        continue;
      }
      const uint8_t value = glyph[col] ? 0 : 255;
      for (int32_t s = 0; s < samples; ++s) {
        // In line order the three colour planes of a row lie GetSync() bytes apart; otherwise the
        // samples of a pixel are neighbours.
        uint8_t& b = planar && samples > 1 ? line[size_t(s) * size_t(image.GetSync()) + size_t(px)]
                                           : line[size_t(px) * size_t(samples) + size_t(s)];
        if (m_rop == SRCPAINT) b = uint8_t(b | value);
        else if (m_rop == SRCAND) b = uint8_t(b & value);
        else b = value;
      }
    }
  }
  return true;
}

// A result of 1 means the format was accepted, not that every character was drawn. When 0 is
// returned, the box still belongs to the earlier string.
int CQelBmpFont::PaintString(CImage& image, int32_t x, int32_t y, const char* text) {
  if (!image.GetImage() || !image.HasLines() || !text) return 0;
  int kind = 0;
  if (image.GetBitsPerSample() == 1 && image.GetSamplesPerPixel() == 1) kind = 1;
  else if (image.GetBitsPerSample() == 8 && image.GetSamplesPerPixel() == 1) kind = 2;
  else if (image.GetBitsPerSample() == 8 && image.GetSamplesPerPixel() == 3) kind = 3;
  if (!kind) {
    VdxLogLine("CQelBmpFont::PaintString SetFontImgFormat error.\n");
    return 0;
  }
  int32_t penX = x, penY = y;
  // The box starts as the single point (x, y), which is what an empty text leaves, and grows by
  // whole cells rather than by ink.
  m_box[0] = m_box[2] = x;
  m_box[1] = m_box[3] = y;
  for (const char* p = text; *p; ++p) {
    if (*p == '\n') {
      penX = x;
      penY += m_pitchY;
    } else if (*p != '\r' && DrawGlyph(image, kind, penX, penY, uint8_t(*p))) {
      const int32_t left = penX + m_offsetX, top = penY + m_offsetY;
      if (left < m_box[0]) m_box[0] = left;
      if (top < m_box[1]) m_box[1] = top;
      if (left + m_fontWidth > m_box[2]) m_box[2] = left + m_fontWidth;
      if (top + m_fontHeight > m_box[3]) m_box[3] = top + m_fontHeight;
      // The pen moves only past a drawn glyph, so a refused character leaves no gap. The pitch may
      // be less than the cell: 26 in a cell of 40 makes neighbours overlap by 14 columns, where a
      // copying font lets the later cell replace the earlier one.
      penX += m_pitchX;
    }
  }
  return 1;
}
