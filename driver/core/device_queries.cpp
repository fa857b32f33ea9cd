// The driver object's device queries and service commands outside a scan: the device
// initialisation at probe time, the device-information and service-data reads, the panel keys,
// feeder and scanner status, document loading, the cartridge, the diagnostic code and the
// imprinter counter.
#include <windows.h>

#include <cstring>

#include "command_blocks.h"
#include "device_commands.h"
#include "device_pages.h"
#include "localizer.h"
#include "vdx_driver.h"
#include "vdx_error.h"
#include "vdx_log.h"
#include "vdx_status_codes.h"
#include "catalog_tag.h"
#include "choice.h"
#include "tag_base.h"

using namespace devcmd;

namespace {

// Commands are traced, and pages dumped, while the "WriteLog" switch is set and the log is on.
bool Tracing() { return VdxWriteLogEnabled() && VdxLogEnabled(); }

// Runs `step`, discarding a device error or a raised code.
template <class Step>
void Discarding(Step step) {
  // Whatever the step did before failing stays done. Exceptions other than a CVdxError pointer or
  // an int pass through.
  try {
    step();
  } catch (CVdxError* error) {
    // Device errors are thrown as pointers, so whoever catches one and does not rethrow it must
    // delete it.
    delete error;
  } catch (int) {
  }
}

}  // namespace

// ---- Command blocks and pages

void VdxDriver::CmdNone(const CCDB& cdb) { CmdNone(cdb.Bytes(), cdb.GetSize()); }

void VdxDriver::CmdReadCdb(const CCDB& cdb, void* buffer, unsigned length) {
  CmdRead(cdb.Bytes(), cdb.GetSize(), buffer, length);
}

void VdxDriver::CmdWriteCdb(const CCDB& cdb, const void* data, unsigned length) {
  CmdWrite(cdb.Bytes(), cdb.GetSize(), data, length);
}

void VdxDriver::CmdReadCdbBuffer(const CCDB& cdb, CBuffer& buffer) {
  CmdRead(cdb.Bytes(), cdb.GetSize(), buffer.GetData(), buffer.GetSize());
}

void VdxDriver::CmdWriteCdbBuffer(const CCDB& cdb, const CBuffer& buffer) {
  CmdWrite(cdb.Bytes(), cdb.GetSize(), buffer.GetData(), buffer.GetSize());
}

// A length of 0 means the whole page; another value sets the transfer length without changing the
// page's own size.
void VdxDriver::CmdReadPage(const CCDB& cdb, CCmdData& page, unsigned length) {
  CmdRead(cdb.Bytes(), cdb.GetSize(), page.GetData(), length ? length : page.GetSize());
  if (Tracing()) page.Dump();
}

void VdxDriver::CmdWritePage(const CCDB& cdb, CCmdData& page, unsigned length) {
  // Dumped before sending, so the trace shows the page even when the command throws; the read
  // variants can dump only after the data has arrived.
  if (Tracing()) page.Dump();
  CmdWrite(cdb.Bytes(), cdb.GetSize(), page.GetData(), length ? length : page.GetSize());
}

// Accepts a short answer and returns the number of bytes received, where CmdReadPage would let the
// error through.
unsigned VdxDriver::CmdReadResult(const CCDB& cdb, CCmdData& page, unsigned length) {
  if (!length) length = page.GetSize();
  unsigned received = length;
  try {
    CmdRead(cdb.Bytes(), cdb.GetSize(), page.GetData(), length);
  } catch (CVdxError* error) {
    // Any other error goes on to the caller, which then owns the error object.
    if (!error->IsIncorrectLength()) throw;
    uint32_t residue = error->GetSenseInformation();
    delete error;
    // The sense information holds the bytes not transferred: of 64 requested with a residue of 48,
    // 16 arrived. A residue as large as the request or larger gives 0 instead of wrapping around.
    received = residue < length ? length - residue : 0;
  }
  if (Tracing()) page.Dump();
  return received;
}

// ---- Device initialisation

