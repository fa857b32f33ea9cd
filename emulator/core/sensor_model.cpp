/*
 * Turns adjustment-page settings into 12-bit converter readings, and builds packed calibration
 * scans and a factory calibration block from such readings. SetAdjustPage splits the page into
 * heads_, and Level passes those settings through LevelAt to UnitLevel, the one place where light,
 * dark level, saturation, offset and gain are combined. Level and LevelAt use the object's own
 * unit and faults, while LevelFor, AveragedLevel and FactoryCalibration work on a default
 * SensorUnit. MakeFactoryBlock calibrates first and then samples both heads at the resulting
 * settings. ParseSensorUnit stands apart and fills a SensorUnit from text.
 */
#include "sensor_model.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kt_emu {

namespace {

// The result is 0 to m - 1 even for a negative a, which a negative seed can produce; m must be
// positive.
int Mod(int64_t a, int m) { return static_cast<int>(((a % m) + m) % m); }

uint16_t BE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Writes the low n bytes of value; v must already reach at + n, as nothing is resized here.
void PutLE(std::vector<uint8_t>& v, size_t at, uint32_t value, int n) {
  for (int i = 0; i < n; ++i) v[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The LED power a plane sees, times 24000: its own LED and the opposite one, each by its
// efficiency. A grey line of a unit that mixes the colours sees their mean.
int64_t Power24k(const HeadSettings& h, const HeadCharacter& c, int plane, bool greyMean) {
  // Efficiency is in 1/1000, so led x efficiency x 24 is the power times 24000. The 64-bit casts
  // matter: 65535 x 3550 x 24 is about 5.6 billion.
  auto one = [&](int p) { return 24 * (int64_t(h.led[p]) * c.efficiency[p] + int64_t(h.opposite[p]) * c.efficiency[3 + p]); };
  if (plane == kGreyLine) return greyMean ? (one(0) + one(1) + one(2)) / 3 : one(0);
  return one(plane >= 0 && plane < 3 ? plane : 0);
}

}  // namespace

// Example: samples 0xABC and 0x123 become the bytes BC 3A 12. The caller provides (3 x count + 1)
// / 2 bytes.
void Pack12(const uint16_t* s, int64_t count, uint8_t* out) {
  for (int64_t i = 0; i < count; i += 2) {
    const unsigned a = s[i] & 0x0FFF, b = i + 1 < count ? s[i + 1] & 0x0FFF : 0;
    uint8_t* p = out + (i / 2) * 3;
    p[0] = static_cast<uint8_t>(a);
    p[1] = static_cast<uint8_t>((a >> 8) | (b & 0x0F) << 4);
    // An odd last sample fills just two bytes; writing a third could run past a buffer sized for
    // exactly that count.
    if (i + 1 < count) p[2] = static_cast<uint8_t>(b >> 4);
  }
}

// What the device holds after power-on: offsets and gains 1, LEDs off.
const uint8_t kInitialPage[32] = {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

SensorModel::SensorModel() : page_(32, 0), block_(kBlockSize, 0xFF) { SetAdjustPage(kInitialPage); }

// The inverse of SetAdjustPage for the modelled fields. Starting from the power-on page gives the
// bytes that HeadSettings does not carry their initial values.
std::vector<uint8_t> SensorModel::PageOf(const HeadSettings heads[2]) {
  std::vector<uint8_t> page(kInitialPage, kInitialPage + 32);
  for (int side = 0; side < 2; ++side) {
    uint8_t* b = &page[16 * side];
    const HeadSettings& h = heads[side];
    b[0] = h.gain;
    b[2] = h.offset;
    for (int c = 0; c < 3; ++c) {
      b[4 + 2 * c] = static_cast<uint8_t>(h.led[c] >> 8), b[5 + 2 * c] = static_cast<uint8_t>(h.led[c]);
      b[10 + 2 * c] = static_cast<uint8_t>(h.opposite[c] >> 8), b[11 + 2 * c] = static_cast<uint8_t>(h.opposite[c]);
    }
  }
  return page;
}

// The line noise alternates between +3 and -3, so an even number of lines cancels it unless a
// reading is clamped. A true level of 0 reads 3 and 0 in turn and averages to 1. Zero lines give
// 0.
int SensorModel::AveragedLevel(const HeadSettings& h, int side, int plane, int element, bool light, int lines,
                               int darkSpread) {
  int sum = 0;
  for (int y = 0; y < lines; ++y) sum += LevelFor(h, side, plane, element, 255, light, false, y, darkSpread);
  return lines > 0 ? sum / lines : 0;
}

namespace {
// The bounds are those of one page byte, so the later casts to uint8_t lose nothing.
int32_t Clamp255(int64_t v) { return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(v, 0), 255)); }
// The offset and gain steps' formulas (targets 10 and 3685).
int32_t OffsetFor(int32_t min, int32_t gain, int32_t offset) {
  return Clamp255(offset + int64_t(min - 10) * (335 - gain) * 1020 / 1371825);
}
// Solves the same formula for the gain: 335 - max x (335 - gain) / 3685. A brightest level of 2000
// at gain 1 gives 153, and 2000 x 334 / 182 is then about 3670, just under the target.
int32_t GainFor(int32_t max, int32_t gain) { return Clamp255((int64_t(max) * (gain - 335) + 3685 * 335) / 3685); }
void SetLeds(HeadSettings& h, int power) {
  for (int c = 0; c < 3; ++c) h.led[c] = h.opposite[c] = static_cast<uint16_t>(power);
}
}  // namespace

// Whatever the caller passes in h is overwritten. The order matters, since each step measures with
// the settings that the steps before it left.
void SensorModel::FactoryCalibration(HeadSettings h[2], int first, int width, int lines, int darkSpread) {
  // The darkest or brightest averaged element of a head's grey calibration scan.
  auto extreme = [&](const HeadSettings& head, int side, bool light) {
    int lo = kMaxLevel, hi = 0;
    for (int k = 0; k < width; ++k) {
      const int v = AveragedLevel(head, side, kGreyPlane, first + k, light, lines, darkSpread);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    return light ? hi : lo;
  };
  for (int s = 0; s < 2; ++s) {
    h[s] = HeadSettings();
    // The new HeadSettings has its LEDs at 0 and gain and offset at 1, which are the two ones
    // passed here.
    h[s].offset = static_cast<uint8_t>(OffsetFor(extreme(h[s], s, false), 1, 1));
  }
  int dark[2], saturate[2], reference[2];
  for (int s = 0; s < 2; ++s) {
    // The trial powers go into a copy, so h keeps its LEDs at 0 until the final power is known.
    HeadSettings t = h[s];
    SetLeds(t, 0);
    dark[s] = extreme(t, s, false);
    SetLeds(t, 8191);
    saturate[s] = extreme(t, s, true);
    SetLeds(t, 800);
    reference[s] = extreme(t, s, true);
  }
  // For the default unit's front head, dark 13 and saturation 3774 give 13 + 1880 = 1893.
  const int target = dark[0] + (saturate[0] - dark[0]) * 50 / 100;
  // Light rises linearly with power, so the trial power of 800 is scaled by the target over the
  // rise it produced. Each head divides by its own reading, so a weaker head gets more power
  // toward the shared target.
  for (int s = 0; s < 2; ++s) SetLeds(h[s], 800 * target / (reference[s] - dark[0]));
  for (int s = 0; s < 2; ++s) h[s].gain = static_cast<uint8_t>(GainFor(extreme(h[s], s, true), h[s].gain));
  // The gain also amplifies what is left of the dark level, so the offset is solved again at the
  // final gain.
  for (int s = 0; s < 2; ++s) h[s].offset = static_cast<uint8_t>(OffsetFor(extreme(h[s], s, false), h[s].gain, h[s].offset));
}

// p must point to 32 bytes. The raw page is kept beside the decoded fields, so AdjustPage also
// returns the bytes that no field uses.
void SensorModel::SetAdjustPage(const uint8_t* p) {
  page_.assign(p, p + 32);
  for (int side = 0; side < 2; ++side) {
    const uint8_t* b = p + 16 * side;
    HeadSettings& h = heads_[side];
    h.gain = b[0];
    h.offset = b[2];
    for (int c = 0; c < 3; ++c) {
      h.led[c] = BE16(b + 4 + 2 * c);
      h.opposite[c] = BE16(b + 10 + 2 * c);
    }
  }
}

int SensorModel::DarkLevel(int side, int element, int darkSpread) {
  return UnitDark(SensorUnit(), side, element, darkSpread);
}

int SensorModel::WhitePermille(int side, int plane, int element) { return UnitWhite(SensorUnit(), side, plane, element); }

int SensorModel::UnitDark(const SensorUnit& unit, int side, int element, int darkSpread) {
  const HeadCharacter& c = unit.heads[side & 1];
  // A spread set by the unit wins over the caller's; a spread of 0 in both gives every element
  // darkBase.
  const int spread = c.darkSpread > 0 ? c.darkSpread : darkSpread;
  // Default front element 10: 370 mod 150 = 70, so its dark level is 220. The side term shifts the
  // back head's pattern.
  return c.darkBase + Mod(int64_t(element) * 37 + side * 11 + c.darkSeed, spread > 0 ? spread : 1);
}

int SensorModel::UnitWhite(const SensorUnit& unit, int side, int plane, int element) {
  const HeadCharacter& c = unit.heads[side & 1];
  const int p = plane == kGreyLine ? 0 : plane;
  // Default front element 10: 530 mod 97 = 45 gives 870 in the red plane, and green's extra 7
  // gives 884. A grey line uses the red plane's response; only its power can be a mean.
  return c.whiteBase + 2 * Mod(int64_t(element) * 53 + side * 17 + p * 7 + c.whiteSeed, c.whiteSpread > 0 ? c.whiteSpread : 1);
}

// signal = dark + white/1000 x reflectance/255 x power x 0.6 (12-bit units), then
// level = 335 / (335 - gain) x (signal - offset x 4095 / 1020), clamped to 12 bits. All in
// integers: the signal is carried times N = 1000 x 255 x 24 x 5.
int SensorModel::LevelFor(const HeadSettings& h, int side, int plane, int element, int reflectance, bool lit,
                          bool deadLeds, int line, int darkSpread) {
  return UnitLevel(SensorUnit(), h, side, plane, element, reflectance, lit && !deadLeds, line, darkSpread);
}

int SensorModel::UnitLevel(const SensorUnit& unit, const HeadSettings& h, int side, int plane, int element,
                           int reflectance, bool lit, int line, int darkSpread) {
  const int64_t N = 30600000;
  const HeadCharacter& character = unit.heads[side & 1];
  const int64_t power24k = lit ? Power24k(h, character, plane, unit.greyMean) : 0;
  // The factor 3 / 1000 is 0.6 x N / (1000 x 255 x 24000), which puts the light on the same scale
  // as the dark level.
  int64_t signal = UnitDark(unit, side, element, darkSpread) * N +
                   int64_t(UnitWhite(unit, side, plane, element)) * reflectance * power24k * 3 / 1000;
  // Saturation acts on the signal before offset and gain, so a higher gain can still lift a
  // saturated element's output.
  if (character.saturation > 0) signal = std::min<int64_t>(signal, int64_t(character.saturation) * N);
  const int64_t numerator = 335 * (signal * 1020 - int64_t(h.offset) * 4095 * N);
  // The gain is at most 255, so 335 - gain is at least 80 and the divisor is never zero.
  const int64_t denominator = int64_t(335 - h.gain) * 1020 * N;
  int64_t level = numerator <= 0 ? 0 : numerator / denominator;
  // The noise comes before the clamp, so readings near 0 or 4095 lose part of it. A negative line
  // means no noise.
  if (line >= 0) level += (line % 2 == 0) ? kLineNoise : -kLineNoise;
  return static_cast<int>(std::min<int64_t>(std::max<int64_t>(level, 0), kMaxLevel));
}

int SensorModel::Level(int side, int plane, int element, int reflectance, bool lit, int line) const {
  return LevelAt(heads_[side & 1], side, plane, element, reflectance, lit, line);
}

int SensorModel::LevelAt(const HeadSettings& head, int side, int plane, int element, int reflectance, bool lit,
                         int line) const {
  return UnitLevel(unit, head, side, plane, element, reflectance, lit && !faults.deadLeds, line, faults.darkSpread);
}

// Rounds up to whole 16-bit words: 3 samples need 36 bits, which take 6 bytes.
size_t SensorModel::PackedBytes(int64_t samples) { return static_cast<size_t>((12 * samples + 15) / 16 * 2); }

std::vector<uint8_t> SensorModel::CalibrationImage(bool light, bool duplex, bool colour, int width, int lines,
                                                   int offsetPixels, int backOffsetPixels) const {
  const int planes = colour ? 3 : 1;
  const int64_t samples = duplex ? 2 * int64_t(width) : width;
  const size_t subLine = PackedBytes(samples);
  // The zero fill supplies the padding after each packed sub-line, which Pack12 leaves untouched.
  std::vector<uint8_t> out(subLine * planes * std::max(lines, 0), 0);
  std::vector<uint16_t> line(static_cast<size_t>(samples));
  for (int y = 0; y < lines; ++y) {
    for (int p = 0; p < planes; ++p) {
      const int plane = colour ? p : kGreyLine;
      for (int k = 0; k < width; ++k) {
        const int front = Level(0, plane, offsetPixels + k, 255, light, y);
        if (!duplex) {
          line[k] = static_cast<uint16_t>(front);
          continue;
        }
        // The back pixel that arrives beside front pixel k is the one from the other end.
        const int backPixel = width - 1 - k;
        line[2 * k] = static_cast<uint16_t>(front);
        line[2 * k + 1] = static_cast<uint16_t>(Level(1, plane, backOffsetPixels + backPixel, 255, light, y));
      }
      Pack12(line.data(), samples, &out[(static_cast<size_t>(y) * planes + p) * subLine]);
    }
  }
  return out;
}

void SensorModel::MakeFactoryBlock(uint32_t identifier, const std::vector<int>& resolutions, int maxWidthUnits,
                                   int basicX) {
  std::vector<uint8_t> b(kBlockSize, 0);
  PutLE(b, 0, identifier, 4);
  // Entries start at byte 8; bytes 4 to 7 stay zero.
  size_t at = 8;
  for (int resolution : resolutions) {
    // Scales the width from basicX units per inch to pixels: 10200 units at basicX 1200 and
    // resolution 200 give 1700.
    const int maxPixels = basicX ? static_cast<int>(int64_t(maxWidthUnits) * resolution / basicX) : 0;
    HeadSettings factory[2];
    FactoryCalibration(factory, 0, maxPixels, 8, faults.darkSpread);
    const std::vector<uint8_t> page = PageOf(factory);
    for (int planes : {1, 3}) {
      // Holds four runs in stored order: front dark, front white, back dark, back white.
      std::vector<std::vector<uint8_t>> items;
      for (int side = 0; side < 2; ++side) {
        for (int lit = 0; lit < 2; ++lit) {
          // Whole sensor lines, plane after plane, as one packed run of samples.
          std::vector<uint16_t> s;
          for (int p = 0; p < planes; ++p)
            for (int e = 0; e < maxPixels; ++e) {
              const int column = side == 0 ? maxPixels - 1 - e : e;
              s.push_back(static_cast<uint16_t>(
                  LevelFor(factory[side], side, planes == 3 ? p : kGreyPlane, column, 255, lit != 0, false, -1,
                           faults.darkSpread)));
            }
          // Unlike the sub-lines of CalibrationImage, the planes run on without padding between
          // them, and the run ends on a byte, not a word.
          std::vector<uint8_t> packed((s.size() * 3 + 1) / 2, 0);
          Pack12(s.data(), static_cast<int64_t>(s.size()), packed.data());
          items.push_back(std::move(packed));
        }
      }
      // An entry is an 8-byte header, the page, and four runs with a 4-byte length each. At 1700
      // pixels a grey run is 2550 bytes and the entry 10256.
      size_t size = 8 + 32;
      for (const auto& item : items) size += 4 + item.size();
      // The extra 4 bytes keep room for the closing zero. The break leaves just the planes loop,
      // so later resolutions are still tried and are added if they fit.
      if (at + size + 4 > kBlockSize) break;  // the list ends where the block is full
      PutLE(b, at, static_cast<uint32_t>(resolution), 2);
      PutLE(b, at + 2, static_cast<uint32_t>(12 * planes), 2);
      // The link to the next entry, counted from the start of the block.
      PutLE(b, at + 4, static_cast<uint32_t>(at + size), 4);
      std::memcpy(&b[at + 8], page.data(), 32);
      size_t item = at + 40;
      for (const auto& data : items) {
        PutLE(b, item, static_cast<uint32_t>(data.size()), 4);
        std::memcpy(&b[item + 4], data.data(), data.size());
        item += 4 + data.size();
      }
      at += size;
    }
  }
  PutLE(b, at, 0, 4);  // the end of the list
  // The block is replaced in one go once complete; element pointers taken from Block() earlier are
  // no longer valid.
  block_ = std::move(b);
}

}  // namespace kt_emu

namespace kt_emu {

// Parsing fills a local unit, so a refused text leaves the caller's unit unchanged. Keys not given
// take the defaults, not the caller's old values, and a repeated key takes its last value.
bool ParseSensorUnit(const std::string& text, SensorUnit& unit, std::string* why) {
  SensorUnit u;
  size_t at = 0;
  int number = 0;
  auto fail = [&](const std::string& reason) {
    if (why) *why = "line " + std::to_string(number) + ": " + reason;
    return false;
  };
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    ++number;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    auto trim = [](std::string s) {
      const size_t a = s.find_first_not_of(" \t\r");
      if (a == std::string::npos) return std::string();
      return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
    };
    line = trim(line);
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return fail("no '='");
    std::string key = trim(line.substr(0, eq));
    const std::string value = line.substr(eq + 1);
    std::vector<long> numbers;
    const char* p = value.c_str();
    for (;;) {
      char* next = nullptr;
      const long v = std::strtol(p, &next, 10);
      if (next == p) break;
      numbers.push_back(v);
      p = next;
    }
    // strtol stops at the first character it cannot read, so anything but blanks after the last
    // number refuses the line, such as the x10 of 0x10.
    if (numbers.empty() || !trim(p).empty()) return fail("bad number for " + key);
    // strtol returns the limits of long on overflow, so this check catches those too and makes the
    // casts to int exact.
    for (long v : numbers)
      if (v < -100000 || v > 100000) return fail("number out of range for " + key);
    const int v = int(numbers[0]);
    if (key == "grey_mean") { u.greyMean = v != 0; continue; }
    if (key == "leading_error") { u.leadingError = v; continue; }
    if (key == "trailing_error") { u.trailingError = v; continue; }
    int first = 0, last = 1;
    // The prefix picks the heads and is then cut off, so the names below are compared without it.
    // A per-head key without a prefix is refused.
    if (key.compare(0, 6, "front.") == 0) last = 0, key.erase(0, 6);
    else if (key.compare(0, 5, "back.") == 0) first = 1, key.erase(0, 5);
    else if (key.compare(0, 5, "both.") == 0) key.erase(0, 5);
    else return fail("unknown key " + key);
    for (int s = first; s <= last; ++s) {
      HeadCharacter& c = u.heads[s];
      if (key == "dark_base") c.darkBase = v;
      else if (key == "dark_spread") c.darkSpread = v;
      else if (key == "dark_seed") c.darkSeed = v;
      else if (key == "white_base") c.whiteBase = v;
      else if (key == "white_spread") c.whiteSpread = v;
      else if (key == "white_seed") c.whiteSeed = v;
      else if (key == "saturation") c.saturation = v;
      else if (key == "efficiency") {
        if (numbers.size() != 6) return fail("efficiency takes six numbers");
        for (int i = 0; i < 6; ++i) c.efficiency[i] = int(numbers[i]);
      } else {
        return fail("unknown key " + key);
      }
      // Seeds may be negative because Mod wraps them; the other values may not.
      if (c.darkBase < 0 || c.darkSpread < 0 || c.whiteBase < 0 || c.whiteSpread < 0 || c.saturation < 0)
        return fail("negative value for " + key);
      for (int e : c.efficiency)
        if (e < 0) return fail("negative efficiency");
    }
  }
  unit = u;
  return true;
}

}  // namespace kt_emu
