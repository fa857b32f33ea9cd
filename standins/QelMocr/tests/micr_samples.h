// Cheques with their code lines as the emulator prints them and as its read head sees them, for
// the tests of the MICR engine and of the layers' bindings.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "document.h"
#include "micr_wave.h"

namespace micr_samples {

inline kt_emu::DocumentSpec Cheque(const std::string& code, kt_emu::MicrFaults faults = {},
                                   kt_emu::MicrFont font = kt_emu::MicrFont::E13B) {
  kt_emu::DocumentSpec d;
  d.codeLine = code;
  d.micr = faults;
  d.micrFont = font;
  return d;
}

// The three tracks one after the other, as the engine takes them.
inline std::vector<uint8_t> Waveform(const kt_emu::DocumentSpec& d) {
  return kt_emu::MakeMicrWave(d.codeLine, d.widthInch, d.micr, static_cast<uint32_t>(d.number), d.micrFont).Blocks();
}

// The code line as the engine writes it: the transit, amount, on-us and dash symbols as : ; < =;
// in CMC-7 the symbols S1 to S5 (A to E) as : ; < = >.
inline std::string Shown(const std::string& code, kt_emu::MicrFont font = kt_emu::MicrFont::E13B) {
  std::string s;
  for (char c : code) {
    if (font == kt_emu::MicrFont::CMC7)
      s += c >= 'A' && c <= 'E' ? ":;<=>"[c - 'A'] : c;
    else
      s += c == 'T' ? ':' : c == 'A' ? ';' : c == 'U' ? '<' : c == 'D' ? '=' : c;
  }
  return s;
}

// The front side at `dpi`, its green samples turned a quarter clockwise, as the layers cut it.
struct TurnedImage {
  std::vector<uint8_t> pixels;
  int32_t width = 0, height = 0, resolution = 0;
};
inline TurnedImage Turned(const kt_emu::DocumentSpec& d, int dpi) {
  kt_emu::Raster r = kt_emu::RenderSide(d, kt_emu::Side::Front, dpi, dpi);
  TurnedImage t;
  t.width = r.height;
  t.height = r.width;
  t.resolution = dpi;
  t.pixels.assign(static_cast<size_t>(t.width) * t.height, 0);
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) t.pixels[static_cast<size_t>(x) * t.width + (r.height - 1 - y)] = r.Row(y)[3 * x + 1];
  return t;
}

// The same front upright, as a layer gives it when its picture lay in the feed path.
inline TurnedImage Upright(const kt_emu::DocumentSpec& d, int dpi) {
  kt_emu::Raster r = kt_emu::RenderSide(d, kt_emu::Side::Front, dpi, dpi);
  TurnedImage t;
  t.width = r.width;
  t.height = r.height;
  t.resolution = dpi;
  t.pixels.assign(static_cast<size_t>(t.width) * t.height, 0);
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) t.pixels[static_cast<size_t>(y) * t.width + x] = r.Row(y)[3 * x + 1];
  return t;
}

}  // namespace micr_samples
