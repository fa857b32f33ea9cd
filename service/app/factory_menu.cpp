// The factory menu, the application launcher and the wait for the next unit.
#include <windows.h>

#include <commctrl.h>
#include <dbt.h>
#include <shlwapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "loc_table.h"
#include "tool_dialogs.h"
#include "tool_services.h"

namespace {
// The ids the scanner emulator reports for its models (vendor; KT-70, KT-40).
const char kDefaultVendorIds[] = "1a7c";
const char kDefaultProductIds[] = "0070,0040";
// The command errors are thrown as pointers, so whoever catches one owns it and has to delete it.
// This is used where the failure has no further effect than the missing result.
void Drop(CCmdError* error) { delete error; }
}  // namespace

// The ini entry replaces the built-in list as a whole; the default applies when the entry is
// absent. It is read again at each call, so an edited file takes effect without a restart.
std::vector<uint16_t> FactoryVendorIds() {
  return tool_rules::ParseIdList(ReadToolIniText("FactoryWait", "VendorIds", kDefaultVendorIds, 256));
}

std::vector<uint16_t> FactoryProductIds() {
  return tool_rules::ParseIdList(ReadToolIniText("FactoryWait", "ProductIds", kDefaultProductIds, 256));
}

// Looks up the connected unit's serial number in the lot setting and writes the power-off time
// only when LotPowerOffTime reports a match. The scanner must still be open, which is why
// OnDisconnect calls this before Close. A failed command is logged and does not stop the change of
// units.
void ApplyAutoPowerOffLot() {
  CScanner* scanner = GetScanner();
  try {
    const std::string serial = scanner->GetSerialNumber();
    const std::string lot = ReadToolIniText("AutoPowerOff", "Lot6", "", 255);
    uint32_t value = 0;
    if (tool_rules::LotPowerOffTime(lot, serial, &value)) scanner->SetAutoPowerOffTime(value);
  } catch (CCmdError* error) {
    WriteLog("Auto power-off of the lot not written: %s\n", error->GetErrorMessage().c_str());
    delete error;
  }
}

// ---- factory menu ------------------------------------------------------------------------------------

KT_BEGIN_MESSAGES(CFactoryMenuDlg, CDialog)
  KT_ON_TIMER(OnTimer)
  KT_ON_COMMAND(1165, OnMotor)
  KT_ON_COMMAND(1298, OnSerialFocus)
  KT_ON_COMMAND(3, OnSetSerial)
  KT_ON_COMMAND(1299, OnShadingDfd)
  KT_ON_COMMAND(1314, OnRegist)
  KT_ON_COMMAND(1300, OnImprintTest)
  KT_ON_COMMAND(1301, OnGoToApplication)
  KT_ON_COMMAND(1302, OnDetailTool)
  KT_ON_COMMAND(1303, OnSelectApplication)
  KT_ON_COMMAND(4, OnSetDfdValue)
  KT_ON_COMMAND(1306, OnCloseButton)
  KT_ON_COMMAND(1313, OnDisconnect)
  {MessagePlain, WM_DESTROY, 0, 0, 0, KT_THUNK(self_->OnDestroyWindow(); return self_->Default();)},
KT_END_MESSAGES()

CFactoryMenuDlg::CFactoryMenuDlg(CWnd* parent) : CDialog(IDD_FACTORYMENU, parent) {}

// The polling thread uses both this object and the stop event, so it has to end before the event
// is closed.
CFactoryMenuDlg::~CFactoryMenuDlg() {
  StopPolling();
  if (m_stop) CloseHandle(m_stop);
  for (HBITMAP& b : m_bitmaps)
    if (b) DeleteObject(b);
}

// Characters 8 to 15 of the inquiry text name the ini section of the connected model. A text
// shorter than 16 characters gives an empty section name, not a partial one.
std::string CFactoryMenuDlg::ModelSection() const {
  const std::string& inquiry = GetScanner()->GetInquiryText();
  return inquiry.size() >= 16 ? inquiry.substr(8, 8) : std::string();
}

