#include "micr_reader.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <map>

#include "e13b.h"
#include "micr_wave.h"

namespace mocr {

namespace {

using kt_emu::kMicrTracks;

const double kSamplesPerInch = 25400.0 / kt_emu::kMicrMicrometresPerSample;
const double kPitch = kt_emu::kE13BPitchInch * kSamplesPerInch;        // 63.5 samples
const double kFirstRight = kt_emu::kMicrRightInch * kSamplesPerInch;   // position 1's right edge
const int kPreRoll = 6;       // window samples before a character's right edge
const int kWindow = 58;       // window length: the widest character, the gap and the pre-roll
const int kShift = 5;         // the search around the expected position, each way
const int kOnset = 10;        // a signal this strong starts the code line
const double kBlankPower = 9; // mean power of a position without ink (noise of a few units)
// Mean squared difference from a character's signal: the head's own noise gives about 2; a fit
// worse than kWorstFit is no fit; the runner-up must be kClearGap worse for full confidence.
const double kNoiseFit = 4, kWorstFit = 30, kClearGap = 6;

// The characters of a font as the emulator names them, how the result shows them, and the
// samples of a position that a character's ink covers.
struct Font {
  kt_emu::MicrFont font;
  const char* glyphs;
  const char* shown;
  int inkSpan;
};

const Font kE13B = {kt_emu::MicrFont::E13B, "0123456789TAUD", "0123456789:;<=", 46};
const Font kCmc7 = {kt_emu::MicrFont::CMC7, "0123456789ABCDE", "0123456789:;<=>", 48};
const int kMaxGlyphs = 15;

double Clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

struct Slot {
  double right;       // expected right edge, in samples
  bool blank = true;
  char code[2] = {' ', ' '};
  int conf[2] = {100, 0};
};

class Reader {
 public:
  Reader(const ReaderInput& in, const Font& font)
      : m_font(font), m_glyphCount(static_cast<int>(std::strlen(font.glyphs))), m_n(in.length / kMicrTracks) {
    for (int t = 0; t < kMicrTracks; ++t) {
      m_x[t].resize(m_n);
      for (size_t k = 0; k < m_n; ++k) m_x[t][k] = int(in.planes[t * m_n + k]) - kt_emu::kMicrZeroLevel;
    }
  }

  size_t Samples() const { return m_n; }
  int InkSpan() const { return m_font.inkSpan; }

  // The first sample whose signal is strong enough on any track, or -1.
  long Onset() const {
    for (size_t k = 0; k < m_n; ++k)
      for (int t = 0; t < kMicrTracks; ++t)
        if (std::abs(m_x[t][k]) >= kOnset) return static_cast<long>(k);
    return -1;
  }

  void Decode(Slot& s) const {
    const long base = static_cast<long>(std::floor(s.right)) - kPreRoll;
    double power = 0;
    int counted = 0;
    for (long k = base; k < base + kWindow; ++k) {
      if (k < 0 || k >= static_cast<long>(m_n)) continue;
      for (int t = 0; t < kMicrTracks; ++t) power += double(m_x[t][k]) * m_x[t][k];
      counted += kMicrTracks;
    }
    if (counted == 0 || power / counted < kBlankPower) return;
    s.blank = false;
    // Each character's expected signal, moved in quarter samples around the expected position;
    // its least mean squared difference from the waveform.
    double best[kMaxGlyphs] = {};
    const double offset = s.right - base;
    // The window's samples that lie on the waveform; outside it the signal counts as 0.
    const int jLo = static_cast<int>(std::min<long>(kWindow, std::max<long>(0, -base)));
    const int jHi = static_cast<int>(std::max<long>(jLo, std::min<long>(kWindow, static_cast<long>(m_n) - base)));
    for (int g = 0; g < m_glyphCount; ++g) {
      best[g] = 1e30;
      for (int q = -4 * kShift; q <= 4 * kShift; ++q) {
        const Template& tmpl = TemplateAt(g, offset + q / 4.0);
        // The squared differences are whole numbers far below 2^53: summed exactly as integers,
        // in any order, they give the same total as a sum in doubles.
        int64_t e = 0;
        for (int t = 0; t < kMicrTracks; ++t) {
          const int* m = tmpl.track[t].data();
          const int* x = m_x[t].data();
          for (int j = 0; j < jLo; ++j) e += int64_t(m[j]) * m[j];
          for (int j = jLo; j < jHi; ++j) {
            const int64_t d = int64_t(x[base + j]) - m[j];
            e += d * d;
          }
          for (int j = jHi; j < kWindow; ++j) e += int64_t(m[j]) * m[j];
        }
        best[g] = std::min(best[g], double(e) / (kWindow * kMicrTracks));
      }
    }
    int g1 = 0, g2 = 1;
    if (best[g2] < best[g1]) std::swap(g1, g2);
    for (int g = 2; g < m_glyphCount; ++g) {
      if (best[g] < best[g1]) {
        g2 = g1;
        g1 = g;
      } else if (best[g] < best[g2]) {
        g2 = g;
      }
    }
    // Sure only of a close match that no other character comes near.
    const double e1 = best[g1], e2 = best[g2];
    const int c1 = static_cast<int>(std::lround(100 * Clamp01((kWorstFit - e1) / (kWorstFit - kNoiseFit)) *
                                                Clamp01((e2 - e1) / kClearGap)));
    const int c2 = static_cast<int>(std::lround(100 * Clamp01((kWorstFit - e2) / (kWorstFit - kNoiseFit)) *
                                                Clamp01((e1 - e2 + kClearGap) / kClearGap)));
    s.code[0] = c1 >= kAccept ? m_font.shown[g1] : kReject;
    s.conf[0] = c1;
    s.code[1] = m_font.shown[c1 >= kAccept ? g2 : g1];
    s.conf[1] = c1 >= kAccept ? c2 : c1;
  }

