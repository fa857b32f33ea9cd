// The KT-40/KT-70's contact image sensors as the emulator models them: two heads (front and back),
// each element with its own dark level and white response, lit by per-colour LEDs, followed by
// an analog stage with offset and gain and a 12-bit converter. Every step is linear, so the
// layer's light, offset, gain and shading calibration reaches its targets only when it computes
// correctly. Also the device's 64 KiB adjustment block (its stored factory calibration). Pure C++.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sensor_lines.h"

namespace kt_emu {

// The analog settings of one head, from the device's 32-byte adjustment page.
struct HeadSettings {
  uint8_t offset = 1;
  uint8_t gain = 1;
  uint16_t led[3] = {0, 0, 0};       // red, green, blue
  uint16_t opposite[3] = {0, 0, 0};  // the LEDs that light the paper from the other side
};

// The default unit's range of dark levels.
const int kDefaultDarkSpread = 150;

// Faults the calibration has to survive.
struct SensorFaults {
  int calibrationLines = -1;  // lines a calibration scan delivers; -1 the window's own
  bool deadLeds = false;      // the LEDs give no light: a light scan reads the dark level
  // The range of the elements' dark levels (from the head's lowest on) when the unit leaves it
  // open: a unit with more uneven dark levels has a larger one.
  int darkSpread = kDefaultDarkSpread;
};

// What makes one unit's head differ from another's. The defaults are a typical unit: dark levels
// 150 to 299, a signal that saturates at 3900, and LEDs that bring a white sheet to about half of
// that near an intensity of 1000 (each colour alike). The opposite LEDs light the sheet from the
// other side of the path: what reaches the sensor through the sheet is far weaker, so that even at
// their full intensity they add less than half of what the sheet's own LED gives at its target.
struct HeadCharacter {
  int darkBase = 150;    // the lowest dark level (12-bit units)
  int darkSpread = 0;    // dark levels darkBase .. darkBase + spread - 1; 0: the faults' darkSpread
  int darkSeed = 0;      // shifts the pattern of dark levels across the elements
  int whiteBase = 780;   // the lowest white response, 1/1000
  int whiteSpread = 97;  // white responses whiteBase + 2 x (0 .. spread - 1)
  int whiteSeed = 0;
  int saturation = 3900;  // the elements' signal saturates here (12-bit units); 0: never
  // Light per LED in 1/1000 of the nominal power: red, green, blue, opposite red, green, blue
  // (0: a dead LED).
  int efficiency[6] = {3550, 3550, 3550, 200, 200, 200};
};

// One unit's sensors. The default is the typical unit above; the emulator's first unit (darker
// levels of 48 and up that the offset step cannot lift into its window, opposite LEDs an eighth
// as bright) is the file emulator/units/original.sensor.
struct SensorUnit {
  HeadCharacter heads[2];
  bool greyMean = true;  // a grey line sees the mean of the three colours' LED powers (else red's)
  // Registration errors in 600-dpi lines: backdrop the device reads before the sheet's leading
  // edge and after its trailing edge with registration values 0.
  int leadingError = 0;
  int trailingError = 0;
};

// A unit from "key = value" lines ('#' starts a comment): grey_mean, leading_error,
// trailing_error, and per head "front." or "back." (or "both.") dark_base, dark_spread, dark_seed,
// white_base, white_spread, white_seed, saturation, efficiency (six numbers). Unknown keys and
// bad numbers are refused with a reason.
bool ParseSensorUnit(const std::string& text, SensorUnit& unit, std::string* why = nullptr);

// The plane number that asks for a grey line (the three colours' mean when the unit says so).
const int kGreyLine = 3;

class SensorModel {
 public:
  static const int kMaxLevel = 4095;
  static const uint32_t kBlockAddress = 0x80000;
  static const uint32_t kBlockSize = 0x10000;
  // A grey line is read like the red plane (a grey window lights every LED alike).
  static const int kGreyPlane = 0;
  // Alternating line noise of the calibration scans: +3 on even lines, -3 on odd lines.
  static const int kLineNoise = 3;

  SensorModel();

  // The 32-byte adjustment page (big-endian fields: front gain byte 0, offset byte 2, LEDs
  // 4-9, opposite LEDs 10-15; back gain 16, offset 18, LEDs 20-25, opposite LEDs 26-31).
  void SetAdjustPage(const uint8_t* page);
  const std::vector<uint8_t>& AdjustPage() const { return page_; }
  HeadSettings Head(int side) const { return heads_[side & 1]; }

  // Element properties (12-bit units before offset and gain; response in 1/1000). An element is
  // a column across the feed path as its head reads it, at the scan's X resolution. The dark
  // level is read with the LEDs off: one per element and head, whatever colour is lit.
  static int DarkLevel(int side, int element, int darkSpread = kDefaultDarkSpread);
  static int WhitePermille(int side, int plane, int element);

