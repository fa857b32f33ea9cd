// The service tool's scan setting: one record of 125 32-bit words.
#pragma once
#include <cstddef>
#include <cstdint>

// The reserved halfwords keep the 32-bit fields aligned without hidden padding; resizing a field
// shifts the offsets after it.
struct SettingRecord {
  uint16_t recordLength;
  uint16_t reserved0;
  // The scan thread sends the adjust block before scanning for 253 and 509 to 511, but not for 254
  // or 255.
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
  // Eight triples of one byte each take 24 bytes, so the offsets begin at 124.
  uint8_t gains[8][3];
  uint8_t offsets[8][3];
  uint32_t lightMode;
  uint16_t savedLed[2][7];
  uint16_t led[2][7];
  uint16_t adjustLed[2][7];
  uint32_t adjustWords[61];
  uint8_t optionBytes[3][2];
  uint16_t reserved2;
  // Nonzero makes the scan thread skip the start request and window set-up, and end after one
  // page.
  uint32_t noWait;
  uint32_t sideFlag2, sideFlag3;
};

static_assert(sizeof(SettingRecord) == 500, "the scan setting is 125 words");
static_assert(offsetof(SettingRecord, gains) == 100, "scan setting layout");

class CSetting {
 public:
  // The record has no initialisers, so its fields would be indeterminate without this.
  CSetting() { Clear(); }
  virtual ~CSetting() = default;
  void Clear();
  SettingRecord& Record() { return m_setting; }
  const SettingRecord& Record() const { return m_setting; }

 protected:
  SettingRecord m_setting;
};
