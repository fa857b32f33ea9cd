/*
 * Turns the service tool's requests into command blocks and sends them over one of two transports,
 * STI or ASPI; m_useSti, settled by OpenDevice, routes Read, Write and ExecNone. Opening leads to
 * ReadDeviceInformation, which identifies the scanner, clears the shared scan setting and refills
 * it from the device and the profile. The window, scan mode and adjust data commands are built
 * from that setting, so it has to be filled before a scan starts. Errors travel as CCmdError
 * pointers, and a handler that ends one here also deletes it. Service data is changed by reading a
 * whole bank, altering fields and writing it back.
 */
#include "scanner_device.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "service_text.h"

namespace {

// One process-wide flag: the diagnostic request of a hardware error does not re-enter itself.
std::atomic<int> g_handlingError{0};

// A 10-byte block with a 32-bit field at bytes 2-5 (an address, or a data type code and its
// qualifier) and a 24-bit length at bytes 6-8.
CCdb Block10(uint8_t opcode, uint32_t address, uint32_t length) {
  // Bytes 1 and 9 stay zero. The length field has 24 bits, so one command can ask for at most
  // 0xFFFFFF bytes.
  CCdb cdb(10);
  cdb.Fill(0);
  cdb.SetByte(0, opcode);
  cdb.SetDWord(2, address);
  cdb.SetTriple(6, length);
  return cdb;
}

// FF 00 sub: byte 2 the sub-code, bytes 3-5 an address or selector, bytes 6-8 the length.
CCdb Vendor(uint8_t sub, uint32_t selector, uint32_t length) {
  // The selector fills bytes 3-5, so a caller that later sets a word at byte 4 replaces the
  // selector's low 16 bits and keeps byte 3. The imprinter commands pass selector 0 and put their
  // qualifier there.
  CCdb cdb(10);
  cdb.Fill(0);
  cdb.SetByte(0, Opcode::kVendor);
  cdb.SetByte(2, sub);
  cdb.SetTriple(3, selector);
  cdb.SetTriple(6, length);
  return cdb;
}

// Takes the array by reference to exactly six bytes, so a block of another length does not
// compile.
CCdb Block6(const uint8_t (&bytes)[6]) { return CCdb(bytes, 6); }

// One row describes a parameter that has separate numbers for reading and writing; length is the
// size of its value in bytes, and name is the key looked up with LocalizedText.
struct SensorParameter {
  const char* name;
  uint32_t read, write;
  size_t length;
  uint32_t display;
};

// The read and write numbers go out as the selector of a vendor command, not as its sub-code.
// SR_SLICE, for example, is read with number 158 and written with 168, two bytes each way.
const SensorParameter kSensorParameters[12] = {
    {"SR_SLICE", 158, 168, 2, 0},          {"SR_TARGET", 159, 169, 2, 0},
    {"SR_RANGE", 160, 170, 2, 0},          {"SR_POWER_ON", 161, 171, 2, 0},
    {"DFD_SR_SLICE", 162, 172, 2, 0},      {"DFD_SR_PAPER_DETECT", 163, 173, 2, 0},
    {"DFD_CHATA", 164, 174, 2, 0},         {"DFD_PAPER", 165, 175, 2, 0},
    {"DFD_UPPER_LIMIT", 166, 176, 2, 0},   {"DFD_DETECT_SLICE", 167, 177, 2, 0},
    {"DFD_CUR_DAC", DeviceData::kReadDfdParameter, DeviceData::kWriteDfdParameter, 1, 0},
    {"INTERVAL", 180, 181, 8, 1},
};

// The counters of the service data's bank 0, the total counter the first.
const size_t kCounterOffsets[13] = {4, 28, 32, 36, 40, 48, 56, 68, 72, 76, 80, 84, 88};

}  // namespace

// The size of m_data decides how many bytes are requested, since ReadDeviceData takes the length
// from the buffer it is given.
void CDeviceParameter::Read(CScannerDevice& device) { device.ReadDeviceData(m_readType, m_readNumber, m_data); }
void CDeviceParameter::Write(CScannerDevice& device) { device.WriteDeviceData(m_writeType, m_writeNumber, m_data); }

// Only binds its arguments. CScanner passes its own m_profile, which is constructed after this
// base class, so no profile value may be read here.
CScannerDevice::CScannerDevice(CSetting& setting, const ScannerSettings& profile)
    : m_scanSetting(setting), m_defaults(profile) {}

// In a destructor the call resolves to this class's own Close, so an override in a subclass does
// not run; a subclass that needs more has to do it in its own destructor.
CScannerDevice::~CScannerDevice() { Close(); }

// m_wait, when set, takes the place of the real delay, so code that has to pause should come
// through here instead of calling Sleep itself.
void CScannerDevice::Wait(uint32_t milliseconds) {
  if (m_wait) m_wait(milliseconds);
  else Sleep(milliseconds);
}

// Runs one transport call and passes a command error through HandleCommandError before the caller
// sees it. That function always leaves by throwing, so a failed call never comes back as a return
// value made up here.
template <typename F>
int CScannerDevice::Forward(F call) {
  try {
    return call();
  } catch (CCmdError* error) {
    HandleCommandError(error);
    throw;
  }
}

// Always throws the error it was given, with a detail text added when the sense data is key 4
// (hardware error) with codes 0x80 and 0x04 and the device can name the cause. The same pointer
// goes on to the caller, so it must not be deleted here.
void CScannerDevice::HandleCommandError(CCmdError* error) {
  if (!error->IsSense(4, 0x80, 0x04)) throw error;
  int idle = 0;
  // The exchange succeeds for one caller at a time. If the diagnostic command below fails with the
  // same hardware error, or another thread is already asking, the error goes on without a detail
  // text instead of starting a second request.
  if (!g_handlingError.compare_exchange_strong(idle, 1)) throw error;
  uint32_t code = 0;
  try {
    static const uint8_t kDiagnostic[6] = {Opcode::kReceiveDiagnostic, 0, 0, 0, 8, 0};
    CMsgBuffer result(8);
    result.Fill(0);
    ReadData(Block6(kDiagnostic), result);
    code = result.GetDWord(4);
  } catch (CCmdError* inner) {
    // The failure of the diagnostic request is dropped, because the caller has to see the original
    // error; code 0 then leaves that error's text as it was.
    delete inner;
    code = 0;
  }
  switch (code) {
    case 0: break;
    case 0xE20: error->SetDetailText(LocalizedText("Main Motor Error")); break;
    case 0xE30: error->SetDetailText(LocalizedText("Pickup Motor Error")); break;
    case 0xE35: error->SetDetailText(LocalizedText("FlatBet Motor Error")); break;
    case 0xE44: error->SetDetailText(LocalizedText("USS Non Response Error")); break;
    default: {
      // A code without a text of its own is shown in hexadecimal: 0xE50 becomes "E50". Eight
      // digits and the terminator are the longest result, so 16 bytes are enough.
      char text[16];
      std::snprintf(text, sizeof text, "%X", unsigned(code));
      error->SetDetailText(text);
    }
  }
  // Must be cleared before the throw; if it stayed at 1, later hardware errors in the whole
  // process would go out without their detail text.
  g_handlingError = 0;
  throw error;
}

