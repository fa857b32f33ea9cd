/*
 * Turns a scanner's model name into a loaded driver library with its functions ready to call.
 * LoadDriverFamily looks the name up in kFamilies, lets the row create its class, and has that
 * class load the library and bind its entries by name. It then passes the cached parameters to the
 * driver, so they are in place before the caller probes. The family object owns the library
 * handle, so the bound entries are usable only while that object lives.
 */
#include "vdx_family.h"

#include <cstring>
#include <new>
#include <string>

#include "VdxParamIds.h"
#include "vdx_parameter_cache.h"
#include "vdx_status_codes.h"
#include "vdx_api.h"

namespace {

namespace N = VdxExportName;

// The names bound, in the entry table's order: the driver API's (vdx_api.h), and three entries
// only other families' libraries have.
const char* const kEntryNames[kVdxEntryCount] = {
    N::VdxCreateImageClass, N::VdxCreateImage, N::VdxCreateImageEx, N::VdxReleaseImage, N::VdxGetLastError,
    N::VdxSetLastError, N::VdxGetDriverName, N::VdxGetScannerName, N::VdxProbe, "VdxProbe2", "VdxGetDeviceList",
    N::VdxScan, N::VdxStartScan, N::VdxTerminate, N::VdxScanOnePage, N::VdxReadPage, N::VdxReadBuffer,
    N::VdxGetStatus, N::VdxStopScan, N::VdxAbortScan, N::VdxReadPageStart, N::VdxCountOnlyStart, N::VdxParSet,
    N::VdxParGet, N::VdxParGetType, N::VdxParGetChoiceFlags, N::VdxParGetChoiceCount, N::VdxParGetChoice,
    N::VdxParSaveFile, N::VdxParRestoreFile, N::VdxParGetChoiceLen, N::VdxCountOnly, N::VdxFormatString,
    N::VdxFlashScannedImage, N::VdxUploadFirmware, N::VdxDrvSetDialog, N::VdxDrvDialog, N::VdxDrvDialog2,
    N::VdxSaveImage, N::VdxLoadImage, N::VdxGetPageNumber, N::VdxSaveImageEx, N::VdxCompImage, N::VdxDecompImage,
    N::GammaDlgFunc, N::ImpSpecialFunc, N::VdxLoadImageExDecorated, "VdxExecCommand",
};

// Load does not fail when one of these is missing. Its place in the table then stays null, so a
// caller has to test the entry before calling it.
bool IsOptional(int entry) {
  return entry == E_VdxProbe2 || entry == E_VdxGetDeviceList || entry == E_VdxDrvDialog2 ||
         entry == E_VdxLoadImageEx || entry == E_VdxExecCommand;
}

// The nothrow form gives null when memory runs out, which LoadDriverFamily reports as
// VDX_NOTFINDMODULE.
template <class T>
CVdxBase* Make() {
  return new (std::nothrow) T;
}

// The constructors and the Is...Model functions below pick rows by index, so a row that moves
// needs its index changed there too. Unfilled places in models and paths are null, and the loops
// over them rely on that.
const VdxFamilyRow kFamilies[] = {
    {"BrenvikKt", {"KT-140", "KT-140II", "TESKAR"}, {"\\KT140\\BrenvikKt.dll"}, "BrenvikKt.dll", &Make<CVdxBrenvikKt>},
    {"VeskTarn", {"KT-60", "KT-20", "TARN", "TAR"}, {"\\KT60\\VeskTarn.dll"}, "VeskTarn.dll", &Make<CVdxVeskTarn>},
    {"VeskMorva",
     {"KT-305j", "KT-2410", "MORVA"},
     {"\\KT305j\\VeskMorva.dll", "\\KT2410\\VeskMorva.dll", "\\Morva\\VeskMorva.dll"},
     "VeskMorva.dll",
     &Make<CVdxVeskMorva>},
    {"VeskOsprin", {"KT-70", "KT-40"}, {"\\KT70\\VeskOsprin.dll"}, "VeskOsprin.dll", &Make<CVdxVeskOsprin>},
    {"VeskRavlin", {"KT-120", "KT-95"}, {"\\KT120\\VeskRavlin.dll"}, "VeskRavlin.dll", &Make<CVdxVeskRavlin>},
};

// The match is exact and case-sensitive: "KT-140II" finds its row, "kt-140" does not.
int IsModelOf(const VdxFamilyRow& row, const char* model) {
  if (!model) return 0;
  for (const char* name : row.models) {
    if (name && std::strcmp(name, model) == 0) return 1;
  }
  return 0;
}

}  // namespace

// Each index must name the row whose create makes this same class, or the object would load
// another family's library.
CVdxBrenvikKt::CVdxBrenvikKt() : CVdxFamily(kFamilies[0]) {}
CVdxVeskTarn::CVdxVeskTarn() : CVdxFamily(kFamilies[1]) {}
CVdxVeskMorva::CVdxVeskMorva() : CVdxFamily(kFamilies[2]) {}
CVdxVeskOsprin::CVdxVeskOsprin() : CVdxFamily(kFamilies[3]) {}
CVdxVeskRavlin::CVdxVeskRavlin() : CVdxFamily(kFamilies[4]) {}

const VdxFamilyRow* VdxFamilyTable(size_t* count) {
  if (count) *count = sizeof kFamilies / sizeof kFamilies[0];
  return kFamilies;
}

int IsBrenvikKtModel(const char* model) { return IsModelOf(kFamilies[0], model); }
int IsVeskTarnModel(const char* model) { return IsModelOf(kFamilies[1], model); }
int IsVeskMorvaModel(const char* model) { return IsModelOf(kFamilies[2], model); }
int IsVeskOsprinModel(const char* model) { return IsModelOf(kFamilies[3], model); }
int IsVeskRavlinModel(const char* model) { return IsModelOf(kFamilies[4], model); }

