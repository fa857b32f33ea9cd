// The Dcon Check, the A/D converter monitor, Check Device and Check Imprinter.
#include "check_dialogs.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "adjust_progress_dlg.h"
#include "adjust_resource.h"
#include "loc_table.h"
#include "scanner.h"
#include "tool_dialogs.h"
#include "tool_services.h"

using tool_rules::kLevelAdmin;
using tool_rules::kLevelFactory;

namespace {

// Runs the hardware check dialogs on the scanner that GetScanner returns; the Open functions give
// -1 when there is none. The motor and LED dialog reads the sensor word in a thread of its own and
// passes it to the window's timer through an atomic, while the other dialogs talk to the scanner
// from their message handlers. Check Imprinter is reached through Check Device. Device errors
// arrive as CCmdError pointers, and the handler that catches one deletes it. The periodic reads
// drop the error and go on at the next tick.
void ShowEnable(CWnd& dialog, int id, bool on) {
  ::ShowWindow(dialog.Item(id), on ? SW_SHOW : SW_HIDE);
  ::EnableWindow(dialog.Item(id), on);
}

// Loads the bitmap at its own size. Without LR_SHARED the handle belongs to the caller, so the
// dialogs delete theirs in their destructors; a failed load gives null.
HBITMAP LoadBitmapResource(UINT id) {
  return static_cast<HBITMAP>(LoadImageA(FrameResourceModule(), MAKEINTRESOURCEA(id), IMAGE_BITMAP, 0, 0, 0));
}

void SetPicture(CWnd& dialog, int id, HBITMAP bitmap) {
  HWND control = dialog.Item(id);
  // The timers come here at each tick, so the picture is set only when it differs from the one
  // shown, which spares needless redraws.
  if (reinterpret_cast<HBITMAP>(SendMessageA(control, STM_GETIMAGE, IMAGE_BITMAP, 0)) != bitmap)
    SendMessageA(control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
}

// The sensor lamps: control, bit, picture when set, picture when clear.
struct Lamp {
  int control;
  int bit;
  UINT on, off;
};
// An entry's index also gives the places of its pictures in m_lamps: entry 1 (bit 25) has bitmap
// 144 at m_lamps[2] and bitmap 139 at m_lamps[3].
const Lamp kLamps[] = {
    {1023, 26, 142, 141}, {1024, 25, 144, 139}, {1025, 24, 143, 140}, {1192, 8, 172, 173}, {1193, 2, 177, 178},
};

// Same order as m_ledFlags and the switch in OnLed, so index 3 is button 1123, the front.
const int kLedButtons[5] = {1120, 1121, 1122, 1123, 1124};

}  // namespace

// ---- Dcon Check -------------------------------------------------------------------------------------

KT_BEGIN_MESSAGES(CDconCheckDlg, CDialog)
  KT_ON_TIMER(OnTimer)
  KT_ON_COMMAND(8, OnCloseButton)
  KT_ON_COMMAND_RANGE(1020, 1020, OnStart)
  KT_ON_COMMAND_RANGE(1030, 1030, OnStart)
  KT_ON_COMMAND_RANGE(1034, 1034, OnToggle)
  KT_ON_COMMAND_RANGE(1116, 1117, OnToggle)
  KT_ON_COMMAND_RANGE(1031, 1031, OnToggle)
  {MessageNotification, 0, CBN_SELCHANGE, 1188, 1191, KT_THUNK(self_->OnCombo(LOWORD(wp_)); return 0;)},
  {MessageNotification, 0, CBN_SELCHANGE, 1194, 1195, KT_THUNK(self_->OnCombo(LOWORD(wp_)); return 0;)},
  KT_ON_COMMAND_RANGE(1120, 1124, OnLed)
  KT_ON_COMMAND(1295, OnSetReceiveLight)
  KT_ON_COMMAND(4000, OnPaperAdjust)
  KT_ON_COMMAND(1900, OnDfdSetting)
  {MessagePlain, WM_DESTROY, 0, 0, 0, KT_THUNK(self_->OnDestroyWindow(); return self_->Default();)},
KT_END_MESSAGES()

void CDconCheckDlg::Motor::Apply() {
  // The switch must not be null here. OnInitDialog returns early without a scanner, and the other
  // callers test the pointer first.
  motor->SetSpeed(speed);
  motor->SetMode(mode);
  motor->SetDirection(direction);
}

CDconCheckDlg::CDconCheckDlg() : CDialog(IDD_DCONCHECK) {
  // Without a scanner the switches and the LED control stay null, which the motor and LED handlers
  // test for.
  if (CScanner* scanner = GetScanner()) {
    m_mainSwitch = new CMotorSwitch(*scanner);
    m_pickSwitch = new CPickMotorSwitch(*scanner);
    m_leds = new CLedControl(*scanner);
  }
  m_main = {m_mainSwitch, 100, 0, 0};
  m_pick = {m_pickSwitch, 100, 0, 0};
}

CDconCheckDlg::~CDconCheckDlg() {
  // Only for a thread that OnDestroyWindow has not ended already. It uses this object and the stop
  // event, so it is stopped ahead of everything else.
  if (m_sensorThread) {
    SetEvent(m_stop);
    WaitForSingleObject(m_sensorThread, 10000);
    CloseHandle(m_sensorThread);
  }
  if (m_stop) CloseHandle(m_stop);
  delete m_mainSwitch;  // a running motor stops
  delete m_pickSwitch;
  delete m_leds;        // every LED out
  for (HBITMAP& b : m_lamps)
    if (b) DeleteObject(b);
}

BOOL CDconCheckDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  LocalizeWindow(m_hWnd);
  StartTimer(100, ToolPeriod(100));
  const int level = GetUserLevel();
  if (level == kLevelAdmin) ShowEnable(*this, 1900, true);
  if (level >= kLevelFactory) ShowEnable(*this, 4000, true);
  for (int id : {1270, 1294, 1293, 1295}) ShowEnable(*this, id, true);
  // No LED control means no scanner, so the lists, motors, lamp pictures and sensor thread are
  // left out.
  if (!m_leds) return TRUE;
  // The checks match the starting m_ledFlags, where only the front is set; OnLed toggles from
  // those flags.
  CheckDlgButton(m_hWnd, 1123, BST_CHECKED);
  CheckDlgButton(m_hWnd, 1124, BST_UNCHECKED);
  m_leds->BackOff();  // front selected, back not, colours off: sent once
  // Entry 0 of each list stands for the settings given in the constructor: speed 100, mode 0
  // (Gray) and direction 0 (Forward).
  for (int id : {1188, 1189}) {
    for (const char* item : {"100", "200", "300"}) SendMessageA(Item(id), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    SendMessageA(Item(id), CB_SETCURSEL, 0, 0);
  }
  for (int id : {1190, 1194}) {
    for (const char* item : {"Gray", "Color"}) SendMessageA(Item(id), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    SendMessageA(Item(id), CB_SETCURSEL, 0, 0);
  }
  for (int id : {1191, 1195}) {
    for (const char* item : {"Forward", "Reverse"}) SendMessageA(Item(id), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    SendMessageA(Item(id), CB_SETCURSEL, 0, 0);
  }
  m_main.Apply();
  m_pick.Apply();
  for (size_t i = 0; i < 5; ++i) {
    m_lamps[2 * i] = LoadBitmapResource(kLamps[i].on);
    m_lamps[2 * i + 1] = LoadBitmapResource(kLamps[i].off);
  }
  const int light = GetScanner()->Profile().dfdReceiveLight.Get();
  SendMessageA(Item(1293), UDM_SETRANGE32, 0, 255);
  // The spin position is held to its range: a stored 300 gives 255 and -5 gives 0. The profile
  // item itself is not changed.
  SendMessageA(Item(1293), UDM_SETPOS32, 0, std::min(std::max(light, 0), 255));
  // Auto-reset and clear at first. The sensor thread uses the wait on it as its period, and one
  // signal ends the loop.
  m_stop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!m_stop) return TRUE;
  m_sensorThread = CreateThread(nullptr, 0, &SensorEntry, this, 0, nullptr);
  return TRUE;
}

// Reads the sensors each time the wait times out. Any other wait result, such as the stop signal,
// ends the thread.
DWORD WINAPI CDconCheckDlg::SensorEntry(LPVOID self) {
  CDconCheckDlg* dialog = static_cast<CDconCheckDlg*>(self);
  while (WaitForSingleObject(dialog->m_stop, ToolPeriod(100)) == WAIT_TIMEOUT) dialog->ReadSensors();
  return 0;
}

void CDconCheckDlg::ReadSensors() {
  try {
    // Runs in the sensor thread, so it only stores the word; OnTimer shows it from the window's
    // thread.
    m_dwSensorState = GetScanner()->GetSensorStatus();
  } catch (CCmdError* error) {
    delete error;
    // A failed read counts as no bit set, so the lamps go to their clear pictures instead of
    // keeping an old state.
    m_dwSensorState = 0;
  }
}

void CDconCheckDlg::OnTimer(UINT_PTR id) {
  if (id != 100) return;
  const uint32_t state = m_dwSensorState.load();
  for (size_t i = 0; i < 5; ++i) {
    // For entry 0, bit 26 set picks m_lamps[0] and bit 26 clear picks m_lamps[1].
    HBITMAP picture = m_lamps[2 * i + ((state >> kLamps[i].bit) & 1 ? 0 : 1)];
    if (picture) SetPicture(*this, kLamps[i].control, picture);
  }
}

void CDconCheckDlg::OnDestroyWindow() {
  StopTimer(100);
  if (m_sensorThread) {
    SetEvent(m_stop);
    WaitForSingleObject(m_sensorThread, 10000);
    CloseHandle(m_sensorThread);
    // The cleared handle keeps the destructor from waiting on it and closing it a second time.
    m_sensorThread = nullptr;
  }
}

void CDconCheckDlg::OnCloseButton() {
  // Enter on a focused colour LED button toggles that LED.
  const HWND focus = GetFocus();
  for (int id : {1120, 1121, 1122}) {
    if (focus == Item(id)) {
      CheckDlgButton(m_hWnd, id, IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
      // OnLed sets the check once more from m_ledFlags, so the flag decides what the button
      // finally shows.
      OnLed(UINT(id));
      return;
    }
  }
  EndDialog(IDCANCEL);
}

CDconCheckDlg::Motor& CDconCheckDlg::MotorOf(UINT id) {
  // Only the pick motor's ids are listed. The main motor's ids (1020, 1034, 1116, 1188, 1190 and
  // 1191) take the default.
  switch (id) {
    case 1030: case 1031: case 1117: case 1189: case 1194: case 1195:
      return m_pick;
    default:
      return m_main;
  }
}

template <class Change>
void CDconCheckDlg::ChangeMotor(Motor& motor, Change change) {
  if (!motor.motor) return;
  // The state is taken before the change, so a motor that stood still is not started by a new
  // setting, and a running one gets it between stop and start.
  const bool running = motor.motor->GetState() != 0;
  if (running) motor.motor->TurnOff();
  change();
  motor.Apply();
  if (running) motor.motor->TurnOn();
}

void CDconCheckDlg::OnStart(UINT id) {
  Motor& motor = MotorOf(id);
  if (!motor.motor) return;
  if (motor.motor->GetState()) {
    motor.motor->TurnOff();
    SetItemText(int(id), LocalizedText("&Start").c_str());
  } else {
    SetItemText(int(id), LocalizedText("&Stop").c_str());
    // The settings go out again ahead of the start, so the motor runs with what the dialog holds
    // now.
    motor.Apply();
    motor.motor->TurnOn();
  }
}

void CDconCheckDlg::OnToggle(UINT id) {
  Motor& motor = MotorOf(id);
  const bool table = id == 1034 || id == 1031;
  ChangeMotor(motor, [&] {
    uint32_t& flag = table ? motor.mode : motor.direction;
    flag = flag ? 0 : 1;
    // The caption names the setting the next press will choose. When the table flag turns from 0
    // to 1 (Color), the button reads Gray.
    const char* text = table ? (flag ? "Gray(&y)" : "Color(&y)") : (flag ? "Forward(&y)" : "Reverse(&y)");
    SetItemText(int(id), LocalizedText(text).c_str());
  });
}

void CDconCheckDlg::OnCombo(UINT id) {
  Motor& motor = MotorOf(id);
  const int selection = int(SendMessageA(Item(int(id)), CB_GETCURSEL, 0, 0));
  ChangeMotor(motor, [&] {
    switch (id) {
      case 1188: case 1189:
        if (selection == 1) {
          motor.speed = 200;
        } else if (selection == 2) {
          motor.speed = 300;
        } else {
          // Covers the first entry and also CB_ERR (-1) for no selection; the list is then put on
          // its first entry to agree with the speed.
          motor.speed = 100;
          SendMessageA(Item(int(id)), CB_SETCURSEL, 0, 0);
        }
        break;
      case 1190: case 1194:
        // With no selection (-1) neither branch applies and the mode stays as it was.
        if (selection == 0) motor.mode = 0;
        else if (selection == 1) motor.mode = 1;
        break;
      default:
        if (selection == 0) motor.direction = 0;
        else if (selection == 1) motor.direction = 1;
        break;
    }
  });
}

void CDconCheckDlg::OnLed(UINT id) {
  if (!m_leds) return;
  const int index = int(id) - 1120;
  if (index < 0 || index > 4) return;
  // The kept flag is what toggles, not the button's check, so the command and the check set below
  // cannot disagree about the direction of the change.
  const bool on = m_ledFlags[index] == 0;
  m_ledFlags[index] = on ? 1 : 0;
  CheckDlgButton(m_hWnd, kLedButtons[index], on ? BST_CHECKED : BST_UNCHECKED);
  switch (index) {
    case 0: on ? m_leds->RedOn() : m_leds->RedOff(); break;
    case 1: on ? m_leds->GreenOn() : m_leds->GreenOff(); break;
    case 2: on ? m_leds->BlueOn() : m_leds->BlueOff(); break;
    case 3: on ? m_leds->FrontOn() : m_leds->FrontOff(); break;
    default: on ? m_leds->BackOn() : m_leds->BackOff(); break;
  }
}

void CDconCheckDlg::OnSetReceiveLight() {
  CProfileInt& item = GetScanner()->Profile().dfdReceiveLight;
  item.Set(std::atoi(GetItemText(1294).c_str()));
  WriteProfileIntItem(item);
}

void CDconCheckDlg::OnPaperAdjust() {
  if (GetUserLevel() < kLevelFactory) return;
  CAdjustProgressDlg dialog(this);
  dialog.m_bDfdAdjust = 1;
  dialog.m_bFilm = 1;
  dialog.m_pProcParam = this;
  DoModalLocalized(dialog, IDD_ADJUSTPROGRESS);
  char text[16];
  // The adjustment may have stored another light level, so the edit is filled from the profile
  // item whatever the dialog returned.
  std::snprintf(text, sizeof text, "%d", GetScanner()->Profile().dfdReceiveLight.Get());
  SetItemText(1294, text);
}

void CDconCheckDlg::OnDfdSetting() {
  if (GetUserLevel() != kLevelAdmin) return;
  // The opener is looked up by id when the button is pressed; with none registered the press does
  // nothing.
  if (ToolDialogOpener open = FindToolDialog(kDconDfdSetting)) open(this, nullptr);
}

INT_PTR OpenDconCheck(CWnd*, void*) {
  if (!GetScanner()) return -1;
  CDconCheckDlg dialog;
  return DoModalLocalized(dialog, IDD_DCONCHECK);
}

// ---- A/D converter monitor --------------------------------------------------------------------------

KT_BEGIN_MESSAGES(CAdMonitorDlg, CDialog)
  KT_ON_TIMER(OnTimer)
  KT_ON_NOTIFICATION(EN_CHANGE, 1037, OnCountChange)
  KT_ON_NOTIFICATION(EN_UPDATE, 1037, OnCountUpdate)
  KT_ON_COMMAND(1118, OnDfdAdjust)
  KT_ON_COMMAND(8, OnCloseButton)
  {MessagePlain, WM_DESTROY, 0, 0, 0, KT_THUNK(self_->OnDestroyWindow(); return self_->Default();)},
KT_END_MESSAGES()

BOOL CAdMonitorDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // Taken before LocalizeWindow, so a title changed there cannot change the profile section the
  // count is kept in.
  m_strSection = GetText().c_str();
  LocalizeWindow(m_hWnd);
  ReadProfileIntItem(m_nAverageCount, m_strSection, "Chata Count", 1);
  // A count the profile holds outside 1 .. 30 is taken as 1.
  if (m_nAverageCount.Get() < 1 || m_nAverageCount.Get() > 30) m_nAverageCount.Set(1);
  SendMessageA(Item(1039), UDM_SETRANGE32, 1, 30);
  char text[16];
  std::snprintf(text, sizeof text, "%d", m_nAverageCount.Get());
  SetItemText(1037, text);
  StartTimer(0, ToolPeriod(100));
  return TRUE;
}

void CAdMonitorDlg::OnTimer(UINT_PTR id) {
  if (id != 0) return;
  try {
    CMsgBuffer values;
    GetScanner()->ReadAdValues(values);
    // Each read must add exactly one row of 16 bytes, or the columns of later rows would shift
    // against the earlier ones.
    values.SetSize(16);
    m_Samples.Append(values);
  } catch (CCmdError* error) {
    delete error;
    return;
  }
  // Keeps the newest rows, one for each counted read. With a count of 3 that is 48 bytes, so the
  // fourth read makes 64 and the oldest 16 are dropped. A smaller count therefore takes effect at
  // the next tick.
  const size_t keep = size_t(std::max(m_nAverageCount.Get(), 1)) * 16;
  if (m_Samples.GetSize() > keep) {
    CMsgBuffer newest;
    newest.SetData(m_Samples.GetData() + (m_Samples.GetSize() - keep), keep);
    m_Samples = newest;
  }
  if (m_Samples.GetSize() < 16) return;
  CMsgBuffer averages(16);
  m_Samples.GetColumnAverages(averages);
  for (int i = 0; i < 16; ++i) {
    char text[8];
    std::snprintf(text, sizeof text, "%02Xh", averages.GetByte(size_t(i)));
    // Writing only changed texts avoids redrawing all 16 fields at each tick.
    if (GetItemText(1090 + i) != text) SetItemText(1090 + i, text);
  }
}

// EN_UPDATE comes before EN_CHANGE, so OnCountUpdate has already put back a text outside the range
// when the count is taken here.
void CAdMonitorDlg::OnCountChange() { m_nAverageCount.Set(std::atoi(GetItemText(1037).c_str())); }

void CAdMonitorDlg::OnCountUpdate() {
  // An empty or non-numeric text reads as 0 and is refused too. With a count of 5, typing a 0
  // after it gives 50, and the edit returns to 5.
  const int count = std::atoi(GetItemText(1037).c_str());
  if (count >= 1 && count <= 30) return;
  char text[16];
  std::snprintf(text, sizeof text, "%d", m_nAverageCount.Get());
  SetItemText(1037, text);
}

void CAdMonitorDlg::OnDfdAdjust() {
  const int wanted = m_bDfdAdjustMode ? 0 : 1;
  try {
    // The member changes only after the scanner has taken the command. On an error the check goes
    // back to the old mode, so both keep showing the mode last accepted.
    GetScanner()->SetDfdAdjustMode(wanted);
  } catch (CCmdError* error) {
    delete error;
    CheckDlgButton(m_hWnd, 1118, m_bDfdAdjustMode ? BST_CHECKED : BST_UNCHECKED);
    return;
  }
  CheckDlgButton(m_hWnd, 1118, wanted ? BST_CHECKED : BST_UNCHECKED);
  m_bDfdAdjustMode = wanted;
}

void CAdMonitorDlg::OnCloseButton() { OnCancel(); }

void CAdMonitorDlg::OnDestroyWindow() {
  StopTimer(0);
  if (m_nAverageCount.IsModified()) WriteProfileIntItem(m_nAverageCount);
  // The adjust mode must not outlast the dialog that switched it on; an error at this point is
  // dropped because the window is closing anyway.
  if (m_bDfdAdjustMode) {
    try {
      GetScanner()->SetDfdAdjustMode(0);
    } catch (CCmdError* error) {
      delete error;
    }
    m_bDfdAdjustMode = 0;
  }
}

INT_PTR OpenAdMonitor(CWnd*, void*) {
  if (!GetScanner()) return -1;
  CAdMonitorDlg dialog;
  return DoModalLocalized(dialog, IDD_ADMONITOR);
}

// ---- Check Device ------------------------------------------------------------------------------------

KT_BEGIN_MESSAGES(CCheckDeviceDlg, CDialog)
  KT_ON_COMMAND(1115, OnImprinterCheck)
  KT_ON_COMMAND(8, OnCloseButton)
KT_END_MESSAGES()

BOOL CCheckDeviceDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  LocalizeWindow(m_hWnd);
  HWND list = Item(1124);
  RECT client;
  GetClientRect(list, &client);
  const std::string device = LocalizedText("Device"), version = LocalizedText("Version");
  LVCOLUMNA column = {};
  column.mask = LVCF_TEXT | LVCF_WIDTH;
  column.cx = client.right / 2;
  column.pszText = const_cast<char*>(device.c_str());
  SendMessageA(list, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column));
  // The second column takes the remainder, so an odd width is filled: 301 gives 150 and 151.
  column.cx = client.right - client.right / 2;
  column.pszText = const_cast<char*>(version.c_str());
  SendMessageA(list, LVM_INSERTCOLUMNA, 1, reinterpret_cast<LPARAM>(&column));
  std::string error;
  try {
    for (int qualifier = 0; qualifier < 100; ++qualifier) {
      std::string name, text;
      // The first qualifier without a unit ends the list; 100 bounds the loop if the scanner keeps
      // answering.
      if (!GetScanner()->ReadImprinterInfo(qualifier, name, text)) break;
      WriteLog("DeviceName = %s\n", name.c_str());
      WriteLog("Version = %s\n", text.c_str());
      m_names.push_back(name);
      m_versions.push_back(text);
    }
  } catch (CCmdError* e) {
    // The units read so far are listed; the error is shown once the list is there.
    error = e->GetErrorMessage();
    delete e;
  }
  for (size_t i = 0; i < m_names.size(); ++i) {
    LVITEMA item = {};
    item.mask = LVIF_TEXT;
    item.iItem = int(i);
    item.pszText = const_cast<char*>(m_names[i].c_str());
    const int row = int(SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
    // The version goes to the row the list reported, which stays right if the list places the item
    // elsewhere than asked.
    item.iItem = row;
    item.iSubItem = 1;
    item.pszText = const_cast<char*>(m_versions[i].c_str());
    SendMessageA(list, LVM_SETITEMTEXTA, WPARAM(row), reinterpret_cast<LPARAM>(&item));
  }
  if (!error.empty()) FrameMessageBox(error.c_str());
  return TRUE;
}

void CCheckDeviceDlg::OnImprinterCheck() {
  CCheckImprinterDlg dialog;
  DoModalLocalized(dialog, IDD_CHECKIMPRINTER);
}

void CCheckDeviceDlg::OnCloseButton() { EndDialog(IDCANCEL); }

INT_PTR OpenCheckDevice(CWnd*, void*) {
  if (!GetScanner()) return -1;
  CCheckDeviceDlg dialog;
  return DoModalLocalized(dialog, IDD_CHECKDEVICE);
}

// ---- Check Imprinter ---------------------------------------------------------------------------------

KT_BEGIN_MESSAGES(CCheckImprinterDlg, CDialog)
  KT_ON_TIMER(OnTimer)
  KT_ON_COMMAND(1117, OnDischarge)
  KT_ON_COMMAND(8, OnCloseButton)
KT_END_MESSAGES()

CCheckImprinterDlg::~CCheckImprinterDlg() {
  if (m_lampOn) DeleteObject(m_lampOn);
  if (m_lampOff) DeleteObject(m_lampOff);
}

BOOL CCheckImprinterDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  LocalizeWindow(m_hWnd);
  m_lampOn = LoadBitmapResource(IDB_LAMP_ON);
  m_lampOff = LoadBitmapResource(IDB_LAMP_OFF);
  ShowState();
  StartTimer(100, ToolPeriod(100));
  return TRUE;
}