void CFactoryMenuDlg::PutSerialPrefix() {
  // Room for two characters and the terminator, so a longer ini value is cut to its first two.
  char prefix[3] = {};
  ReadToolIniString(ModelSection().c_str(), "Serial", "", prefix, sizeof prefix);
  SetItemText(1280, prefix);
}

// Shows the stored profile value in the up-down control, held to the control's range: -5 is shown
// as 0 and 300 as 255. The profile value itself is not changed.
void CFactoryMenuDlg::RefreshDfdControl() {
  int value = GetScanner()->Profile().dfdReceiveLight.Get();
  value = value < 0 ? 0 : value > 255 ? 255 : value;
  ::SendMessageA(Item(1293), UDM_SETRANGE32, 0, 255);
  ::SendMessageA(Item(1293), UDM_SETPOS32, 0, value);
}

BOOL CFactoryMenuDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  UpdateStatus();
  const int ids[6] = {IDB_LOOP_ON, IDB_LOOP_OFF, IDB_DOOR_ON, IDB_DOOR_OFF, IDB_COVER_ON, IDB_COVER_OFF};
  for (int i = 0; i < 6; ++i)
    m_bitmaps[i] = static_cast<HBITMAP>(LoadImageA(FrameResourceModule(), MAKEINTRESOURCEA(ids[i]), IMAGE_BITMAP, 0, 0, 0));
  OnTimer(100);  // the pictures of the word read so far (none yet: all inactive)
  // An auto-reset event, not signalled at first. Without it there is no way to stop the thread, so
  // the dialog then stays open without polling and without the remaining set-up.
  m_stop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!m_stop) return TRUE;
  StartPolling();
  RefreshDfdControl();
  // The Japanese texts as wide text, readable whatever the system's code page.
  SetDlgItemTextW(m_hWnd, 1302, L"  \u8A73\u7D30Tool");
  SetDlgItemTextW(m_hWnd, 1303, L"  \u30A2\u30D7\u30EA\u9078\u629E");
  SetDlgItemTextW(m_hWnd, 1304, L"  DFD\u8ABF\u6574\u5024");
  PutSerialPrefix();
  return TRUE;
}

// Builds the status line from the inquiry text and the serial number. With the boot flag set the
// number is not requested; if the request fails, the line ends after its label. In both cases
// m_serialText keeps its previous value.
void CFactoryMenuDlg::UpdateStatus() {
  CScanner* scanner = GetScanner();
  std::string status = scanner->GetInquiryText() + "        Serial No : ";
  if (!scanner->GetBootFlag()) {
    try {
      m_serialText = scanner->GetSerialNumber();
      status += m_serialText;
    } catch (CCmdError* error) {
      Drop(error);
    }
  }
  SetItemText(1119, status.c_str());
}

DWORD WINAPI CFactoryMenuDlg::PollEntry(LPVOID self) {
  static_cast<CFactoryMenuDlg*>(self)->PollSensors();
  return 0;
}

// Starts the pair that keeps the pictures current: the thread reads the scanner into m_sensorWord
// and the window timer draws from it. A call while the thread exists does nothing, so repeated
// starts cannot create a second one.
void CFactoryMenuDlg::StartPolling() {
  if (!m_stop || m_pollThread) return;
  // Clears a stop signal that no thread has consumed; otherwise the new thread would end at its
  // first wait.
  ResetEvent(m_stop);
  StartTimer(100, ToolPeriod(100));
  m_pollThread = CreateThread(nullptr, 0, PollEntry, this, 0, nullptr);
}

// Once this returns, the polling thread sends no more commands, so the scanner can be closed or
// handed to another dialog. The wait lasts as long as a sensor read already under way. It may be
// called repeatedly and before any start, since a null thread handle ends it early.
void CFactoryMenuDlg::StopPolling() {
  if (m_hWnd) StopTimer(100);
  if (!m_pollThread) return;
  SetEvent(m_stop);
  WaitForSingleObject(m_pollThread, INFINITE);
  CloseHandle(m_pollThread);
  m_pollThread = nullptr;
}

