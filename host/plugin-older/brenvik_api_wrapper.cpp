/*
 * Puts one logged method in front of each bound driver export and turns the driver's callbacks
 * into calls on the plug-in object. LoadBrenvikDll fills a table of entry pointers; the methods
 * call through it and answer -1 where an entry is null. For a document the image map is enabled
 * and reset, WrapperVdxReadPageStart hands its records to the driver, and reports come back
 * through free functions that find the wrapper in a global pointer. NewItem then sorts them into
 * no-paper, error and document-read, and CbrDocRead publishes the image pointers. The images have
 * to be released before the map is reset for the next document.
 */
#include "brenvik_api_wrapper.h"

#include <cstdio>
#include <cstring>

#include "VdxParamIds.h"
#include "VdxParamNames.h"
#include "vdx_status_names.h"
#include "vdx_api.h"

namespace {

// The driver's callbacks carry no context pointer, so this is how they find their object. It holds
// the wrapper constructed last, and null once that one is being destroyed.
std::atomic<BrenvikApiWrapper*> g_Current{nullptr};
// Driver threads inside one of the callback entries: the wrapper goes only once they have left.
std::atomic<int> g_InCallback{0};

// Counts by scope, so each way out of a callback lowers the count again. It has to be constructed
// before g_Current is read: the destructor clears the pointer first and reads the count second, so
// a callback either finds null or is seen and waited for.
struct CallbackScope {
  CallbackScope() { ++g_InCallback; }
  ~CallbackScope() { --g_InCallback; }
};

// The driver's exports are called through the pointer types of vdx_api.h; the records the
// methods take untyped are handed on as the API's records.
QELIMAGEINFO* Record(void* record) { return static_cast<QELIMAGEINFO*>(record); }
// The casts from void* are unchecked: a caller has to pass the address of the very record the
// export expects, or null.
tagVDXOPTIONS* Options(void* options) { return static_cast<tagVDXOPTIONS*>(options); }

// A missing entry answers this instead of being called.
const int kMissing = -1;

// Values for the "%s" of the log texts: a text in its own right, "(null)" for none.
AString T(const char* text) { return text ? AString(text) : AString("(null)"); }
// T and N return temporaries, so a c_str() taken from one is good only until the end of the full
// expression it stands in.
AString N(long long value) { return FormatText("%lld", value); }

}  // namespace


// The case list decides which codes are looked up at all. A code outside it, or one for which the
// table has no name, comes out as a number, so the result is never empty for want of a name.
AString GetStatusName(int status) {
  switch (status) {
    case VDX_OK: case VDX_NODEVICE: case VDX_BADPARMNO: case VDX_BADFILE: case VDX_BADPARM: case VDX_NOPAPER:
    case VDX_JAM: case VDX_COVEROPEN: case VDX_POWERON: case VDX_ABORTED: case VDX_RESFAIL: case VDX_NOTREADY:
    case VDX_HARDERROR: case VDX_NOTSELECTED: case VDX_DOUBLEFEED: case VDX_SKEWFEED: case VDX_NOCAMERA:
    case VDX_NOMEM: case VDX_UNKNOWN: case VDX_CANCEL: case VDX_NOCARTRIDGE: case VDX_DELIVERYFULL:
    case VDX_SOFTWARE: case VDX_NOTFINDMODULE: case VDX_DRIVERBUSY:
      if (const char* name = VdxStatusName(status)) return name;
      break;
    default:
      break;
  }
  return FormatText("UNKNOWN_ERROR_%d", status);
}

// Accepts ids from 1 to VDXP_HIDE_LOADING except three within that range. The rest get the same
// fallback text as an unknown status: id 0 gives "UNKNOWN_ERROR_0".
AString GetParameterName(int id) {
  if (id < 1 || id > VDXP_HIDE_LOADING || id == VDXP_ED || id == VDXP_BLIPCONTROL || id == VDXP_SORTPOCKET3_LIMIT)
    return FormatText("UNKNOWN_ERROR_%d", id);
  // Answered ahead of the tables, so this id is logged under this name whatever they hold for it.
  if (id == VDX_TEXTENHANCE_BRIGHTNESS) return "VDX_TEXTENHANCE_BRIGHTNESS";
  // The page width and length go by their first public names, kept among the further names.
  if (id == VDXP_PAGEWIDTH || id == VDXP_PAGELENGTH) {
    // With no entry in the first table the lookup goes on to the API name below, and from there to
    // the numbered text.
    if (const char* name = VdxParamFirstTableName(id)) return name;
  }
  if (const char* name = VdxParamApiName(id)) return name;
  return FormatText("UNKNOWN_ERROR_%d", id);
}

// Used for the trace line of NewItem. These are the page-read reasons; Decision receives a
// different set of numbers and does not come through here. A reason of 7 gives "Unexpected scan
// reason code (7)".
AString GetScanReasonName(uint32_t reason) {
  switch (reason) {
    case 1: return "CBR_SCAN_COMPLETE";
    case 2: return "CBR_DOC_READ";
    case 3: return "CBR_SCAN_START";
    default: return FormatText("Unexpected scan reason code (%d)", int(reason));
  }
}

// The map is cleared before the wrapper is published, so a callback that finds it through
// g_Current meets a map in its starting state. A second wrapper takes the place of the first as
// the current one.
BrenvikApiWrapper::BrenvikApiWrapper() {
  ClearImageMap();
  g_Current.store(this);
}

