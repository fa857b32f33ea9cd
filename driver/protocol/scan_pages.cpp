/*
 * Builds the blocks a scan sends and decodes the pages it reads back. The constructors of the sent
 * pages place the caller's values at fixed offsets, with multi-byte fields most significant byte
 * first, and the Dump methods read those same offsets for the log, so a layout change has to be
 * made in both. The readers test the received byte count and any length or count before they write
 * their output, so after VDX_UNKNOWN the caller's result is unchanged. Two results take two steps:
 * the corners from ReadSlantSizeData::Read feed MakeSkewRecord, and the count from
 * ReadOutlineCount sizes the request that ReadOutlinePoints checks.
 */
#include "scan_pages.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "vdx_log.h"
#include "vdx_status_codes.h"

namespace {

// Every page of DEFINE SCAN MODE: four header bytes of 0, the page code and the length of
// what follows the length byte.
template <unsigned N>
void PageHeader(CDataPage<N>& page, uint8_t code) {
  page[4] = code;
  // Counts from byte 6 on: a 20-byte page states 14, a 24-byte page 18. One byte holds it, so N
  // must lie between 6 and 261.
  page[5] = uint8_t(N - 6);
}

// The constructors call this whether or not logging is on, so the switch is tested here.
void SizeLine(const char* name, unsigned size) {
  if (VdxLogEnabled()) VdxLogPrintf("sizeof %s = %d\n", name, int(size));
}

// Undoes the unsigned cast in PutWindowDescriptor: FF FF FF FF comes back as -1.
int32_t Signed(const uint8_t* p) { return int32_t(be::Get(p, 4)); }

}  // namespace

uint8_t DeviceContrast(long c) {
  long v = (c * 254 - 254) / 6 + 1;
  // The limits are applied to the long, before the narrowing could wrap. c = 4 gives 762 / 6 + 1 =
  // 128, c = 7 gives 255, and c = 0 gives -41, which becomes 0.
  if (v > 254) return 255;
  return uint8_t(v < 0 ? 0 : v);
}

uint8_t ImageComposition(long mode) {
  if ((mode >= 1 && mode <= 4) || mode == 11 || (mode >= 14 && mode <= 16)) return 2;
  // Mode 8 is the one colour mode; a mode in neither group, such as 0 or 5, counts as bi-level.
  return mode == 8 ? 5 : 0;
}

SetWindowData::SetWindowData(const WindowDescriptorValues& w) {
  SizeLine("SetWindowData", kSize);
  // 0x2C is 44, the 52 bytes of the page less its 8-byte header, so the page carries exactly one
  // descriptor.
  be::Put(m_bytes + 6, 2, 0x2C);
  PutWindowDescriptor(m_bytes + 8, w);
}

// Writes up to offset 42, so the buffer needs at least 43 bytes. Byte 1 and bytes 27 to 41 are the
// ones skipped.
void PutWindowDescriptor(uint8_t* d, const WindowDescriptorValues& w) {
  d[0] = w.id;
  be::Put(d + 2, 2, w.xResolution);
  be::Put(d + 4, 2, w.yResolution);
  // The casts keep the bit pattern of a negative position, so -1 is sent as FF FF FF FF.
  be::Put(d + 6, 4, uint32_t(w.x));
  be::Put(d + 10, 4, uint32_t(w.y));
  be::Put(d + 14, 4, uint32_t(w.width));
  be::Put(d + 18, 4, uint32_t(w.length));
  d[22] = w.brightness;
  d[23] = w.threshold;
  d[24] = w.contrast;
  d[25] = w.composition;
  d[26] = w.bitsPerPixel;
  d[42] = w.gamma ? 8 : 0;
}

void SetWindowData::Dump() const {
  // Steps over the header so that the offsets below equal those in PutWindowDescriptor.
  const uint8_t* d = m_bytes + 8;
  VdxLogPrintf("SetWindow----->\n");
  VdxLogPrintf("WindowIdentifier = %d\n", int(d[0]));
  VdxLogPrintf("XResolution = %d\n", int(be::Get(d + 2, 2)));
  VdxLogPrintf("YResolution = %d\n", int(be::Get(d + 4, 2)));
  VdxLogPrintf("UpperLeftX = %d\n", int(Signed(d + 6)));
  VdxLogPrintf("UpperLeftY = %d\n", int(Signed(d + 10)));
  VdxLogPrintf("Width = %d\n", int(Signed(d + 14)));
  VdxLogPrintf("Length = %d\n", int(Signed(d + 18)));
  VdxLogPrintf("Brightness = %d\n", int(d[22]));
  VdxLogPrintf("Threshold = %d\n", int(d[23]));
  VdxLogPrintf("Contrast = %d\n", int(d[24]));
  VdxLogPrintf("ImageComposition = %d\n", int(d[25]));
  VdxLogPrintf("BitsPerPixel = %d\n", int(d[26]));
  VdxLogPrintf("Grc = %d\n", int(d[42]));
  VdxLogPrintf("SetWindow<-----\n");
}

