// The adjustment progress dialog and its worker threads.
#include "adjust_progress_dlg.h"

#include <dbt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "loc_table.h"
#include "message.h"
#include "tool_dialogs.h"
#include "tool_services.h"

namespace {

// The tick timer runs for the whole dialog. The settle and feed timers are stopped when they fire,
// so each start gives one delay.
const UINT_PTR kTickTimer = 100;
const UINT_PTR kSettleTimer = 200;
const UINT_PTR kFeedTimer = 300;
const DWORD kSettleMs = 12000;
// With attempts 12 s apart, 47 errors would take 564 s, so at the nominal times kComeBackLimitMs
// ends the wait first.
const int kConnectErrorLimit = 47;
// How long the scanner may stay away after its restart before the dialog gives up on it
// (ten connection attempts).
const DWORD kComeBackLimitMs = 120000;
// Either bit of a mask is enough: the cover counts as open with 0x4000000 or 0x4 set, a sheet as
// present with 0x2000000 or 0x100.
const uint32_t kCoverBits = 0x4000004;
const uint32_t kSheetBits = 0x2000100;
// The sheet-removal wait: polls without a sheet it allows over the whole wait, and the INQUIRY
// allocation length of each poll.
const int kSheetGonePolls = 128;
const size_t kSheetPollInquiryLength = 48;
const uint32_t kFeederBit = 0x1000000;
// How long the scanner may stay busy before the DFD adjustment gives up (nominal).
const DWORD kReadyLimitMs = 60000;
// Bound of every join of the dialog's threads: they end at their next stop check.
const DWORD kJoinLimitMs = 60000;

std::atomic<int> g_runningThreads{0};

// Waits for the handle while serving messages other threads send to this one (the threads of the
// dialog set its controls' texts through them).
bool WaitServingSent(HANDLE handle, DWORD limitMs) {
  // A fixed end time, so that a stream of sent messages cannot extend the limit.
  const ULONGLONG end = GetTickCount64() + limitMs;
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    const DWORD left = now >= end ? 0 : DWORD(end - now);
    const DWORD result = MsgWaitForMultipleObjects(1, &handle, FALSE, left, QS_SENDMESSAGE);
    if (result == WAIT_OBJECT_0) return true;
    // The limit was reached or the wait failed. WAIT_OBJECT_0 + 1 is the other case, a sent
    // message waiting to be served.
    if (result != WAIT_OBJECT_0 + 1) return false;
    MSG msg;
    // PeekMessage delivers pending sent messages before it looks at the queue, and PM_NOREMOVE
    // leaves posted ones in place. Without this call a thread inside SendMessage to the dialog and
    // the dialog joining that thread would wait for each other.
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

// The system's text of an error code (a thread or event that could not be made).
std::string SystemErrorText(DWORD code) {
  char text[512] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                 sizeof text, nullptr);
  std::string result(text, n);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
  // FormatMessage returns 0 for a code it has no text for, so the number is shown instead of an
  // empty box.
  if (result.empty()) {
    char number[32];
    std::snprintf(number, sizeof number, "Error %lu", static_cast<unsigned long>(code));
    result = number;
  }
  return result;
}

// Counts a thread for as long as its entry function runs, whichever way that function is left.
struct ThreadCount {
  ThreadCount() { ++g_runningThreads; }
  ~ThreadCount() { --g_runningThreads; }
};

}  // namespace

// ---- picture -------------------------------------------------------------------------------------

KT_BEGIN_MESSAGES(CPictureCtrl, CWnd)
  KT_ON_PAINT(OnPaint)
  {MessagePlain, WM_ERASEBKGND, 0, 0, 0, KT_THUNK((void)self_; return 1;)},
KT_END_MESSAGES()

CPictureCtrl::~CPictureCtrl() {
  if (m_bitmap) DeleteObject(m_bitmap);
}

