/*
 * Draws E-13B code lines from a table of small bitmaps, and checks and translates their text.
 * IsE13BText and DrawE13BLine share the lookup in FindE13BGlyph, so each character that passes the
 * check is either a blank or has a shape to draw. E13BReportedText maps the symbol letters without
 * the table, so a change to the symbols has to be made in both places.
 */
#include "e13b.h"

#include <cmath>

namespace kt_emu {

namespace {

// Shapes in the manner of the E-13B set: thin upper strokes, heavy lower strokes, all on the
// 0.013-inch grid, at most 7 columns wide and 9 rows high.
const E13BGlyph kGlyphs[] = {
    {'0', 6, {".####.", ".#..#.", ".#..#.", ".#..#.", "##..##", "##..##", "##..##", "##..##", "######"}},
    {'1', 4, {"##..", ".#..", ".#..", ".#..", ".#..", ".###", ".###", ".###", ".###"}},
    {'2', 6, {"#####.", "....#.", "....#.", "....#.", "#####.", "###...", "###...", "###...", "######"}},
    {'3', 5, {"####.", "...#.", "...#.", ".###.", "...##", "...##", "...##", "...##", "#####"}},
    {'4', 6, {"#.....", "#.....", "#..#..", "#..#..", "#..#..", "######", "...##.", "...##.", "...##."}},
    {'5', 6, {"#####.", "#.....", "#.....", "#####.", "...###", "...###", "...###", "...###", "######"}},
    {'6', 6, {"#.....", "#.....", "#.....", "#####.", "##..##", "##..##", "##..##", "##..##", "######"}},
    {'7', 6, {"######", "....#.", "....#.", "...#..", "...##.", "...##.", "...##.", "...##.", "...##."}},
    {'8', 6, {".####.", ".#..#.", ".#..#.", ".####.", "##..##", "##..##", "##..##", "##..##", "######"}},
    {'9', 6, {"######", "#....#", "#....#", "#....#", "######", "....##", "....##", "....##", "....##"}},
    {'T', 6, {"##..##", "##..##", "##....", "##....", "##....", "##....", "##....", "##..##", "##..##"}},
    {'A', 7, {"##.##..", "##.##..", "...##..", "...##..", "...##..", "...##..", "...##..", "...##.#", "...##.#"}},
    {'U', 7, {"##.##..", "##.##..", "##.##..", "##.##..", "##.##..", ".......", ".......", "#######", "#######"}},
    {'D', 7, {".......", ".......", ".......", "##.##.#", "##.##.#", "##.##.#", ".......", ".......", "......."}},
};

// Pixel edge of a position in inches, rounded so that neighbouring cells share their edges.
int Edge(double inch, int dpi) { return static_cast<int>(std::floor(inch * dpi + 0.5)); }

}  // namespace

// The blank is not in the table and gives nullptr like an unknown character, so IsE13BText tests
// for it separately. Case counts: 't' is not found.
const E13BGlyph* FindE13BGlyph(char c) {
  for (const E13BGlyph& g : kGlyphs)
    if (g.code == c) return &g;
  return nullptr;
}

bool IsE13BText(const std::string& text) {
  for (char c : text)
    if (c != ' ' && !FindE13BGlyph(c)) return false;
  return true;
}

void DrawE13BLine(Raster& r, int dpiX, int dpiY, const std::string& text, double rightInch, double bottomInch) {
  const double topInch = bottomInch - kE13BRows * kE13BGridInch;
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const E13BGlyph* g = FindE13BGlyph(text[i]);
    // A skipped character still takes up its cell, because positions come from the index.
    if (!g) continue;
    // Character cells are right-aligned on the pitch: the glyph's right edge is the cell's.
    double cellRight = rightInch - static_cast<double>(n - 1 - i) * kE13BPitchInch;
    // With three characters and rightInch = 5.6875, the first cell ends at 5.6875 - 2 * 0.125 =
    // 5.4375, and a glyph 6 columns wide starts 0.078 inch before that, at 5.3595.
    double left = cellRight - g->width * kE13BGridInch;
    for (int row = 0; row < kE13BRows; ++row) {
      // Each edge is rounded from its own position, not by adding up a rounded cell size. At 200
      // dpi a cell measures 2.6 pixels, so cells come out 2 or 3 pixels high, with no gaps and no
      // growing error.
      int y0 = Edge(topInch + row * kE13BGridInch, dpiY), y1 = Edge(topInch + (row + 1) * kE13BGridInch, dpiY);
      for (int col = 0; col < g->width; ++col) {
        if (g->rows[row][col] != '#') continue;
        int x0 = Edge(left + col * kE13BGridInch, dpiX), x1 = Edge(left + (col + 1) * kE13BGridInch, dpiX);
        r.FillRect(x0, y0, x1 - x0, y1 - y0, 0, 0, 0);
      }
    }
  }
}

std::string E13BReportedText(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    switch (c) {
      case 'T': c = ':'; break;
      case 'A': c = ';'; break;
      case 'U': c = '<'; break;
      case 'D': c = '='; break;
      default: break;
    }
  }
  return out;
}

}  // namespace kt_emu
