// The sensor monitor: monitor lines read by a worker thread and shown by a timer, with the gains,
// offsets and LED values on scroll bars, and their ways into the scanner's flash, the saved values
// and the LED file.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "loc_table.h"
#include "tech_dialogs.h"
#include "tool_services.h"
#include "tool_value_rules.h"

namespace {

const UINT_PTR kMonitorTimer = 100;
const UINT_PTR kLabelTimer = 1;
// The order is the index ByteField expects: positions 0 to 2 are gains and 3 to 5 offsets.
// Position 2 (1033) and position 5 (1035) are channel C, which SetChannelCaptions zeroes and
// disables.
const int kByteBarIds[6] = {1008, 1014, 1033, 1013, 1015, 1035};  // gains A, B, C; offsets A, B, C
const int kWordBarIds[12] = {1002, 1003, 1004, 1005, 1006, 1007, 1054, 1056, 1058, 1060, 1062, 1064};
const int kLabelIds[18] = {1018, 1019, 1020, 1021, 1022, 1023, 1024, 1025, 1026, 1027,
                           1034, 1037, 1055, 1057, 1059, 1061, 1063, 1065};
const int kResolutionItems[3] = {100, 200, 300};

// Bars edit row 0, the working values. Bar 4, for example, gives offsets[0][1]. Rows 1 and 2 are
// filled only by the copies in OnSetLed and OnSaveToFlash.
uint8_t* ByteField(SettingRecord& s, int bar) { return bar < 3 ? &s.gains[0][bar] : &s.offsets[0][bar - 3]; }

// Front red, green, blue; back red, green, blue; front opposite; back opposite.
uint16_t* WordField(SettingRecord& s, int bar) {
  if (bar < 6) return &s.led[bar / 3][bar % 3];
  // The opposite values use columns 3 to 5 of the same row: bar 10 gives (10 - 6) / 3 = 1 and 3 +
  // 4 % 3 = 4, so led[1][4].
  return &s.led[(bar - 6) / 3][3 + (bar - 6) % 3];
}

// Holds the critical section for a scope, so an early return or a thrown CCmdError* still releases
// it. It guards the scanner record and m_line, which the worker and the dialog's thread share.
class MonitorLock {
 public:
  explicit MonitorLock(CRITICAL_SECTION& lock) : m_lock(lock) { EnterCriticalSection(&m_lock); }
  ~MonitorLock() { LeaveCriticalSection(&m_lock); }
  MonitorLock(const MonitorLock&) = delete;
  MonitorLock& operator=(const MonitorLock&) = delete;

 private:
  CRITICAL_SECTION& m_lock;
};

}  // namespace

// ---- scroll bars and their labels -------------------------------------------------------------------

void CByteScrollBar::Bind(uint8_t* field) {
  // The bar keeps a raw pointer into the scanner's record, so the record must outlive the binding.
  // Binding again is also how the bar is moved after the record has changed elsewhere.
  m_field = field;
  if (m_hWnd && field) SetScrollPos(m_hWnd, SB_CTL, *field, TRUE);
}

void CByteScrollBar::Store(int position) {
  // The cast keeps the low 8 bits, so the bar's range must stay within 0 to 255. A bar that is not
  // bound drops the value.
  if (m_field) *m_field = uint8_t(position);
}

void CWordScrollBar::Bind(uint16_t* field) {
  m_field = field;
  if (m_hWnd && field) SetScrollPos(m_hWnd, SB_CTL, *field, TRUE);
}

void CWordScrollBar::Store(int position) {
  if (m_field) *m_field = uint16_t(position);
}

KT_BEGIN_MESSAGES(CScrollValueLabel, CWnd)
  KT_ON_TIMER(OnTimer)
KT_END_MESSAGES()

bool CScrollValueLabel::AttachLabel(UINT id, CWnd* parent) {
  if (!AttachDlgItem(id, parent)) return false;
  StartTimer(kLabelTimer, ToolPeriod(100));
  return true;
}