BrenvikApiWrapper::~BrenvikApiWrapper() {
  // The exchange writes the value it found into its first argument when it fails, so it works on a
  // local copy of this. If a newer wrapper has become current, the comparison fails and that one
  // stays registered.
  BrenvikApiWrapper* self = this;
  g_Current.compare_exchange_strong(self, nullptr);
  {
    PluginCallLogger scope("BrenvikApiWrapper::~BrenvikApiWrapper()");
    // Needs the library still mapped, since it calls through m_entries. After Abandon, or when
    // nothing was loaded, m_library is null and the driver call, the wait and the release are all
    // skipped.
    if (m_library) VdxTerminate();
    // A report already under way finishes before the wrapper and the driver go (bounded: a report
    // waiting for this very thread gives up at its own bound).
    for (int i = 0; m_library && i < 1000 && g_InCallback.load() > 0; ++i) Sleep(10);
    // Comes after the wait because a thread leaving a callback returns into the driver's code,
    // which must still be mapped then. The wait ends after 1000 rounds of 10 ms, about ten
    // seconds, even if the count is still above zero.
    if (m_library) FreeLibrary(m_library);
    m_library = nullptr;
  }
}

// Clearing the entries as well makes later calls answer kMissing instead of jumping into a library
// this object no longer holds. The module's reference is not given back, so FreeLibrary is never
// called for it.
void BrenvikApiWrapper::Abandon() {
  m_library = nullptr;
  for (void*& e : m_entries) e = nullptr;
}

// May be null, and each callback tests for that. The pointer gives no hold on the object by
// itself; it is the CallbackScope around its use that makes the destructor wait.
BrenvikApiWrapper* BrenvikApiWrapper::Current() { return g_Current.load(); }

// The host pointer is read once into a local, so a SetHost(nullptr) on another thread cannot slip
// in between test and call. The line goes in as an argument to "%s", since paths and driver texts
// in it may contain percent signs. Without a host the line is dropped.
void BrenvikApiWrapper::ResultLog(const AString& line) const {
  if (VarrowHostInterface* host = m_host.load()) host->ResultLog("%s", line.c_str());
}
void BrenvikApiWrapper::ErrorLog(const AString& line) const {
  if (VarrowHostInterface* host = m_host.load()) host->ErrorLog("%s", line.c_str());
}
void BrenvikApiWrapper::MessageLog(const AString& line) const {
  if (VarrowHostInterface* host = m_host.load()) host->MessageLog("%s", line.c_str());
}

// Replaces the current library only once the new one has loaded. On failure it returns false and
// leaves the earlier library and its entries in use.
bool BrenvikApiWrapper::LoadBrenvikDll(const AString& path) {
  HMODULE library = LoadLibraryA(path.c_str());
  PluginCallLogger scope("BrenvikApiWrapper::LoadBrenvikDll(%s)", path.c_str());
  if (!library) {
    MessageLog("LoadBrenvikDll failed");
    return false;
  }
  // The new reference is already held here. Loading the same path again therefore takes the
  // module's count from one to two and back to one, and the driver stays mapped throughout.
  if (m_library) FreeLibrary(m_library);
  m_library = library;
  for (int i = 0; i < kEntryCount; ++i) {
    // A slot without an export name is passed over and its entry left alone.
    if (!kExportNames[i]) continue;
    // An export the library lacks gives null here. That does not fail the load: the method for it
    // answers kMissing later, and the log line shows the zero address.
    m_entries[i] = reinterpret_cast<void*>(GetProcAddress(library, kExportNames[i]));
    MessageLog(FormatText("GetProcAddress(%s) returned 0x%08llX", kExportNames[i],
                          static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(m_entries[i]))));
  }
  return true;
}

// The args come with their own parentheses and become the call's argument list. They are evaluated
// only when the entry is bound. The entry is looked up twice, once to test and once to call, and
// the surrounding parentheses let the whole stand as one int value.
#define CALL(Fn, e, args) (Bound<Fn>(e) ? Bound<Fn>(e) args : kMissing)

