// Command blocks and data pages of the layer: a byte vector that reads and writes its fields
// through a table of descriptors (big-endian numbers, bytes and bit fields), and the command and
// page classes with their defaults, field tables and operations.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qel_buffer.h"
#include "qel_edition.h"

namespace vsl {

enum QelFieldKind : uint32_t { kFieldU32 = 0, kFieldU24 = 1, kFieldU16 = 2, kFieldByte = 3, kFieldBits = 4 };

// One field of a command or page: 8 bytes, held in read-only tables.
struct QelFieldDesc {
  uint32_t kind;
  uint8_t offset;
  uint8_t mask;  // the bit mask of a bit field
  uint16_t padding;
};
static_assert(sizeof(QelFieldDesc) == 8, "field descriptor is 8 bytes");

struct QelFieldTable {
  const QelFieldDesc* fields;
  unsigned count;
};

class CQelCdbData : public rst::CQelVectorBuffer {
 public:
  // Throws std::out_of_range past the end of the buffer; 0 for an unknown kind or a zero mask.
  uint32_t GetField(const QelFieldDesc& field);
  // False for a value that does not fit, an unknown kind, or a field past the end.
  bool SetField(const QelFieldDesc& field, uint32_t value);
  // Loads a fixed byte string (a template); false when the resize fails.
  bool LoadTemplate(const uint8_t* bytes, size_t n) { return SetData(bytes, n); }
};

// A class with a field table of its own: GetValue and SetValue by field number.
class CQelTableData : public CQelCdbData {
 public:
  explicit CQelTableData(QelFieldTable table, const uint8_t* numbering = nullptr, unsigned numbered = 0)
      : m_table(table), m_numbering(numbering), m_numbered(numbering ? numbered : table.count) {}
  // Reads field `index`; an index outside the table throws std::out_of_range like a read past
  // the end.
  virtual uint32_t GetValue(unsigned index);
  // Refused (false) on an empty buffer, for a field at or past the end, a value that does not
  // fit, or an index outside the table.
  virtual bool SetValue(unsigned index, uint32_t value);
  unsigned FieldCount() const { return m_numbered; }

 protected:
  const QelFieldDesc* Field(unsigned index) const;

 private:
  QelFieldTable m_table;
  const uint8_t* m_numbering;  // field number -> table index, or null for the identity
  unsigned m_numbered;
};

// ---- Field numbers ----

namespace ScanCdb { enum { TransferLength }; }
namespace ObjectPositionCdb { enum { PositionType }; }
namespace ModeSelectCdb { enum { ParameterListLength }; }
namespace ModeSelectData { enum { MeasurementUnitDivisor }; }
namespace InquiryCdb { enum { AllocationLength }; }
namespace GetScanModeCdb { enum { PageCode, AllocationLength }; }
namespace ReadCdb { enum { DataTypeCode, QualifierHighBit, QualifierBit6, QualifierLowBits, TransferLength, DataTypeQualifier }; }
namespace ScanData { enum { FirstWindowIdentifier, SecondWindowIdentifier }; }
namespace WindowIdData { enum { WindowIdentifier }; }
namespace SendData { enum { SendValue0, SendByte7 }; }
namespace WindowData {
enum {
  WindowIdentifier, XResolution, YResolution, UpperLeftX, UpperLeftY, Width, Length, Brightness, Threshold,
  Contrast, ImageComposition, BitsPerPixel, HalftonePattern, OptionBits37, PaddingType, BitOrdering,
  CompressionType, CompressionArgument, VendorFlag50
};
}
// The scan-mode page fields by name (numbered as in the KT-S1 edition; the earlier edition's
// numbers come from its numbering table).
enum ScanModeField : uint8_t {
  PageCode, Imprinter, OptionBit6_4, DfdByLength, DfdByThickness, OptionBit7_2, Micr, MicrSpace, Resampling,
  ContinueScan, ParametersSavable, ScanSide, ScanModeByte7, ScanModeBit10_7, ScanModeBit10_6, ScanModeBit10_5,
  ScanModeBit10_4, MaxDoc, ScanModeBit14_7, EdgeEmphasis, FilterByte9, DropOutColorFront, DropOutColorBack,
  EmphasisColorFront, EmphasisColorBack, FilterModeFront, FilterModeBack, FilterBit17_7, FilterBit18_7,
  FilterBit17_6, FilterBit18_6, MicrBit16_0, OCRWeight, MicrByte19, E13B, CMC7, Sensitivity, Plurality,
  kScanModeFieldCount
};
namespace ReadData {
enum {
  FirstWord, AutoSizeUpperLeftX, AutoSizeUpperLeftY, AutoSizeWidth, AutoSizeLength, MarginLeft, MarginTop,
  MarginRight, MarginBottom, LeftTopX, LeftTopY, RightTopX, RightTopY, LeftBottomX, LeftBottomY, RightBottomX,
  RightBottomY, SlantExtra1, SlantExtra2
};
}
namespace InquiryExData {
enum {
  BasicXResolution, BasicYResolution, XResolutionStep, YResolutionStep, MaxXResolution, MaxYResolution,
  MinXResolution, MinYResolution, StandardResolutions, WindowWidth, WindowLength, Functions
};
}
namespace SenseData {
enum {
  Valid, ResponseCode, SegmentNumber, Filemark, EndOfMedium, IncorrectLength, SenseKey, Information,
  AdditionalSenseLength, CommandSpecificInformation, AdditionalSenseCode, AdditionalSenseCodeQualifier
};
}
namespace ImpTextLayer {
enum {
  LayerEnable, LayerWord1, LayerWord3, XOffsetOfPrintPosition, YOffsetOfPrintPosition, Format_CharRotation,
  FontSize, CountUpTiming1, CountUpAmount1, ResetTiming1, ResetAmount1, CountUpTiming2, CountUpAmount2,
  ResetTiming2, ResetAmount2, PrintString
};
}

// The full scan-mode descriptor table (38 fields) and the earlier edition's numbering (35).
extern const QelFieldDesc kScanModeFields[kScanModeFieldCount];
extern const uint8_t kScanModeNumberingOsprin[35];

// ---- Command blocks ----

class CQelInquiryCDB : public CQelTableData {
 public:
  CQelInquiryCDB();
  bool LoadVitalProductTemplate();  // 12 01 F0 00 00 00
  bool IsVitalProductData();        // the EVPD bit of a non-empty block
};

class CQelModeSelectCDB : public CQelTableData {
 public:
  CQelModeSelectCDB();  // 15 10 00 00 0C 00
};

class CQelScanCDB : public CQelTableData {
 public:
  CQelScanCDB();  // 1B 00 00 00 00 00
};

class CQelSetWindowCDB : public CQelCdbData {
 public:
  CQelSetWindowCDB();  // transfer length 52
};

class CQelReadCDB : public CQelTableData {
 public:
  CQelReadCDB();
  // 28 00 .. with the data type and qualifier; transfer length 16 for type 0x80, 128 for 0x8C.
  bool InitRead(uint8_t dataType, uint16_t qualifier);

