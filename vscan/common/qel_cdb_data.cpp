/*
 * Turns raw SCSI command blocks and data pages into numbered fields. Each table-based class binds
 * a byte store to a table of field descriptions; GetValue and SetValue look the number up, through
 * the edition's own numbering where one is given, and GetField and SetField then move the bits,
 * high byte first. Some constructors and template calls load a fixed starting block, and fields
 * are set on top of it. Reading a missing field throws std::out_of_range, while SetValue returns
 * false. The two editions at the end hold command lengths, scan mode numbering and window sets.
 */
#include "qel_cdb_data.h"

#include <stdexcept>

#include "command_lengths.h"
#include "device_commands.h"

namespace vsl {

namespace {

constexpr QelFieldDesc U32(uint8_t at) { return {kFieldU32, at, 0, 0}; }
constexpr QelFieldDesc U24(uint8_t at) { return {kFieldU24, at, 0, 0}; }
constexpr QelFieldDesc U16(uint8_t at) { return {kFieldU16, at, 0, 0}; }
constexpr QelFieldDesc Byte(uint8_t at) { return {kFieldByte, at, 0, 0}; }
constexpr QelFieldDesc Bits(uint8_t at, uint8_t mask) { return {kFieldBits, at, mask, 0}; }

template <size_t N>
constexpr QelFieldTable Table(const QelFieldDesc (&t)[N]) {
  return {t, static_cast<unsigned>(N)};
}

// The position of the mask's lowest set bit, for example 4 for 0x70; an empty mask gives 8.
unsigned LowestBit(uint8_t mask) {
  unsigned shift = 0;
  while (shift < 8 && !(mask & (1u << shift))) ++shift;
  return shift;
}

// In this and the following tables the place of an entry is its field number, so an entry inserted
// or moved renumbers the ones after it.
const QelFieldDesc kScanCdb[] = {Byte(4)};
const QelFieldDesc kObjectPositionCdb[] = {Bits(1, 0x07)};
const QelFieldDesc kModeSelectCdb[] = {Byte(4)};
const QelFieldDesc kModeSelectData[] = {U16(8)};
const QelFieldDesc kInquiryCdb[] = {Byte(4)};
const QelFieldDesc kEvpd = Bits(1, 0x01);
const QelFieldDesc kGetScanModeCdb[] = {Bits(2, 0x3F), Byte(4)};
// The length is listed before the qualifier although its bytes come later in the block;
// CQelSendCDB uses the same layout.
const QelFieldDesc kReadCdb[] = {Byte(2), Bits(4, 0x80), Bits(4, 0x40), Bits(4, 0x3F), U24(6), U16(4)};
const QelFieldDesc kScanData[] = {Byte(0), Byte(1)};
const QelFieldDesc kWindowIdData[] = {Byte(0)};
const QelFieldDesc kSendData[] = {U32(0), Byte(7)};
const QelFieldDesc kWindowData[] = {
    Byte(8),  U16(10), U16(12), U32(14), U32(18), U32(22), U32(26), Byte(30), Byte(31), Byte(32),
    Byte(33), Byte(34), U16(35), Bits(37, 0x70), Bits(37, 0x07), U16(38), Byte(40), Byte(41), Bits(50, 0x08)};
// Several layouts lie over the same bytes, offset 0 being listed four times, so the reader must
// pick the numbers that belong to the page it received.
const QelFieldDesc kReadData[] = {U32(0),  U32(0),  U32(4),  U32(8),  U32(12), U32(0),  U32(4),
                                  U32(8),  U32(12), U32(0),  U32(4),  U32(8),  U32(12), U32(16),
                                  U32(20), U32(24), U32(28), U32(32), U32(36)};
const QelFieldDesc kInquiryExData[] = {U16(5),  U16(7),  Bits(9, 0xF0), Bits(9, 0x0F), U16(10), U16(12),
                                       U16(14), U16(16), U16(18),       U32(20),       U32(24), Byte(28)};
const QelFieldDesc kSenseData[] = {Bits(0, 0x80), Bits(0, 0x7F), Byte(1), Bits(2, 0x80), Bits(2, 0x40), Bits(2, 0x20),
                                   Bits(2, 0x0F), U32(3),        Byte(7), U32(8),        Byte(12),      Byte(13)};
const QelFieldDesc kImpTextLayer[] = {Byte(0),  U16(1),   U16(3),   U16(5),   U16(7),   Byte(9),
                                      Byte(10), Byte(12), Byte(13), Byte(45), Byte(46), Byte(79),
                                      Byte(80), Byte(112), Byte(113), Byte(223)};
}  // namespace

// Entries overlap: the whole bytes 6 and 7 are listed besides single bits of them, so setting one
// such field also changes the others. Entries are placed by the ScanModeField numbers, which Set
// uses directly.
const QelFieldDesc kScanModeFields[kScanModeFieldCount] = {
    Bits(4, 0x3F),  Bits(6, 0x01),  Bits(6, 0x10),  Bits(7, 0x01),  Bits(7, 0x02),  Bits(7, 0x04),  Bits(8, 0x04),
    Bits(8, 0x08),  Bits(9, 0x08),  Bits(9, 0x10),  Bits(4, 0x80),  Byte(6),        Byte(7),        Bits(10, 0x80),
    Bits(10, 0x40), Bits(10, 0x20), Bits(10, 0x10), U16(12),        Bits(14, 0x80), Byte(7),        Byte(9),
    Byte(11),       Byte(12),       Byte(13),       Byte(14),       Byte(15),       Byte(16),       Bits(17, 0x80),
    Bits(18, 0x80), Bits(17, 0x40), Bits(18, 0x40), Bits(16, 0x01), Bits(18, 0xFE), Byte(19),       Bits(20, 0x80),
    Bits(22, 0x80), Byte(21),       Byte(23)};

// Without DfdByThickness, MicrSpace and OCRWeight.
const uint8_t kScanModeNumberingOsprin[35] = {
    PageCode,        Imprinter,         OptionBit6_4,      DfdByLength,        OptionBit7_2,       Micr,
    Resampling,      ContinueScan,      ParametersSavable, ScanSide,           ScanModeByte7,      ScanModeBit10_7,
    ScanModeBit10_6, ScanModeBit10_5,   ScanModeBit10_4,   MaxDoc,             ScanModeBit14_7,    EdgeEmphasis,
    FilterByte9,     DropOutColorFront, DropOutColorBack,  EmphasisColorFront, EmphasisColorBack,  FilterModeFront,
    FilterModeBack,  FilterBit17_7,     FilterBit18_7,     FilterBit17_6,      FilterBit18_6,      MicrBit16_0,
    MicrByte19,      E13B,              CMC7,              Sensitivity,        Plurality};

// ---- Field access ----

uint32_t CQelCdbData::GetField(const QelFieldDesc& f) {
  // Multi-byte fields are read high byte first: 0x04, 0xB0 gives 1200. At throws when the field
  // runs past the end.
  switch (f.kind) {
    case kFieldU32:
      return (uint32_t(*At(f.offset)) << 24) | (uint32_t(*At(f.offset + 1)) << 16) |
             (uint32_t(*At(f.offset + 2)) << 8) | *At(f.offset + 3);
    case kFieldU24:
      return (uint32_t(*At(f.offset)) << 16) | (uint32_t(*At(f.offset + 1)) << 8) | *At(f.offset + 2);
    case kFieldU16:
      return (uint32_t(*At(f.offset)) << 8) | *At(f.offset + 1);
    case kFieldByte:
      return *At(f.offset);
    case kFieldBits:
      if (!f.mask) return 0;
      // Mask 0x70 on the byte 0x5A leaves 0x50, shifted down by 4 to 5.
      return (*At(f.offset) & f.mask) >> LowestBit(f.mask);
    default:
      return 0;
  }
}

// Returns false for a value wider than the field's bytes and throws when the field is not wholly
// inside the block; nothing has been written in either case.
bool CQelCdbData::SetField(const QelFieldDesc& f, uint32_t value) {
  unsigned width;
  switch (f.kind) {
    case kFieldU32: width = 4; break;
    case kFieldU24: width = 3; if (value > 0xFFFFFF) return false; break;
    case kFieldU16: width = 2; if (value > 0xFFFF) return false; break;
    case kFieldByte:
    // Bit fields are checked against the byte and not the mask: bits outside the mask are dropped
    // below, so 9 stored under 0x07 becomes 1.
    case kFieldBits: width = 1; if (value > 0xFF) return false; break;
    default: return false;
  }
  // Every byte of the field must exist before any is written.
  if (size_t(f.offset) + width > GetSize()) {
    At(size_t(f.offset) + width - 1);  // throws the out-of-range error
  }
  if (f.kind == kFieldBits) {
    uint8_t* p = At(f.offset);
    uint8_t shifted = static_cast<uint8_t>(value << LowestBit(f.mask));
    *p = static_cast<uint8_t>((f.mask & shifted) | (~f.mask & *p));
    return true;
  }
  for (unsigned i = 0; i < width; ++i) *At(f.offset + i) = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
  return true;
}

// Two steps: the caller's number is turned into a table place through m_numbering when there is
// one, then looked up. Null for a number outside either range.
const QelFieldDesc* CQelTableData::Field(unsigned index) const {
  if (index >= m_numbered) return nullptr;
  unsigned at = m_numbering ? m_numbering[index] : index;
  return at < m_table.count ? &m_table.fields[at] : nullptr;
}

uint32_t CQelTableData::GetValue(unsigned index) {
  const QelFieldDesc* f = Field(index);
  if (!f) throw std::out_of_range("invalid vector<T> subscript");
  return GetField(*f);
}

bool CQelTableData::SetValue(unsigned index, uint32_t value) {
  const QelFieldDesc* f = Field(index);
  // A field that starts past the end is refused here; the catch below is for one that starts
  // inside and runs out.
  if (!f || GetSize() == 0 || f->offset >= GetSize()) return false;
  try {
    return SetField(*f, value);
  } catch (const std::out_of_range&) {
    return false;  // a multi-byte field that runs past the end
  }
}

// ---- Command blocks ----

namespace {
bool Load(CQelCdbData& d, std::initializer_list<uint8_t> bytes) { return d.LoadTemplate(bytes.begin(), bytes.size()); }
}  // namespace

CQelInquiryCDB::CQelInquiryCDB() : CQelTableData(Table(kInquiryCdb)) {}
bool CQelInquiryCDB::LoadVitalProductTemplate() {
  return Load(*this, {devcmd::kOpInquiry, devcmd::kInquiryVitalData, devcmd::kInquiryPageF0, 0x00, 0x00, 0x00});
}
bool CQelInquiryCDB::IsVitalProductData() { return GetSize() != 0 && GetField(kEvpd) == 1; }

CQelModeSelectCDB::CQelModeSelectCDB() : CQelTableData(Table(kModeSelectCdb)) {
  LoadTemplate(devcmd::kModeSelect.data(), devcmd::kModeSelect.size());
}

CQelScanCDB::CQelScanCDB() : CQelTableData(Table(kScanCdb)) { Load(*this, {devcmd::kOpScan, 0, 0, 0, 0, 0}); }

CQelSetWindowCDB::CQelSetWindowCDB() { Load(*this, {devcmd::kOpSetWindow, 0, 0, 0, 0, 0, 0, 0, 0x34, 0}); }

CQelReadCDB::CQelReadCDB() : CQelTableData(Table(kReadCdb)) {}
CQelReadCDB::CQelReadCDB(QelFieldTable table) : CQelTableData(table) {}

// Starts again from a zeroed ten-byte read command, then fills in the type, the qualifier and, for
// two types, the length. For the other types the length stays 0 until the caller sets it.
bool CQelReadCDB::InitRead(uint8_t dataType, uint16_t qualifier) {
  const uint8_t read10[10] = {devcmd::kOpRead, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  if (!LoadTemplate(read10, 10)) return false;
  // The base layout is used directly because the second constructor lets an object carry another
  // field table.
  const QelFieldDesc* read = kReadCdb;
  bool ok = true;
  if (dataType == devcmd::kTypeSlantSize) ok = SetField(read[ReadCdb::TransferLength], 16);
  if (dataType == devcmd::kTypeService) ok = SetField(read[ReadCdb::TransferLength], 128);
  // Each SetField stands before && ok so that it runs even after an earlier failure.
  ok = SetField(read[ReadCdb::DataTypeCode], dataType) && ok;
  ok = SetField(read[ReadCdb::DataTypeQualifier], qualifier) && ok;
  return ok;
}

CQelSendCDB::CQelSendCDB() : CQelTableData(Table(kReadCdb)) {}

CQelObjectPositionCDB::CQelObjectPositionCDB(uint8_t positionType) : CQelTableData(Table(kObjectPositionCdb)) {
  Load(*this, {devcmd::kOpObjectPosition, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  SetValue(ObjectPositionCdb::PositionType, positionType);
}

CQelObjectPositionCDB::CQelObjectPositionCDB(const uint8_t* cdb, size_t length)
    : CQelTableData(Table(kObjectPositionCdb)) {
  SetData(cdb, length);
}

CQelGetScanModeCDB::CQelGetScanModeCDB() : CQelTableData(Table(kGetScanModeCdb)) {}
bool CQelGetScanModeCDB::LoadTemplate() { return Load(*this, {devcmd::kOpGetScanMode, 0, 0, 0, 0, 0}); }

CQelStopBatchCDB::CQelStopBatchCDB() { LoadTemplate(devcmd::kStopBatch.data(), devcmd::kStopBatch.size()); }

CQelSetAdjustDataCDB::CQelSetAdjustDataCDB() { Load(*this, {devcmd::kOpSetAdjustData, 0, 0, 0, 0, 0, 0, 0, 0x20, 0}); }

// ---- Data pages ----

CQelInquiryExData::CQelInquiryExData() : CQelTableData(Table(kInquiryExData)) {}

CQelModeSelectData::CQelModeSelectData() : CQelTableData(Table(kModeSelectData)) {}
bool CQelModeSelectData::LoadTemplate() {
  // The only field of the table, the word at offset 8, starts as 0x04B0, that is 1200.
  return Load(*this, {0x00, 0x00, 0x00, 0x00, 0x03, 0x06, 0x00, 0x00, 0x04, 0xB0, 0x00, 0x00});
}

// Only a pointer to the edition is kept, so the edition must outlive the object.
CQelWindowData::CQelWindowData(const QelEdition& edition)
    : CQelTableData(Table(kWindowData)), m_edition(&edition) {}

bool CQelWindowData::IdIn(uint32_t set) {
  uint32_t id = GetValue(WindowData::WindowIdentifier);
  // The set holds one bit per window id: 0x05 contains 0 and 2. The test against 32 keeps the
  // shift within the width of the type.
  return id < 32 && (set & (1u << id));
}
bool CQelWindowData::IsFrontWindow() { return IdIn(m_edition->frontWindowIds); }
bool CQelWindowData::IsExtraWindow() { return IdIn(m_edition->extraWindowIds); }
bool CQelWindowData::IsWindow4() { return m_edition->hasWindow4 && GetValue(WindowData::WindowIdentifier) == 4; }

// A color window stays color and gets only the new depth. Otherwise 1 bit means composition 0 and
// any other depth composition 2, so 8 sets 2 and 8. Both fields are tried even when the first one
// fails.
bool CQelWindowData::SetComposition(uint32_t bits) {
  if (IsColor()) return SetColor(bits);
  if (bits == 1) {
    bool a = SetValue(WindowData::ImageComposition, 0);
    return SetValue(WindowData::BitsPerPixel, 1) && a;
  }
  bool a = SetValue(WindowData::ImageComposition, 2);
  return SetValue(WindowData::BitsPerPixel, bits) && a;
}

bool CQelWindowData::SetColor(uint32_t bits) {
  bool a = SetValue(WindowData::ImageComposition, 5);
  return SetValue(WindowData::BitsPerPixel, bits) && a;
}

// GetValue and SetValue take the edition's field numbers here, while Set takes the ScanModeField
// numbers common to both editions.
CQelDefineScanModeData::CQelDefineScanModeData(const QelEdition& edition)
    : CQelTableData(Table(kScanModeFields), edition.scanModeNumbering, edition.scanModeFieldCount) {}

bool CQelDefineScanModeData::Set(ScanModeField field, uint32_t value) {
  const QelFieldDesc& f = kScanModeFields[field];
  if (GetSize() == 0 || f.offset >= GetSize()) return false;
  return SetField(f, value);
}

bool CQelDefineScanModeData::AnyColorFilter() {
  for (ScanModeField f : {DropOutColorFront, DropOutColorBack, EmphasisColorFront, EmphasisColorBack, FilterBit17_7,
                          FilterBit18_7})
    if (Get(f) != 0) return true;
  return false;
}

// The first refused field ends it, leaving the ones before it already cleared.
bool CQelDefineScanModeData::ClearColorFilters() {
  for (ScanModeField f : {DropOutColorFront, DropOutColorBack, EmphasisColorFront, EmphasisColorBack,
                          FilterModeFront, FilterModeBack, FilterBit17_7, FilterBit18_7})
    if (!Set(f, 0)) return false;
  return true;
}

CQelScanData::CQelScanData() : CQelTableData(Table(kScanData)) {}

CQelRescanData::CQelRescanData() : CQelTableData(Table(kWindowIdData)) {}
CQelRescanData::CQelRescanData(const uint8_t* bytes, size_t n) : CQelTableData(Table(kWindowIdData)) {
  SetData(bytes, n);
}

CQelDiscardData::CQelDiscardData() : CQelTableData(Table(kWindowIdData)) {}

CQelSendData::CQelSendData() : CQelTableData(Table(kSendData)) {
  // Every byte starts as its own index, so the fields hold pattern values until set: the four-byte
  // one at 0 reads 0x00010203.
  uint8_t identity[256];
  for (unsigned i = 0; i < 256; ++i) identity[i] = static_cast<uint8_t>(i);
  SetData(identity, sizeof identity);
}

CQelReadData::CQelReadData() : CQelTableData(Table(kReadData)) {}

CQelRequestSenseData::CQelRequestSenseData() : CQelTableData(Table(kSenseData)) {
  Load(*this, {0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
}

// The code joins the two additional bytes, so 0x3A and 0x01 are compared as 0x3A01.
bool CQelRequestSenseData::IsSense(uint32_t key, uint32_t code) {
  return GetValue(SenseData::SenseKey) == key &&
         GetValue(SenseData::AdditionalSenseCode) * 256 + GetValue(SenseData::AdditionalSenseCodeQualifier) == code;
}

void CQelRequestSenseData::GetSense(uint32_t* key, uint32_t* code) {
  if (key) *key = GetValue(SenseData::SenseKey);
  if (code) *code = GetValue(SenseData::AdditionalSenseCode) * 256 + GetValue(SenseData::AdditionalSenseCodeQualifier);
}

bool CQelRequestSenseData::SetSense(uint32_t key, uint8_t asc, uint8_t ascq) {
  // A shorter buffer grows to 14 bytes so that the qualifier at byte 13 fits; a longer one keeps
  // its size, and bytes not set below keep their content.
  if (GetSize() < 14 && !SetSize(14)) return false;
  SetByte(0, 0xF0);
  return SetValue(SenseData::IncorrectLength, 0) && SetValue(SenseData::SenseKey, key) &&
         SetValue(SenseData::AdditionalSenseCode, asc) && SetValue(SenseData::AdditionalSenseCodeQualifier, ascq);
}

CQelImpTextLayerData::CQelImpTextLayerData() : CQelReadCDB() {
  InitRead(devcmd::kTypeImage, devcmd::kNoQualifier);
  Clear();
}

// Needs its own lookup because the base class works with the table of the read command.
uint32_t CQelImpTextLayerData::GetLayerValue(unsigned index) {
  if (index >= sizeof kImpTextLayer / sizeof kImpTextLayer[0]) throw std::out_of_range("invalid vector<T> subscript");
  return GetField(kImpTextLayer[index]);
}

bool CQelImpTextLayerData::SetLayerValue(unsigned index, uint32_t value) {
  if (index >= sizeof kImpTextLayer / sizeof kImpTextLayer[0]) return false;
  const QelFieldDesc& f = kImpTextLayer[index];
  if (GetSize() == 0 || f.offset >= GetSize()) return false;
  try {
    return SetField(f, value);
  } catch (const std::out_of_range&) {
    return false;
  }
}

// ---- Editions ----

namespace {

constexpr QelEdition MakeEdition(const char* name, bool vendorF0, const uint8_t* numbering, unsigned count,
                                 uint32_t front, uint32_t extra, bool window4, bool impText) {
  QelEdition e{name, {}, numbering, count, front, extra, window4, impText};
  // The counter is unsigned because a uint8_t would wrap before reaching 256. Every opcode gets a
  // length, so cdbLength can be indexed with any command byte.
  for (unsigned op = 0; op < 256; ++op) e.cdbLength[op] = uint8_t(KtCdbLength(uint8_t(op), vendorF0));
  return e;
}

constexpr uint8_t kIdentity38[kScanModeFieldCount] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
    19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37};

}  // namespace

// Front windows are 0, 2 and 4, extra windows 2, 3 and 4: an id may be in both sets.
const QelEdition kEditionSkerin =
    MakeEdition("QelVSSkerin", true, kIdentity38, kScanModeFieldCount, (1u << 0) | (1u << 2) | (1u << 4),
                (1u << 2) | (1u << 3) | (1u << 4), true, true);
// The count 35 must equal the size of the numbering array; it makes field numbers from 35 on
// invalid in this edition.
const QelEdition kEditionOsprin = MakeEdition("QelVSOsprin", false, kScanModeNumberingOsprin, 35,
                                              (1u << 0) | (1u << 2), (1u << 2) | (1u << 3), false, false);

}  // namespace vsl
