// The glyph masters of the two OCR fonts (rendered from the font files at build time), drawing
// a line of text with them, and recognising such a line by matching against them.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ocr_glyphs {

enum Font { kBoth = 0, kOcrA = 1, kOcrB = 2 };

struct Glyph {
  int font;
  char ch;
  int width, height;  // master pixels
  int left, top;      // from the pen position and the baseline
  int advance;
  const char* bits;   // rows of '0' and '1'
  bool At(int x, int y) const { return bits[y * width + x] == '1'; }
};

const Glyph* Find(int font, char ch);
const std::vector<const Glyph*>& Glyphs(int font);
// The height of the digits of a font in master pixels.
int CapHeight(int font);

// Draws `text` with its first pen position at x and its baseline at y, the digits `capHeight`
// pixels tall (horizontal pixels scaled by `xScale` of the vertical); black pixels go to `plot`.
// Characters without a glyph advance as a space. Returns the pen position after the text.
int DrawLine(int font, const std::string& text, int x, int baseline, int capHeight, double xScale,
             const std::function<void(int, int)>& plot);

struct Recognized {
  char code;
  int confidence;  // 0..255
  char second;
  int secondConfidence;
  int x, y, width, height;  // in the image; 0 for a space
};

// Reads the line of OCR characters inside the area; `black`(x, y) tells the image's pixels.
// Spaces are returned where the gap between characters is wider than a character.
std::vector<Recognized> RecognizeLine(const std::function<bool(int, int)>& black, int areaX, int areaY,
                                      int areaWidth, int areaHeight, int font);

}  // namespace ocr_glyphs
