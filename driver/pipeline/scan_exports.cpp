// The scan and read exports of the driver: each checks that a driver is started, calls one
// operation of the driver's scan pipeline and turns a thrown code into its result and the last
// error. The pipeline and its scan thread belong to the driver object they were made for and end
// with it.
#include <windows.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "call_back_handler.h"
#include "driver_process.h"
#include "image.h"
#include "par_exports.h"
#include "scan_pipeline.h"
#include "osprin_scan.h"
#include "vdx_driver.h"
#include "vdx_exports.h"
#include "vdx_image.h"
#include "vdx_log.h"
#include "vdx_status_codes.h"
#include "vdx_thread.h"
#include "vdx_trace_lib.h"

extern "C" int __stdcall VdxStartScan(const char* name, int32_t a, int32_t b);

namespace {

struct ScanSession {
  explicit ScanSession(VdxOsprin* d) : driver(d), thread(d), pipeline(d) { pipeline.SetScanSource(&thread); }
  VdxOsprin* driver;
  VdxOsprinScanThread thread;
  VdxScanPipeline pipeline;
  DWORD starter = 0;  // the thread that started the batch the pipeline runs
};

// The session of the started driver. At the end of the process it is left as it is: its threads
// ended in the middle of their work, holding its locks.
struct SessionHolder {
  std::unique_ptr<ScanSession> session;
  ~SessionHolder() {
    if (VdxProcessEnding()) (void)session.release();
  }
  ScanSession* operator->() const { return session.get(); }
  ScanSession& operator*() const { return *session; }
  explicit operator bool() const { return bool(session); }
  void reset(ScanSession* s = nullptr) { session.reset(s); }
};
SessionHolder g_session;
// Guards g_session itself. The API lock is not taken to find the pipeline: a batch run whole
// inside VdxScan or VdxCountOnly holds it, while VdxStopScan and the calls from inside the
// per-document callback must still reach the pipeline.
std::mutex g_sessionLock;

void EndSession(VdxOsprin*) {
  std::lock_guard<std::recursive_mutex> api(GetApiLock());
  std::lock_guard<std::mutex> session(g_sessionLock);
  g_session.reset();
}

bool OnCallbackThread() { return VdxGetCallbackThreadId() == GetCurrentThreadId(); }

bool RouteGet(int id, void* buffer, int* result) {
  CallBackHandler* handler = VdxRoutedCallbackHandler();
  if (!handler) return false;
  *result = handler->GetParam(id, buffer);
  return true;
}

bool RouteSet(int id, intptr_t value, int* result) {
  CallBackHandler* handler = VdxRoutedCallbackHandler();
  if (!handler) return false;
  *result = handler->SetParam(id, value);
  return true;
}

int CountDocuments(int32_t* count);
int NextPage();

bool HoldsDocuments(VdxOsprin* driver) {
  std::lock_guard<std::mutex> session(g_sessionLock);
  return g_session && g_session->driver == driver && g_session->pipeline.HoldsDocuments();
}

// A start of any kind from inside the per-document callback: the batch that runs the callback
// is still being read, and a new one would drain the pipeline the callback runs on.
bool RefusedInsideTheCallback(const char* call) {
  if (!OnCallbackThread()) return false;
  VdxLogLine("%s End (%d): called from inside the scan callback\n", call, int(VDX_DRIVERBUSY));
  VdxSetLastError(VDX_DRIVERBUSY);
  return true;
}

struct HookRegistration {
  HookRegistration() {
    VdxScanHooks hooks;
    hooks.driverEnding = &EndSession;
    hooks.routeGet = &RouteGet;
    hooks.routeSet = &RouteSet;
    hooks.countOnly = &CountDocuments;
    hooks.nextPage = &NextPage;
    hooks.pageNumber = &VdxGetPageNumber;
    hooks.onCallbackThread = &OnCallbackThread;
    hooks.holdsDocuments = &HoldsDocuments;
    SetScanHooks(hooks);
  }
} g_hookRegistration;

// The session of `driver`, made when it has none (the caller holds the session lock).
ScanSession& SessionFor(VdxOsprin* driver) {
  if (!g_session || g_session->driver != driver) {
    // The callback thread belongs to the running pipeline, which never changes under it.
    if (OnCallbackThread()) throw int(VDX_NOTSELECTED);
    g_session.reset();
    g_session.reset(new ScanSession(driver));
  }
  return *g_session;
}

// The pipeline of the started driver; throws 18 without one.
VdxScanPipeline& Pipeline() {
  VdxOsprin* driver = GetDriver();
  if (!driver || !driver->IsStarted()) throw int(VDX_NOTSELECTED);
  std::lock_guard<std::mutex> session(g_sessionLock);
  return SessionFor(driver).pipeline;
}

// Runs `body` with the pipeline; a nonzero result becomes the last error too.
template <class Body>
int WithPipeline(Body body) {
  return VdxGuard([&] {
    int code = body(Pipeline());
    if (code != 0) VdxSetLastError(code);
    return code;
  });
}

// True while a batch that another thread started is still being read: a new start would throw
// its pages away. The thread that started it (and the per-document callback) may start anew.
bool BatchOfAnotherThread(VdxOsprin* driver) {
  if (driver && driver->IsUploading()) return true;  // the firmware is being replaced
  if (OnCallbackThread()) return false;
  std::lock_guard<std::mutex> session(g_sessionLock);
  return g_session && g_session->driver == driver && g_session->pipeline.IsScanning() &&
         g_session->starter != 0 && g_session->starter != GetCurrentThreadId();
}

// A start of any kind while another thread's batch is being read, or while a firmware upload
// runs, answers busy (1002).
bool RefusedForAnotherThreadsBatch(VdxOsprin* driver, const char* call) {
  if (!BatchOfAnotherThread(driver)) return false;
  VdxLogLine("%s End (%d): another thread's batch is being read\n", call, int(VDX_DRIVERBUSY));
  VdxSetLastError(VDX_DRIVERBUSY);
  return true;
}

int SetDocumentName(const char* name) { return name ? VdxParSet(VDXP_DOCUMENTNAME, reinterpret_cast<intptr_t>(name)) : 0; }

struct CountOnlyRecord {
  VdxScanPipeline::ReadCallback callback;
};

DWORD CountOnlyThread(void* argument) {
  std::unique_ptr<CountOnlyRecord> record(static_cast<CountOnlyRecord*>(argument));
  try {
    Pipeline().ScanCountOnly(nullptr, record->callback);
  } catch (...) {
  }
  return 0;
}

// The special reads 199 (a count-only batch) and 319 (the next page).
int CountDocuments(int32_t* count) {
  std::lock_guard<std::recursive_mutex> api(GetApiLock());
  return WithPipeline([&](VdxScanPipeline& pipeline) { return pipeline.ScanCountOnly(count, nullptr); });
}

int NextPage() {
  return WithPipeline([](VdxScanPipeline& pipeline) { return pipeline.GetNextPage(); });
}

}  // namespace

