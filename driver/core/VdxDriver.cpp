/*
 * Brings a scanner from first contact to a usable state and answers driver-specific parameter and
 * name calls. InitializeScanner runs the sequence: the model class identifies the device and
 * installs the virtual scanner layer, then InitializeDevice reads the device's pages and stores
 * them as capabilities in the tag catalogue. VdxDriver holds the common steps, and VdxOsprin
 * overrides them, mostly calling the base step first and adding its own. Device failures travel as
 * a thrown CVdxError pointer or a plain int, and a handler that ends a CVdxError deletes it.
 */
#include "VdxDriver.h"

#include <cstring>

#include "DeviceCommands.h"
#include "DriverModule.h"
#include "DriverProcess.h"
#include "Localizer.h"
#include "VdxError.h"
#include "VdxLastError.h"
#include "VdxLog.h"
#include "VdxParameterCache.h"
#include "VdxStatus.h"
#include "catalog_tag.h"

using namespace devcmd;

VdxDriver::VdxDriver() {
  m_generalKey.CreateCurrentUser(GetDriverGeneralKey().c_str());
  // Either source is enough to switch simulation on. The cached value is read here only, so it
  // must be set before the driver is created.
  if (GetGeneralValue("Simulation Mode", 0) != 0 || GetParameterCache().forceSimulation != 0) SetSimulation(true);
}

VdxDriver::~VdxDriver() = default;

DWORD VdxDriver::GetGeneralValue(const char* name, DWORD defaultValue) {
  // Without an open registry key each setting takes its default, so a missing key does not stop
  // the driver.
  return m_generalKey.GetHandle() ? m_generalKey.GetDwordValue(name, defaultValue) : defaultValue;
}

void VdxDriver::CmdRead(const uint8_t* cdb, unsigned cdbLength, void* buffer, unsigned length) {
  // This refusal is an int and not a CVdxError, so a caller that must survive it needs a catch for
  // int as well.
  if (IsReplaced()) throw int(VDX_SOFTWARE);
  ExecRead(cdb, cdbLength, buffer, length);
}

void VdxDriver::CmdWrite(const uint8_t* cdb, unsigned cdbLength, const void* data, unsigned length) {
  if (IsReplaced()) throw int(VDX_SOFTWARE);
  ExecWrite(cdb, cdbLength, data, length);
}

void VdxDriver::CmdNone(const uint8_t* cdb, unsigned cdbLength) {
  if (IsReplaced()) throw int(VDX_SOFTWARE);
  ExecNone(cdb, cdbLength);
}

int VdxDriver::InitializeScanner() {
  // Must come first: it puts the layer in place through which the commands of InitializeDevice
  // then pass.
  if (!PreInitializeScanner()) return 0;
  try {
    InitializeDevice();
  } catch (CVdxError* error) {
    // The error was thrown as a pointer, so the handler owns it. Only this kind becomes a 0 result
    // here; a thrown int goes on to the caller.
    delete error;
    return 0;
  }
  bool iniExists = IniFileExists(true);
  std::string version = LoadDriverString(IDS_FAMILY_NAME) + "        " + LocalizeText("Version") + "   " +
                        GetDriverVersionString("FileVersion");
  SetIdentityText("strDriverNameVersion", version.c_str());
  SetIdentityText("strCopyright", GetDriverVersionString("LegalCopyright").substr(0, 63).c_str());
  PostInitialize();
  if (VdxLogEnabled()) VdxLogPrintf("Maximum Transfer Size = %d\n", int(GetMaxTransferSize()));
  if (iniExists) {
    const char* file = GetIniFileName(nullptr, 0);
    if (file) LoadAllFromIni("Default", file);
  }
  return 1;
}

void VdxDriver::SetCapability(const char* member, long value) {
  // The cast gives null both for an unknown member and for a tag of another type, so such a call
  // changes nothing and reports nothing.
  if (auto* tag = dynamic_cast<VdxCatalogLongC*>(FindTagByMemberName(member))) tag->SetCapability(value);
}