void CPictureCtrl::OnPaint() {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(m_hWnd, &paint);
  // The bitmap is loaded at the first paint and kept until the destructor. If loading fails, the
  // next paint tries again.
  if (!m_bitmap) {
    m_bitmap = static_cast<HBITMAP>(
        LoadImageA(FrameResourceModule(), MAKEINTRESOURCEA(m_bitmapId), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    BITMAP info = {};
    if (m_bitmap && GetObjectA(m_bitmap, sizeof info, &info)) {
      m_width = info.bmWidth;
      m_height = info.bmHeight;
    }
  }
  if (m_bitmap) {
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, m_bitmap);
    // White pixels are left out, so the dialog's background shows through them.
    TransparentBlt(dc, 0, 0, m_width, m_height, memory, 0, 0, m_width, m_height, RGB(255, 255, 255));
    // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back first.
    SelectObject(memory, old);
    DeleteDC(memory);
  }
  EndPaint(m_hWnd, &paint);
}

// ---- dialog --------------------------------------------------------------------------------------

KT_BEGIN_MESSAGES(CAdjustProgressDlg, CDialog)
  KT_ON_TIMER(OnTimer)
  KT_ON_DEVICECHANGE(OnDeviceChange)
  KT_ON_MESSAGE(WM_TRY_CONNECT, OnTryConnect)
  KT_ON_MESSAGE(WM_START_FEED_TIMER, OnStartFeedTimer)
  KT_ON_MESSAGE(WM_STOP_FEED_TIMER, OnStopFeedTimer)
  KT_ON_MESSAGE(WM_SHOW_TEXT, OnShowText)
  KT_ON_MESSAGE(WM_CLOSE, OnClose)
  KT_ON_PAINT(OnPaint)
  {MessagePlain, WM_DESTROY, 0, 0, 0, KT_THUNK(self_->OnDestroyWindow(); return self_->Default();)},
KT_END_MESSAGES()

CAdjustProgressDlg::CAdjustProgressDlg(CWnd* parent) : CDialog(IDD_ADJUSTPROGRESS, parent) {
  // Both motor switches are made together or not at all, so a check of m_motor also covers
  // m_pickMotor. Without a scanner both stay null.
  if (CScanner* scanner = GetScanner()) {
    m_motor = new CMotorSwitch(*scanner);
    m_pickMotor = new CPickMotorSwitch(*scanner);
  }
}

CAdjustProgressDlg::~CAdjustProgressDlg() {
  // The worker uses this object, its events and its motor switches, so it is told to stop and
  // waited for before any of them is freed.
  StopThreads();
  if (m_workerHandle) WaitForSingleObject(m_workerHandle, kJoinLimitMs);
  delete m_worker;
  m_worker = nullptr;
  m_workerHandle = nullptr;
  if (ResetEnableEvent) CloseHandle(ResetEnableEvent);
  if (AnaproAdjustmentEvent) CloseHandle(AnaproAdjustmentEvent);
  delete m_motor;
  delete m_pickMotor;
}

int CAdjustProgressDlg::RunningThreads() { return g_runningThreads.load(); }

bool CAdjustProgressDlg::StartWorker() {
  m_worker = new FrameThread(&WorkerEntry, this);
  // The thread starts suspended so that its handle is taken and m_autoDelete cleared before it can
  // run. Otherwise a short worker could end and delete the FrameThread while it is still being
  // used here.
  if (!m_worker->Start(THREAD_PRIORITY_NORMAL, CREATE_SUSPENDED)) {
    // The error code is saved across the delete, because OnInitDialog shows the text of
    // GetLastError.
    const DWORD error = GetLastError();
    delete m_worker;
    m_worker = nullptr;
    SetLastError(error);
    return false;
  }
  m_workerHandle = m_worker->Handle();
  m_worker->m_autoDelete = false;
  m_worker->Resume();
  return true;
}

UINT CAdjustProgressDlg::WorkerEntry(LPVOID self) {
  ThreadCount count;
  CAdjustProgressDlg* dialog = static_cast<CAdjustProgressDlg*>(self);
  // A callback set in m_pfnProc replaces the whole adjustment sequence.
  return UINT(dialog->m_pfnProc ? dialog->CallbackProc() : dialog->AdjustProc());
}

DWORD WINAPI CAdjustProgressDlg::ReconnectEntry(LPVOID self) {
  ThreadCount count;
  static_cast<CAdjustProgressDlg*>(self)->ReTryConnectProcCore();
  return 0;
}

BOOL CAdjustProgressDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  LocalizeWindow(m_hWnd);
  m_picture.AttachDlgItem(2600, this);
  ::ShowWindow(Item(2600), SW_HIDE);
  if (m_motor) {
    m_motor->SetSpeed(300);
    m_motor->SetMode(0);
    m_pickMotor->SetSpeed(300);
    m_pickMotor->SetMode(0);
  }
  if (!StartWorker()) {
    FrameMessageBox(SystemErrorText(GetLastError()).c_str(), "", MB_OK);
    EndDialog(0);
    return TRUE;
  }
  StartTimer(kTickTimer, ToolPeriod(100));
  m_notification.Register(m_hWnd);
  return TRUE;
}

