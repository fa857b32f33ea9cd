// The first recognition engine: reads a line of OCR-A or OCR-B characters from the area of a
// 1-bit image (set bits black) by matching the font's glyph masters; two candidates per
// character with confidences 0..255 and the character's rectangle.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "ocr_glyphs.h"

namespace {

struct Record {  // 13 words
  void* pixels;
  int32_t width, height, bytesPerLine, resolution;
  int32_t left, bottom, right, top;
  int32_t reserved1, charFilter, reserved2, charType;
};
struct Info {
  int32_t cbSize;
  int32_t candidates;
  int32_t reserved[2];
};
struct Char {
  int32_t code;
  int32_t confidence;
  int32_t rect[4];
};
// text[i] and chars[i] describe the same character; entries from length on are zero.
struct Result {
  uint16_t length;
  char text[256];
  Char chars[256];
};

// Owned by the caller from creation until QelCloseOCRHandle. Recognition is finished by then, so
// reading results needs no access to the image.
struct Handle {
  std::vector<ocr_glyphs::Recognized> line;
};

// Kept per thread and not cleared by success, so it is meaningful only right after a create call
// returned null on the same thread.
thread_local int32_t g_lastError = 0;

}  // namespace

extern "C" void* __stdcall QelCreateOCRHandleEx(const Record* r) {
  // A row must hold the full width: 9 pixels need at least 2 bytes.
  if (!r || !r->pixels || r->width <= 0 || r->height <= 0 || r->bytesPerLine * 8 < r->width) {
    g_lastError = 1;
    return nullptr;
  }
  Handle* h = new (std::nothrow) Handle;
  if (!h) {
    g_lastError = 2;
    return nullptr;
  }
  const uint8_t* p = static_cast<const uint8_t*>(r->pixels);
  auto black = [r, p](int x, int y) {
    // Pixels outside the image read as white, so an area overhanging the edge causes no stray
    // memory read.
    if (x < 0 || y < 0 || x >= r->width || y >= r->height) return false;
    // The leftmost pixel is the high bit: x = 10 is in byte 1, shifted right by 5.
    return ((p[size_t(y) * size_t(r->bytesPerLine) + size_t(x >> 3)] >> (7 - (x & 7))) & 1) != 0;
  };
  const int font = r->charType == 1 ? ocr_glyphs::kOcrA : r->charType == 2 ? ocr_glyphs::kOcrB : ocr_glyphs::kBoth;
  // The record gives edges, the recogniser takes a size: left 10 and right 110 become width 100.
  h->line = ocr_glyphs::RecognizeLine(black, r->left, r->top, r->right - r->left, r->bottom - r->top, font);
  // Leaves the last of the 256 text slots zero, so the text stays terminated.
  if (h->line.size() > 255) h->line.resize(255);
  return h;
}

extern "C" void* __stdcall QelCreateOCRHandle(const Record* r) { return QelCreateOCRHandleEx(r); }

extern "C" int32_t __stdcall QelCloseOCRHandle(void* handle) {
  delete static_cast<Handle*>(handle);
  return 0;
}

extern "C" int32_t __stdcall QelGetLastOcrError() { return g_lastError; }

extern "C" int32_t __stdcall QelGetOcrInfo(void* handle, Info* info) {
  if (!handle || !info) return 1;
  info->candidates = 2;
  return 0;
}

// Candidate 0 is the decision, 1 the runner-up; an empty line succeeds with length 0.
extern "C" int32_t __stdcall QelGetOcrResult(void* handle, int32_t candidate, Result* result, int32_t) {
  const Handle* h = static_cast<const Handle*>(handle);
  if (!h || !result || candidate < 0 || candidate > 1) return 1;
  std::memset(result, 0, sizeof *result);
  result->length = uint16_t(h->line.size());
  for (size_t i = 0; i < h->line.size(); ++i) {
    const ocr_glyphs::Recognized& c = h->line[i];
    result->text[i] = candidate == 0 ? c.code : c.second;
    // Both candidates share one rectangle, given as position and size.
    result->chars[i] = {candidate == 0 ? c.code : c.second, candidate == 0 ? c.confidence : c.secondConfidence,
                        {c.x, c.y, c.width, c.height}};
  }
  return 0;
}
