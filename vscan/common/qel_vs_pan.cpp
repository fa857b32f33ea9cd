/*
 * Stores the driver's windows and scan mode pages as they arrive, changes them for the device and
 * passes the changed form on. For both, copy 0 in m_setting is what was asked for and copy 1 what
 * the device gets. A scan runs on up to three threads joined by queues: device to m_qScanImage,
 * then m_qExtractedImage, then m_qEditedImage, which feeds the driver process. Errors, page
 * results and batch marks travel in the same queues as the image pieces, so their order matters.
 * The threads share this object's members, so StopPipeline must join them before the queues are
 * reused or the driver process is replaced.
 */
#include "qel_vs_pan.h"

#include <cstdlib>

#include <cstdio>

#include "device_commands.h"
#include "qel_reg_util.h"
#include "qel_semaphore.h"
#include "qel_trace.h"

namespace vsl {

// The edition is recognised by its address, so a copy of kEditionOsprin would not count as the
// older one. The event is manual-reset and starts unsignalled: once set it stays set until
// StopPipeline resets it. If its creation fails, the handle stays null and the code that uses it
// checks for that.
CQelVSPan::CQelVSPan(const QelEdition& edition) : CQelVS(edition), m_setting(edition) {
  m_setting.separatePagesPerSide = true;
  CQelImageRaster::UseOlderEdition(&edition == &kEditionOsprin);
  m_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

// The order matters: the threads use the queues, the settings and the event, so they are joined
// before the driver process goes and the event is closed.
CQelVSPan::~CQelVSPan() {
  StopPipeline();
  m_driverProcess.reset();
  if (m_stopEvent) CloseHandle(m_stopEvent);
}

bool CQelVSPan::Terminate() {
  StopPipeline();
  return true;
}

// Fills the driver's sense, not the scanner's, because the refusal comes from this layer and the
// device knows nothing of it.
int CQelVSPan::OwnSense(uint8_t key, uint8_t asc, uint8_t ascq) {
  m_driverSense.SetSense(key, asc, ascq);
  return QEL_CHECK_CONDITION;
}

// ---- Device state at registration ----

bool CQelVSPan::ReadInquiryEx() {
  const uint8_t n = InquiryExLength();
  const uint8_t cdb[6] = {devcmd::kOpInquiry, devcmd::kInquiryVitalData, devcmd::kInquiryPageF0, 0x00, n, 0x00};
  // The answer is read into copy 1 and then duplicated to copy 0, so both start out equal. Fill
  // comes first because PassRead writes n bytes through the pointer.
  CQelInquiryExData& data = m_setting.inquiryEx[1];
  if (!data.Fill(n, 0)) return false;
  if (PassRead(cdb, data.GetPtr(), n) != 0) return false;
  return m_setting.inquiryEx[0].CopyFrom(data) && m_setting.inquiryEx[0].GetSize() != 0;
}

// Reads three pages of 20 bytes each into copy 1 and duplicates them to copy 0. It gives up at the
// first failure, so earlier pages may already be filled when it returns false.
bool CQelVSPan::ReadScanModePages() {
  struct Page {
    uint8_t code;
    std::vector<CQelDefineScanModeData>* copies;
  } pages[] = {{devcmd::kScanModePage32, &m_setting.scanMode32},
               {devcmd::kScanModePage36, &m_setting.scanMode36},
               {devcmd::kScanModePage30, &m_setting.scanMode30}};
  for (const Page& p : pages) {
    const uint8_t cdb[6] = {devcmd::kOpGetScanMode, 0x00, p.code, 0x00, 20, 0x00};
    CQelDefineScanModeData& changed = (*p.copies)[1];
    if (!changed.Fill(20, 0)) return false;
    if (PassRead(cdb, changed.GetPtr(), 20) != 0) return false;
    if (!(*p.copies)[0].CopyFrom(changed) || (*p.copies)[0].GetSize() == 0) return false;
  }
  return true;
}

bool CQelVSPan::ReadDeviceState() {
  if (!ReadInquiryEx()) return false;
  if (ReadScanModePages()) return true;
  // A power-on or reset condition may be reported once in place of the first answer, so that case
  // alone earns a second try, which starts again with the first page. Any other failure ends the
  // registration.
  if (!ScannerSense().IsPowerOnReset()) return false;
  return ReadScanModePages();
}

// ---- Kept pages and windows ----

int CQelVSPan::ModeSelect(const uint8_t* cdb, void* data, uint32_t length) {
  if (!data || length == 0 || !m_setting.modeSelect.SetData(data, length)) return QEL_INVALID;
  return PassWrite(cdb, data, length);
}

int CQelVSPan::Inquiry(const uint8_t* cdb, void* data, uint32_t length) {
  int r = PassRead(cdb, data, length);
  if (r != 0) return r;
  const bool evpd = cdb[1] & 0x01;
  // Both copies get the same answer, since an inquiry has no changed form. Vital product pages
  // (EVPD bit set) and the standard data are kept apart.
  for (int i = 0; i < 2; ++i) {
    bool kept = evpd ? m_setting.inquiryEx[i].SetData(data, length) : m_setting.inquiry[i].SetData(data, length);
    if (!kept) return QEL_INVALID;
  }
  return 0;
}

// The width is raised to the maximum even when the driver asked for less: with a maximum of 10200,
// a window of 5100 goes out as 10200. A wider request is refused, not cut.
bool CQelVSPan::ChangeSetWindow(CQelWindowData& window) {
  const int64_t maxWidth = m_setting.GetMaxWidth(1);
  if (static_cast<int64_t>(window.GetValue(WindowData::Width)) > maxWidth) {
    QelTrace("ChangeSetWindow(CQelWindowData &setWindow) error : MaxWindowSize < SetWindow.Width");
    return false;
  }
  return window.SetValue(WindowData::Width, static_cast<uint32_t>(maxWidth)) && window.SetComposition(8);
}

int CQelVSPan::SetWindow(const uint8_t* cdb, void* data, uint32_t length) {
  if (!data || length == 0) return QEL_INVALID;
  CQelWindowData window(*m_edition);
  if (!window.SetData(data, length)) return QEL_INVALID;
  const uint32_t id = window.GetValue(WindowData::WindowIdentifier);
  // Windows 2 and 3 (and 4 where the edition knows it) are kept only.
  const uint32_t lastKept = m_edition->hasWindow4 ? 4 : 3;
  // Identifier 2 lands in slot 0 of copy 2, 3 in slot 1 and, where the edition has it, 4 in slot
  // 2. The device is not told about them.
  if (id >= 2 && id <= lastKept) {
    return m_setting.Window(2, id - 2).CopyFrom(window) ? 0 : QEL_INVALID;
  }
  // Identifier 0 fills slots 0 and 2, the others reaching this point fill slot 1. This copy must
  // be taken before ChangeSetWindow, which alters the window in place.
  bool kept = id == 0 ? m_setting.Window(0, 0).CopyFrom(window) && m_setting.Window(0, 2).CopyFrom(window)
                      : m_setting.Window(0, 1).CopyFrom(window);
  if (!kept || !ChangeSetWindow(window)) return QEL_INVALID;
  kept = id == 0 ? m_setting.Window(1, 0).CopyFrom(window) && m_setting.Window(1, 2).CopyFrom(window)
                 : m_setting.Window(1, 1).CopyFrom(window);
  if (!kept) return QEL_INVALID;
  return PassWrite(cdb, window.GetPtr(), static_cast<uint32_t>(window.GetSize()));
}

// A page with ParametersSavable set goes to copy 2 and stops there. Otherwise the steps run
// strictly in turn: keep the request in copy 0, let `change` alter the page in place, keep the
// result in copy 1, send it. Swapping the first two would lose what the driver asked for.
int CQelVSPan::KeepAndChangePage(const uint8_t* cdb, CQelDefineScanModeData& page,
                                 std::vector<CQelDefineScanModeData>& copies,
                                 bool (CQelVSPan::*change)(CQelDefineScanModeData&)) {
  if (page.Get(ParametersSavable)) return copies[2].CopyFrom(page) ? 0 : QEL_INVALID;
  if (!copies[0].CopyFrom(page) || !(this->*change)(page) || !copies[1].CopyFrom(page)) return QEL_INVALID;
  return PassWrite(cdb, page.GetPtr(), static_cast<uint32_t>(page.GetSize()));
}

int CQelVSPan::DefineScanMode32(const uint8_t* cdb, CQelDefineScanModeData& page) {
  return KeepAndChangePage(cdb, page, m_setting.scanMode32, &CQelVSPan::ChangeScanMode32);
}

int CQelVSPan::DefineScanMode36(const uint8_t* cdb, CQelDefineScanModeData& page) {
  return KeepAndChangePage(cdb, page, m_setting.scanMode36, &CQelVSPan::ChangeScanMode36);
}

// This page is kept as the driver's request and success is reported without a device command.
int CQelVSPan::DefineScanMode30(const uint8_t*, CQelDefineScanModeData& page) {
  return m_setting.scanMode30[0].CopyFrom(page) ? 0 : QEL_INVALID;
}

bool CQelVSPan::ChangeScanMode30(CQelDefineScanModeData& page) { return page.Set(Resampling, 0); }

int CQelVSPan::SendGamma(const uint8_t* cdb, void* data, uint32_t length) {
  if (!cdb) return QEL_INVALID;
  // The low six bits select the kind and bit 6 the second table: 0x42 gives kind 2, second 1. The
  // table stays in the settings and is not sent to the device; a kind without a table is still
  // answered with 0.
  const unsigned kind = cdb[4] & 0x3F;
  const unsigned second = (cdb[4] & 0x40) ? 1 : 0;
  CQelSendData* table = m_setting.Gamma(kind, second);  // kind 17 has a single table
  if (table && data && length) table->SetData(data, length);
  return 0;
}

int CQelVSPan::Read8C(const uint8_t* cdb, void* data, uint32_t length) {
  int r = PassRead(cdb, data, length);
  if (r != 0) return r;
  // The head distance is the first value of the service page (qualifier 0). The user settings
  // (qualifier 1), which the driver reads for the maximum document length, hold other values
  // there: kept as the head distance they would shift the sides against each other.
  if (!cdb || ((cdb[4] << 8) | cdb[5]) != devcmd::kServicePage) return 0;
  return m_setting.headDistanceData.SetData(data, length) ? 0 : QEL_INVALID;
}

// ---- Commands answered by the driver process ----
// Before the first SCAN there is no driver process: the commands that need one are refused as
// out of sequence.

int CQelVSPan::Rescan(const uint8_t*, void* data, uint32_t length) {
  if (!data || length == 0) return QEL_INVALID;
  const uint8_t kind = *static_cast<const uint8_t*>(data);
  // Kinds 0 and 2 are stored as the current side directly; every other kind counts as 1 and also
  // needs a ScanSide from 1 to 3 in the driver's own page 32. An empty page gives 0 and is
  // refused. The side is stored before these checks, so it changes even when the command is
  // refused.
  if (kind == 0 || kind == 2) {
    m_setting.currentSide = kind;
  } else {
    m_setting.currentSide = 1;
    const uint32_t side = m_setting.scanMode32[0].GetSize() ? m_setting.scanMode32[0].Get(ScanSide) : 0;
    if (side < 1 || side > 3) return OwnSense(5, 0x2C, 0x00);
  }
  if (!m_driverProcess) return OwnSense(5, 0x2C, 0x00);
  return m_driverProcess->Rescan(data, length);
}

int CQelVSPan::Discard(const uint8_t*, void* data, uint32_t length) {
  if (!m_driverProcess) return OwnSense(5, 0x2C, 0x00);
  return m_driverProcess->Discard(data, length);
}

int CQelVSPan::ReadImage(const uint8_t*, void* data, uint32_t length) {
  if (!m_driverProcess) return OwnSense(5, 0x2C, 0x00);
  return m_driverProcess->ReadImage(data, length);
}

int CQelVSPan::ReadAutoSizeResult(const uint8_t*, void* data, uint32_t length) {
  if (!m_driverProcess) return OwnSense(5, 0x2C, 0x00);
  return m_driverProcess->ReadAutoSize(data, length);
}

int CQelVSPan::ReadMarginResult(const uint8_t*, void* data, uint32_t length) {
  if (!m_driverProcess) return OwnSense(5, 0x2C, 0x00);
  return m_driverProcess->ReadMargin(data, length);
}

int CQelVSPan::UnloadObject(const uint8_t* cdb, uint32_t n) {
  // The scan thread polls this flag in ReadImageProcess and answers it with an ABORT message. It
  // is raised before the device command and lowered after it, so it holds just while the unload is
  // under way; it is atomic because two threads use it.
  m_unload = true;
  if (m_driverProcess) m_driverProcess->Abort();
  int r = PassNone(cdb, n);
  m_unload = false;
  return r;
}

int CQelVSPan::LoadObject(const uint8_t* cdb, uint32_t n) {
  if (m_driverProcess) {
    m_driverProcess->ClearDocumentError();
    // A completed side image still waiting means that the next load is already satisfied, so the
    // device is left alone.
    if (m_driverProcess->IsSideImageComplete()) return 0;
    if (!m_driverProcess->IsEnd()) {
      int r = m_driverProcess->WaitForNextDocument();
      // Only the end of the batch lets the load go on to the device. Any other result of the wait
      // is returned through NotifyError.
      if (r != QEL_BATCH_END) return NotifyError(r);
    }
  }
  return PassNone(cdb, n);
}

// ---- Scan preparation and batch limits ----

int CQelVSPan::PrepareScan() {
  if (m_setting.inquiryEx[1].GetSize() == 0) {
    CQelInquiryCDB cdb;
    if (!cdb.LoadVitalProductTemplate()) return QEL_INVALID;
    if (FeatureInquiryLength() && !cdb.SetValue(InquiryCdb::AllocationLength, FeatureInquiryLength())) return QEL_INVALID;
    const uint32_t n = cdb.GetValue(InquiryCdb::AllocationLength);
    // The buffer gets at least one byte, so that there is something to point at even when the
    // template's length is 0.
    if (!m_setting.inquiryEx[1].Fill(n ? n : 1, 0)) return QEL_INVALID;
    int r = PassRead(cdb.Data(), m_setting.inquiryEx[1].GetPtr(), n);
    if (r != 0) return r;
  }
  if (m_setting.headDistanceData.GetSize() == 0) {
    CQelReadCDB cdb;
    if (!cdb.InitRead(devcmd::kTypeService, devcmd::kServicePage) || !m_setting.headDistanceData.Fill(128, 0))
      return QEL_INVALID;
    int r = PassRead(cdb.Data(), m_setting.headDistanceData.GetPtr(), 128);
    if (r != 0) return r;
  }
  return 0;
}

// Says how many pages may be under way at once. Only pages with at least 8 bits per pixel value, 3
// or more samples and a resolution above 300 are held back: 600 x 300 in colour gives 2, or 1 when
// ScanSide is 2. The rest get 100. For ScanSide 1 the values of side 1 are used.
unsigned CQelVSPan::GetPageSemaphoreCount() {
  const uint32_t s = m_setting.scanMode32[1].Get(ScanSide);
  const unsigned side = s == 1 ? 1 : 0;
  if (m_setting.GetBitsPerPixel(1, side) <= 7 || m_setting.GetSamplesPerPixel(1, side) <= 2) return 100;
  const uint32_t x = m_setting.GetXResolution(1, side), y = m_setting.GetYResolution(1, side);
  if ((x > y ? x : y) > 300) return s == 2 ? 1 : 2;
  return 100;
}

// Must be called once per page, because it advances the counter that BatchStart sets to 1. With a
// limit of 2, the first call compares 2 with 1 and moves on, the second finds 2 and ends the
// batch. A limit of 0 means no limit.
bool CQelVSPan::IsBatchEnd() {
  if (m_setting.IsSingleDocument() || m_setting.IsMaxLength()) return true;
  const uint32_t maxDoc = m_setting.GetMaxDoc();
  if (maxDoc == 0) return false;
  if (maxDoc == m_pageCounter) return true;
  ++m_pageCounter;
  return false;
}

}  // namespace vsl

namespace vsl {

// ---- The scan ----

namespace {

// The pointer must have been passed as a CQelVS*, as StartThreads does, since a void* only
// converts back to the type it came from. An exception leaving a thread function would end the
// whole process, so it is caught here.
DWORD __stdcall ScanImageEntry(void* p) {
  if (!p) return 0;
  CQelTraceLog::SetThreadTag("PALIM");
  try {
    static_cast<CQelVS*>(p)->ScanImageThread();
  } catch (...) {
    QelTrace("unKnown throw error");
  }
  CQelTraceLog::FreeThreadTag();
  return 0;
}

DWORD __stdcall ExtractImageEntry(void* p) {
  if (!p) return 0;
  CQelTraceLog::SetThreadTag("KELSAN");
  try {
    static_cast<CQelVS*>(p)->ExtractImageThread();
  } catch (...) {
    QelTrace("unKnown throw error");
  }
  CQelTraceLog::FreeThreadTag();
  return 0;
}

DWORD __stdcall EditImageEntry(void* p) {
  if (!p) return 0;
  CQelTraceLog::SetThreadTag("TARNOVIK");
  try {
    static_cast<CQelVS*>(p)->EditImageThread();
  } catch (...) {
    QelTrace("unKnown throw error");
  }
  CQelTraceLog::FreeThreadTag();
  return 0;
}

// Takes at most the number of messages counted at entry and does not wait, so it returns even if
// the queue is filled again meanwhile. Deleting a message also frees what it owns.
void Drain(CQelQueue& q) {
  CQelMsg* m = nullptr;
  for (size_t n = q.Count(); n > 0 && q.Pop(&m, 0); --n) delete m;
}

}  // namespace

// The zero timeout makes this a poll. A thread that has ended but whose handle is still open does
// not count as running.
bool CQelVSPan::IsScanRunning() const {
  for (HANDLE h : m_threads)
    if (h && WaitForSingleObject(h, 0) == WAIT_TIMEOUT) return true;
  return false;
}

// Must not be called from a pipeline thread, which would then wait for itself. The flag, the event
// and the cancelled queues come before the join because a thread may be waiting on the page
// semaphore or in a queue, and the join has no time limit.
void CQelVSPan::StopPipeline() {
  bool any = false;
  for (HANDLE h : m_threads) any = any || h;
  if (any) {
    m_stop = true;
    if (m_stopEvent) SetEvent(m_stopEvent);
    for (CQelMsgQueue* q : {&m_qScanImage, &m_qExtractedImage, &m_qEditedImage}) q->Cancel();
    for (HANDLE& h : m_threads) {
      if (!h) continue;
      WaitForSingleObject(h, INFINITE);
      CloseHandle(h);
      h = nullptr;
    }
    // The queues are opened again only after every thread has gone; earlier, a thread still
    // winding down could block in them once more.
    for (CQelMsgQueue* q : {&m_qScanImage, &m_qExtractedImage, &m_qEditedImage}) q->Resume();
    if (m_stopEvent) ResetEvent(m_stopEvent);
  }
  for (CQelMsgQueue* q : {&m_qExtractedImage, &m_qEditedImage, &m_qScanImage}) Drain(*q);
}

int CQelVSPan::CreateDriverProcess() {
  const QelDriverProcessForm& form = m_edition == &kEditionOsprin ? kDriverProcessOlder : kDriverProcessSkerin;
  CQelDriverProcess* process = new (std::nothrow)
      CQelDriverProcess(&m_qEditedImage, m_setting, m_driverSense, nullptr, form, LayerModuleTitle().c_str());
  if (!process) return QEL_NO_MEMORY;
  // The layer is handed over as a CQelVSBase* and cast back to exactly that type. With another
  // pointer type the void* could give a wrong address.
  process->SetNotify([](void* layer, int code) { static_cast<CQelVSBase*>(layer)->NotifyError(code); },
                     static_cast<CQelVSBase*>(this));
  m_driverProcess.reset(process);
  return 0;
}

int CQelVSPan::Scan(const uint8_t* cdb, void* data, uint32_t length) {
  // A batch still running is ended first: its threads and messages must not meet the new one.
  StopPipeline();
  int r = PrepareScan();
  if (r != 0) return r;
  if ((r = CreateDriverProcess()) != 0) return r;
  if ((r = SendScan(cdb, data, length)) != 0) return r;
  if (!data || length == 0 || !m_setting.scanData[0].SetData(data, length)) return QEL_NO_MEMORY;
  m_driverProcess->Abort();
  m_driverProcess->Reset();
  // The stored value is read as signed and its size is taken: 0xFFFFFFF0 is -16 and gives a margin
  // of 16, just as 16 does.
  const int32_t top = static_cast<int32_t>(m_setting.Window(1, 0).GetValue(WindowData::UpperLeftY));
  m_setting.extraTopMargin = top < 0 ? -top : top;
  for (CQelMsgQueue* q : {&m_qExtractedImage, &m_qEditedImage, &m_qScanImage}) Drain(*q);
  m_stop = false;
  if (!StartThreads()) {
    // The device is scanning already: the threads that did start are stopped again.
    StopPipeline();
    return QEL_INVALID;
  }
  return 0;
}

// Each thread has a fixed slot, and slot 1 stays null without an extract stage. A handle is stored
// before anything can fail after it, so that StopPipeline finds and joins the threads that did
// start.
bool CQelVSPan::StartThreads() {
  LPTHREAD_START_ROUTINE entries[3] = {ScanImageEntry, ExtractImageEntry, EditImageEntry};
  for (int i = 0; i < 3; ++i) {
    if (i == 1 && !HasExtractStage()) continue;
    m_threads[i] = CreateThread(nullptr, 0, entries[i], static_cast<CQelVS*>(this), 0, nullptr);
    if (!m_threads[i]) return false;
    if (i == 0 && !SetThreadPriority(m_threads[0], THREAD_PRIORITY_HIGHEST)) return false;
  }
  return true;
}

// Takes over the message in every case: the queue owns it on success, and it is deleted on
// failure. Null is accepted as a failure, so the result of a nothrow new can be passed straight
// in. The caller must not touch the message afterwards.
bool CQelVSPan::Push(CQelMsg* m) {
  if (!m) return false;
  if (m_qScanImage.Push(m, CQelQueue::kInfinite)) return true;
  delete m;
  return false;
}

// For callers without a return value; the exception travels up to ScanImageThread, which reports
// it as an error message.
void CQelVSPan::PushOrThrow(CQelMsg* m, const char* trace) {
  if (!Push(m)) {
    QelTrace("%s", trace);
    throw PipelineError();
  }
}

void CQelVSPan::ScanImageThread() {
  QelTrace("Palim Trace :ScanImageThread(PALIM) start");
  try {
    if (BatchStart() && ScanPages()) BatchEnd();
  } catch (...) {
    QelTrace("ScanImagethread error : throw unknown error");
    CQelErrorMsg* e = new (std::nothrow) CQelErrorMsg;
    if (e && e->sense.SetSense(7, 0x01, 0x00)) Push(e);
    else delete e;
  }
  // BATCH_DONE is sent whether the batch ended normally, returned false or threw, so that the
  // later stages learn that nothing more is coming.
  if (Push(new (std::nothrow) CQelMsg(QEL_MSG_BATCH_DONE))) QelTrace("Palim Trace :ScanImageThread(PALIM) end");
  else QelTrace("error :m_qScanImage.Push(new CQelMsg(QEL_MSG_BATCH_DONE))");
}

void CQelVSPan::ExtractImageThread() {
  QelTrace("ExtractImageThread(KELSAN) start");
  CQelExtractImageProcess process(&m_qScanImage, &m_qExtractedImage);
  process.Run();
  QelTrace("ExtractImageThread(KELSAN) End");
}

// Reads the extracted queue, so a model whose HasExtractStage returns false has to override this
// body: nothing would fill that queue.
void CQelVSPan::EditImageThread() {
  QelTrace("EditImageThread(TARNOVIK) start");
  CQelRelayImagesProcess process(&m_qExtractedImage, &m_qEditedImage);
  process.Run();
  QelTrace("EditImageThread(TARNOVIK) End");
}

bool CQelVSPan::BatchStart() {
  m_stop = false;
  m_pageCounter = 1;
  if (!Push(new (std::nothrow) CQelMsg(QEL_MSG_BATCH_START))) {
    QelTrace("error :m_qScanImage.Push(new CQelMsg(QEL_MSG_BATCH_START))");
    return false;
  }
  return true;
}

// Each page takes one count of the semaphore before it is read. With a count of 2, two pages start
// at once and the third waits until a count is given back.
bool CQelVSPan::ScanPages() {
  CQelSemaphore semaphore;
  const LONG count = static_cast<LONG>(GetPageSemaphoreCount());
  if (!semaphore.Create(count, count)) return false;
  for (;;) {
    QelTrace("ScanPage pre WaitForSingleObject(semaphore)");
    // When both handles are signalled the lower index wins, so a free semaphore hides the stop
    // event for that round; the m_stop checks after the page catch it.
    HANDLE waits[2] = {semaphore.Handle(), m_stopEvent};
    if (WaitForMultipleObjects(m_stopEvent ? 2 : 1, waits, FALSE, INFINITE) != WAIT_OBJECT_0) return false;
    QelTrace("ScanPage start(semaphore)");
    ReadImageProcess();
    // An error or an abort has already been queued here, so the page's results are not asked for
    // and the batch ends in the ordinary way.
    if (m_stop) return true;
    if (!NextInformation(true)) return false;
    if (m_stop) return true;  // a result read failed: its error is queued, the batch ends there
    if (!PageDone()) return false;
    if (IsBatchEnd()) return true;
    // The duplicate follows the page through the queue. It has a handle of its own because it can
    // outlive the local semaphore, which goes away when this loop returns.
    HANDLE duplicate = semaphore.Duplicate();
    if (!duplicate) {
      QelTrace("semaphore DuplicateHandle failed");
      return false;
    }
    if (!Push(new (std::nothrow) CQelSemaphoreMsg(duplicate))) return false;
  }
}

CQelImageRaster* CQelVSPan::CreateImageRasterObject() {
  const int64_t ppl = m_setting.GetPixelsPerLine(1, 0);
  // Rounds a line up to an even number of bytes. At 8 bits, 2551 pixels give (20408 + 15) / 8 =
  // 2552; 2550 pixels give 2551, which the mask below brings down to 2550.
  int64_t bytesPerLine = ((int64_t(m_setting.GetBitsPerPixel(1, 0)) * ppl) + 15) / 8;
  bytesPerLine &= ~int64_t(1);
  if (bytesPerLine <= 0 || bytesPerLine > MaxTransfer()) return nullptr;
  if (m_setting.IsBothSides()) bytesPerLine *= 2;
  const int64_t samples = m_setting.GetSamplesPerPixel(1, 0);
  QELIMAGEINFO info{};
  info.cbSize = sizeof info;
  info.lWidth = static_cast<int32_t>(ppl);
  info.lSync = static_cast<int32_t>(bytesPerLine);
  // The division comes first, so the height is ten times the whole lines of one transfer. With a
  // limit of 65536, 2550 bytes per line and 3 samples, 65536 / 7650 is 8, giving 80 lines.
  info.lHeight = static_cast<int32_t>(MaxTransfer() / (bytesPerLine * samples) * 10);
  info.lBps = static_cast<int32_t>(m_setting.GetBitsPerPixel(1, 0));
  info.lSpp = static_cast<int32_t>(samples);
  info.dwRGBOrder = 1;
  info.lXResolution = static_cast<int32_t>(m_setting.GetXResolution(1, 0));
  info.lYResolution = static_cast<int32_t>(m_setting.GetYResolution(1, 0));
  CQelImageRaster* raster = new (std::nothrow) CQelImageRaster;
  if (!raster) return nullptr;
  if (!raster->Create(info)) {
    delete raster;
    return nullptr;
  }
  return raster;
}

void CQelVSPan::SendMemoryError() {
  // Set before the message is queued, so ScanPages leaves its loop after this page.
  m_stop = true;
  QelTrace("SendMemoryError start");
  CQelErrorMsg* e = new (std::nothrow) CQelErrorMsg;
  if (!e || !e->sense.SetSense(5, 0x55, 0x00)) {
    delete e;
    throw PipelineError();
  }
  PushOrThrow(e, "SendMemoryError push failed");
}

bool CQelVSPan::ImageDataStart() {
  QelTrace("m_qScanImage.Push(new CQelImgMsg(QEL_MSG_IMAGE_START)");
  if (!Push(new (std::nothrow) CQelImgMsg(QEL_MSG_IMAGE_START))) {
    QelTrace("m_qScanImage.Push(new CQelImgMsg(QEL_MSG_IMAGE_START) error");
    return false;
  }
  // Cleared for each page so that its pieces are not appended to the file of the page before. The
  // name is made once here, which keeps all pieces of one page in one file.
  m_rawDumpName.clear();
  if (QelTraceEnabled() && CQelRegUtil(LayerModuleTitle().c_str()).ReadSwitch("RawScanImage") != 0) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    char name[64];
    std::snprintf(name, sizeof name, "RawScanImage%02d[h]%02d[m]%02d[s]%04d[ms].dat", t.wHour, t.wMinute, t.wSecond,
                  t.wMilliseconds);
    m_rawDumpName = name;
  }
  return true;
}

void CQelVSPan::DumpRaw(CQelImageRaster& raster) {
  if (!m_rawDumpName.empty() && QelTraceEnabled()) GetTraceLog()->AppendRawScanImage(m_rawDumpName.c_str(), raster);
}

// The raster is passed by reference to show who owns it: it becomes null once the message has it,
// so the caller's delete does nothing then, while after an earlier failure it still frees the
// raster.
bool CQelVSPan::ImageData(CQelImageRaster*& raster) {
  // The start message waits for the first piece, so a page that fails before delivering data does
  // not announce an image.
  if (m_imageStartPending) {
    if (!ImageDataStart()) return false;
    m_imageStartPending = false;
  }
  // Both calls read the raster and so must come before the push, after which another thread may
  // change or free it.
  DumpRaw(*raster);
  KeepPictureStart(*raster, raster->GetSize());
  CQelImgMsg* m = new (std::nothrow) CQelImgMsg(QEL_MSG_IMAGE);
  if (!m) {
    QelTrace("CQelAutoPtr<CQelImgMsg> ImgMsg(new CQelImgMsg(QEL_MSG_IMAGE)) error");
    return false;
  }
  m->image.Reset(raster);
  raster = nullptr;
  if (!Push(m)) {
    QelTrace("Palim Trace :m_qScanImage.Push((CQelMsg *)ImgMsg.Detach()) error");
    return false;
  }
  return true;
}

bool CQelVSPan::ImageDataEnd(CQelImageRaster*& raster) {
  CQelRequestSenseData sense = ScannerSense();
  const size_t size = raster->GetSize();
  // The sense information holds the count of bytes not delivered. If it equals the raster size,
  // the last read brought nothing and just IMAGE_DONE is sent.
  size_t residue = sense.GetValue(SenseData::Information);
  if (residue > size) residue = size;  // the device's count is not trusted past the raster
  if (residue != size) {
    const size_t bytes = size - residue;
    bool ok;
    if (m_setting.Window(1, 0).GetValue(WindowData::CompressionType) != 0) {
      ok = raster->SetSize(bytes);
    } else {
      const int64_t stride = raster->LineStride();
      // Uncompressed data is cut to whole lines: 100000 bytes with a residue of 36000 leave 64000,
      // which at 2550 per line is 25 lines. Compressed data has no fixed line length, so it is cut
      // by bytes.
      ok = stride > 0 && raster->SetHeight(static_cast<int32_t>(bytes / stride));
    }
    if (!ok) return false;
    DumpRaw(*raster);
    KeepPictureStart(*raster, bytes);
    CQelImgMsg* m = new (std::nothrow) CQelImgMsg(QEL_MSG_IMAGE);
    if (!m) return false;
    m->image.Reset(raster);
    raster = nullptr;
    if (!Push(m)) return false;
  }
  QelTrace("m_qScanImage.Push(new CQelMsg(QEL_MSG_IMAGE_DONE))");
  if (!Push(new (std::nothrow) CQelImgMsg(QEL_MSG_IMAGE_DONE))) return false;
  QelTrace("ImageDataEnd() end");
  return true;
}

void CQelVSPan::KeepPictureStart(CQelImageRaster& raster, size_t bytes) {
  if (m_pictureBytes >= sizeof m_pictureStart || bytes == 0) return;
  const uint8_t* data = raster.GetPtr();
  if (!data) return;
  // Continues where the last piece stopped, so the two bytes are complete even if the first piece
  // holds a single one.
  for (size_t i = 0; i < bytes && m_pictureBytes < sizeof m_pictureStart; ++i) m_pictureStart[m_pictureBytes++] = data[i];
}

// True means that the error was queued, not that all is well; callers must look at m_stop to see
// that the batch is over.
bool CQelVSPan::ScannerError(int result) {
  QelTrace("ScannerError() start");
  m_stop = true;
  CQelErrorMsg* e = new (std::nothrow) CQelErrorMsg;
  CQelRequestSenseData sense = ScannerSense();
  if (!e || !e->sense.CopyFrom(sense)) {
    delete e;
    return false;
  }
  // A command that failed without sense (the device gone): the driver's own code goes with it.
  const uint8_t* bytes = e->sense.Data();
  // In fixed-format sense, 0x2F covers the sense key and the incorrect length bit, and bytes 12
  // and 13 are the additional codes. All of them zero, or fewer than 14 bytes, means the device
  // explained nothing.
  const bool noSense =
      !bytes || e->sense.GetSize() < 14 || ((bytes[2] & 0x2F) == 0 && bytes[12] == 0 && bytes[13] == 0);
  if (result > 0 && noSense) e->code = result;
  QelTrace("errMsg->SetSenseData(m_RequestSense[SCANNER])");
  if (!Push(e)) {
    QelTrace("m_qScanImage.Push((CQelMsg *)errMsg.Detach()) in ScannerError() :error");
    return false;
  }
  QelTrace("ScannerError() end");
  return true;
}

// Reads one page piece by piece, with a new raster each time because the last one now belongs to
// its message. The loop ends when a read returns a non-zero result: with the incorrect length bit
// that is the normal end of the page, otherwise an error.
void CQelVSPan::ReadImageProcess() {
  QelTrace("Palim Trace :ReadImageProcess start");
  m_imageStartPending = true;
  m_pictureBytes = 0;
  if (!m_unload) {
    CQelImageRaster* raster = nullptr;
    for (;;) {
      raster = CreateImageRasterObject();
      if (!raster) {
        QelTrace("CreateImageRasterObject()==NULL error");
        SendMemoryError();
        return;
      }
      int r = ReadImageData(*raster);
      if (r == 0) {
        if (!ImageData(raster)) {
          delete raster;
          QelTrace("Palim Trace :ImageData(ImageRaster, isImageStart) error");
          throw PipelineError();
        }
        if (m_unload) break;
        continue;
      }
      bool ok = true;
      if (ScannerSense().GetValue(SenseData::IncorrectLength)) {
        // A small page can end within its very first read, before any start message was sent.
        if (m_imageStartPending) {
          ok = ImageDataStart();
          if (ok) QelTrace("Palim Trace :ImageDataStart in IsILISet");
        }
        ok = ok && ImageDataEnd(raster);
        if (!ok) QelTrace("Palim Trace :ImageDataEnd(ImageRaster) error");
      } else {
        ok = ScannerError(r);
        if (!ok) QelTrace("Palim Trace :ScannerError() error");
      }
      delete raster;
      if (!ok) throw PipelineError();
      QelTrace("Palim Trace :ReadImageProcess end");
      return;
    }
  }
  // Reached when an unload was under way before the page or between two pieces. The raster is not
  // held here, as ImageData has passed it on.
  m_stop = true;
  PushOrThrow(new (std::nothrow) CQelMsg(QEL_MSG_ABORT), "m_qScanImage.Push(new CQelMsg(QEL_MSG_ABORT)) error");
}

// With both sides scanned and separate pages wanted, the order is: results, NEXT_INFORMATION, the
// kept results again, NEXT_PAGE. The repeat gives the second side its own records. A failed read
// still returns true once its error is queued.
bool CQelVSPan::NextInformation(bool fromDevice) {
  int r = ReadPageResults(fromDevice);
  if (r != 0) return ScannerError(r);
  if (m_setting.separatePagesPerSide && m_setting.IsBothSides()) {
    if (!Push(new (std::nothrow) CQelMsg(QEL_MSG_NEXT_INFORMATION))) return false;
    if ((r = PushKeptResults()) != 0) return ScannerError(r);
    if (!Push(new (std::nothrow) CQelMsg(QEL_MSG_NEXT_PAGE))) return false;
  }
  return true;
}

int CQelVSPan::ReadPageResults(bool fromDevice) {
  int r = PushAutoSizeResult(fromDevice);
  return r != 0 ? r : PushMarginResult(fromDevice);
}

namespace {

// Reads a 16-byte record from the device, or repeats the kept one, and queues it under the given
// tag. The kept copy is replaced after a successful read, so a later call with fromDevice false
// sends the same values without another command.
int PushResult(CQelVSPan& layer, CQelQueue& queue, bool fromDevice, uint16_t qualifier, CQelReadData& kept, int tag) {
  CQelReadData* record = new (std::nothrow) CQelReadData;
  if (!record) return QEL_INVALID;
  std::unique_ptr<CQelReadData> owner(record);
  if (fromDevice) {
    CQelReadCDB cdb;
    if (!cdb.InitRead(devcmd::kTypeSlantSize, qualifier) || !record->Fill(16, 0)) return QEL_NO_MEMORY;
    int r = layer.PassRead(cdb.Data(), record->GetPtr(), 16);
    if (r != 0) return r;
    if (!kept.CopyFrom(*record)) return QEL_NO_MEMORY;
  } else if (!record->CopyFrom(kept)) {
    return QEL_NO_MEMORY;
  }
  auto* m = new (std::nothrow) CQelTagPtrMsg<CQelReadData>(tag, owner.release());
  if (!m) return QEL_INVALID;
  if (!queue.Push(m, CQelQueue::kInfinite)) {
    delete m;
    return QEL_INVALID;
  }
  return 0;
}

}  // namespace

int CQelVSPan::PushAutoSizeResult(bool fromDevice) {
  // Without length detection there is no such result: nothing is queued and 0 lets the margin
  // result follow.
  if (!m_setting.IsLengthDetection(1)) return 0;
  return PushResult(*this, m_qScanImage, fromDevice, 0, m_autoSizeResult, QEL_AUTO_SIZE_RESULT);
}

int CQelVSPan::PushMarginResult(bool fromDevice) {
  return PushResult(*this, m_qScanImage, fromDevice, 1, m_marginResult, QEL_MARGIN_RESULT);
}

}  // namespace vsl