// The dialog thread's half of the work. The tick notices the worker's end, shows its progress and
// carries out the restart it asks for through m_lResetRequest.
void CAdjustProgressDlg::OnTimer(UINT_PTR id) {
  if (id == kTickTimer) {
    if (m_workerHandle && WaitForSingleObject(m_workerHandle, 0) == WAIT_OBJECT_0) {
      StopTimer(kTickTimer);
      // The dialog ends with 1 whatever the worker returned. Whether the adjustment succeeded is
      // told by m_bDone alone.
      EndDialog(1);
      return;
    }
    CScanner* scanner = GetScanner();
    if (!scanner) return;
    // One message is taken per tick. It belongs to the dialog from here on and is deleted whether
    // or not it was a text.
    if (CMessage* message = scanner->GetProgressMessage()) {
      if (message->GetMessageType() == kMsgText)
        SetItemText(1110, static_cast<CTextMessage*>(message)->GetText().c_str());
      delete message;
    }
    if (m_lResetRequest != 0) {
      WriteLog("Transfer Reset Command\n");
      // The request is used up before the restart is sent, so one request leads to one restart.
      InterlockedDecrement(&m_lResetRequest);
      try {
        scanner->ServiceReset();
      } catch (CCmdError* error) {
        // The scanner did not take the restart: nothing will come back, the dialog ends.
        const std::string text = error->GetErrorMessage();
        delete error;
        StopTimer(kTickTimer);
        FrameMessageBox(text.c_str(), "", MB_OK);
        // Closing the dialog also frees the worker: OnDestroyWindow calls StopThreads, which sets
        // the event the worker waits for in RestartAndReconnect.
        EndDialog(0);
        return;
      }
      // The connection does not outlast the restart. OnTryConnect opens a new one.
      scanner->Close();
      m_bWaitDeviceChange = true;
      // The retry cycle starts now: a scanner that restarts without leaving the bus (or a system
      // that announces nothing) is found by the attempts alone; an announcement restarts it.
      m_restartedAt = GetTickCount64();
      StartTimer(kSettleTimer, ToolPeriod(kSettleMs));
    }
  } else if (id == kSettleTimer) {
    // A window timer repeats until it is stopped. OnTryConnect starts it again if the attempt
    // fails.
    StopTimer(kSettleTimer);
    Post(WM_TRY_CONNECT);
  } else if (id == kFeedTimer) {
    StopTimer(kFeedTimer);
    // The worker's feed loops poll this flag and stop the motors themselves.
    m_bFeedTimeout = true;
  }
}

BOOL CAdjustProgressDlg::OnDeviceChange(UINT eventType, DWORD_PTR eventData) {
  if (eventData && (eventType == 0x8000 || eventType == 0x8001 || eventType == 0x8003 || eventType == 0x8004 ||
                    eventType == 0xFFFF)) {
    const DEV_BROADCAST_HDR* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(eventData);
    WriteLog("lpfilter->dbcc_size %X\n", unsigned(header->dbch_size));
    WriteLog("lpfilter->devicetype %X\n", unsigned(header->dbch_devicetype));
    WriteLog("lpfilter->dbcc_name %s\n", DeviceInterfaceName(eventData).c_str());
  }
  WriteLog("           Device Change      nEventType = %X  : dwData = %X\n", eventType, unsigned(eventData));
  // Event 7 only says that the set of devices changed and carries no data. The flag is cleared on
  // the first announcement, so a burst of them restarts the delay once instead of pushing the
  // attempt back each time.
  if ((eventType == 0x8000 || eventType == 7) && m_bWaitDeviceChange) {
    WriteLog("Detect Device Change\n");
    StopTimer(kSettleTimer);
    StartTimer(kSettleTimer, ToolPeriod(kSettleMs));
    m_bWaitDeviceChange = false;
  }
  return TRUE;
}

