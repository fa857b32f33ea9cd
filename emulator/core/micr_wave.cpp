#include "micr_wave.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "cmc7.h"
#include "e13b.h"

namespace kt_emu {

namespace {

const double kSamplesPerInch = 25400.0 / kMicrMicrometresPerSample;
const double kGridSamples = kE13BGridInch * kSamplesPerInch;
// Both fonts put one character on each pitch from the same right edge.
static_assert(kCmc7PitchInch == kE13BPitchInch, "one pitch for both fonts");

// Adds the ink of one glyph, its right edge at `rightEdge` samples, to the per-track ink amount:
// each sample [k, k+1) gets the rows of ink under it, weighted by how much of it they cover.
void AddInk(const E13BGlyph& g, double rightEdge, std::vector<double> (&ink)[kMicrTracks]) {
  const double left = rightEdge;  // the head meets the glyph's right column first
  for (int col = 0; col < g.width; ++col) {
    // Column `col` counted from the glyph's left: it passes the head after the columns right of it.
    const double a = left + (g.width - 1 - col) * kGridSamples, b = a + kGridSamples;
    int rows[kMicrTracks] = {};
    for (int row = 0; row < kE13BRows; ++row)
      if (g.rows[row][col] == '#') ++rows[row / 3];
    const int first = std::max(0, static_cast<int>(std::floor(a))), last = static_cast<int>(std::ceil(b));
    for (int k = first; k < last && k < static_cast<int>(ink[0].size()); ++k) {
      const double cover = std::min<double>(k + 1, b) - std::max<double>(k, a);
      if (cover <= 0) continue;
      for (int t = 0; t < kMicrTracks; ++t) ink[t][k] += rows[t] * cover;
    }
  }
}

// The same for a CMC-7 character: every bar covers the three tracks' rows whole.
void AddCmc7Ink(char c, double rightEdge, std::vector<double> (&ink)[kMicrTracks]) {
  double bars[kCmc7Bars];
  if (!Cmc7BarEdges(c, bars)) return;
  const double width = Cmc7WidthInch();
  for (double b : bars) {
    // The bar's right edge passes the head (width - b - bar) after the character's right edge.
    const double a = rightEdge + (width - b - kCmc7BarInch) * kSamplesPerInch, e = a + kCmc7BarInch * kSamplesPerInch;
    const int first = std::max(0, static_cast<int>(std::floor(a))), last = static_cast<int>(std::ceil(e));
    for (int k = first; k < last && k < static_cast<int>(ink[0].size()); ++k) {
      const double cover = std::min<double>(k + 1, e) - std::max<double>(k, a);
      if (cover <= 0) continue;
      for (int t = 0; t < kMicrTracks; ++t) ink[t][k] += (kE13BRows / kMicrTracks) * cover;
    }
  }
}

void AddCharacterInk(char c, double rightEdge, MicrFont font, std::vector<double> (&ink)[kMicrTracks]) {
  if (font == MicrFont::CMC7) {
    AddCmc7Ink(c, rightEdge, ink);
  } else if (const E13BGlyph* g = FindE13BGlyph(c)) {
    AddInk(*g, rightEdge, ink);
  }
}

int SignalAt(const std::vector<double>& ink, size_t k) {
  const double before = k >= static_cast<size_t>(kMicrGapSamples) ? ink[k - kMicrGapSamples] : 0.0;
  return static_cast<int>(std::lround((ink[k] - before) * kMicrGain));
}

// A small, fixed pseudo-random sequence (the same batch gives the same bytes).
struct Lcg {
  uint32_t s;
  int Next(int range) {  // uniform in [-range, range]
    s = s * 1664525u + 1013904223u;
    return static_cast<int>((s >> 8) % static_cast<uint32_t>(2 * range + 1)) - range;
  }
};

}  // namespace

std::vector<uint8_t> MicrWave::Blocks() const {
  std::vector<uint8_t> out;
  for (const auto& t : track) out.insert(out.end(), t.begin(), t.end());
  return out;
}

std::vector<uint8_t> MicrWave::Samples4() const {
  std::vector<uint8_t> out(Samples() * 4, 0);
  for (size_t k = 0; k < Samples(); ++k)
    for (int t = 0; t < kMicrTracks; ++t) out[4 * k + t] = track[t][k];
  return out;
}

MicrWave MakeMicrWave(const std::string& codeLine, double widthInch, const MicrFaults& faults, uint32_t seed,
                      MicrFont font) {
  MicrWave w;
  const size_t n = static_cast<size_t>(std::max(0.0, widthInch) * kSamplesPerInch);
  std::vector<double> ink[kMicrTracks];
  for (auto& t : ink) t.assign(n, 0.0);
  const size_t chars = codeLine.size();
  for (size_t i = 0; i < chars; ++i) {
    if (static_cast<int>(i + 1) == faults.missingAt) continue;
    AddCharacterInk(codeLine[i], (kMicrRightInch + static_cast<double>(chars - 1 - i) * kE13BPitchInch) * kSamplesPerInch,
                    font, ink);
  }
  Lcg noise{seed * 2654435761u + 1};
  for (int t = 0; t < kMicrTracks; ++t) {
    w.track[t].resize(n);
    for (size_t k = 0; k < n; ++k) {
      int v = kMicrZeroLevel + SignalAt(ink[t], k) + noise.Next(2);
      w.track[t][k] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
  }
  if (faults.noiseAt >= 1 && static_cast<size_t>(faults.noiseAt) <= chars) {
    // Noise as strong as the ink's signal over the character's place: the widest character and
    // the head's gap.
    const double right = (kMicrRightInch + static_cast<double>(chars - faults.noiseAt) * kE13BPitchInch) * kSamplesPerInch;
    const size_t a = static_cast<size_t>(std::max(0.0, right - 1)),
                 b = std::min(n, static_cast<size_t>(right + 7 * kGridSamples + kMicrGapSamples + 1));
    for (int t = 0; t < kMicrTracks; ++t)
      for (size_t k = a; k < b; ++k)
        w.track[t][k] = static_cast<uint8_t>(std::clamp(int(w.track[t][k]) + noise.Next(3 * kMicrGain), 0, 255));
  }
  return w;
}

void MicrCharacterSignal(char c, double rightEdge, int length, std::vector<int> (&out)[kMicrTracks], MicrFont font) {
  std::vector<double> ink[kMicrTracks];
  for (auto& t : ink) t.assign(static_cast<size_t>(std::max(0, length)), 0.0);
  AddCharacterInk(c, rightEdge, font, ink);
  for (int t = 0; t < kMicrTracks; ++t) {
    out[t].resize(ink[t].size());
    for (size_t k = 0; k < ink[t].size(); ++k) out[t][k] = SignalAt(ink[t], k);
  }
}

bool ParseMicrFault(const std::string& kind, const std::string& arg, MicrFaults& faults) {
  if (kind != "micrnoise" && kind != "micrmissing") return false;
  char* end = nullptr;
  long n = std::strtol(arg.c_str(), &end, 10);
  if (arg.empty() || *end || n < 1 || n > 64) return false;
  (kind == "micrnoise" ? faults.noiseAt : faults.missingAt) = static_cast<int>(n);
  return true;
}

}  // namespace kt_emu
