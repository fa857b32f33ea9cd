/*
 * Feeds the scan queue from the device: readies it, waits for documents, sets the windows, issues
 * SCAN and reads image blocks, posting each step as a message in feeding order. ScanProc drives
 * nested loops of batches, pages and blocks; the window index, page budget and no-paper flags are
 * shared by the steps and decide when each loop ends. Device failures travel as error messages in
 * the same queue, so later stages meet them in order with the data. The driver lock is held
 * through a batch, and the end marker is posted even when starting failed.
 */
#include "scan_thread.h"

#include <memory>
#include <new>
#include <vector>

#include "command_blocks.h"
#include "device_pages.h"
#include "scan_commands.h"
#include "vdx_driver.h"
#include "vdx_error.h"
#include "vdx_log.h"
#include "vdx_status_codes.h"

namespace {

// The application's yield callback: nonzero cancels the wait and asks for a stop.
typedef int(__stdcall* VDXYIELDPROC)();

// The longest wait for documents in key or automatic start: then the batch ends with no paper.
const int kMaxPolls = 36000;

// A caught null pointer yields VDX_UNKNOWN instead of being dereferenced.
int32_t CodeOf(CVdxError* error) { return error ? int32_t(error->GetErrorCode()) : int32_t(VDX_UNKNOWN); }

}  // namespace

VdxScanThread::VdxScanThread(VdxDriver* driver) : m_driver(driver) {}

void VdxScanThread::Sleep(DWORD ms) {
  if (m_waits.sleep)
    m_waits.sleep(ms);
  else
    ::Sleep(ms);
}

DWORD VdxScanThread::Tick() { return m_waits.tick ? m_waits.tick() : GetTickCount(); }

// Reads a driver parameter by name; one that cannot be read counts as 0. Callers rely on that as
// the default, so an unreadable wMaximumDocuments means no page limit and an unreadable switch
// means off.
long VdxScanThread::Member(const char* name) {
  try {
    return m_driver->GetMemberLong(name);
  } catch (...) {
    return 0;
  }
}

// Callers allocate with nothrow new directly in the argument, so a failed allocation arrives here
// as null and leaves as the int VDX_NOMEM. That is why the steps catch int as well as CVdxError*.
void VdxScanThread::Put(CVdxMessage* message) {
  if (!message) throw int(VDX_NOMEM);
  m_pipeline->ScanQueue().Put(message, INFINITE);
}

void VdxScanThread::PutLong(int32_t id, int32_t value) { Put(new (std::nothrow) CVdxMessageValLong(id, value)); }

// The message takes over the error pointer: handlers that post it do not touch it again, while
// handlers that swallow an error delete it themselves.
void VdxScanThread::PutError(CVdxError* error) { Put(new (std::nothrow) CVdxMessageError(error)); }

// Turns a device error into a return code, so that stopping does not throw a CVdxError into the
// page loop through ScanStopCheck.
int VdxScanThread::StopBatch() {
  try {
    m_driver->CmdNone(StopBatchCDB());
    return 0;
  } catch (CVdxError* error) {
    const int code = CodeOf(error);
    delete error;
    return code;
  }
}

int VdxScanThread::AbortBatch() {
  try {
    m_driver->CmdNone(ObjectPositionCDB(0));  // unload
    return 0;
  } catch (CVdxError* error) {
    const int code = CodeOf(error);
    delete error;
    return code;
  }
}

void VdxScanThread::ScanProc(VdxScanPipeline& pipeline) {
  // Must come first, since Put reaches the queue through this pointer.
  m_pipeline = &pipeline;
  if (ScanProcessStart()) {
    m_driver->Lock();
    if (ScanBatchStart()) {
      for (;;) {
        if (!ScanStopCheck(1)) {
          while (ScanPageStart()) {
            ScanForwardParam();
            const int window = ScanWindow();
            const int finished = ScanPageFinish();
            // ScanPageFinish has already run, so even a failed page has its end marker posted and
            // is counted before the loop is left.
            if (!window || !finished || m_noPaperReading || ScanStopCheck(1)) break;
          }
        }
        if (!ScanBatchFinish()) break;
        // Another batch is tried only when paper ran out, either while reading or at the SCAN
        // command. An exhausted page budget or an abort ends the scan here.
        if (!m_noPaperReading && !m_noPaperAtScan) break;
        if (!ScanNextBatch()) break;
        // The lock is dropped briefly between batches so that another thread waiting for the
        // driver can get in; it is held again before any further command.
        m_driver->Unlock();
        m_driver->Lock();
        if (!ScanBatchStart()) break;
      }
    }
    m_driver->Unlock();
    ScanProcessFinish();
  }
  VdxLogLine("ScanProc End\n");
}