DefineScanModePage::DefineScanModePage(bool duplex, bool readAhead, bool autoSize, uint16_t maxDoc) {
  SizeLine("DefineScanModePage", kSize);
  PageHeader(*this, 0x32);
  m_bytes[6] = duplex ? 2 : 0;
  m_bytes[7] = 1;
  m_bytes[10] = uint8_t((readAhead ? 0x40 : 0) | (autoSize ? 0x20 : 0));
  // Without read-ahead the caller's maxDoc is ignored and 1 is sent.
  be::Put(m_bytes + 12, 2, readAhead ? maxDoc : 1);
}

void DefineScanModePage::Dump() const {
  VdxLogPrintf("DefineScanMode----->\n");
  VdxLogPrintf("ScanSide = %d\n", int(m_bytes[6]));
  VdxLogPrintf("Option = 0x%02X\n", unsigned(m_bytes[10]));
  VdxLogPrintf("MaxDoc = %d\n", int(be::Get(m_bytes + 12, 2)));
  VdxLogPrintf("AmountOfMargin = %d\n", int(be::Get(m_bytes + 15, 2)));
  VdxLogPrintf("DefineScanMode<-----\n");
}

FilterPage::FilterPage(bool rescan, uint8_t edgeEmphasis, uint8_t filterFront, uint8_t filterBack) {
  SizeLine("FilterPage", kSize);
  PageHeader(*this, rescan ? 0xB6 : 0x36);
  m_bytes[7] = edgeEmphasis;
  m_bytes[15] = filterFront;
  // In the rescan the back filter passed in is dropped, and filterFront is the only filter sent.
  m_bytes[16] = rescan ? 0 : filterBack;
}

void FilterPage::Dump() const {
  VdxLogPrintf("FilterPage----->\n");
  VdxLogPrintf("PageCode = 0x%02X\n", unsigned(m_bytes[4]));
  VdxLogPrintf("EdgeEmphasis = %d\n", int(m_bytes[7]));
  // The constructor does not set bytes 11 to 14; they are logged as the page holds them.
  VdxLogPrintf("DropOutColorFront = %d\n", int(m_bytes[11]));
  VdxLogPrintf("DropOutColorBack = %d\n", int(m_bytes[12]));
  VdxLogPrintf("EmphasisColorFront = %d\n", int(m_bytes[13]));
  VdxLogPrintf("EmphasisColorBack = %d\n", int(m_bytes[14]));
  VdxLogPrintf("FilterModeFront = %d\n", int(m_bytes[15]));
  VdxLogPrintf("FilterModeBack = %d\n", int(m_bytes[16]));
  VdxLogPrintf("FilterPage<-----\n");
}

CurrentTimePage::CurrentTimePage(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                                 uint8_t second) {
  SizeLine("CurrentTimePage", kSize);
  PageHeader(*this, 0x37);
  // The year takes two bytes, 2024 being 07 E8. None of the values is range checked here.
  be::Put(m_bytes + 6, 2, year);
  m_bytes[8] = month;
  m_bytes[9] = day;
  m_bytes[10] = hour;
  m_bytes[11] = minute;
  m_bytes[12] = second;
}

void CurrentTimePage::Dump() const {
  VdxLogPrintf("CurrentTime----->\n");
  VdxLogPrintf("%4d/%d/%d %2d:%02d:%02d\n", int(be::Get(m_bytes + 6, 2)), int(m_bytes[8]), int(m_bytes[9]),
               int(m_bytes[10]), int(m_bytes[11]), int(m_bytes[12]));
  VdxLogPrintf("CurrentTime<-----\n");
}