void CScrollValueLabel::OnTimer(UINT_PTR id) {
  if (id != kLabelTimer) return;
  // The label finds its bar by position: the bar must come directly before the label in the
  // dialog's tab order. With another kind of control there, the class name check leaves the label
  // untouched.
  const HWND previous = GetWindow(m_hWnd, GW_HWNDPREV);
  char className[32] = {};
  if (!previous || !GetClassNameA(previous, className, sizeof className) || lstrcmpiA(className, "ScrollBar") != 0) return;
  const int position = GetScrollPos(previous, SB_CTL);
  // Text is set only when the position has moved, which spares a repaint on every tick.
  if (position == m_last) return;
  m_last = position;
  SetText(std::to_string(position).c_str());
}

// ---- the monitor --------------------------------------------------------------------------------------

KT_BEGIN_MESSAGES(CSensorMonitorDlg, CDialog)
  KT_ON_COMMAND(1009, OnMonitor)
  KT_ON_COMMAND(1011, OnFeed)
  KT_ON_COMMAND(1012, OnPaperOut)
  KT_ON_COMMAND(1036, OnSaveToFlash)
  KT_ON_COMMAND(1114, OnSaveToFile)
  KT_ON_COMMAND(1028, OnSetLed)
  KT_ON_COMMAND(1030, OnGetLed)
  KT_ON_NOTIFICATION(CBN_SELCHANGE, 1231, OnResolution)
  KT_ON_NOTIFICATION(CBN_SELCHANGE, 1232, OnColor)
  KT_ON_COMMAND(1038, OnSaveLed)
  KT_ON_COMMAND(1039, OnReadLed)
  KT_ON_COMMAND(1010, OnShading)
  KT_ON_TIMER(OnTimer)
  KT_ON_HSCROLL(OnScroll)
  {MessagePlain, WM_DESTROY, 0, 0, 0, KT_THUNK(self_->OnDestroyWindow(); return self_->Default();)},
KT_END_MESSAGES()

CSensorMonitorDlg::CSensorMonitorDlg() {
  InitializeCriticalSection(&m_lock);
  if (CScanner* scanner = GetScanner()) {
    // The working LED values start from the saved ones, which OnSetLed stores.
    SettingRecord& s = scanner->Record();
    std::memcpy(s.led, s.savedLed, sizeof s.led);
  }
}

CSensorMonitorDlg::~CSensorMonitorDlg() {
  // The worker must have ended before the critical section is deleted, because it enters that
  // section for every line.
  StopMonitor();
  DeleteCriticalSection(&m_lock);
}