// Posts the start marker before touching the device, so an error and the end marker have a started
// stream to follow. On failure it posts the end marker itself, because ScanProc then skips
// ScanProcessFinish.
int VdxScanThread::ScanProcessStart() {
  VdxLogLine("VdxDriver::ScanProcessStart\n");
  Put(new (std::nothrow) CVdxMessageStart);
  try {
    if (Member("bClearPanelStatus_AtFirstBatch")) m_driver->WaitPanelKeyRelease();
    ModeSelectData units(uint16_t(Member("wMud")));
    m_driver->CmdWriteCdb(ModeSelectCDB(), units.GetData(), units.GetSize());
  } catch (CVdxError* error) {
    PutError(error);
    Put(new (std::nothrow) CVdxMessageEnd);
    return 0;
  } catch (int code) {
    Put(new (std::nothrow) CVdxMessageError(code));
    Put(new (std::nothrow) CVdxMessageEnd);
    return 0;
  }
  const long maxDocuments = Member("wMaximumDocuments");
  m_windowsFront = int32_t(Member("lWindowCountFront"));
  m_windowsBack = Member("bDuplex") ? int32_t(Member("lWindowCountBack")) : 0;
  if (m_windowsFront < 1) m_windowsFront = 1;
  m_unlimited = maxDocuments == 0;
  // The budget counts window images, not sheets: 10 documents with one front and one back window
  // give 10 * (1 + 1) = 20. FinishPageValues takes one off per window.
  m_pageBudget = int32_t(maxDocuments) * (m_windowsFront + m_windowsBack);
  m_batchCount = 0;
  m_pagesFinished = 0;
  m_pagesSinceScan = 0;
  m_firstBatch = true;
  return 1;
}

int VdxScanThread::ScanBatchStart() {
  VdxLogLine("VdxDriver::ScanBatchStart\n");
  m_maxTransfer = m_driver->GetMaxTransferSize();
  if (m_maxTransfer == 0) m_maxTransfer = 0x10000;
  m_firstRead = 65504;
  m_noPaperReading = false;
  VdxLogLine("Maximum Transfer Size = %d\n", int(m_maxTransfer));
  VdxLogLine("Minimum Transfer Size = %d\n", int(m_firstRead));
  try {
    VdxLogLine("Scan:ScanDocumentStart\n");
    ScanDocumentsLoaded();
    VdxLogLine("Scan:ScanBatchStartCmd\n");
    ScanBatchStartCmd();
  } catch (CVdxError* error) {
    PutError(error);
    return 0;
  } catch (int code) {
    Put(new (std::nothrow) CVdxMessageError(code));
    return 0;
  }
  // Cleared only after the start commands succeed; from then on ScanDocumentsLoaded no longer
  // accepts waiting paper without its key or timer test.
  m_firstBatch = false;
  m_readAhead = false;
  m_noPaperAtScan = false;
  m_front = 1;
  m_windowIndex = 0;
  return 1;
}

// Builds one word from feeder and panel: 0x100 for documents present, 1 for the start key, 2 for
// the stop key. With loadTest the device is asked through LoadDocumentStatus, where VDX_NOPAPER
// just leaves the bit clear and any other failure is thrown.
uint32_t VdxScanThread::StatusWord(bool loadTest) {
  uint32_t word = 0;
  if (loadTest) {
    const int code = m_driver->LoadDocumentStatus();
    if (code == 0) {
      word |= 0x100;
    } else if (code != VDX_NOPAPER) {
      throw int(code);
    }
  } else if (m_driver->CheckOnFeederDocuments()) {
    word |= 0x100;
  }
  const uint32_t keys = m_driver->GetPanelKeyState() & 3;
  if (keys != 3) word |= keys;  // both keys at once count as neither
  // Latched, so a stop key seen during one poll still keeps ScanNextBatch from opening another
  // batch later.
  if (word & 2) m_stopKey = true;
  return word;
}