void CCheckImprinterDlg::ShowState() {
  try {
    CMsgBuffer status(10);
    GetScanner()->GetImprinterStatus(status);
    // Both status bits mean absence, so they are inverted. Byte 3 with 0x20 set and byte 2 with
    // 0x80 clear give 0 | 2 = 2: no head detected, voltage on.
    m_state = ((status.GetByte(3) & 0x20) ? 0 : 1) | ((status.GetByte(2) & 0x80) ? 0 : 2);
  } catch (CCmdError* error) {
    delete error;  // the last state stays
  }
  // m_shown starts at -1, which no state equals, so the texts are written on the first call even
  // if that read failed and the state is still 0.
  if (m_state != m_shown) {
    SetItemText(1118, LocalizedText(m_state & 1 ? "Detected" : "Not Detected").c_str());
    SetItemText(1119, LocalizedText(m_state & 2 ? "ON" : "OFF").c_str());
    m_shown = m_state;
  }
  // Both pictures are needed; with only one loaded, a lamp could stay on a picture that
  // contradicts the text.
  if (m_lampOn && m_lampOff) {
    SetPicture(*this, 1282, m_state & 1 ? m_lampOn : m_lampOff);
    SetPicture(*this, 1283, m_state & 2 ? m_lampOn : m_lampOff);
  }
}

void CCheckImprinterDlg::OnTimer(UINT_PTR id) {
  if (id == 100) ShowState();
}

void CCheckImprinterDlg::OnDischarge() {
  try {
    GetScanner()->DischargeImprinter(CScanner::kDischargeAllNozzles);
  } catch (CCmdError* error) {
    delete error;
  }
}

void CCheckImprinterDlg::OnCloseButton() { EndDialog(IDCANCEL); }