void VdxDriver::SetIdentityText(const char* member, const char* text) {
  if (auto* tag = dynamic_cast<VdxCatalogAsciiC*>(FindTagByMemberName(member))) tag->SetIdentityText(text);
}

long VdxDriver::GetMemberLong(const char* member) {
  VdxTagBaseC* tag = FindTagByMemberName(member);
  // An unknown member reads as 0, which callers cannot tell from a stored 0.
  return tag ? long(tag->GetLong(0)) : 0;
}

// Tries at most twice and stops at the first success. The caller is not told of a failure, so the
// next command has to show whether the device answers.
void VdxDriver::TestUnitReadyWithRetry() {
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      CmdNone(kTestUnitReady.data(), 6);
      return;
    } catch (CVdxError* error) {
      delete error;
    } catch (int) {
    }
  }
}

void VdxDriver::InitializeDevice() {
  TestUnitReadyWithRetry();
  // A device that answers as a boot loader is only marked as such; the unload, the page reads and
  // the MODE SELECT below are skipped.
  if (ServiceInquiry()) {
    m_loader = true;
    return;
  }
  UnloadAndReadServiceData();
  ReadDeviceInformation();
  // The measurement unit divisor is the value of wMud (1200); a divisor of 0 would be refused.
  long mud = GetMemberLong("wMud");
  // The range check precedes the 16-bit cast, which would turn 70000 into 4464. The usual 1200 is
  // sent as 04 B0.
  std::array<uint8_t, 12> page = ModeSelectData(uint16_t(mud > 0 && mud <= 0xFFFF ? mud : 1200));
  CmdWrite(kModeSelect.data(), 6, page.data(), unsigned(page.size()));
}

void VdxDriver::UnloadAndReadServiceData() {
  TestUnitReadyWithRetry();
  Cdb10 unload = ObjectPosition(0);
  CmdNone(unload.data(), 10);
  ReadServiceData();
}

void VdxDriver::ReadDeviceInformation() {
  uint8_t inquiry[kInquiryLongSize] = {};
  CmdRead(kInquiry48.data(), 6, inquiry, sizeof inquiry);
  // Takes 8 characters of vendor, 16 of product and 4 of revision, up to byte 35 of the 48 read.
  // The length is fixed at 28, so the substr calls below stay in range.
  m_deviceName.assign(reinterpret_cast<const char*>(inquiry + 8), 28);
  SetIdentityText("strScannerName", m_deviceName.substr(0, 24).c_str());
  SetIdentityText("strScannerRevision", m_deviceName.substr(24, 4).c_str());
  uint8_t page[kInquiryExSize] = {};
  CmdRead(kInquiryF0.data(), 6, page, sizeof page);
  // A simulated scanner gets a fixed resolution instead of the one in the page.
  if (IsSimulation()) {
    m_basicXResolution = m_basicYResolution = 1200;
  } else {
    m_basicXResolution = GetBE16(page + 5);
    m_basicYResolution = GetBE16(page + 7);
  }
  m_windowWidth = GetBE32(page + 20);
  m_windowLength = GetBE32(page + 24);
  SetCapability("nDocumentHandling", 0);
  try {
    uint8_t features[kServicePageSize] = {};
    Cdb10 read = Read10(kTypeService, kFeaturePage, kServicePageSize);
    CmdRead(read.data(), 10, features, sizeof features);
  } catch (CVdxError* error) {
    delete error;
  } catch (int) {
  }
  // Bit 2 of byte 29 in the F0 inquiry page tells whether the sensor is present.
  SetCapability("bUvSensor", (page[29] & 0x04) ? 1 : 0);
}

void VdxDriver::ReadServiceData() {
  uint8_t page[kServicePageSize] = {};
  Cdb10 read = Read10(kTypeService, kServicePage, kServicePageSize);
  CmdRead(read.data(), 10, page, sizeof page);
  // The four values lie one after another as 32-bit big-endian fields in the first 16 bytes of the
  // page.
  SetCapability("lFBOffset", long(GetBE32(page)));
  SetCapability("dwTotalScanningCount", long(GetBE32(page + 4)));
  SetCapability("dwFrontLEDTimeSec", long(GetBE32(page + 8)));
  SetCapability("dwBackLEDTimeSec", long(GetBE32(page + 12)));
}