// The wait on the stop event is also the pause between two reads, so a stop takes effect at once
// instead of after the period. The thread touches no window; it only stores the word for the
// timer.
void CFactoryMenuDlg::PollSensors() {
  while (WaitForSingleObject(m_stop, ToolPeriod(100)) == WAIT_TIMEOUT) m_sensorWord = ReadSensorWord();
}

// A failed read counts as 0, which OnTimer shows as all three sensors inactive. The error must not
// leave this method, because nothing in the polling thread above it would catch it.
uint32_t CFactoryMenuDlg::ReadSensorWord() {
  try {
    return GetScanner()->GetSensorStatus();
  } catch (CCmdError* error) {
    Drop(error);
    return 0;
  }
}

// Runs in the window's thread and draws the latest word; it never talks to the scanner, so a slow
// command does not hold up the dialog here.
void CFactoryMenuDlg::OnTimer(UINT_PTR id) {
  if (id != 100) return;
  const uint32_t word = m_sensorWord.load();
  auto show = [this](int control, HBITMAP bitmap) {
    HWND item = Item(control);
    // The picture is set only when it differs from the one shown, which avoids a repaint at each
    // tick.
    if (reinterpret_cast<HBITMAP>(::SendMessageA(item, STM_GETIMAGE, IMAGE_BITMAP, 0)) != bitmap)
      ::SendMessageA(item, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
  };
  // Each bit picks the on or off picture from the order loaded in OnInitDialog. For example, the
  // word 0x104 has bits 8 and 2 set: controls 1192 and 1193 show their on pictures and 1023 its
  // off picture.
  show(1023, (word & (1u << 26)) ? m_bitmaps[2] : m_bitmaps[3]);
  show(1192, (word & (1u << 8)) ? m_bitmaps[0] : m_bitmaps[1]);
  show(1193, (word & (1u << 2)) ? m_bitmaps[4] : m_bitmaps[5]);
}

void CFactoryMenuDlg::ShowDone(int id, bool show) { ::ShowWindow(Item(id), show ? SW_SHOW : SW_HIDE); }

void CFactoryMenuDlg::OnMotor() {
  ::EnableWindow(Item(1313), FALSE);
  // The motor run belongs to the motor switches' part, which registers it.
  const ToolDialogOpener run = FindToolDialog(kFactoryMotorRun);
  if (run) run(this, nullptr);
  ::EnableWindow(Item(1313), TRUE);
  ::EnableWindow(Item(1306), TRUE);
  if (run) ShowDone(1308, true);
}

void CFactoryMenuDlg::OnSerialFocus() { ::SetFocus(Item(1280)); }

// Writes the typed serial number and then reads it back through UpdateStatus, so the status line
// shows what the scanner reports.
void CFactoryMenuDlg::OnSetSerial() {
  char text[64] = {};
  GetDlgItemTextA(m_hWnd, 1280, text, 16);
  // The field is prefilled with a prefix of up to two characters, so a shorter text than three
  // holds no number beyond it.
  if (std::strlen(text) < 3) return;
  try {
    // Takes a fixed count of bytes from the zero-filled buffer, so a short number is padded with
    // zero bytes. The buffer must stay at least kSerialNumberSize long.
    GetScanner()->SetSerialNumber(std::string(text, ServiceData::kSerialNumberSize));
  } catch (CCmdError* error) {
    Drop(error);
    return;
  }
  // Set before UpdateStatus so that the member holds the typed number even if reading it back
  // fails; OnDetailTool puts it into the edit field later.
  m_serialText = text;
  UpdateStatus();
  ShowDone(1309, true);
}

// Shared path of the adjustment buttons. Polling is halted so that its sensor reads do not mix
// with the adjustment's commands, and it resumes after the revision and status have been read
// again. The done mark appears only if the opened dialog set run.done to 1, so a cancelled or
// failed run leaves it as it was.
void CFactoryMenuDlg::RunAdjustment(int sensor, int regist, int dfd, int doneId) {
  StopPolling();
  AdjustRunParameters run;
  run.sensorAdjust = sensor;
  run.registAdjust = regist;
  run.dfdAdjust = dfd;
  if (ToolDialogOpener open = FindToolDialog(kAdjustProgressOpener)) open(this, &run);
  GetScanner()->ReadRevisionAgain();
  UpdateStatus();
  StartPolling();
  if (run.done == 1) ShowDone(doneId, true);
}

void CFactoryMenuDlg::OnShadingDfd() { RunAdjustment(1, 0, 1, 1310); }
void CFactoryMenuDlg::OnRegist() { RunAdjustment(0, 1, 0, 1316); }

// Two separate steps: the cartridge check must pass before the nozzles are discharged. A command
// error in either step ends the test quietly, and the missing done mark is then the only sign of
// it.
void CFactoryMenuDlg::OnImprintTest() {
  CScanner* scanner = GetScanner();
  CMsgBuffer status(10);
  try {
    scanner->GetImprinterStatus(status);
  } catch (CCmdError* error) {
    Drop(error);
    return;
  }
  // Bit 5 of status byte 3 reports the cartridge connection problem.
  if (status.GetByte(3) & 0x20) {
    FrameMessageBox("Imprinter cartridge connect check error.\n Please check Imprinter cartridge.");
    return;
  }
  try {
    scanner->DischargeImprinter(CScanner::kDischargeAllNozzles);
  } catch (CCmdError* error) {
    Drop(error);
    return;
  }
  ShowDone(1311, true);
}

namespace {
// A directory of that name does not count, so MakeLaunchCommand is not told that a folder is a
// program.
bool FileExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}
}  // namespace