// Makes the name the sole entry of m_names before searching. When nothing is found the list is
// left empty, so an earlier selection is lost as well.
int CScannerDevice::SelectStiDevice(const std::string& name) {
  m_names.clear();
  m_names.push_back(name);
  if (CStiDevice::FindDevice()) return 1;
  m_names.clear();
  return 0;
}

// An index that is negative or past the end gives an empty string instead of an error, so a caller
// can count upward until it gets one.
std::string CScannerDevice::GetDeviceNameAt(int index) const {
  return index >= 0 && size_t(index) < m_names.size() ? m_names[size_t(index)] : std::string();
}

int CScannerDevice::Open() { return m_useSti ? CStiDevice::Open() : CAspiDevice::Open(); }
// Closes both transports whatever m_useSti says, because OpenDevice may have tried one and gone on
// with the other. The result is that of the STI side.
int CScannerDevice::Close() {
  CAspiDevice::Close();
  return CStiDevice::Close();
}
int CScannerDevice::Reset() { return m_useSti ? CStiDevice::Reset() : CAspiDevice::Reset(); }
int CScannerDevice::FindDevice() { return m_useSti ? CStiDevice::FindDevice() : CAspiDevice::FindDevice(); }

int CScannerDevice::Read(const CCdb& cdb, void* data, size_t length) {
  return Forward([&] { return m_useSti ? CStiDevice::Read(cdb, data, length) : CAspiDevice::Read(cdb, data, length); });
}

int CScannerDevice::Write(const CCdb& cdb, const void* data, size_t length) {
  return Forward([&] { return m_useSti ? CStiDevice::Write(cdb, data, length) : CAspiDevice::Write(cdb, data, length); });
}

int CScannerDevice::ExecNone(const CCdb& cdb) {
  return Forward([&] { return m_useSti ? CStiDevice::ExecNone(cdb) : CAspiDevice::ExecNone(cdb); });
}

// Tries STI first and falls back to ASPI; 0 means neither opened. The flags go unchanged to
// ReadDeviceInformation, whose command errors are not caught here, so the call can also end by a
// throw with the transport open.
int CScannerDevice::OpenDevice(int flags) {
  m_useSti = true;
  if (CStiDevice::Open() > 0) {
    m_deviceName = CStiDevice::GetOpenDeviceName();
  } else {
    // Has to be switched before the device is read, since the commands of ReadDeviceInformation
    // are routed by this flag.
    m_useSti = false;
    if (CAspiDevice::Open() <= 0) return 0;
    m_deviceName = CAspiDevice::GetOpenDeviceName();
  }
  ReadDeviceInformation(flags);
  return 1;
}

int CScannerDevice::OpenDeviceByName(const std::string& name) {
  m_names.push_back(name);
  return OpenDevice(0);
}

// Checks in three steps that the scanner is still the one identified: a plain inquiry, a new
// identification if something changed, and a full reopening if that failed. Command errors are
// consumed on the way, and 0 is returned with the stored identity emptied when nothing worked.
int CScannerDevice::ReadRevisionAgain() {
  try {
    CMsgBuffer inquiry;
    Inquiry(inquiry, InquiryData::kSize);
    const std::string revision(reinterpret_cast<const char*>(inquiry.GetData()) + InquiryData::kRevision,
                               InquiryData::kRevisionSize);
    // The same revision text is not enough. The boot flag can also have been set by the caller's
    // flags or by a refused page F0, and then it disagrees with the first letter, so the device is
    // identified again.
    if (revision == m_revision && (revision[0] == 'B') == (m_boot != 0)) return 1;
    ReadDeviceInformation(0);
    return 1;
  } catch (CCmdError* error) {
    delete error;
  }
  try {
    if (OpenDevice(0) == 1) return 1;
  } catch (CCmdError* error) {
    delete error;
  }
  m_inquiry.clear();
  m_revision.clear();
  return 0;
}

int CScannerDevice::TestUnitReady() {
  static const uint8_t kTur[6] = {0, 0, 0, 0, 0, 0};
  return ExecNone(Block6(kTur));
}

// Sends the command for its effect on the device alone: in SCSI a pending unit attention is
// reported to, and cleared by, the next command, which would otherwise be the one that matters.
void CScannerDevice::TestUnitReadyQuiet() {
  try {
    TestUnitReady();
  } catch (CCmdError* error) {
    delete error;
  }
}

void CScannerDevice::Inquiry(CMsgBuffer& buffer, size_t size) {
  buffer.SetSize(size);
  buffer.Fill(0);
  // The allocation length is a single byte in this block, so size must stay at or below 255.
  const uint8_t cdb[6] = {Opcode::kInquiry, 0, 0, 0, uint8_t(size), 0};
  ReadData(Block6(cdb), buffer);
}

// Bit 0 of the flags skips the identification, and bit 1 then gives the boot state: 1 means not in
// the boot state, 3 means in it, and 0 asks the device. Whichever way is taken, the scan setting
// is cleared, so values a caller still needs must be saved first.
void CScannerDevice::ReadDeviceInformation(int flags) {
  TestUnitReadyQuiet();
  if (!(flags & 1)) {
    CMsgBuffer inquiry;
    Inquiry(inquiry, InquiryData::kSize);
    const char* text = reinterpret_cast<const char*>(inquiry.GetData());
    m_inquiry.assign(text + InquiryData::kIdentity, InquiryData::kIdentitySize);
    m_revision.assign(text + InquiryData::kRevision, InquiryData::kRevisionSize);
    m_boot = m_revision[0] == 'B' ? 1 : 0;
    m_application = 1 - m_boot;
    // A scanner whose revision does not begin with B but which refuses page F0 is also treated as
    // being in the boot state. m_application was set before this and stays 1, so the two flags can
    // both be 1.
    try {
      static const uint8_t kPageF0[6] = {Opcode::kInquiry, devcmd::kInquiryVitalData, devcmd::kInquiryPageF0, 0x00,
                                     0x1E, 0x00};
      CMsgBuffer page(ProductPageF0::kSize);
      page.Fill(0);
      ReadData(Block6(kPageF0), page);
    } catch (CCmdError* error) {
      delete error;
      m_boot = 1;
    }
  } else {
    // Only the boot state is marked: the application flag keeps what the last full
    // identification found (the firmware loader erases by it).
    m_boot = (flags >> 1) & 1;
  }
  // The record is emptied before anything is read into it; the product data, the adjust data and
  // the defaults below each fill their own fields and rely on the rest being cleared.
  m_scanSetting.Clear();
  ScanRecord().recordLength = 500;
  m_flashMap.reset(new CFlashMap);
  // In the boot state the setting stays cleared apart from its length, so the base resolutions are
  // not known and the window geometry cannot be derived from it.
  if (m_boot) return;
  ReadVitalProductData();
  ReadAdjustData();
  static const uint8_t kModeSelect[6] = {Opcode::kModeSelect, 0x10, 0x00, 0x00, 0x0C, 0x00};
  CMsgBuffer units(12);
  units.Fill(0);
  // A MODE SELECT page follows the 4-byte header: code 3, the measurement units page, with 6 bytes
  // after its own two. The 1200 in bytes 8-9 is the divisor, which makes the unit 1/1200 inch;
  // SetWindow converts to that unit and must change together with it.
  units.SetByte(4, 0x03);
  units.SetByte(5, 0x06);
  units.SetWord(8, 1200);
  WriteData(Block6(kModeSelect), units);
  InitDefaultSetting();
}

