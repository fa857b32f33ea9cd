// E-13B magnetic ink characters: the ten digits and the transit, amount, on-us and dash symbols,
// drawn on the standard's 0.013-inch grid. In code-line texts the symbols are written as
// 'T' (transit), 'A' (amount), 'U' (on-us) and 'D' (dash).
#pragma once
#include <string>

#include "raster.h"

namespace kt_emu {

constexpr double kE13BGridInch = 0.013;
constexpr int kE13BRows = 9;           // character height 0.117 inch
constexpr double kE13BPitchInch = 0.125;

struct E13BGlyph {
  char code;
  int width;                 // grid columns used
  const char* rows[kE13BRows];  // '#' marks an inked grid cell
};

// The glyph of a code-line character, or nullptr (blank and unknown characters print nothing).
const E13BGlyph* FindE13BGlyph(char c);
// True for the characters a code line may hold: digits, T, A, U, D and blank.
bool IsE13BText(const std::string& text);

// The code line as the device reports it: the symbols in the form ':' (transit), ';' (amount),
// '<' (on-us) and '=' (dash); digits and blanks unchanged.
std::string E13BReportedText(const std::string& text);

// Draws the code line so that its last character's right edge is `rightInch` from the
// raster's left edge and every character's bottom edge is `bottomInch` from the top, one
// character per 0.125 inch; each grid cell maps to whole pixels at the raster's resolution.
void DrawE13BLine(Raster& r, int dpiX, int dpiY, const std::string& text, double rightInch, double bottomInch);

}  // namespace kt_emu