  // The converter's output for one element: reflectance 0 (black) to 255 (white); `lit` false
  // is a scan with the LEDs off. `line` adds the calibration scans' line noise when >= 0.
  int Level(int side, int plane, int element, int reflectance, bool lit, int line = -1) const;
  // The same for an explicit setting (the test's worked-out values use it).
  static int LevelFor(const HeadSettings& head, int side, int plane, int element, int reflectance, bool lit,
                      bool deadLeds = false, int line = -1, int darkSpread = kDefaultDarkSpread);
  // The same for a unit (plane kGreyLine: a grey line).
  static int UnitLevel(const SensorUnit& unit, const HeadSettings& head, int side, int plane, int element,
                       int reflectance, bool lit, int line = -1, int darkSpread = kDefaultDarkSpread);
  static int UnitDark(const SensorUnit& unit, int side, int element, int darkSpread = kDefaultDarkSpread);
  static int UnitWhite(const SensorUnit& unit, int side, int plane, int element);
  // This model's level of an element at explicit settings (its unit and faults).
  int LevelAt(const HeadSettings& head, int side, int plane, int element, int reflectance, bool lit,
              int line = -1) const;

  // A calibration scan (dark: LEDs off, light: on) of `lines` lines of `width` pixels from column
  // `offsetPixels` on (the back head's from column `backOffsetPixels` on): per line
  // one sub-line (grey) or three (red, green, blue), each of 12-bit samples packed two in three
  // bytes (b0 + 256 (b1 & 15), (b1 >> 4) + 16 b2) and padded to whole 16-bit words. Duplex
  // sub-lines hold both heads, front pixel k at sample 2k and back pixel width-1-k at 2k+1.
  std::vector<uint8_t> CalibrationImage(bool light, bool duplex, bool colour, int width, int lines,
                                        int offsetPixels, int backOffsetPixels) const;
  // Bytes of one packed 12-bit sub-line of `samples` samples.
  static size_t PackedBytes(int64_t samples);

  // The adjustment block in device memory: erased (all 0xFF) until a block is written or made.
  std::vector<uint8_t>& Block() { return block_; }
  // Fills the block with a factory calibration for the given resolutions made from this model:
  // the identifier, then one entry per resolution with bits 12 (grey) and one with 36 (colour),
  // each with the factory's page (FactoryCalibration over the whole sensor) and the dark and
  // white lines of the whole sensor width at that page (the front's from its last column to its
  // first, as the device counts X; the back's from its first).
  void MakeFactoryBlock(uint32_t identifier, const std::vector<int>& resolutions, int maxWidthUnits, int basicX);

  // The grey calibration of both heads over `width` elements from `first` on, each measurement
  // the average of `lines` calibration lines (with their line noise): the offset to a darkest
  // element of 10, the LEDs to half way between dark and saturation (both heads from the
  // front's dark level and target, with a reference power of 800), the gain to a brightest
  // white of 3685, and the offset once more. This is the sequence the layer runs with its
  // default settings, so a full-width grey calibration of the layer reaches these values.
  static void FactoryCalibration(HeadSettings heads[2], int first, int width, int lines, int darkSpread = kDefaultDarkSpread);
  // One element's `lines` calibration lines averaged (integer division), as the layer averages.
  static int AveragedLevel(const HeadSettings& head, int side, int plane, int element, bool light, int lines,
                           int darkSpread = kDefaultDarkSpread);
  // The 32-byte page that holds both heads' settings (the other bytes as after power-on).
  static std::vector<uint8_t> PageOf(const HeadSettings heads[2]);

  SensorFaults faults;
  SensorUnit unit;

 private:
  std::vector<uint8_t> page_;
  HeadSettings heads_[2];
  std::vector<uint8_t> block_;
};

// The raw lines' response of the device's pixels at the model's current settings, with the LEDs
// on (a document value is the reflectance).
class SensorModelResponse : public SensorResponse {
 public:
  explicit SensorModelResponse(const SensorModel& model) : model_(model) {}
  double Dark(const SensorPixel& p) const override { return Level(p, 0); }
  double White(const SensorPixel& p) const override { return Level(p, 255); }
  uint16_t Level(const SensorPixel& p, uint8_t value) const override {
    return static_cast<uint16_t>(
        model_.Level(static_cast<int>(p.side), p.grey ? kGreyLine : p.plane, p.column, value, true));
  }

 private:
  const SensorModel& model_;
};

// Packs 12-bit samples two in three bytes.
void Pack12(const uint16_t* samples, int64_t count, uint8_t* out);

}  // namespace kt_emu