 protected:
  CQelReadCDB(QelFieldTable table);
};

class CQelSendCDB : public CQelTableData {
 public:
  CQelSendCDB();
};

class CQelObjectPositionCDB : public CQelTableData {
 public:
  explicit CQelObjectPositionCDB(uint8_t positionType);
  CQelObjectPositionCDB(const uint8_t* cdb, size_t length);  // a copy of the driver's bytes
};

class CQelGetScanModeCDB : public CQelTableData {
 public:
  CQelGetScanModeCDB();
  bool LoadTemplate();  // D5 00 00 00 00 00
};

class CQelStopBatchCDB : public CQelCdbData {
 public:
  CQelStopBatchCDB();
};

class CQelSetAdjustDataCDB : public CQelCdbData {
 public:
  CQelSetAdjustDataCDB();
};

// ---- Data pages ----

class CQelInquiryData : public CQelCdbData {};

class CQelInquiryExData : public CQelTableData {
 public:
  CQelInquiryExData();
};

class CQelModeSelectData : public CQelTableData {
 public:
  CQelModeSelectData();
  bool LoadTemplate();  // measurement-unit page 0x03 with divisor 1200
};

class CQelWindowData : public CQelTableData {
 public:
  explicit CQelWindowData(const QelEdition& edition);
  bool IsColor() { return GetValue(WindowData::ImageComposition) == 5; }
  bool IsHalftone() { return GetValue(WindowData::ImageComposition) == 1; }
  unsigned SamplesPerPixel() { return IsColor() ? 3 : 1; }
  uint32_t GetBitsPerPixel() { return GetValue(WindowData::BitsPerPixel); }
  bool IsFrontWindow();
  bool IsExtraWindow();
  bool IsWindow4();  // always false in an edition without window 4
  bool SetComposition(uint32_t bits);
  bool SetColor(uint32_t bits);
  const QelEdition& Edition() const { return *m_edition; }