static int StartScanUntraced(const char* name, int32_t a, int32_t b) {
  VdxLogLine("VdxStartScan\n");
  VdxLogLine("VdxStartScan(%s, %d, %d)\n", name ? name : "(null)", a, b);
  VdxOsprin* driver = GetDriver();
  if (!driver || !driver->IsStarted()) {
    VdxSetLastError(VDX_NOTSELECTED);
    return VDX_NOTSELECTED;
  }
  if (RefusedInsideTheCallback("VdxStartScan")) return VDX_DRIVERBUSY;
  std::lock_guard<std::recursive_mutex> api(GetApiLock());
  if (RefusedForAnotherThreadsBatch(driver, "VdxStartScan")) return VDX_DRIVERBUSY;
  int code = SetDocumentName(name);
  if (code != 0) return code;
  bool valid;
  try {
    valid = driver->IsValid();
  } catch (...) {
    valid = false;
  }
  if (!valid) return VDX_BADPARM;  // the last error is left as it was
  code = VdxGuard([&] {
    VdxScanPipeline& pipeline = Pipeline();
    if (!pipeline.StartScan()) {
      VdxSetLastError(VDX_NOMEM);
      return int(VDX_NOMEM);
    }
    std::lock_guard<std::mutex> session(g_sessionLock);
    if (g_session) g_session->starter = GetCurrentThreadId();
    return 0;
  });
  if (code) VdxLogLine("VdxStartScan End (%d)\n", code);
  else VdxLogLine("VdxStartScan End\n");
  return code;
}

