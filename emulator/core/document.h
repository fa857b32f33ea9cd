// Documents in the emulator's hopper: synthetic cheques by default, or real image files, each
// with the faults its feed brings; and the small batch file that lists them.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "micr_wave.h"
#include "raster.h"

namespace kt_emu {

enum class Side { Front = 0, Back = 1, Uv = 2 };

struct DocumentSpec {
  int number = 1;                     // sequence number in the batch, from 1
  double widthInch = 6.0;             // synthetic documents
  double heightInch = 2.75;
  std::string codeLine;               // E-13B text ('T', 'A', 'U', 'D' symbols), or CMC-7 text
                                      // ('A' to 'E' symbols) when `micrFont` says so
  MicrFont micrFont = MicrFont::E13B;  // the font the code line is printed in
  std::string bank = "BRENVIK TEST BANK";
  std::string payee = "JOHN Q SAMPLE";
  std::string amount = "125.00";
  std::string frontFile, backFile, uvFile;  // real images in place of the synthetic sides
  int fileDpi = 0;                    // resolution of files that carry none (default 200)
  std::string jamCode;                // the feed of this document jams with this code, e.g. "P004"
  bool doubleFeed = false;            // the feed of this document reports a double feed
  bool gone = false;                  // the device disappears as this document is fed (it is
                                      // taken from the hopper and lost with the device)
  bool coverOpens = false;            // the door is opened as this document's feed starts: that
                                      // feed and every one after it end in cover open, the
                                      // document stays in the hopper (SetSensorBits(0) closes it)
  int thickness = 100;                // micrometres, as the thickness sensor measures it (30..999)
  double skew = 0;                    // degrees the document lies turned in the feed path,
                                      // anticlockwise as its front is seen (-15..15)
  bool corruptFront = false;          // the KT-S1's compressed picture of the front is not a JPEG
  std::string ocrLine;                // a line in an OCR font above the signature line (digits, <>+-/:#*)
  int ocrFont = 1;                    // 1 OCR-A, 2 OCR-B
  bool ocrSmudge = false;             // a dark smear across the middle of each OCR character
  MicrFaults micr;                    // a spoilt magnetic code line
  std::string imprinted;              // what the imprinter printed on it as it was fed (the device sets it)
};

// The default code line of document n: "U######U T123456780T 9876543210U" with the number in
// the first field.
std::string DefaultCodeLine(int number);
// The default CMC-7 code line of document n: "A######A B12345B C9876543210D 0E" with the number in
// the first field (every symbol once).
std::string DefaultCmc7CodeLine(int number);
// The code line printed on the document: its own, or the default of its font.
std::string CodeLineOf(const DocumentSpec& doc);
// The code line as the device reports it (the symbols as ':', ';', '<', '=', '>').
std::string ReportedCodeLine(const DocumentSpec& doc);

// Where the OCR line is printed: its left edge from the document's right edge, its baseline from
// the top, and the height of its digits, in inches.
const double kOcrLineLeftFromRight = 2.5;
const double kOcrLineBaseline = 1.72;
const double kOcrLineCapHeight = 0.1;

// Renders one side at the given resolution. Synthetic sides are drawn at that resolution; file
// sides are scaled from their own. An empty raster and `error` when a file cannot be read.
// A synthetic side is drawn in `storage`'s memory when it is given.
Raster RenderSide(const DocumentSpec& doc, Side side, int dpiX, int dpiY, std::string* error = nullptr,
                  std::vector<uint8_t>&& storage = std::vector<uint8_t>());

// The physical size of the document in inches (from its front file when it has one).
bool DocumentSize(const DocumentSpec& doc, double& widthInch, double& heightInch, std::string* error = nullptr);

// Batch file: one setting per line, '#' starts a comment. Lines before the first "document"
// line give the defaults of every document; "document" starts an explicit document, whose
// lines follow it; "count N" makes the batch N documents long, the ones after the explicit
// documents being synthetic documents with the defaults. Settings:
//   count N | size W H (inches) | dpi N | codeline TEXT (a run of '#' takes the document
//   number) | micrfont E13B|CMC7 (the code line's font; CMC-7 symbols are written A to E) | bank TEXT | payee TEXT | amount TEXT | front PATH | back PATH | uv PATH |
//   fault jam PCODE | fault doublefeed | fault gone | fault corrupt | fault micrnoise N |
//   fault micrmissing N (N: the code-line character, from 1) | ocrline TEXT | ocrfont A|B | ocrsmudge |
//   thickness N (micrometres, 30 to 999) | skew DEGREES (-15 to 15, anticlockwise as the
//   front is seen)
// Relative paths are taken from `baseFolder`.
bool ParseBatch(const std::string& text, const std::string& baseFolder, std::vector<DocumentSpec>& out,
                std::string* error = nullptr);
bool LoadBatchFile(const std::string& path, std::vector<DocumentSpec>& out, std::string* error = nullptr);
// The batch of a device started without a batch file: three synthetic cheques.
std::vector<DocumentSpec> DefaultBatch();

}  // namespace kt_emu
