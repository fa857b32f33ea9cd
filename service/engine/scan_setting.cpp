/*
 * Keeps the scan parameters in one flat record and changes them either through setters that derive
 * dependent fields or through numbered parameters. SetParameter finds the id in a table that names
 * a field offset and an operation, then writes the bytes there. SelectLightMode uses a second
 * table to choose gains, LED words and option bytes. Derived values use the fields as they stand
 * at the call, so resolution, sample format and sizes must be set before what depends on them.
 */
#include "scan_setting.h"

#include <cstring>

#include "message.h"

void CSetting::Clear() { std::memset(&m_setting, 0, sizeof m_setting); }

// The product is formed in 64 bits and the quotient cut down: resolution 200, window width 10200
// and base 1200 give 1700 pixels. A zero base resolution gives 0 instead of a division by zero.
int32_t CSetting::GetWindowPixelWidth() const {
  const SettingRecord& s = m_setting;
  if (!s.baseXResolution) return 0;
  return int32_t(uint64_t(s.xResolution) * s.maxWindowWidth / s.baseXResolution);
}

int32_t CSetting::GetWindowLineCount() const {
  const SettingRecord& s = m_setting;
  if (!s.baseYResolution) return 0;
  return int32_t(uint64_t(s.yResolution) * s.maxWindowLength / s.baseYResolution);
}

// Each sample's line is rounded up to 16 bits before multiplying by the samples: 1001 pixels of 8
// bits make 8008 bits, rounded to 8016, so 1002 bytes, or 3006 with 3 samples. When both sides
// share a line, the doubling comes before the rounding.
uint32_t CSetting::GetBytesPerLine(uint32_t width) const {
  const uint64_t m = m_setting.bothSidesInLine ? 2 : 1;
  const uint64_t bits = (m * m_setting.bitsPerSample * width + 15) & ~uint64_t(15);
  return uint32_t(bits / 8 * m_setting.samplesPerPixel);
}

// Updates width and bytes per line together. The pixel width parameter in SetParameter writes only
// the width, so there the bytes per line must arrive as a parameter of their own.
void CSetting::SetPixelWidth(uint32_t width) {
  m_setting.pixelWidth = width;
  m_setting.bytesPerLine = GetBytesPerLine(width);
}

// Resets width and line count to the full window at the new resolution, replacing any smaller area
// set earlier. Bits, samples and the both-sides flag must already be right, because the bytes per
// line are derived here too.
void CSetting::SetResolution(uint16_t x, uint16_t y) {
  SettingRecord& s = m_setting;
  s.xResolution = x;
  s.yResolution = y;
  SetPixelWidth(s.baseXResolution ? uint32_t(uint64_t(s.maxWindowWidth) * x / s.baseXResolution) : 0);
  SetLineCount(s.baseYResolution ? uint32_t(uint64_t(s.maxWindowLength) * y / s.baseYResolution) : 0);
}

// Flag 2 wins when both are set. Flag 3 is tested as signed, so a value with its top bit set
// counts as not set.
int CSetting::GetSideCode() const {
  if (m_setting.sideFlag2) return 2;
  if (int32_t(m_setting.sideFlag3) > 0) return 3;
  return 1;
}