// Before the call the buffers are traced by address, since the driver has yet to fill them;
// afterwards they are printed as text. That happens whatever the result, so both have to hold
// terminated text, or be null, already on entry.
int BrenvikApiWrapper::VdxGetDriverName(char* name, char* version) {
  PluginCallLogger scope("BrenvikApiWrapper::VdxGetDriverName( %p, %p )", static_cast<void*>(name),
                         static_cast<void*>(version));
  const int r = CALL(PFN_VdxGetDriverName, eVdxGetDriverName, (name, version));
  ResultLog(FormatText("BrenvikApiWrapper::VdxGetDriverName( %s, %s ) returned %s", T(name).c_str(), T(version).c_str(),
                       GetStatusName(r).c_str()));
  return r;
}
// The buffer is printed as text before the call as well as after it, so it has to be null or
// terminated on entry.
int BrenvikApiWrapper::VdxGetScannerName(char* names) {
  PluginCallLogger scope("BrenvikApiWrapper::VdxGetScannerName( %s )", T(names).c_str());
  const int r = CALL(PFN_VdxGetScannerName, eVdxGetScannerName, (names));
  ResultLog(
      FormatText("BrenvikApiWrapper::VdxGetScannerName( %s ) returned %s", T(names).c_str(), GetStatusName(r).c_str()));
  return r;
}
// Returns a record rather than a status, so it tests the entry itself instead of using CALL: a
// missing export gives null, not -1. The result line shows the pointer in place of a status name.
QELIMAGEINFO2* BrenvikApiWrapper::VdxCreateImageEx(int32_t width, int32_t height, int32_t bps, int32_t spp) {
  PluginCallLogger scope("BrenvikApiWrapper::VdxCreateImageEx(%d, %d, %d, %d) returned", width, height, bps, spp);
  auto f = Bound<PFN_VdxCreateImageEx>(eVdxCreateImageEx);
  QELIMAGEINFO2* image = f ? f(width, height, bps, spp) : nullptr;
  ResultLog(FormatText("BrenvikApiWrapper::VdxCreateImageEx(%d, %d, %d, %d) returned %p", width, height, bps, spp,
                       static_cast<void*>(image)));
  return image;
}
// Takes the record untyped, which lets ReleaseAllImages pass the QELIMAGEINFO2 of a map window
// although the export is called with a QELIMAGEINFO pointer.
int BrenvikApiWrapper::VdxReleaseImage(void* record) {
  PluginCallLogger scope("BrenvikApiWrapper::VdxReleaseImage( %p )", record);
  const int r = CALL(PFN_VdxReleaseImage, eVdxReleaseImage, (Record(record)));
  ResultLog(FormatText("BrenvikApiWrapper::VdxReleaseImage( %p ) returned %s", record, GetStatusName(r).c_str()));
  return r;
}
int BrenvikApiWrapper::VdxSaveImage(void* record, const char* path, uint32_t reserved, int32_t fileType) {
  PluginCallLogger scope("BrenvikApiWrapper::VdxSaveImage(%p, %s, %d, %s)", record, T(path).c_str(), int(reserved),
                         N(fileType).c_str());
  const int r = CALL(PFN_VdxSaveImage, eVdxSaveImage, (Record(record), path, reserved, fileType));
  ResultLog(FormatText("BrenvikApiWrapper::VdxSaveImage(%p, %s, %d, %s) returned %s", record, T(path).c_str(),
                       int(reserved), N(fileType).c_str(), GetStatusName(r).c_str()));
  return r;
}
int BrenvikApiWrapper::VdxSaveImageEx(void* record, void* options, const char* path) {
  PluginCallLogger scope("BrenvikApiWrapper::VdxSaveImageEx( %p, %p, %s", record, options, T(path).c_str());
  const int r = CALL(PFN_VdxSaveImageEx, eVdxSaveImageEx, (Record(record), Options(options), path));
  ResultLog(FormatText("BrenvikApiWrapper::VdxSaveImageEx( %p, %p, %s ) returned %s", record, options, T(path).c_str(),
                       GetStatusName(r).c_str()));
  return r;
}
int BrenvikApiWrapper::VdxLoadImage(void* record, const char* path, uint32_t reserved, int32_t fileType) {
  PluginCallLogger scope("BrenvikApiWrapper::VdxLoadImage( %p, %s, %d, %s", record, T(path).c_str(), int(reserved),
                         N(fileType).c_str());
  const int r = CALL(PFN_VdxLoadImage, eVdxLoadImage, (Record(record), path, reserved, fileType));
  ResultLog(FormatText("BrenvikApiWrapper::VdxLoadImage(%p,  %s, %d,  %s) returned %s", record, T(path).c_str(),
                       int(reserved), N(fileType).c_str(), GetStatusName(r).c_str()));
  return r;
}
int BrenvikApiWrapper::VdxLoadImageEx(void* record, void* options, const char* path) {
  PluginCallLogger scope("BrenvikApiWrapper::VdxLoadImageEx( %p, %p, %s )", record, options, T(path).c_str());
  const int r = CALL(PFN_VdxLoadImageEx, eVdxLoadImageEx, (Record(record), Options(options), path));
  ResultLog(FormatText("BrenvikApiWrapper::VdxLoadImageEx( %p, %p, %s ) returned %s", record, options, T(path).c_str(),
                       GetStatusName(r).c_str()));
  return r;
}
int BrenvikApiWrapper::VdxCompImage(void* record, void* options) {
  PluginCallLogger scope("BrenvikApiWrapper:::VdxCompImage( %p, %p )", record, options);
  const int r = CALL(PFN_VdxCompImage, eVdxCompImage, (Record(record), Options(options)));
  ResultLog(
      FormatText("BrenvikApiWrapper::VdxCompImage( %p, %p ) returned %s", record, options, GetStatusName(r).c_str()));
  return r;
}
int BrenvikApiWrapper::VdxDecompImage(void* record) {
  PluginCallLogger scope("BrenvikApiWrapper::VdxDecompImage( %p )", record);
  const int r = CALL(PFN_VdxDecompImage, eVdxDecompImage, (Record(record)));
  ResultLog(FormatText("BrenvikApiWrapper::VdxDecompImage( %p ) returned %s", record, GetStatusName(r).c_str()));
  return r;
}
// The count is written through the pointer by the driver; both log lines show its address, not the
// number of pages.
int BrenvikApiWrapper::VdxGetPageNumber(const char* path, int32_t* count, int32_t fileType) {
  PluginCallLogger scope("BrenvikApiWrapper::VdxGetPageNumber( %s, %p, %s )", T(path).c_str(),
                         static_cast<void*>(count), N(fileType).c_str());
  const int r = CALL(PFN_VdxGetPageNumber, eVdxGetPageNumber, (path, count, fileType));
  ResultLog(FormatText("BrenvikApiWrapper::VdxGetPageNumber( %s, %p, %s ) returned %s", T(path).c_str(),
                       static_cast<void*>(count), N(fileType).c_str(), GetStatusName(r).c_str()));
  return r;
}
int BrenvikApiWrapper::VdxGetLastError() {
  PluginCallLogger scope("BrenvikApiWrapper::VdxGetLastError()");
  const int r = CALL(PFN_VdxGetLastError, eVdxGetLastError, ());
  ResultLog(FormatText("BrenvikApiWrapper::VdxGetLastError() returned %s", GetStatusName(r).c_str()));
  return r;
}
// No result is taken from the export, so 0 here only means that it was called.
int BrenvikApiWrapper::VdxSetLastError(int code) {
  PluginCallLogger scope("BrenvikApiWrapper::VdxSetLastError(%d)", code);
  int r = kMissing;
  if (auto f = Bound<PFN_VdxSetLastError>(eVdxSetLastError)) {
    f(code);
    r = 0;
  }
  ResultLog(FormatText("BrenvikApiWrapper::VdxSetLastError(%d) returned %s", code, GetStatusName(r).c_str()));
  return r;
}
int BrenvikApiWrapper::VdxProbe() {
  PluginCallLogger scope("BrenvikApiWrapper::VdxProbe()");
  const int r = CALL(PFN_VdxProbe, eVdxProbe, ());
  ResultLog(FormatText("BrenvikApiWrapper::VdxProbe() returned %s", GetStatusName(r).c_str()));
  return r;
}
int BrenvikApiWrapper::VdxTerminate() {
  PluginCallLogger scope("BrenvikApiWrapper::VdxTerminate()");
  const int r = CALL(PFN_VdxTerminate, eVdxTerminate, ());
  ResultLog(FormatText("BrenvikApiWrapper::VdxTerminate() returned %s", GetStatusName(r).c_str()));
  return r;
}
int BrenvikApiWrapper::VdxCountOnly() {
  PluginCallLogger scope("BrenvikApiWrapper::VdxCountOnly()");
  const int r = CALL(PFN_VdxCountOnly, eVdxCountOnly, ());
  ResultLog(FormatText("BrenvikApiWrapper::VdxCountOnly() returned %s", GetStatusName(r).c_str()));
  return r;
}
// The callback is turned into a void* just for the "%p" of the log lines; the driver gets the
// typed function pointer.
int BrenvikApiWrapper::VdxCountOnlyStart(ReadCallback callback) {
  void* entry = reinterpret_cast<void*>(callback);
  PluginCallLogger scope("BrenvikApiWrapper::VdxCountOnlyStart(%p)", entry);
  const int r = CALL(PFN_VdxCountOnlyStart, eVdxCountOnlyStart, (callback));
  ResultLog(FormatText("BrenvikApiWrapper::VdxCountOnlyStart( %p ) returned %s", entry, GetStatusName(r).c_str()));
  return r;
}
// The buffer is untyped and its size is not passed on, so the caller must provide the room that
// this parameter needs.
int BrenvikApiWrapper::VdxParGet(int id, void* buffer) {
  const AString name = GetParameterName(id);
  PluginCallLogger scope("BrenvikApiWrapper::VdxParGet(%s, %p)", name.c_str(), buffer);
  const int r = CALL(PFN_VdxParGet, eVdxParGet, (id, buffer));
  // Just the result line is left out for this id; the scope above still traces the call, and the
  // status is returned as usual.
  if (id != VDXP_OCRCHARPOSITION) {  // read in a loop
    ResultLog(
        FormatText("BrenvikApiWrapper::VdxParGet(%s, %p) returned %s", name.c_str(), buffer, GetStatusName(r).c_str()));
  }
  return r;
}
// The driver is called before the trace is opened, so lines logged from callbacks during the call
// stand ahead of this call's own. The log shows the value cut to an int: in a 64-bit process a
// pointer value reaches the driver whole but appears with its low 32 bits only.
int BrenvikApiWrapper::VdxParSet(int id, intptr_t value) {
  const int r = CALL(PFN_VdxParSet, eVdxParSet, (id, value));
  const AString name = GetParameterName(id);
  PluginCallLogger scope("BrenvikApiWrapper::VdxParSet(%s, %d)", name.c_str(), int(value));
  ResultLog(FormatText("BrenvikApiWrapper::VdxParSet(%s, %d) returned %s", name.c_str(), int(value),
                       GetStatusName(r).c_str()));
  return r;
}
int BrenvikApiWrapper::VdxParGetType(int id, int* type) {
  PluginCallLogger scope("BrenvikApiWrapper::VdxParGetType(%d, %p)", id, static_cast<void*>(type));
  const int r = CALL(PFN_VdxParGetType, eVdxParGetType, (id, type));
  ResultLog(FormatText("BrenvikApiWrapper::VdxParGetType(%d, %p) returned %s", id, static_cast<void*>(type),
                       GetStatusName(r).c_str()));
  return r;
}
int BrenvikApiWrapper::VdxParGetChoiceFlags(int id, int* flags) {
  PluginCallLogger scope("BrenvikApiWrapper::VdxParGetChoiceFlags(%d, %p)", id, static_cast<void*>(flags));
  const int r = CALL(PFN_VdxParGetChoiceFlags, eVdxParGetChoiceFlags, (id, flags));
  ResultLog(FormatText("BrenvikApiWrapper::VdxParGetChoiceFlags(%d, %p) returned %s", id, static_cast<void*>(flags),
                       GetStatusName(r).c_str()));
  return r;
}
int BrenvikApiWrapper::VdxParGetChoiceCount(int id, int* count) {
  PluginCallLogger scope("BrenvikApiWrapper::VdxParGetChoiceCount(%d, %p)", id, static_cast<void*>(count));
  const int r = CALL(PFN_VdxParGetChoiceCount, eVdxParGetChoiceCount, (id, count));
  ResultLog(FormatText("BrenvikApiWrapper::VdxParGetChoiceCount(%d, %p) returned %s", id, static_cast<void*>(count),
                       GetStatusName(r).c_str()));
  return r;
}
// The index picks one of the parameter's choices and is handed on without a range check; what an
// index past the end answers is the driver's decision.
int BrenvikApiWrapper::VdxParGetChoice(int id, int index, void* buffer) {
  PluginCallLogger scope("BrenvikApiWrapper::VdxParGetChoice(%d, %d, %p)", id, index, buffer);
  const int r = CALL(PFN_VdxParGetChoice, eVdxParGetChoice, (id, index, buffer));
  ResultLog(FormatText("BrenvikApiWrapper::VdxParGetChoice(%d, %d, %p) returned %s", id, index, buffer,
                       GetStatusName(r).c_str()));
  return r;
}
int BrenvikApiWrapper::VdxParGetChoiceLen(int id, int index, int* length) {
  PluginCallLogger scope("BrenvikApiWrapper::VdxParGetChoiceLen(%d, %d, %p)", id, index, static_cast<void*>(length));
  const int r = CALL(PFN_VdxParGetChoiceLen, eVdxParGetChoiceLen, (id, index, length));
  ResultLog(FormatText("BrenvikApiWrapper::VdxParGetChoiceLen(%d, %d, %p) returned %s", id, index,
                       static_cast<void*>(length), GetStatusName(r).c_str()));
  return r;
}
int BrenvikApiWrapper::VdxParSaveFile(const char* path) {
  PluginCallLogger scope("BrenvikApiWrapper::VdxParSaveFile(%s)", T(path).c_str());
  const int r = CALL(PFN_VdxParSaveFile, eVdxParSaveFile, (path));
  ResultLog(FormatText("BrenvikApiWrapper::VdxParSaveFile(%s) returned %s", T(path).c_str(), GetStatusName(r).c_str()));
  return r;
}
int BrenvikApiWrapper::VdxParRestoreFile(const char* path) {
  PluginCallLogger scope("BrenvikApiWrapper::VdxParRestoreFile( %s )", T(path).c_str());
  const int r = CALL(PFN_VdxParRestoreFile, eVdxParRestoreFile, (path));
  ResultLog(
      FormatText("BrenvikApiWrapper::VdxParRestoreFile(%s) returned %s", T(path).c_str(), GetStatusName(r).c_str()));
  return r;
}
int BrenvikApiWrapper::VdxFormatString(int code, char* buffer, int* length) {
  // Taken before the call because the driver can change the length through the pointer. Both log
  // lines therefore show the length that was passed in, and 0 for a null pointer. The buffer is
  // logged by address, so its contents are never read here.
  const long shown = length ? long(*length) : 0L;
  PluginCallLogger scope("BrenvikApiWrapper::VdxFormatString( %d, %s, %ld )", code, FormatText("%p", buffer).c_str(),
                         shown);
  const int r = CALL(PFN_VdxFormatString, eVdxFormatString, (code, buffer, length));
  ResultLog(FormatText("BrenvikApiWrapper::VdxFormatString( %d, %s, %ld )  returned %s", code,
                       FormatText("%p", buffer).c_str(), shown, GetStatusName(r).c_str()));
  return r;
}
int BrenvikApiWrapper::VdxScanOnePage(const char* name) {
  PluginCallLogger scope("BrenvikApiWrapper::VdxScanOnePage( %s )", T(name).c_str());
  const int r = CALL(PFN_VdxScanOnePage, eVdxScanOnePage, (name));
  ResultLog(
      FormatText("BrenvikApiWrapper::VdxScanOnePage( %s ) returned %s", T(name).c_str(), GetStatusName(r).c_str()));
  return r;
}
int BrenvikApiWrapper::VdxScan(const char* name) {
  PluginCallLogger scope("BrenvikApiWrapper::VdxScan( %s )", T(name).c_str());
  const int r = CALL(PFN_VdxScan, eVdxScan, (name));
  ResultLog(FormatText("BrenvikApiWrapper::VdxScan( %s ) returned %s", T(name).c_str(), GetStatusName(r).c_str()));
  return r;
}
int BrenvikApiWrapper::VdxStartScan(const char* name, int32_t a, int32_t b) {
  PluginCallLogger scope("BrenvikApiWrapper::VdxStartScan( %s, %s, %s)", T(name).c_str(), N(a).c_str(), N(b).c_str());
  const int r = CALL(PFN_VdxStartScan, eVdxStartScan, (name, a, b));
  ResultLog(FormatText("BrenvikApiWrapper::VdxStartScan( %s, %s, %s) returned %s", T(name).c_str(), N(a).c_str(),
                       N(b).c_str(), GetStatusName(r).c_str()));
  return r;
}
int BrenvikApiWrapper::VdxReadPage(void* record) {
  PluginCallLogger scope("BrenvikApiWrapper:::VdxReadPage( %p)", record);
  const int r = CALL(PFN_VdxReadPage, eVdxReadPage, (Record(record)));
  ResultLog(FormatText("BrenvikApiWrapper::VdxReadPage( %p ) returned %s", record, GetStatusName(r).c_str()));
  return r;
}
// The index goes into the log lines alone, to tell the reads of one document apart; the driver
// gets just the record and the callback. The record has to outlive the call, since its image is
// picked up when the report arrives.
int BrenvikApiWrapper::VdxReadPageStart(void* record, ReadCallback callback, int index) {
  void* entry = reinterpret_cast<void*>(callback);
  PluginCallLogger scope("BrenvikApiWrapper:::VdxReadPageStart( %p, %p) i == %d", record, entry, index);
  const int r = CALL(PFN_VdxReadPageStart, eVdxReadPageStart, (Record(record), callback));
  ResultLog(FormatText("BrenvikApiWrapper::VdxReadPageStart( %p, %p) returned %s i == %d", record, entry,
                       GetStatusName(r).c_str(), index));
  return r;
}
int BrenvikApiWrapper::VdxReadBuffer(void* buffer, uint32_t* length) {
  PluginCallLogger scope("BrenvikApiWrapper:::VdxReadBuffer(%p, %p)", buffer, static_cast<void*>(length));
  const int r = CALL(PFN_VdxReadBuffer, eVdxReadBuffer, (buffer, length));
  ResultLog(FormatText("BrenvikApiWrapper::VdxReadBuffer(%p, %p) returned %s", buffer, static_cast<void*>(length),
                       GetStatusName(r).c_str()));
  return r;
}
int BrenvikApiWrapper::VdxFlashScannedImage() {
  PluginCallLogger scope("BrenvikApiWrapper:::VdxFlashScannedImage()");
  const int r = CALL(PFN_VdxFlashScannedImage, eVdxFlashScannedImage, ());
  ResultLog(FormatText("BrenvikApiWrapper::VdxFlashScannedImage() returned %s", GetStatusName(r).c_str()));
  return r;
}
int BrenvikApiWrapper::VdxGetStatus() {
  PluginCallLogger scope("BrenvikApiWrapper:::VdxGetStatus()");
  const int r = CALL(PFN_VdxGetStatus, eVdxGetStatus, ());
  ResultLog(FormatText("BrenvikApiWrapper::VdxGetStatus() returned %s", GetStatusName(r).c_str()));
  return r;
}
// The one value is handed over as an instance handle, and the export's second argument is null in
// each call.
int BrenvikApiWrapper::VdxDrvSetDialog(intptr_t value) {
  void* shown = reinterpret_cast<void*>(value);
  PluginCallLogger scope("BrenvikApiWrapper:::VdxDrvSetDialog(%p, %p)", shown, static_cast<void*>(nullptr));
  const int r = CALL(PFN_VdxDrvSetDialog, eVdxDrvSetDialog, (reinterpret_cast<HINSTANCE>(value), nullptr));
  ResultLog(FormatText("BrenvikApiWrapper::VdxDrvSetDialog(%p, %p) returned %s", shown, static_cast<void*>(nullptr),
                       GetStatusName(r).c_str()));
  return r;
}
// The window handle arrives as 32 bits and is widened with its sign. That suffices in a 64-bit
// process too, because Windows keeps window handles within 32 significant bits.
int BrenvikApiWrapper::VdxDrvDialog(void* owner, int32_t a, int32_t b) {
  PluginCallLogger scope("BrenvikApiWrapper:::VdxDrvDialog(%p, %p, %d)", owner, reinterpret_cast<void*>(intptr_t(a)),
                         int(b));
  const int r = CALL(PFN_VdxDrvDialogStd, eVdxDrvDialog, (static_cast<HINSTANCE>(owner), reinterpret_cast<HWND>(intptr_t(a)), b));
  ResultLog(FormatText("BrenvikApiWrapper::VdxDrvDialog(%p, %p, %d) returned %s", owner,
                       reinterpret_cast<void*>(intptr_t(a)), int(b), GetStatusName(r).c_str()));
  return r;
}
int BrenvikApiWrapper::VdxStopScan() {
  PluginCallLogger scope("BrenvikApiWrapper:::VdxStopScan()");
  const int r = CALL(PFN_VdxStopScan, eVdxStopScan, ());
  ResultLog(FormatText("BrenvikApiWrapper::VdxStopScan() returned %s", GetStatusName(r).c_str()));
  return r;
}
int BrenvikApiWrapper::VdxAbortScan() {
  PluginCallLogger scope("BrenvikApiWrapper:::VdxAbortScan()");
  const int r = CALL(PFN_VdxAbortScan, eVdxAbortScan, ());
  ResultLog(FormatText("BrenvikApiWrapper::VdxAbortScan() returned %s", GetStatusName(r).c_str()));
  return r;
}
int BrenvikApiWrapper::VdxUploadFirmware(void* record) {
  PluginCallLogger scope("BrenvikApiWrapper:::VdxUploadFirmware(%p)", record);
  const int r = CALL(PFN_VdxUploadFirmware, eVdxUploadFirmware, (static_cast<tagUPLOADINFO*>(record)));
  ResultLog(FormatText("BrenvikApiWrapper::VdxUploadFirmware(%p) returned %s", record, GetStatusName(r).c_str()));
  return r;
}