std::string CSensorMonitorDlg::LedFilePath() {
  char folder[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathA(MAX_PATH + 1, folder);
  // GetTempPathA returns 0 on failure and the needed size when the buffer is too short. In both
  // cases the folder is left empty and the bare file name is used, relative to the current
  // directory.
  return std::string(folder, n <= MAX_PATH ? n : 0) + "ledAdjustment.txt";
}

BOOL CSensorMonitorDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  CScanner* scanner = GetScanner();
  SettingRecord& s = scanner->Record();
  LocalizeWindow(m_hWnd);
  m_graph.AttachDlgItem(1001, this);
  m_graph.CreateBuffer();
  m_graph.m_nGridDivisions = 2;
  m_graph.m_nFullScale = 4096;

  const HWND resolutions = Item(1231);
  for (int r : kResolutionItems) {
    // CB_ADDSTRING returns the index where the item landed, which a sorted list may choose itself.
    // The number is attached to that index, so OnResolution can read it without parsing text.
    const LRESULT at = ::SendMessageA(resolutions, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(std::to_string(r).c_str()));
    ::SendMessageA(resolutions, CB_SETITEMDATA, WPARAM(at), LPARAM(r));
  }
  // A resolution the list does not offer becomes 200, so that the selection below finds an entry.
  if (s.xResolution != 100 && s.xResolution != 200 && s.xResolution != 300) s.xResolution = 200;
  ::SendMessageA(resolutions, CB_SELECTSTRING, WPARAM(-1), reinterpret_cast<LPARAM>(std::to_string(s.xResolution).c_str()));
  s.dataFormat = 16;
  // The wanted values start equal to the record, so the worker sees no change until the user picks
  // something else.
  m_wantResolution = s.xResolution;

  SetChannelCaptions();
  s.bothSidesInLine = 1;
  ::EnableWindow(Item(1179), FALSE);

  const HWND colors = Item(1232);
  ::SendMessageA(colors, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Color"));
  ::SendMessageA(colors, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Gray"));
  ::SendMessageA(colors, CB_SELECTSTRING, WPARAM(-1), reinterpret_cast<LPARAM>(s.samplesPerPixel != 3 ? "Gray" : "Color"));
  m_wantSamples = s.samplesPerPixel;

  m_wantSide = kSideLineCapture;
  m_shadingAvailable = ShadingAvailable();

  for (int i = 0; i < 6; ++i) {
    m_byteBars[i].AttachDlgItem(UINT(kByteBarIds[i]), this);
    // Ranges are set before BindScrollBars, since SetScrollPos keeps a position within the bar's
    // current range. Channel C's bars are skipped because they are disabled and hold 0.
    if (kByteBarIds[i] != 1033 && kByteBarIds[i] != 1035) SetScrollRange(Item(kByteBarIds[i]), SB_CTL, 0, 255, FALSE);
  }
  for (int i = 0; i < 12; ++i) {
    m_wordBars[i].AttachDlgItem(UINT(kWordBarIds[i]), this);
    SetScrollRange(Item(kWordBarIds[i]), SB_CTL, 0, 8191, FALSE);
  }
  for (int i = 0; i < 18; ++i) m_labels[i].AttachLabel(UINT(kLabelIds[i]), this);
  BindScrollBars();
  return TRUE;
}

void CSensorMonitorDlg::SetChannelCaptions() {
  SetItemText(1173, LocalizedText("Front Gain").c_str());
  SetItemText(1174, LocalizedText("Front Offset").c_str());
  SetItemText(1177, LocalizedText("Back Gain").c_str());
  SetItemText(1178, LocalizedText("Back Offset").c_str());
  SetItemText(1175, LocalizedText("No").c_str());
  SetItemText(1176, LocalizedText("No").c_str());
  {
    // OnTimer calls this too, while the worker may be using the record, so the two zeroes are
    // written under the lock.
    MonitorLock lock(m_lock);
    SettingRecord& s = GetScanner()->Record();
    s.gains[0][2] = 0;
    s.offsets[0][2] = 0;
  }
  for (int id : {1175, 1176, 1033, 1035, 1034, 1037}) ::EnableWindow(Item(id), FALSE);
}

// Run this after the record changes other than through a bar, as OnGetLed and OnReadLed do; the
// bars do not watch their fields.
void CSensorMonitorDlg::BindScrollBars() {
  SettingRecord& s = GetScanner()->Record();
  for (int i = 0; i < 6; ++i) m_byteBars[i].Bind(ByteField(s, i));
  for (int i = 0; i < 12; ++i) m_wordBars[i].Bind(WordField(s, i));
}

bool CSensorMonitorDlg::ShadingAvailable() const {
  CScanner* scanner = GetScanner();
  const SettingRecord& s = scanner->Record();
  // Both profiles must hold exactly one value per sample of a full line: two sides, 3 samples and
  // a width of 1000 need 6000 values each. A count of 0 is refused, so two empty profiles do not
  // pass as a match.
  const size_t n = size_t(s.bothSidesInLine ? 2 : 1) * s.samplesPerPixel * s.pixelWidth;
  return n > 0 && scanner->GetLineProfile(9).GetSize() == n && scanner->GetLineProfile(11).GetSize() == n;
}

// ---- monitoring ---------------------------------------------------------------------------------------

void CSensorMonitorDlg::OnMonitor() {
  if (IsDlgButtonChecked(m_hWnd, 1009) == BST_CHECKED) StartMonitor();
  else StopMonitor();
}

void CSensorMonitorDlg::StartMonitor() {
  if (m_worker) return;
  // The event resets itself, so each SetEvent lets the worker read one line. A signal sent while
  // it is still reading is kept until its next wait.
  m_wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!m_wake) return;
  // Both are reset before the thread exists, so it cannot see a stop request or a line count from
  // an earlier run.
  m_stop = false;
  m_ready = 0;
  m_worker = CreateThread(nullptr, 0, WorkerEntry, this, 0, nullptr);
  if (!m_worker) {
    // Without a thread the event is closed again, so m_worker alone tells whether there is
    // anything to stop.
    CloseHandle(m_wake);
    m_wake = nullptr;
    return;
  }
  StartTimer(kMonitorTimer, ToolPeriod(100));
}

void CSensorMonitorDlg::StopMonitor() {
  if (!m_worker) return;
  // The flag is set before the event, so the woken worker finds it and leaves the loop. The wait
  // lasts until a read in progress has ended. The caller must not hold m_lock: the worker may need
  // it to finish, and neither thread would then go on.
  m_stop = true;
  SetEvent(m_wake);
  WaitForSingleObject(m_worker, INFINITE);
  CloseHandle(m_worker);
  m_worker = nullptr;
  // The destructor may call this when the window is already gone, and then there is no timer to
  // stop.
  if (m_hWnd) StopTimer(kMonitorTimer);
  CloseHandle(m_wake);
  m_wake = nullptr;
  m_stop = false;
}

DWORD WINAPI CSensorMonitorDlg::WorkerEntry(LPVOID self) {
  static_cast<CSensorMonitorDlg*>(self)->Work();
  return 0;
}

void CSensorMonitorDlg::Work() {
  CScanner* scanner = GetScanner();
  SettingRecord& s = scanner->Record();
  // The worker signals itself once to read the first line. After that OnTimer signals it for each
  // line it has taken, so lines are not read faster than they are shown.
  SetEvent(m_wake);
  {
    MonitorLock lock(m_lock);
    s.sideCode = m_wantSide;
  }
  for (;;) {
    WaitForSingleObject(m_wake, INFINITE);
    if (m_stop) break;
    // The lock covers the parameter change and the whole read, so neither a bar nor a button can
    // alter the record halfway through a line. The dialog's thread may in turn wait for one line
    // when it needs the lock.
    MonitorLock lock(m_lock);
    // The combo boxes only set the wanted values; they reach the record here, between two lines.
    if (s.xResolution != m_wantResolution || s.samplesPerPixel != m_wantSamples || s.sideCode != m_wantSide) {
      s.xResolution = m_wantResolution;
      s.samplesPerPixel = m_wantSamples;
      s.sideCode = m_wantSide;
      // The captions follow on the dialog's thread; channel C's values go to 0 now.
      s.gains[0][2] = 0;
      s.offsets[0][2] = 0;
      m_parametersApplied = true;
      // The expected profile size depends on the samples per pixel, so the check is repeated after
      // a change.
      m_shadingAvailable = ShadingAvailable();
    }
    try {
      scanner->ReadMonitorLine(m_line);
    } catch (CCmdError* error) {
      delete error;
      // A failed read still counts as a line, an empty one. Without the count OnTimer would not
      // signal again and monitoring would stand still after the first error.
      m_line.Clear();
    }
    InterlockedIncrement(&m_ready);
  }
}

void CSensorMonitorDlg::OnTimer(UINT_PTR id) {
  if (id != kMonitorTimer) return;
  // The exchange reads and clears the flag in one step, so a change the worker applies just
  // afterwards is kept for the next tick.
  if (m_parametersApplied.exchange(false)) {
    SetChannelCaptions();
    BindScrollBars();
  }
  // No new line yet: the tick is skipped without a signal, as the worker is still busy with the
  // last request.
  if (m_ready <= 0) return;
  InterlockedDecrement(&m_ready);
  CLineProfile line;
  {
    MonitorLock lock(m_lock);
    // The line is copied before the worker is signalled, since its next read overwrites m_line.
    // Drawing then works on the copy while the next line is being read.
    line = m_line;
  }
  SetEvent(m_wake);
  ShowLine(line);
}

// The line comes by value, so shading changes only this call's copy.
void CSensorMonitorDlg::ShowLine(CLineProfile line) {
  CScanner* scanner = GetScanner();
  int samples = 1;
  {
    MonitorLock lock(m_lock);
    const SettingRecord& s = scanner->Record();
    samples = s.samplesPerPixel;
    if (m_shadingOn) {
      const size_t n = size_t(s.bothSidesInLine ? 2 : 1) * s.samplesPerPixel * s.pixelWidth;
      tool_rules::ApplyShading(line, scanner->GetLineProfile(11), scanner->GetLineProfile(9), n);
    }
  }
  // With 3 samples the line is split into three curves; otherwise it is drawn as a single one.
  if (samples == 3) {
    CLineProfile red, green, blue;
    line.SplitThirds(red, green, blue);
    m_graph.SetProfiles(red, green, blue, 3);
  } else {
    m_graph.SetProfile(line, 3, 0);
  }
  SetItemText(1016, tool_rules::MonitorStatistics(line, samples, true).c_str());
  SetItemText(1017, tool_rules::MonitorStatistics(line, samples, false).c_str());
}

// Runs on WM_DESTROY, while the window handle still exists, so the timer can be stopped as well.
// The destructor's later call then finds no worker.
void CSensorMonitorDlg::OnDestroyWindow() { StopMonitor(); }

void CSensorMonitorDlg::OnResolution() {
  const HWND list = Item(1231);
  const LRESULT at = ::SendMessageA(list, CB_GETCURSEL, 0, 0);
  if (at >= 0) m_wantResolution = uint16_t(::SendMessageA(list, CB_GETITEMDATA, WPARAM(at), 0));
}

void CSensorMonitorDlg::OnColor() {
  const HWND list = Item(1232);
  const LRESULT at = ::SendMessageA(list, CB_GETCURSEL, 0, 0);
  if (at < 0) return;
  char text[16] = {};
  ::SendMessageA(list, CB_GETLBTEXT, WPARAM(at), reinterpret_cast<LPARAM>(text));
  m_wantSamples = std::string(text) == "Color" ? 3 : 1;
}

void CSensorMonitorDlg::OnShading() {
  if (IsDlgButtonChecked(m_hWnd, 1010) != BST_CHECKED) {
    m_shadingOn = false;
  } else if (!m_shadingAvailable) {
    FrameMessageBox("No Shading Data.", " DIRade.exe", MB_OK);
    // The tick is taken back, so the box does not claim shading that is not applied.
    CheckDlgButton(m_hWnd, 1010, BST_UNCHECKED);
    m_shadingOn = false;
  } else {
    // While shading is on, the resolution and color lists are disabled, so the sample count the
    // profiles were checked against cannot be changed from them.
    m_shadingOn = true;
  }
  ::EnableWindow(Item(1231), !m_shadingOn);
  ::EnableWindow(Item(1232), !m_shadingOn);
}

void CSensorMonitorDlg::OnScroll(UINT code, UINT, HWND bar) {
  int field = -1;
  bool word = false;
  for (int i = 0; i < 6; ++i)
    if (m_byteBars[i].m_hWnd == bar) field = i;
  for (int i = 0; i < 12; ++i)
    if (m_wordBars[i].m_hWnd == bar) field = i, word = true;
  // A scroll message from a bar that is not in either array is ignored.
  if (field < 0) return;
  int minimum = 0, maximum = 0;
  GetScrollRange(bar, SB_CTL, &minimum, &maximum);
  SCROLLINFO info = {};
  info.cbSize = sizeof info;
  info.fMask = SIF_POS | SIF_TRACKPOS;
  GetScrollInfo(bar, SB_CTL, &info);
  const int position = tool_rules::ScrollPosition(int(code), info.nPos, info.nTrackPos, minimum, maximum);
  SetScrollPos(bar, SB_CTL, position, TRUE);
  // The lock is taken only for the store, so the bar itself moves without waiting for a line being
  // read.
  MonitorLock lock(m_lock);
  if (word) m_wordBars[field].Store(position);
  else m_byteBars[field].Store(position);
}

// ---- buttons ---------------------------------------------------------------------------------------------

void CSensorMonitorDlg::ShowError(CCmdError* error) {
  const std::string text = LocalizedText(error->GetErrorMessage());
  delete error;
  ToolMessageBox(text);
}

void CSensorMonitorDlg::OnFeed() {
  try {
    GetScanner()->FeedPaper();
  } catch (CCmdError* error) {
    ShowError(error);
  }
}

void CSensorMonitorDlg::OnPaperOut() {
  try {
    GetScanner()->EjectPaper();
  } catch (CCmdError* error) {
    ShowError(error);
  }
}

void CSensorMonitorDlg::OnSaveToFlash() {
  CScanner* scanner = GetScanner();
  // The error is carried out of the locked block and shown afterwards. A message box opened inside
  // would keep the worker waiting until the user closed it.
  CCmdError* failure = nullptr;
  {
    MonitorLock lock(m_lock);
    SettingRecord& s = scanner->Record();
    // The working values are copied to row 2 and adjustLed before the write, and the copies stay
    // in the record even when the write fails.
    std::memcpy(s.gains[2], s.gains[0], sizeof s.gains[0]);
    std::memcpy(s.offsets[2], s.offsets[0], sizeof s.offsets[0]);
    std::memcpy(s.adjustLed, s.led, sizeof s.led);
    try {
      scanner->WriteAdjustData(0);
    } catch (CCmdError* error) {
      failure = error;
    }
  }
  if (failure) ShowError(failure);
}

void CSensorMonitorDlg::OnSaveToFile() {
  CScanner* scanner = GetScanner();
  // Reads a line of its own rather than taking m_line, and does so before asking for a file name.
  // If the read fails, the command ends without a message and no file dialog appears.
  CLineProfile line;
  {
    MonitorLock lock(m_lock);
    scanner->Record().sideCode = kSideLineCapture;
    try {
      scanner->ReadMonitorLine(line);
    } catch (CCmdError* error) {
      delete error;
      return;
    }
  }
  FileDialog dialog(false, "txt", nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                    "Text file (.txt)|*.txt|All files (*.*)|*.*|", this);
  if (dialog.DoModal() != IDOK) return;
  line.SaveToFile(std::string(dialog.GetPathName().c_str()), 0x4000);
}

void CSensorMonitorDlg::OnSetLed() {
  MonitorLock lock(m_lock);
  SettingRecord& s = GetScanner()->Record();
  // Keeps the working values in row 1 and savedLed of the record; this handler itself sends
  // nothing to the scanner.
  std::memcpy(s.gains[1], s.gains[0], sizeof s.gains[0]);
  std::memcpy(s.offsets[1], s.offsets[0], sizeof s.offsets[0]);
  std::memcpy(s.savedLed, s.led, sizeof s.led);
}

void CSensorMonitorDlg::OnGetLed() {
  CScanner* scanner = GetScanner();
  CCmdError* failure = nullptr;
  {
    MonitorLock lock(m_lock);
    try {
      CMsgBuffer block(32);
      scanner->GetAdjustData(block);
      // A reply shorter than 32 bytes is not decoded, and the record keeps its values.
      if (block.GetSize() >= 32) tool_rules::AdjustBlockToSetting(block.GetData(), scanner->Record());
    } catch (CCmdError* error) {
      failure = error;
    }
  }
  BindScrollBars();
  if (failure) ShowError(failure);
}

void CSensorMonitorDlg::OnSaveLed() {
  std::string text;
  {
    MonitorLock lock(m_lock);
    // The text is built under the lock, and the slower file write follows without it. The file is
    // replaced as a whole.
    text = tool_rules::LedFileText(GetScanner()->Record());
  }
  std::ofstream out(LedFilePath(), std::ios::binary | std::ios::trunc);
  out << text;
}

void CSensorMonitorDlg::OnReadLed() {
  std::ifstream in(LedFilePath(), std::ios::binary);
  // With no file saved yet the button does nothing.
  if (!in) return;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  CScanner* scanner = GetScanner();
  CCmdError* failure = nullptr;
  std::string refused;
  bool read = false;
  {
    MonitorLock lock(m_lock);
    // A value outside its range: nothing is taken and nothing is sent.
    read = tool_rules::ReadLedFileText(text, scanner->Record(), &refused) >= 0;
    if (read) {
      try {
        CMsgBuffer block(32);
        scanner->BuildAdjustBlock(block);
        scanner->SetAdjustData(block);
      } catch (CCmdError* error) {
        failure = error;
      }
    }
  }
  if (!read) {
    FrameMessageBox(refused.c_str(), " DIRade.exe", MB_OK);
    return;
  }
  // The values are already in the record even if sending them failed, so the bars are moved before
  // the error is shown.
  BindScrollBars();
  if (failure) ShowError(failure);
}