static int ScanUntraced(const char* name) {
  VdxOsprin* driver = GetDriver();
  if (!driver || !driver->IsStarted()) {
    VdxSetLastError(VDX_NOTSELECTED);
    return VDX_NOTSELECTED;
  }
  if (RefusedInsideTheCallback("VdxScan")) return VDX_DRIVERBUSY;
  std::lock_guard<std::recursive_mutex> api(GetApiLock());
  int code = name ? SetDocumentName(name) : VdxParSet(VDXP_FILETYPE, 0);
  if (code != 0) return code;
  code = VdxStartScan(name, 0, 0);
  if (code != 0) return code;
  return WithPipeline([](VdxScanPipeline& pipeline) {
    CImage page;
    int result;
    while ((result = pipeline.ReadPage(&page)) == 0) page.Clear();
    return result == VDX_NOPAPER ? 0 : result;
  });
}

static int ScanOnePageUntraced(const char* name) {
  VdxOsprin* driver = GetDriver();
  if (!driver || !driver->IsStarted()) {
    VdxSetLastError(VDX_NOTSELECTED);
    return VDX_NOTSELECTED;
  }
  if (RefusedInsideTheCallback("VdxScanOnePage")) return VDX_DRIVERBUSY;
  std::lock_guard<std::recursive_mutex> api(GetApiLock());
  if (RefusedForAnotherThreadsBatch(driver, "VdxScanOnePage")) return VDX_DRIVERBUSY;
  int code = SetDocumentName(name);
  if (code != 0) return code;
  code = WithPipeline([](VdxScanPipeline& pipeline) {
    CImage page;
    return pipeline.ScanOneImage(&page);
  });
  VdxLogLine("VdxScanOnePage End\n");
  return code;
}

static int CountOnlyUntraced(void) {
  VdxOsprin* driver = GetDriver();
  if (driver && driver->IsStarted() && RefusedInsideTheCallback("VdxCountOnly")) return VDX_DRIVERBUSY;
  std::lock_guard<std::recursive_mutex> api(GetApiLock());
  if (RefusedForAnotherThreadsBatch(GetDriver(), "VdxCountOnly")) return VDX_DRIVERBUSY;
  return WithPipeline([](VdxScanPipeline& pipeline) { return pipeline.ScanCountOnly(nullptr, nullptr); });
}

extern "C" int __stdcall VdxCountOnlyStart(VdxScanPipeline::ReadCallback callback) {
  VdxOsprin* driver = GetDriver();
  if (driver && driver->IsStarted() && RefusedInsideTheCallback("VdxCountOnlyStart")) return VDX_DRIVERBUSY;
  if (RefusedForAnotherThreadsBatch(GetDriver(), "VdxCountOnlyStart")) return VDX_DRIVERBUSY;
  return WithPipeline([&](VdxScanPipeline&) {
    CountOnlyRecord* record = new (std::nothrow) CountOnlyRecord{callback};
    if (!record) return int(VDX_NOMEM);
    CVdxThread* thread =
        VdxCreateThread(&CountOnlyThread, record, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED, nullptr, true);
    if (!thread || !thread->GetHandle()) {
      delete thread;
      delete record;
      return int(VDX_NOMEM);
    }
    thread->Resume();
    return 0;
  });
}