LRESULT CAdjustProgressDlg::OnTryConnect(WPARAM, LPARAM) {
  StopTimer(kSettleTimer);
  // An attempt posted before the stop may still arrive, and must not open the scanner for threads
  // that are ending.
  if (m_stop) return 0;
  CScanner* scanner = GetScanner();
  int opened = 0;
  try {
    opened = scanner ? scanner->OpenDevice(0) : 0;
  } catch (CCmdError* error) {
    delete error;
    // The next attempt is scheduled before the limits are checked. GiveUpConnecting stops the
    // timer again when a limit is reached.
    StartTimer(kSettleTimer, ToolPeriod(kSettleMs));
    WriteLog("Try Connect : Error Retry\r\n");
    if (++m_nConnectErrors >= kConnectErrorLimit) {
      GiveUpConnecting("Unknown Error");
      // Returning here keeps the time limit below from showing a second box.
      return 0;
    }
    if (ComeBackLimitReached()) GiveUpConnecting(LocalizedText("The scanner did not come back after its restart."));
    return 0;
  }
  if (opened == 1) {
    m_notification.Unregister();
    // Found by the attempts alone: an announcement of the restart arriving later starts no second
    // connection (it would wake the waiting thread once more).
    m_bWaitDeviceChange = false;
    WriteLog("Try Connect : Connect Device\r\n");
    // Wakes ReTryConnectProcCore, which waits for the new connection before it talks to the
    // scanner.
    SetEvent(ResetEnableEvent);
  } else {
    StartTimer(kSettleTimer, ToolPeriod(kSettleMs));
    WriteLog("Try Connect : No Device\r\n");
    if (ComeBackLimitReached()) GiveUpConnecting(LocalizedText("The scanner did not come back after its restart."));
  }
  return 0;
}

bool CAdjustProgressDlg::ComeBackLimitReached() const {
  // A zero m_restartedAt means that no restart was sent, so there is no limit to reach.
  return m_restartedAt && GetTickCount64() - m_restartedAt >= ToolLimit(kComeBackLimitMs);
}

void CAdjustProgressDlg::GiveUpConnecting(const std::string& text) {
  WriteLog("Try Connect : %s\r\n", text.c_str());
  // Both timers stop before the box opens. The box runs its own message loop, in which a tick or
  // another attempt would otherwise still be handled.
  StopTimer(kSettleTimer);
  StopTimer(kTickTimer);
  FrameMessageBox(text.c_str(), "", MB_OK);
  EndDialog(0);
}

LRESULT CAdjustProgressDlg::OnStartFeedTimer(WPARAM timeout, LPARAM) {
  // The worker asks for the timer by message so that it is set on the thread that owns the window.
  StartTimer(kFeedTimer, ToolLimit(DWORD(timeout)));
  return 0;
}

LRESULT CAdjustProgressDlg::OnStopFeedTimer(WPARAM, LPARAM) {
  StopTimer(kFeedTimer);
  return 0;
}

LRESULT CAdjustProgressDlg::OnShowText(WPARAM, LPARAM text) {
  SetItemText(1110, reinterpret_cast<const char*>(text));
  return 0;
}

LRESULT CAdjustProgressDlg::OnClose(WPARAM, LPARAM) {
  m_notification.Unregister();
  return Default();
}

// Nothing is drawn here, but the area has to be validated or Windows would go on sending WM_PAINT.
void CAdjustProgressDlg::OnPaint() { ValidateRect(m_hWnd, nullptr); }

void CAdjustProgressDlg::StopThreads() {
  // The flag is set before the events. A woken thread looks at m_stop straight away and would
  // carry on as if the scanner were back if the flag came later. The events exist only once a
  // sensor adjustment has started.
  m_stop = true;
  if (ResetEnableEvent) SetEvent(ResetEnableEvent);
  if (AnaproAdjustmentEvent) SetEvent(AnaproAdjustmentEvent);
}

void CAdjustProgressDlg::OnDestroyWindow() {
  StopTimer(kTickTimer);
  StopTimer(kSettleTimer);
  StopTimer(kFeedTimer);
  m_notification.Unregister();
  StopThreads();
  if (m_reconnect) {
    // The threads may be inside a SendMessage or a window call on the dialog's controls, so the
    // wait has to serve those calls.
    if (!WaitServingSent(m_reconnect, kJoinLimitMs)) WriteLog("The reconnect thread did not end.\n");
    CloseHandle(m_reconnect);
    m_reconnect = nullptr;
  }
  if (m_workerHandle && !WaitServingSent(m_workerHandle, kJoinLimitMs)) WriteLog("The adjustment thread did not end.\n");
}

