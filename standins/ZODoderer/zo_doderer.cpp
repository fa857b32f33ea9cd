// The second recognition engine: reads a line of OCR-A or OCR-B characters from the area of a
// 1-, 8- or 24-bit image; per line (candidate) the characters with 16-bit confidences (at most
// 32722 is certain, from 32932 nothing).
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "ocr_glyphs.h"

namespace {

struct Image {
  int32_t width, height, bytesPerLine, bitsPerPixel, resolution;
  void* pixels;
  int32_t areaWidth, areaHeight, areaX, areaY;
  int32_t zero[6];
};
struct Char {
  uint16_t code;
  uint16_t confidence;
};
struct Result {
  int32_t count;
  Char chars[256];
};
struct Handle {
  std::vector<ocr_glyphs::Recognized> line;
};

const int32_t kBadImage = -9002;
const int32_t kNoMemory = -9004;
const int32_t kBadLine = -9010;
// Written only where SetOcrFunc fails, and held per thread, so GetOCRErr has to be called on the
// thread that made the failing call; a later success leaves the old value standing.
thread_local int32_t g_error = 0;

// Turns the scale round, so that a surer reading gets a lower number: 255 gives 32722, 128 gives
// 32827 (105.4 is cut to 105) and 0 gives 32932.
uint16_t EngineConfidence(int confidence) { return uint16_t(32932 - confidence * 210 / 255); }

}  // namespace

extern "C" void* __stdcall SetOcrFunc(const Image* im, int32_t, int32_t fontCode, int32_t* status) {
  const int bits = im ? im->bitsPerPixel : 0;
  // The row check counts bits in 64-bit arithmetic, so large sizes cannot overflow: 10 pixels at 1
  // bit need 2 bytes per line, at 24 bits 30.
  if (!im || !im->pixels || im->width <= 0 || im->height <= 0 || (bits != 1 && bits != 8 && bits != 24) ||
      int64_t(im->bytesPerLine) * 8 < int64_t(im->width) * bits) {
    g_error = kBadImage;
    if (status) *status = g_error;
    return nullptr;
  }
  Handle* h = new (std::nothrow) Handle;
  if (!h) {
    g_error = kNoMemory;
    if (status) *status = g_error;
    return nullptr;
  }
  const uint8_t* p = static_cast<const uint8_t*>(im->pixels);
  // Points outside the image count as light, so an area reaching past its edges causes no stray
  // reads.
  auto black = [im, p, bits](int x, int y) {
    if (x < 0 || y < 0 || x >= im->width || y >= im->height) return false;
    const uint8_t* line = p + size_t(y) * size_t(im->bytesPerLine);
    // The leftmost pixel is the top bit: x = 10 reads byte 1, shifted right by 5.
    if (bits == 1) return ((line[x >> 3] >> (7 - (x & 7))) & 1) != 0;
    if (bits == 8) return line[x] < 128;
    const uint8_t* px = line + size_t(x) * 3;
    return (px[0] * 30 + px[1] * 59 + px[2] * 11) / 100 < 128;
  };
  const int font = fontCode == 7000 ? ocr_glyphs::kOcrA : fontCode == 7001 ? ocr_glyphs::kOcrB : ocr_glyphs::kBoth;
  h->line = ocr_glyphs::RecognizeLine(black, im->areaX, im->areaY, im->areaWidth, im->areaHeight, font);
  // GetOcrResult copies every entry into the 256 slots of Result without a bound of its own, so
  // this cut must stay.
  if (h->line.size() > 256) h->line.resize(256);
  if (status) *status = 0;
  return h;
}

extern "C" int32_t __stdcall GetOcrInfo(void* handle, int32_t* lines) {
  if (!handle || !lines) return kBadLine;
  *lines = 2;
  return 0;
}

extern "C" int32_t __stdcall GetOcrResult(void* handle, Result* result, int32_t line, int32_t) {
  const Handle* h = static_cast<const Handle*>(handle);
  if (!h || !result || line < 1 || line > 2) return kBadLine;
  std::memset(result, 0, sizeof *result);
  result->count = int32_t(h->line.size());
  for (size_t i = 0; i < h->line.size(); ++i) {
    const ocr_glyphs::Recognized& c = h->line[i];
    // Going through uint8_t first keeps a negative char from being sign-extended: 0xE4 becomes
    // 0x00E4, not 0xFFE4.
    result->chars[i] = line == 1 ? Char{uint16_t(uint8_t(c.code)), EngineConfidence(c.confidence)}
                                 : Char{uint16_t(uint8_t(c.second)), EngineConfidence(c.secondConfidence)};
  }
  return 0;
}

// Ends the ownership the caller got from SetOcrFunc; a null handle does nothing.
extern "C" int32_t __stdcall Ocr_Free(void* handle) {
  delete static_cast<Handle*>(handle);
  return 0;
}

extern "C" int32_t __stdcall GetOCRErr() { return g_error; }
