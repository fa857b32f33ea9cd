// Command data, command and page classes, in both editions, against bytes written out by hand.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "qel_cdb_data.h"

using namespace vsl;
using Bytes = std::vector<uint8_t>;

namespace {

// Copies the contents out so that a test can compare them as one value. A null Data() gives an
// empty vector, so no iterator range is ever built from a null pointer.
Bytes Of(rst::CQelVectorBuffer& b) {
  const uint8_t* p = b.Data();
  return p ? Bytes(p, p + b.GetSize()) : Bytes();
}

// A failing ASSERT_TRUE leaves only this helper; the test that called it runs on with whatever the
// object then holds. Zero bytes cannot be set this way, since SetData refuses a length of 0.
void SetBytes(CQelCdbData& d, Bytes bytes) { ASSERT_TRUE(d.SetData(bytes.data(), bytes.size())); }

// Gives back the text of the std::out_of_range that f throws. Other exception types pass through,
// and the fixed text at the end lets a comparison fail readably when nothing was thrown.
std::string OutOfRangeText(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::out_of_range& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace

// Each row writes one value into a fresh page and compares all six bytes, so a write that is
// refused must leave every byte alone and one that is accepted must not touch its neighbours.
TEST(CdbFields, KindsBoundsAndBitFields) {
  // In a bit field the mask's lowest set bit gives the shift. Mask 0xFE with value 3 stores 3 << 1
  // = 0x06, and bit 0 of the old 0x11 stays, giving 0x07. Mask 0x70 with value 7 stores 0x70 and
  // keeps 0x01, giving 0x71. The values 65536, 0x1000000 and 256 are each one above what two
  // bytes, three bytes and one byte can hold, and kind 9 is no known kind.
  struct Case {
    QelFieldDesc field;
    uint32_t value;
    bool accepted;
    Bytes after;  // the 6-byte buffer, starting as 0x11 everywhere
  } cases[] = {
      {{kFieldU16, 1, 0, 0}, 65536, false, {0x11, 0x11, 0x11, 0x11, 0x11, 0x11}},
      {{kFieldU16, 1, 0, 0}, 0xABCD, true, {0x11, 0xAB, 0xCD, 0x11, 0x11, 0x11}},
      {{kFieldU24, 0, 0, 0}, 0x1000000, false, {0x11, 0x11, 0x11, 0x11, 0x11, 0x11}},
      {{kFieldU24, 2, 0, 0}, 0x123456, true, {0x11, 0x11, 0x12, 0x34, 0x56, 0x11}},
      {{kFieldU32, 2, 0, 0}, 0xFFFFFFFF, true, {0x11, 0x11, 0xFF, 0xFF, 0xFF, 0xFF}},
      {{kFieldByte, 5, 0x7F, 0}, 256, false, {0x11, 0x11, 0x11, 0x11, 0x11, 0x11}},
      {{kFieldBits, 0, 0xFE, 0}, 3, true, {0x07, 0x11, 0x11, 0x11, 0x11, 0x11}},  // bit 0 kept
      {{kFieldBits, 3, 0x70, 0}, 7, true, {0x11, 0x11, 0x11, 0x71, 0x11, 0x11}},
      {{9, 0, 0, 0}, 1, false, {0x11, 0x11, 0x11, 0x11, 0x11, 0x11}},
  };
  for (const Case& c : cases) {
    CQelCdbData d;
    SetBytes(d, Bytes(6, 0x11));
    EXPECT_EQ(c.accepted, d.SetField(c.field, c.value)) << c.field.kind << "@" << int(c.field.offset);
    EXPECT_EQ(c.after, Of(d)) << c.field.kind << "@" << int(c.field.offset);
    if (c.accepted && c.field.kind == kFieldBits) {
      EXPECT_EQ(c.value, d.GetField(c.field));
    }
  }
  CQelCdbData d;
  SetBytes(d, {0x80, 0x00});
  // A zero mask has no lowest set bit to derive a shift from, so it needs an answer of its own,
  // even with byte 0 at 0x80.
  EXPECT_EQ(0u, d.GetField({kFieldBits, 0, 0, 0}));  // a zero mask reads 0
}

// The two directions fail differently: a read outside the page throws, while a write answers false
// and changes nothing.
TEST(CdbFields, FieldAtTheEndIsRefusedAndReadsThrow) {
  CQelModeSelectData page;  // MeasurementUnitDivisor: u16 at byte 8
  // Eight bytes end exactly where the field begins, so its first byte is already missing.
  SetBytes(page, Bytes(8, 0));
  EXPECT_EQ("invalid vector<T> subscript", OutOfRangeText([&] { page.GetValue(ModeSelectData::MeasurementUnitDivisor); }));
  EXPECT_FALSE(page.SetValue(ModeSelectData::MeasurementUnitDivisor, 1200));
  SetBytes(page, Bytes(9, 0));  // the field starts inside but runs past the end
  EXPECT_FALSE(page.SetValue(ModeSelectData::MeasurementUnitDivisor, 1200));
  // 1200 is 0x04B0, so a write that checked only the first byte's place would have left 0x04 in
  // byte 8.
  EXPECT_EQ(Bytes(9, 0), Of(page));
  CQelModeSelectData empty;
  EXPECT_FALSE(empty.SetValue(0, 1));
  EXPECT_THROW(empty.GetValue(7), std::out_of_range);  // no field 7
}

// The reported distance is counted from the origin's own place, not from the old position. With
// ten bytes, -3 from the end lands on 7 and reports 3, although the position was 0 before. -6 from
// position 4 would be -2, is clamped to 0 and reports the 4 bytes really moved.
TEST(VectorBuffer, SeekClampsAndReportsTheDistance) {
  struct Case {
    int64_t offset;
    int origin;
    size_t startAt;
    bool ok;
    size_t position, moved;
  } cases[] = {
      {-5, 0, 4, true, 0, 0},  {20, 2, 4, true, 10, 0}, {3, 1, 4, true, 7, 3},
      {-6, 1, 4, true, 0, 4},  {-3, 2, 0, true, 7, 3},  {1, 3, 4, false, 4, 99},
  };
  for (const Case& c : cases) {
    rst::CQelVectorBuffer b;
    ASSERT_TRUE(b.SetSize(10));
    b.Seek(static_cast<int64_t>(c.startAt), 0);
    // The 99 shows whether the call wrote the distance at all: with the unknown origin 3 it must
    // still be there, and the position must still be 4.
    size_t moved = 99;
    EXPECT_EQ(c.ok, b.Seek(c.offset, c.origin, &moved)) << c.offset << "/" << c.origin;
    EXPECT_EQ(c.position, b.Position()) << c.offset << "/" << c.origin;
    EXPECT_EQ(c.moved, moved) << c.offset << "/" << c.origin;
  }
  rst::CQelVectorBuffer empty;
  // Without bytes there is no valid position, so even a seek to 0 is refused.
  EXPECT_FALSE(empty.Seek(0, 0));
}

TEST(VectorBuffer, SizeReadWriteAppend) {
  rst::CQelVectorBuffer b;
  ASSERT_TRUE(b.SetData("abcdefgh", 8));
  size_t capacity = b.Capacity();
  // Size 0 hides the block but does not give it up: the pointer reads null while the capacity
  // stays for the next sizing.
  EXPECT_TRUE(b.SetSize(0));
  EXPECT_EQ(nullptr, b.GetPtr());
  EXPECT_EQ(capacity, b.Capacity());
  EXPECT_EQ(0u, b.Write("x", 1));  // never grows
  EXPECT_FALSE(b.SetData(nullptr, 3));
  EXPECT_FALSE(b.SetData("abc", 0));
  EXPECT_EQ("invalid vector<T> subscript", OutOfRangeText([&] { b.At(0); }));

  // Fill also sets the size: the buffer was empty and now holds four bytes.
  ASSERT_TRUE(b.Fill(4, 0xAA));
  char out[8] = {};
  b.Seek(2, 0);
  // From position 2 of 4 only two bytes remain, so a request for 8 is cut to 2.
  EXPECT_EQ(2u, b.Read(out, 8));
  EXPECT_EQ(0u, b.Read(nullptr, 8));

  // Empty to empty succeeds and deletes the appended one; empty into non-empty fails.
  rst::CQelVectorBuffer target;
  // Append takes the pointer by reference and sets it to null, so it has to be a variable of the
  // base type.
  rst::CQelBufferBase* other = new rst::CQelVectorBuffer;
  EXPECT_TRUE(target.Append(other));
  EXPECT_EQ(nullptr, other);
  other = new rst::CQelVectorBuffer;
  // The appended buffer is taken over on failure too: the pointer comes back null, and the caller
  // must not delete it after a false result.
  EXPECT_FALSE(b.Append(other));
  EXPECT_EQ(nullptr, other);
  // A filled one is read completely into the tail.
  auto* tail = new rst::CQelVectorBuffer;
  tail->SetData("xyz", 3);
  // The read position is moved on purpose. Append has to start from the first byte regardless;
  // from position 2 it would add only the z.
  tail->Seek(2, 0);
  // A pointer to the derived class cannot bind to the reference that Append takes, hence the copy.
  // Once Append returns, tail still holds the old address and must not be used.
  other = tail;
  EXPECT_TRUE(b.Append(other));
  EXPECT_EQ(nullptr, other);
  EXPECT_EQ((Bytes{0xAA, 0xAA, 0xAA, 0xAA, 'x', 'y', 'z'}), Of(b));
  // SetData from its own bytes.
  EXPECT_TRUE(b.SetData(b.GetPtr() + 4, 3));
  // The source lay inside the buffer being set, at bytes 4 to 6 of 7, so the bytes must survive
  // the resizing that SetData does.
  EXPECT_EQ((Bytes{'x', 'y', 'z'}), Of(b));
}

// Some classes are complete once constructed, while others need InitRead or a template load first;
// both kinds are compared with the full byte string.
TEST(CommandClasses, DefaultsAndTemplates) {
  CQelReadCDB read80, read8c, read86;
  // InitRead also picks the transfer length in bytes 6 to 8 from the data type: 0x10 for 0x80,
  // 0x80 for 0x8C, and 0 for 0x86.
  ASSERT_TRUE(read80.InitRead(0x80, 5));
  ASSERT_TRUE(read8c.InitRead(0x8C, 0));
  ASSERT_TRUE(read86.InitRead(0x86, 0x81));
  CQelInquiryCDB inquiry;
  ASSERT_TRUE(inquiry.LoadVitalProductTemplate());
  CQelGetScanModeCDB getScanMode;
  ASSERT_TRUE(getScanMode.LoadTemplate());
  CQelModeSelectData modeSelect;
  ASSERT_TRUE(modeSelect.LoadTemplate());
  // The lengths in these commands match the data sent with them: 0x0C in MODE SELECT is the 12
  // bytes of the mode page above, 0x34 in SET WINDOW the 52 bytes of a window page, and 0x20 in
  // SET ADJUST DATA the 32 bytes of the adjust page.
  CQelModeSelectCDB modeSelectCdb;
  CQelScanCDB scan;
  CQelSetWindowCDB setWindow;
  CQelObjectPositionCDB load(1);
  CQelStopBatchCDB stop;
  CQelSetAdjustDataCDB setAdjust;
  CQelRequestSenseData sense;
  CQelAdjustData adjust;
  // The rows hold references, not copies, so they show the objects as they are when the loop runs,
  // and the objects must outlive the table.
  struct Case {
    const char* what;
    rst::CQelVectorBuffer& object;
    Bytes bytes;
  } cases[] = {
      // The qualifier is the big-endian 16-bit field at byte 4, as the driver and the device use it.
      {"READ 80/5", read80, {0x28, 0x00, 0x80, 0x00, 0x00, 0x05, 0x00, 0x00, 0x10, 0x00}},
      {"READ 8C/0", read8c, {0x28, 0x00, 0x8C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00}},
      {"READ 86/81", read86, {0x28, 0x00, 0x86, 0x00, 0x00, 0x81, 0x00, 0x00, 0x00, 0x00}},
      {"INQUIRY F0", inquiry, {0x12, 0x01, 0xF0, 0x00, 0x00, 0x00}},
      {"GET SCAN MODE", getScanMode, {0xD5, 0, 0, 0, 0, 0}},
      {"MODE SELECT data", modeSelect, {0, 0, 0, 0, 0x03, 0x06, 0, 0, 0x04, 0xB0, 0, 0}},
      {"MODE SELECT", modeSelectCdb, {0x15, 0x10, 0x00, 0x00, 0x0C, 0x00}},
      {"SCAN", scan, {0x1B, 0, 0, 0, 0, 0}},
      {"SET WINDOW", setWindow, {0x24, 0, 0, 0, 0, 0, 0, 0, 0x34, 0}},
      {"OBJECT POSITION load", load, {0x31, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"STOP BATCH", stop, {0xD8, 0, 0, 0, 0, 0}},
      {"SET ADJUST DATA", setAdjust, {0xE1, 0, 0, 0, 0, 0, 0, 0, 0x20, 0}},
      {"sense", sense, {0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"adjust page", adjust, {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                               1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (Case& c : cases) EXPECT_EQ(c.bytes, Of(c.object)) << c.what;

  EXPECT_TRUE(inquiry.IsVitalProductData());
  EXPECT_EQ(0u, CQelInquiryCDB().GetSize());
  // Byte 0 is 0xF0 and holds two fields: the low seven bits give 0x70, bit 7 gives Valid.
  EXPECT_EQ(0x70u, sense.GetValue(SenseData::ResponseCode));
  EXPECT_EQ(1u, sense.GetValue(SenseData::Valid));
  EXPECT_EQ(1200u, modeSelect.GetValue(ModeSelectData::MeasurementUnitDivisor));
  EXPECT_EQ(0x80u, read80.GetValue(ReadCdb::DataTypeCode));
  EXPECT_EQ(5u, read80.GetValue(ReadCdb::DataTypeQualifier));
  EXPECT_EQ(0x81u, read86.GetValue(ReadCdb::DataTypeQualifier));
  // The set top bit of the qualifier 0x81 lies in byte 5 and must not show up in this field.
  EXPECT_EQ(0u, read86.GetValue(ReadCdb::QualifierHighBit));

  CQelSendData identity;
  ASSERT_EQ(256u, identity.GetSize());
  EXPECT_EQ(0x00010203u, identity.GetValue(SendData::SendValue0));
  EXPECT_EQ(7u, identity.GetValue(SendData::SendByte7));

  uint8_t driverCdb[10] = {0x31, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
  // This constructor copies a finished command, whereas the one with a single number above builds
  // a command with that number in byte 1.
  CQelObjectPositionCDB unload(driverCdb, sizeof driverCdb);
  EXPECT_EQ(0u, unload.GetValue(ObjectPositionCdb::PositionType));
  EXPECT_EQ(0u, CQelImpTextLayerData().GetSize());
}

// The first and third rows share key 5, so the key alone cannot decide for "no paper"; the
// additional code has to be looked at as well.
TEST(CommandClasses, SenseTests) {
  struct Case {
    uint8_t key, asc, ascq;
    bool noPaper, powerOn;
  } cases[] = {{5, 0x3A, 0x00, true, false}, {6, 0x29, 0x00, false, true}, {5, 0x2C, 0x00, false, false}};
  for (const Case& c : cases) {
    CQelRequestSenseData s;
    ASSERT_TRUE(s.SetSense(c.key, c.asc, c.ascq));
    EXPECT_EQ(c.noPaper, s.IsNoPaper());
    EXPECT_EQ(c.powerOn, s.IsPowerOnReset());
    uint32_t key = 0, code = 0;
    s.GetSense(&key, &code);
    EXPECT_EQ(c.key, key);
    // Both additional bytes come back as one number, the ASC on top: 0x3A and 0x00 give 0x3A00.
    EXPECT_EQ(c.asc * 256u + c.ascq, code);
  }
  CQelRequestSenseData s;
  // Byte 2 becomes 0x25: the length flag in bit 5 and the key in the low bits are read apart.
  s.SetByte(2, 0x20 | 0x05);
  EXPECT_EQ(1u, s.GetValue(SenseData::IncorrectLength));
  EXPECT_EQ(5u, s.GetValue(SenseData::SenseKey));
}

// Choosing a depth also adjusts the composition: 1 bit turns 2 into 0, and 8 bits turn 0 into 2.
// Composition 5 stays as it is at either depth.
TEST(WindowPage, CompositionAndWindowTestsPerEdition) {
  struct Composition {
    uint8_t composition;
    uint32_t bits;
    uint32_t newComposition, newBits;
  } compositions[] = {{2, 1, 0, 1}, {5, 1, 5, 1}, {0, 8, 2, 8}, {5, 8, 5, 8}};
  for (const Composition& c : compositions) {
    CQelWindowData w(kEditionSkerin);
    SetBytes(w, Bytes(52, 0));
    ASSERT_TRUE(w.SetValue(WindowData::ImageComposition, c.composition));
    EXPECT_TRUE(w.SetComposition(c.bits));
    EXPECT_EQ(c.newComposition, w.GetValue(WindowData::ImageComposition));
    EXPECT_EQ(c.newBits, w.GetBitsPerPixel());
  }
  struct Id {
    uint8_t id;
    bool front, extra, window4;  // KT-S1 edition
    bool olderFront, olderExtra;
  } ids[] = {{0, true, false, false, true, false},  {1, false, false, false, false, false},
             {2, true, true, false, true, true},    {3, false, true, false, false, true},
             {4, true, true, true, false, false},   {0x10, false, false, false, false, false}};
  for (const Id& c : ids) {
    // Both pages get the same bytes, so a differing answer can come only from the edition.
    // Identifier 4 shows it: front, extra and window 4 in one edition, none of them in the other.
    CQelWindowData s1(kEditionSkerin), older(kEditionOsprin);
    SetBytes(s1, Bytes(52, 0));
    SetBytes(older, Bytes(52, 0));
    s1.SetValue(WindowData::WindowIdentifier, c.id);
    older.SetValue(WindowData::WindowIdentifier, c.id);
    EXPECT_EQ(c.front, s1.IsFrontWindow()) << int(c.id);
    EXPECT_EQ(c.extra, s1.IsExtraWindow()) << int(c.id);
    EXPECT_EQ(c.window4, s1.IsWindow4()) << int(c.id);
    EXPECT_EQ(c.olderFront, older.IsFrontWindow()) << int(c.id);
    EXPECT_EQ(c.olderExtra, older.IsExtraWindow()) << int(c.id);
    EXPECT_FALSE(older.IsWindow4()) << int(c.id);
  }
  // The window descriptor's layout: resolutions, position and size, vendor flag.
  CQelWindowData w(kEditionSkerin);
  Bytes page(52, 0);
  page[8] = 1;
  page[10] = 0x00, page[11] = 0xC8;                                  // X 200
  page[22] = 0x00, page[23] = 0x00, page[24] = 0x27, page[25] = 0xD8;  // width 10200
  page[50] = 0x08;
  SetBytes(w, page);
  EXPECT_EQ(1u, w.GetValue(WindowData::WindowIdentifier));
  EXPECT_EQ(200u, w.GetValue(WindowData::XResolution));
  EXPECT_EQ(10200u, w.GetValue(WindowData::Width));
  // The flag is bit 3 of byte 50, so 0x08 is shifted down and reads as 1.
  EXPECT_EQ(1u, w.GetValue(WindowData::VendorFlag50));
}

// Byte 37 holds the option bits (4 to 6) and the padding type (0 to 2); bits 3 and 7 belong to
// neither, and setting one field leaves the other bits as they were.
TEST(WindowPage, OptionBits37AndPaddingTypeShareTheirByteApart) {
  for (const QelEdition* edition : {&kEditionSkerin, &kEditionOsprin}) {
    CQelWindowData w(*edition);
    Bytes page(52, 0);
    // 0xAA is 1010 1010, which sets both bits that belong to neither field, so a write that clears
    // them shows up.
    page[37] = 0xAA;  // bit 7, option bits 2, bit 3, padding type 2
    SetBytes(w, page);
    EXPECT_EQ(2u, w.GetValue(WindowData::OptionBits37));
    EXPECT_EQ(2u, w.GetValue(WindowData::PaddingType));
    ASSERT_TRUE(w.SetValue(WindowData::PaddingType, 5));
    // Only the low three bits change, from 010 to 101.
    EXPECT_EQ(0xAD, Of(w)[37]);
    ASSERT_TRUE(w.SetValue(WindowData::OptionBits37, 1));
    // Bits 4 to 6 go from 010 to 001, which turns 0xAD into 0x9D and leaves the padding type at 5.
    EXPECT_EQ(0x9D, Of(w)[37]);
    EXPECT_EQ(5u, w.GetValue(WindowData::PaddingType));
  }
}

// A field number means something only together with its edition: number 32 reads 127 from byte 18
// in one and 1 from byte 22 in the other, on the same page. Code that serves both must go by name.
TEST(ScanModePage, FieldNumbersDifferBetweenEditions) {
  Bytes page(24, 0);
  page[8] = 0x04;   // Micr
  page[9] = 0x08;   // Resampling
  // The weight sits above bit 0, so 0xFE reads as 0xFE >> 1 = 127.
  page[18] = 0xFE;  // OCRWeight 127
  page[22] = 0x80;  // CMC7
  page[7] = 0x02;   // DfdByThickness
  struct Case {
    unsigned number;
    uint32_t s1, older;
  } cases[] = {
      {6, 1, 1},    // S1: Micr; older: Resampling
      {8, 1, 0},    // S1: Resampling; older: ParametersSavable
      {32, 127, 1}, // S1: OCRWeight; older: CMC7
      {4, 1, 0},    // S1: DfdByThickness; older: OptionBit7_2
      {34, 0, 0},   // S1: E13B; older: Plurality
  };
  CQelDefineScanModeData s1(kEditionSkerin), older(kEditionOsprin);
  SetBytes(s1, page);
  SetBytes(older, page);
  EXPECT_EQ(38u, s1.FieldCount());
  EXPECT_EQ(35u, older.FieldCount());
  for (const Case& c : cases) {
    EXPECT_EQ(c.s1, s1.GetValue(c.number)) << c.number;
    EXPECT_EQ(c.older, older.GetValue(c.number)) << c.number;
  }
  // With 35 fields the last number is 34, so 35 is the first one outside.
  EXPECT_THROW(older.GetValue(35), std::out_of_range);
  EXPECT_FALSE(older.SetValue(35, 0));
  // The same field by name in both.
  EXPECT_EQ(1u, s1.Get(CMC7));
  EXPECT_EQ(1u, older.Get(CMC7));
  // Written by number and read back by name, which shows that both ways reach the same field.
  EXPECT_TRUE(older.SetValue(33, 9));  // Sensitivity, byte 21
  EXPECT_EQ(9u, older.Get(Sensitivity));
}

TEST(ScanModePage, ColourFiltersInBothEditions) {
  for (const QelEdition* e : {&kEditionSkerin, &kEditionOsprin}) {
    // 18 bytes: bytes 11 to 16 and bit 7 of byte 17 cleared, then FilterBit18_7 is refused.
    CQelDefineScanModeData shortPage(*e);
    SetBytes(shortPage, Bytes(18, 0xFF));
    EXPECT_TRUE(shortPage.AnyColorFilter()) << e->name;
    // The clearing is not undone when it fails: a false result leaves the page with every filter
    // before the missing byte already cleared.
    EXPECT_FALSE(shortPage.ClearColorFilters()) << e->name;
    Bytes expected(18, 0xFF);
    for (int i = 11; i <= 16; ++i) expected[i] = 0;
    expected[17] = 0x7F;
    EXPECT_EQ(expected, Of(shortPage)) << e->name;

    CQelDefineScanModeData page(*e);
    SetBytes(page, Bytes(20, 0xFF));
    EXPECT_TRUE(page.ClearColorFilters()) << e->name;
    // Every other bit of the page is still set, so the test for filters must look at the filter
    // fields alone.
    EXPECT_FALSE(page.AnyColorFilter()) << e->name;
    EXPECT_EQ(0x7Fu, *page.At(18)) << e->name;
    EXPECT_EQ(0xFFu, *page.At(10)) << e->name;
    // The same field has number 28 in one edition and 26 in the other. It is the only filter set
    // now, so it alone must make the next check true.
    page.SetValue(e == &kEditionSkerin ? 28u : 26u, 1);  // FilterBit18_7 by its number
    EXPECT_TRUE(page.AnyColorFilter()) << e->name;
    *page.At(12) = 3;
    *page.At(14) = 2;
    EXPECT_EQ(3u, page.DropOutColorOfSide(1)) << e->name;
    EXPECT_EQ(2u, page.EmphasisColorOfSide(1)) << e->name;
  }
}

// A length of 0 means that the edition does not know the opcode. The editions differ at 0xF0 and
// 0xFE, while 0xEF and 0xFF have 10 bytes in both.
TEST(Editions, CommandLengths) {
  struct Case {
    uint8_t opcode;
    unsigned s1, older;
  } cases[] = {{0x00, 6, 6},  {0x12, 6, 6},  {0x1B, 6, 6},  {0xD9, 6, 6},  {0x28, 10, 10}, {0x3B, 10, 10},
               {0xE0, 10, 10}, {0xE5, 10, 10}, {0xEF, 10, 10}, {0xF0, 10, 0}, {0xFE, 10, 0},  {0xFF, 10, 10},
               {0x40, 0, 0},  {0x01, 0, 0}};
  for (const Case& c : cases) {
    // The opcode is cast because a uint8_t would be printed as a character.
    EXPECT_EQ(c.s1, CdbLength(kEditionSkerin, c.opcode)) << std::hex << int(c.opcode);
    EXPECT_EQ(c.older, CdbLength(kEditionOsprin, c.opcode)) << std::hex << int(c.opcode);
  }
}