// The function's address travels as the integer value of the parameter. A library has to be loaded
// first, otherwise VdxParSet answers -1 and no decision reports come.
int BrenvikApiWrapper::RegisterDecisionCallback() {
  return VdxParSet(VDXP_CALLBACK_FUNC, reinterpret_cast<intptr_t>(&ScannerDecisionCallback));
}

// The image map.

void BrenvikApiWrapper::ClearImageMap() {
  PluginCallLogger scope("BrenvikApiWrapper::ClearImageMap()");
  // Switches the windows off but keeps their side, kind, window selector and image mode. The
  // published image pointers are not touched either; ResetImageMapData clears those.
  for (WindowRecord& w : m_map) {
    w.enabled = w.complete = false;
    w.value = -1;
    w.info = QELIMAGEINFO2();
  }
}

// An index outside 0 to 5 is ignored, and the plug-in object is then not told that a map is in
// use. The completion flag and the image mode are left as they were, so ResetImageMapData still
// has to run before reading.
void BrenvikApiWrapper::EnableImageMap(int index, int32_t window, int32_t side, int32_t imageKind, int32_t value) {
  PluginCallLogger scope("BrenvikApiWrapper::EnableImageMap()");
  if (index < 0 || index > 5) return;
  WindowRecord& w = m_map[index];
  w.enabled = true;
  w.window = window;
  w.side = side;
  w.imageKind = imageKind;
  w.value = value;
  if (DataTransfer* sink = GetDataTransfer()) sink->SetImageMapInUse(1);
}

