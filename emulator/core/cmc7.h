// CMC-7 magnetic ink characters: the ten digits and the five symbols S1 to S5, each seven
// vertical bars whose six intervals are four short and two long; which two are long names the
// character. In code-line texts the symbols are written 'A' (S1) to 'E' (S5); the device reports
// them as ':', ';', '<', '=' and '>'. The bars are drawn whole (the cuts that shape the printed
// digits carry no magnetic information and are left out).
#pragma once
#include <string>

#include "raster.h"

namespace kt_emu {

constexpr int kCmc7Bars = 7;
constexpr double kCmc7BarInch = 0.006;    // bar width
constexpr double kCmc7ShortInch = 0.012;  // from one bar's left edge to the next, short interval
constexpr double kCmc7LongInch = 0.020;   // long interval
constexpr double kCmc7HeightInch = 0.117;
constexpr double kCmc7PitchInch = 0.125;

// The left edges of a character's bars, in inches from the left edge of its first bar; false for
// a character without bars (blank and unknown characters).
bool Cmc7BarEdges(char c, double (&left)[kCmc7Bars]);
// The width of every character, from the first bar's left edge to the last bar's right edge.
double Cmc7WidthInch();
// True for the characters a CMC-7 code line may hold: digits, 'A' to 'E' and blank.
bool IsCmc7Text(const std::string& text);
// The code line as the device reports it ('A' to 'E' as ':', ';', '<', '=', '>').
std::string Cmc7ReportedText(const std::string& text);
// Draws the code line as DrawE13BLine does: the last character's right edge `rightInch` from
// the raster's left edge, the bars' bottom `bottomInch` from the top, one character per pitch.
void DrawCmc7Line(Raster& r, int dpiX, int dpiY, const std::string& text, double rightInch, double bottomInch);

}  // namespace kt_emu