MICRPage::MICRPage(bool removeSpace, long ocrWeight, long dataType, long sensitivityLevel, long pluralityLevel) {
  SizeLine("MICRPage", kSize);
  PageHeader(*this, 0x3A);
  m_bytes[16] = removeSpace ? 1 : 0;
  // Bit 0 is a flag that is set here regardless of the weight, which sits above it: weight 3 gives
  // 7, and Dump splits that into 1 and 3. Weights above 127 lose their top bits.
  m_bytes[18] = uint8_t(ocrWeight * 2 + 1);
  m_bytes[19] = 1;
  // At most one of bytes 20 and 22 is switched on, 20 by data type 13 and 22 by data type 7;
  // another type leaves both 0.
  m_bytes[20] = dataType == 13 ? 0x80 : 0;
  // The level goes out negated in one byte: 10 is sent as 246, and Dump logs that raw 246.
  m_bytes[21] = sensitivityLevel == 0 ? 0 : uint8_t(256 - sensitivityLevel);
  m_bytes[22] = dataType == 7 ? 0x80 : 0;
  m_bytes[23] = uint8_t(pluralityLevel);
}

void MICRPage::Dump() const {
  VdxLogPrintf("MICRPage----->\n");
  VdxLogPrintf("RemoveSpace = %d\n", int(m_bytes[16]));
  VdxLogPrintf("ReadMicr2Enable = %d\n", int(m_bytes[17] & 1));
  VdxLogPrintf("Mocr = %d\n", int(m_bytes[18] & 1));
  VdxLogPrintf("OCRWeight = %d\n", int(m_bytes[18] >> 1));
  VdxLogPrintf("E13B = %s\n", m_bytes[20] ? "ON" : "OFF");
  VdxLogPrintf("Sensitivity = %d\n", int(m_bytes[21]));
  VdxLogPrintf("CMC7 = %s\n", m_bytes[22] ? "ON" : "OFF");
  VdxLogPrintf("Plurality = %d\n", int(m_bytes[23]));
  VdxLogPrintf("MICRPage<-----\n");
}

AdditionalOptionData::AdditionalOptionData(const AdditionalOptions& o) {
  SizeLine("AdditionalOptionData", kSize);
  PageHeader(*this, 0x30);
  m_bytes[6] = o.imprint ? 0x01 : 0;
  m_bytes[7] = uint8_t((o.dfdThickness ? 0x02 : 0) | (o.dfdLength ? 0x01 : 0));
  m_bytes[8] = uint8_t((o.uvFront ? 0x08 : 0) | (o.decodeMicr ? 0x04 : 0));
  m_bytes[9] = 0x08 | 0x10;  // host rescan, continue scan
}

void AdditionalOptionData::Dump() const {
  static const struct {
    unsigned byte;
    uint8_t bit;
    const char* name;
  } kBits[] = {{6, 0x01, "Imprinter"},  {6, 0x02, "Addon"},     {7, 0x02, "DFD by Thickness"},
               {7, 0x01, "DFD by Length"}, {8, 0x08, "MICR Space"}, {8, 0x04, "MICR"},
               {8, 0x02, "Patchcode"},  {8, 0x01, "Barcode"},   {9, 0x08, "Resampling"},
               {9, 0x10, "ContinueScan"}};
  VdxLogPrintf("AdditionalOption----->\n");
  // Each row pairs a byte with a mask, so logging another flag takes only a new row.
  for (const auto& b : kBits) VdxLogPrintf("%s = %d\n", b.name, (m_bytes[b.byte] & b.bit) ? 1 : 0);
  VdxLogPrintf("AdditionalOption<-----\n");
}

DfdConfigurationPage::DfdConfigurationPage(uint16_t referenceLower, uint16_t referenceHigher) {
  SizeLine("DfdConfigurationPage", kSize);
  PageHeader(*this, 0x31);
  be::Put(m_bytes + 6, 2, referenceLower);
  be::Put(m_bytes + 8, 2, referenceHigher);
}

void DfdConfigurationPage::Dump() const {
  VdxLogPrintf("DfdConfiguration----->\n");
  VdxLogPrintf("DfdReferenceLower = %d\n", int(be::Get(m_bytes + 6, 2)));
  VdxLogPrintf("DfdReferenceHigher = %d\n", int(be::Get(m_bytes + 8, 2)));
  VdxLogPrintf("DfdConfiguration<-----\n");
}

std::vector<uint8_t> GammaBlock(const long* table, unsigned count) {
  std::vector<uint8_t> block(256, 0);
  // Entries past count stay 0 and negative ones become 0, so a short table leaves the upper end of
  // the block at 0. With count 0 the table is not touched.
  for (unsigned i = 0; i < 256 && i < count; ++i) block[i] = uint8_t(table[i] > 255 ? 255 : table[i] < 0 ? 0 : table[i]);
  return block;
}