namespace {

// What a parameter id does to the record.
enum class Op {
  Word,        // the 32-bit field = value
  Half,        // the 16-bit field = value
  Byte,        // the byte = low byte of the value
  Bytes,       // `count` bytes from the field = low byte of the value
  Halves,      // `count` 16-bit words from the field = value
  HalvesLow,   // `count` 16-bit words from the field = low byte of the value
  WidthOrAll,  // pixel width; negative: the window's width
  LinesOrAll,  // line count; negative: the window's length
  CentreX,     // window X offset; -1 centres the pixel width in the window
  CentreY,     // window Y offset; -1 centres the line count in the window
  SideFlags,   // 1 clears both side flags, 2 sets flag 2, 3 sets flag 3
};

// The offset is in bytes from the start of the record. Only Bytes, Halves and HalvesLow read the
// count.
struct ParameterEntry {
  uint32_t id;
  Op op;
  uint16_t offset;
  uint8_t count;
};

#define AT(field) uint16_t(offsetof(SettingRecord, field))
// Words are 1-based with seven to a side, so LED(1, 2) lies 2 * (7 + 1) = 16 bytes into led.
#define LED(side, word) uint16_t(offsetof(SettingRecord, led) + 2 * (7 * (side) + (word)-1))
#define OPTION(pair, side) uint16_t(offsetof(SettingRecord, optionBytes) + 2 * ((pair)-1) + (side))

namespace P = setting_param;

// Group ids and single ids share fields, so the later of two parameters wins: a group write
// overwrites the single values set before it. The operation must match the field's width, since
// SetParameter writes through a raw byte pointer.
const ParameterEntry kParameters[] = {
    {P::kBothSidesInLine, Op::Word, AT(bothSidesInLine), 1},
    {P::kXResolution, Op::Half, AT(xResolution), 1},
    {P::kYResolution, Op::Half, AT(yResolution), 1},
    {P::kPixelWidth, Op::WidthOrAll, AT(pixelWidth), 1},
    {P::kLineCount, Op::LinesOrAll, AT(lineCount), 1},
    {P::kWindowX, Op::CentreX, AT(windowX), 1},
    {P::kWindowY, Op::CentreY, AT(windowY), 1},
    {P::kBitsPerSample, Op::Half, AT(bitsPerSample), 1},
    {P::kSamplesPerPixel, Op::Half, AT(samplesPerPixel), 1},
    {P::kBytesPerLine, Op::Word, AT(bytesPerLine), 1},
    {P::kSideCode, Op::Word, AT(sideCode), 1},
    {P::kScanOption, Op::Half, AT(scanOption), 1},
    {P::kEveryOffset, Op::Bytes, AT(offsets), 24},
    {P::kOffsetA, Op::Byte, AT(offsets[0][0]), 1},
    {P::kOffsetC, Op::Byte, AT(offsets[0][2]), 1},
    {P::kOffsetB, Op::Byte, AT(offsets[0][1]), 1},
    {P::kEveryGain, Op::Bytes, AT(gains), 24},
    {P::kGainA, Op::Byte, AT(gains[0][0]), 1},
    {P::kGainC, Op::Byte, AT(gains[0][2]), 1},
    {P::kGainB, Op::Byte, AT(gains[0][1]), 1},
    {P::kFrontLeds1To3, Op::Halves, LED(0, 1), 3},
    {P::kBackLeds1To3, Op::Halves, LED(1, 1), 3},
    {P::LedWord(0, 1), Op::Halves, LED(0, 1), 1}, {P::LedWord(1, 1), Op::Halves, LED(1, 1), 1},
    {P::LedWord(0, 2), Op::Halves, LED(0, 2), 1}, {P::LedWord(1, 2), Op::Halves, LED(1, 2), 1},
    {P::LedWord(0, 3), Op::Halves, LED(0, 3), 1}, {P::LedWord(1, 3), Op::Halves, LED(1, 3), 1},
    {P::LedWord(0, 4), Op::Halves, LED(0, 4), 1}, {P::LedWord(1, 4), Op::Halves, LED(1, 4), 1},
    {P::LedWord(0, 5), Op::Halves, LED(0, 5), 1}, {P::LedWord(1, 5), Op::Halves, LED(1, 5), 1},
    {P::LedWord(0, 6), Op::Halves, LED(0, 6), 1}, {P::LedWord(1, 6), Op::Halves, LED(1, 6), 1},
    {P::LedWord(0, 7), Op::Halves, LED(0, 7), 1}, {P::LedWord(1, 7), Op::Halves, LED(1, 7), 1},
    {P::kFrontLeds2And3Low, Op::HalvesLow, LED(0, 2), 2},
    {P::kBackLeds2And3Low, Op::HalvesLow, LED(1, 2), 2},
    {P::kOptionPair1, Op::Bytes, OPTION(1, 0), 2},
    {P::kOption1Front, Op::Byte, OPTION(1, 0), 1},
    {P::kOption1Back, Op::Byte, OPTION(1, 1), 1},
    {P::kOptionPair2, Op::Bytes, OPTION(2, 0), 2},
    {P::kOption2Front, Op::Byte, OPTION(2, 0), 1},
    {P::kOption2Back, Op::Byte, OPTION(2, 1), 1},
    {P::kOptionPair3, Op::Bytes, OPTION(3, 0), 2},
    {P::kOption3Front, Op::Byte, OPTION(3, 0), 1},
    {P::kOption3Back, Op::Byte, OPTION(3, 1), 1},
    {P::kSideFlags, Op::SideFlags, AT(sideFlag2), 1},
};

#undef AT
#undef LED
#undef OPTION

// How a light mode sets the LED words.
enum class Leds { Saved, Colour, Off };

// The gain triple is the row of gains that is copied to row 0 when the mode is selected.
struct LightMode {
  uint32_t mode;
  uint8_t gainTriple;
  Leds leds;
  uint8_t options[3];  // option pairs 1, 2, 3 (front and back alike)
  uint8_t keep[2];     // Colour: the two LED words (1-based) kept of words 1 to 6
};

const LightMode kLightModes[] = {
    {0, 1, Leds::Saved, {0, 0, 0}, {0, 0}},       {1, 1, Leds::Colour, {0, 0, 0}, {1, 4}},
    {2, 1, Leds::Colour, {0, 0, 0}, {2, 5}},      {4, 1, Leds::Colour, {0, 0, 0}, {3, 6}},
    {6, 1, Leds::Saved, {0, 1, 0}, {0, 0}},       {7, 1, Leds::Saved, {0, 0, 0}, {0, 0}},
    {23, 1, Leds::Saved, {0, 0, 1}, {0, 0}},      {16385, 3, Leds::Off, {1, 0, 0}, {0, 0}},
    {16386, 4, Leds::Off, {2, 0, 0}, {0, 0}},     {16388, 5, Leds::Off, {3, 0, 0}, {0, 0}},
    {16390, 6, Leds::Off, {0, 1, 0}, {0, 0}},     {16391, 2, Leds::Off, {0, 0, 0}, {0, 0}},
    {16407, 7, Leds::Off, {0, 0, 1}, {0, 0}},
};

}  // namespace

