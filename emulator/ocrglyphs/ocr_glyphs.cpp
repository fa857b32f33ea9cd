#include "ocr_glyphs.h"

#include <algorithm>
#include <cmath>

namespace ocr_glyphs {

namespace {

const Glyph kGlyphs[] = {
#include "ocr_glyphs.inc"
};

const int kGridW = 12, kGridH = 18;

// Black fraction per grid cell of a box in a frame: columns [x0, x1), rows [y0, y1).
std::vector<float> Grid(const std::function<bool(int, int)>& black, int x0, int x1, int y0, int y1) {
  std::vector<float> g(size_t(kGridW * kGridH), 0.f);
  const int w = std::max(1, x1 - x0), h = std::max(1, y1 - y0);
  for (int gy = 0; gy < kGridH; ++gy)
    for (int gx = 0; gx < kGridW; ++gx) {
      const int ax = x0 + gx * w / kGridW, bx = std::max(ax + 1, x0 + (gx + 1) * w / kGridW);
      const int ay = y0 + gy * h / kGridH, by = std::max(ay + 1, y0 + (gy + 1) * h / kGridH);
      int n = 0, b = 0;
      for (int y = ay; y < by; ++y)
        for (int x = ax; x < bx; ++x) {
          ++n;
          b += black(x, y) ? 1 : 0;
        }
      g[size_t(gy * kGridW + gx)] = n ? float(b) / float(n) : 0.f;
    }
  return g;
}

struct Template {
  const Glyph* glyph;
  std::vector<float> grid;
  double aspect;  // width / cap height
};

// A glyph's grid in the frame of its own columns and the font's cap band.
const std::vector<Template>& Templates(int font) {
  static std::vector<Template> cache[3];
  std::vector<Template>& t = cache[font];
  if (!t.empty()) return t;
  for (const Glyph* g : Glyphs(font)) {
    const int cap = CapHeight(g->font);
    // Frame rows: cap top (y = 0) to the baseline (y = cap); glyph rows start at cap - top.
    const int offset = cap - g->top;
    auto black = [g, offset](int x, int y) {
      const int gy = y - offset;
      return x >= 0 && x < g->width && gy >= 0 && gy < g->height && g->At(x, gy);
    };
    // The glyph's inked columns.
    int first = g->width, last = -1;
    for (int x = 0; x < g->width; ++x)
      for (int y = 0; y < g->height; ++y)
        if (g->At(x, y)) {
          first = std::min(first, x);
          last = std::max(last, x);
        }
    if (last < first) continue;
    t.push_back({g, Grid(black, first, last + 1, 0, cap), double(last + 1 - first) / cap});
  }
  return t;
}

}  // namespace

const std::vector<const Glyph*>& Glyphs(int font) {
  static std::vector<const Glyph*> lists[3];
  std::vector<const Glyph*>& l = lists[font < 0 || font > 2 ? 0 : font];
  if (l.empty())
    for (const Glyph& g : kGlyphs)
      if (font == kBoth || g.font == font) l.push_back(&g);
  return l;
}

const Glyph* Find(int font, char ch) {
  for (const Glyph& g : kGlyphs)
    if (g.font == font && g.ch == ch) return &g;
  return nullptr;
}

int CapHeight(int font) {
  const Glyph* zero = Find(font == kOcrB ? kOcrB : kOcrA, '0');
  return zero ? zero->height : 1;
}

int DrawLine(int font, const std::string& text, int x, int baseline, int capHeight, double xScale,
             const std::function<void(int, int)>& plot) {
  const double scale = double(capHeight) / CapHeight(font);
  const Glyph* zero = Find(font, '0');
  double pen = x;
  for (char c : text) {
    const Glyph* g = Find(font, c);
    if (g) {
      const int w = int(std::lround(g->width * scale * xScale)), h = int(std::lround(g->height * scale));
      const int left = int(std::lround(pen + g->left * scale * xScale)), top = baseline - int(std::lround(g->top * scale));
      for (int y = 0; y < h; ++y)
        for (int xx = 0; xx < w; ++xx) {
          const int mx = std::min(g->width - 1, int(xx / (scale * xScale))), my = std::min(g->height - 1, int(y / scale));
          if (g->At(mx, my)) plot(left + xx, top + y);
        }
    }
    pen += (g ? g->advance : zero ? zero->advance : capHeight) * scale * xScale;
  }
  return int(std::lround(pen));
}

std::vector<Recognized> RecognizeLine(const std::function<bool(int, int)>& black, int ax, int ay, int aw, int ah,
                                      int font) {
  std::vector<Recognized> out;
  if (aw <= 0 || ah <= 0) return out;
  // The line: of the bands of rows with ink, the one that looks most like text: the most
  // character-shaped runs of columns (no wider than about the band is high), so that a rule, a
  // signature line or a smear, however much ink it holds, is not taken for the line.
  std::vector<int> rows(size_t(ah), 0);
  for (int y = 0; y < ah; ++y)
    for (int x = 0; x < aw; ++x) rows[size_t(y)] += black(ax + x, ay + y) ? 1 : 0;
  int bestTop = -1, bestBottom = -1;
  long bestInk = 0;
  int bestCharacters = -1;
  for (int y = 0; y < ah;) {
    if (!rows[size_t(y)]) {
      ++y;
      continue;
    }
    int e = y;
    long ink = 0;
    while (e < ah && rows[size_t(e)]) ink += rows[size_t(e++)];
    const int height = e - y;
    int characters = 0;
    for (int x = 0; x < aw;) {
      int run = 0;
      for (;; ++run) {
        bool inked = false;
        for (int yy = y; yy < e && x + run < aw && !inked; ++yy) inked = black(ax + x + run, ay + yy);
        if (!inked) break;
      }
      if (run == 0) {
        ++x;
        continue;
      }
      if (height >= 3 && run * 2 <= height * 3) ++characters;
      x += run;
    }
    if (characters > bestCharacters || (characters == bestCharacters && ink > bestInk)) {
      bestCharacters = characters;
      bestInk = ink;
      bestTop = y;
      bestBottom = e;
    }
    y = e;
  }
  if (bestTop < 0) return out;
  const int bandTop = ay + bestTop, bandBottom = ay + bestBottom;
  // Characters: runs of columns with ink in the band, each with its inked rows.
  struct Span {
    int x0, x1, y0, y1;
  };
  std::vector<Span> spans;
  for (int x = 0; x < aw;) {
    bool ink = false;
    for (int y = bandTop; y < bandBottom && !ink; ++y) ink = black(ax + x, y);
    if (!ink) {
      ++x;
      continue;
    }
    int e = x;
    for (;; ++e) {
      bool more = false;
      for (int y = bandTop; y < bandBottom && e < aw && !more; ++y) more = black(ax + e, y);
      if (!more) break;
    }
    Span s = {ax + x, ax + e, bandBottom, bandTop};
    for (int xx = s.x0; xx < s.x1; ++xx)
      for (int y = bandTop; y < bandBottom; ++y)
        if (black(xx, y)) {
          s.y0 = std::min(s.y0, y);
          s.y1 = std::max(s.y1, y + 1);
        }
    spans.push_back(s);
    x = e;
  }
  if (spans.empty()) return out;
  // The line's baseline and digit height: the commonest bottom and height of the tall characters.
  auto median = [](std::vector<int> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  int tallest = 0;
  for (const Span& s : spans) tallest = std::max(tallest, s.y1 - s.y0);
  std::vector<int> bottoms, heights;
  for (const Span& s : spans)
    if ((s.y1 - s.y0) * 10 >= tallest * 8) {
      bottoms.push_back(s.y1);
      heights.push_back(s.y1 - s.y0);
    }
  const int bottom = median(bottoms), cap = std::max(1, median(heights)), top = bottom - cap;
  const std::vector<Template>& templates = Templates(font < 0 || font > 2 ? 0 : font);
  int previousEnd = -1;
  for (const Span& s : spans) {
    if (previousEnd >= 0 && s.x0 - previousEnd > cap * 6 / 10) out.push_back({' ', 255, ' ', 0, 0, 0, 0, 0});
    previousEnd = s.x1;
    const std::vector<float> g = Grid(black, s.x0, s.x1, top, bottom);
    const double aspect = double(s.x1 - s.x0) / cap;
    double best = -1, second = -1;
    char bestCode = '?', secondCode = '?';
    for (const Template& t : templates) {
      double diff = 0;
      for (size_t i = 0; i < g.size(); ++i) diff += std::fabs(g[i] - t.grid[i]);
      double score = 1.0 - diff / double(g.size()) - 0.5 * std::fabs(std::log((aspect + 0.05) / (t.aspect + 0.05)));
      if (score > best) {
        if (t.glyph->ch != bestCode) {
          second = best;
          secondCode = bestCode;
        }
        best = score;
        bestCode = t.glyph->ch;
      } else if (score > second && t.glyph->ch != bestCode) {
        second = score;
        secondCode = t.glyph->ch;
      }
    }
    // Confidence: how well the best master fits, and how far ahead of the next character it is.
    auto level = [](double v) { return std::min(1.0, std::max(0.0, v)); };
    const double fit = level((best - 0.60) / 0.20), lead = level((best - second) / 0.06);
    const int confidence = int(std::lround(255 * fit * lead));
    const int secondConfidence = int(std::lround(255 * level((second - 0.60) / 0.20) * (1 - lead)));
    out.push_back({bestCode, confidence, secondCode, secondConfidence, s.x0, s.y0, s.x1 - s.x0, s.y1 - s.y0});
  }
  return out;
}

}  // namespace ocr_glyphs