std::vector<uint8_t> AdjustDataBlock(uint32_t frontUvLightSource) {
  std::vector<uint8_t> block(64, 0);
  be::Put(&block[12], 4, frontUvLightSource);
  return block;
}

std::vector<uint8_t> LongDocumentBlock(uint32_t lengthMm) {
  std::vector<uint8_t> block(16, 0);
  // 432 mm is sent as 432000. The product is 32 bits wide and wraps for lengths above 4294967 mm.
  be::Put(&block[8], 4, lengthMm * 1000u);
  return block;
}

// ---- Result pages

void MicrDataStructEx::Dump() const {
  // Dump may run on a page that Read would refuse, so the length is cut to 70 to stay inside the
  // text area.
  unsigned length = m_bytes[4] < kTextArea ? m_bytes[4] : kTextArea - 1;
  VdxLogPrintf("MicrDataStructEx----->\n");
  VdxLogPrintf("MICR = %s\n", m_bytes[0] ? "Exist" : "None");
  VdxLogPrintf("MICR Length = %d\n", int(m_bytes[4]));
  VdxLogPrintf("MICR Data = %s\n", std::string(reinterpret_cast<const char*>(m_bytes + kText), length).c_str());
  static const char* const kLabels[] = {"MICR Data 1st   = ", "MICR Config 1st = ", "MICR Data 2nd   = ",
                                        "MICR Config 2nd = "};
  // The four areas of 71 bytes follow the 5 leading bytes, and 5 + 4 x 71 = 289 is the whole page.
  for (unsigned area = 0; area < 4; ++area) {
    std::string line = kLabels[area];
    for (unsigned i = 0; i < kTextArea; ++i) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02X ", unsigned(m_bytes[5 + area * kTextArea + i]));
      line += hex;
    }
    VdxLogPrintf("%s\n", line.c_str());
  }
  VdxLogPrintf("MicrDataStructEx<-----\n");
}

int MicrDataStructEx::Read(unsigned received, MicrResult* result) const {
  if (received < kSize) return VDX_UNKNOWN;
  // The largest length accepted is 70, whose terminating 0 is byte 75, the last of the first area.
  unsigned length = m_bytes[4];
  // The text and its terminating 0 lie inside the 71-byte text area.
  if (length >= kTextArea || m_bytes[kText + length] != 0) return VDX_UNKNOWN;
  result->present = m_bytes[0] != 0;
  result->text.assign(reinterpret_cast<const char*>(m_bytes + kText), length);
  result->bytes.assign(m_bytes, m_bytes + kSize);
  return VDX_OK;
}

void ReadImprintedStringData::Dump() const {
  unsigned length = be::Get(m_bytes, 2);
  // 96 characters after the 2 length bytes fill the 98-byte page, so the loop cannot leave it.
  if (length > 95) length = 96;
  std::string text;
  for (unsigned i = 0; i < length; ++i) {
    uint8_t c = m_bytes[2 + i];
    // Control characters are spelled out, a line feed as (0A), so that they cannot break up the
    // log line.
    if (c < 0x20) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "(%02X)", unsigned(c));
      text += hex;
    } else {
      text += char(c);
    }
  }
  VdxLogPrintf("ReadImprintedString----->\n");
  VdxLogPrintf("Length = %d\n", int(be::Get(m_bytes, 2)));
  VdxLogPrintf("String = %s\n", text.c_str());
  VdxLogPrintf("ReadImprintedString<-----\n");
}

int ReadImprintedStringData::Read(unsigned received, std::string* text) const {
  if (received < 2) return VDX_UNKNOWN;
  unsigned length = be::Get(m_bytes, 2);
  if (length > 95) length = 96;
  // Compared after the cut to 96: a stated length of 200 passes if all 98 bytes arrived, while a
  // length of 95 needs 97.
  if (2 + length > received) return VDX_UNKNOWN;
  text->assign(reinterpret_cast<const char*>(m_bytes + 2), length);
  return VDX_OK;
}

void ReadDocumentThicknessData::Dump() const {
  VdxLogPrintf("ReadDocumentThickness----->\n");
  VdxLogPrintf("Thickness = %d\n", int(be::Get(m_bytes + 1, 2)));
  VdxLogPrintf("Thickness Max = %d\n", int(be::Get(m_bytes + 3, 2)));
  VdxLogPrintf("Thickness Min = %d\n", int(be::Get(m_bytes + 5, 2)));
  VdxLogPrintf("ReadDocumentThickness<-----\n");
}