void CSetting::SetParameter(const CParamMessage& message) { SetParameter(message.GetId(), message.GetValue()); }

void CSetting::SetParameter(uint32_t id, uint32_t value) {
  const ParameterEntry* entry = nullptr;
  for (const ParameterEntry& e : kParameters)
    if (e.id == id) entry = &e;
  // An unknown id changes nothing and raises no error.
  if (!entry) return;
  uint8_t* field = reinterpret_cast<uint8_t*>(&m_setting) + entry->offset;
  auto put32 = [&](uint32_t v) { std::memcpy(field, &v, 4); };
  const int32_t signedValue = int32_t(value);
  switch (entry->op) {
    case Op::Word: put32(value); break;
    case Op::Half: {
      const uint16_t v = uint16_t(value);
      std::memcpy(field, &v, 2);
      break;
    }
    case Op::Byte: *field = uint8_t(value); break;
    case Op::Bytes: std::memset(field, uint8_t(value), entry->count); break;
    case Op::Halves:
    case Op::HalvesLow: {
      // The low form drops the upper byte: 0x1234 is stored as 0x0034 in each word.
      const uint16_t v = entry->op == Op::Halves ? uint16_t(value) : uint16_t(value & 0xFF);
      for (int i = 0; i < entry->count; ++i) std::memcpy(field + 2 * i, &v, 2);
      break;
    }
    case Op::WidthOrAll: put32(signedValue < 0 ? uint32_t(GetWindowPixelWidth()) : value); break;
    case Op::LinesOrAll: put32(signedValue < 0 ? uint32_t(GetWindowLineCount()) : value); break;
    case Op::CentreX:
      // A window of 1700 pixels and a width of 1000 give an offset of 350. It is computed once, so
      // a later change of width or resolution does not move it. Other negative values are stored
      // as given.
      put32(signedValue == -1 ? uint32_t((GetWindowPixelWidth() - int32_t(m_setting.pixelWidth)) / 2) : value);
      break;
    case Op::CentreY:
      put32(signedValue == -1 ? uint32_t((GetWindowLineCount() - int32_t(m_setting.lineCount)) / 2) : value);
      break;
    case Op::SideFlags:
      // Setting one flag leaves the other alone: 3 followed by 2 sets both, and GetSideCode then
      // answers 2. Only 1 clears them, and other values do nothing.
      if (value == 1) m_setting.sideFlag2 = m_setting.sideFlag3 = 0;
      else if (value == 2) m_setting.sideFlag2 = 1;
      else if (value == 3) m_setting.sideFlag3 = 1;
      break;
  }
}

// Builds the active LED words, gain row 0 and option bytes from the saved values and the mode's
// table entry. An unknown mode throws a heap-allocated CCmdError before anything is changed, so it
// has to be caught as a pointer.
void CSetting::SelectLightMode(uint32_t mode) {
  const LightMode* entry = nullptr;
  for (const LightMode& m : kLightModes)
    if (m.mode == mode) entry = &m;
  if (!entry) throw new CCmdError(std::string("Software error."));
  SettingRecord& s = m_setting;
  // Starting again from the saved words keeps one mode's zeroed LEDs from carrying over into the
  // next.
  std::memcpy(s.led, s.savedLed, sizeof s.led);
  std::memcpy(s.gains[0], s.gains[1], 3);
  std::memcpy(s.gains[0], s.gains[entry->gainTriple], 3);
  for (int side = 0; side < 2; ++side) {
    for (int word = 1; word <= 7; ++word) {
      uint16_t& w = s.led[side][word - 1];
      // Mode 2 keeps words 2 and 5 and clears 1, 3, 4 and 6; word 7 keeps its saved value in every
      // Colour mode.
      if (entry->leds == Leds::Off) w = 0;
      else if (entry->leds == Leds::Colour && word <= 6 && word != entry->keep[0] && word != entry->keep[1]) w = 0;
    }
  }
  // Mode 16386 sets pair 1 to 2 on both sides and the other pairs to 0, replacing option bytes set
  // earlier by parameter.
  for (int pair = 0; pair < 3; ++pair) s.optionBytes[pair][0] = s.optionBytes[pair][1] = entry->options[pair];
  s.lightMode = mode;
}