void CScannerDevice::ReadVitalProductData() {
  SettingRecord& s = ScanRecord();
  static const uint8_t kPageF0[6] = {Opcode::kInquiry, devcmd::kInquiryVitalData, devcmd::kInquiryPageF0, 0x00,
                                     0x1E, 0x00};
  CMsgBuffer page(ProductPageF0::kSize);
  page.Fill(0);
  ReadData(Block6(kPageF0), page);
  s.baseXResolution = page.GetWord(ProductPageF0::kBaseXResolution);
  s.baseYResolution = page.GetWord(ProductPageF0::kBaseYResolution);
  s.maxWindowWidth = page.GetDWord(ProductPageF0::kMaxWindowWidth);
  s.maxWindowLength = page.GetDWord(ProductPageF0::kMaxWindowLength);
  s.capability = page.GetByte(ProductPageF0::kCapability);
}

// With a target, the current setting is copied into it and the device's own stays untouched; the
// profile's defaults are not consulted. Without one, the defaults are written over the scan
// fields, while gains, offsets, LED words and the product data keep what was read from the device.
void CScannerDevice::InitDefaultSetting(CSetting* target) {
  SettingRecord& s = ScanRecord();
  if (target) {
    target->Record() = s;
    return;
  }
  s.xResolution = uint16_t(m_defaults.xResolution.Get());
  s.yResolution = uint16_t(m_defaults.yResolution.Get());
  s.pixelWidth = uint32_t(m_defaults.windowWidth.Get());
  s.lineCount = uint32_t(m_defaults.windowLength.Get());
  s.bothSidesInLine = uint32_t(m_defaults.scanningSide.Get());
  s.composition = uint32_t(m_defaults.composition.Get());
  s.dataFormat = uint32_t(m_defaults.rgbValue.Get());
  s.bitsPerSample = 12;
  s.samplesPerPixel = 1;
  s.bytesPerLine = (s.pixelWidth + 1) & ~1u;
  s.optionWords[0] = s.optionWords[1] = 0;
  // Four bytes are the front and back entries of the first two option pairs; the third pair is
  // left as it is.
  std::memset(s.optionBytes, 0, 4);
}

void CScannerDevice::ChangeBootMode() { ExecNone(Vendor(VendorCode::kChangeBootMode, 0, 0)); }
void CScannerDevice::ServiceReset() { ExecNone(Vendor(VendorCode::kServiceReset, 0, 0)); }

void CScannerDevice::ReadServiceData(CMsgBuffer& block) {
  block.SetSize(ServiceData::kSize);
  ReadData(Block10(Opcode::kRead, ServiceData::kAddress, ServiceData::kSize), block);
}

void CScannerDevice::WriteServiceData(const CMsgBuffer& block) {
  WriteData(Block10(Opcode::kSend, ServiceData::kAddress, ServiceData::kSize), block);
}

void CScannerDevice::ReadServiceDataBank1(CMsgBuffer& block) {
  block.SetSize(ServiceData::kSize);
  CCdb cdb = Block10(Opcode::kRead, ServiceData::kAddress, ServiceData::kSize);
  // Overwrites the low half of the address field in bytes 4-5, which is all that separates this
  // request from the one for bank 0.
  cdb.SetWord(4, ServiceData::kBank1);
  ReadData(cdb, block);
}

void CScannerDevice::WriteServiceDataBank1(const CMsgBuffer& block) {
  CCdb cdb = Block10(Opcode::kSend, ServiceData::kAddress, ServiceData::kSize);
  cdb.SetWord(4, ServiceData::kBank1);
  WriteData(cdb, block);
}

// Transfers the whole bank to get at one 32-bit value, so a caller that needs several fields does
// better with one ReadServiceData.
uint32_t CScannerDevice::ServiceWord(int bank, size_t offset) {
  CMsgBuffer block(ServiceData::kSize);
  if (bank) ReadServiceDataBank1(block);
  else ReadServiceData(block);
  return block.GetDWord(offset);
}

// The rest of the bank goes back as it was read. A value the device changes between the read and
// the write is therefore overwritten with its older state, and two such updates must not overlap.
void CScannerDevice::SetServiceWord(int bank, size_t offset, uint32_t value) {
  CMsgBuffer block(ServiceData::kSize);
  if (bank) ReadServiceDataBank1(block);
  else ReadServiceData(block);
  block.SetDWord(offset, value);
  if (bank) WriteServiceDataBank1(block);
  else WriteServiceData(block);
}

uint32_t CScannerDevice::GetTotalCounter() { return ServiceWord(0, ServiceData::kTotalCounter); }

void CScannerDevice::ClearCounters() {
  CMsgBuffer block(ServiceData::kSize);
  ReadServiceData(block);
  // The counters are cleared in one copy of the bank and written once, so a failed read leaves the
  // device as it was.
  for (size_t offset : kCounterOffsets) block.SetDWord(offset, 0);
  WriteServiceData(block);
}

std::string CScannerDevice::GetSerialNumber() {
  CMsgBuffer block(ServiceData::kSize);
  ReadServiceData(block);
  const char* text = reinterpret_cast<const char*>(block.GetData()) + ServiceData::kSerialNumber;
  // A serial number that fills its field has no terminator, so the search for one is limited to
  // the field's size.
  return std::string(text, strnlen(text, ServiceData::kSerialNumberSize));
}

void CScannerDevice::SetSerialNumber(const std::string& serial) {
  CMsgBuffer block(ServiceData::kSize);
  ReadServiceData(block);
  // A shorter serial number is padded with zeros.
  const size_t size = ServiceData::kSerialNumberSize;
  std::memset(block.GetData() + ServiceData::kSerialNumber, 0, size);
  // A longer serial number is cut to the field's size and then stored without a terminator, which
  // GetSerialNumber allows for.
  std::memcpy(block.GetData() + ServiceData::kSerialNumber, serial.data(), serial.size() < size ? serial.size() : size);
  WriteServiceData(block);
}

uint32_t CScannerDevice::GetServiceValue12() { return ServiceWord(1, ServiceData::kValue12); }
void CScannerDevice::SetServiceValue12(uint32_t value) { SetServiceWord(1, ServiceData::kValue12, value); }
uint32_t CScannerDevice::GetAutoPowerOffTime() { return ServiceWord(1, ServiceData::kAutoPowerOffTime); }
void CScannerDevice::SetAutoPowerOffTime(uint32_t value) { SetServiceWord(1, ServiceData::kAutoPowerOffTime, value); }

