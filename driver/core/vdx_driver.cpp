/*
 * Ties the driver object to its registry settings and its device, and lets the model class place a
 * virtual scanner layer over the real transport. Start-up runs in a fixed order: the model hook
 * identifies the scanner and installs the layer, the device is initialised, and then saved INI
 * defaults are applied. A shared "replaced" flag stops raw commands once a nested probe has made
 * another driver object. The remaining methods look parameters up by member name, pass page values
 * on from the scan pipeline, or forward size calculations.
 */
#include "vdx_driver.h"

#include <vector>

#include <cstring>

#include "device_commands.h"
#include "driver_module.h"
#include "driver_process.h"
#include "localizer.h"
#include "vdx_error.h"
#include "vdx_last_error.h"
#include "vdx_log.h"
#include "vdx_parameter_cache.h"
#include "vdx_status_codes.h"
#include "catalog_tag.h"

using namespace devcmd;

// The key is opened first because the simulation switch and the tracer both read through it.
// Either the registry value or the parameter cache is enough to turn simulation on.
VdxDriver::VdxDriver() {
  m_generalKey.CreateCurrentUser(GetDriverGeneralKey().c_str());
  if (GetGeneralValue("Simulation Mode", 0) != 0 || GetParameterCache().forceSimulation != 0) SetSimulation(true);
  RebindTracer();
}

VdxDriver::~VdxDriver() { m_traceLib.Unbind(); }

// The old binding goes before the switch is read, so turning "Trace Log" off and calling this
// again ends the tracing.
void VdxDriver::RebindTracer() {
  m_traceLib.Unbind();
  if (GetGeneralValue("Trace Log", 0) == 0) return;
  // At most 259 characters of the file name are taken.
  std::vector<char> path(4096, '\0');
  if (!m_generalKey.GetHandle() || !m_generalKey.GetStringValue("Trace Log File", path.data(), DWORD(path.size())))
    path[0] = '\0';
  path[MAX_PATH - 1] = '\0';
  m_traceLib.Bind(path.data());
}

DWORD VdxDriver::GetGeneralValue(const char* name, DWORD defaultValue) {
  return m_generalKey.GetHandle() ? m_generalKey.GetDwordValue(name, defaultValue) : defaultValue;
}

// The refusal is thrown as an int, unlike device errors, which arrive as CVdxError pointers, so a
// handler for those alone does not catch it. The other two forwarders do the same.
void VdxDriver::CmdRead(const uint8_t* cdb, unsigned cdbLength, void* buffer, unsigned length) {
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
  if (!PreInitializeScanner()) return 0;
  try {
    InitializeDevice();
  } catch (CVdxError* error) {
    // The error is thrown as a pointer, so the handler that ends it must also delete it.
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
    // Loaded after PostInitialize, so the file's values are applied on top of what the earlier
    // steps stored.
    if (file) LoadAllFromIni("Default", file);
  }
  return 1;
}

// The exchange happens only if `replaced` is still the current source. A pipeline leaving with
// (null, itself) therefore changes nothing when a newer one has already taken its place.
void VdxDriver::SetFinalPageSource(VdxFinalPageSource* source, VdxFinalPageSource* replaced) {
  std::lock_guard<std::mutex> guard(m_finalPageLock);
  if (m_finalPageSource == replaced) m_finalPageSource = source;
}

int VdxDriver::GetFinalPageInformation(int32_t id, void* buffer) {
  std::lock_guard<std::mutex> guard(m_finalPageLock);
  int32_t code = VDX_UNKNOWN;
  if (m_finalPageSource && m_finalPageSource->GetFinalPageInformation(id, buffer, &code)) return VDX_OK;
  // A source that fails but leaves the code at 0 is answered with VDX_UNKNOWN, so a failure cannot
  // be returned as 0.
  return code ? code : int(VDX_UNKNOWN);
}

bool VdxDriver::GetFinalPageValue(int32_t id, int32_t* number, std::string* text) {
  std::lock_guard<std::mutex> guard(m_finalPageLock);
  return m_finalPageSource && m_finalPageSource->GetFinalPageValue(id, number, text);
}

// An unknown name, or a parameter of another type, gives a null cast and the value is dropped
// silently.
void VdxDriver::SetCapability(const char* member, long value) {
  if (auto* tag = dynamic_cast<VdxCatalogLongC*>(FindTagByMemberName(member))) tag->SetCapability(value);
}

void VdxDriver::SetIdentityText(const char* member, const char* text) {
  if (auto* tag = dynamic_cast<VdxCatalogAsciiC*>(FindTagByMemberName(member))) tag->SetIdentityText(text);
}