CVdxBase::~CVdxBase() {
  if (m_module) FreeLibrary(m_module);
}

// Needs m_module set first, which CVdxFamily::Load does. A failure part way leaves the earlier
// entries bound and the library loaded until the object is destroyed.
int CVdxBase::Load() {
  if (!m_module) return VDX_NOTFINDMODULE;
  for (int i = 0; i < kVdxEntryCount; ++i) {
    if (IsOptional(i)) continue;
    m_entries[i] = GetProcAddress(m_module, kEntryNames[i]);
    if (!m_entries[i]) return VDX_NOTFINDMODULE;
  }
  m_entries[E_VdxExecCommand] = GetProcAddress(m_module, kEntryNames[E_VdxExecCommand]);
  m_entries[E_VdxProbe2] = GetProcAddress(m_module, kEntryNames[E_VdxProbe2]);
  m_entries[E_VdxGetDeviceList] = GetProcAddress(m_module, kEntryNames[E_VdxGetDeviceList]);
  // Two entries the driver library has under decorated names, bound when present.
  m_entries[E_VdxDrvDialog2] = GetProcAddress(m_module, kEntryNames[E_VdxDrvDialog2]);
  m_entries[E_VdxLoadImageEx] = GetProcAddress(m_module, kEntryNames[E_VdxLoadImageEx]);
  return 0;
}

void CVdxBase::LoadLibraryOf(const VdxFamilyRow& row) {
  // Paths are tried in row order whatever model was asked for: a KT-2410 gets the library under
  // KT305j if that one loads.
  for (const char* path : row.paths) {
    // Paths fill the row from the front, so the first null ends them. A library already loaded
    // also ends the loop, so a repeated Load keeps its handle.
    if (!path || m_module) break;
    char folder[MAX_PATH] = {};
    if (GetMakerProgramFolder(folder, sizeof folder) != 0) continue;
    std::string full = std::string(folder) + path;
    if (full.size() >= MAX_PATH) continue;  // a path that does not fit is not tried
    m_module = LoadLibraryA(full.c_str());
  }
  if (!m_module) m_module = LoadLibraryA(row.bareName);
}

int GetMakerProgramFolder(char* buffer, DWORD size) {
  if (!buffer || size == 0) return VDX_SOFTWARE;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return VDX_SOFTWARE;
  char value[MAX_PATH] = {};
  // One byte is held back because a registry string may be stored without its terminator; the
  // zeroed buffer then supplies it.
  DWORD type = 0, bytes = sizeof value - 1;
  const LONG r = RegQueryValueExA(key, "ProgramFilesDir", nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return VDX_SOFTWARE;
  value[sizeof value - 1] = '\0';
  const std::string folder = std::string(value) + "\\Brenvik Electronics";
  // Equal length is refused too, since the terminator needs a byte: a size of 260 takes at most
  // 259 characters.
  if (folder.size() >= size) return VDX_SOFTWARE;
  std::memcpy(buffer, folder.c_str(), folder.size() + 1);
  return 0;
}

int LoadDriverFamily(std::unique_ptr<CVdxBase>& owner, const char* model, bool busy) {
  if (!model) return VDX_SOFTWARE;
  if (busy) return VDX_DRIVERBUSY;
  const VdxFamilyRow* row = nullptr;
  for (const VdxFamilyRow& candidate : kFamilies) {
    if (IsModelOf(candidate, model)) {
      row = &candidate;
      break;
    }
  }
  if (!row) return VDX_NOTFINDMODULE;
  // Any family the owner already held is destroyed here, freeing its library before the new one
  // loads. VdxProbe2 relies on this when it reuses one owner for several models.
  owner.reset(row->create());
  if (!owner) return VDX_NOTFINDMODULE;
  // The failed family stays in owner, and the caller's pointer releases it.
  if (owner->Load() != 0) return VDX_NOTFINDMODULE;
  const VdxParameterCache& cache = GetParameterCache();
  // No null test is needed, because VdxParSet is a required entry and Load has succeeded.
  auto parSet = reinterpret_cast<PFN_VdxParSet>(reinterpret_cast<void*>(owner->Entry(E_VdxParSet)));
  // The answers to these calls are ignored, so a parameter the driver refuses does not fail the
  // load.
  parSet(VDXP_DEBUG_LOGGING, intptr_t(cache.debugLogging));
  parSet(VDXP_DEBUG_LOGGING_DIRECTORYA, reinterpret_cast<intptr_t>(cache.debugLogFolder));
  parSet(VDXP_LOADCALLBACK_FUNC, reinterpret_cast<intptr_t>(cache.loadCallback));
  parSet(VDXP_LOAD_OWNERHWND, reinterpret_cast<intptr_t>(cache.ownerWindow));
  parSet(VDXP_HIDE_LOADING, cache.hideLoading ? 1 : 0);
  parSet(VDXP_PREVENT_FIRMUPDATE, intptr_t(cache.preventFirmwareUpdate));
  parSet(VDXP_FORCE_SIMULATION, intptr_t(cache.forceSimulation));
  parSet(VDXP_LOGGING_CALLBACK, cache.loggingCallbackOn ? 1 : 0);
  parSet(VDXP_LOGGING_CALLBACK_FUNC, reinterpret_cast<intptr_t>(cache.loggingCallback));
  parSet(VDXP_LOGGING_SILENT_ON_IDLE, cache.silentOnIdle ? 1 : 0);
  return 0;
}