void VdxDriver::TestUnitReadyWithRetry() {
  // Returns normally even if both attempts fail, so success here does not prove that the device is
  // ready; the commands that follow must report their own errors.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      CmdNone(TestUnitReadyCDB());
      return;
    } catch (CVdxError* error) {
      delete error;
    } catch (int) {
      // The one failure that gets out: a raised code while IsReplaced() holds ends the retries at
      // once.
      if (IsReplaced()) throw;
    }
  }
}

void VdxDriver::InitializeDevice() {
  TestUnitReadyWithRetry();
  if (ServiceInquiry()) {
    // With the loader running, the service data, the device information and the mode page are all
    // skipped, so the values they supply are not refreshed.
    m_loader = true;
    return;
  }
  UnloadAndReadServiceData();
  ReadDeviceInformation();
  // The measurement unit divisor is the value of wMud (1200); a divisor of 0 would be refused.
  long mud = GetMemberLong("wMud");
  // The range check comes before the narrowing to 16 bits, where 70000 would turn into 4464;
  // values outside 1 to 65535 become 1200.
  ModeSelectData page(uint16_t(mud > 0 && mud <= 0xFFFF ? mud : 1200));
  CmdWritePage(ModeSelectCDB(), page);
}

void VdxDriver::UnloadAndReadServiceData() {
  TestUnitReadyWithRetry();
  CmdNone(ObjectPositionCDB(0));
  ReadServiceData();
}

// Both inquiries must succeed before anything is stored, so a failure in either leaves the earlier
// device information intact.
void VdxDriver::ReadDeviceInformation() {
  InquiryDataLong inquiry;
  CmdReadPage(Inquiry(), inquiry);
  InquiryExData page;
  CmdReadPage(InquiryEx(), page);
  // A simulation reports 1200 by 1200 whatever the page says; window size and UV sensor still come
  // from the page.
  bool simulation = IsSimulation();
  StoreDeviceInformation(inquiry.DeviceNameText(), simulation ? 1200 : page.BasicXResolution(),
                         simulation ? 1200 : page.BasicYResolution(), page.WindowWidth(), page.WindowLength(),
                         page.UvSensor());
  // A device that refuses the feature page does not fail the initialisation.
  Discarding([this] {
    ReadFeatureData features;
    CmdReadPage(ReadServiceCDB(kFeaturePage), features);
  });
}

// Every value the device information gives the driver, stored in one place: the device name
// and revision, the basic resolutions and the window, the container's page limits, the
// maximum sizes reset to their defaults, the document handling and the UV sensor.
void VdxDriver::StoreDeviceInformation(const std::string& deviceName, uint16_t basicX, uint16_t basicY,
                                       uint32_t width, uint32_t length, bool uvSensor) {
  m_deviceName = deviceName;
  // Padding to 28 characters keeps the cuts below in range: a 20-character name would make
  // substr(24, 4) throw, but padded it gives a revision of four spaces.
  m_deviceName.resize(28, ' ');
  SetIdentityText("strScannerName", m_deviceName.substr(0, 24).c_str());
  SetIdentityText("strScannerRevision", m_deviceName.substr(24, 4).c_str());
  m_basicXResolution = basicX;
  m_basicYResolution = basicY;
  m_windowWidth = width;
  m_windowLength = length;

  ApplyDeviceLimits(int32_t(width), int32_t(length), basicX, basicY);
  SetCapability("nDocumentHandling", 0);
  SetCapability("bUvSensor", uvSensor ? 1 : 0);
}

// Inside the class this method hides the page type of the same name, hence the leading :: wherever
// the type is meant.
void VdxDriver::ReadServiceData() {
  ::ReadServiceData page;
  CmdReadPage(ReadServiceCDB(kServicePage), page);
  SetCapability("lFBOffset", long(page.Value(::ReadServiceData::kFrontBackOffset)));
  SetCapability("dwTotalScanningCount", long(page.Value(::ReadServiceData::kTotalScanningCount)));
  SetCapability("dwFrontLEDTimeSec", long(page.Value(::ReadServiceData::kFrontLedTimeSec)));
  SetCapability("dwBackLEDTimeSec", long(page.Value(::ReadServiceData::kBackLedTimeSec)));
}