// FF 00 with the data type in byte 2 (where the other vendor commands have their sub-code), the
// parameter number in bytes 3-5, the length in bytes 6-8.
void CScannerDevice::ReadDeviceData(uint8_t type, uint32_t number, CMsgBuffer& data) {
  // The buffer's size on entry is the length asked for, so the caller must size it before the
  // call; this differs from ReadServiceData, which sizes the buffer itself.
  ReadData(Vendor(type, number, uint32_t(data.GetSize())), data);
}

void CScannerDevice::WriteDeviceData(uint8_t type, uint32_t number, const CMsgBuffer& data) {
  WriteData(Vendor(type, number, uint32_t(data.GetSize())), data);
}

uint8_t CScannerDevice::GetDfdParameter() {
  CMsgBuffer data(1);
  ReadDeviceData(DeviceData::kType, DeviceData::kReadDfdParameter, data);
  return data[0];
}

void CScannerDevice::SetDfdParameter(uint8_t value) {
  CMsgBuffer data(1);
  data[0] = value;
  WriteDeviceData(DeviceData::kType, DeviceData::kWriteDfdParameter, data);
}

uint32_t CScannerDevice::GetImprinterRegist() {
  CMsgBuffer data(4);
  ReadDeviceData(DeviceData::kType, DeviceData::kReadImprinterRegist, data);
  return data.GetDWord(0);
}

void CScannerDevice::SetImprinterRegist(uint32_t value) {
  CMsgBuffer data(4);
  data.SetDWord(0, value);
  WriteDeviceData(DeviceData::kType, DeviceData::kWriteImprinterRegist, data);
}

uint32_t CScannerDevice::GetFeatureSelect() {
  CMsgBuffer data(4);
  ReadDeviceData(DeviceData::kType, DeviceData::kReadFeatureSelect, data);
  return data.GetDWord(0);
}

void CScannerDevice::SetFeatureSelect(uint32_t value) {
  CMsgBuffer data(4);
  data.SetDWord(0, value);
  WriteDeviceData(DeviceData::kType, DeviceData::kWriteFeatureSelect, data);
}

// Appends to the list without emptying it. The entries are allocated here and not kept, so
// deleting them is left to the caller; no value is read from the device until an entry's Read is
// called.
void CScannerDevice::GetSensorParameterList(std::vector<CDeviceParameter*>& list) {
  for (const SensorParameter& p : kSensorParameters) {
    list.push_back(new CDeviceParameter(LocalizedText(p.name), DeviceData::kType, p.read, DeviceData::kType, p.write,
                                        p.display, p.length));
  }
}

void CScannerDevice::ReportProgress(const std::string& text) {
  m_progress.PostText(text);
  WriteLog("%s\n", text.c_str());
}

void CScannerDevice::EraseFlash(uint32_t address) { ExecNone(Block10(Opcode::kEraseFlash, address, 0)); }

// Before the first ReadDeviceInformation there is no stored map, and a map built on the spot
// supplies the block's address.
void CScannerDevice::EraseFlashBlock(int block) {
  CFlashMap map;
  EraseFlash((m_flashMap ? m_flashMap.get() : &map)->GetBlockAddress(block));
}

// Splits the data into pieces of at most kFlashPiece bytes, with address and source moving on
// together. A length of 0 sends nothing. The area must have been erased, and a failing piece
// throws with the earlier ones already written.
void CScannerDevice::WriteFlash(uint32_t address, const uint8_t* data, size_t length) {
  for (size_t done = 0; done < length;) {
    const size_t piece = length - done < kFlashPiece ? length - done : kFlashPiece;
    Write(Block10(Opcode::kWriteFlash, address + uint32_t(done), uint32_t(piece)), data + done, piece);
    done += piece;
  }
}

void CScannerDevice::WriteFlashWithProgress(CMemoryBlock& block) {
  const size_t length = block.GetLength();
  const uint8_t* data = block.GetData();
  for (size_t done = 0; done < length;) {
    const size_t piece = length - done < kFlashPiece ? length - done : kFlashPiece;
    const uint32_t address = block.GetAddress() + uint32_t(done);
    Write(Block10(Opcode::kWriteFlash, address, uint32_t(piece)), data + done, piece);
    char text[96];
    // The count shown is the offset where the piece begins, not the bytes finished after it: the
    // first message says 0, and the last stays below the total.
    std::snprintf(text, sizeof text, "addres 0x%x , write %d/%d[byte]", unsigned(address), int(done), int(length));
    ReportProgress(LocalizedText("Write Flash :") + text);
    done += piece;
  }
}

void CScannerDevice::ReadFlashWithProgress(CMemoryBlock& block) {
  const size_t length = block.GetLength();
  // The data goes straight into the block's own buffer, so the block must already have its address
  // and full length when it is passed in.
  uint8_t* data = block.GetBuffer().GetData();
  for (size_t done = 0; done < length;) {
    const size_t piece = length - done < kFlashPiece ? length - done : kFlashPiece;
    const uint32_t address = block.GetAddress() + uint32_t(done);
    Read(Block10(Opcode::kReadFlash, address, uint32_t(piece)), data + done, piece);
    char text[96];
    std::snprintf(text, sizeof text, "addres 0x%x , read %d/%d[byte]", unsigned(address), int(done), int(length));
    ReportProgress(LocalizedText("Read Flash :") + text);
    done += piece;
  }
}

// The erase goes by the block number but the write by the address stored in data, so the two must
// name the same area. An error while writing leaves the block erased or partly written.
void CScannerDevice::WriteFlashBlock(int block, CMemoryBlock& data) {
  EraseFlashBlock(block);
  WriteFlashWithProgress(data);
}

// Sends one window id for a single side and two for duplex. Code 0 numbers the sides 0 and 1,
// while any other code is sent as the same id for both. The codes 253 and 511 are first turned
// into 254.
int CScannerDevice::Scan(int duplex, int sideCode) {
  if (sideCode == kSideLineCapture || sideCode == kSideBlackCapture + kSideCodeHigh) sideCode = kSideWhiteCapture;
  const size_t count = duplex ? 2 : 1;
  CMsgBuffer ids(count);
  // The cast keeps the low byte, so a code with 256 added gives the id of the plain one: 510 is
  // sent as 254.
  for (size_t i = 0; i < count; ++i) ids[i] = sideCode == 0 ? uint8_t(i) : uint8_t(sideCode);
  const uint8_t cdb[6] = {Opcode::kScan, 0, 0, 0, uint8_t(count), 0};
  return WriteData(Block6(cdb), ids);
}

int CScannerDevice::StartScan() { return Scan(ScanRecord().bothSidesInLine != 0, int(ScanRecord().sideCode)); }

