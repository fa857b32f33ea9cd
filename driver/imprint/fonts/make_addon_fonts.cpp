// Renders the add-on text's twelve bitmap fonts from a monospaced TrueType font: 640 x 280 pixels,
// 1 bit per pixel, 16 x 7 cells of 40 x 40 for the codes 32 to 143. Each glyph is sized to the
// pitch of its resource, put at the top left of its cell and, with the whole cell, turned a
// quarter turn clockwise (the painter turns it back). 0x7F-0x82 hold the arrows up, down, right
// and left; 0x85-0x8A the brackets ( ) [ ] { } turned for vertical lines.
// Runs on the build host: make_addon_fonts FONT.ttf OUTPUT-FOLDER (writes addonNNN.bmp).
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const int kCell = 40, kColumns = 16, kRows = 7, kWidth = kColumns * kCell, kHeight = kRows * kCell;

// Resource number and the pitch (pen advance across and down, pixels) its glyphs are sized to.
struct FontResource {
  int id;
  int pitchX, pitchY;
};
const FontResource kResources[] = {
    {124, 26, 40}, {125, 10, 16}, {126, 18, 16}, {127, 20, 20}, {128, 24, 24}, {129, 32, 32},
    {130, 40, 40}, {131, 18, 16}, {132, 10, 16}, {133, 13, 20}, {134, 16, 24}, {135, 21, 32},
};

typedef std::vector<uint8_t> Plane;  // kWidth x kHeight, 1 = ink

// The code point drawn for a code, and whether it is turned for vertical lines.
unsigned long CodePoint(int code, bool* turned) {
  *turned = false;
  switch (code) {
    case 0x7F: return 0x2191;
    case 0x80: return 0x2193;
    case 0x81: return 0x2192;
    case 0x82: return 0x2190;
    case 0x85: *turned = true; return '(';
    case 0x86: *turned = true; return ')';
    case 0x87: *turned = true; return '[';
    case 0x88: *turned = true; return ']';
    case 0x89: *turned = true; return '{';
    case 0x8A: *turned = true; return '}';
    default: return code >= 0x20 && code < 0x7F ? static_cast<unsigned long>(code) : 0;
  }
}

// The glyph upright in a box of w x h pixels (1 = ink), its baseline where the font's ascent puts it.
std::vector<uint8_t> Glyph(FT_Face face, unsigned long cp, int w, int h) {
  std::vector<uint8_t> box(size_t(w * h), 0);
  if (!cp || FT_Load_Char(face, cp, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME)) return box;
  const FT_GlyphSlot g = face->glyph;
  const FT_Bitmap& b = g->bitmap;
  const int ascent = int(face->size->metrics.ascender >> 6);
  const int advance = int(g->advance.x >> 6);
  const int left = g->bitmap_left + (w - advance) / 2, top = ascent - g->bitmap_top;
  for (unsigned y = 0; y < b.rows; ++y)
    for (unsigned x = 0; x < b.width; ++x) {
      if (!((b.buffer[y * b.pitch + (x >> 3)] >> (7 - (x & 7))) & 1)) continue;
      const int px = left + int(x), py = top + int(y);
      if (px >= 0 && px < w && py >= 0 && py < h) box[size_t(py * w + px)] = 1;
    }
  return box;
}

// A box of w x h turned a quarter turn clockwise (h x w).
std::vector<uint8_t> TurnedClockwise(const std::vector<uint8_t>& box, int w, int h) {
  std::vector<uint8_t> out(box.size(), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out[size_t(x * h + (h - 1 - y))] = box[size_t(y * w + x)];
  return out;
}

// The pixel size at which the font's advance is `pitchX` and its ascent plus descent fits `pitchY`.
void SizeFace(FT_Face face, int pitchX, int pitchY) {
  for (int size = 80; size >= 4; --size) {
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(size));
    FT_Load_Char(face, 'M', FT_LOAD_DEFAULT);
    const int advance = int(face->glyph->advance.x >> 6);
    const int height = int((face->size->metrics.ascender - face->size->metrics.descender) >> 6);
    if (advance <= pitchX && height <= pitchY) return;
  }
}

bool WriteBmp(const std::string& path, const Plane& plane) {
  const int stride = ((kWidth + 31) / 32) * 4;
  const uint32_t bits = uint32_t(stride * kHeight), offset = 14 + 40 + 8;
  std::vector<uint8_t> f(offset + bits, 0);
  auto put16 = [&](size_t at, uint32_t v) { f[at] = uint8_t(v), f[at + 1] = uint8_t(v >> 8); };
  auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
  f[0] = 'B', f[1] = 'M';
  put32(2, uint32_t(f.size()));
  put32(10, offset);
  put32(14, 40);
  put32(18, kWidth);
  put32(22, kHeight);
  put16(26, 1);
  put16(28, 1);
  put32(34, bits);
  put32(38, 11811), put32(42, 11811);  // 300 dpi
  put32(46, 2);
  // Palette: white, then black; a set bit is ink.
  f[54] = f[55] = f[56] = 0xFF;
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* row = &f[offset + size_t(kHeight - 1 - y) * size_t(stride)];  // bottom-up
    for (int x = 0; x < kWidth; ++x)
      if (plane[size_t(y * kWidth + x)]) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
  }
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  const bool ok = std::fwrite(f.data(), 1, f.size(), out) == f.size();
  return std::fclose(out) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_addon_fonts FONT.ttf OUTPUT-FOLDER\n");
    return 2;
  }
  FT_Library lib;
  FT_Face face;
  if (FT_Init_FreeType(&lib) || FT_New_Face(lib, argv[1], 0, &face)) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  for (const FontResource& r : kResources) {
    SizeFace(face, r.pitchX, r.pitchY);
    Plane plane(size_t(kWidth * kHeight), 0);
    for (int code = 32; code < 32 + kColumns * kRows; ++code) {
      bool turned = false;
      const unsigned long cp = CodePoint(code, &turned);
      std::vector<uint8_t> upright(size_t(kCell * kCell), 0);  // the cell as it reads, glyph top left
      if (turned) {  // the bracket turned within a box of the line's height
        const int side = r.pitchY;
        std::vector<uint8_t> square = TurnedClockwise(Glyph(face, cp, side, side), side, side);
        for (int y = 0; y < side && y < kCell; ++y)
          for (int x = 0; x < side && x < kCell; ++x) upright[size_t(y * kCell + x)] = square[size_t(y * side + x)];
      } else {
        std::vector<uint8_t> box = Glyph(face, cp, r.pitchX, r.pitchY);
        for (int y = 0; y < r.pitchY; ++y)
          for (int x = 0; x < r.pitchX; ++x) upright[size_t(y * kCell + x)] = box[size_t(y * r.pitchX + x)];
      }
      const std::vector<uint8_t> stored = TurnedClockwise(upright, kCell, kCell);
      const int cell = code - 32, cx = (cell % kColumns) * kCell, cy = (cell / kColumns) * kCell;
      for (int y = 0; y < kCell; ++y)
        for (int x = 0; x < kCell; ++x) plane[size_t((cy + y) * kWidth + cx + x)] = stored[size_t(y * kCell + x)];
    }
    const std::string path = std::string(argv[2]) + "/addon" + std::to_string(r.id) + ".bmp";
    if (!WriteBmp(path, plane)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return 0;
}