// ---- Queries

int VdxDriver::LoadDocumentStatus() {
  // Both kinds of failure become the return value, so a caller needs no handler for them.
  try {
    CmdNone(ObjectPositionCDB(1));
    return VDX_OK;
  } catch (CVdxError* error) {
    int code = error->GetErrorCode();
    delete error;
    return code;
  } catch (int code) {
    return code;
  }
}

// Returns 1 on success. A device error gives 0 with its status in code, or is thrown as an int
// when code is null. A raised int is not caught here, so it reaches the caller even when code is
// given.
int VdxDriver::LoadDocument(int* code) {
  try {
    CmdNone(ObjectPositionCDB(1));
    return 1;
  } catch (CVdxError* error) {
    // The status is copied out first because the error object is deleted before it is used.
    int status = error->GetErrorCode();
    delete error;
    if (!code) throw status;
    *code = status;
    return 0;
  }
}

unsigned VdxDriver::GetPanelKeyState() {
  if (VdxLogEnabled()) VdxLogPrintf("VdxDriver::GetPanelKeyState\n");
  ReadKeyStatusData page;
  CmdReadPage(ReadKeyStatusCDB(), page);
  // The two top bits of the first byte move to the bottom of the result: 0x80 becomes 1 and 0x40
  // becomes 2, so 0xC0 gives 3.
  uint8_t b = page[0];
  m_panelKeys[0] = (b & 0x80) != 0;
  m_panelKeys[1] = (b & 0x40) != 0;
  unsigned state = (m_panelKeys[0] ? 1u : 0u) | (m_panelKeys[1] ? 2u : 0u);
  if (VdxLogEnabled()) VdxLogPrintf("VdxDriver::GetPanelKeyState = 0x%08X\n", state);
  return state;
}

unsigned VdxDriver::WaitPanelKeyRelease() {
  // The keys are released within a human's press; a device that never reports it is not waited
  // on for ever.
  unsigned state = 0;
  // The bound counts polls, not time, and there is no pause besides the command itself. A nonzero
  // result means that a key was still down at the last poll.
  for (int polls = 0; polls < 100000; ++polls) {
    state = GetPanelKeyState();
    if ((state & 3) == 0) break;
  }
  return state;
}

void VdxDriver::GetScannerStatus(uint32_t* value) {
  // On failure the value is left untouched and nothing is reported, so a caller should set it
  // beforehand.
  Discarding([this, value] {
    GetScannerStatusPage page;
    CmdReadPage(GetScannerStatusCDB(), page);
    if (value) *value = page.FullAndEmpty();
  });
}

int VdxDriver::CheckOnFeederDocuments() {
  if (VdxLogEnabled()) VdxLogPrintf("VdxDriver::CheckOnFeederDocuments\n");
  ReadFeederStatusData page;
  CmdReadPage(ReadFeederStatusCDB(), page);
  if (VdxLogEnabled()) VdxLogPrintf("VdxDriver::CheckOnFeederDocuments = 0x%08X\n", unsigned(page[0]));
  // Only bit 0 counts: 0x03 gives 1 and 0x02 gives 0. A failed read throws instead of reporting an
  // empty feeder.
  return page[0] & 1;
}

// ---- The model

void VdxOsprin::InitializeDevice() {
  // The base returns normally in loader mode too, so the sleep time step below is tried even then;
  // its failures are discarded.
  VdxDriver::InitializeDevice();
  Discarding([this] {
    ReadUserData page;
    CmdReadPage(ReadServiceCDB(kUserPage), page);
    // Only the exact value 10000 is replaced. The page just read is sent back with that one field
    // changed, so the other settings survive, and the next initialisation finds nothing to write.
    if (page.Field32(ReadUserData::kSleepModeTime) == 10000) {
      page.SetField32(ReadUserData::kSleepModeTime, 720000);
      CmdWritePage(SendServiceCDB(kUserPage), page);
    }
  });
}