// Prepares all six windows for the next document, enabled or not. Overwriting info drops the image
// pointer in it, so ReleaseAllImages must have run before. Mode and kind must be set by then too,
// since the compression is worked out from them here.
void BrenvikApiWrapper::ResetImageMapData() {
  PluginCallLogger scope("BrenvikApiWrapper::ResetImageMapData()");
  for (int i = 0; i < kWindows; ++i) {
    WindowRecord& w = m_map[i];
    w.complete = false;
    m_imageData[i] = nullptr;
    m_imageSize[i] = 0;
    DataTransfer* sink = GetDataTransfer();
    // Without a plug-in object the quality is 0. It is written only in the branches that set
    // compression type 4.
    const int quality = sink ? sink->GetJpegQuality() : 0;
    w.info = QELIMAGEINFO2();
    w.info.cbSize = QELIMAGEINFO2_SIZE;
    w.info.nFileType = w.imageMode;
    // The kind matters for mode 1 alone: a bitonal window gets compression type 3, a grayscale or
    // colour one type 4 with the quality. Mode 2 takes type 4 whatever the kind. A mode other than
    // 1, 2 and 8 keeps the defaults of the fresh record.
    if (w.imageMode == 1) {
      if (w.imageKind != 0) {
        w.info.nCompType = 4;
        w.info.nJpegQuality = quality;
      } else {
        w.info.nCompType = 3;
      }
    } else if (w.imageMode == 2) {
      w.info.nCompType = 4;
      w.info.nJpegQuality = quality;
    } else if (w.imageMode == 8) {
      w.info.nCompType = 0;
    }
  }
}