// ---- worker thread -------------------------------------------------------------------------------

void CAdjustProgressDlg::ShowStatus(const std::string& text) {
  // SendMessage returns only after OnShowText has used the pointer, so the caller's string lives
  // long enough. A posted message could find it gone.
  SendMessageA(m_hWnd, WM_SHOW_TEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

int CAdjustProgressDlg::Box(const std::string& text, const char* caption, UINT type) {
  return FrameMessageBox(text.c_str(), caption, type);
}

uint32_t CAdjustProgressDlg::SensorState() { return GetScanner()->GetSensorStatus(); }

bool CAdjustProgressDlg::ScannerReady() { return GetScanner()->IsImprinterReady() != 0; }

// Runs the chosen steps in a fixed order: sensors, registration, double-feed detection, counters.
// The return value is just the thread's exit code. Success is m_bDone, which is set only when no
// step threw, the dialog was not stopped and the DFD step, if chosen, succeeded.
int CAdjustProgressDlg::AdjustProc() {
  CScanner* scanner = GetScanner();
  InterlockedExchange(&m_lResetRequest, 0);
  try {
    if (!scanner) return 1;
    if (m_bSensorAdjust) {
      ShowStatus(LocalizedText("Check Sensor Connected..."));
      scanner->CheckSensorConnection();
      // Both events reset themselves after releasing one wait and start unset. They must exist
      // before RestartAndReconnect, whose threads wait on them.
      ResetEnableEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
      AnaproAdjustmentEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
      if (!ResetEnableEvent || !AnaproAdjustmentEvent) {
        Box(SystemErrorText(GetLastError()), "", MB_OK);
        return 1;
      }
      ShowStatus(LocalizedText("Check Sensor Connected..."));
      try {
        scanner->RunFullSensorAdjustment();
      } catch (CCmdError* error) {
        // The flash step failed with the scanner in its loader: it is restarted and taken again
        // before the error is shown, so that it runs its application (with the calibration it
        // held before) instead of waiting in the loader.
        if (!scanner->GetBootFlag()) throw;
        WriteLog("Adjust data not written : %s\r\n", error->GetErrorMessage().c_str());
        // Holds the error while the scanner restarts, so that an early return still deletes it.
        // The release below hands it to the outer handler, which shows and deletes it.
        std::unique_ptr<CCmdError> hold(error);
        if (!RestartAndReconnect()) return m_stop ? 0 : 1;
        throw hold.release();
      }
      if (!RestartAndReconnect()) return m_stop ? 0 : 1;
    }
    // Starts at 1 so that a run without the DFD step can still count as done.
    int dfdDone = 1;
    if (m_bRegistAdjust) scanner->AdjustRegist();
    if (m_bDfdAdjust) dfdDone = DfdAdjustment();
    if (m_stop) return 0;
    if (m_bClearCounter) scanner->ClearCounters();
    if (dfdDone) m_bDone = 1;
  } catch (CCmdError* error) {
    const std::string text = error->GetErrorMessage();
    delete error;
    Box(text, "", MB_OK);
  }
  return 1;
}

// Called on the worker thread, it hands the restart round three threads. The tick sees the request
// and resets the scanner, OnTryConnect sets ResetEnableEvent once it is open again, and the
// reconnect thread waits for the sheet to be removed and sets AnaproAdjustmentEvent. Only then
// does the worker continue.
bool CAdjustProgressDlg::RestartAndReconnect() {
  DWORD id = 0;
  m_reconnect = CreateThread(nullptr, 0, &ReconnectEntry, this, 0, &id);
  if (!m_reconnect) {
    Box(SystemErrorText(GetLastError()), "", MB_OK);
    return false;
  }
  WriteLog("Begin Thread : ReTryConnectProc\r\n");
  InterlockedIncrement(&m_lResetRequest);
  WriteLog("Wait Anapro Adjustment\r\n");
  WaitForSingleObject(AnaproAdjustmentEvent, INFINITE);
  // StopThreads sets the same event, so only the flag tells an ending dialog from a scanner that
  // is back.
  if (m_stop) return false;  // the dialog ended while the scanner was away
  WriteLog("Get Anapro Adjustment Event\r\n");
  return true;
}

int CAdjustProgressDlg::CallbackProc() {
  try {
    return m_pfnProc(m_pProcParam);
  } catch (CCmdError* error) {
    // The callback's errors are shown here and end the worker with 0 instead of leaving the
    // thread's entry.
    const std::string text = LocalizedText(error->GetErrorMessage());
    delete error;
    Box(text, "", MB_OK);
    return 0;
  }
}

void CAdjustProgressDlg::ReTryConnectProcCore() {
  WriteLog("ReTryConnectProcCore\r\n");
  WaitForSingleObject(ResetEnableEvent, INFINITE);
  if (m_stop) return;
  WriteLog("Get ResetEnableEvent\r\n");
  // The picture takes the place of the status text while the sheet is to be removed. Both are
  // switched back after the loop.
  HWND status = Item(1110), picture = Item(2600);
  ::EnableWindow(status, FALSE);
  ::ShowWindow(status, SW_HIDE);
  ::SetWindowTextA(status, "Wait ...");
  ::EnableWindow(picture, TRUE);
  ::ShowWindow(picture, SW_SHOW);
  const std::string noPage = LocalizedText("No page was found in the feeder.");
  CScanner* scanner = GetScanner();
  int budget = kSheetGonePolls;
  while (!m_stop) {
    try {
      CMsgBuffer inquiry(kSheetPollInquiryLength);
      scanner->Inquiry(inquiry, kSheetPollInquiryLength);
      // Only polls without a sheet use up the budget, and a sheet seen in between does not refill
      // it. After 128 such polls the budget is 0 and the 129th ends the wait.
      if (!(SensorState() & kSheetBits)) {
        if (budget == 0) break;
        --budget;
      }
    } catch (CCmdError* error) {
      const std::string text = error->GetErrorMessage();
      delete error;
      // The scanner's own report of an empty feeder also means that the sheet is gone, so it ends
      // the wait without a question.
      if (text == noPage) break;
      // Retry goes on waiting with what is left of the budget; Cancel ends the wait.
      if (Box(text, "", MB_RETRYCANCEL) != IDRETRY) break;
    }
  }
  ::EnableWindow(picture, FALSE);
  ::ShowWindow(picture, SW_HIDE);
  ::EnableWindow(status, TRUE);
  ::ShowWindow(status, SW_SHOW);
  // No event is needed on this path, since StopThreads has already set it.
  if (m_stop) return;
  try {
    // A failure here is dropped on purpose: the worker waits without a limit, so the event below
    // has to be set in any case.
    scanner->TransferReset();
  } catch (CCmdError* error) {
    delete error;
  }
  WriteLog("Anapro Adjustment End\r\n");
  SetEvent(AnaproAdjustmentEvent);
}

// ---- double-feed detection adjustment ------------------------------------------------------------

void CAdjustProgressDlg::MotorsOff(bool pick) {
  // Feeding out never starts the pick motor, so that caller passes false.
  if (pick) m_pickMotor->TurnOff();
  m_motor->TurnOff();
}

// Returns 1 when the scanner is ready, 0 for an open cover and -1 when the time is up or the
// dialog is ending. Except when the dialog is ending, the user has already seen a box.
int CAdjustProgressDlg::WaitScannerReady() {
  const ULONGLONG end = GetTickCount64() + ToolLimit(kReadyLimitMs);
  while (!m_stop) {
    if (ScannerReady()) return 1;
    if (SensorState() & kCoverBits) {
      Box(" Cover Open.", "", MB_OK);
      return 0;
    }
    if (GetTickCount64() >= end) {
      Box("The scanner did not get ready.", "", MB_OK);
      return -1;
    }
  }
  return -1;
}

int CAdjustProgressDlg::DFDPaperFeedIn(DWORD timeout, uint32_t mask) {
  // Cleared before the timer is asked for, so a timeout of an earlier feed does not end this one.
  m_bFeedTimeout = false;
  int count = 20;
  if (!(SensorState() & kFeederBit)) {
    Box("Not Paper", "", MB_OK);
    return 0;
  }
  Post(WM_START_FEED_TIMER, timeout);
  m_pickMotor->SetSpeed(200);
  m_pickMotor->TurnOn();
  m_motor->TurnOn();
  for (;;) {
    if (m_stop) {
      MotorsOff(true);
      return 0;
    }
    const uint32_t state = SensorState();
    if (state & kCoverBits) {
      MotorsOff(true);
      Box(" Cover Open.", "", MB_OK);
      return 0;
    }
    if (state & mask) {
      // The count runs over polls that see the sheet. The first ten let it travel on, the eleventh
      // stops the timer and the motors, and the twentieth returns 1. Polls without the sheet in
      // between do not restart the count.
      if (count == 10) {
        Post(WM_STOP_FEED_TIMER);
        MotorsOff(true);
      }
      if (--count == 0) return 1;
    }
    if (m_bFeedTimeout) {
      MotorsOff(true);
      Box(" Not Paper or Jam Error or Too Short.", "", MB_OK);
      return 0;
    }
  }
}

// Runs the transport motor alone until all bits of the mask are clear. After 20 such polls the
// count is 0 and the next one stops the motor, so the sheet is driven on for a while after the
// sensors lose it.
int CAdjustProgressDlg::DFDPaperFeedOut(DWORD timeout, uint32_t mask) {
  m_bFeedTimeout = false;
  Post(WM_START_FEED_TIMER, timeout);
  m_motor->TurnOn();
  int count = 20;
  for (;;) {
    if (m_stop) {
      MotorsOff(false);
      return 0;
    }
    const uint32_t state = SensorState();
    if (state & kCoverBits) {
      MotorsOff(false);
      Box(" Cover Open.", "", MB_OK);
      return 0;
    }
    if (!(state & mask)) {
      if (count == 0) {
        Post(WM_STOP_FEED_TIMER);
        MotorsOff(false);
        return 1;
      }
      --count;
    }
    if (m_bFeedTimeout) {
      MotorsOff(false);
      Box(" Not Paper or Jam Error or Too Short.", "", MB_OK);
      return 0;
    }
  }
}

void CAdjustProgressDlg::LogDfdBlock(uint32_t coefficient, uint32_t thickness, uint32_t target) {
  WriteLog("  Set DFD Data \n");
  WriteLog("      --------- wLight : %d\n", 0);
  WriteLog("      --------- wCoefficient : %d\n", int(coefficient));
  WriteLog("      --------- wThickness : %d\n", int(thickness));
  WriteLog("      --------- wTarget : %d\n", int(target));
}

int CAdjustProgressDlg::DfdAdjustment() {
  CScanner* scanner = GetScanner();
  ScannerSettings& settings = scanner->Profile();
  const int thickness = settings.dfdThickness.Get();
  const int receiveLight = settings.dfdReceiveLight.Get();
  const int range = settings.dfdTargetLightRange.Get();
  // The product is sent as 16 bits, so it has to stay below 65536 to arrive whole.
  const uint32_t coefficient = uint32_t(settings.dfdPaper.Get()) * uint32_t(receiveLight);
  int target = settings.dfdTarget.Get();
  WriteLog("DFD Adjustment Start\n");
  CMsgBuffer block;
  scanner->ReadDfdData(block);
  // Used again for each new target. Only a negative answer of WaitScannerReady stops the write.
  auto writeBlock = [&](int value) -> bool {
    LogDfdBlock(coefficient, uint32_t(thickness), uint32_t(value));
    if (WaitScannerReady() < 0) return false;
    scanner->SetDfdData(0, uint16_t(coefficient), uint16_t(thickness), uint16_t(value));
    return true;
  };
  if (!writeBlock(target)) return 0;
  if (!m_bFilm) {
    WriteLog("  DFDPaperFeedIn \n");
    // Just the 0x100 sensor is watched on the way in. The way out waits for both sheet bits to
    // clear.
    if (!DFDPaperFeedIn(5000, 0x100)) return 0;
  } else {
    WriteLog("  DFD Adjustment with Film \n");
    if (Box("Please Input Film", "TarnTool", MB_OKCANCEL) != IDOK) return 0;
  }
  // The light: the A/D converter's DA value until the received light is within range.
  WriteLog("  Diff --- Targget %d\n", receiveLight);
  WriteLog("      --------- DA : nDiff\n");
  int da = 0;
  bool reached = false;
  // The value moves by one per attempt from 0, so 256 attempts are just enough to reach 255. Too
  // much light raises it and too little lowers it. At either end of the range it stays and the
  // light is measured again.
  for (int attempt = 0; attempt < 256 && !m_stop; ++attempt) {
    if (SensorState() & kCoverBits) {
      Box(" Cover Open.", "", MB_OK);
      return 0;
    }
    scanner->SetDfdParameter(uint8_t(da));
    CMsgBuffer values;
    scanner->ReadAdValues(values);
    const int diff = int(values.GetByte(2)) - receiveLight;
    WriteLog("      --------- %d : %d\n", da, diff);
    if (std::abs(diff) <= range) {
      reached = true;
      break;
    }
    if (diff > 0 && da < 255) ++da;
    else if (diff < 0 && da > 0) --da;
  }
  // Checked before the result, so that closing the dialog does not bring up the fault box.
  if (m_stop) return 0;
  if (!reached) {
    Box("DFD Adjustment Fault.", "", MB_OK);
    return 0;
  }
  int passes = 4;
  if (!m_bFilm) {
    WriteLog("  DFDPaperFeedOut \n");
    if (!DFDPaperFeedOut(20000, kSheetBits)) return 0;
  } else {
    if (Box("Please Output Film", "TarnTool", MB_OKCANCEL) != IDOK) return 0;
    passes = 10;
  }
  CMsgBuffer values;
  scanner->ReadAdValues(values);
  // Read with the sheet or film out of the path. This value replaces the target from the profile.
  target = values.GetByte(3);
  if (!writeBlock(target)) return 0;
  // The thickness: measurement scans until the measured value is within range of the light.
  uint32_t sum = 0;
  // Film has nothing to match: its passes only collect the average stored below.
  bool matched = m_bFilm != 0;
  // The passes count down, so paper starts at 3 and film at 9. Pass 0 is the last one for both.
  for (int pass = passes - 1; pass >= 0 && !m_stop; --pass) {
    scanner->AdjustRegistAndDfd(0);
    const int measured = scanner->GetDfdThickness();
    if (m_bFilm) {
      sum += uint32_t(measured);
      WriteLog("      --------- Thickness AD : %d\n", measured);
      continue;
    }
    // With a light of 100, a range of 5, a target of 120 and a measured 110 the difference is 10.
    // The first pass moves the target to 140, a later one would move it to 130.
    const int diff = measured - receiveLight;
    if (std::abs(diff) <= range) {
      matched = true;
      break;
    }
    // The target moves by the difference (twice on the first pass), held within one byte.
    target = std::min(std::max(target + diff * (pass == 3 ? 2 : 1), 0), 255);
    // The last pass also missed the range. The box shows the measured value, and matched stays
    // false, so the adjustment returns 0.
    if (pass == 0) {
      char text[32];
      std::snprintf(text, sizeof text, "NG   %d", measured);
      Box(text, "", MB_OK);
    }
    if (!writeBlock(target)) return 0;
  }
  // Leaves before the profile is changed, so a film run cut short does not store an average of too
  // few passes.
  if (m_stop) return 0;
  if (m_bFilm) {
    // The divisor is the number of film passes set above, and the two have to change together. The
    // fraction is dropped: a sum of 1239 stores 123.
    settings.dfdReceiveLight.Set(int(sum / 10));
    WriteLog("  Target AD Data : %d\n", int(sum / 10));
  }
  return matched ? 1 : 0;
}

// ---- opener --------------------------------------------------------------------------------------

INT_PTR OpenAdjustProgress(CWnd* owner, void* context) {
  AdjustRunParameters* run = static_cast<AdjustRunParameters*>(context);
  // Answers -1 without opening the dialog, and leaves run->done as it was.
  if (!run || !GetScanner()) return -1;
  CAdjustProgressDlg dialog(owner);
  dialog.m_pProcParam = owner;
  dialog.m_bSensorAdjust = run->sensorAdjust;
  dialog.m_bRegistAdjust = run->registAdjust;
  dialog.m_bDfdAdjust = run->dfdAdjust;
  dialog.m_bFilm = 0;
  dialog.m_bClearCounter = 0;
  const INT_PTR result = DoModalLocalized(dialog, IDD_ADJUSTPROGRESS);
  // Read after the dialog has closed. The result just tells how the dialog ended: it is 1 even
  // when the worker had shown an error.
  run->done = dialog.m_bDone;
  return result;
}