  // Marks the samples under the ink of the positions that were read.
  std::vector<uint8_t> InkOfSlots(const std::vector<Slot>& slots) const {
    std::vector<uint8_t> ink(m_n, 0);
    for (const Slot& s : slots) {
      if (s.blank) continue;
      for (long k = static_cast<long>(s.right); k < static_cast<long>(s.right) + m_font.inkSpan; ++k)
        if (k >= 0 && k < static_cast<long>(m_n)) ink[k] = 1;
    }
    return ink;
  }

 private:
  struct Template {
    std::vector<int> track[kMicrTracks];
  };

  // The expected signal of glyph g with its right edge `right` samples into the window; the
  // offsets met are few (quarter samples), so each is made once.
  const Template& TemplateAt(int g, double right) const {
    const long q = std::lround(right * 4);
    auto it = m_templates[g].find(q);
    if (it == m_templates[g].end()) {
      it = m_templates[g].emplace(q, Template()).first;
      kt_emu::MicrCharacterSignal(m_font.glyphs[g], q / 4.0, kWindow, it->second.track, m_font.font);
    }
    return it->second;
  }

  const Font& m_font;
  const int m_glyphCount;
  size_t m_n;
  std::vector<int> m_x[kMicrTracks];
  mutable std::map<long, Template> m_templates[kMaxGlyphs];
};

// Where the image shows code-line ink, by waveform sample: 1 ink, 0 paper, 2 not in the image.
// The image is the code line's strip turned a quarter (its lines along the code line, the right
// edge last, the bottom edge in column 0) or upright.
std::vector<uint8_t> ImageInk(const ReaderImage& im, size_t samples) {
  std::vector<uint8_t> ink(samples, 2);
  const int32_t r = im.resolution;
  if (!im.pixels || r <= 0 || im.width <= 0 || im.height <= 0 || im.stride < im.width) return ink;
  // The clear band: the characters stand 3/16 inch above the bottom edge, 0.117 inch high.
  const int64_t c0 = std::max<int64_t>({im.left, 0, int64_t(r) * 12 / 100}),
                c1 = std::min<int64_t>({im.right, im.width, int64_t(r) * 40 / 100});
  const int32_t l0 = std::max<int32_t>(im.top, 0), l1 = std::min<int32_t>(im.bottom, im.height);
  if (im.width > im.height) {
    // Wider than high: the code line upright, its columns along it (the right edge last) and
    // the clear band counted up from the bottom line.
    const int64_t b0 = std::max<int64_t>({int64_t(im.height) - int64_t(r) * 40 / 100, l0, 0}),
                  b1 = std::min<int64_t>({int64_t(im.height) - int64_t(r) * 12 / 100, l1, im.height});
    const int32_t x0 = std::max<int32_t>(im.left, 0), x1 = std::min<int32_t>(im.right, im.width);
    if (b0 >= b1 || x0 >= x1) return ink;
    for (int32_t c = x0; c < x1; ++c) {
      bool dark = false;
      for (int64_t l = b0; l < b1 && !dark; ++l) dark = im.pixels[l * im.stride + c] < 100;
      const double from = (im.width - 1 - c) * kSamplesPerInch / r, to = (im.width - c) * kSamplesPerInch / r;
      for (long k = static_cast<long>(from); k < static_cast<long>(std::ceil(to)); ++k)
        if (k >= 0 && k < static_cast<long>(samples)) ink[k] = std::max<uint8_t>(ink[k] == 2 ? 0 : ink[k], dark ? 1 : 0);
    }
    return ink;
  }
  if (c0 >= c1 || l0 >= l1) return ink;
  for (int32_t l = l0; l < l1; ++l) {
    const uint8_t* row = im.pixels + static_cast<int64_t>(l) * im.stride;
    bool dark = false;
    for (int64_t c = c0; c < c1 && !dark; ++c) dark = row[c] < 100;
    const double from = (im.height - 1 - l) * kSamplesPerInch / r, to = (im.height - l) * kSamplesPerInch / r;
    for (long k = static_cast<long>(from); k < static_cast<long>(std::ceil(to)); ++k)
      if (k >= 0 && k < static_cast<long>(samples)) ink[k] = std::max<uint8_t>(ink[k] == 2 ? 0 : ink[k], dark ? 1 : 0);
  }
  return ink;
}

// Positions the waveform found blank although the image shows ink there become rejects: a
// character printed without magnetic ink. The image is first aligned with the waveform.
void CheckBlanksAgainstImage(const Reader& reader, const ReaderImage& im, std::vector<Slot>& slots) {
  const size_t n = reader.Samples();
  const std::vector<uint8_t> image = ImageInk(im, n), wave = reader.InkOfSlots(slots);
  const long range = static_cast<long>(kSamplesPerInch / 2);
  long bestShift = 0;
  double bestScore = -1;
  long waveInk = 0, agreed = 0;
  std::vector<long> inked;  // the samples the waveform read ink at
  for (size_t k = 0; k < n; ++k)
    if (wave[k]) inked.push_back(static_cast<long>(k));
  for (long sh = -range; sh <= range; ++sh) {
    double score = 0;
    long both = 0, seen = 0;
    for (const long k : inked) {
      const long j = k + sh;
      if (j < 0 || j >= static_cast<long>(n) || image[j] == 2) continue;
      ++seen;
      if (image[j] == 1) ++both, score += 1;
      else score -= 1;
    }
    if (score > bestScore) bestScore = score, bestShift = sh, waveInk = seen, agreed = both;
  }
  // An image that does not show the ink the waveform read cannot judge the blanks.
  if (waveInk == 0 || agreed * 2 < waveInk) return;
  for (Slot& s : slots) {
    if (!s.blank) continue;
    long inked = 0, seen = 0;
    for (long k = static_cast<long>(s.right); k < static_cast<long>(s.right) + reader.InkSpan(); ++k) {
      const long j = k + bestShift;
      if (j < 0 || j >= static_cast<long>(n) || image[j] == 2) continue;
      ++seen;
      inked += image[j] == 1;
    }
    if (seen > 0 && inked * 4 > seen) {
      s.blank = false;
      s.code[0] = s.code[1] = kReject;
      s.conf[0] = s.conf[1] = 0;
    }
  }
}

}  // namespace

int ReadCodeLine(const ReaderInput& in, ReaderResult& out) {
  out = ReaderResult();
  if (in.channels != kMicrTracks || in.micrometresPerSample != kt_emu::kMicrMicrometresPerSample ||
      (in.length > 0 && !in.planes))
    return kReadBadInput;
  if (in.font != 13 && in.font != 7) return kReadBadFont;
  const Reader reader(in, in.font == 7 ? kCmc7 : kE13B);
  const long onset = reader.Onset();
  if (onset < 0) return kReadOk;
  // The positions lie on the pitch from position 1; the first signal fixes their phase.
  const double phase = onset - (kFirstRight + kPitch * std::round((onset - kFirstRight) / kPitch));
  std::vector<Slot> slots;
  for (double right = kFirstRight + phase; right + kPitch / 2 < reader.Samples(); right += kPitch) {
    Slot s;
    s.right = right;
    reader.Decode(s);
    slots.push_back(s);
  }
  if (in.image) CheckBlanksAgainstImage(reader, *in.image, slots);
  size_t first = 0, last = slots.size();
  while (first < last && slots[first].blank) ++first;
  while (last > first && slots[last - 1].blank) --last;
  // Position 1 is the rightmost: the text runs from the last position read to the first.
  for (size_t i = last; i-- > first;) {
    const Slot& s = slots[i];
    if (s.blank && !in.spaces) continue;
    for (int c = 0; c < 2; ++c) {
      out.text[c] += s.code[c];
      out.confidence[c].push_back(s.conf[c]);
    }
  }
  return kReadOk;
}

}  // namespace mocr