// Windows that are not enabled do not count, so a map with none enabled is complete at once.
bool BrenvikApiWrapper::ImageMapIsComplete() {
  PluginCallLogger scope("BrenvikApiWrapper::ImageMapIsComplete()");
  for (const WindowRecord& w : m_map) {
    if (w.enabled && !w.complete) return false;
  }
  return true;
}

// Completes the lowest enabled window still open, which is the one GetCurrentMappedImage reports.
// The images must therefore be handled in index order, and the index asked for before it is
// marked. When no window is open nothing changes but the log.
void BrenvikApiWrapper::MarkNextMappedImageComplete() {
  PluginCallLogger scope("BrenvikApiWrapper::MarkNextMappedImageComplete()");
  for (WindowRecord& w : m_map) {
    if (w.enabled && !w.complete) {
      w.complete = true;
      return;
    }
  }
  MessageLog("Couldn't find next image in map to update.");
}

// With windows 0, 1 and 4 enabled and 0 complete this gives 1. After one
// MarkNextMappedImageComplete it gives 4, and after another -1, for nothing left.
int BrenvikApiWrapper::GetCurrentMappedImage() {
  PluginCallLogger scope("BrenvikApiWrapper::GetCurrentMappedImage()");
  for (int i = 0; i < kWindows; ++i) {
    if (m_map[i].enabled && !m_map[i].complete) return i;
  }
  return -1;
}

