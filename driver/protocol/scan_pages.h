// What a scan sends to the device and reads back: the SET WINDOW parameter list with its window
// descriptor, the DEFINE SCAN MODE pages, the gamma, adjust and long-document blocks, and the
// result pages read after each window with their checked readers. No <windows.h>.
#pragma once
#include <string>
#include <vector>

#include "cmd_data.h"

// ---- Pages sent

// One window as SET WINDOW describes it. Areas in 1/1200 inch; y may be negative.
struct WindowDescriptorValues {
  uint8_t id = 0;  // 0 front, 1 back at batch start; 2 front, 3 back, 4 UV in the rescan
  uint16_t xResolution = 0, yResolution = 0;
  int32_t x = 0, y = 0, width = 0, length = 0;
  uint8_t brightness = 0, threshold = 0, contrast = 0;
  uint8_t composition = 0;  // 0 bi-level, 2 grey, 5 colour
  uint8_t bitsPerPixel = 8;
  bool gamma = false;
};

// The fields of one window descriptor (the bytes after SET WINDOW's 8-byte header); the bytes
// it has no field for are left as they are.
void PutWindowDescriptor(uint8_t* descriptor, const WindowDescriptorValues& w);

// The device contrast of the contrast setting c: (c x 254 - 254) / 6 + 1 within 0..254, 255
// above.
uint8_t DeviceContrast(long c);
// The image composition of a scan mode (lMode): 2 grey, 5 colour, else 0 bi-level.
uint8_t ImageComposition(long mode);

class SetWindowData : public CDataPage<52> {
 public:
  explicit SetWindowData(const WindowDescriptorValues& window);
  void Dump() const override;
};

// Page code 0x32.
class DefineScanModePage : public CDataPage<20> {
 public:
  DefineScanModePage(bool duplex, bool readAhead, bool autoSize, uint16_t maxDoc);
  void Dump() const override;
};

// Page code 0x36, or 0xB6 in the rescan.
class FilterPage : public CDataPage<20> {
 public:
  FilterPage(bool rescan, uint8_t edgeEmphasis, uint8_t filterFront, uint8_t filterBack);
  void Dump() const override;
};

// Page code 0x37: the local time when the page is built.
class CurrentTimePage : public CDataPage<20> {
 public:
  CurrentTimePage(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second);
  void Dump() const override;
};

// Page code 0x3A.
class MICRPage : public CDataPage<24> {
 public:
  MICRPage(bool removeSpace, long ocrWeight, long dataType, long sensitivityLevel, long pluralityLevel);
  void Dump() const override;
};

struct AdditionalOptions {
  bool imprint = false;
  bool dfdThickness = false;  // bDblFeedThick or bDblFeedInfraredLED
  bool dfdLength = false;
  bool uvFront = false;       // UV on in any front window
  bool decodeMicr = false;
};

// Page code 0x30.
class AdditionalOptionData : public CDataPage<20> {
 public:
  explicit AdditionalOptionData(const AdditionalOptions& options);
  void Dump() const override;
};

// Page code 0x31.
class DfdConfigurationPage : public CDataPage<20> {
 public:
  DfdConfigurationPage(uint16_t referenceLower, uint16_t referenceHigher);
  void Dump() const override;
};

// SEND data type 3: 256 entries, each limited to 255.
std::vector<uint8_t> GammaBlock(const long* table, unsigned count);
// SET ADJUST DATA: 64 bytes with the front UV light source adjustment at 12-15.
std::vector<uint8_t> AdjustDataBlock(uint32_t frontUvLightSource);
// Opcode 0xE5 data type 2: 16 bytes with the long-document length (mm) x 1000 at 8-11.
std::vector<uint8_t> LongDocumentBlock(uint32_t lengthMm);

// ---- Pages read

// The reads below answer 0 or 27 (VDX_UNKNOWN) for a page whose bytes do not hold together:
// fewer bytes than the page needs, or a length or count that points past what arrived.

struct MicrResult {
  bool present = false;
  std::string text;
  std::vector<uint8_t> bytes;  // all 289 bytes, passed on as received
};
class MicrDataStructEx : public CDataPage<289> {
 public:
  enum : unsigned { kTextArea = 71, kText = 5 };
  void Dump() const override;
  int Read(unsigned received, MicrResult* result) const;
};

class ReadImprintedStringData : public CDataPage<98> {
 public:
  void Dump() const override;
  // A length above 95 counts as 96.
  int Read(unsigned received, std::string* text) const;
};

struct Thickness {
  uint16_t value = 0, maximum = 0, minimum = 0;
};
class ReadDocumentThicknessData : public CDataPage<16> {
 public:
  void Dump() const override;
  int Read(unsigned received, Thickness* thickness) const;
};

struct SlantSize {
  int32_t leftTopX = 0, leftTopY = 0, rightTopX = 0, rightTopY = 0;
  int32_t leftBottomX = 0, leftBottomY = 0, rightBottomX = 0, rightBottomY = 0;
  int32_t a = 0, b = 0;
};
class ReadSlantSizeData : public CDataPage<40> {
 public:
  void Dump() const override;
  int Read(unsigned received, SlantSize* slant) const;
};

// The skew record the driver builds from the slant size (24 bytes in the PC's byte order).
struct SkewRecord {
  double angle = 0;
  int32_t x0 = 0, y0 = 0, top = 0, left = 0;
};
SkewRecord MakeSkewRecord(const SlantSize& slant);

// The outline: a 4-byte point count in the PC's byte order, then 4 unused bytes and the points.
enum : uint32_t { kMaxOutlinePoints = (0xFFFFFFu - 8u) / 8u };  // the largest a READ can carry
int ReadOutlineCount(const uint8_t* bytes, unsigned received, uint32_t* count);
// The transfer length the points' READ states, and the bytes its data phase holds.
inline uint32_t OutlineTransferLength(uint32_t count) { return count * 8 + 8; }
inline uint32_t OutlineDataLength(uint32_t count) { return count * 8 + 4; }
int ReadOutlinePoints(const uint8_t* bytes, unsigned received, uint32_t count, std::vector<uint8_t>* points);

// The scanner status page's FullandEmpty bits are read by the status query (device_pages.h).
