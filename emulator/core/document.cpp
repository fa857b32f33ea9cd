/*
 * Turns batch text into a list of document specs, and turns one side of such a spec into a pixel
 * raster. ParseBatch reads the settings, then numbers the documents and checks their code lines;
 * LoadBatchFile hands it a file's text, and DefaultBatch serves when there is no file. RenderSide
 * takes a finished spec and either draws the side from positions in inches or loads and scales an
 * image. No state is kept between calls, so an image file is read again each time it is needed.
 */
#include "document.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <vector>

#include "ocr_glyphs.h"
#include "cmc7.h"
#include "e13b.h"
#include "text_font.h"

namespace kt_emu {

namespace {

int Px(double inch, int dpi) { return static_cast<int>(std::floor(inch * dpi + 0.5)); }

void HLine(Raster& r, int dpiX, int dpiY, double x, double y, double w, double thick, uint8_t c) {
  r.FillRect(Px(x, dpiX), Px(y, dpiY), Px(x + w, dpiX) - Px(x, dpiX), std::max(Px(thick, dpiY), 1), c, c, c);
}

void Frame(Raster& r, int dpiX, int dpiY, double x, double y, double w, double h, double t, uint8_t red,
           uint8_t green, uint8_t blue) {
  int x0 = Px(x, dpiX), y0 = Px(y, dpiY), x1 = Px(x + w, dpiX), y1 = Px(y + h, dpiY);
  int tx = std::max(Px(t, dpiX), 1), ty = std::max(Px(t, dpiY), 1);
  r.FillRect(x0, y0, x1 - x0, ty, red, green, blue);
  r.FillRect(x0, y1 - ty, x1 - x0, ty, red, green, blue);
  r.FillRect(x0, y0, tx, y1 - y0, red, green, blue);
  r.FillRect(x1 - tx, y0, tx, y1 - y0, red, green, blue);
}

std::string Number(int n, int width) {
  char b[32];
  std::snprintf(b, sizeof b, "%0*d", width, n);
  return b;
}

Raster SyntheticFront(const DocumentSpec& d, int dpiX, int dpiY, std::vector<uint8_t>&& storage) {
  const double W = d.widthInch, H = d.heightInch;
  Raster r(Px(W, dpiX), Px(H, dpiY), 3, 255, std::move(storage));
  r.dpiX = dpiX;
  r.dpiY = dpiY;
  // Tinted security background with a fine diagonal pattern.
  for (int y = 0; y < r.height; ++y) {
    uint8_t* row = r.Row(y);
    for (int x = 0; x < r.width; ++x) {
      // Both terms count hundredths of an inch, so the pattern keeps its physical size at other
      // resolutions. At 200 dpi, x = 96 in row 0 gives 48, remainder 0, inside a stripe; x = 100
      // gives 50, remainder 2, outside it.
      long diag = (static_cast<long>(x) * 100 / dpiX + static_cast<long>(y) * 100 / dpiY) % 12;
      bool stripe = diag < 2;
      row[3 * x] = stripe ? 206 : 224;
      row[3 * x + 1] = stripe ? 224 : 236;
      row[3 * x + 2] = stripe ? 236 : 246;
    }
  }
  // The frame ends 0.63 inch above the bottom edge to leave the code line's band free: on a
  // 2.75-inch document it stops at 2.12, while E-13B characters begin near 2.45.
  Frame(r, dpiX, dpiY, 0.08, 0.08, W - 0.16, H - 0.16 - 0.55, 0.012, 40, 70, 130);
  DrawText(r, dpiX, dpiY, d.bank, 0.25, 0.2, 0.14, 20, 40, 110);
  DrawText(r, dpiX, dpiY, "1 MAIN STREET  ANYTOWN", 0.25, 0.4, 0.07, 40, 60, 120);
  std::string no = "NO. " + Number(d.number, 6);
  DrawText(r, dpiX, dpiY, no, W - 0.25 - TextWidth(no, 0.1), 0.2, 0.1, 20, 20, 20);
  DrawText(r, dpiX, dpiY, "DATE", W - 2.0, 0.55, 0.07, 30, 30, 30);
  HLine(r, dpiX, dpiY, W - 1.6, 0.64, 1.35, 0.008, 60);
  DrawText(r, dpiX, dpiY, "PAY TO THE", 0.25, 0.9, 0.06, 30, 30, 30);
  DrawText(r, dpiX, dpiY, "ORDER OF", 0.25, 0.99, 0.06, 30, 30, 30);
  DrawText(r, dpiX, dpiY, d.payee, 1.0, 0.92, 0.11, 10, 10, 60);
  HLine(r, dpiX, dpiY, 0.95, 1.07, W - 2.6, 0.008, 60);
  // Amount box.
  Frame(r, dpiX, dpiY, W - 1.5, 0.85, 1.25, 0.25, 0.01, 30, 30, 30);
  DrawText(r, dpiX, dpiY, "$ " + d.amount, W - 1.42, 0.915, 0.12, 10, 10, 60);
  HLine(r, dpiX, dpiY, 0.25, 1.42, W - 1.4, 0.008, 60);
  DrawText(r, dpiX, dpiY, "DOLLARS", W - 1.05, 1.33, 0.07, 30, 30, 30);
  DrawText(r, dpiX, dpiY, "MEMO", 0.25, 1.75, 0.06, 30, 30, 30);
  HLine(r, dpiX, dpiY, 0.65, 1.83, 2.0, 0.008, 60);
  HLine(r, dpiX, dpiY, W - 2.6, 1.83, 2.35, 0.008, 60);
  DrawText(r, dpiX, dpiY, "AUTHORIZED SIGNATURE", W - 2.6, 1.88, 0.05, 30, 30, 30);
  // The code line, in the clear band: bottom edge 3/16 inch above the document's bottom
  // edge, the last character's right edge 5/16 inch from the right edge.
  if (d.micrFont == MicrFont::CMC7)
    DrawCmc7Line(r, dpiX, dpiY, CodeLineOf(d), W - 0.3125, H - 0.1875);
  else
    DrawE13BLine(r, dpiX, dpiY, CodeLineOf(d), W - 0.3125, H - 0.1875);
  if (!d.ocrLine.empty()) {
    // On a document narrower than 2.5 inches x0 is negative; the pixel callback then drops what
    // falls outside the raster, before x is used as an index into the column flags.
    const int x0 = static_cast<int>((W - kOcrLineLeftFromRight) * dpiX), base = static_cast<int>(kOcrLineBaseline * dpiY);
    const int cap = static_cast<int>(std::lround(kOcrLineCapHeight * dpiY));
    std::vector<bool> inked(static_cast<size_t>(r.width), false);
    ocr_glyphs::DrawLine(d.ocrFont, d.ocrLine, x0, base, cap, double(dpiX) / dpiY, [&r, &inked](int x, int y) {
      if (x < 0 || y < 0 || x >= r.width || y >= r.height) return;
      r.Set(x, y, 0, 0, 0);
      inked[static_cast<size_t>(x)] = true;
    });
    // Runs after DrawLine because the column flags are complete only then. With cap = 20 (200 dpi)
    // the smear covers rows base - 13 to base - 7.
    if (d.ocrSmudge) {
      // An ink smear over the middle third of the characters' height, on their own columns only.
      for (int y = std::max(0, base - cap * 2 / 3); y < std::min(r.height, base - cap / 3); ++y)
        for (int x = 0; x < r.width; ++x)
          if (inked[static_cast<size_t>(x)]) r.Set(x, y, 30, 30, 30);
    }
  }
  return r;
}

Raster SyntheticBack(const DocumentSpec& d, int dpiX, int dpiY, std::vector<uint8_t>&& storage) {
  const double W = d.widthInch, H = d.heightInch;
  Raster r(Px(W, dpiX), Px(H, dpiY), 3, 248, std::move(storage));
  r.dpiX = dpiX;
  r.dpiY = dpiY;
  DrawText(r, dpiX, dpiY, "ENDORSE HERE", W - 1.9, 0.2, 0.08, 40, 40, 40);
  for (int i = 0; i < 3; ++i) HLine(r, dpiX, dpiY, W - 2.0, 0.45 + 0.2 * i, 1.8, 0.008, 90);
  DrawText(r, dpiX, dpiY, "DO NOT WRITE BELOW THIS LINE", W - 2.0, 1.15, 0.05, 60, 60, 60);
  HLine(r, dpiX, dpiY, W - 2.0, 1.1, 1.8, 0.008, 90);
  return r;
}

Raster SyntheticUv(const DocumentSpec& d, int dpiX, int dpiY, std::vector<uint8_t>&& storage) {
  const double W = d.widthInch, H = d.heightInch;
  Raster r(Px(W, dpiX), Px(H, dpiY), 3, 24, std::move(storage));
  r.dpiX = dpiX;
  r.dpiY = dpiY;
  // A fluorescent security mark.
  Frame(r, dpiX, dpiY, 2.4, 0.6, 1.2, 0.8, 0.05, 200, 220, 255);
  DrawText(r, dpiX, dpiY, "UV", 2.75, 0.8, 0.35, 200, 220, 255);
  return r;
}

// A positive hint replaces even the resolution a file carries; without one, 200 stands in for a
// missing value, on each axis by itself. On success both resolutions are above zero, which
// DocumentSize and RenderSide need because they divide by them.
bool LoadSide(const std::string& path, int hintDpi, Raster& out, std::string* error) {
  if (!ReadImageFile(path, out, error)) {
    if (error) *error = path + ": " + *error;
    return false;
  }
  int fallback = hintDpi > 0 ? hintDpi : 200;
  if (hintDpi > 0 || out.dpiX <= 0) out.dpiX = fallback;
  if (hintDpi > 0 || out.dpiY <= 0) out.dpiY = fallback;
  return true;
}

}  // namespace

std::string DefaultCodeLine(int number) { return "U" + Number(number, 6) + "U T123456780T 9876543210U"; }

std::string DefaultCmc7CodeLine(int number) { return "A" + Number(number, 6) + "A B12345B C9876543210D 0E"; }

std::string CodeLineOf(const DocumentSpec& doc) {
  if (!doc.codeLine.empty()) return doc.codeLine;
  return doc.micrFont == MicrFont::CMC7 ? DefaultCmc7CodeLine(doc.number) : DefaultCodeLine(doc.number);
}

std::string ReportedCodeLine(const DocumentSpec& doc) {
  return doc.micrFont == MicrFont::CMC7 ? Cmc7ReportedText(doc.codeLine) : E13BReportedText(doc.codeLine);
}

// For a file document the spec's own widthInch and heightInch are ignored: 1200 columns at 200 dpi
// make 6 inches. The whole front image is read just for its size. On failure the two outputs keep
// their old values.
bool DocumentSize(const DocumentSpec& doc, double& widthInch, double& heightInch, std::string* error) {
  if (doc.frontFile.empty()) {
    widthInch = doc.widthInch;
    heightInch = doc.heightInch;
    return true;
  }
  Raster r;
  if (!LoadSide(doc.frontFile, doc.fileDpi, r, error)) return false;
  widthInch = static_cast<double>(r.width) / r.dpiX;
  heightInch = static_cast<double>(r.height) / r.dpiY;
  return true;
}

// A missing side is blank if the document has a front file and synthetic if it has none, so a spec
// with just a back file pairs a synthetic front with a real back. Blank and synthetic sides take
// over the memory of `storage`; a side read from a file does not use it.
Raster RenderSide(const DocumentSpec& doc, Side side, int dpiX, int dpiY, std::string* error,
                  std::vector<uint8_t>&& storage) {
  const std::string& file = side == Side::Front ? doc.frontFile : side == Side::Back ? doc.backFile : doc.uvFile;
  if (dpiX <= 0 || dpiY <= 0) return Raster();
  if (file.empty() && !doc.frontFile.empty()) {
    // A file document without this side: a blank side of the front's size.
    double w, h;
    if (!DocumentSize(doc, w, h, error)) return Raster();
    Raster r(Px(w, dpiX), Px(h, dpiY), 3, side == Side::Uv ? 24 : 248, std::move(storage));
    r.dpiX = dpiX;
    r.dpiY = dpiY;
    return r;
  }
  if (file.empty()) {
    if (side == Side::Front) return SyntheticFront(doc, dpiX, dpiY, std::move(storage));
    if (side == Side::Back) return SyntheticBack(doc, dpiX, dpiY, std::move(storage));
    return SyntheticUv(doc, dpiX, dpiY, std::move(storage));
  }
  Raster src;
  if (!LoadSide(file, doc.fileDpi, src, error)) return Raster();
  // The product is formed in 64 bits because columns times dpi can exceed an int. The division
  // cuts off the fraction: 1000 columns at 300 dpi become 666 at 200 dpi.
  int w = static_cast<int>(static_cast<int64_t>(src.width) * dpiX / src.dpiX);
  int h = static_cast<int>(static_cast<int64_t>(src.height) * dpiY / src.dpiY);
  Raster r = (w == src.width && h == src.height) ? src : Resample(src, w, h);
  r.dpiX = dpiX;
  r.dpiY = dpiY;
  return r;
}

namespace {

// The carriage return is in the set because getline splits at the newline and would leave it on
// lines with Windows endings.
std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

bool Fail(std::string* error, int line, const std::string& text) {
  if (error) *error = "line " + std::to_string(line) + ": " + text;
  return false;
}

// The whole text has to be one finite number: "12x" and "nan" are refused, "1e2" passes as 100.
// `v` is written even on refusal, so callers test the result first.
bool ParseNumber(const std::string& s, double& v) {
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  return end && *end == 0 && !s.empty() && std::isfinite(v);
}

// A leading slash or backslash, or a colon as second character, marks a path that is left as it
// is. Otherwise "C:\batch" and "a.png" give "C:\batch\a.png".
std::string Resolve(const std::string& base, const std::string& path) {
  bool absolute = (!path.empty() && (path[0] == '/' || path[0] == '\\')) || (path.size() > 1 && path[1] == ':');
  if (absolute || base.empty()) return path;
  char last = base.back();
  return (last == '/' || last == '\\') ? base + path : base + "\\" + path;
}

}  // namespace

// Works in two passes. The first stores each setting through `current`, which points at the
// defaults until a "document" line and then at the newest document. The second numbers the batch
// and checks the code lines, which needs the final positions and fonts. The first error refuses
// the whole batch.
bool ParseBatch(const std::string& text, const std::string& baseFolder, std::vector<DocumentSpec>& out,
                std::string* error) {
  constexpr int kMaxDocuments = 100000;
  DocumentSpec defaults;
  std::vector<DocumentSpec> explicitDocs;
  DocumentSpec* current = &defaults;
  int count = -1;
  std::istringstream in(text);
  std::string raw;
  int lineNo = 0;
  while (std::getline(in, raw)) {
    ++lineNo;
    size_t hash = raw.find('#');
    // '#' starts a comment unless it is part of a code line's number field.
    std::string line = Trim(raw);
    std::string key = line.substr(0, line.find_first_of(" \t"));
    // These two keys take '#' as part of their text, so their lines cannot carry a trailing
    // comment.
    if (key != "codeline" && key != "ocrline" && hash != std::string::npos) line = Trim(raw.substr(0, hash));
    if (line.empty()) continue;
    // Taken again because cutting the comment can shorten the key: "document#2" was read as one
    // word and is now "document".
    key = line.substr(0, line.find_first_of(" \t"));
    std::string value = Trim(line.substr(key.size()));
    if (key == "document") {
      if (!value.empty()) return Fail(error, lineNo, "\"document\" takes no value");
      if (explicitDocs.size() >= kMaxDocuments) return Fail(error, lineNo, "too many documents");
      // The copy fixes the defaults for this document. push_back may move the earlier elements, so
      // `current` has to be set anew right after it.
      explicitDocs.push_back(defaults);
      current = &explicitDocs.back();
    } else if (key == "count") {
      double v;
      if (!ParseNumber(value, v) || v < 0 || v > kMaxDocuments || v != std::floor(v))
        return Fail(error, lineNo, "bad count");
      count = static_cast<int>(v);
    } else if (key == "size") {
      std::istringstream sv(value);
      std::string a, b, extra;
      double w, h;
      sv >> a >> b >> extra;
      if (!extra.empty() || !ParseNumber(a, w) || !ParseNumber(b, h) || w < 1 || h < 1 || w > 20 || h > 20)
        return Fail(error, lineNo, "bad size (inches, 1 to 20)");
      current->widthInch = w;
      current->heightInch = h;
    } else if (key == "dpi") {
      double v;
      if (!ParseNumber(value, v) || v < 50 || v > 1200) return Fail(error, lineNo, "bad dpi");
      current->fileDpi = static_cast<int>(v);
    } else if (key == "codeline") {
      // The document number is not known yet, so a copy with zeros for '#' is tested while the
      // text itself is stored with its '#'. Text of either font passes, as a "micrfont" line may
      // still follow.
      std::string check = value;
      for (char& c : check)
        if (c == '#') c = '0';
      // Checked against the document's font once the batch is read.
      if (!(IsE13BText(check) || IsCmc7Text(check)) || value.size() > 64) return Fail(error, lineNo, "bad code line");
      current->codeLine = value;
    } else if (key == "micrfont") {
      if (value != "E13B" && value != "CMC7") return Fail(error, lineNo, "bad MICR font (E13B or CMC7)");
      current->micrFont = value == "CMC7" ? MicrFont::CMC7 : MicrFont::E13B;
    } else if (key == "bank" || key == "payee" || key == "amount") {
      (key == "bank" ? current->bank : key == "payee" ? current->payee : current->amount) = value;
    } else if (key == "front" || key == "back" || key == "uv") {
      if (value.empty()) return Fail(error, lineNo, "missing path");
      std::string path = Resolve(baseFolder, value);
      (key == "front" ? current->frontFile : key == "back" ? current->backFile : current->uvFile) = path;
    } else if (key == "thickness") {
      double v;
      if (!ParseNumber(value, v) || v < 30 || v > 999 || v != std::floor(v))
        return Fail(error, lineNo, "bad thickness (micrometres, 30 to 999)");
      current->thickness = static_cast<int>(v);
    } else if (key == "skew") {
      double v;
      if (!ParseNumber(value, v) || v < -15 || v > 15) return Fail(error, lineNo, "bad skew (degrees, -15 to 15)");
      current->skew = v;
    } else if (key == "ocrline") {
      if (value.size() > 40) return Fail(error, lineNo, "bad OCR line");
      current->ocrLine = value;
    } else if (key == "ocrfont") {
      if (value != "A" && value != "B") return Fail(error, lineNo, "bad OCR font (A or B)");
      current->ocrFont = value == "A" ? 1 : 2;
    } else if (key == "ocrsmudge") {
      current->ocrSmudge = true;
    } else if (key == "fault") {
      // Different kinds of fault add up, also with those copied from the defaults. What matches
      // none of the first four tests goes on to ParseMicrFault.
      std::istringstream fv(value);
      std::string kind, arg, extra;
      fv >> kind >> arg >> extra;
      if (kind == "jam" && arg.size() == 4 && extra.empty()) current->jamCode = arg;
      else if (kind == "doublefeed" && arg.empty()) current->doubleFeed = true;
      else if (kind == "gone" && arg.empty()) current->gone = true;
      else if (kind == "corrupt" && arg.empty()) current->corruptFront = true;
      else if (!extra.empty() || !ParseMicrFault(kind, arg, current->micr))
        return Fail(error, lineNo, "bad fault (jam PCODE | doublefeed | gone | corrupt | micrnoise N | micrmissing N)");
    } else {
      return Fail(error, lineNo, "unknown setting \"" + key + "\"");
    }
  }
  // Without a count the batch is the explicit documents, or one default document if there are
  // none. Two explicit documents and a count of 5 give three more with the defaults; a count of 1
  // is raised to 2 below. A count of 0 with no explicit documents gives an empty batch.
  size_t total = count < 0 ? (explicitDocs.empty() ? 1 : explicitDocs.size()) : static_cast<size_t>(count);
  if (total < explicitDocs.size()) total = explicitDocs.size();
  std::vector<DocumentSpec> docs = explicitDocs;
  while (docs.size() < total) docs.push_back(defaults);
  for (size_t i = 0; i < docs.size(); ++i) {
    DocumentSpec& d = docs[i];
    // Numbers follow the place in the finished batch. A '#' run inherited from the defaults is
    // still unfilled here, so each document puts in its own number.
    d.number = static_cast<int>(i + 1);
    // A run of '#' in the code line takes the document number, zero padded to its length.
    size_t at = d.codeLine.find('#');
    if (at != std::string::npos) {
      size_t end = d.codeLine.find_first_not_of('#', at);
      if (end == std::string::npos) end = d.codeLine.size();
      std::string digits = Number(d.number, static_cast<int>(end - at));
      d.codeLine.replace(at, end - at, digits.substr(digits.size() - (end - at)));
      for (char& c : d.codeLine)
        if (c == '#') c = '0';
    }
    // The font is settled now, so the text is tested against that one alone: a line with the CMC-7
    // symbol 'B' is refused here if the font stayed E-13B.
    if (!(d.micrFont == MicrFont::CMC7 ? IsCmc7Text(d.codeLine) : IsE13BText(d.codeLine))) {
      if (error) *error = "document " + std::to_string(d.number) + ": the code line is not in its MICR font";
      return false;
    }
  }
  // Reached after the last check, so a refused batch leaves the caller's list as it was.
  out = std::move(docs);
  return true;
}

bool LoadBatchFile(const std::string& path, std::vector<DocumentSpec>& out, std::string* error) {
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(path, bytes)) {
    if (error) *error = path + ": cannot read the batch file";
    return false;
  }
  // Stays empty when the path has no separator, and Resolve then returns relative paths unchanged.
  std::string folder;
  size_t slash = path.find_last_of("/\\");
  if (slash != std::string::npos) folder = path.substr(0, slash);
  return ParseBatch(std::string(bytes.begin(), bytes.end()), folder, out, error);
}

std::vector<DocumentSpec> DefaultBatch() {
  std::vector<DocumentSpec> docs(3);
  // A new DocumentSpec has number 1, so without this loop the three default code lines would be
  // identical.
  for (size_t i = 0; i < docs.size(); ++i) docs[i].number = static_cast<int>(i + 1);
  return docs;
}

}  // namespace kt_emu