// Returns when feeding may begin and throws VDX_NOPAPER when it may not. Option 0 tests once, 1
// waits for paper plus the start key, 2 waits for paper plus either the start key or the timer;
// other options start at once.
void VdxScanThread::ScanDocumentsLoaded() {
  const long option = Member("nFeedingOption");
  auto yield = [&]() -> bool {
    VDXYIELDPROC proc = reinterpret_cast<VDXYIELDPROC>(static_cast<uintptr_t>(Member("fnScanYieldCallBack")));
    return proc && proc() != 0;
  };
  if (option == 0) {
    VdxLogLine("ScanDocumentsLoaded REMOTE\n");
    if (StatusWord(true) & 0x100) return;
    throw int(VDX_NOPAPER);
  }
  if (option != 1 && option != 2) return;
  const bool autoStart = option == 2;
  VdxLogLine(autoStart ? "ScanDocumentsLoaded AUTOSTART\n" : "ScanDocumentsLoaded KEYSTART\n");
  if (m_pipeline->IsAborted() || m_pipeline->IsStopRequested() || yield()) throw int(VDX_NOPAPER);
  uint32_t word = StatusWord(!autoStart);
  // Paper already lying in the feeder starts the first batch without key or timer, unless the
  // parameter demands the key check or the stop key is down.
  if (m_firstBatch && !Member("bKeyStart_KeyCheckAtFirstBatch") && (word & 0x100) && !(word & 2)) return;
  const DWORD waitMs = DWORD(Member("nAutoStartWaitTimer"));
  DWORD since = Tick();
  bool present = (word & 0x100) != 0;
  // Bounded: a feeder nobody loads ends the batch as an empty one.
  for (int poll = 0; poll < kMaxPolls && !m_pipeline->IsAborted() && !m_pipeline->IsStopRequested(); ++poll) {
    if (yield()) throw int(VDX_NOPAPER);
    if (autoStart) {
      // The unsigned difference stays right when the tick counter wraps. With a timer of 3000 and
      // paper first seen at tick 10000, the batch starts at the first poll from tick 13000 on.
      // This test precedes the stop key, so a start condition already met wins.
      if ((word & 0x100) && ((word & 1) || Tick() - since >= waitMs)) return;
      if (word & 2) throw int(VDX_NOPAPER);
    } else {
      if (word & 2) throw int(VDX_NOPAPER);
      if ((word & 1) && (word & 0x100)) return;
    }
    // The step sets the overall limit: 36000 polls of 100 ms are about an hour in automatic start,
    // and of 500 ms about five hours in key start.
    Sleep(autoStart ? 100 : 500);
    word = StatusWord(!autoStart);
    const bool now = (word & 0x100) != 0;
    // The timer restarts when paper appears after an empty feeder, so removing and reloading the
    // stack gives the operator the full delay again.
    if (now && !present) since = Tick();
    present = now;
  }
  throw int(VDX_NOPAPER);
}

void VdxScanThread::ScanBatchStartCmd() {
  // The windows of the batch from the driver's setting (front, and back when duplex).
  const long mud = Member("wMud") > 0 ? Member("wMud") : 1200;
  m_bps = int32_t(Member("wBps"));
  m_spp = int32_t(Member("wSpp"));
  if (m_bps <= 0) m_bps = 8;
  if (m_spp <= 0) m_spp = 1;
  m_xres = int32_t(m_driver->GetLong(6));
  m_yres = int32_t(m_driver->GetLong(7));
  if (m_yres <= 0) m_yres = m_xres;
  CRat width = m_driver->FindTagByMemberName("ratWidth") ? m_driver->FindTagByMemberName("ratWidth")->GetRat(0) : CRat(4);
  CRat length =
      m_driver->FindTagByMemberName("ratLength") ? m_driver->FindTagByMemberName("ratLength")->GetRat(0) : CRat(2);
  // The product is formed in 64 bits before dividing, so a large numerator does not overflow; a
  // zero denominator gives 0.
  auto units = [&](const CRat& r, long scale) -> int32_t {
    return r.denominator ? int32_t(int64_t(r.numerator) * scale / r.denominator) : 0;
  };
  // Whole 32-pixel steps, so that the device's lines are the driver's lines.
  m_width = units(width, m_xres) / 32 * 32;
  // Rounding down can reach 0 for a narrow area, hence the floor of one step. A width of 4 at 300
  // dots gives 1200, or 37 whole steps, which is 1184.
  if (m_width < 32) m_width = 32;
  m_length = units(length, m_yres);
  // Bytes per line: a width of 1184 gives 148 at one bit, 1184 in grey and 3552 with three
  // samples.
  m_sync = m_bps == 1 ? (m_width + 7) / 8 : m_width * m_spp;
  const uint8_t composition = m_bps == 1 ? 0 : m_spp == 3 ? 5 : 2;
  std::vector<WindowDescriptorValues> windows(1);
  windows[0].xResolution = uint16_t(m_xres);
  windows[0].yResolution = uint16_t(m_yres);
  // Converted back from the rounded pixel width, so device and driver agree: 1184 pixels at 300
  // with 1200 units per inch become 4736.
  windows[0].width = int32_t(int64_t(m_width) * mud / m_xres);
  windows[0].length = int32_t(int64_t(m_length) * mud / m_yres);
  windows[0].composition = composition;
  windows[0].bitsPerPixel = uint8_t(m_bps == 1 ? 1 : 8);
  if (m_windowsBack > 0) {
    windows.push_back(windows.front());
    // The back window differs from the front only in its id, which must match the second id
    // ScanPageStart sends with SCAN.
    windows.back().id = 1;
  }
  const std::vector<uint8_t> data = scan_cmd::SetWindowList(windows);
  m_driver->CmdWriteCdb(SetWindowCDB(uint32_t(data.size())), data.data(), unsigned(data.size()));
  // The windows alone do not ask the device to read ahead: one SCAN per document.
  m_readAheadConfigured = false;
  PutLong(VDXP_FEEDER_MODE, Member("lFeeder") != 1 ? 1 : 0);
}

