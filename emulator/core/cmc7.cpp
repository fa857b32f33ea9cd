/*
 * Turns code-line characters into black bars on a raster. kCodes names the two long intervals of
 * each character, Cmc7BarEdges adds up the intervals to bar positions in inches, and DrawCmc7Line
 * rounds these to pixels. A character missing from the table draws nothing but still takes its
 * pitch.
 */
#include "cmc7.h"

#include <cmath>
#include <cstring>

namespace kt_emu {

namespace {

// The positions (1 to 6) of the two long intervals of each character.
struct Cmc7Code {
  char code;
  int longA, longB;
};

const Cmc7Code kCodes[] = {
    {'0', 3, 4}, {'1', 1, 5}, {'2', 2, 3}, {'3', 1, 3}, {'4', 1, 4}, {'5', 4, 5}, {'6', 3, 5}, {'7', 1, 2},
    {'8', 2, 5}, {'9', 2, 4}, {'A', 1, 6}, {'B', 2, 6}, {'C', 3, 6}, {'D', 4, 6}, {'E', 5, 6},
};

const Cmc7Code* Find(char c) {
  for (const Cmc7Code& k : kCodes)
    if (k.code == c) return &k;
  return nullptr;
}

// Rounds to the nearest pixel, halves upwards.
int Edge(double inch, int dpi) { return static_cast<int>(std::floor(inch * dpi + 0.5)); }

}  // namespace

bool Cmc7BarEdges(char c, double (&left)[kCmc7Bars]) {
  const Cmc7Code* k = Find(c);
  if (!k) return false;
  left[0] = 0;
  for (int i = 1; i < kCmc7Bars; ++i)
    left[i] = left[i - 1] + (i == k->longA || i == k->longB ? kCmc7LongInch : kCmc7ShortInch);
  return true;
}

// Each code has two long intervals, so the width is the same for all: 0.094 inch.
double Cmc7WidthInch() { return 4 * kCmc7ShortInch + 2 * kCmc7LongInch + kCmc7BarInch; }

bool IsCmc7Text(const std::string& text) {
  for (char c : text)
    if (c != ' ' && !Find(c)) return false;
  return true;
}

std::string Cmc7ReportedText(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'A' && c <= 'E') c = ":;<=>"[c - 'A'];
  return out;
}

void DrawCmc7Line(Raster& r, int dpiX, int dpiY, const std::string& text, double rightInch, double bottomInch) {
  const int y0 = Edge(bottomInch - kCmc7HeightInch, dpiY), y1 = Edge(bottomInch, dpiY);
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    double bars[kCmc7Bars];
    if (!Cmc7BarEdges(text[i], bars)) continue;
    // Counted back from the right: the last character has offset 0, the one before it one pitch.
    const double left = rightInch - static_cast<double>(n - 1 - i) * kCmc7PitchInch - Cmc7WidthInch();
    for (double b : bars) {
      int x0 = Edge(left + b, dpiX), x1 = Edge(left + b + kCmc7BarInch, dpiX);
      if (x1 <= x0) x1 = x0 + 1;  // a bar stays visible at low resolutions
      r.FillRect(x0, y0, x1 - x0, y1 - y0, 0, 0, 0);
    }
  }
}

}  // namespace kt_emu
