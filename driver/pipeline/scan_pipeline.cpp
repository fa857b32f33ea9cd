#include "scan_pipeline.h"

#include <cstring>
#include <memory>
#include <new>

#include "app_proc.h"
#include "file_save_proc.h"
#include "fix_page_proc.h"
#include "image.h"
#include "vdx_image.h"
#include "call_back_handler.h"
#include "osprin_stages.h"
#include "vdx_driver.h"
#include "vdx_exports.h"
#include "vdx_log.h"
#include "vdx_status_codes.h"
#include "vdx_thread.h"
#include "vs_tarn.h"

namespace {

enum Stage { kScan, kFixPage, kDuplex, kFilter, kAssurance, kFileSave, kStages };
static_assert(kStages == VdxScanPipeline::kStageCount, "one name and time per stage");

const char* const kStageNames[kStages] = {"ScanProc", "VdxOsprin::ScanFixPageProc", "VdxOsprin::ScanDuplexControlProc",
                                          "FilterImageProc", "VdxOsprin::ScanAssuranceProc", "FileSaveProc"};

// The calling thread's processor time (kernel and user), in 100 ns.
int64_t ThreadTicks() {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
  auto ticks = [](const FILETIME& t) { return int64_t((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime); };
  return ticks(kernel) + ticks(user);
}

// Puts the threads on one processor, the caller's when the process may use it: true when they
// share one (also when the process has only one), false when they keep every processor.
bool ShareOneProcessor(CVdxThread* const* threads, int count) {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return false;
  if ((process & (process - 1)) == 0) return true;
  const DWORD number = GetCurrentProcessorNumber();
  DWORD_PTR mask = number < sizeof(DWORD_PTR) * 8 ? DWORD_PTR(1) << number : 0;
  if (!(mask & process)) mask = process & (~process + 1);
  for (int t = 0; t < count; ++t) {
    if (SetThreadAffinityMask(threads[t]->GetHandle(), mask)) continue;
    for (int k = 0; k < t; ++k) SetThreadAffinityMask(threads[k]->GetHandle(), process);
    return false;
  }
  return true;
}

struct StageRecord {
  VdxScanPipeline* pipeline;
  int stage;
};

DWORD StageThread(void* argument) {
  std::unique_ptr<StageRecord> record(static_cast<StageRecord*>(argument));
  record->pipeline->RunStage(record->stage);
  return 0;
}

void SleepWait(DWORD ms) { Sleep(ms); }

// The longest wait for the stage threads to end: 100 ms steps.
const int kStageWaitSteps = 600;

}  // namespace

VdxScanPipeline::VdxScanPipeline(VdxDriver* driver) : m_driver(driver) {
  if (!m_scanQueue.Create(VDX_QUEUE_SCAN) || !m_assemblyQueue.Create(VDX_QUEUE_ASSEMBLY) ||
      !m_duplexQueue.Create(VDX_QUEUE_DUPLEX) || !m_filterQueue.Create(VDX_QUEUE_FILTER) ||
      !m_assuranceQueue.Create(VDX_QUEUE_ASSURANCE) || !m_saveQueue.Create(VDX_QUEUE_SAVE))
    throw int(VDX_NOMEM);
  if (m_driver) m_driver->SetFinalPageSource(this, nullptr);
}

VdxScanPipeline::~VdxScanPipeline() {
  if (m_driver) m_driver->SetFinalPageSource(nullptr, this);
  WaitForReadRequests(60000);
  if (m_running.load() > 0) {
    m_aborted = true;
    EnsureApplicationEnd();
    FlashScannedImage();
  }
}

const char* VdxScanPipeline::StageName(int stage) {
  return stage >= 0 && stage < kStages ? kStageNames[stage] : "";
}

double VdxScanPipeline::GetStageSeconds(int stage) const {
  return stage >= 0 && stage < kStages ? double(m_stageTicks[stage].load()) * 1e-7 : 0.0;
}

double VdxScanPipeline::GetStageLayerSeconds(int stage) const {
  return stage >= 0 && stage < kStages ? m_stageLayerSeconds[stage].load() : 0.0;
}

long VdxScanPipeline::GetStageLayerEntries(int stage) const {
  return stage >= 0 && stage < kStages ? m_stageLayerEntries[stage].load() : 0;
}

void VdxScanPipeline::RunStage(int stage) {
  const char* const* kNames = kStageNames;
  m_stageTicks[stage] = 0;
  m_stageLayerSeconds[stage] = 0;
  m_stageLayerEntries[stage] = 0;
  const double layer0 = CVSTarn::ThreadLayerSeconds();
  const long entries0 = CVSTarn::ThreadLayerEntries();
  VdxLogLine("%s Start\n", kNames[stage]);
  try {
    switch (stage) {
      case kScan:
        if (m_source) {
          m_source->ScanProc(*this);
        } else {  // nothing to scan: an empty batch
          m_scanQueue.Put(new CVdxMessageStart, INFINITE);
          m_scanQueue.Put(new CVdxMessageEnd, INFINITE);
        }
        break;
      case kFixPage: {
        CTarnFixPageProc proc(m_driver, &m_scanQueue, &m_assemblyQueue);
        proc.SetAbortFlag(&m_aborted);
        proc.ProcLoop();
        break;
      }
      case kDuplex: {
        COsprinDuplexContorlProc proc(m_driver, &m_assemblyQueue, &m_duplexQueue);
        proc.SetAbortFlag(&m_aborted);
        proc.ProcLoop();
        break;
      }
      case kFilter: {
        std::unique_ptr<CVdxMessageProc> proc(VdxMakeFilterStage(m_driver, &m_duplexQueue, &m_filterQueue));
        proc->SetAbortFlag(&m_aborted);
        proc->ProcLoop();
        break;
      }
      case kAssurance: {
        COsprinAssuranceProc proc(m_driver, &m_filterQueue, &m_assuranceQueue);
        proc.SetAbortFlag(&m_aborted);
        proc.ProcLoop();
        break;
      }
      case kFileSave: {
        CFileSaveProc proc(m_driver, &m_assuranceQueue, &m_saveQueue);
        proc.SetAbortFlag(&m_aborted);
        proc.ProcLoop();
        break;
      }
    }
  } catch (...) {
    // A stage that could not even be made: the batch still ends for those behind it.
    CVdxMessageQueue* out = stage == kFixPage ? &m_assemblyQueue : stage == kDuplex ? &m_duplexQueue
                            : stage == kFilter ? &m_filterQueue : stage == kAssurance ? &m_assuranceQueue
                            : &m_saveQueue;
    if (stage == kScan) out = &m_scanQueue;  // the scan thread failed outside its own steps
    out->Put(new (std::nothrow) CVdxMessageError(VDX_NOMEM), INFINITE);
    out->Put(new (std::nothrow) CVdxMessageEnd, INFINITE);
  }
  VdxLogLine("%s End\n", kNames[stage]);
  m_stageTicks[stage] = ThreadTicks();
  m_stageLayerSeconds[stage] = CVSTarn::ThreadLayerSeconds() - layer0;
  m_stageLayerEntries[stage] = CVSTarn::ThreadLayerEntries() - entries0;
  ScanThreadEnd();
}

void VdxScanPipeline::ScanThreadEnd() {
  if (--m_running == 0) {
    m_batchActive = false;
    if (m_driver) m_driver->SetBatchRunning(false);
  }
}

void VdxScanPipeline::OnApplicationEnd() {
  m_scanning = false;
  // Every page is handed over and every stage has passed the end on: settings may change again.
  if (m_driver) m_driver->SetBatchRunning(false);
  WaitForStages(10, 30);
}

int VdxScanPipeline::ResetScan() {
  // A scan whose pages were never read still runs: it is drained and joined before its queues
  // are used again.
  if (m_running.load() > 0) EnsureApplicationEnd();
  const int result = FlashScannedImage();
  DeleteApplicationEnd();
  m_stopRequested = false;
  m_aborted = false;
  m_lastReadStatus = 0;
  return result;
}

CVdxMessageQueue* VdxScanPipeline::StartScan() {
  std::lock_guard<std::recursive_mutex> guard(m_apiLock);
  ResetScan();
  // Whatever an earlier scan left in the queues is not this scan's.
  for (CVdxMessageQueue* q : {&m_scanQueue, &m_assemblyQueue, &m_duplexQueue, &m_filterQueue, &m_assuranceQueue,
                              &m_saveQueue})
    q->DeleteAll();
  CVdxThread* threads[kStages] = {};
  for (int s = 0; s < kStages; ++s) {
    StageRecord* record = new (std::nothrow) StageRecord{this, s};
    if (record) {
      threads[s] = VdxCreateThread(&StageThread, record,
                                   s == kScan ? THREAD_PRIORITY_HIGHEST : THREAD_PRIORITY_NORMAL, 0,
                                   CREATE_SUSPENDED, nullptr, true);
    }
    if (!threads[s] || !threads[s]->GetHandle()) {
      delete threads[s];
      delete record;
      // The threads made so far never ran: they are dropped with their records.
      for (int k = 0; k < s; ++k) {
        TerminateThread(threads[k]->GetHandle(), 0);
        delete threads[k];
      }
      return nullptr;
    }
  }
  // The stages after the scan thread do a few microseconds of work a message and pass most
  // messages on through queues of one place, so they spend their time handing off. On one
  // processor a hand-off is a switch there; across processors each one wakes another processor,
  // which costs several times that. The scan thread, which runs the scanner layer, stays free.
  const bool shared = ShareOneProcessor(threads + kFixPage, kStages - kFixPage);
  for (CVdxMessageQueue* q : {&m_assemblyQueue, &m_duplexQueue, &m_filterQueue, &m_assuranceQueue})
    q->SetSharedProcessor(shared);
  m_running += kStages;
  m_scanning = true;
  m_batchActive = true;
  if (m_driver) m_driver->SetBatchRunning(true);
  for (int s = kStages - 1; s >= 0; --s) threads[s]->Resume();
  return &m_saveQueue;
}

int VdxScanPipeline::StopScan() {
  if (m_aborted) return 0;
  const int result = m_source ? m_source->StopBatch() : 0;
  m_stopRequested = true;
  return result;
}

int VdxScanPipeline::AbortScan() {
  // From inside the per-document callback: the reader that waits for this very document holds
  // the API lock, so the abort neither takes it nor drains; the assurance stage ends the batch.
  if (VdxGetCallbackThreadId() == GetCurrentThreadId()) {
    int result = 0;
    if (!m_aborted) {
      result = m_source ? m_source->AbortBatch() : 0;
      m_aborted = true;
    }
    if (CallBackHandler* handler = VdxRoutedCallbackHandler()) handler->Abort();
    return result;
  }
  std::lock_guard<std::recursive_mutex> guard(m_apiLock);
  int result = 0;
  if (!m_aborted) {
    result = m_source ? m_source->AbortBatch() : 0;
    m_aborted = true;
  }
  // Always drained and joined: a next scan must not meet this one's threads in its queues.
  if (m_running.load() > 0) EnsureApplicationEnd();
  FlashScannedImage();
  m_lastReadStatus = VDX_NOPAPER;
  return result;
}

bool VdxScanPipeline::WaitForStages(DWORD step, int steps) {
  for (int i = 0; m_running.load() > 0; ++i) {
    if (i >= steps) return false;
    (m_wait ? m_wait : SleepWait)(step);
  }
  return true;
}

int VdxScanPipeline::FlashScannedImage() {
  // From inside the per-document callback the pipeline is still running that callback: the
  // reader waiting for this document holds the lock, and draining would wait for this thread.
  if (VdxGetCallbackThreadId() == GetCurrentThreadId()) return 0;
  std::lock_guard<std::recursive_mutex> guard(m_apiLock);
  // A batch nobody has read yet is drained too: its pages are the ones to discard.
  if (!m_app && m_running.load() == 0 && !m_scanning.load()) return 0;
  CAppProc* app = EnsureApplicationEnd();
  if (!app->SawEnd()) app->ProcLoop();
  DeleteApplicationEnd();
  if (!WaitForStages(100, kStageWaitSteps)) VdxLogLine("FlashScannedImage: stage threads still running\n");
  return 0;
}

CAppProc* VdxScanPipeline::EnsureApplicationEnd() {
  if (!m_app) {
    std::unique_ptr<CAppProc> app(new CAppProc(m_driver, &m_saveQueue, this));
    std::lock_guard<std::mutex> guard(m_appLock);
    m_app = std::move(app);
  }
  return m_app.get();
}

void VdxScanPipeline::DeleteApplicationEnd() {
  std::unique_ptr<CAppProc> app;
  {
    std::lock_guard<std::mutex> guard(m_appLock);
    app = std::move(m_app);
  }
}

bool VdxScanPipeline::MayRead() const {
  return m_scanning.load() || (m_running.load() > 0 && (!m_app || m_app->GetStatus() == 0));
}

int VdxScanPipeline::ReadPage(CImage* image) {
  // Inside the per-document callback: a copy of the document being offered.
  if (CallBackHandler* handler = VdxRoutedCallbackHandler()) return handler->GetImage(image);
  std::lock_guard<std::recursive_mutex> guard(m_apiLock);
  if (!MayRead()) {
    VdxLogLine("Sequence error ?\n");
    return m_lastReadStatus.load() ? m_lastReadStatus.load() : int(VDX_NOPAPER);
  }
  int result;
  try {
    result = EnsureApplicationEnd()->GetImage(image);
  } catch (int code) {
    result = code;
  }
  if (result == VDX_SOFTWARE) {
    AbortScan();  // the application end is no longer in use here
    m_lastReadStatus = VDX_SOFTWARE;
    return result;
  }
  if (result == VDX_NOPAPER) {
    if (m_lastReadStatus.load()) return m_lastReadStatus.load();
    m_lastReadStatus = VDX_NOPAPER;
    return result;
  }
  if (result != 0) m_lastReadStatus = result;
  return result;
}

int VdxScanPipeline::ReadBuffer(void* destination, uint32_t* length) {
  std::lock_guard<std::recursive_mutex> guard(m_apiLock);
  if (!destination || !length || *length == 0) return 0;
  if (!MayRead()) {
    VdxLogLine("Sequence error ?\n");
    return m_lastReadStatus.load() ? m_lastReadStatus.load() : int(VDX_NOPAPER);
  }
  int result;
  try {
    result = EnsureApplicationEnd()->GetData(destination, length);
  } catch (int code) {
    result = code;
  }
  if (result == VDX_NOPAPER) {
    if (m_lastReadStatus.load()) return m_lastReadStatus.load();
    m_lastReadStatus = VDX_NOPAPER;
    return result;
  }
  if (result != 0 && result != VDX_ENDOFPAGE) m_lastReadStatus = result;
  return result;
}

int VdxScanPipeline::GetNextPage() {
  std::lock_guard<std::recursive_mutex> guard(m_apiLock);
  if (!m_scanning.load() && (m_running.load() == 0 || (m_app && m_app->GetStatus() != 0))) {
    VdxLogLine("Sequence error ?\n");
    return VDX_NOPAPER;
  }
  try {
    return EnsureApplicationEnd()->GetNextPage();
  } catch (int code) {
    return code;
  }
}

int VdxScanPipeline::GetFinalPageInformation(int32_t id, void* destination, int32_t* code) {
  std::lock_guard<std::mutex> guard(m_appLock);
  if (!m_app) {
    VdxLogLine("VDX_UNKNOWN  NULL == m_procRead\n");
    if (code) *code = VDX_UNKNOWN;
    return 0;
  }
  return m_app->GetFinalPageInformation(id, destination, code);
}

int VdxScanPipeline::GetFinalPageValue(int32_t id, int32_t* number, std::string* text) {
  std::lock_guard<std::mutex> guard(m_appLock);
  return m_app ? m_app->GetFinalPageValue(id, number, text) : 0;
}

// ---------------------------------------------------------------------------------------------
// Pages handed to the caller

int VdxScanPipeline::ReadPageRecord(QELIMAGEINFO* record) {
  // Checked before the page is taken: a record that cannot hold it leaves it for the next read.
  if (!record || (record->cbSize != QELIMAGEINFO_SIZE && record->cbSize != QELIMAGEINFO2_SIZE)) return VDX_BADPARM;
  std::unique_ptr<CImage> image(new (std::nothrow) CImage);
  if (!image) return VDX_NOMEM;
  const int result = ReadPage(image.get());
  if (result != 0) return result;
  const uint32_t size = record->cbSize;
  CImage* page = image.release();
  VdxAdoptImage(page);
  tagQELIMAGEINFO2* own = page;
  // A wide record that names a file format gets the page encoded in it, as VdxReadPageEx does.
  if (size == QELIMAGEINFO2_SIZE) {
    auto* wide = reinterpret_cast<QELIMAGEINFO2*>(record);
    if (wide->nFileType != 0 || wide->nCompType != 0) {
      VDXOPTIONS options = {20, wide->nFileType, wide->nCompType, 0, wide->nJpegQuality};
      QELIMAGEINFO description;
      std::memcpy(&description, own, sizeof description);
      VdxCompImage(&description, &options);  // a page that cannot be encoded stays as it is
      std::memcpy(record, own, sizeof(QELIMAGEINFO2) < sizeof(*own) ? sizeof(QELIMAGEINFO2) : sizeof(*own));
      record->cbSize = size;
      return 0;
    }
  }
  std::memcpy(record, own, sizeof(QELIMAGEINFO));
  record->cbSize = size;
  return 0;
}

// One VdxReadPageStart call, owned by its thread from creation until it has called back.
struct VdxReadPageRequest {
  VdxScanPipeline* pipeline;  // of the driver at the time of the call
  QELIMAGEINFO* record;
  VdxScanPipeline::ReadCallback callback;
  VdxReadPageRequest* previous = nullptr;  // while it is still pending
  VdxReadPageRequest* next = nullptr;
  HANDLE wait = nullptr;  // set when the previous request has finished
};

namespace {

DWORD ReadRequestThread(void* argument) {
  auto* request = static_cast<VdxReadPageRequest*>(argument);
  request->pipeline->RunReadRequest(request);
  return 0;
}

}  // namespace

int VdxScanPipeline::ReadPageStart(QELIMAGEINFO* record, ReadCallback callback) {
  VdxReadPageRequest* request = new (std::nothrow) VdxReadPageRequest{this, record, callback};
  if (!request) return VDX_NOMEM;
  CVdxThread* thread =
      VdxCreateThread(&ReadRequestThread, request, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED, nullptr, true);
  if (!thread || !thread->GetHandle()) {
    delete thread;
    delete request;
    return VDX_NOMEM;
  }
  {
    std::lock_guard<std::mutex> guard(m_chainLock);
    if (m_tail) {
      request->wait = CreateEventA(nullptr, FALSE, FALSE, nullptr);
      request->previous = m_tail;
      m_tail->next = request;
    }
    m_tail = request;
  }
  ++m_pendingReads;
  thread->Resume();
  return 0;
}

void VdxScanPipeline::RunReadRequest(VdxReadPageRequest* request) {
  if (request->wait) WaitForSingleObject(request->wait, INFINITE);  // the previous one always finishes
  const int result = ReadPageRecord(request->record);
  int32_t counter = 0, code = 0;
  if (!GetFinalPageInformation(VDXP_PAGE_NUMBER, &counter, &code)) counter = 0;
  if (request->callback) {
    VdxEnterCallbackLock();
    try {
      request->callback(CBR_DOC_READ, counter, VdxExportCode(result));
    } catch (...) {
    }
    VdxLeaveCallbackLock();
  }
  {
    std::lock_guard<std::mutex> guard(m_chainLock);
    if (request->next) {
      request->next->previous = nullptr;
      SetEvent(request->next->wait);
    }
    if (m_tail == request) m_tail = nullptr;
  }
  if (request->wait) CloseHandle(request->wait);
  delete request;
  --m_pendingReads;
}

bool VdxScanPipeline::WaitForReadRequests(DWORD timeoutMs) {
  const DWORD step = 10;
  for (DWORD waited = 0; m_pendingReads.load() > 0; waited += step) {
    if (waited >= timeoutMs) return false;
    (m_wait ? m_wait : SleepWait)(step);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Scans run whole inside one call

namespace {

void Callback(VdxScanPipeline::ReadCallback callback, uint32_t reason, int32_t value, int32_t status) {
  if (!callback) return;
  VdxEnterCallbackLock();
  try {
    callback(reason, value, VdxExportCode(status));
  } catch (...) {
  }
  VdxLeaveCallbackLock();
}

}  // namespace

int VdxScanPipeline::ScanCountOnly(int32_t* count, ReadCallback callback) {
  std::lock_guard<std::recursive_mutex> guard(m_apiLock);
  if (!m_driver || !m_driver->IsValid()) return VDX_BADPARM;
  m_driver->SaveValue(0);
  int result = 0;
  int32_t pages = 0;
  try {
    m_driver->SetAllDefault(0);
    const int32_t values[][2] = {{184, 1}, {3, 0}, {183, 0}, {22, 4}, {6, 200}, {1, 100}, {2, 100}, {172, 0}};
    for (const auto& v : values) m_driver->ParSet(v[0], v[1]);
    Callback(callback, CBR_SCAN_START, 0, 0);
    if (!StartScan()) {
      VdxLogLine("VDX_UNKNOWN VdxDriver::ScanCountOnly");
      result = VDX_UNKNOWN;
    } else {
      CImage scratch;
      int read;
      while ((read = ReadPage(&scratch)) == 0) {
        scratch.Clear();
        // Documents are counted, not pages: a back side or a further front window is the same document.
        const int32_t window = m_app ? m_app->GetCurrentWindow() : 1;
        if (window < 0 || window > 1) continue;
        Callback(callback, CBR_DOC_READ, ++pages, 0);
      }
      result = read == VDX_NOPAPER ? 0 : read;
    }
  } catch (int code) {
    result = code;
  }
  if (count) *count = pages;
  // Restored in every case, so that the value stacks stay balanced.
  try {
    m_driver->RestoreValue(0);
  } catch (...) {
  }
  Callback(callback, CBR_SCAN_COMPLETE, pages, result);
  return result;
}

int VdxScanPipeline::ScanOneImage(CImage* image) {
  std::lock_guard<std::recursive_mutex> guard(m_apiLock);
  if (!m_driver) return VDX_BADPARM;
  const char* members[3] = {"wMaximumDocuments", "lFeeder", "bDuplex"};
  const int32_t wanted[3] = {1, 0, 0};
  int32_t saved[3];
  VdxTagBaseC* tags[3];
  for (int i = 0; i < 3; ++i) {
    tags[i] = m_driver->FindTagByMemberName(members[i]);
    saved[i] = tags[i] ? int32_t(tags[i]->GetLong(0)) : 0;
  }
  int result;
  try {
    for (int i = 0; i < 3; ++i)
      if (tags[i]) tags[i]->SetRawLong(wanted[i], 0);
    if (!m_driver->IsValid()) {
      result = VDX_BADPARM;
    } else if (!StartScan()) {
      VdxLogLine("VDX_UNKNOWN VdxDriver::ScanOneImage");
      result = VDX_UNKNOWN;
    } else {
      result = ReadPage(image);
      // The batch of one document ends by itself: settings may change once the call returns.
      if (!WaitForStages(10, kStageWaitSteps * 10)) VdxLogLine("ScanOneImage: stage threads still running\n");
      // Its end is taken too, so that the scan no longer counts as holding documents.
      if (result == 0 && m_app && !m_app->SawEnd()) m_app->ProcLoop();
    }
  } catch (int code) {
    result = code;
  }
  for (int i = 0; i < 3; ++i)
    if (tags[i]) tags[i]->SetRawLong(saved[i], 0);
  return result;
}