void CScannerDevice::SetWindow(uint8_t windowId, const CSetting* setting) {
  // Without a setting of its own the call describes the device's current one, so changes to the
  // record take effect at the next SetWindow.
  const SettingRecord& s = setting ? setting->Record() : ScanRecord();
  CMsgBuffer page(52);
  page.Fill(0);
  // The 8-byte header carries the length of the one window descriptor behind it: 8 + 44 = 52, the
  // 0x34 in the command block.
  page.SetByte(7, 44);
  page.SetByte(8, windowId);
  const uint32_t x = s.xResolution;
  // With 3 samples per pixel the vertical resolution is sent as 100 whatever the setting says, and
  // the window's top and length are converted by the same 100. A line count for such a scan must
  // therefore be counted at 100 dpi.
  const uint32_t y = s.samplesPerPixel == 3 ? 100 : s.yResolution;
  page.SetWord(10, x);
  page.SetWord(12, y);
  // Pixels become 1/1200 inch: a width of 1700 at 200 dpi gives 1700 * 1200 / 200 = 10200.
  // Multiplying first keeps the fraction but is done in 32 bits, so values above 3579139 would
  // wrap. A resolution of 0 gives 0 instead of a division by zero.
  page.SetDWord(14, x ? s.windowX * 1200 / x : 0);
  page.SetDWord(18, y ? s.windowY * 1200 / y : 0);
  page.SetDWord(22, x ? s.pixelWidth * 1200 / x : 0);
  page.SetDWord(26, y ? s.lineCount * 1200 / y : 0);
  page.SetByte(33, s.samplesPerPixel == 1 ? 2 : 5);
  page.SetByte(34, s.bitsPerSample);
  page.SetByte(37, s.dataFormat & 0xFF);
  page.SetByte(50, s.windowOption ? 8 : 0);
  static const uint8_t kSetWindow[10] = {Opcode::kSetWindow, 0, 0, 0, 0, 0, 0, 0, 0x34, 0};
  WriteData(CCdb(kSetWindow, 10), page);
}

namespace {

// Gives an empty page with its header in place: 4 bytes, the page code and the length 14 of what
// follows, together the 20 bytes (0x14) announced in kDefineScanMode. Callers set bytes from 6 on.
CMsgBuffer ScanModePage(uint8_t code) {
  CMsgBuffer page(20);
  page.Fill(0);
  page.SetByte(4, code);
  page.SetByte(5, 0x0E);
  return page;
}

const uint8_t kDefineScanMode[6] = {Opcode::kDefineScanMode, 0x10, 0x00, 0x00, 0x14, 0x00};

}  // namespace

void CScannerDevice::DefineScanModePage30() {
  CMsgBuffer page = ScanModePage(0x30);
  page.SetByte(6, 0);
  WriteData(Block6(kDefineScanMode), page);
}

void CScannerDevice::DefineScanModePage32() {
  const SettingRecord& s = ScanRecord();
  CMsgBuffer page = ScanModePage(0x32);
  page.SetByte(7, 1);
  if (s.bothSidesInLine) page.SetByte(6, 2);
  // The two flags are independent and may be sent together: a nonzero scanModeWord with data
  // format 32 gives 0x30. Just the low byte of the data format is compared, the same part that
  // SetWindow sends.
  uint8_t flags = 0;
  if (s.scanModeWord) flags |= 0x20;
  if ((s.dataFormat & 0xFF) == 32) flags |= 0x10;
  page.SetByte(10, flags);
  WriteData(Block6(kDefineScanMode), page);
}

void CScannerDevice::UpdateScanModePage32(int) {
  try {
    static const uint8_t kGetScanMode[6] = {Opcode::kGetScanMode, 0x10, 0x32, 0x00, 0x14, 0x00};
    CMsgBuffer page(20);
    page.Fill(0);
    ReadData(Block6(kGetScanMode), page);
    page.SetByte(10, page.GetByte(6) & ~0x40);
    WriteData(Block6(kDefineScanMode), page);
  } catch (CCmdError* error) {
    delete error;
  }
}

// Returns a new block that the caller has to delete. A read that comes up short is reported by the
// transport as an incorrect length error; here that is the normal end of the image, not a failure,
// and other errors are passed on after the block is freed.
CMsgBuffer* CScannerDevice::ReadImageBlock() {
  CMsgBuffer* block = new CMsgBuffer(kImageBlockSize);
  try {
    ReadData(Block10(Opcode::kRead, TransferData::kImage, uint32_t(kImageBlockSize)), *block);
  } catch (CCmdError* error) {
    if (!error->IsIncorrectLength()) {
      delete block;
      throw;
    }
    const uint32_t residue = error->GetResidue();
    // The residue is the part that did not arrive, so the block shrinks to what did. A residue as
    // large as the request, or larger, gives an empty block instead of a wrapped size.
    block->SetSize(residue < kImageBlockSize ? kImageBlockSize - residue : 0);
    m_stop = 1;
    delete error;
  }
  return block;
}

void CScannerDevice::ReadImageToQueue(CMsgQueue& queue) {
  // An end mark left from an earlier scan would stop the loop before its first block. The last
  // block is posted too even when it is empty, and the mark is cleared again afterwards for the
  // next reader.
  ResetImageEnd();
  while (!IsImageEnd()) queue.Post(ReadImageBlock());
  ResetImageEnd();
}

void CScannerDevice::ObjectPosition(uint8_t type) {
  uint8_t cdb[10] = {Opcode::kObjectPosition, uint8_t(type & 7), 0, 0, 0, 0, 0, 0, 0, 0};
  ExecNone(CCdb(cdb, 10));
}

void CScannerDevice::FeedPaper() { ObjectPosition(5); }
void CScannerDevice::EjectPaper() { ObjectPosition(4); }

void CScannerDevice::BlinkPowerLed(bool on) {
  CMsgBuffer data(8);
  data.Fill(0);
  if (on) data.SetByte(2, 0x02);
  WriteData(Block10(Opcode::kSend, TransferData::kPowerLed, 8), data);
}

void CScannerDevice::TransferReset() {
  CMsgBuffer data(4);
  data.Fill(0);
  CCdb cdb = Block10(Opcode::kTransferReset, 0, 4);
  // Puts 3 into the low half of the field in bytes 2-5, the place where a read or send command has
  // its qualifier.
  cdb.SetWord(4, 3);
  WriteData(cdb, data);
}

void CScannerDevice::GetAdjustData(CMsgBuffer& block) {
  block.SetSize(32);
  ReadData(Block10(Opcode::kGetAdjustData, 0, 32), block);
}

void CScannerDevice::SetAdjustData(const CMsgBuffer& block) { WriteData(Block10(Opcode::kSetAdjustData, 0, 32), block); }

// Lays out the scan's own values, triple 0 and the led words, in two halves of 16 bytes. Channels
// A and C share the first half and channel B is in the second, so the channel index does not
// follow the byte order.
void CScannerDevice::BuildAdjustBlock(CMsgBuffer& block) const {
  const SettingRecord& s = ScanRecord();
  block.SetSize(32);
  block.Fill(0);
  block.SetByte(0, s.gains[0][0]);
  block.SetByte(1, s.gains[0][2]);
  block.SetByte(2, s.offsets[0][0]);
  block.SetByte(3, s.offsets[0][2]);
  block.SetByte(16, s.gains[0][1]);
  block.SetByte(18, s.offsets[0][1]);
  // Six words for each side fill bytes 4-15 and 20-31: back word 2, for example, lands at 20 + 4 =
  // 24. The seventh LED word of the record is not part of this block.
  for (int w = 0; w < 6; ++w) {
    block.SetWord(4 + 2 * size_t(w), s.led[0][w]);
    block.SetWord(20 + 2 * size_t(w), s.led[1][w]);
  }
}

