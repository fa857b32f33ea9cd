// The service tool's scan setting: one record of 125 32-bit words, with the operations that
// change it (parameter messages, light modes) and derive the window's geometry from it.
#pragma once
#include <cstddef>
#include <cstdint>

class CParamMessage;

// The ids of the parameter messages a setting applies (CSetting::SetParameter); other ids change
// nothing.
namespace setting_param {
enum : uint32_t {
  kBothSidesInLine = 1,
  kXResolution = 2,
  kYResolution = 3,
  kPixelWidth = 4,  // negative: the window's width
  kLineCount = 5,   // negative: the window's length
  kWindowX = 6,     // -1 centres the pixel width in the window
  kWindowY = 7,     // -1 centres the line count in the window
  kBitsPerSample = 8,
  kSamplesPerPixel = 9,
  kBytesPerLine = 10,
  kSideCode = 11,
  kScanOption = 12,
  kEveryOffset = 13,  // every analog offset byte
  kOffsetA = 14,      // the offsets and gains of triple 0
  kOffsetC = 15,
  kOffsetB = 16,
  kEveryGain = 17,  // every analog gain byte
  kGainA = 18,
  kGainC = 19,
  kGainB = 20,
  kFrontLeds1To3 = 21,
  kBackLeds1To3 = 22,
  kFirstLedWord = 23,  // 23 to 36: one LED word (LedWord)
  kFrontLeds2And3Low = 37,
  kBackLeds2And3Low = 38,
  kOptionPair1 = 39,  // both sides' option byte of a pair
  kOption1Front = 40,
  kOption1Back = 41,
  kOptionPair2 = 42,
  kOption2Front = 43,
  kOption2Back = 44,
  kOptionPair3 = 45,
  kOption3Front = 46,
  kOption3Back = 47,
  kSideFlags = 53,  // 1 clears both side flags, 2 sets flag 2, 3 sets flag 3
};
// The id of one LED word: side 0 front, 1 back; words 1 to 7.
constexpr uint32_t LedWord(unsigned side, unsigned word) { return kFirstLedWord + 2 * (word - 1) + side; }
}  // namespace setting_param

// The side codes the adjustments put into a setting before a capture (SCAN sends the code's low
// byte as the window id); the test scans use 0.
enum : int {
  kSideLineCapture = 253,   // LED, saturation and gain captures, the connection check
  kSideWhiteCapture = 254,  // the white (shading) capture
  kSideBlackCapture = 255,  // the black captures
  kSideCodeHigh = 256,      // added to a capture code: the same window id
};

struct SettingRecord {
  uint16_t recordLength;
  uint16_t reserved0;
  uint32_t sideCode;
  uint32_t bothSidesInLine;
  uint32_t scanModeWord;
  uint16_t xResolution, yResolution;
  uint32_t windowX, windowY;
  uint32_t pixelWidth;
  uint32_t bytesPerLine;
  uint32_t lineCount;
  uint16_t bitsPerSample, samplesPerPixel;
  uint32_t composition;
  uint32_t optionWords[2];
  uint32_t scanModeByte;
  uint32_t windowOption;
  uint32_t unused[3];
  uint32_t dataFormat;
  uint16_t baseXResolution, baseYResolution;
  uint32_t maxWindowWidth, maxWindowLength;
  uint32_t capability;
  uint16_t scanOption;
  uint16_t reserved1;
  uint8_t gains[8][3];    // triples of channels A, B, C; triple 0 is the scan's
  uint8_t offsets[8][3];
  uint32_t lightMode;
  uint16_t savedLed[2][7];  // front, back
  uint16_t led[2][7];
  uint16_t adjustLed[2][7];
  uint32_t adjustWords[61];
  uint8_t optionBytes[3][2];  // pairs of front, back
  uint16_t reserved2;
  uint32_t noWait;
  uint32_t sideFlag2, sideFlag3;
};

static_assert(sizeof(SettingRecord) == 500, "the scan setting is 125 words");
static_assert(offsetof(SettingRecord, gains) == 100, "scan setting layout");
static_assert(offsetof(SettingRecord, noWait) == 488, "scan setting layout");

class CSetting {
 public:
  CSetting() { Clear(); }
  CSetting(const CSetting& other) : m_setting(other.m_setting) {}
  CSetting& operator=(const CSetting& other) {
    m_setting = other.m_setting;
    return *this;
  }
  virtual ~CSetting() = default;
  void Clear();
  SettingRecord& Record() { return m_setting; }
  const SettingRecord& Record() const { return m_setting; }

  // The whole window at the current resolutions (0 while the base resolution is unknown).
  int32_t GetWindowPixelWidth() const;
  int32_t GetWindowLineCount() const;
  // Bytes of a line of `width` pixels: (m x bits x width + 15) rounded down to 16 bits, in bytes,
  // times the samples per pixel; m is 2 when both sides come in one line.
  uint32_t GetBytesPerLine(uint32_t width) const;
  uint32_t GetBytesPerLine() const { return GetBytesPerLine(m_setting.pixelWidth); }
  void SetPixelWidth(uint32_t width);
  void SetLineCount(uint32_t lines) { m_setting.lineCount = lines; }
  // Both resolutions, then the whole window at them.
  void SetResolution(uint16_t x, uint16_t y);
  void SetResolution(uint16_t r) { SetResolution(r, r); }
  // 2 with side flag 2, else 3 with side flag 3, else 1.
  int GetSideCode() const;
  // Applies one parameter message (ids 1 to 53; others change nothing).
  void SetParameter(const CParamMessage& message);
  void SetParameter(uint32_t id, uint32_t value);
  // Takes the saved LED values and the gains, LED words and option pairs of a light mode; an
  // unknown mode throws a CCmdError pointer.
  void SelectLightMode(uint32_t mode);

 protected:
  SettingRecord m_setting;
};
