/*
 * Forwards calls to a scanner driver DLL through function pointers looked up when the DLL is
 * loaded, logs the calls with their results, and turns what the driver's threads report into
 * events for a data transfer object. Image records live in a map of window slots: a slot is
 * enabled, reset, handed to the driver for a read, marked complete and released, in that order.
 * The driver's callbacks are plain functions, so they find the object through one process-wide
 * pointer. Read reports wait at a gate until the number of started reads is known, because
 * end-of-paper and error reports are counted against it.
 */
#include "brenvik_api_wrapper.h"

#include <cstdio>
#include <cstring>

#include "log_setup.h"
#include "VdxParamIds.h"
#include "VdxParamNames.h"
#include "vdx_status_names.h"
#include "vdx_api.h"

namespace {

LogContext g_Log(LogSetupKind::Plain);
Logger& L() { return g_Log.GetLogger(); }

// The callbacks given to the driver find their object here, since the read reports carry no owner.
// It is atomic because the driver's threads read it while another thread may construct or destroy
// a wrapper; it owns nothing, and a wrapper constructed later replaces the earlier one.
std::atomic<BrenvikApiWrapper*> g_Current{nullptr};

// The driver's exports are called through the pointer types of vdx_api.h; the records the
// methods take untyped are handed on as the API's records.
QELIMAGEINFO* Record(void* record) { return static_cast<QELIMAGEINFO*>(record); }
tagVDXOPTIONS* Options(void* options) { return static_cast<tagVDXOPTIONS*>(options); }

// Runs one export method: a missing export answers -1 after its line; a result is logged by name.
template <class Call>
int Forward(void* entry, FunctionTrace& trace, Call call) {
  if (!entry) {
    L().Log("ERROR: Not initialized");
    return trace.SetReturn(-1);
  }
  const int result = call();
  L().Log(GetStatusName(result));
  return trace.SetReturn(result);
}

// The whole body of a forwarding method. NAME picks the slot in m_Entries and the text of the
// trace, ARGS is the parenthesised list pasted behind the cast pointer, and the rest is only
// logged. VdxScan thus calls reinterpret_cast<PFN_VdxScan>(entry)(name). Fn must match the
// export's real signature, as the cast hides a mismatch from the compiler.
#define KT_EXPORT(name, Fn, args, ...)                                                    \
  auto trace = L().TraceReturning("BrenvikApiWrapper::" #name, ##__VA_ARGS__);            \
  void* entry = m_Entries[e##name];                                                       \
  return Forward(entry, trace, [&] { return reinterpret_cast<Fn>(entry) args; })

}  // namespace


// Keeps the number of a status the table does not know, so that 9999 without a name is logged as
// UNKNOWN_ERROR_9999.
std::string GetStatusName(int status) {
  if (const char* name = VdxStatusName(status)) return name;
  return "UNKNOWN_ERROR_" + std::to_string(status);
}

std::string GetCallbackReasonName(uint32_t reason) {
  // Reasons count from 1 and the array from 0: reason 2 gives kNames[1], CBR_DOC_READ, while 0 and
  // 12 fall through to the text with the number. A name added here needs the bound of 11 below
  // raised with it.
  static const char* const kNames[] = {"CBR_SCAN_COMPLETE", "CBR_DOC_READ",      "CBR_SCAN_START",
                                       "CBR_MICR",          "CBR_POCKET_EVENT",  "CBR_UPLOADPROGRESS",
                                       "CBR_KEY_EVENT",     "CBR_DOC_DELETED",   "CBR_DBLFEED_EVENT",
                                       "CBR_IMP_WARNING",   "CBR_MSR_EVENT"};
  if (reason >= 1 && reason <= 11) return kNames[reason - 1];
  return "Unexpected scan reason code (" + std::to_string(reason) + ")";
}

std::string GetParameterName(int id) {
  // The ids the log names: the public table's 1 to 425 but 4, 159 and 401, and the later ones the
  // plug-in uses; each by the driver's own name for it.
  const bool covered = (id >= 1 && id <= VDXP_MAXDOCUMENT_LENGTH && id != VDXP_ED && id != VDXP_BLIPCONTROL &&
                        id != VDXP_SORTPOCKET3_LIMIT) ||
                       (id >= VDXP_BLOCK_MULTIPLECALLBACK && id <= VDXP_HIDE_LOADING) ||
                       id == VDXP_MOCR_OCRWEIGHT_AVAILABLE || id == VDXP_MOCR_OCRWEIGHT ||
                       id == VDXP_LIGHTADJUST_UV_FRONT;
  if (!covered) return "UNKNOWN_ERROR_" + std::to_string(id);
  // The page width and length go by their first public names, which the driver's id table keeps
  // among its further names.
  if (id == VDXP_PAGEWIDTH || id == VDXP_PAGELENGTH) {
    // When the first table has no name for the id, the lookup goes on to the general name below.
    if (const char* name = VdxParamFirstTableName(id)) return name;
  }
  if (const char* name = VdxParamApiName(id)) return name;
  return "UNKNOWN_ERROR_" + std::to_string(id);
}

BrenvikApiWrapper::BrenvikApiWrapper() {
  auto trace = L().Trace("BrenvikApiWrapper::BrenvikApiWrapper");
  // Manual reset, so that opening it releases all the waiting read threads at once, and signalled
  // from the start, so that a report outside a round of read starts passes without waiting.
  m_ReadStartsCounted = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ClearImageMap();
  // Published last, so that a callback that finds the wrapper also finds a cleared image map.
  g_Current.store(this);
}

BrenvikApiWrapper::~BrenvikApiWrapper() {
  auto trace = L().Trace("BrenvikApiWrapper::~BrenvikApiWrapper");
  // The driver is terminated while its code is still mapped; after FreeLibrary the entry would
  // point into an unloaded module.
  VdxTerminate();
  if (m_Library) FreeLibrary(m_Library);
  m_Library = nullptr;
  BrenvikApiWrapper* self = this;
  // Clears the pointer only if it still names this object, so a wrapper constructed later stays
  // current. The local copy is needed because compare_exchange_strong writes the value it found
  // into its first argument when the two differ.
  g_Current.compare_exchange_strong(self, nullptr);
  if (m_ReadStartsCounted) CloseHandle(m_ReadStartsCounted);
}

// Holds a driver thread until WrapperVdxReadPageStart has stored its count of started reads. The
// result of the wait is ignored: after 60 seconds, or when the event could not be created, the
// report goes on with whatever count is there.
void BrenvikApiWrapper::WaitForReadStarts() const {
  // Starting threads takes no time worth speaking of; the bound only keeps a report from hanging.
  if (m_ReadStartsCounted) WaitForSingleObject(m_ReadStartsCounted, 60000);
}

BrenvikApiWrapper* BrenvikApiWrapper::Current() { return g_Current.load(); }

bool BrenvikApiWrapper::LoadBrenvikDll(const std::string& path) {
  auto trace = L().TraceReturning("BrenvikApiWrapper::LoadBrenvikDll", path);
  HMODULE library = LoadLibraryA(path.c_str());
  if (!library) {
    L().Log("LoadBrenvikDll failed");
    return trace.SetReturn(false);
  }
  // The old library goes only once the new one is loaded, so a failed load leaves the previous
  // driver and its entries in use. Loading the same path again is harmless too: Windows counts the
  // loads of a module, and this call drops just the older one.
  if (m_Library) FreeLibrary(m_Library);
  m_Library = library;
  for (int i = 0; i < kEntryCount; ++i) {
    if (!kExportNames[i]) continue;  // VdxCreateImage is never bound
    // An export the DLL does not have leaves a null entry and does not fail the load. The method
    // that needs it later logs the lack and mostly answers -1, so a true result does not mean that
    // every export was found.
    m_Entries[i] = reinterpret_cast<void*>(GetProcAddress(library, kExportNames[i]));
    char address[32];
    // At least eight hex digits: a missing export shows as 0x00000000, and a 64-bit address takes
    // as many as it needs, at most 16, which fits the buffer.
    snprintf(address, sizeof address, "%08llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(m_Entries[i])));
    L().Log("GetProcAddress(", kExportNames[i], ") returned 0x", address);
  }
  return trace.SetReturn(true);
}

int BrenvikApiWrapper::VdxGetDriverName(char* name, char* version) {
  KT_EXPORT(VdxGetDriverName, PFN_VdxGetDriverName, (name, version), static_cast<void*>(name), static_cast<void*>(version));
}
int BrenvikApiWrapper::VdxGetScannerName(char* names) {
  KT_EXPORT(VdxGetScannerName, PFN_VdxGetScannerName, (names), static_cast<void*>(names));
}
// Written out instead of using KT_EXPORT because it returns a pointer, where Forward deals in int
// statuses; a missing export gives null.
QELIMAGEINFO2* BrenvikApiWrapper::VdxCreateImageEx(int32_t width, int32_t height, int32_t bps, int32_t spp) {
  auto trace = L().TraceReturning("BrenvikApiWrapper::VdxCreateImageEx", width, height, bps, spp);
  auto f = Bound<PFN_VdxCreateImageEx>(eVdxCreateImageEx);
  if (!f) {
    L().Log("ERROR: Not initialized");
    return static_cast<QELIMAGEINFO2*>(trace.SetReturn(static_cast<void*>(nullptr)));
  }
  QELIMAGEINFO2* image = f(width, height, bps, spp);
  L().Log(static_cast<void*>(image));
  return static_cast<QELIMAGEINFO2*>(trace.SetReturn(static_cast<void*>(image)));
}
int BrenvikApiWrapper::VdxCreateImage(void* record) { KT_EXPORT(VdxCreateImage, PFN_VdxCreateImage, (Record(record)), record); }
int BrenvikApiWrapper::VdxReleaseImage(void* record) { KT_EXPORT(VdxReleaseImage, PFN_VdxReleaseImage, (Record(record)), record); }
int BrenvikApiWrapper::VdxSaveImage(void* record, const char* path, uint32_t reserved, int32_t fileType) {
  KT_EXPORT(VdxSaveImage, PFN_VdxSaveImage, (Record(record), path, reserved, fileType), record, path, reserved, fileType);
}
int BrenvikApiWrapper::VdxSaveImageEx(void* record, void* options, const char* path) {
  KT_EXPORT(VdxSaveImageEx, PFN_VdxSaveImageEx, (Record(record), Options(options), path), record, options, path);
}
int BrenvikApiWrapper::VdxLoadImage(void* record, const char* path, uint32_t reserved, int32_t fileType) {
  KT_EXPORT(VdxLoadImage, PFN_VdxLoadImage, (Record(record), path, reserved, fileType), record, path, reserved, fileType);
}
int BrenvikApiWrapper::VdxLoadImageEx(void* record, void* options, const char* path) {
  KT_EXPORT(VdxLoadImageEx, PFN_VdxLoadImageEx, (Record(record), Options(options), path), record, options, path);
}
int BrenvikApiWrapper::VdxCompImage(void* record, void* options) {
  KT_EXPORT(VdxCompImage, PFN_VdxCompImage, (Record(record), Options(options)), record, options);
}
int BrenvikApiWrapper::VdxDecompImage(void* record) { KT_EXPORT(VdxDecompImage, PFN_VdxDecompImage, (Record(record)), record); }
int BrenvikApiWrapper::VdxGetPageNumber(const char* path, int32_t* count, int32_t fileType) {
  KT_EXPORT(VdxGetPageNumber, PFN_VdxGetPageNumber, (path, count, fileType), path, static_cast<void*>(count), fileType);
}
int BrenvikApiWrapper::VdxGetLastError() { KT_EXPORT(VdxGetLastError, PFN_VdxGetLastError, ()); }
void BrenvikApiWrapper::VdxSetLastError(int code) {
  auto trace = L().Trace("BrenvikApiWrapper::VdxSetLastError", code);
  auto f = Bound<PFN_VdxSetLastError>(eVdxSetLastError);
  if (!f) {
    L().Log("ERROR: Not initialized");
    return;
  }
  f(code);
}
int BrenvikApiWrapper::VdxProbe() { KT_EXPORT(VdxProbe, PFN_VdxProbe, ()); }
// Unlike the other methods it answers 0, not -1, when the export was never bound, since having
// nothing to terminate is no failure. The destructor relies on this and calls it whether or not a
// DLL was loaded.
int BrenvikApiWrapper::VdxTerminate() {
  auto trace = L().TraceReturning("BrenvikApiWrapper::VdxTerminate");
  auto f = Bound<PFN_VdxTerminate>(eVdxTerminate);
  int result = 0;
  if (f)
    result = f();
  else
    L().Log("The Brenvik DLL cannot be terminated because it was never loaded correctly.");
  L().Log(GetStatusName(result));
  return trace.SetReturn(result);
}
int BrenvikApiWrapper::VdxCountOnly() { KT_EXPORT(VdxCountOnly, PFN_VdxCountOnly, ()); }
int BrenvikApiWrapper::VdxCountOnlyStart(ReadCallback callback) {
  KT_EXPORT(VdxCountOnlyStart, PFN_VdxCountOnlyStart, (callback), reinterpret_cast<void*>(callback));
}
int BrenvikApiWrapper::VdxParGet(int id, void* buffer) {
  auto trace = L().TraceReturning("BrenvikApiWrapper::VdxParGet", GetParameterName(id), buffer);
  auto f = Bound<PFN_VdxParGet>(eVdxParGet);
  if (!f) {
    L().Log("ERROR: Not initialized");
    return trace.SetReturn(-1);
  }
  const int result = f(id, buffer);
  // The result for this one id is left out of the status log; it still goes into the trace and
  // back to the caller.
  if (id != VDXP_OCRCHARPOSITION) L().Log(GetStatusName(result));
  return trace.SetReturn(result);
}
int BrenvikApiWrapper::VdxParSet(int id, intptr_t value) {
  KT_EXPORT(VdxParSet, PFN_VdxParSet, (id, value), GetParameterName(id), static_cast<long long>(value));
}
int BrenvikApiWrapper::VdxParGetType(int id, int* type) {
  KT_EXPORT(VdxParGetType, PFN_VdxParGetType, (id, type), GetParameterName(id), static_cast<void*>(type));
}
int BrenvikApiWrapper::VdxParGetChoiceFlags(int id, int* flags) {
  KT_EXPORT(VdxParGetChoiceFlags, PFN_VdxParGetChoiceFlags, (id, flags), GetParameterName(id), static_cast<void*>(flags));
}
int BrenvikApiWrapper::VdxParGetChoiceCount(int id, int* count) {
  KT_EXPORT(VdxParGetChoiceCount, PFN_VdxParGetChoiceCount, (id, count), GetParameterName(id), static_cast<void*>(count));
}
int BrenvikApiWrapper::VdxParGetChoice(int id, int index, void* buffer) {
  KT_EXPORT(VdxParGetChoice, PFN_VdxParGetChoice, (id, index, buffer), GetParameterName(id), index, buffer);
}
int BrenvikApiWrapper::VdxParGetChoiceLen(int id, int index, int* length) {
  KT_EXPORT(VdxParGetChoiceLen, PFN_VdxParGetChoiceLen, (id, index, length), GetParameterName(id), index,
            static_cast<void*>(length));
}
int BrenvikApiWrapper::VdxParSaveFile(const char* path) { KT_EXPORT(VdxParSaveFile, PFN_VdxParSaveFile, (path), path); }
int BrenvikApiWrapper::VdxParRestoreFile(const char* path) { KT_EXPORT(VdxParRestoreFile, PFN_VdxParRestoreFile, (path), path); }
int BrenvikApiWrapper::VdxFormatString(int code, char* buffer, int* length) {
  KT_EXPORT(VdxFormatString, PFN_VdxFormatString, (code, buffer, length), code, static_cast<void*>(buffer),
            static_cast<void*>(length));
}
int BrenvikApiWrapper::VdxScanOnePage(const char* name) { KT_EXPORT(VdxScanOnePage, PFN_VdxScanOnePage, (name), name); }
int BrenvikApiWrapper::VdxScan(const char* name) { KT_EXPORT(VdxScan, PFN_VdxScan, (name), name); }
int BrenvikApiWrapper::VdxStartScan(const char* name, int32_t a, int32_t b) {
  KT_EXPORT(VdxStartScan, PFN_VdxStartScan, (name, a, b), name, a, b);
}
int BrenvikApiWrapper::VdxReadPage(void* record) { KT_EXPORT(VdxReadPage, PFN_VdxReadPage, (Record(record)), record); }
// WINDOW is for the log alone; the driver gets just the record and the callback.
int BrenvikApiWrapper::VdxReadPageStart(void* record, ReadCallback callback, int window) {
  KT_EXPORT(VdxReadPageStart, PFN_VdxReadPageStart, (Record(record), callback), record, reinterpret_cast<void*>(callback), window);
}
int BrenvikApiWrapper::VdxReadBuffer(void* buffer, uint32_t* length) {
  KT_EXPORT(VdxReadBuffer, PFN_VdxReadBuffer, (buffer, length), buffer, static_cast<void*>(length));
}
int BrenvikApiWrapper::VdxFlashScannedImage() { KT_EXPORT(VdxFlashScannedImage, PFN_VdxFlashScannedImage, ()); }
int BrenvikApiWrapper::VdxGetStatus() { KT_EXPORT(VdxGetStatus, PFN_VdxGetStatus, ()); }
int BrenvikApiWrapper::VdxDrvSetDialog(intptr_t value) {
  KT_EXPORT(VdxDrvSetDialog, PFN_VdxDrvSetDialog, (reinterpret_cast<HINSTANCE>(value), nullptr), static_cast<long long>(value));
}
int BrenvikApiWrapper::VdxDrvDialog(void* owner, int32_t a, int32_t b) {
  KT_EXPORT(VdxDrvDialog, PFN_VdxDrvDialogStd, (static_cast<HINSTANCE>(owner), reinterpret_cast<HWND>(intptr_t(a)), b), owner, a, b);
}
int BrenvikApiWrapper::VdxStopScan() { KT_EXPORT(VdxStopScan, PFN_VdxStopScan, ()); }
int BrenvikApiWrapper::VdxAbortScan() { KT_EXPORT(VdxAbortScan, PFN_VdxAbortScan, ()); }
int BrenvikApiWrapper::VdxUploadFirmware(void* record) { KT_EXPORT(VdxUploadFirmware, PFN_VdxUploadFirmware, (static_cast<tagUPLOADINFO*>(record)), record); }

// The image map.

void BrenvikApiWrapper::ClearImageMap() {
  auto trace = L().Trace("BrenvikApiWrapper::ClearImageMap");
  for (ImageMapEntry& e : m_ImageMap) {
    e.enabled = e.complete = false;
    e.info = QELIMAGEINFO2();
  }
}

void BrenvikApiWrapper::EnableImageMap(int index, int32_t window, int32_t side, int32_t imageKind) {
  auto trace = L().Trace("BrenvikApiWrapper::EnableImageMap", index, window, side, imageKind);
  if (index < 0 || index >= kWindows) return;
  ImageMapEntry& e = m_ImageMap[index];
  e.window = window;
  e.side = side;
  e.imageKind = imageKind;
  e.enabled = true;
  // Reached for a valid index only; an index outside the map is dropped above without a log line
  // of its own.
  if (DataTransfer* t = GetDataTransfer()) t->SetImageMapInUse(true);
}

// Changes the slot only. The driver's record takes the format over at the next ResetImageMapData,
// so the format has to be set before that call.
void BrenvikApiWrapper::SetMappedImageFormat(int index, int32_t format) {
  if (index >= 0 && index < kWindows) m_ImageMap[index].format = format;
}

// Readies the records for the next reads and must run before WrapperVdxReadPageStart, which hands
// these same records to the driver. It goes through all the slots, enabled or not, and forgets the
// image pointers of the last document, so ReleaseAllImages comes before it.
void BrenvikApiWrapper::ResetImageMapData() {
  auto trace = L().Trace("BrenvikApiWrapper::ResetImageMapData");
  DataTransfer* t = GetDataTransfer();
  // Without a data transfer the quality goes to the driver as 0.
  const int quality = t ? t->GetJpegQuality() : 0;
  for (int i = 0; i < kWindows; ++i) {
    ImageMapEntry& e = m_ImageMap[i];
    e.complete = false;
    m_ImageData[i] = nullptr;
    m_ImageSize[i] = 0;
    e.info = QELIMAGEINFO2();
    e.info.cbSize = QELIMAGEINFO2_SIZE;
    e.info.nFileType = e.format;
    switch (e.format) {
      case 1:  // TIFF
        // In TIFF the kind of image decides the compression: format 1 with kind 0 gives nCompType
        // 3 and no quality, while format 1 with kind 2 gives nCompType 4 with the JPEG quality,
        // the same pair as format 2.
        if (e.imageKind == 0 || e.imageKind == 4) {
          e.info.nCompType = 3;
        } else {
          e.info.nCompType = 4;
          e.info.nJpegQuality = quality;
        }
        break;
      case 2:  // JPEG
        e.info.nCompType = 4;
        e.info.nJpegQuality = quality;
        break;
      default:  // BMP and any other format: no compression
        break;
    }
  }
}

// Completes the lowest enabled slot still open, the one GetCurrentMappedImage names. With slots 0
// and 2 enabled, the current slot is 0, after one call 2, and after a second call -1, when
// ImageMapIsComplete turns true.
void BrenvikApiWrapper::MarkNextMappedImageComplete() {
  auto trace = L().Trace("BrenvikApiWrapper::MarkNextMappedImageComplete");
  for (ImageMapEntry& e : m_ImageMap) {
    if (e.enabled && !e.complete) {
      e.complete = true;
      return;
    }
  }
  L().Log("Couldn't find next image in map to update.");
}

// A map with no enabled slot counts as complete at once, in step with GetCurrentMappedImage giving
// -1.
bool BrenvikApiWrapper::ImageMapIsComplete() {
  auto trace = L().TraceReturning("BrenvikApiWrapper::ImageMapIsComplete");
  for (const ImageMapEntry& e : m_ImageMap) {
    if (e.enabled && !e.complete) return trace.SetReturn(false);
  }
  return trace.SetReturn(true);
}

int BrenvikApiWrapper::GetCurrentMappedImage() {
  auto trace = L().TraceReturning("BrenvikApiWrapper::GetCurrentMappedImage");
  for (int i = 0; i < kWindows; ++i) {
    if (m_ImageMap[i].enabled && !m_ImageMap[i].complete) return trace.SetReturn(i);
  }
  return trace.SetReturn(-1);
}

void BrenvikApiWrapper::ReleaseAllImages() {
  auto trace = L().Trace("BrenvikApiWrapper::ReleaseAllImages");
  for (ImageMapEntry& e : m_ImageMap) {
    // Only slots marked complete are released; an image that was read but not marked stays with
    // the driver. The flags are left set, so the map has to be reset before this is called again,
    // or the same records are handed over twice.
    if (e.enabled && e.complete) VdxReleaseImage(&e.info);
  }
}

// Ask this before trusting the getters below: they answer 0 or null for an index outside the map,
// and 0 is also a real image kind.
bool BrenvikApiWrapper::IsMappedImageEnabled(int index) const {
  return index >= 0 && index < kWindows && m_ImageMap[index].enabled;
}
int32_t BrenvikApiWrapper::GetMappedImageKind(int index) const {
  return index >= 0 && index < kWindows ? m_ImageMap[index].imageKind : 0;
}
int32_t BrenvikApiWrapper::GetMappedImageSide(int index) const {
  return index >= 0 && index < kWindows ? m_ImageMap[index].side : 0;
}
int32_t BrenvikApiWrapper::GetMappedImageWindow(int index) const {
  return index >= 0 && index < kWindows ? m_ImageMap[index].window : 0;
}
int32_t BrenvikApiWrapper::GetMappedImageFormat(int index) const {
  return index >= 0 && index < kWindows ? m_ImageMap[index].format : 0;
}
// Borrowed from the driver's image, not a copy: not to be used after ReleaseAllImages, and null
// from ResetImageMapData until the next read has delivered.
void* BrenvikApiWrapper::GetMappedImageData(int index) const {
  return index >= 0 && index < kWindows ? m_ImageData[index] : nullptr;
}
uint32_t BrenvikApiWrapper::GetMappedImageSize(int index) const {
  return index >= 0 && index < kWindows ? m_ImageSize[index] : 0;
}

// Starts one read for each front and rear window, at least one, on the slots from 0 up, and
// returns how many started, not a status. With three windows and a failure on the second start,
// the transfer hears of the failure, the third is not tried and the result is 1.
int BrenvikApiWrapper::WrapperVdxReadPageStart() {
  auto trace = L().TraceReturning("BrenvikApiWrapper::WrapperVdxReadPageStart");
  m_ReadThreadTarget = m_FrontWindows + m_RearWindows;
  if (m_ReadThreadTarget == 0) m_ReadThreadTarget = 1;
  // Closed before the first start, because a read thread may report while this loop is still
  // starting the others.
  if (m_ReadStartsCounted) ResetEvent(m_ReadStartsCounted);
  int started = 0;
  int failure = 0;
  for (int i = 0; i < kWindows && i < m_ReadThreadTarget; ++i) {
    // The driver fills the map's own record, which is where CbrDocRead later finds the image; the
    // record must stay untouched while the read runs.
    failure = VdxReadPageStart(&m_ImageMap[i].info, &ScannerNewItemCallback, i);
    if (failure != 0) break;
    ++started;
  }
  // Stored before the gate opens. A thread let through earlier would measure its report against
  // the count of the previous round.
  m_StartedReadThreads.store(started);
  // A failed start is heard before any report of the threads that did start (they wait for the gate).
  if (failure != 0) {
    if (DataTransfer* t = GetDataTransfer()) t->ReadStartFailed(failure, -1);
  }
  // Opened on the failure path as well, since the reads that did start are waiting here to report.
  if (m_ReadStartsCounted) SetEvent(m_ReadStartsCounted);
  return trace.SetReturn(started);
}

// What the driver's threads report.

void BrenvikApiWrapper::VdxNoPaperCallBack(uint32_t reason, int32_t page, int32_t status, int32_t expected) {
  auto trace = L().Trace("BrenvikApiWrapper::VdxNoPaperCallBack", reason, page, status, expected);
  if (status != VDX_NOPAPER) return;
  ++m_NoPaperReports;
  L().Log("NOPAPER callback message # ", m_NoPaperReports, ", of ", expected, " expected, received.");
  // Each read thread reports the end of the paper for itself, and the transfer should hear of it
  // once. With 2 expected, the first report is only counted; the second sets the counter back to 0
  // for the next batch and is passed on with its own page.
  if (m_NoPaperReports == expected) {
    m_NoPaperReports = 0;
    if (DataTransfer* t = GetDataTransfer()) t->VdxNoPaperCallBack(reason, uint32_t(page), 6, uint32_t(expected));
  }
}

void BrenvikApiWrapper::VdxExceptionCallBack(int32_t status) {
  auto trace = L().Trace("BrenvikApiWrapper::VdxExceptionCallBack", status);
  ++m_ExceptionReports;
  const int started = m_StartedReadThreads.load();
  // Passed on only when the reports reach the number of reads started, so the transfer gets the
  // status of the last thread and not of the first one to fail.
  if (m_ExceptionReports == started) {
    L().Log("EXCEPTION callback message # ", m_ExceptionReports, ", of ", started,
            " expected, received; processing.");
    if (DataTransfer* t = GetDataTransfer()) t->VdxExceptionCallBack(uint32_t(status));
  } else {
    L().Log("EXCEPTION callback message # ", m_ExceptionReports, ", of ", started, " expected, received.");
  }
}

void BrenvikApiWrapper::CbrDocRead() {
  auto trace = L().Trace("BrenvikApiWrapper::CbrDocRead");
  // The call does not say which window was read, so all the slots are looked over. A slot whose
  // record has no image yet is skipped and keeps its null, and one found before is simply stored
  // again. The transfer is told after each report, so with two windows it is called twice for a
  // document.
  for (int i = 0; i < kWindows; ++i) {
    const ImageMapEntry& e = m_ImageMap[i];
    if (e.enabled && e.info.lpImage && e.info.tImageSize != 0) {
      m_ImageData[i] = e.info.lpImage;
      m_ImageSize[i] = e.info.tImageSize;
    }
  }
  if (DataTransfer* t = GetDataTransfer()) t->CbrDocRead();
}

void BrenvikApiWrapper::CbrMicr() {
  auto trace = L().Trace("BrenvikApiWrapper::CbrMicr");
  if (DataTransfer* t = GetDataTransfer()) t->CbrMicr();
}

void BrenvikApiWrapper::CbrImpWarning(uint32_t reason, int32_t value1, int32_t value2) {
  // Fetched before the trace because the trace line needs it to name the warning, which is carried
  // in value2.
  DataTransfer* t = GetDataTransfer();
  auto trace = L().Trace("BrenvikApiWrapper::CbrImpWarning", t ? t->GetImpWarningName(uint32_t(value2)) : std::string());
  if (t) t->CbrImpWarning(reason, uint32_t(value1), uint32_t(value2));
}

// Reports that come through the decision callback, apart from those of the read threads. Only
// reasons 4 and 10 reach the transfer; 5 and 8 are just logged. A document read, reason 2, belongs
// to ScannerNewItemCallback and would be logged here as unexpected.
void BrenvikApiWrapper::vVdxpCallbackFunc(uint32_t reason, int32_t value1, int32_t value2) {
  auto trace = L().Trace("BrenvikApiWrapper::vVdxpCallbackFunc", value1, value2);
  switch (reason) {
    case 4:
      CbrMicr();
      break;
    case 5:
      L().Log("Callback reason: CBR_POCKET_EVENT - Pocket status: ", value1);
      break;
    case 8:
      L().Log("ERROR: Callback reason: CBR_DOC_DELETED");
      break;
    case 10:
      L().Log("Callback reason: CBR_IMPWARNING");
      CbrImpWarning(reason, value1, value2);
      break;
    default:
      L().Log("ERROR: Unexpected ScannerDecisionCallback reason: ", reason);
      break;
  }
}

// The entries given to the driver: no exception leaves them.

void __stdcall ScannerNewItemCallback(uint32_t reason, int32_t page, int32_t status) {
  try {
    auto trace = L().Trace("BrenvikApiWrapper::ScannerNewItemCallback", "Reason = " + GetCallbackReasonName(reason),
                           "Page = " + std::to_string(page), "Status = " + GetStatusName(status));
    BrenvikApiWrapper* w = BrenvikApiWrapper::Current();
    if (!w) return;
    // Runs on the driver's thread and comes before the status is looked at, because both counting
    // branches below need the final number of started reads.
    w->WaitForReadStarts();
    // The status is judged before the reason: the end of the paper first, then any other nonzero
    // status as an exception, and only a status of 0 lets the reason count. Of the reasons, 2
    // delivers an image, while 1 and 3 pass without further action.
    if (status == VDX_NOPAPER) {
      w->VdxNoPaperCallBack(reason, page, VDX_NOPAPER, w->GetStartedReadThreads());
    } else if (status != 0) {
      w->VdxExceptionCallBack(status);
    } else if (reason == 2) {
      w->CbrDocRead();
    } else if (reason != 1 && reason != 3) {
      L().Log("ERROR: Unexpected callback reason: ", reason);
    }
  } catch (const std::exception& e) {
    L().Log("ERROR: Exception caught: ", e.what());
  } catch (...) {
    L().Log("ERROR: Exception caught: unknown");
  }
}

void __stdcall DecisionCallbackEntry(uint32_t reason, int32_t value1, int32_t value2) {
  try {
    // A report that arrives when no wrapper exists is dropped.
    if (BrenvikApiWrapper* w = BrenvikApiWrapper::Current()) w->vVdxpCallbackFunc(reason, value1, value2);
  } catch (const std::exception& e) {
    L().Log("ERROR: Exception caught: ", e.what());
  } catch (...) {
    L().Log("ERROR: Exception caught: unknown");
  }
}

void __stdcall DriverLoggingCallback(const char* source, int level, const char* text) {
  try {
    BrenvikApiWrapper* w = BrenvikApiWrapper::Current();
    DataTransfer* t = w ? w->GetDataTransfer() : nullptr;
    // A null source or text is passed on as an empty string. Unlike the two entries above, this
    // one drops an exception without a log line.
    if (t) t->SendOEMLogLine(source ? source : "", level, text ? text : "");
  } catch (...) {
  }
}

void __stdcall LoadProgressCallback(void* owner, int reason, int progress, int reserved) {
  try {
    BrenvikApiWrapper* w = BrenvikApiWrapper::Current();
    DataTransfer* t = w ? w->GetDataTransfer() : nullptr;
    // Only the progress and the last value go on to the transfer; the owner and the reason stay
    // here.
    if (t) t->LoadProgress(uint32_t(progress), uint32_t(reserved));
  } catch (...) {
  }
}

void RegisterDecisionCallback() {
  // Hands the driver the address of the entry as a parameter value. The DLL must be loaded first:
  // with the export unbound VdxParSet only logs and answers -1, and that answer is not passed on.
  // Without a wrapper nothing happens.
  if (BrenvikApiWrapper* w = BrenvikApiWrapper::Current())
    w->VdxParSet(VDXP_CALLBACK_FUNC, reinterpret_cast<intptr_t>(&DecisionCallbackEntry));
}
