/*
 * Builds the device's preset records, each a command header of kCdbSize bytes followed by its
 * data. TableRecord makes a record from the constant table and a few fixed bytes, and Patch then
 * overwrites the fields that depend on the Settings. Patch finds out what a record is from its
 * header bytes, so the header must be filled in first. PatchedRecords runs both for the whole
 * table in order, and StreamCdb makes the command that announces a byte count. LimitValue and
 * PrintPosition read numbers out of parameter pages.
 */
#include "qel_preset_stream.h"

#include <algorithm>
#include <cstring>

#include "device_commands.h"
#include "qel_skerin_util.h"

namespace vsl {
namespace preset {

namespace {

const uint8_t SW = devcmd::kOpSetWindow, E5 = devcmd::kOpSetImprinter;
// The SET PARAMETER pages.
const uint8_t OPT = devcmd::kPresetOptions, POS = devcmd::kPresetPrintPosition, LNG = devcmd::kTypeLongDocument,
              P03 = devcmd::kPresetPage03, P04 = devcmd::kPresetPage04, P06 = devcmd::kPresetPage06,
              CLK = devcmd::kPresetClock, LAY = devcmd::kTypeImprinterLayerDevice,
              BMP = devcmd::kTypeImprinterBitmap;

// The table, record by record.
const RecordDesc kTable[kRecordCount] = {
    {SW, 0x00, 0, 0, 64},    {SW, 0x01, 0, 0, 64},    {E5, LNG, 0x00, 0, 16},  {E5, P03, 0x00, 0, 16},
    {E5, P04, 0x00, 0, 16},  {E5, P04, 0x01, 0, 16},  {E5, P06, 0x00, 0, 16},  {E5, P06, 0x01, 0, 16},
    {E5, CLK, 0x00, 0, 16},  {E5, OPT, 0x00, 0, 16},
    // Windows 0x10, 0x11, 0x20, 0x21 and 0x30, each with its five pages.
    {SW, 0x10, 0, 0, 64},    {E5, LNG, 0x10, 0, 16},  {E5, P03, 0x10, 0, 16},  {E5, P04, 0x10, 0, 16},
    {E5, P06, 0x10, 0, 16},  {E5, OPT, 0x10, 0, 16},
    {SW, 0x11, 0, 0, 64},    {E5, LNG, 0x11, 0, 16},  {E5, P03, 0x11, 0, 16},  {E5, P04, 0x11, 0, 16},
    {E5, P06, 0x11, 0, 16},  {E5, OPT, 0x11, 0, 16},
    {SW, 0x20, 0, 0, 64},    {E5, LNG, 0x20, 0, 16},  {E5, P03, 0x20, 0, 16},  {E5, P04, 0x20, 0, 16},
    {E5, P06, 0x20, 0, 16},  {E5, OPT, 0x20, 0, 16},
    {SW, 0x21, 0, 0, 64},    {E5, LNG, 0x21, 0, 16},  {E5, P03, 0x21, 0, 16},  {E5, P04, 0x21, 0, 16},
    {E5, P06, 0x21, 0, 16},  {E5, OPT, 0x21, 0, 16},
    {SW, 0x30, 0, 0, 64},    {E5, LNG, 0x30, 0, 16},  {E5, P03, 0x30, 0, 16},  {E5, P04, 0x30, 0, 16},
    {E5, P06, 0x30, 0, 16},  {E5, OPT, 0x30, 0, 16},
    {E5, LAY, 0x00, 0, 626}, {E5, BMP, 0x00, 0x10, 38422}, {E5, POS, 0x00, 0, 16},
};

// Bytes that are not 0 in a record's data, by record kind.
struct Byte {
  // Counted from the start of the data; Put adds the header size.
  uint16_t at;
  uint8_t value;
};
// The resolution in bytes 10 to 13 (200 by 200) and the value in byte 33 are only starting values,
// which Patch replaces from the settings.
const Byte kWindowBytes[] = {{7, 0x2C}, {10, 0}, {11, 200}, {12, 0}, {13, 200}, {24, 0x13}, {25, 0xEC},
                             {28, 0x1C}, {29, 0x08}, {30, 0x80}, {31, 0x80}, {32, 0x80}, {33, 2}, {34, 8},
                             {37, 0x10}, {40, 0x80}, {41, 90}, {48, 0x80}};
const Byte kPage02Bytes[] = {{6, 0x40}};
const Byte kPage34Bytes[] = {{1, 0x01}, {2, 0x2C}, {3, 0x01}, {4, 0x2C}, {16, 0x01}};
const Byte kPage36Bytes[] = {{1, 0x01}, {2, 0x2C}, {3, 0x01}, {4, 0x2C}, {10, 0xA0}, {11, 0x07},
                             {12, 0x80}, {18, 0xA0}, {19, 0x07}, {20, 0x80}};

// There is no bounds check, so a record's length in the table must cover the highest offset in its
// list, for example 48 in a window record of 64 bytes.
template <size_t N>
void Put(std::vector<uint8_t>& r, const Byte (&bytes)[N]) {
  for (const Byte& b : bytes) r[kCdbSize + b.at] = b.value;
}

// Writes the low n bytes of v, highest first, and drops what does not fit: 38422 in three bytes is
// 00 96 16.
void PutBE(uint8_t* p, unsigned n, uint32_t v) {
  for (unsigned i = 0; i < n; ++i) p[i] = uint8_t(v >> (8 * (n - 1 - i)));
}

uint32_t GetBE(const uint8_t* p, unsigned n) {
  uint32_t v = 0;
  for (unsigned i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

void SetBit(uint8_t& byte, unsigned bit, bool on) {
  if (on) byte = uint8_t(byte | (1u << bit));
  else byte = uint8_t(byte & ~(1u << bit));
}

// Imprinter text layer offsets (the 320-byte form of page 0x35).
const size_t kLayerEnable = 0, kLayerYOffset = 7, kLayerRotation = 9, kLayerFontSize = 10, kLayerCountUp = 13,
             kLayerText = 223, kLayerSize = 320;

// Expects at least 45 + kPrintTextMax bytes of data, which Patch checks before the call.
void PatchPrintText(uint8_t* d, const Settings& s) {
  std::vector<uint8_t> layer = s.layer;
  // The kept layer may be shorter or absent. Bringing it to full size lets the fixed offsets below
  // be read without further checks, with missing fields as 0.
  layer.resize(kLayerSize, 0);
  std::vector<uint8_t> text;
  // With the imprinter off the text stays empty, but position, rotation and font size are still
  // written.
  if (s.imprinter)
    for (size_t i = 0; i < kPrintTextMax && layer[kLayerText + i]; ++i) text.push_back(layer[kLayerText + i]);
  std::vector<uint8_t> countUp;
  for (size_t i = 0; i < 32 && layer[kLayerCountUp + i]; ++i) countUp.push_back(layer[kLayerCountUp + i]);
  text = InsertCountUp(text, countUp);
  d[0] = 1;
  d[7] = layer[kLayerYOffset];
  d[8] = layer[kLayerYOffset + 1];
  const uint8_t rotation = layer[kLayerRotation];
  // Only bit 6 and the two lowest bits are passed on: 0xC7 becomes 0x43.
  d[9] = uint8_t(((rotation & 0x40) ? 0x40 : 0) | (rotation & 0x03));
  d[10] = layer[kLayerFontSize];
  std::memset(d + 33, 0, 4);
  // Copies no terminator. The bytes behind the text are still 0 from TableRecord.
  std::memcpy(d + 45, text.data(), std::min(text.size(), kPrintTextMax));
}

void PatchTable36(uint8_t* d, size_t length, const Settings& s) {
  const std::vector<uint8_t>& kept = s.table36;
  d[0] = 1;
  // Kept data too short to hold the position leaves the record's own bytes in place.
  if (kept.size() >= 9) {
    d[7] = kept[7];
    d[8] = kept[8];
  }
  size_t count = kept.size() >= 13 ? GetBE(&kept[11], 2) : 0;
  // Entries come from the kept data and go into the record: neither is read or written past
  // its end.
  const size_t start = 22;
  count = std::min(count, kept.size() > start ? (kept.size() - start) / 2 : 0);
  // An entry takes two bytes in the kept data but four in the record: 38422 bytes of data have
  // room for (38422 - 22) / 4 = 9600. The subtraction is unsigned, so the length must not be below
  // 22; Patch makes sure of that.
  count = std::min(count, (length - start) / 4);
  // Must come before the copy, because the kept data may end before its first entry and then has
  // no element at start.
  if (count == 0) return;
  util::CopySpaced(&kept[start], count, 2, 2, d + start, 4);
  // Works on the copy in the record, so the settings stay unchanged and can be used for another
  // record.
  util::ReverseBitsOfEntries(d + start, count, 4, 12);
}

}  // namespace

// An index past the table gives record 0, so the reference is valid for every index.
const RecordDesc& Record(unsigned index) { return kTable[index < kRecordCount ? index : 0]; }

std::vector<uint8_t> TableRecord(unsigned index) {
  const RecordDesc& r = Record(index);
  std::vector<uint8_t> out(kCdbSize + r.length, 0);
  out[0] = r.opcode;
  if (r.opcode == E5) {
    out[2] = r.page;
    out[4] = r.subCode;
    out[5] = r.window;
  }
  // The data length goes into header bytes 6 to 8, without the header itself.
  PutBE(&out[6], 3, r.length);
  if (r.opcode == SW) {
    Put(out, kWindowBytes);
    // For a window record the table's page column holds the window identifier, which belongs in
    // the data and not in the header.
    out[kCdbSize + 8] = r.page;
    return out;
  }
  switch (r.page) {
    case LNG: Put(out, kPage02Bytes); break;
    case LAY: Put(out, kPage34Bytes); break;
    case BMP: Put(out, kPage36Bytes); break;
    default: break;
  }
  return out;
}

// A page under 12 bytes, or a value up to 230000, gives 0. Larger values pass unchanged, except
// that above 200 dpi without singleSample they stop at 1000000: 1200000 stays as it is at 200 dpi
// and becomes 1000000 at 300.
uint32_t LimitValue(const std::vector<uint8_t>& p, bool singleSample, uint16_t xResolution) {
  uint32_t v = p.size() >= 12 ? GetBE(&p[8], 4) : 0;
  if (v <= 230000) return 0;
  if (!singleSample && xResolution > 200 && v > 1000000) return 1000000;
  return v;
}

void PrintPosition(const std::vector<uint8_t>& page, uint16_t& x, uint16_t& y) {
  // Both results are cleared first, so a page that is too short gives position 0, 0 and not the
  // caller's old values.
  x = y = 0;
  if (page.size() < 10) return;
  x = uint16_t(GetBE(&page[6], 2));
  y = uint16_t(GetBE(&page[8], 2));
}

// Adds a plus sign and the count-up text before the closing bracket of each counter field: [12]
// with AB becomes [12+AB]. Empty brackets count as a field too, and an empty count-up still adds
// the plus sign.
std::vector<uint8_t> InsertCountUp(const std::vector<uint8_t>& text, const std::vector<uint8_t>& countUp) {
  std::vector<uint8_t> out = text;
  size_t i = 0;
  while (i < out.size()) {
    if (out[i] != '[') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < out.size() && out[j] >= '0' && out[j] <= '9') ++j;
    if (j >= out.size() || out[j] != ']') break;  // not a counter field: no more insertions
    const size_t grow = 1 + countUp.size();
    // A field that would push the text past the limit ends the work. Fields already extended stay
    // so, and the rest of the text is kept whole.
    if (out.size() + grow > kPrintTextMax) break;
    out.insert(out.begin() + j, '+');
    out.insert(out.begin() + j + 1, countUp.begin(), countUp.end());
    // Continues behind the closing bracket, so inserted text is not scanned for fields. For
    // [12+AB] that is 3 + 3 + 1 = 7.
    i = j + grow + 1;
  }
  return out;
}

// Changes a record in place. One too short for its fields is left as it is without any report, so
// every case checks the length before it writes.
void Patch(std::vector<uint8_t>& record, const Settings& s) {
  if (record.size() < kCdbSize) return;
  uint8_t* d = record.data() + kCdbSize;
  const size_t n = record.size() - kCdbSize;
  if (record[0] == SW) {
    if (n < 34) return;
    PutBE(d + 10, 2, s.xResolution);
    PutBE(d + 12, 2, s.yResolution);
    d[33] = s.singleSample ? 2 : 5;
    return;
  }
  const uint8_t window = record[5];
  switch (record[2]) {
    case OPT:
      if (n < 8) return;
      SetBit(d[2], 0, s.layerOn || s.tableOn);
      // The other windows' option records keep this bit as the table has it.
      if (window == 0x00 || window == 0x30) SetBit(d[4], 3, s.uvOn);
      // This bit is only ever set here; a false setting does not clear it.
      if (s.dfdByThickness) SetBit(d[3], 1, true);
      SetBit(d[7], 0, true);
      break;
    case POS:
      if (n < 6) return;
      PutBE(d + 2, 2, s.positionX);
      PutBE(d + 4, 2, s.positionY);
      break;
    case LNG:
      if (n < 16) return;
      PutBE(d + 8, 2, s.maxDoc);
      PutBE(d + 12, 4, s.limitValue);
      break;
    case P06:
      if (n < 11) return;
      d[9] = d[10] = 0;
      break;
    case CLK:
      if (n < 9) return;
      PutBE(d + 2, 2, s.year);
      d[4] = s.month;
      d[5] = s.day;
      d[6] = s.hour;
      d[7] = s.minute;
      d[8] = s.second;
      break;
    case LAY:
      if (s.layerOn && n >= 45 + kPrintTextMax) PatchPrintText(d, s);
      break;
    case BMP:
      // More than 22 bytes are required because the entries start there and PatchTable36 subtracts
      // that offset from the length.
      if (s.tableOn && n > 22) PatchTable36(d, n, s);
      break;
    default:
      break;
  }
}

// The records come out in table order, one for each entry, including those that Patch leaves
// unchanged.
std::vector<std::vector<uint8_t>> PatchedRecords(const Settings& s) {
  std::vector<std::vector<uint8_t>> out;
  out.reserve(kRecordCount);
  for (unsigned i = 0; i < kRecordCount; ++i) {
    out.push_back(TableRecord(i));
    Patch(out.back(), s);
  }
  return out;
}

std::vector<uint8_t> StreamCdb(size_t bytes) {
  std::vector<uint8_t> cdb(kCdbSize, 0);
  cdb[0] = devcmd::kOpPresetStream;
  // The count has three bytes, so a stream must stay below 16777216 bytes; higher bits would be
  // lost.
  PutBE(&cdb[6], 3, uint32_t(bytes));
  return cdb;
}

}  // namespace preset
}  // namespace vsl