void CScannerDevice::SendSwitch(uint8_t subCode, const CMsgBuffer& data) {
  WriteData(Vendor(subCode, 0, uint32_t(data.GetSize())), data);
}

void CScannerDevice::ReadBuffer(uint32_t address, void* data, size_t length) {
  Read(Block10(Opcode::kReadMemory, address, uint32_t(length)), data, length);
}

void CScannerDevice::WriteBuffer(uint32_t address, const void* data, size_t length) {
  Write(Block10(Opcode::kWriteMemory, address, uint32_t(length)), data, length);
}

uint8_t CScannerDevice::ReadMemoryByte(uint32_t address) {
  CMsgBuffer b(1);
  ReadBuffer(address, b.GetData(), 1);
  return b[0];
}

uint16_t CScannerDevice::ReadMemoryWord(uint32_t address) {
  CMsgBuffer b(2);
  ReadBuffer(address, b.GetData(), 2);
  return b.GetWord(0);
}

uint32_t CScannerDevice::ReadMemoryDWord(uint32_t address) {
  CMsgBuffer b(4);
  ReadBuffer(address, b.GetData(), 4);
  return b.GetDWord(0);
}

void CScannerDevice::WriteMemoryByte(uint32_t address, uint8_t value) { WriteBuffer(address, &value, 1); }

// The value goes through a message buffer so that it is sent in the buffer's byte order, the one
// ReadMemoryWord expects, and not in the processor's.
void CScannerDevice::WriteMemoryWord(uint32_t address, uint16_t value) {
  CMsgBuffer b(2);
  b.SetWord(0, value);
  WriteBuffer(address, b.GetData(), 2);
}

void CScannerDevice::WriteMemoryDWord(uint32_t address, uint32_t value) {
  CMsgBuffer b(4);
  b.SetDWord(0, value);
  WriteBuffer(address, b.GetData(), 4);
}

void CScannerDevice::ReadAdjustBlock(CMsgBuffer& block) {
  block.SetSize(176);
  ReadData(Vendor(VendorCode::kReadAdjustBlock, 0, 176), block);
}

void CScannerDevice::ReadDfdData(CMsgBuffer& block) {
  block.SetSize(64);
  ReadData(Vendor(VendorCode::kReadDfdData, 0, 64), block);
}

void CScannerDevice::WriteDfdData(const CMsgBuffer& block) {
  CMsgBuffer data(64);
  data.Fill(0);
  // The device is always sent 64 bytes: a shorter block is filled up with zeros and a longer one
  // is cut.
  std::memcpy(data.GetData(), block.GetData(), block.GetSize() < 64 ? block.GetSize() : 64);
  WriteData(Vendor(VendorCode::kWriteDfdData, 0, 64), data);
}

void CScannerDevice::SetDfdData(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  CMsgBuffer data(64);
  data.Fill(0);
  data.SetWord(0, a);
  data.SetWord(2, b);
  data.SetWord(4, c);
  data.SetWord(6, d);
  WriteData(Vendor(VendorCode::kWriteDfdData, 0, 64), data);
}

void CScannerDevice::GetResistData(uint16_t& a, uint16_t& b) {
  CMsgBuffer data(4);
  ReadData(Vendor(VendorCode::kReadResistData, 0, 4), data);
  a = data.GetWord(0);
  b = data.GetWord(2);
}

void CScannerDevice::SetResistData(uint16_t a, uint16_t b) {
  CMsgBuffer data(4);
  data.SetWord(0, a);
  data.SetWord(2, b);
  WriteLog("Set Resist Data = %d - %d\n", b, a);
  WriteData(Vendor(VendorCode::kWriteResistData, 0, 4), data);
}

void CScannerDevice::GetImprinterResistData(int16_t& a, int16_t& b) {
  CMsgBuffer data(4);
  CCdb cdb = Vendor(VendorCode::kReadResistData, 0, 4);
  // The sub-code is the same as for the scanner's own registration values; the qualifier in bytes
  // 4-5 selects the imprinter's.
  cdb.SetWord(4, VendorCode::kImprinterResist);
  ReadData(cdb, data);
  // The two values are signed 16-bit numbers, so a word of 0xFFFE is read as -2.
  a = int16_t(data.GetWord(0));
  b = int16_t(data.GetWord(2));
}

void CScannerDevice::SetImprinterResistData(int16_t a, int16_t b) {
  CMsgBuffer data(4);
  data.SetWord(0, uint16_t(a));
  data.SetWord(2, uint16_t(b));
  CCdb cdb = Vendor(VendorCode::kWriteResistData, 0, 4);
  cdb.SetWord(4, VendorCode::kImprinterResist);
  WriteLog("Set Imprinter Resist Data = %d - %d\n", b, a);
  WriteData(cdb, data);
}

uint32_t CScannerDevice::GetSensorStatus() {
  CMsgBuffer data(4);
  data.Fill(0);
  ReadData(Vendor(VendorCode::kSensorStatus, 0, 4), data);
  return data.GetDWord(0);
}

void CScannerDevice::ReadAdValues(CMsgBuffer& values) {
  values.SetSize(16);
  ReadData(Vendor(VendorCode::kAdValues, 0, 16), values);
}

void CScannerDevice::SetDfdAdjustMode(int on) {
  CMsgBuffer data(1);
  data[0] = on ? 1 : 0;
  WriteData(Vendor(VendorCode::kDfdAdjustMode, 0, 1), data);
}

void CScannerDevice::DischargeImprinter(int mode) {
  CMsgBuffer data(1);
  // Clears bit 7 of the mode, so the byte sent lies in 0 to 127.
  data[0] = uint8_t(mode & 0x7F);
  WriteData(Vendor(VendorCode::kDischargeImprinter, 0, 1), data);
}

int CScannerDevice::ReadImprinterInfo(int qualifier, std::string& text1, std::string& text2) {
  CMsgBuffer data(24);
  data.Fill(0);
  CCdb cdb = Vendor(VendorCode::kImprinterInfo, 0, 24);
  cdb.SetWord(4, uint32_t(qualifier));
  ReadData(cdb, data);
  // A reply of nothing but zeros counts as no information: 0 is returned and both texts keep what
  // the caller had in them.
  if (data.GetSum() == 0) return 0;
  const char* bytes = reinterpret_cast<const char*>(data.GetData());
  // Neither field has to end in a zero, so the search for the end is limited to 16 bytes for the
  // first text and 8 for the second.
  text1.assign(bytes, strnlen(bytes, 16));
  text2.assign(bytes + 16, strnlen(bytes + 16, 8));
  return 1;
}

void CScannerDevice::GetImprinterStatus(CMsgBuffer& status) {
  status.SetSize(10);
  ReadData(Vendor(VendorCode::kImprinterStatus, 0, 10), status);
}

void CScannerDevice::InitializeDevice() { ExecNone(Vendor(VendorCode::kInitializeDevice, 0, 0)); }