long VdxDriver::GetMemberLong(const char* member) {
  VdxTagBaseC* tag = FindTagByMemberName(member);
  return tag ? long(tag->GetLong(0)) : 0;
}

std::string VdxDriver::GetMemberText(const char* member) {
  VdxTagBaseC* tag = FindTagByMemberName(member);
  if (!tag) return std::string();
  CStr text = tag->GetAscii();
  const char* p = text;
  return p ? std::string(p) : std::string();
}

void VdxDriver::SetMemberLong(const char* member, long value) {
  if (VdxTagBaseC* tag = FindTagByMemberName(member)) tag->SetLong(value, 0);
}

int VdxDriver::GetScanArea(VdxRect* rect, int, int) { return VdxGetScanArea(*this, rect); }

int VdxDriver::GetScanAreaPixels(VdxRect* rect, int) { return VdxGetScanAreaPixels(*this, rect); }

int VdxDriver::GetLineBytes(int width, int bitsPerSample, int samplesPerPixel) {
  return VdxGetLineBytes(width, uint16_t(bitsPerSample), uint16_t(samplesPerPixel));
}

int VdxDriver::GetLineBytesPair(int width1, int width2, int bitsPerSample, int samplesPerPixel) {
  return VdxGetLineBytesPair(width1, width2, uint16_t(bitsPerSample), uint16_t(samplesPerPixel));
}

int VdxDriver::GetDuplexLineBytes(int width, int bitsPerSample, int samplesPerPixel) {
  return VdxGetDuplexLineBytes(width, uint16_t(bitsPerSample), uint16_t(samplesPerPixel));
}

int VdxDriver::ScaleByResolution(int a, int b, int value) {
  return VdxScaleByResolution(uint16_t(a), uint16_t(b), value);
}

// Without the maker folder or the list file, every language counts as supported. Otherwise the
// locale is tried whole and as its primary language: 1033 also gives 1033 & 0x3FF = 9. "Languages"
// turns each number into a key name, the number itself being the default. In the driver's own
// section a 1 for either name accepts, and failing that a 0 for either refuses; "Common" decides
// only when neither is found there.
bool VdxDriver::IsLanguageSupported(int locale) {
  std::string shared;
  if (GetMakerFolder(1, &shared) != 0) return true;
  std::string path = shared + "qellang.lst";
  if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
  char key1[16], key2[16];
  wsprintfA(key1, "%d", locale);
  wsprintfA(key2, "%d", locale & 0x3FF);
  char lang1[128], lang2[128];
  GetPrivateProfileStringA("Languages", key1, key1, lang1, sizeof lang1, path.c_str());
  GetPrivateProfileStringA("Languages", key2, key2, lang2, sizeof lang2, path.c_str());
  std::string module = DriverModuleTitle();
  int d = int(GetPrivateProfileIntA(module.c_str(), lang1, -1, path.c_str()));
  int e = int(GetPrivateProfileIntA(module.c_str(), lang2, -1, path.c_str()));
  if (d == 1 || e == 1) return true;
  if (d != 0 && e != 0)
    return GetPrivateProfileIntA("Common", lang1, 0, path.c_str()) == 1 ||
           GetPrivateProfileIntA("Common", lang2, 0, path.c_str()) == 1;
  return false;
}

// A name too long for the buffer is cut to size - 1 characters and still terminated.
int VdxDriver::GetShortDriverName(char* buffer, unsigned size) {
  std::string name = ShortDriverName(GetDriverNameText());
  if (name.empty() || !buffer || size == 0) return 0;
  lstrcpynA(buffer, name.c_str(), int(size));
  return 1;
}

int VdxDriver::GetShortScannerName(char* buffer, unsigned size) { return GetShortDriverName(buffer, size); }

// The model class.

namespace {
std::atomic<VdxAutoFirmwareUpdateHook> g_autoFirmwareUpdate{nullptr};
}

void SetAutoFirmwareUpdateHook(VdxAutoFirmwareUpdateHook hook) { g_autoFirmwareUpdate = hook; }

int VdxOsprin::AutoFirmwareUpdate() {
  // Loaded once, so the test and the call use the same pointer even if the hook is changed in
  // between.
  VdxAutoFirmwareUpdateHook hook = g_autoFirmwareUpdate.load();
  return hook ? hook(this) : 0;
}

// Created signalled, so a wait before any upload returns at once.
VdxOsprin::VdxOsprin() { m_firmwareFinish = CreateEventA(nullptr, TRUE, TRUE, nullptr); }

VdxOsprin::~VdxOsprin() {
  // The layer is bound to this object as its host, so it is removed while the object is still
  // whole.
  RemoveLayer();
  if (m_firmwareFinish) CloseHandle(m_firmwareFinish);
}