// Decides from a list file whether a locale may be used. The locale and its primary language are
// first mapped to names, then looked up in this module's section and, if that is silent on both,
// in the common one. Without the list file every locale is accepted.
bool VdxDriver::IsLanguageSupported(int locale) {
  std::string shared;
  if (GetMakerFolder(1, &shared) != 0) return true;
  std::string path = shared + "qellang.lst";
  if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
  char key1[16], key2[16];
  wsprintfA(key1, "%d", locale);
  // The low ten bits are the primary language: 1033 (0x409) gives 9, so one entry can cover all
  // regions of a language.
  wsprintfA(key2, "%d", locale & 0x3FF);
  char lang1[128], lang2[128];
  // The key is also the default, so a locale without a name is looked up by its number.
  GetPrivateProfileStringA("Languages", key1, key1, lang1, sizeof lang1, path.c_str());
  GetPrivateProfileStringA("Languages", key2, key2, lang2, sizeof lang2, path.c_str());
  std::string module = DriverModuleTitle();
  // The default of -1 separates a missing entry from an explicit 0.
  int d = int(GetPrivateProfileIntA(module.c_str(), lang1, -1, path.c_str()));
  int e = int(GetPrivateProfileIntA(module.c_str(), lang2, -1, path.c_str()));
  if (d == 1 || e == 1) return true;
  // A 0 for either name rules out the common section, unless the other name was 1 and already
  // accepted above.
  if (d != 0 && e != 0)
    return GetPrivateProfileIntA("Common", lang1, 0, path.c_str()) == 1 ||
           GetPrivateProfileIntA("Common", lang2, 0, path.c_str()) == 1;
  return false;
}

int VdxDriver::ParSetSpecial(int id, intptr_t) {
  (void)id;
  // Special parameters use the opposite convention to the exports: 0 means failure, with the
  // reason in the thread's last error, and 1 means success.
  VdxSetLastError(VDX_UNKNOWN);
  return 0;
}

int VdxDriver::ParGetSpecial(int id, void*) {
  (void)id;
  VdxSetLastError(VDX_UNKNOWN);
  return 0;
}

int VdxDriver::GetShortDriverName(char* buffer, unsigned size) {
  std::string name = ShortDriverName(GetDriverNameText());
  if (name.empty() || !buffer || size == 0) return 0;
  // Copies at most size - 1 characters and ends the text with a null, so a long name is cut.
  lstrcpynA(buffer, name.c_str(), int(size));
  return 1;
}

int VdxDriver::GetShortScannerName(char* buffer, unsigned size) { return GetShortDriverName(buffer, size); }

// The model class.

VdxOsprin::VdxOsprin() { m_firmwareFinish = CreateEventA(nullptr, TRUE, TRUE, nullptr); }

VdxOsprin::~VdxOsprin() {
  // Done while the driver's base part still exists, because taking the layer out goes through
  // SetTransport.
  RemoveLayer();
  if (m_firmwareFinish) CloseHandle(m_firmwareFinish);
}

const char* VdxOsprin::GetDeviceName(unsigned index) {
  static const char* const kNames[] = {"STI\\BRENVIK KT-70 USB", "STI\\BRENVIK KT-40 USB", "STI\\BRENVIK KT-S1 USB"};
  // Null past the last name lets a caller count upwards until the list ends.
  return index < 3 ? kNames[index] : nullptr;
}

void VdxOsprin::Lock() {
  // While the layer is installed the real transport's lock is taken. Unlock chooses by the same
  // test, so the two must be changed together.
  if (m_previousTransport) m_previousTransport->Lock();
  else VdxDriver::Lock();
}

void VdxOsprin::Unlock() {
  if (m_previousTransport) m_previousTransport->Unlock();
  else VdxDriver::Unlock();
}

unsigned VdxOsprin::GetMaxTransferSize() {
  unsigned size = m_previousTransport ? m_previousTransport->GetMaxTransferSize() : VdxDriver::GetMaxTransferSize();
  // A size of 65536 is reported as 65504, while 72054 and above pass unchanged.
  return size < 72054 ? 65504u : size;
}