uint32_t CScannerDevice::GetStatusWords(uint32_t* second) {
  static const uint8_t kStatus[6] = {Opcode::kReadStatus, 0, 0, 0, 8, 0};
  CMsgBuffer data(8);
  data.Fill(0);
  ReadData(Block6(kStatus), data);
  // Both words come from one reply, so a caller that needs the two to belong together should take
  // them from a single call.
  if (second) *second = data.GetDWord(4);
  return data.GetDWord(0);
}

int CScannerDevice::IsImprinterReady() { return (GetStatusWords() & 0x01000000) == 0 ? 1 : 0; }

namespace {

// Where each field of the 176-byte adjustment block lives in the scan setting. Gains and
// offsets: the triple (2 grey, 3 red, 4 green, 5 blue, 6 red emphasis, 7 emboss) and channel
// (0 A front, 1 B back); LED values: the adjust-data LED words (side, word) or a further
// adjust-data word.
enum class AdjustSource { Led, Word, Gain, Offset };
// One row ties a place in the block to a place in the setting, and reading and writing both go by
// it, so the two directions cannot drift apart. The meaning of a and b depends on the source: {14,
// 1, Gain, 2, 1} is byte 14 and gains[2][1], and for a Word row a alone is the index.
struct AdjustField {
  uint8_t offset;
  uint8_t size;  // 2: a 16-bit LED value, 1: a byte
  AdjustSource source;
  uint8_t a, b;  // side and word, word index, or triple and channel
  bool writtenAsZero;
  const char* group;  // the log's names
  const char* side;
  const char* name;
};

// Further adjust-data words: the LED values of the colour groups and the YG values.
enum : uint8_t {
  // These are indexes into adjustWords, not block offsets; the groups follow one another without a
  // gap and use indexes 0 to 18. Inserting a value moves the later ones, so their users have to
  // follow.
  kWordDropOut = 0,    // front red, green, blue, back red, green, blue
  kWordEmphasis = 6,   // front red, green, blue
  kWordEmboss = 9,     // front red, green, blue
  kWordYg = 12,        // grey front, grey back, drop-out red, green, blue, red emphasis, emboss
};

// The order of the rows matters for the log alone, where WriteAdjustData prints a heading when the
// group or side changes; rows of one group should stay together. A row without a name is a gain or
// offset and is logged on one line.
const AdjustField kAdjustFields[] = {
    {0, 2, AdjustSource::Led, 0, 0, false, "Gray", "Front", "Red"},
    {2, 2, AdjustSource::Led, 0, 1, false, "Gray", "Front", "Green"},
    {4, 2, AdjustSource::Led, 0, 2, false, "Gray", "Front", "Blue"},
    {144, 1, AdjustSource::Word, kWordYg + 0, 0, false, "Gray", "Front", "YG"},
    {6, 2, AdjustSource::Led, 1, 0, false, "Gray", "Back", "Red"},
    {8, 2, AdjustSource::Led, 1, 1, false, "Gray", "Back", "Green"},
    {10, 2, AdjustSource::Led, 1, 2, false, "Gray", "Back", "Blue"},
    {146, 1, AdjustSource::Word, kWordYg + 1, 0, false, "Gray", "Back", "YG"},
    {20, 2, AdjustSource::Word, kWordDropOut + 0, 0, false, "RedDropOut", "Front", "Red"},
    {148, 1, AdjustSource::Word, kWordYg + 2, 0, true, "RedDropOut", "Front", "YG"},
    {26, 2, AdjustSource::Word, kWordDropOut + 3, 0, false, "RedDropOut", "Back", "Red"},
    {22, 2, AdjustSource::Word, kWordDropOut + 1, 0, false, "GreenDropOut", "Front", "Green"},
    {150, 1, AdjustSource::Word, kWordYg + 3, 0, true, "GreenDropOut", "Front", "YG"},
    {28, 2, AdjustSource::Word, kWordDropOut + 4, 0, false, "GreenDropOut", "Back", "Green"},
    {24, 2, AdjustSource::Word, kWordDropOut + 2, 0, false, "BlueDropOut", "Front", "Blue"},
    {152, 1, AdjustSource::Word, kWordYg + 4, 0, true, "BlueDropOut", "Front", "YG"},
    {30, 2, AdjustSource::Word, kWordDropOut + 5, 0, false, "BlueDropOut", "Back", "Blue"},
    // The red-emphasis LED words at 56, 58, 60 for both reading and writing, so that a block
    // read and written back keeps them (each group's gain 12 bytes after its first word).
    {56, 2, AdjustSource::Word, kWordEmphasis + 0, 0, false, "RedEmphasis", "Front", "Red"},
    {58, 2, AdjustSource::Word, kWordEmphasis + 1, 0, false, "RedEmphasis", "Front", "Green"},
    {60, 2, AdjustSource::Word, kWordEmphasis + 2, 0, false, "RedEmphasis", "Front", "Blue"},
    {160, 1, AdjustSource::Word, kWordYg + 5, 0, false, "RedEmphasis", "Front", "YG"},
    {116, 2, AdjustSource::Word, kWordEmboss + 0, 0, false, "Emboss", "Front", "Red"},
    {118, 2, AdjustSource::Word, kWordEmboss + 1, 0, false, "Emboss", "Front", "Green"},
    {120, 2, AdjustSource::Word, kWordEmboss + 2, 0, false, "Emboss", "Front", "Blue"},
    {166, 1, AdjustSource::Word, kWordYg + 6, 0, true, "Emboss", "Front", "YG"},
    {12, 1, AdjustSource::Gain, 2, 0, false, "Gray", "Front", nullptr},
    {14, 1, AdjustSource::Gain, 2, 1, false, "Gray", "Back", nullptr},
    {32, 1, AdjustSource::Gain, 3, 0, false, "Red", "Front", nullptr},
    {36, 1, AdjustSource::Gain, 4, 0, false, "Green", "Front", nullptr},
    {40, 1, AdjustSource::Gain, 5, 0, false, "Blue", "Front", nullptr},
    {68, 1, AdjustSource::Gain, 6, 0, false, "RedEmphasis", "Front", nullptr},
    {128, 1, AdjustSource::Gain, 7, 0, false, "Emboss", "Front", nullptr},
    {16, 1, AdjustSource::Offset, 2, 0, false, "Gray", "Front", nullptr},
    {18, 1, AdjustSource::Offset, 2, 1, false, "Gray", "Back", nullptr},
    {44, 1, AdjustSource::Offset, 3, 0, false, "Red", "Front", nullptr},
    {48, 1, AdjustSource::Offset, 4, 0, false, "Green", "Front", nullptr},
    {52, 1, AdjustSource::Offset, 5, 0, false, "Blue", "Front", nullptr},
    {72, 1, AdjustSource::Offset, 6, 0, false, "RedEmphasis", "Front", nullptr},
    {132, 1, AdjustSource::Offset, 7, 0, false, "Emboss", "Front", nullptr},
};

uint32_t AdjustValue(const SettingRecord& s, const AdjustField& f) {
  switch (f.source) {
    case AdjustSource::Led: return s.adjustLed[f.a][f.b];
    case AdjustSource::Word: return s.adjustWords[f.a];
    case AdjustSource::Gain: return s.gains[f.a][f.b];
    case AdjustSource::Offset: return s.offsets[f.a][f.b];
  }
  return 0;
}

// The casts cut the value to the width of its target. Adjust words are kept in 32 bits, though a
// row fills them with 8 or 16 bits from the block.
void SetAdjustValue(SettingRecord& s, const AdjustField& f, uint32_t v) {
  switch (f.source) {
    case AdjustSource::Led: s.adjustLed[f.a][f.b] = uint16_t(v); break;
    case AdjustSource::Word: s.adjustWords[f.a] = v; break;
    case AdjustSource::Gain: s.gains[f.a][f.b] = uint8_t(v); break;
    case AdjustSource::Offset: s.offsets[f.a][f.b] = uint8_t(v); break;
  }
}

}  // namespace