// Front windows number upward from 1 and back windows downward from -1: with two front windows and
// one back, indexes 0, 1, 2 give 1, 2, -1. ScanForwardParam tells the side by the sign.
int32_t VdxScanThread::WindowNumber() const {
  return m_windowIndex < m_windowsFront ? m_windowIndex + 1 : -(m_windowIndex - m_windowsFront + 1);
}

int VdxScanThread::ScanPageStart() {
  VdxLogLine("VdxDriver::ScanPageStart\n");
  if (!m_unlimited && m_pageBudget <= 0) return 0;
  m_dataReceived = false;
  // One SCAN covers all windows of a document, so it is issued only at its first window; the back
  // is read without a new command.
  const bool needScan = !m_readAhead && m_windowIndex == 0;
  // After a stop no further document is fed: the device forgets a STOP BATCH at the next SCAN.
  if (needScan && m_pipeline->IsStopRequested()) return 0;
  if (needScan) {
    m_pagesSinceScan = 0;
    const uint8_t ids[2] = {0, 1};  // the front window, then the back
    const int count = m_windowsBack > 0 ? 2 : 1;
    try {
      m_driver->CmdWriteCdb(ScanCDB(uint8_t(count)), ids, unsigned(count));
      if (m_readAheadConfigured && Member("bScanReadAhead")) m_readAhead = true;
    } catch (CVdxError* error) {
      // With bContinueWithNoPaper an empty feeder is no error: the flag lets ScanProc go on to
      // wait for the next batch, and no page start has been posted yet.
      if (CodeOf(error) == VDX_NOPAPER && Member("bContinueWithNoPaper")) {
        delete error;
        m_noPaperAtScan = true;
        return 0;
      }
      PutError(error);
      return 0;
    }
  }
  Put(new (std::nothrow) CVdxMessagePageStart);
  VdxLogLine("VdxDriver::ScanPageStart end\n");
  PutLong(VDXP_DOCUMENTNUM, m_pagesFinished);
  return 1;
}

// Posts the page's geometry and format between the page start and window start markers, ahead of
// any image data that depends on them.
void VdxScanThread::ScanForwardParam() {
  const int32_t window = WindowNumber();
  m_front = window > 0 ? 1 : 0;
  PutLong(VDXP_WINDOW, window);
  PutLong(m_front ? VDXP_WINDOWCOUNT_FRONT : VDXP_WINDOWCOUNT_BACK, m_front ? m_windowsFront : m_windowsBack);
  PutLong(VDXP_IMAGEWIDTH, m_width);
  PutLong(VDXP_IMAGELENGTH, m_length);
  PutLong(VDXP_BITPERPIXEL, m_bps);
  PutLong(VDXP_SAMPLESPERPIXEL, m_spp);
  PutLong(VDXP_XRESOLUTION, m_xres);
  PutLong(VDXP_YRESOLUTION, m_yres);
  PutLong(VDXP_SYNC, m_sync);
  Put(new (std::nothrow) CVdxMessageValRect(m_front ? VDXP_SCANAREA_FRONT : VDXP_SCANAREA_BACK,
                                            CRectangle(0, 0, m_width, m_length)));
  // What the assurance stage needs of the batch: the callback and the image-quality switches.
  for (int32_t id : {269, 355, 358}) {
    int32_t value = 0;
    try {
      value = int32_t(m_driver->GetLong(id));
    } catch (...) {
      value = 0;
    }
    // An unreadable or zero value is simply not posted.
    if (value) PutLong(id, value);
  }
}