// Runs in the wait dialog's worker, since it blocks until the started application ends. Its result
// is 1 when the application was started and has ended, and 0 when it could not be started. The
// index is only logged.
int CFactoryMenuDlg::LaunchApplication(int index) {
  // A path chosen in this session comes first; otherwise the one saved for the connected model is
  // read, cut to 259 characters, which is MAX_PATH without the terminator.
  std::string stored = m_applicationPath;
  if (stored.empty()) stored = ReadToolIniRaw(ModelSection(), "Selected Application").substr(0, 259);
  WriteLog("iIndex = %d\n", index);
  const tool_rules::LaunchCommand command = tool_rules::MakeLaunchCommand(stored, GetModuleFolder(), FileExists);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_RUNFULLSCREEN;
  PROCESS_INFORMATION process = {};
  // CreateProcessA gets a pointer to writable text for the command line, hence the separate copy.
  std::string line = command.commandLine;
  if (command.program.empty() ||
      !CreateProcessA(command.program.c_str(), &line[0], nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr,
                      nullptr, &startup, &process)) {
    WriteLog("Cannot start process\n");
    return 0;
  }
  // Both returned handles belong to the caller; the process handle is closed only after the wait,
  // which needs it.
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  ShowDone(1312, true);
  return 1;
}

// Hands the scanner to the external application and takes it back. Polling stops first and the
// device is closed next, because the thread would otherwise send commands to a closed device.
// After the application ends the device is reopened and polling resumes.
void CFactoryMenuDlg::OnGoToApplication() {
  Invalidate();
  StopPolling();
  CScanner* scanner = GetScanner();
  scanner->Close();
  ToolSleep(100);
  CWaitDlg wait;
  wait.SetText("Runnning the Application");
  wait.RunThread([](void* self) { return static_cast<CFactoryMenuDlg*>(self)->LaunchApplication(0); }, this);
  bool opened = false;
  // Up to four attempts with a pause before the second, third and fourth. An attempt counts as
  // failed both when Open throws and when it returns something other than 1.
  for (int attempt = 0; attempt < 4 && !opened; ++attempt) {
    if (attempt) ToolSleep(1000);
    try {
      opened = scanner->Open() == 1;
    } catch (CCmdError* error) {
      Drop(error);
    }
  }
  if (!opened) {
    ToolSleep(1000);
    MessageBoxW(m_hWnd, L"Load Device Error! \u30C7\u30D0\u30A4\u30B9\u304C\u30ED\u30FC\u30C9\u3067\u304D\u307E\u305B\u3093",
                L"KT40/70 Tool", MB_OK);
  }
  ::ShowWindow(m_hWnd, SW_RESTORE);
  // Polling restarts even if the device did not open; failed reads then give 0 and the pictures
  // show inactive.
  StartPolling();
}