extern "C" int __stdcall VdxReadPageEx(QELIMAGEINFO* record, void* progress) {
  (void)progress;  // kept by the application end; the driver does not call it
  VdxLogLine("VdxReadPageEx Start\n");
  int code = WithPipeline([&](VdxScanPipeline& pipeline) {
    // A record that cannot take the page is refused before the page is taken: the page stays
    // for the next read.
    if (!record || (record->cbSize != QELIMAGEINFO_SIZE && record->cbSize != QELIMAGEINFO2_SIZE))
      return int(VDX_BADPARM);
    std::unique_ptr<CImage> image(new (std::nothrow) CImage);
    if (!image) return int(VDX_NOMEM);
    int result = pipeline.ReadPage(image.get());
    if (result != 0) return result;
    const uint32_t size = record->cbSize;
    // The page is the caller's from here on: the image calls, compression among them, take only
    // the caller's images.
    CImage* page = image.release();
    VdxAdoptImage(page);
    tagQELIMAGEINFO2* own = page;
    if (size == QELIMAGEINFO2_SIZE) {
      auto* wide = reinterpret_cast<QELIMAGEINFO2*>(record);
      VDXOPTIONS options = {20, wide->nFileType, wide->nCompType, 0, wide->nJpegQuality};
      QELIMAGEINFO description;
      std::memcpy(&description, own, sizeof description);
      VdxCompImage(&description, &options);  // a page that cannot be compressed stays as it is
    }
    std::memcpy(record, own, size < sizeof(*own) ? size : sizeof(*own));
    record->cbSize = size;
    return 0;
  });
  if (code) VdxLogLine("VdxReadPageEx Error %d\n", code);
  else VdxLogLine("VdxReadPageEx End\n");
  return code;
}

static int ReadPageUntraced(QELIMAGEINFO* record) {
  VdxLogLine("VdxReadPage Start\n");
  int code = VdxReadPageEx(record, nullptr);
  VdxLogLine("VdxReadPage End( %d )\n", code);
  return code;
}

extern "C" int __stdcall VdxReadPageStart(QELIMAGEINFO* record, VdxScanPipeline::ReadCallback callback) {
  return WithPipeline([&](VdxScanPipeline& pipeline) { return pipeline.ReadPageStart(record, callback); });
}

static int ReadBufferUntraced(void* buffer, uint32_t* length) {
  VdxOsprin* driver = GetDriver();
  // Raw page data is not served from inside the per-document callback: the reader waiting for
  // that document holds the pipeline's read lock.
  if (driver && driver->IsStarted() && RefusedInsideTheCallback("VdxReadBuffer")) return VDX_DRIVERBUSY;
  return WithPipeline([&](VdxScanPipeline& pipeline) {
    int result = pipeline.ReadBuffer(buffer, length);
    if (length) VdxLogLine("VdxReadBuffer %u\n", *length);
    return result;
  });
}

static int GetFinalPageInformationUntraced(int32_t id, void* record) {
  // From inside the per-document callback: the values of the document being offered, without
  // the API lock (the reader waiting for that document holds it).
  if (CallBackHandler* handler = VdxRoutedCallbackHandler()) {
    VdxOsprin* driver = GetDriver();
    const int code = driver && driver->IsStarted() ? handler->GetPageValue(id, record) : int(VDX_NOTSELECTED);
    if (code != 0) VdxSetLastError(code);
    return code;
  }
  std::lock_guard<std::recursive_mutex> api(GetApiLock());
  return WithPipeline([&](VdxScanPipeline& pipeline) {
    int32_t code = 0;
    if (pipeline.GetFinalPageInformation(id, record, &code)) return 0;
    return int(code ? code : VDX_UNKNOWN);
  });
}