// Setting "InterruptIn" to 0 turns the interrupt pipe off both here and in GetMaxIntInSize, so the
// two agree.
int VdxOsprin::OpenIntIn() { return GetGeneralValue("InterruptIn", 1) ? VdxDriver::OpenIntIn() : 0; }

unsigned VdxOsprin::GetMaxIntInSize() { return GetGeneralValue("InterruptIn", 1) ? VdxDriver::GetMaxIntInSize() : 0; }

int VdxOsprin::InitializeScanner() { return VdxDriver::InitializeScanner(); }

// Asks the device for its name over the real transport and then puts the virtual scanner layer
// chosen by that name in front of it. A failed inquiry is not an end: the zeroed buffer collapses
// to an empty name, and Bind is still tried with it.
int VdxOsprin::PreInitializeScanner() {
  uint8_t inquiry[36] = {};
  try {
    TestUnitReadyWithRetry();
    CmdRead(kInquiry36.data(), 6, inquiry, sizeof inquiry);
  } catch (CVdxError* error) {
    delete error;
    // Clears bytes a broken transfer may have left, so no half-read name reaches the layer.
    std::memset(inquiry, 0, sizeof inquiry);
  } catch (int) {
    std::memset(inquiry, 0, sizeof inquiry);
  }
  std::string raw;
  for (int i = 8; i < 32; ++i) raw += inquiry[i] ? char(inquiry[i]) : ' ';
  if (VdxLogEnabled()) VdxLogPrintf("devname : %s\n", raw.c_str());
  std::string name = CollapseDeviceName(inquiry, sizeof inquiry);
  if (VdxLogEnabled()) VdxLogPrintf("devname = %s\n", name.c_str());
  if (IsReplaced()) return 0;
  CVSTarn* layer = new CVSTarn;
  // The replaced transport is kept for RemoveLayer, and a non-null pointer also marks the layer as
  // installed. It has to be set before Bind so that a failed Bind can be undone.
  m_previousTransport = SetTransport(layer);
  if (!layer->Bind(this, name.c_str())) {
    RemoveLayer();
    return 0;
  }
  return 1;
}

void VdxOsprin::RemoveLayer() {
  if (!m_previousTransport) return;
  // The real transport goes back before the layer is deleted, so the driver does not keep a
  // pointer to a deleted object. Clearing the pointer makes a second call do nothing, as when the
  // destructor follows a failed Bind.
  CCommandObject* layer = SetTransport(m_previousTransport);
  m_previousTransport = nullptr;
  delete layer;
}

void VdxOsprin::AbandonLayer() {
  if (!m_previousTransport) return;
  // Abandon must be called before RemoveLayer, which deletes the layer.
  if (CVSTarn* layer = dynamic_cast<CVSTarn*>(GetTransport())) layer->Abandon();
  RemoveLayer();
}

void VdxOsprin::InitializeDevice() {
  VdxDriver::InitializeDevice();
  try {
    uint8_t page[kServicePageSize] = {};
    Cdb10 read = Read10(kTypeService, kUserPage, kServicePageSize);
    CmdRead(read.data(), 10, page, sizeof page);
    // Only a sleep time of exactly 10000 is raised to 720000; any other value stays as set. The
    // whole page just read is sent back, so its other fields keep their contents. A failure here
    // does not fail the initialisation.
    if (GetBE32(page + kUserSleepModeTime) == 10000) {
      PutBE32(page + kUserSleepModeTime, 720000);
      Cdb10 send = Send10(kTypeService, kUserPage, kServicePageSize);
      CmdWrite(send.data(), 10, page, sizeof page);
    }
  } catch (CVdxError* error) {
    delete error;
  } catch (int) {
  }
}