// The chosen program is stored without its extension, both in the member and in the model's ini
// section, and is then launched straight away. LaunchApplication reads the same key in later
// sessions.
void CFactoryMenuDlg::OnSelectApplication() {
  char filter[128];
  std::snprintf(filter, sizeof filter, "%s File(*.%s)|*.%s|All Files(*.*)|*.*||", "exe", "exe", "exe");
  FileDialog dialog(true, "exe", nullptr, OFN_READONLY, filter, this);
  if (dialog.DoModal() != IDOK) return;
  char path[MAX_PATH] = {};
  lstrcpynA(path, dialog.GetPathName().c_str(), MAX_PATH);
  PathRemoveExtensionA(path);
  m_applicationPath = tool_rules::StoredApplication(path);
  WriteToolIniString(ModelSection().c_str(), "Selected Application", m_applicationPath.c_str());
  OnGoToApplication();
}

// The service tool uses the same scanner, so polling pauses while it is open. It may change the
// serial number, so the status line and the edit field are refreshed afterwards.
void CFactoryMenuDlg::OnDetailTool() {
  StopPolling();
  CServiceToolDlg dialog(this);
  DoModalLocalized(dialog, IDD_SERVICETOOL);
  UpdateStatus();
  SetItemText(1280, m_serialText.c_str());
  StartPolling();
}

void CFactoryMenuDlg::OnSetDfdValue() {
  const std::string text = GetItemText(1281).c_str();
  CProfileInt& item = GetScanner()->Profile().dfdReceiveLight;
  // atoi gives 0 for a text that does not begin with a number, so an empty field stores 0.
  item.Set(std::atoi(text.c_str()));
  WriteProfileIntItem(item);
}

void CFactoryMenuDlg::OnCloseButton() {
  StopPolling();
  EndDialog(IDCANCEL);
}

// Enter in one of the two edit fields applies that field and moves the focus on to the next step.
// It is caught here, before the dialog's own key handling would turn it into the default button.
BOOL CFactoryMenuDlg::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN) {
    if (msg->hwnd == Item(1280)) {
      OnSetSerial();
      ::SetFocus(Item(1299));
      return TRUE;
    }
    if (msg->hwnd == Item(1281)) {
      OnSetDfdValue();
      ::SetFocus(Item(1306));
      return TRUE;
    }
  }
  return CDialog::PreTranslateMessage(msg);
}

// Left empty so that Enter outside the two edit fields does not close the dialog.
void CFactoryMenuDlg::OnOK() {}

void CFactoryMenuDlg::OnCancel() {
  StopPolling();
  EndDialog(IDCANCEL);
}

// The last point where the window still exists, so the timer can be stopped along with the thread.
// After an earlier stop this does no harm.
void CFactoryMenuDlg::OnDestroyWindow() { StopPolling(); }

// Finishes the current unit and waits for the next one. The final commands come first because they
// need the open device; polling must end before Close.
void CFactoryMenuDlg::OnDisconnect() {
  CScanner* scanner = GetScanner();
  try {
    // Both commands share one try block, so if clearing the counters fails, the imprinter value is
    // not written. The lot's power-off time is still attempted.
    scanner->ClearCounters();
    scanner->SetImprinterRegist(0);
  } catch (CCmdError* error) {
    Drop(error);
  }
  ApplyAutoPowerOffLot();
  StopPolling();
  scanner->Close();
  SetItemText(1119, "");
  // The done marks belong to the unit that was just released, so the next unit starts with none
  // showing.
  for (int id : {1308, 1309, 1310, 1316, 1311, 1312}) ShowDone(id, false);
  CFactoryWaitDeviceDlg wait(this, {"STI\\BRENVIK KT-70 USB", "STI\\BRENVIK KT-40 USB"}, FactoryProductIds());
  // Cancelling leaves the whole menu, with the device closed and polling already stopped.
  if (wait.DoModal() == IDCANCEL) {
    EndDialog(IDCANCEL);
    return;
  }
  try {
    // A failure here is dropped and the menu continues; the status line is rebuilt from what the
    // scanner object can supply.
    scanner->OpenDevice(0);
  } catch (CCmdError* error) {
    Drop(error);
  }
  UpdateStatus();
  StartPolling();
  // The new unit may be the other model, so the control and the serial prefix are loaded again.
  RefreshDfdControl();
  PutSerialPrefix();
}