void VdxOsprin::ReadDeviceInformation() {
  // Must come first: it fills m_deviceName, on which the model checks below depend.
  VdxDriver::ReadDeviceInformation();
  for (const char* member : {"bFrontImageAvailable", "bFrontColorImageAvailable", "bBackImageAvailable",
                             "bBackColorImageAvailable", "bImpBmpAvailable", "bMicrCMC7Available", "bMicrE13BAvailable",
                             "bOcrABAvaulable", "bMocrAvailable"})
    SetCapability(member, 1);
  for (const char* member : {"bFrontDropoutAvailable", "bBackDropoutAvailable", "bImpMultilineAvailable",
                             "bMicrAutoAvailable", "bOcrBarcode1dAvaulable", "bOcrBarcode2dAvaulable"})
    SetCapability(member, 0);
  SetCapability("nFeederLimit", 50);
  SetCapability("nMaxLoadingPages", GetMemberLong("nFeederLimit"));
  // Only the first 13 characters are compared, so whatever follows the model in the name does not
  // matter.
  bool s1 = m_deviceName.compare(0, 13, "BRENVIK KT-S1") == 0;
  bool k70 = !s1 && m_deviceName.compare(0, 13, "BRENVIK KT-70") == 0;
  // An unrecognised model gets the value 50, with S1 at 45 and 70 at 80.
  SetCapability("nMaxCPM", s1 ? 45 : k70 ? 80 : 50);
  if (s1) {
    for (const char* member : {"bSupportColor300", "bSupportLongDocumentTag", "bImageProcesVer", "bHasOcrWeight"})
      SetCapability(member, 1);
  }
  for (const char* member :
       {"nImpMaxLine", "bDfdReferenceAvailable", "bSupportInfraredLED", "bSupportMICRSensitivity", "bSupportImprinter"})
    SetCapability(member, 1);
}

void VdxOsprin::ReadServiceData() {
  VdxDriver::ReadServiceData();
  ReadCartridgeInfoData page;
  try {
    CmdReadPage(ReadCartridgeInfoCDB(), page,
                ReadCartridgeInfoData::kTransferSize);
  } catch (...) {
    // -1 marks the ink level as unknown, so that an old level does not outlive a failed read. The
    // error still goes to the caller, while the values stored by the base remain.
    SetCapability("lInkRemain", -1);
    throw;
  }
  SetCapability("lInkRemain", page.InkRemain());
}

// A failed inquiry counts as "not the loader", so initialisation carries on with its normal path.
int VdxOsprin::ServiceInquiry() {
  try {
    uint8_t page[kServiceInquirySize] = {};
    CmdReadCdb(ServiceInquiryCDB(), page, kServiceInquirySize);
    // The text at byte 0 (16 characters at most) names what runs: "BOOT" is the loader.
    char first[17] = {}, second[9] = {};
    // Each array has one byte more than is copied and starts zeroed, so the text is terminated
    // even if the device fills the field. The comparison is exact: "BOOT" followed by spaces would
    // not match.
    std::memcpy(first, page, 16);
    std::memcpy(second, page + 16, 8);
    if (VdxLogEnabled()) VdxLogPrintf("DeviceInquiry = %s %s\n", first, second);
    return std::strcmp(first, "BOOT") == 0 ? 1 : 0;
  } catch (CVdxError* error) {
    delete error;
  } catch (int) {
  }
  return 0;
}

// A cartridge type of 0 means none is present, reported as ink -1 and warning 0. Either pointer
// may be null.
void VdxOsprin::GetCartridgeStatus(int* ink, int* warning) {
  ReadCartridgeInfoData page;
  CmdReadPage(ReadCartridgeInfoCDB(), page,
              ReadCartridgeInfoData::kTransferSize);
  bool present = page.CartridgeType() != 0;
  if (ink) *ink = present ? page.InkRemain() : -1;
  if (warning) *warning = present ? page.InkWarning() : 0;
}