 private:
  bool IdIn(uint32_t set);
  const QelEdition* m_edition;
};

class CQelDefineScanModeData : public CQelTableData {
 public:
  explicit CQelDefineScanModeData(const QelEdition& edition);
  // A field by name, whatever its number in the edition.
  uint32_t Get(ScanModeField field) { return GetField(kScanModeFields[field]); }
  bool Set(ScanModeField field, uint32_t value);
  uint32_t DropOutColorOfSide(int side) { return *At(side == 0 ? 11 : 12); }
  uint32_t EmphasisColorOfSide(int side) { return *At(side == 0 ? 13 : 14); }
  bool AnyColorFilter();
  bool ClearColorFilters();
};

class CQelScanData : public CQelTableData {
 public:
  CQelScanData();
};

class CQelRescanData : public CQelTableData {
 public:
  CQelRescanData();
  CQelRescanData(const uint8_t* bytes, size_t n);
};

class CQelDiscardData : public CQelTableData {
 public:
  CQelDiscardData();
};

class CQelSendData : public CQelTableData {
 public:
  CQelSendData();  // the identity table 00..FF
  uint32_t extra = 0;
};

class CQelReadData : public CQelTableData {
 public:
  CQelReadData();
};

class CQelRequestSenseData : public CQelTableData {
 public:
  CQelRequestSenseData();  // 14 bytes, F0 00 ..
  void SetByte(size_t offset, uint8_t value) { *At(offset) = value; }
  bool IsSense(uint32_t key, uint32_t code);
  void GetSense(uint32_t* key, uint32_t* code);
  bool IsNoPaper() { return IsSense(5, 0x3A00); }
  bool IsPowerOnReset() { return IsSense(6, 0x2900); }
  // Key, additional sense code and qualifier written through the fields, byte 0 = 0xF0.
  bool SetSense(uint32_t key, uint8_t asc, uint8_t ascq);
};

// The imprinter text layer (KT-S1 edition only): the READ command's accessors, then its own.
class CQelImpTextLayerData : public CQelReadCDB {
 public:
  CQelImpTextLayerData();
  uint32_t GetLayerValue(unsigned index);
  bool SetLayerValue(unsigned index, uint32_t value);
};

// Page field numbers.
namespace AdjustField {
enum {
  FeederFrontOffset, FeederFrontGain, FeederFrontLedRed, FeederFrontLedGreen, FeederFrontLedBlue,
  FeederFrontOppositeRed, FeederFrontOppositeGreen, FeederFrontOppositeBlue, FeederBackOffset, FeederBackGain,
  FeederBackLedRed, FeederBackLedGreen, FeederBackLedBlue, FeederBackOppositeRed, FeederBackOppositeGreen,
  FeederBackOppositeBlue, FlatbedOffsetRed, FlatbedOffsetGreen, FlatbedOffsetBlue, FlatbedOffsetGrayOdd,
  FlatbedOffsetGrayEven, FlatbedGainRed, FlatbedGainGreen, FlatbedGainBlue, FlatbedGainGrayOdd, FlatbedGainGrayEven,
  Count
};
}

// Measurement pairs (power, level).
namespace AdjustPair {
enum {
  CurrentFront, CurrentRedFront, CurrentGreenFront, CurrentBlueFront, CurrentBack, CurrentRedBack,
  CurrentGreenBack, CurrentBlueBack, DarkFront, DarkBack, SaturateFront, SaturateBack, TargetFront, TargetBack,
  ReferenceFront, ReferenceRedFront, ReferenceGreenFront, ReferenceBlueFront, ReferenceBack, ReferenceRedBack,
  ReferenceGreenBack, ReferenceBlueBack, Count
};
}

struct QelLevelPair {
  int32_t power = 0;
  int32_t level = 0;
};

// The KT-40/KT-70's 32-byte adjustment page (LED powers, analog offset and gain of both heads;
// big-endian, the flatbed fields sharing bytes with the feeder's) with the table of levels
// measured while computing it and a saved copy of the page.
class CQelAdjustData : public CQelTableData {
 public:
  static const size_t kPageSize = 32;

  CQelAdjustData();
  CQelAdjustData(const CQelAdjustData& other);
  CQelAdjustData& operator=(const CQelAdjustData& other);

  // Fields first to last (either direction) := value; false at the first field refused (those
  // before it keep the value).
  bool SetFieldRange(unsigned first, unsigned last, uint32_t value);
  bool SetPair(unsigned index, int32_t power, int32_t level);
  QelLevelPair Pair(unsigned index) const { return index < AdjustPair::Count ? m_pairs[index] : QelLevelPair(); }
  // Pairs 14-21 := pairs 0-7, a negative power replaced by the LED field the pair was lit with.
  bool SetReferencePairs();
  // field := (power of pair - power of the dark pair) x target front level / (level of pair -
  // level of the dark pair); 0 when the two levels are equal. The set result.
  bool SetLedFromPair(unsigned field, unsigned pair, bool front);
  void CopyPairs(const CQelAdjustData& other);

  bool SavePage();
  bool RestorePage();
  // The page and its measurements into the trace log.
  void Dump();

  // Saves the page while it lives and puts it back at the end.
  class SaveGuard {
   public:
    explicit SaveGuard(CQelAdjustData& page) : m_page(page) { m_page.SavePage(); }
    ~SaveGuard() { m_page.RestorePage(); }
    SaveGuard(const SaveGuard&) = delete;
    SaveGuard& operator=(const SaveGuard&) = delete;

   private:
    CQelAdjustData& m_page;
  };

 private:
  QelLevelPair m_pairs[AdjustPair::Count];
  std::vector<uint8_t> m_saved;
};


}  // namespace vsl