int ReadDocumentThicknessData::Read(unsigned received, Thickness* t) const {
  // The three values end at byte 6, so 7 bytes are enough although the page has 16.
  if (received < 7) return VDX_UNKNOWN;
  t->value = uint16_t(be::Get(m_bytes + 1, 2));
  t->maximum = uint16_t(be::Get(m_bytes + 3, 2));
  t->minimum = uint16_t(be::Get(m_bytes + 5, 2));
  return VDX_OK;
}

void ReadSlantSizeData::Dump() const {
  static const char* const kNames[] = {"LeftTop x",     "LeftTop y",     "RightTop x",     "RightTop y",
                                       "LeftBottom x",  "LeftBottom y",  "RightBottom x",  "RightBottom y",
                                       "Slant a",       "Slant b"};
  VdxLogPrintf("ReadSlantSize----->\n");
  for (unsigned i = 0; i < 10; ++i) VdxLogPrintf("%s = %d\n", kNames[i], int(Signed(m_bytes + 4 * i)));
  VdxLogPrintf("ReadSlantSize<-----\n");
}

int ReadSlantSizeData::Read(unsigned received, SlantSize* s) const {
  if (received < kSize) return VDX_UNKNOWN;
  // The order here is the order of the fields on the page, and kNames in Dump has to follow it
  // too.
  int32_t* fields[] = {&s->leftTopX,    &s->leftTopY,    &s->rightTopX,    &s->rightTopY, &s->leftBottomX,
                       &s->leftBottomY, &s->rightBottomX, &s->rightBottomY, &s->a,         &s->b};
  for (unsigned i = 0; i < 10; ++i) *fields[i] = Signed(m_bytes + 4 * i);
  return VDX_OK;
}

SkewRecord MakeSkewRecord(const SlantSize& s) {
  SkewRecord r;
  double a = s.a, b = s.b;
  // The larger magnitude is the divisor, which keeps the result within 45 degrees either way, in
  // radians. a = 100, b = 10 gives atan(0.1), and a = 10, b = -100 gives the same angle. If either
  // is 0 the angle stays 0.
  if (s.a != 0 && s.b != 0) r.angle = std::fabs(b) > std::fabs(a) ? -std::atan(a / b) : std::atan(b / a);
  // Corners far apart give a distance or a position beyond 32 bits: it saturates.
  auto distance = [](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    double dx = double(x1) - x0, dy = double(y1) - y0;
    double d = std::sqrt(dx * dx + dy * dy) + 0.5;
    // Tested before the cast, because converting a double that does not fit int32_t is undefined.
    return d >= 2147483647.0 ? INT32_MAX : int32_t(d);
  };
  auto clamp = [](int64_t v) { return int32_t(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v); };
  r.top = distance(s.leftTopX, s.leftTopY, s.rightTopX, s.rightTopY);
  r.left = distance(s.leftTopX, s.leftTopY, s.leftBottomX, s.leftBottomY);
  // Four 32-bit corners can add up to more than 32 bits, hence the 64-bit sums.
  int64_t sumX = int64_t(s.leftTopX) + s.rightTopX + s.leftBottomX + s.rightBottomX;
  int64_t sumY = int64_t(s.leftTopY) + s.rightTopY + s.leftBottomY + s.rightBottomY;
  // The mean of the corners is the centre; half the edge lengths back from it lies the corner of
  // the upright rectangle. Corners x of 10, 110, 10, 110 give 60 - 50 = 10.
  r.x0 = clamp(sumX / 4 - r.top / 2);
  r.y0 = clamp(sumY / 4 - r.left / 2);
  return r;
}

int ReadOutlineCount(const uint8_t* bytes, unsigned received, uint32_t* count) {
  if (received < 4) return VDX_UNKNOWN;
  // Put together byte by byte, lowest first, unlike the be::Get fields: 2C 01 00 00 is 300.
  uint32_t n = uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) | (uint32_t(bytes[3]) << 24);
  if (n > kMaxOutlinePoints) return VDX_UNKNOWN;
  *count = n;
  return VDX_OK;
}

int ReadOutlinePoints(const uint8_t* bytes, unsigned received, uint32_t count, std::vector<uint8_t>* points) {
  // The count is tested first because OutlineDataLength wraps in 32 bits: 0x20000000 points would
  // seem to need only 4 bytes.
  if (count > kMaxOutlinePoints || received < OutlineDataLength(count)) return VDX_UNKNOWN;
  // A point takes 8 bytes, so 300 points copy 2400 bytes from offset 4. A count of 0 gives an
  // empty vector.
  points->assign(bytes + 4, bytes + 4 + size_t(count) * 8);
  return VDX_OK;
}