void VdxOsprin::SetInkRemain(int value) {
  // The current page is read first so that the write changes the ink level and returns the other
  // fields as they were.
  ReadCartridgeInfoData page;
  CmdReadPage(ReadCartridgeInfoCDB(), page,
              ReadCartridgeInfoData::kTransferSize);
  // Clamped to 0..100 before the cast to a byte, where 300 would otherwise become 44.
  page.SetInkRemain(uint8_t(value < 0 ? 0 : value > 100 ? 100 : value));
  CmdWritePage(SendCartridgeInfoCDB(), page,
               ReadCartridgeInfoData::kTransferSize);
  SetCapability("lInkRemain", 100);
}

uint32_t VdxOsprin::ReadServiceValue(unsigned offset) {
  ::ReadServiceData page;
  CmdReadPage(ReadServiceCDB(kServicePage), page);
  return page.Value(offset);
}

int VdxOsprin::GetDiagnosticCode(char* buffer, unsigned size) {
  try {
    // Caught by the handler below, so a null buffer gives 0 like any other failure and no
    // exception leaves the method.
    if (!buffer) throw int(VDX_BADPARM);
    std::memset(buffer, 0, size);
    CmdNone(ObjectPositionCDB(0));
    ReceiveDiagnosticData page;
    CmdReadCdb(ReceiveDiagnosticCDB(), page.GetData(), page.GetSize());
    if (Tracing()) page.Dump();
    // At most four bytes are copied and no terminator is added, so a caller that wants a string
    // must pass a size above 4 and rely on the zeros set earlier.
    std::memcpy(buffer, page.ErrorCode(), size < 4 ? size : 4);
    return 1;
  } catch (CVdxError* error) {
    delete error;
  } catch (int) {
  }
  return 0;
}

void VdxOsprin::FormatOptionString(int code, std::string& text) {
  if (code != VDX_JAM) return;
  if (VdxLogEnabled()) VdxLogPrintf("VdxMorva::FormatOptionString GetDiagnosticCode Start\n");
  char diagnostic[8] = {};
  // If the diagnostic read fails, the message stays as it was. One byte is held back from the
  // size, so the text always ends in a zero.
  if (!GetDiagnosticCode(diagnostic, sizeof diagnostic - 1)) return;
  if (VdxLogEnabled()) VdxLogPrintf("VdxMorva::FormatOptionString code=%s\n", diagnostic);
  static const struct {
    const char* code;
    const char* cover;
  } kCovers[] = {{"P001", "Front Cover"}, {"P002", "Front Cover"}, {"P006", "Front Cover"}, {"P007", "Side Cover"},
                 {"P020", "Side Cover"},  {"P004", "Back Cover"},  {"P010", "Back Cover"}};
  // For P007 the untranslated addition is a new line with "Jam position : P007(Side Cover)". A
  // code missing from the table adds nothing.
  for (const auto& c : kCovers) {
    if (std::strcmp(diagnostic, c.code) != 0) continue;
    text += "\r\n" + LocalizeText("Jam position : ") + diagnostic + "(" + LocalizeText(c.cover) + ")";
    return;
  }
}

void VdxOsprin::SendCounterResetLayer(int first, const char* text) {
  // Only the first unit is accepted; a positive index is refused before anything is sent.
  if (first > 0) throw int(VDX_BADPARM);
  ImprinterPageLayer layer;
  layer[ImprinterPageLayer::kLayerEnable] = 1;
  layer[ImprinterPageLayer::kFontSize] = GetMemberLong("bImpSmallFont") ? 1 : 0;
  // An empty counter is 0 ("[]" is no counter field for the device); the field fits 96 bytes.
  std::string digits = text && *text ? text : "0";
  // 94 characters plus the two brackets make exactly 96; longer text loses its end.
  if (digits.size() > 94) digits.resize(94);
  layer.SetString("[" + digits + "]");
  CmdWritePage(SetImprinterCDB(), layer);
}

void VdxOsprin::SendImprinterCounterPage(int first, int number) {
  if (first > 0) throw int(VDX_BADPARM);
  // Large enough for any int: the longest text, "[-2147483648]", takes 13 characters and a
  // terminator.
  char text[16];
  wsprintfA(text, "[%d]", number);
  ImprinterPage page(text, 0, 0);
  CmdWritePage(DefineScanModeCDB(uint8_t(ImprinterPage::kSize)), page);
}
