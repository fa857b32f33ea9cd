/*
 * Fills device pages with their starting values and writes their fields to the driver log. Each
 * page is one raw byte array: constructors and setters store into fixed offsets, and the Dump
 * methods decode those offsets again, so a moved field has to change in both places. Numbers wider
 * than a byte go through be::Get and be::Put, and text through Text, which copes with fields that
 * have no terminator. The Dump methods do not ask VdxLogEnabled, so their decoding runs on every
 * call.
 */
#include "device_pages.h"

#include "vdx_log.h"

namespace {

// A text field of `length` bytes, up to its first zero.
std::string Text(const uint8_t* p, unsigned length) {
  // The length is tested before the byte is read, so a field filled to its last byte ends the loop
  // without a look past it. Padding spaces are kept; only a zero ends the text.
  unsigned n = 0;
  while (n < length && p[n]) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

// One number inside a page. The width is in bytes and may be at most 4, since be::Get gathers the
// value in 32 bits and would shift higher bytes out.
struct Field {
  unsigned offset;
  unsigned width;
  const char* label;
};

// The format must take the label first and then one integer, because it serves every row of the
// table. For example, {5, 2, "BasicXResolution"} over the bytes 0x02 0x58 gives 2 * 256 + 88,
// logged as 600 with a "%s = %d" format.
void DumpFields(const uint8_t* bytes, const Field* fields, unsigned count, const char* format) {
  for (unsigned i = 0; i < count; ++i)
    VdxLogPrintf(format, fields[i].label, unsigned(be::Get(bytes + fields[i].offset, fields[i].width)));
}

}  // namespace

void InquiryDataLong::Dump() const {
  VdxLogPrintf("InquiryLong----->\n");
  // The field may fill all its 8 bytes without a zero, so it cannot go to %s directly. The
  // temporary string adds the terminator and lives until the call returns.
  VdxLogPrintf("Vendor = \"%s\"\n", Text(m_bytes + 8, 8).c_str());
  VdxLogPrintf("ProductID = \"%s\"\n", Text(m_bytes + 16, 16).c_str());
  VdxLogPrintf("Revision = \"%s\"\n", Text(m_bytes + 32, 4).c_str());
  VdxLogPrintf("InquiryLong<-----\n");
}

void InquiryExData::Dump() const {
  static const Field kDecimal[] = {
      {5, 2, "BasicXResolution"},   {7, 2, "BasicYResolution"},   {10, 2, "MaximumXResolution"},
      {12, 2, "MaximumYResolution"}, {14, 2, "MinimumXResolution"}, {16, 2, "MinimumYResolution"},
      {20, 4, "WindowsWidth"},       {24, 4, "WindowsLength"},
  };
  static const Field kHex[] = {
      {28, 1, "Function"}, {29, 1, "Installed Option"}, {30, 1, "InstalledOption2"}, {31, 1, "InstalledOption3"}};
  VdxLogPrintf("InquiryEx----->\n");
  // One call prints one format, so decimal and hexadecimal fields need separate tables, and the
  // log follows table order instead of strict byte order.
  DumpFields(m_bytes, kDecimal, sizeof kDecimal / sizeof kDecimal[0], "%s = %d\n");
  DumpFields(m_bytes, kHex, sizeof kHex / sizeof kHex[0], "%s = 0x%02X\n");
  VdxLogPrintf("InquiryEx<-----\n");
}

ModeSelectData::ModeSelectData(uint16_t divisor) {
  m_bytes[4] = 0x03;
  m_bytes[5] = 6;
  // Stored high byte first: a divisor of 1200 (0x04B0) puts 0x04 in byte 8 and 0xB0 in byte 9.
  // Dump reads the same two bytes back.
  be::Put(m_bytes + 8, 2, divisor);
}

void ModeSelectData::Dump() const {
  VdxLogPrintf("Mode Select ----->\n");
  VdxLogPrintf("MUD = %d\n", int(be::Get(m_bytes + 8, 2)));
  VdxLogPrintf("Mode Select <-----\n");
}

void ReadUserData::Dump() const {
  static const Field kFields[] = {
      {0, 1, "BuzzerControl"},           {2, 1, "EndorserControl"},         {3, 1, "EndorserRange"},
      {4, 1, "DoubleFeedDetectionControl"}, {5, 1, "DoubleFeedRetryNumber"}, {6, 1, "StapleDetectionControl"},
      {7, 1, "StapleDetectionLevel"},    {8, 1, "ImprintControl"},          {10, 1, "DeskewControl"},
      {12, 4, "SleepModeTime"},          {16, 4, "MaximumPaperLength"},     {20, 4, "SCSITransferRate"},
      {24, 1, "Language"},               {25, 1, "DisplayContrast"},        {26, 1, "DoubleFeedDetectionLevel"},
      {27, 1, "USBTransferMode"},        {28, 1, "DustDetectionMode"},      {29, 1, "FeederTrayPosition"},
      {30, 1, "TorqueControl"},          {31, 1, "ManualPickup"},           {32, 1, "USBPowerSwitch"},
      {33, 1, "ImprinterSelect"},        {34, 1, "DuplexMode"},             {36, 2, "JoggerTime"},
      {38, 1, "SensorSensitivity"},      {40, 4, "SwitchBackLength"},       {44, 2, "Virticalscalingcontrol"},
      {46, 1, "Frontgrayshadingtrim"},   {47, 1, "FrontcolorRshadingtrim"}, {48, 1, "FrontcolorGshadingtrim"},
      {49, 1, "FrontcolorBshadingtrim"}, {50, 1, "Backgrayshadingtrim"},    {51, 1, "BackcolorRshadingtrim"},
      {52, 1, "BackcolorGshadingtrim"},  {53, 1, "BackcolorBshadingtrim"},  {54, 1, "Cancelshading"},
      {56, 4, "PowerOFFTime"},
  };
  VdxLogPrintf("ReadServiceData----->\n");
  DumpFields(m_bytes, kFields, sizeof kFields / sizeof kFields[0], "%s = %Xh\n");
  VdxLogPrintf("ReadServiceData<-----\n");
}

void ReadServiceData::Dump() const {
  VdxLogPrintf("ReadServiceData----->\n");
  VdxLogPrintf("FrontBackOffset = %d[um]\n", int(Value(kFrontBackOffset)));
  VdxLogPrintf("TotalScanningCount = %d\n", int(Value(kTotalScanningCount)));
  VdxLogPrintf("FrontLedTimeSec = %d[sec]\n", int(Value(kFrontLedTimeSec)));
  VdxLogPrintf("BackLedTimeSec = %d[sec]\n", int(Value(kBackLedTimeSec)));
  VdxLogPrintf("ReadServiceData<-----\n");
}

std::string ReadServiceData::Serial() const { return Text(m_bytes + kSerial, kSerialLength); }

// Replaces the whole serial field. Null or empty text leaves it all zeros, and text longer than
// kSerialLength is cut; a serial that fills the field has no terminator, which Serial allows for.
void ReadServiceData::SetSerial(const char* text) {
  // Without this, a shorter serial would keep the tail of the old one: "B7" written over "A12345"
  // would read back as "B72345".
  std::memset(m_bytes + kSerial, 0, kSerialLength);
  for (unsigned i = 0; text && i < kSerialLength && text[i]; ++i) m_bytes[kSerial + i] = uint8_t(text[i]);
}

void ReadFeatureData::Dump() const {
  VdxLogPrintf("FeatureSelectOnEEPROM = %Xh\n", unsigned(be::Get(m_bytes, 4)));
  VdxLogPrintf("FeatureSelectOnRAM = %Xh\n", unsigned(be::Get(m_bytes + 4, 4)));
}

void ReadCartridgeInfoData::Dump() const {
  static const Field kFields[] = {
      {1, 1, "CartridgeType"},        {2, 1, "InkWarning"},           {3, 1, "AbsorbWarning"},
      {8, 2, "HeadWidth"},            {10, 1, "InkRemain"},           {11, 1, "WastePltnAmount"},
      {12, 1, "WastePumpAmount"},     {13, 2, "MaxPrintWidth"},       {15, 2, "MaxPrintHeight"},
      {17, 2, "MaxPrintBMPWidth"},    {19, 2, "MaxPrintBMPHeight"},
  };
  VdxLogPrintf("ReadCartridgeInfoData----->\n");
  // The lowest bit is not part of the logged value: a byte of 0x05 prints as 02.
  VdxLogPrintf("TypeOfHead : %02X\n", unsigned(m_bytes[0] >> 1));
  // The 02 is a minimum width, so two-byte fields still print in full: a HeadWidth of 0x0258
  // appears as 258.
  DumpFields(m_bytes, kFields, sizeof kFields / sizeof kFields[0], "%s : %02X\n");
  VdxLogPrintf("HeadName : %02X\n", unsigned(m_bytes[22] >> 4));
  VdxLogPrintf("Delivery : %02X\n", unsigned(m_bytes[22] & 0x0F));
  VdxLogPrintf("Date : %02X\n", unsigned(m_bytes[23]));
  VdxLogPrintf("InstalledCartridge1 : %02X\n", unsigned(be::Get(m_bytes + 24, 2)));
  VdxLogPrintf("InstalledCartridge2 : %02X\n", unsigned(be::Get(m_bytes + 26, 2)));
  VdxLogPrintf("ReadCartridgeInfoData<-----\n");
}

void ReadImprinterInfoData::Dump() const {
  static const Field kHex[] = {{0, 1, "HeadType"},    {1, 1, "CartridgeType"}, {2, 1, "InkWarning"},
                               {3, 1, "WasteWarning"}, {4, 1, "AreaWarning"},   {8, 2, "HeadWidth"}};
  static const Field kDecimal[] = {{10, 1, "InkRemain"},        {11, 1, "WastePltn"},        {12, 1, "WastePump"},
                                   {13, 2, "MaxPrintWidth"},    {15, 2, "MaxPrintHeight"},   {17, 2, "MaxPrintBmpWidth"},
                                   {19, 2, "MaxPrintBmpHeight"}};
  VdxLogPrintf("ReadImprinterInfoData----->\n");
  DumpFields(m_bytes, kHex, sizeof kHex / sizeof kHex[0], "%s=0x%02X\n");
  DumpFields(m_bytes, kDecimal, sizeof kDecimal / sizeof kDecimal[0], "%s=%d\n");
  VdxLogPrintf("Head/Delivery=0x%02X\n", unsigned(m_bytes[22]));
  VdxLogPrintf("Date=0x%02X\n", unsigned(m_bytes[23]));
  VdxLogPrintf("InstalledCartridge=%d\n", int(be::Get(m_bytes + 24, 2)));
  VdxLogPrintf("ReadImprinterInfoData<-----\n");
}

void ReadJoggerStatus::Dump() const {
  VdxLogPrintf("ReadJoggerStatus----->\n");
  VdxLogPrintf("JoggerEnabled = %d\n", int(m_bytes[0]));
  VdxLogPrintf("OnMoving = %d\n", int(m_bytes[1]));
  VdxLogPrintf("ShutterStatus = %d\n", int(m_bytes[2]));
  VdxLogPrintf("ReadJoggerStatus<-----\n");
}

void ReadKeyStatusData::Dump() const {
  VdxLogPrintf("ReadKeyStatusData----->\n");
  VdxLogPrintf("StartStop = %02X\n", unsigned(m_bytes[0]));
  VdxLogPrintf("Jogger = %02X\n", unsigned(m_bytes[1]));
  VdxLogPrintf("Led = %02X\n", unsigned(m_bytes[2]));
  VdxLogPrintf("ReadKeyStatusData<-----\n");
}

void ReadFeederStatusData::Dump() const {
  VdxLogPrintf("ReadFeederStatusData----->\n");
  // Only bit 0 decides the answer; the other bits of the byte are ignored.
  VdxLogPrintf("DocDetect = %s\n", (m_bytes[0] & 1) ? "YES" : "NO");
  VdxLogPrintf("ReadFeederStatusData<-----\n");
}

// Presets the page header. Byte 3 is the low half of the big-endian length that Dump reads from
// bytes 2 and 3, and its 4 matches the four error bytes that follow at 4 to 7.
ReceiveDiagnosticData::ReceiveDiagnosticData() {
  m_bytes[0] = 0x80;
  m_bytes[3] = 4;
}

void ReceiveDiagnosticData::Dump() const {
  VdxLogPrintf("ReceiveDiagnosticData ----->\n");
  VdxLogPrintf("PageCode = %d\n", int(m_bytes[0]));
  VdxLogPrintf("PageLength = %d\n", int(be::Get(m_bytes + 2, 2)));
  VdxLogPrintf("ErrorCode = %02d %02d %02d %02d\n", int(m_bytes[4]), int(m_bytes[5]), int(m_bytes[6]), int(m_bytes[7]));
  VdxLogPrintf("ReceiveDiagnosticData <-----\n");
}

void GetScannerStatusPage::Dump() const {
  VdxLogPrintf("GetScannerStatus----->\n");
  VdxLogPrintf("Moving = %s\n", (m_bytes[0] & 1) ? "Moving" : "Stop");
  VdxLogPrintf("FullandEmpty = 0x%02X\n", unsigned(FullAndEmpty()));
  VdxLogPrintf("GetScannerStatus<-----\n");
}

ImprinterPage::ImprinterPage(const char* text, uint16_t xOffsetMm, uint16_t yOffsetMm) {
  if (VdxLogEnabled()) VdxLogPrintf("sizeof ImprinterPage = %d\n", int(kSize));
  m_bytes[4] = 0x34;
  m_bytes[5] = 0x54;
  // Copies at most 64 characters, bytes 6 to 69, so long text cannot run into the offsets at 70
  // and 72. Null text writes nothing.
  for (unsigned i = 0; text && i < 64 && text[i]; ++i) m_bytes[6 + i] = uint8_t(text[i]);
  be::Put(m_bytes + 70, 2, xOffsetMm);
  be::Put(m_bytes + 72, 2, yOffsetMm);
}

void ImprinterPage::Dump() const {
  VdxLogPrintf("DefineScanMode_ImprinterPage----->\n");
  VdxLogPrintf("String = \"%s\"\n", Text(m_bytes + 6, 64).c_str());
  VdxLogPrintf("XOffset = %d[mm]\n", int(be::Get(m_bytes + 70, 2)));
  VdxLogPrintf("YOffset = %d[mm]\n", int(be::Get(m_bytes + 72, 2)));
  VdxLogPrintf("DefineScanMode_ImprinterPage<-----\n");
}

// Presets the four timing bytes at 12, 45, 79 and 112. The same offsets stand in the kCounters
// table of Dump, so the two must change together.
ImprinterPageLayer::ImprinterPageLayer() {
  if (VdxLogEnabled()) VdxLogPrintf("sizeof ImprinterPageLayer = %d\n", int(kSize));
  be::Put(m_bytes + 1, 2, 96);
  be::Put(m_bytes + 3, 2, 96);
  m_bytes[12] = 3;
  m_bytes[45] = 4;
  m_bytes[79] = 3;
  m_bytes[112] = 4;
}

void ImprinterPageLayer::Dump() const {
  VdxLogPrintf("ImprinterPageLayer----->\n");
  VdxLogPrintf("LayerEnable = %d\n", int(m_bytes[0]));
  VdxLogPrintf("XOffsetOfPrintPosition = %d\n", int(be::Get(m_bytes + 5, 2)));
  VdxLogPrintf("YOffsetOfPrintPosition = %d\n", int(be::Get(m_bytes + 7, 2)));
  VdxLogPrintf("Format_CharRotation = %d\n", int(m_bytes[9]));
  VdxLogPrintf("FontSize = %d\n", int(m_bytes[10]));
  // Each row names a timing byte whose 32-byte amount text starts right after it: timing 12 has
  // its text in bytes 13 to 44, and the next timing follows at 45. The offsets are listed because
  // the spacing is uneven: the second text ends at 77, but the third timing is at 79.
  static const struct {
    unsigned timing;
    const char* timingLabel;
    const char* amountLabel;
  } kCounters[] = {{12, "CountUpTiming1", "CountUpAmount1"},
                   {45, "ResetTiming1", "ResetAmount1"},
                   {79, "CountUpTiming2", "CountUpAmount2"},
                   {112, "ResetTiming2", "ResetAmount2"}};
  for (const auto& c : kCounters) {
    VdxLogPrintf("%s = %d\n", c.timingLabel, int(m_bytes[c.timing]));
    VdxLogPrintf("%s = \"%s\"\n", c.amountLabel, Text(m_bytes + c.timing + 1, 32).c_str());
  }
  VdxLogPrintf("String = \"%s\"\n", String().c_str());
  VdxLogPrintf("ImprinterPageLayer<-----\n");
}

std::string ImprinterPageLayer::String() const { return Text(m_bytes + kString, kStringLength); }

// Clears the field before copying, so no old characters remain behind a shorter string, and cuts
// text beyond kStringLength. The copy goes by size and would carry an embedded zero along, but
// String would then return only the part before it.
void ImprinterPageLayer::SetString(const std::string& text) {
  std::memset(m_bytes + kString, 0, kStringLength);
  std::memcpy(m_bytes + kString, text.data(), text.size() < kStringLength ? text.size() : kStringLength);
}