// Reads blocks until ReadImage reports the last one. The window end marker is posted on success
// and failure alike, so each window start is closed.
int VdxScanThread::ScanWindow() {
  Put(new (std::nothrow) CVdxMessageWindowStart);
  try {
    for (int n = 0; ReadImage(n); ++n) {
    }
    Put(new (std::nothrow) CVdxMessageWindowEnd);
    return 1;
  } catch (CVdxError* error) {
    if (error && error->IsNoPaper()) {
      delete error;
      // Running out of paper is posted as no error; the flag ends the page loop and makes another
      // batch possible.
      m_noPaperReading = true;
    } else if (error && error->IsCommandSequenceError()) {
      delete error;
      Put(new (std::nothrow) CVdxMessageError(VDX_TIMEOUT));
    } else {
      PutError(error);
    }
  } catch (int code) {
    Put(new (std::nothrow) CVdxMessageError(code));
  }
  Put(new (std::nothrow) CVdxMessageWindowEnd);
  return 0;
}

int VdxScanThread::ReadImage(int n) {
  // The first block has its own fixed size; later ones use the device's maximum transfer.
  const uint32_t size = n == 0 ? m_firstRead : m_maxTransfer;
  std::unique_ptr<CVdxMessageData> data(new (std::nothrow) CVdxMessageData);
  if (!data || !data->GetBuffer().SetSize(size)) throw new CVdxError(VDX_NOMEM);
  try {
    m_driver->CmdReadCdb(ReadImageCDB(size), data->GetBuffer().GetData(), size);
  } catch (CVdxError* error) {
    // An incorrect length is how the device signals the end of the image, so it is handled as a
    // short last block; other errors go to ScanWindow.
    if (!error || !error->IsIncorrectLength()) throw;
    const uint32_t residue = error->GetSenseInformation();
    // Asking for 65504 bytes with a residue of 5504 leaves 60000 to forward.
    delete error;
    // A residue beyond the buffer means nothing came.
    const uint32_t got = residue < size ? size - residue : 0;
    if (got > 0) {
      data->GetBuffer().SetSize(got);
      m_dataReceived = true;
      // Ownership passes to the queue here; until then the unique_ptr frees the buffer if the read
      // throws.
      Put(data.release());
    }
    return 0;
  }
  m_dataReceived = true;
  Put(data.release());
  return 1;
}

int VdxScanThread::ScanPageFinish() {
  FinishPageValues();
  // Wraps to 0 after the document's last window, which makes the next ScanPageStart issue a SCAN.
  if (++m_windowIndex >= m_windowsFront + m_windowsBack) m_windowIndex = 0;
  return 1;
}

void VdxScanThread::FinishPageValues() {
  Put(new (std::nothrow) CVdxMessagePageEnd);
  PutLong(VDXP_BATCH_COUNT, m_batchCount);
  // Sent before the counter rises, so it repeats the number posted at page start. The counter runs
  // per window: the first duplex sheet gives 0 and 1.
  PutLong(VDXP_DOCUMENTNUM, m_pagesFinished);
  if (!m_unlimited) --m_pageBudget;
  ++m_pagesFinished;
  ++m_pagesSinceScan;
}

int VdxScanThread::ScanBatchFinish() {
  VdxLogLine("VdxDriver::ScanBatchFinish\n");
  ++m_batchCount;
  return 1;
}

int VdxScanThread::ScanNextBatch() {
  VdxLogLine("VdxDriver::ScanNextBatch\n");
  // Option 0 does not wait for paper, so it runs a single batch.
  if (Member("nFeedingOption") == 0) return 0;
  if (!m_unlimited && m_pageBudget <= 0) return 0;
  if (m_pipeline->IsAborted() || m_pipeline->IsStopRequested() || m_stopKey) return 0;
  return 1;
}

int VdxScanThread::ScanProcessFinish() {
  VdxLogLine("VdxDriver::ScanProcessFinish\n");
  Put(new (std::nothrow) CVdxMessageEnd);
  return 1;
}

// Returns 1 only for an abort, which breaks the page loop at once.
int VdxScanThread::ScanStopCheck(int issue) {
  VdxLogLine("VdxDriver::ScanStopCheck\n");
  if (m_pipeline->IsAborted()) {
    if (m_readAhead && issue == 1) AbortBatch();
    return 1;
  }
  bool stop = m_pipeline->IsStopRequested();
  if (!stop) {
    VDXYIELDPROC proc = reinterpret_cast<VDXYIELDPROC>(static_cast<uintptr_t>(Member("fnScanYieldCallBack")));
    if (!proc || proc() == 0) return 0;
  }
  if (m_readAhead && issue == 1) StopBatch();
  // A stop request does not break the loop: a sheet already fed still has its remaining windows
  // read, and ScanPageStart then refuses the next SCAN.
  return 0;
}