// ---- wait for the next unit --------------------------------------------------------------------------

KT_BEGIN_MESSAGES(CFactoryWaitDeviceDlg, CDialog)
  KT_ON_DEVICECHANGE(OnDeviceChange)
  KT_ON_MESSAGE(WM_DEVICE_FOUND, OnDeviceFound)
  {MessagePlain, WM_DESTROY, 0, 0, 0, KT_THUNK(self_->OnDestroyWindow(); return self_->Default();)},
KT_END_MESSAGES()

CFactoryWaitDeviceDlg::CFactoryWaitDeviceDlg(CWnd* parent, const std::vector<std::string>& names,
                                             const std::vector<uint16_t>& productIds)
    : CDialog(IDD_FACTORYWAIT, parent), m_names(names), m_productIds(productIds) {}

CFactoryWaitDeviceDlg::~CFactoryWaitDeviceDlg() = default;

BOOL CFactoryWaitDeviceDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // The dialog is made through the ANSI functions, which pass its Japanese texts through the
  // system's code page: on any but a Japanese system they would arrive as question marks.
  SetDlgItemTextW(m_hWnd, IDC_FACTORYWAIT_TEXT,
                  L"KT-70 / KT-40\n\n\u30B9\u30AD\u30E3\u30CA\u306E\u96FB\u6E90\u3092\u5207\u3063\u3066"
                  L"\u304F\u3060\u3055\u3044\u3002\r\n\u305D\u306E\u5F8C\u3001\u63A5\u7D9A\u3057\u3066"
                  L"\u304F\u3060\u3055\u3044\u3002");
  SetDlgItemTextW(m_hWnd, IDCANCEL, L"\u7D42\u4E86(&E)");
  // Without this registration a window receives no arrival messages for device interfaces.
  // OnDestroyWindow takes it back while the window handle is still valid.
  m_notification.Register(m_hWnd);
  return TRUE;
}

// Filters the device messages down to arrivals of a device interface and compares the name with
// the vendor and product ids. Other events are answered with TRUE and ignored.
BOOL CFactoryWaitDeviceDlg::OnDeviceChange(UINT eventType, DWORD_PTR eventData) {
  if (eventType != DBT_DEVICEARRIVAL || !eventData) return TRUE;
  const DEV_BROADCAST_HDR* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(eventData);
  // The header is only the common beginning of several structures. The type has to be checked
  // before the data is read as a device interface with a name.
  if (header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return TRUE;
  const std::string name = DeviceInterfaceName(eventData);
  WriteLog("%s\n", name.c_str());
  // An empty product list means no filter: the first device interface to arrive ends the wait.
  if (m_productIds.empty()) {
    // Posted, not handled directly, so the device notification returns before the dialog closes.
    Post(WM_DEVICE_FOUND);
  } else if (tool_rules::IsKnownDevice(name, FactoryVendorIds(), m_productIds)) {
    WriteLog("A known device may be connected.\n");
    Post(WM_DEVICE_FOUND);
  }
  return TRUE;
}

LRESULT CFactoryWaitDeviceDlg::OnDeviceFound(WPARAM, LPARAM) {
  EndDialog(IDOK);
  return 0;
}

void CFactoryWaitDeviceDlg::OnDestroyWindow() { m_notification.Unregister(); }