void VdxOsprin::ReadDeviceInformation() {
  // The base step fills m_deviceName, which the model tests below depend on.
  VdxDriver::ReadDeviceInformation();
  for (const char* member : {"bFrontImageAvailable", "bFrontColorImageAvailable", "bBackImageAvailable",
                             "bBackColorImageAvailable", "bImpBmpAvailable", "bMicrCMC7Available", "bMicrE13BAvailable",
                             "bOcrABAvaulable", "bMocrAvailable"})
    SetCapability(member, 1);
  for (const char* member : {"bFrontDropoutAvailable", "bBackDropoutAvailable", "bImpMultilineAvailable",
                             "bMicrAutoAvailable", "bOcrBarcode1dAvaulable", "bOcrBarcode2dAvaulable"})
    SetCapability(member, 0);
  SetCapability("nFeederLimit", 50);
  // Reads back the limit stored on the line before, so the two must stay in this order.
  SetCapability("nMaxLoadingPages", GetMemberLong("nFeederLimit"));
  // The 13 characters are the 8-character vendor field, blank included, and the 5 characters of
  // the model.
  bool s1 = m_deviceName.compare(0, 13, "BRENVIK KT-S1") == 0;
  bool k70 = !s1 && m_deviceName.compare(0, 13, "BRENVIK KT-70") == 0;
  // KT-S1 gets 45, KT-70 gets 80 and any other name, KT-40 included, gets 50.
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
  uint8_t page[32] = {};
  Cdb10 read = Read10(kTypeCartridge, 0, kCartridgeSize);
  try {
    CmdRead(read.data(), 10, page, kCartridgeSize);
  } catch (...) {
    // Marks the ink level as unknown before the error goes on. The rethrow leaves InitializeDevice
    // too, so a failed cartridge read ends the initialisation.
    SetCapability("lInkRemain", -1);
    throw;
  }
  SetCapability("lInkRemain", page[kCartridgeInkRemain]);
}

int VdxOsprin::ServiceInquiry() {
  try {
    // The spare zero byte lies beyond what the device may fill.
    uint8_t page[kServiceInquirySize + 1] = {};
    CmdRead(kServiceInquiry.data(), 10, page, kServiceInquirySize);
    if (VdxLogEnabled()) {
      char first[17] = {}, second[9] = {};
      std::memcpy(first, page, 16);
      std::memcpy(second, page + 16, 8);
      VdxLogPrintf("DeviceInquiry = %s %s\n", first, second);
    }
    // Only a reply starting with "BOOT" counts as a boot loader. A device that refuses the command
    // gives 0 and goes through the normal initialisation.
    return std::memcmp(page, "BOOT", 4) == 0 ? 1 : 0;
  } catch (CVdxError* error) {
    delete error;
  } catch (int) {
  }
  return 0;
}

void VdxOsprin::SetInkRemain(int value) {
  // The cartridge page is read first and sent back with one byte changed, so its other contents
  // survive. A failure of either command is left to the caller.
  uint8_t page[32] = {};
  Cdb10 read = Read10(kTypeCartridge, 0, kCartridgeSize);
  CmdRead(read.data(), 10, page, kCartridgeSize);
  // Limits the value to 0 to 100 before the cast, so 250 is written as 100 and -5 as 0.
  page[kCartridgeInkRemain] = uint8_t(value < 0 ? 0 : value > 100 ? 100 : value);
  Cdb10 send = Send10(kTypeCartridge, 0, kCartridgeSize);
  CmdWrite(send.data(), 10, page, kCartridgeSize);
  SetCapability("lInkRemain", 100);
}

int VdxOsprin::ParSetSpecial(int id, intptr_t value) {
  try {
    if (id == 413) {
      SetInkRemain(100);
      return 1;
    }
  } catch (CVdxError* error) {
    // The code is copied out before the delete, since the error object is gone afterwards.
    VdxSetLastError(error->GetErrorCode());
    delete error;
    return 0;
  } catch (int code) {
    VdxSetLastError(code);
    return 0;
  }
  return VdxDriver::ParSetSpecial(id, value);
}

int VdxOsprin::GetShortScannerName(char* buffer, unsigned size) {
  // Until ReadDeviceInformation has stored a device name, the short name comes from the driver's
  // own name.
  if (m_deviceName.empty()) return GetShortDriverName(buffer, size);
  std::string name = ShortScannerName(m_deviceName);
  if (buffer && size) lstrcpynA(buffer, name.c_str(), int(size));
  return 1;
}