// Starts one read per front and rear window, at least one and at most six: counts of 4 and 4 ask
// for 8 and start 6. ResetImageMapData has to come first, because it sets the size and format
// fields of the records used here.
int BrenvikApiWrapper::WrapperVdxReadPageStart() {
  PluginCallLogger scope("BrenvikApiWrapper::WrapperVdxReadPageStart()");
  m_readsToStart = m_frontWindows + m_rearWindows;
  if (m_readsToStart == 0) m_readsToStart = 1;
  int started = 0;
  for (int i = 0; i < kWindows && i < m_readsToStart; ++i) {
    // Uses the first records of the map in order, without looking at their enabled flags, so the
    // enabled windows should fill the map from index 0. The driver keeps working with these
    // records inside m_map after the call returns.
    const int status = VdxReadPageStart(&m_map[i].info, &ScannerNewItemCallback, i);
    // The first failure ends the series, and a missing export counts as one through its -1. Reads
    // already started go on: with four wanted and the third refused, two are running and two is
    // the result.
    if (status != 0) {
      if (DataTransfer* sink = GetDataTransfer()) sink->ReadStartFailed(status, -1);
      break;
    }
    ++started;
  }
  // The number of reads really started, not the number wanted. The no-paper and exception counts
  // are measured against it, since a read that never started sends no report.
  m_expectedReports = started;
  return started;
}

// Only windows both enabled and complete are released. Their flags and records stay as they are,
// so ResetImageMapData must follow before this runs again, or the same records would go to the
// driver a second time.
void BrenvikApiWrapper::ReleaseAllImages() {
  PluginCallLogger scope("BrenvikApiWrapper::ReleaseAllImages()");
  for (WindowRecord& w : m_map) {
    if (w.enabled && w.complete) VdxReleaseImage(&w.info);
  }
}

// The driver's reports.

void BrenvikApiWrapper::NewItem(uint32_t reason, int32_t page, int32_t status) {
  PluginCallLogger scope("BrenvikApiWrapper::ScannerNewItemCallback(Reason = %s, Page = %d, Status = %s)",
                         GetScanReasonName(reason).c_str(), page, GetStatusName(status).c_str());
  // The status is looked at before the reason, so a document-read report that carries an error
  // never reaches CbrDocRead. Reasons 1 and 3 with status 0 leave nothing but the trace line.
  if (status == VDX_NOPAPER) {
    VdxNoPaperCallBack(reason, page, status, m_expectedReports);
  } else if (status != 0) {
    VdxExceptionCallBack(reason, page, status, m_expectedReports);
  } else if (reason == 2) {
    CbrDocRead();
  } else if (reason != 1 && reason != 3) {
    ErrorLog(FormatText("Unexpected callback reason: %d", int(reason)));
  }
}