// Reads the stored adjustment into the setting through the field table. An error is not passed on,
// so opening a scanner whose block cannot be read still succeeds, with the profile's defaults in
// place of the stored values.
void CScannerDevice::ReadAdjustData() {
  SettingRecord& s = ScanRecord();
  try {
    CMsgBuffer block;
    ReadAdjustBlock(block);
    for (const AdjustField& f : kAdjustFields)
      SetAdjustValue(s, f, f.size == 2 ? block.GetWord(f.offset) : block.GetByte(f.offset));
    // The grey values are also the ones the scan uses.
    for (int c = 0; c < 2; ++c) {
      s.gains[0][c] = s.gains[2][c];
      s.offsets[0][c] = s.offsets[2][c];
    }
  } catch (CCmdError* error) {
    // The defaults cover the scan's own triple 0 and the first three LED words of each side. The
    // triples of the other modes and the adjust words are not given defaults.
    delete error;
    for (int c = 0; c < 3; ++c) s.gains[0][c] = uint8_t(m_defaults.gainDefault.Get());
    s.offsets[0][0] = s.offsets[0][1] = uint8_t(m_defaults.offsetDefault.Get());
    for (int side = 0; side < 2; ++side)
      for (int w = 0; w < 3; ++w) s.adjustLed[side][w] = uint16_t(m_defaults.ledDefault.Get());
  }
  // Runs after both outcomes, so the LED words used for scanning match the stored ones or the
  // defaults. Later changes to led do not reach adjustLed by themselves, and WriteAdjustData saves
  // the latter.
  for (int side = 0; side < 2; ++side)
    for (int w = 0; w < 3; ++w) s.led[side][w] = s.adjustLed[side][w];
}

// Builds the whole block anew from the setting and logs each value as it goes. Bytes that no row
// names are sent as zero, so whatever the device held there is not preserved.
void CScannerDevice::WriteAdjustData(int) {
  CMsgBuffer block(176);
  block.Fill(0);
  WriteLog("SAVE ADJUSTMENT DATA ----------------->\n");
  const char* group = nullptr;
  const char* side = nullptr;
  for (const AdjustField& f : kAdjustFields) {
    // Some YG fields are read into the setting but sent back as 0; the log shows the 0 that is
    // sent, not the value held.
    const uint32_t value = f.writtenAsZero ? 0 : AdjustValue(ScanRecord(), f);
    if (f.size == 2) block.SetWord(f.offset, uint16_t(value));
    else block.SetByte(f.offset, uint8_t(value));
    if (f.name) {  // an LED or YG value: under its group and side
      // A new group also forgets the side, so the side's heading is printed again even when the
      // new group begins with the same one.
      if (!group || std::strcmp(group, f.group) != 0) WriteLog("\t%s\n", f.group), side = nullptr;
      if (!side || std::strcmp(side, f.side) != 0) WriteLog("\t\t%s\n", f.side);
      group = f.group;
      side = f.side;
      WriteLog("\t\t\t%s = %d\n", f.name, int(value));
    } else {
      WriteLog("\t%s %s  %s (%d)\n", f.source == AdjustSource::Gain ? "Gain" : "Offset", f.group, f.side, int(value));
    }
  }
  WriteData(Vendor(VendorCode::kWriteAdjustBlock, 0, 176), block);
  WriteLog("SAVE ADJUSTMENT DATA <-----------------\n");
}

// Option changes in the setting reach the scanner through this page, so it has to be sent again
// after one of them and before the scan.
void CScannerDevice::DefineScanModePage36() {
  const SettingRecord& s = ScanRecord();
  CMsgBuffer page = ScanModePage(0x36);
  page.SetByte(7, uint8_t(s.scanModeByte));
  // The option pairs (front, back): drop-out colour, emphasis colour, filter flag.
  page.SetByte(11, s.optionBytes[0][0]);
  page.SetByte(12, s.optionBytes[0][1]);
  page.SetByte(13, s.optionBytes[1][0]);
  page.SetByte(14, s.optionBytes[1][1]);
  // The third pair takes precedence: with its flag set the byte is 64, otherwise the value already
  // sent in byte 13 is repeated. Front and back are decided separately.
  page.SetByte(17, s.optionBytes[2][0] ? 64 : s.optionBytes[1][0]);
  page.SetByte(18, s.optionBytes[2][1] ? 64 : s.optionBytes[1][1]);
  WriteData(Block6(kDefineScanMode), page);
}

void CScannerDevice::ImprintTestScan() {
  // The sheet has to be fed in before the test command is sent; if the feed fails its error is
  // thrown and nothing is printed.
  FeedPaper();
  static const uint8_t kImprintTest[6] = {Opcode::kImprintTest, 0, 0, 0, 0, 0};
  ExecNone(Block6(kImprintTest));
}

void CScannerDevice::ReadDfdValues(CMsgBuffer& values) {
  values.SetSize(16);
  values.Fill(0);
  ReadData(Block10(Opcode::kRead, TransferData::kDfdValues, 16), values);
}

namespace {

// Whether a revision text is below another, component by component as numbers ("0.9" is
// below "0.13").
bool RevisionBelow(const std::string& revision, const char* other) {
  const char* a = revision.c_str();
  const char* b = other;
  // Goes on while either text has something left. A component missing from one text is read as 0,
  // so "1.2" and "1.2.0" are equal and neither is below the other. At most eight components are
  // compared.
  for (int part = 0; part < 8 && (*a || *b); ++part) {
    char* endA = nullptr;
    char* endB = nullptr;
    const unsigned long x = std::strtoul(a, &endA, 10), y = std::strtoul(b, &endB, 10);
    if (x != y) return x < y;
    // One character of any kind is skipped as the separator. At the end of the text the pointer
    // stays on the terminator, so the next round reads 0 there and not beyond it.
    a = *endA ? endA + 1 : endA;  // past the separator
    b = *endB ? endB + 1 : endB;
  }
  return false;
}

}  // namespace

// The thickness is a word at byte 3 for revisions below 0.13 and at byte 7 from 0.13 on, so
// m_revision must already be known. An empty revision compares as 0.0 and picks byte 3.
uint16_t CScannerDevice::GetDfdThickness() {
  CMsgBuffer values;
  ReadDfdValues(values);
  return values.GetWord(RevisionBelow(m_revision, "0.13") ? 3 : 7);
}