static int GetStatusUntraced(void) {
  VdxOsprin* driver = GetDriver();
  if (!driver || !driver->IsStarted()) {
    VdxSetLastError(VDX_NOTSELECTED);
    return VDX_NOTSELECTED;
  }
  return VdxParGet(VDXP_SCANNER_STATUS, nullptr);
}

static int StopScanUntraced(void) {
  // No API lock: a batch scanned whole inside VdxScan or VdxCountOnly holds it until its end.
  return VdxGuard([] {
    VdxOsprin* driver = GetDriver();
    if (!driver || !driver->IsStarted()) throw int(VDX_NOTSELECTED);
    int code;
    {
      std::lock_guard<std::mutex> session(g_sessionLock);
      code = SessionFor(driver).pipeline.StopScan();
    }
    if (code != 0) VdxSetLastError(code);
    return code;
  });
}

static int AbortScanUntraced(void) {
  return WithPipeline([](VdxScanPipeline& pipeline) { return pipeline.AbortScan(); });
}

extern "C" int __stdcall VdxFlashScannedImage(void) {
  VdxOsprin* driver = GetDriver();
  if (!driver || !driver->IsStarted()) return VDX_NOTSELECTED;
  // From inside the per-document callback nothing is discarded: the pipeline runs the callback.
  if (OnCallbackThread()) return 0;
  std::lock_guard<std::recursive_mutex> api(GetApiLock());
  return WithPipeline([](VdxScanPipeline& pipeline) { return pipeline.FlashScannedImage(); });
}

// The traced exports: the call with its arguments, what came back, then the result.
extern "C" int __stdcall VdxStartScan(const char* name, int32_t a, int32_t b) {
  VdxTraceCall trace;
  trace->StartScan(reinterpret_cast<intptr_t>(name), a, b);
  return trace.Status(StartScanUntraced(name, a, b));
}

extern "C" int __stdcall VdxScan(const char* name) {
  VdxTraceCall trace;
  trace->Scan(reinterpret_cast<intptr_t>(name));
  return trace.Status(ScanUntraced(name));
}

extern "C" int __stdcall VdxScanOnePage(const char* name) {
  VdxTraceCall trace;
  trace->ScanOnePage(reinterpret_cast<intptr_t>(name));
  return trace.Status(ScanOnePageUntraced(name));
}

extern "C" int __stdcall VdxCountOnly(void) {
  VdxTraceCall trace;
  trace->CountOnly();
  return trace.Status(CountOnlyUntraced());
}

extern "C" int __stdcall VdxReadPage(QELIMAGEINFO* record) {
  VdxTraceCall trace;
  trace->ReadPage(record);
  int code = ReadPageUntraced(record);
  if (code == 0) trace->DumpImageInfo(record);
  return trace.Status(code);
}

extern "C" int __stdcall VdxReadBuffer(void* buffer, uint32_t* length) {
  VdxTraceCall trace;
  trace->ReadBuffer(reinterpret_cast<intptr_t>(buffer), reinterpret_cast<intptr_t>(length));
  int code = ReadBufferUntraced(buffer, length);
  if (buffer && length) trace->DumpHex(buffer, int(*length > 0x7FFFFFFFu ? 0x7FFFFFFFu : *length));
  return trace.Status(code);
}

extern "C" int __stdcall VdxGetFinalPageInformation(int32_t id, void* record) {
  VdxTraceCall trace;
  trace->GetFinalPageInformation(id, reinterpret_cast<intptr_t>(record));
  return trace.Status(GetFinalPageInformationUntraced(id, record));
}

extern "C" int __stdcall VdxGetStatus(void) {
  VdxTraceCall trace;
  trace->GetStatus();
  return trace.Status(GetStatusUntraced());
}

extern "C" int __stdcall VdxStopScan(void) {
  VdxTraceCall trace;
  trace->StopScan();
  return trace.Status(StopScanUntraced());
}

extern "C" int __stdcall VdxAbortScan(void) {
  VdxTraceCall trace;
  trace->AbortScan();
  return trace.Status(AbortScanUntraced());
}