// Each outstanding read reports the end of paper for itself, and the plug-in object should hear of
// it once. With four reads started the first three reports are only logged and the fourth is
// forwarded.
void BrenvikApiWrapper::VdxNoPaperCallBack(uint32_t reason, int32_t page, int32_t status, int32_t expected) {
  PluginCallLogger scope("BrenvikApiWrapper::VdxNoPaperCallBack( %d, %d, %d, %d )", int(reason), page, status, expected);
  if (status == VDX_NOPAPER) ++m_noPaperReports;
  // Compared for equality, so a report beyond the expected number is logged and not forwarded
  // again. The counter is not set back here; SetNoPaperReportCount has to do that before the next
  // run.
  if (m_noPaperReports == expected) {
    if (DataTransfer* sink = GetDataTransfer()) sink->VdxNoPaperCallBack(reason, page, status, expected);
  } else {
    MessageLog(FormatText("NOPAPER callback message # %d, of %d expected, received.", m_noPaperReports, expected));
  }
}

// Gathers error reports as VdxNoPaperCallBack does for the end of paper, but with a counter of its
// own, set back through SetExceptionReportCount. The status handed on is that of the last report;
// the earlier ones stand in the trace alone.
void BrenvikApiWrapper::VdxExceptionCallBack(uint32_t reason, int32_t page, int32_t status, int32_t expected) {
  PluginCallLogger scope("BrenvikApiWrapper::VdxExceptionCallBack( %d, %d, %d, %d )", int(reason), page, status,
                         expected);
  if (status != 0) ++m_exceptionReports;
  if (m_exceptionReports == expected) {
    if (DataTransfer* sink = GetDataTransfer()) sink->VdxExceptionCallBack(reason, page, status, expected);
  } else {
    MessageLog(FormatText("EXCEPTION callback message # %d, of %d expected, received.", m_exceptionReports, expected));
  }
}

void BrenvikApiWrapper::CbrDocRead() {
  PluginCallLogger scope("BrenvikApiWrapper::CbrDocRead()");
  for (int i = 0; i < kWindows; ++i) {
    const WindowRecord& w = m_map[i];
    // A window without an image, or with an empty one, keeps what it had, which is null and 0
    // after ResetImageMapData. The pointer is taken, not the bytes, so GetMappedImageData is good
    // only until the record's image is released.
    if (w.enabled && w.info.lpImage && w.info.tImageSize != 0) {
      m_imageData[i] = w.info.lpImage;
      m_imageSize[i] = w.info.tImageSize;
    }
  }
  // Called last, so that the plug-in object already finds the new pointers and sizes when it asks
  // for them from inside this call.
  if (DataTransfer* sink = GetDataTransfer()) sink->CbrDocRead();
}

// Runs on a driver thread. Reasons 4 and 10 go to the plug-in object, 5 and 8 are only logged. The
// object is read once at the top, so the tests and calls below agree on the same pointer.
void BrenvikApiWrapper::Decision(uint32_t reason, int32_t value, int32_t bits) {
  PluginCallLogger scope("BrenvikApiWrapper::vVdxpCallbackFunc()");
  DataTransfer* sink = GetDataTransfer();
  switch (reason) {
    // The braces are needed: the inner logger has a constructor, and C++ does not let later case
    // labels jump past it in the same scope. It lives until the end of the case, so the forwarded
    // call falls inside its trace.
    case 4: {
      PluginCallLogger inner("BrenvikApiWrapper::CbrMicr()");
      if (sink) sink->CbrMicr();
      break;
    }
    case 5:
      MessageLog("Callback reason: CBR_POCKET_EVENT");
      break;
    case 8:
      ErrorLog("Callback reason: CBR_DOC_DELETED");
      break;
    case 10: {
      // The name comes from the plug-in object because that is where the warning bits are decoded;
      // without one the trace shows an empty name and the warning goes no further.
      const AString name = sink ? sink->GetImpWarningName(bits) : AString();
      PluginCallLogger inner("BrenvikApiWrapper::CbrImpWarning( nStatus == \"%s\")", name.c_str());
      if (sink) sink->CbrImpWarning(reason, value, bits);
      break;
    }
    default:
      ErrorLog(FormatText("Uexpected ScannerDecisionCallback reason: %d", int(reason)));
      break;
  }
}

// Given to the driver by WrapperVdxReadPageStart with each read. The scope opens before Current()
// is asked, which is what lets the destructor wait for it. A report arriving when no wrapper is
// current is dropped.
void __stdcall ScannerNewItemCallback(uint32_t reason, int32_t page, int32_t status) {
  CallbackScope inside;
  if (BrenvikApiWrapper* w = BrenvikApiWrapper::Current()) w->NewItem(reason, page, status);
}

// Registered as a driver parameter by RegisterDecisionCallback rather than passed with a read. It
// keeps the same order of scope first and pointer second.
void __stdcall ScannerDecisionCallback(uint32_t reason, int32_t value, int32_t bits) {
  CallbackScope inside;
  if (BrenvikApiWrapper* w = BrenvikApiWrapper::Current()) w->Decision(reason, value, bits);
}

// Just the last two values are passed on. It goes straight to the plug-in object, without a trace
// line.
void __stdcall ScannerLoadCallback(void*, int32_t, int32_t c, int32_t d) {
  CallbackScope inside;
  BrenvikApiWrapper* w = BrenvikApiWrapper::Current();
  if (DataTransfer* sink = w ? w->GetDataTransfer() : nullptr) sink->LoadProgress(c, d);
}

// The driver's own log text goes unchanged to the plug-in object and not into this wrapper's log
// methods. With no wrapper or no plug-in object the line is lost.
void __stdcall ScannerLoggingCallback(const char* source, int32_t level, const char* text) {
  CallbackScope inside;
  BrenvikApiWrapper* w = BrenvikApiWrapper::Current();
  if (DataTransfer* sink = w ? w->GetDataTransfer() : nullptr) sink->SendOEMLogLine(source, level, text);
}