const char* VdxOsprin::GetDeviceName(unsigned index) {
  static const char* const kNames[] = {"STI\\BRENVIK KT-70 USB", "STI\\BRENVIK KT-40 USB", "STI\\BRENVIK KT-S1 USB"};
  return index < 3 ? kNames[index] : nullptr;
}

void VdxOsprin::Lock() {
  // With the layer installed, the lock is taken directly on the real transport beneath it.
  if (m_previousTransport) m_previousTransport->Lock();
  else VdxDriver::Lock();
}

void VdxOsprin::Unlock() {
  if (m_previousTransport) m_previousTransport->Unlock();
  else VdxDriver::Unlock();
}

unsigned VdxOsprin::GetMaxTransferSize() {
  unsigned size = m_previousTransport ? m_previousTransport->GetMaxTransferSize() : VdxDriver::GetMaxTransferSize();
  // 72053 gives 65504, while 72054 is passed on unchanged.
  return size < 72054 ? 65504u : size;
}

// With "InterruptIn" set to 0, opening and the size below both answer 0 without asking the base
// class.
int VdxOsprin::OpenIntIn() { return GetGeneralValue("InterruptIn", 1) ? VdxDriver::OpenIntIn() : 0; }

unsigned VdxOsprin::GetMaxIntInSize() { return GetGeneralValue("InterruptIn", 1) ? VdxDriver::GetMaxIntInSize() : 0; }

int VdxOsprin::InitializeScanner() {
  // The base class calls back into this class's PreInitializeScanner. A nested probe may replace
  // this object during that work, hence the second condition below.
  int result = VdxDriver::InitializeScanner();
  // The file is for service staff: nothing about it may stop the initialisation.
  if (result && !IsReplaced()) {
    try {
      CheckMaintenanceFile();
    } catch (...) {
      if (VdxLogEnabled()) VdxLogPrintf("Maintenance file not written\n");
    }
  }
  return result;
}

int VdxOsprin::PreInitializeScanner() {
  uint8_t inquiry[36] = {};
  try {
    TestUnitReadyWithRetry();
    CmdRead(kInquiry36.data(), 6, inquiry, sizeof inquiry);
  } catch (CVdxError* error) {
    delete error;
    // A failed read may have left part of the data. Zeros let the identification go on with a
    // blank name, and Bind then decides whether start-up continues.
    std::memset(inquiry, 0, sizeof inquiry);
  } catch (int) {
    std::memset(inquiry, 0, sizeof inquiry);
  }
  std::string raw;
  // Zero bytes become spaces, as the first one would otherwise end the logged text.
  for (int i = 8; i < 32; ++i) raw += inquiry[i] ? char(inquiry[i]) : ' ';
  if (VdxLogEnabled()) VdxLogPrintf("devname : %s\n", raw.c_str());
  std::string name = CollapseDeviceName(inquiry, sizeof inquiry);
  if (VdxLogEnabled()) VdxLogPrintf("devname = %s\n", name.c_str());
  // Tested before the layer is made: after a nested probe this object must leave the transport as
  // it is.
  if (IsReplaced()) return 0;
  CVSTarn* layer = new CVSTarn;
  // Stored before Bind, because GetRealTransport answers with this field and the layer receives
  // this object as its host.
  m_previousTransport = SetTransport(layer);
  if (!layer->Bind(this, name.c_str())) {
    RemoveLayer();
    return 0;
  }
  return 1;
}

// The real transport is back in place before the layer is deleted, so no command can reach a
// deleted object. Clearing the field makes a second call do nothing, as when the destructor
// follows AbandonLayer.
void VdxOsprin::RemoveLayer() {
  if (!m_previousTransport) return;
  CCommandObject* layer = SetTransport(m_previousTransport);
  m_previousTransport = nullptr;
  delete layer;
}

void VdxOsprin::AbandonLayer() {
  if (!m_previousTransport) return;
  // Must precede RemoveLayer, which deletes the layer and with it the chance to detach it from its
  // instance.
  if (CVSTarn* layer = dynamic_cast<CVSTarn*>(GetTransport())) layer->Abandon();
  RemoveLayer();
}

// Once the device name is known the answer is 1 even without a buffer; until then the driver's
// name stands in, with that method's result.
int VdxOsprin::GetShortScannerName(char* buffer, unsigned size) {
  if (m_deviceName.empty()) return GetShortDriverName(buffer, size);
  std::string name = ShortScannerName(m_deviceName);
  if (buffer && size) lstrcpynA(buffer, name.c_str(), int(size));
  return 1;
}
