// The localised opener, the wait dialog, the main dialog and the small dialogs.
#include "tool_dialogs.h"

#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "loc_table.h"
#include "tool_services.h"

using tool_rules::kLevelAdmin;
using tool_rules::kLevelFactory;
using tool_rules::kLevelService;

// ---- opener --------------------------------------------------------------------------------------

INT_PTR DoModalLocalized(CDialog& dialog, UINT templateId) {
  CDialogTemplate dialogTemplate;
  // Without its template the dialog is never shown. Callers that compare the result with IDOK take
  // -1 for a cancel.
  if (!dialogTemplate.Load(templateId)) return -1;
  const char spec[] = "MS Sans Serif/8";
  // The font is looked up like any other text, so a translation can choose another face and size
  // for its language. With no text found, the template's own font stays.
  const int length = GetLocalizedTextLength(spec);
  if (length > 0) {
    // The extra byte is for the terminator. One copy is read for the size, the other for the face
    // name.
    std::vector<char> first(size_t(length) + 1), second(size_t(length) + 1);
    GetLocalizedText(first.data(), spec);
    GetLocalizedText(second.data(), spec);
    const int points = GetFontPointSize(first.data());
    dialogTemplate.SetFont(GetFontFaceName(second.data()), WORD(points));
  }
  return dialogTemplate.DoModal(dialog);
}

namespace {
// Guards the opener map; both functions that touch the map take it first.
std::mutex g_openersLock;
std::map<UINT, ToolDialogOpener>& Openers() {
  // The map is built on first use, so it exists even if an opener is registered while other static
  // objects are still being set up.
  static std::map<UINT, ToolDialogOpener> openers;
  return openers;
}
// A command error caught by a handler that drops it.
void Drop(CCmdError* error) { delete error; }
}  // namespace

// Registering an id a second time replaces its earlier opener.
void RegisterToolDialog(UINT id, ToolDialogOpener opener) {
  std::lock_guard<std::mutex> hold(g_openersLock);
  Openers()[id] = opener;
}

// Gives nullptr for an id that was never registered. The lock ends with the lookup, before the
// caller runs the opener, so an opener may look up further dialogs; calling it under this
// non-recursive lock would block there.
ToolDialogOpener FindToolDialog(UINT id) {
  std::lock_guard<std::mutex> hold(g_openersLock);
  auto it = Openers().find(id);
  return it == Openers().end() ? nullptr : it->second;
}

// ---- wait dialog -----------------------------------------------------------------------------------

KT_BEGIN_MESSAGES(CWaitDlg, CDialog)
  KT_ON_TIMER(OnTimer)
KT_END_MESSAGES()

CWaitDlg::CWaitDlg() = default;

// The worker works on this object's members, so the object must not go away before the thread has
// ended. RunThread normally leaves no handle behind, and then there is nothing to wait for.
CWaitDlg::~CWaitDlg() {
  if (m_thread) {
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
  }
}

// Runs on the worker thread. The result is stored before the thread ends, and RunThread reads it
// only after waiting for that end.
DWORD WINAPI CWaitDlg::Entry(LPVOID self) {
  CWaitDlg* dialog = static_cast<CWaitDlg*>(self);
  dialog->m_result = dialog->m_function(dialog->m_argument);
  return 0;
}

// Runs the function on a thread of its own while the wait box keeps handling messages, and returns
// the function's result. The box is closed by OnTimer once the thread has ended. A run already
// under way or a thread that cannot be created gives -1, which a function returning -1 itself
// would look like.
int CWaitDlg::RunThread(Function function, void* argument) {
  if (m_thread) return -1;
  // Both members must be set before the thread starts, because Entry may read them at once.
  m_function = function;
  m_argument = argument;
  m_thread = CreateThread(nullptr, 0, Entry, this, 0, nullptr);
  if (!m_thread) return -1;
  DoModalLocalized(*this, IDD_WAIT);
  WaitForSingleObject(m_thread, INFINITE);  // ended already unless the box could not be made
  CloseHandle(m_thread);
  // Clearing the handle allows another run and keeps the destructor from waiting on a closed
  // handle.
  m_thread = nullptr;
  return m_result.load();
}

BOOL CWaitDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // Timer 100 polls the worker, since the thread itself sends no message when it is done.
  StartTimer(100, ToolPeriod(100));
  LocalizeWindow(m_hWnd);
  // Set after LocalizeWindow, so the caller's text appears as it was given; callers translate it
  // themselves.
  SetItemText(1134, m_text.c_str());
  return TRUE;
}

void CWaitDlg::OnTimer(UINT_PTR id) {
  if (id != 100) return;
  // A wait of 0 ms just asks for the state and does not hold up the box. Anything but a timeout
  // closes it, a failed wait included, so the box cannot stay open over a handle that tells
  // nothing.
  if (!m_thread || WaitForSingleObject(m_thread, 0) != WAIT_TIMEOUT) {
    StopTimer(100);
    EndDialog(IDOK);
  }
}

// ---- main dialog -----------------------------------------------------------------------------------

KT_BEGIN_MESSAGES(CServiceToolDlg, CDialog)
  KT_ON_COMMAND_RANGE(1029, 1029, OnAdjust)
  KT_ON_COMMAND_RANGE(1165, 1165, OnAdjust)
  KT_ON_COMMAND_RANGE(1028, 1028, OnAdjust)
  KT_ON_COMMAND_RANGE(2500, 2500, OnAdjust)
  KT_ON_COMMAND_RANGE(1025, 1025, OnOpenDialog)
  KT_ON_COMMAND_RANGE(1127, 1127, OnOpenDialog)
  KT_ON_COMMAND_RANGE(1003, 1003, OnOpenDialog)
  KT_ON_COMMAND_RANGE(1031, 1031, OnOpenDialog)
  KT_ON_COMMAND_RANGE(1032, 1032, OnOpenDialog)
  KT_ON_COMMAND_RANGE(1002, 1002, OnOpenDialog)
  KT_ON_COMMAND_RANGE(1026, 1026, OnOpenDialog)
  KT_ON_COMMAND_RANGE(1024, 1024, OnOpenDialog)
  KT_ON_COMMAND_RANGE(1249, 1249, OnOpenDialog)
  KT_ON_COMMAND_RANGE(1323, 1323, OnOpenDialog)
  KT_ON_COMMAND(8, OnCloseButton)
  KT_ON_COMMAND(9, OnInitialize)
  KT_ON_COMMAND(1137, OnClear)
  KT_ON_COMMAND(1143, OnAbout)
  KT_ON_COMMAND(1020, OnTest)
  KT_ON_COMMAND(1250, OnSerial)
  KT_ON_COMMAND(1320, OnAutoPowerOff)
  KT_ON_COMMAND(10, OnSleepMode)
  KT_ON_COMMAND(1138, OnChangeCounter)
  KT_ON_SYSCOMMAND_RANGE(IDM_ABOUTBOX, IDM_ABOUTBOX, OnSysCommand)
  KT_ON_PAINT(OnPaint)
  KT_ON_DEVICECHANGE(OnDeviceChange)
KT_END_MESSAGES()

CServiceToolDlg::CServiceToolDlg(CWnd* parent) : CDialog(IDD_SERVICETOOL, parent) {
  m_icon = LoadIconA(FrameResourceModule(), MAKEINTRESOURCEA(IDR_MAINFRAME));
}

CServiceToolDlg::~CServiceToolDlg() = default;

// The level each gated control needs (the controls the template hides).
bool CServiceToolDlg::Allowed(UINT id) const {
  // The command handlers ask here again before acting, so hiding a control is not the only thing
  // that holds back its command. The ids must agree with those OnInitDialog shows: a control shown
  // without its level here would do nothing when clicked.
  const int level = GetUserLevel();
  switch (id) {
    case 1020: case 1127: case 1002: case 1026: case 1024: case 1249: case 10:
      return level == kLevelAdmin;
    case 1137: case 9:
      return level >= kLevelFactory;
    case 1250: case 1320: case 1323:
      return level >= kLevelService;
    default:
      return true;
  }
}

BOOL CServiceToolDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  const int level = GetUserLevel();
  auto showEnable = [this](int id) {
    ::ShowWindow(Item(id), SW_SHOW);
    ::EnableWindow(Item(id), TRUE);
  };
  if (level == kLevelAdmin)
    for (int id : {1020, 1127, 1002, 1026, 1024, 1249, 10}) showEnable(id);
  if (level >= kLevelFactory)
    for (int id : {1137, 9, 1250}) showEnable(id);
  // At factory level the button with id 9 is stretched down to the lower edge of button 1025. With
  // its top at 100 and that edge at 180, its height becomes 80.
  if (level == kLevelFactory) {
    RECT initialize, firmLoad;
    ::GetWindowRect(Item(9), &initialize);
    ::GetWindowRect(Item(1025), &firmLoad);
    // GetWindowRect gives screen coordinates but MoveWindow expects those of the parent. Each
    // rectangle is converted as two points, its upper left and lower right corners.
    MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&initialize), 2);
    MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&firmLoad), 2);
    ::MoveWindow(Item(9), initialize.left, initialize.top, initialize.right - initialize.left,
                 firmLoad.bottom - initialize.top, TRUE);
  }
  if (level == kLevelService) showEnable(1250);
  if (level >= kLevelService)
    for (int id : {1320, 1323}) showEnable(id);
  m_title = "KT-40/70Tool";
  SetText(m_title.c_str());
  LocalizeWindow(m_hWnd);
  char about[256] = {};
  std::string item;
  // A missing resource string gives the entry a visible placeholder; only an empty translation
  // leaves the entry out of the menu.
  if (LoadStringA(FrameResourceModule(), IDS_ABOUTBOX, about, sizeof about) > 0) item = LocalizedText(about);
  else item = "Undefined String : IDS_ABOUTBOX";
  if (!item.empty()) {
    // With FALSE, Windows hands out this window's own copy of the system menu, so the added entry
    // appears in no other window.
    if (HMENU menu = GetSystemMenu(m_hWnd, FALSE)) {
      AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
      AppendMenuA(menu, MF_STRING, IDM_ABOUTBOX, item.c_str());
    }
  }
  Send(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
  Send(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_icon));
  m_accelerators = LoadAcceleratorsA(FrameResourceModule(), MAKEINTRESOURCEA(IDR_ACCELERATOR));
  UpdateStatus();
  return TRUE;
}

BOOL CServiceToolDlg::PreTranslateMessage(MSG* msg) {
  // Accelerators come before the base class, as a key that turns into a command must not also be
  // handled as dialog input.
  if (m_accelerators && m_hWnd && TranslateAcceleratorA(m_hWnd, m_accelerators, msg)) return TRUE;
  return CDialog::PreTranslateMessage(msg);
}

// Shows the total counter, the inquiry text and the serial number. It is called after the steps
// that may change them, and without a scanner it shows 0 and empty texts.
void CServiceToolDlg::UpdateStatus() {
  CScanner* scanner = GetScanner();
  std::string serial = "Serial No : ";
  uint32_t counter = 0;
  // With the boot flag set, neither value is asked for, and the line shows 0 and no serial number.
  if (scanner && !scanner->GetBootFlag()) {
    try {
      // The counter is read first, so it is still shown when just the serial number fails. If the
      // counter itself fails, the serial number is not read either.
      counter = scanner->GetTotalCounter();
      serial += scanner->GetSerialNumber();
    } catch (CCmdError* error) {
      Drop(error);
    }
  }
  char number[32];
  std::snprintf(number, sizeof number, "%d", int(counter));
  SetItemText(1139, number);
  const std::string identity = scanner ? scanner->GetInquiryText() : std::string();
  SetItemText(1119, (identity + "        " + serial).c_str());
}

BOOL CServiceToolDlg::OnDeviceChange(UINT eventType, DWORD_PTR) {
  if (eventType == 7) ToolSleep(1500);
  return TRUE;
}

// One handler serves four buttons: 1029 runs all three adjustments, while 1165, 1028 and 2500 each
// run one, in the order of the flags below.
void CServiceToolDlg::OnAdjust(UINT id) {
  AdjustRunParameters run;
  run.sensorAdjust = id == 1029 || id == 1165;
  run.registAdjust = id == 1029 || id == 1028;
  run.dfdAdjust = id == 1029 || id == 2500;
  // The parameters live on this stack frame, so the opener must be done with them when it returns.
  // Without a registered opener no adjustment runs, but the revision and the status are still read
  // again.
  if (ToolDialogOpener open = FindToolDialog(kAdjustProgressOpener)) open(this, &run);
  if (CScanner* scanner = GetScanner()) scanner->ReadRevisionAgain();
  UpdateStatus();
}

void CServiceToolDlg::OnOpenDialog(UINT id) {
  if (!Allowed(id)) return;
  if (ToolDialogOpener open = FindToolDialog(id)) open(this, nullptr);
  // This dialog can leave the scanner with other firmware, so the revision read earlier is fetched
  // anew before the status is shown.
  if (id == 1025) {
    if (CScanner* scanner = GetScanner()) scanner->ReadRevisionAgain();
    UpdateStatus();
  }
}

void CServiceToolDlg::OnCloseButton() {
  // The settings are saved before the dialog ends; this button is where the main dialog does so.
  if (CScanner* scanner = GetScanner()) scanner->SaveSettings();
  EndDialog(IDCANCEL);
}

void CServiceToolDlg::OnInitialize() {
  if (!Allowed(9)) return;
  if (CScanner* scanner = GetScanner()) {
    try {
      // Both commands share one try block, so if the initialization fails the counters are not
      // cleared.
      scanner->InitializeDevice();
      scanner->ClearCounters();
    } catch (CCmdError* error) {
      Drop(error);
    }
  }
  UpdateStatus();
}

namespace {
// Runs on the wait dialog's thread. The error has to be caught here, because Entry does not catch
// it and an exception that leaves a thread's function ends the whole program.
int ClearCountersWorker(void*) {
  try {
    if (CScanner* scanner = GetScanner()) scanner->ClearCounters();
  } catch (CCmdError* error) {
    Drop(error);
  }
  return 0;
}
}  // namespace

void CServiceToolDlg::OnClear() {
  if (!Allowed(1137)) return;
  CWaitDlg wait;
  // RunThread comes back only after the worker has ended, so the status below already shows the
  // cleared counter.
  wait.RunThread(ClearCountersWorker, nullptr);
  UpdateStatus();
}

void CServiceToolDlg::OnAbout() {
  CAboutDlg about;
  DoModalLocalized(about, IDD_ABOUTBOX);
}

void CServiceToolDlg::OnTest() {
  if (!Allowed(1020)) return;
  CTestDlg test;
  DoModalLocalized(test, IDD_TEST);
}

void CServiceToolDlg::OnSerial() {
  if (!Allowed(1250)) return;
  CSerialNumberDlg serial;
  DoModalLocalized(serial, IDD_SERIALNUMBER);
  UpdateStatus();
}

void CServiceToolDlg::OnAutoPowerOff() {
  if (!Allowed(1320)) return;
  CAutoPowerOffDlg dialog;
  DoModalLocalized(dialog, IDD_AUTOPOWEROFF);
}

void CServiceToolDlg::OnSleepMode() {
  if (!Allowed(10)) return;
  CSleepModeDlg dialog;
  DoModalLocalized(dialog, IDD_SLEEPMODE);
}

void CServiceToolDlg::OnChangeCounter() {
  CChangeCounterDlg dialog;
  DoModalLocalized(dialog, IDD_CHANGECOUNTER);
  UpdateStatus();
}

void CServiceToolDlg::OnSysCommand(UINT command) {
  // Windows uses the low four bits of a system command for itself, so they are masked off before
  // comparing.
  if ((command & 0xFFF0) == IDM_ABOUTBOX) OnAbout();
}

void CServiceToolDlg::OnPaint() {
  // Default painting is left out only when the icon of the minimized window has been drawn
  // instead.
  if (!PaintMinimizedIcon(m_hWnd, m_icon)) Default();
}

// ---- About -------------------------------------------------------------------------------------------

BOOL CAboutDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  const std::string path = GetModulePath();
  // The version is read only from a path that names an existing file. Otherwise a message appears
  // and the version text stays as the template has it.
  if (!path.empty() && GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
    SetItemText(1111, ("Service Tool for KT-40/70 " + GetFileVersionText(path)).c_str());
    SetText("KT-40/70Tool");
  } else {
    ToolMessageBox("Error, can not get version infomaton, cause garbled full path to application.");
  }
  LocalizeWindow(m_hWnd);
  return TRUE;
}

// ---- Password ----------------------------------------------------------------------------------------

CPasswordDlg::~CPasswordDlg() { tool_rules::Wipe(m_word); }

BOOL CPasswordDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  LocalizeWindow(m_hWnd);
  return TRUE;
}

void CPasswordDlg::OnOK() {
  // The word of an earlier OK is wiped before the string is filled again, as a new assignment
  // might move to other memory and leave the old characters behind.
  tool_rules::Wipe(m_word);
  HWND edit = Item(1019);
  const int n = GetWindowTextLengthA(edit);
  // One character more than the length makes room for the terminator, so an empty field still
  // gives a valid buffer.
  m_word.assign(size_t(n) + 1, '\0');
  GetWindowTextA(edit, &m_word[0], n + 1);
  // Windows may report a length greater than the real text, so the string is cut at the terminator
  // actually written.
  m_word.resize(std::strlen(m_word.c_str()));
  EndDialog(IDOK);
}

// The caller's text changes only on OK; after a cancel or a dialog that could not open it keeps
// its old value. The member is wiped in each case, so the word is not kept between two calls.
INT_PTR CPasswordDlg::DoModalGetText(std::string& text) {
  const INT_PTR result = DoModalLocalized(*this, IDD_PASSWORD);
  if (result == IDOK) text = m_word;
  tool_rules::Wipe(m_word);
  return result;
}

// ---- Config ------------------------------------------------------------------------------------------

KT_BEGIN_MESSAGES(CConfigDlg, CDialog)
  KT_ON_COMMAND(1000, OnRescan)
KT_END_MESSAGES()

int CConfigDlg::ConnectLoop() {
  CScanner* scanner = GetScanner();
  if (!scanner) return 0;
  // Each pass adds the device names and tries to open device 0. If that fails, the dialog asks:
  // the rescan button ends it with IDOK and leads to another pass, and any other result, a dialog
  // that cannot open included, gives up with 0.
  for (;;) {
    int opened = 0;
    try {
      for (const std::string& name : m_names) scanner->AddDeviceName(name);
      opened = scanner->OpenDevice(0);
    } catch (CCmdError* error) {
      Drop(error);
    }
    // Only 1 counts as connected. An error thrown above leaves the 0 set at the start of the pass.
    if (opened == 1) return 1;
    if (DoModalLocalized(*this, IDD_CONFIG) != IDOK) return 0;
  }
}

BOOL CConfigDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  LocalizeWindow(m_hWnd);
  return TRUE;
}

void CConfigDlg::OnRescan() {
  try {
    if (CScanner* scanner = GetScanner()) scanner->Reset();
  } catch (CCmdError* error) {
    Drop(error);
    // After a failed reset the dialog stays open, so the user can try again or cancel; closing
    // with IDOK would start a new pass.
    return;
  }
  EndDialog(IDOK);
}

// ---- Change Counter ----------------------------------------------------------------------------------

namespace {
// Ties one counter's edit field, up-down control and Set button to its bit in the SetCounters mask
// and its byte offset in the 128-byte service block.
struct CounterField {
  int edit, updown, button;
  UINT bit;
  size_t offset;
};
// OnInitDialog counts on exactly nine rows here. Bit 0x010 and button 6 belong to no row: 6 is the
// button that sets all counters at once.
const CounterField kCounterFields[] = {
    {1253, 1048, 1052, 0x001, 4},  {1140, 1049, 3, 0x002, 32},  {1141, 1050, 4, 0x004, 36},
    {1142, 1051, 5, 0x008, 40},    {1144, 1055, 7, 0x020, 68},  {1145, 1056, 8, 0x040, 76},
    {1146, 1057, 9, 0x080, 84},    {1147, 1053, 10, 0x100, 48}, {1148, 1054, 11, 0x200, 56},
};
}  // namespace

// The Set buttons run from 3 to 11, except for the first counter's button, 1052, which needs an
// entry of its own.
KT_BEGIN_MESSAGES(CChangeCounterDlg, CDialog)
  KT_ON_COMMAND_RANGE(3, 11, OnSetButton)
  KT_ON_COMMAND_RANGE(1052, 1052, OnSetButton)
KT_END_MESSAGES()

BOOL CChangeCounterDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  LocalizeWindow(m_hWnd);
  for (int id : {1296, 1147, 1053, 10, 1297, 1148, 1054, 11}) {
    ::ShowWindow(Item(id), SW_SHOW);
    ::EnableWindow(Item(id), TRUE);
  }
  // If the block cannot be read, the fields show these zeros.
  uint32_t values[9] = {};
  try {
    CMsgBuffer block(128);
    GetScanner()->ReadServiceData(block);
    for (size_t i = 0; i < 9; ++i) values[i] = block.GetDWord(kCounterFields[i].offset);
  } catch (CCmdError* error) {
    Drop(error);
  }
  for (size_t i = 0; i < 9; ++i) {
    ::SendMessageA(Item(kCounterFields[i].updown), UDM_SETRANGE32, 0, 0x7FFFFFFF);
    char text[16];
    std::snprintf(text, sizeof text, "%u", values[i]);
    SetItemText(kCounterFields[i].edit, text);
    ::SendMessageA(Item(kCounterFields[i].edit), EM_SETMODIFY, FALSE, 0);
  }
  return TRUE;
}

void CChangeCounterDlg::OnSetButton(UINT id) {
  if (id == 6) {
    // The mask covers ten bits; the one without a table row selects nothing.
    SetCounters(0x3FF);
    return;
  }
  for (const CounterField& f : kCounterFields)
    if (UINT(f.button) == id) SetCounters(f.bit);
}

// The device takes the block as a whole, so it is read first, the chosen counters are replaced and
// everything is written back. Button 4, for example, selects bit 0x004, and the number in field
// 1141 goes to offset 36.
void CChangeCounterDlg::SetCounters(UINT mask) {
  try {
    CScanner* scanner = GetScanner();
    CMsgBuffer block(128);
    scanner->ReadServiceData(block);
    for (const CounterField& f : kCounterFields) {
      if (!(mask & f.bit)) continue;
      uint32_t value = 0;
      // An entry that is no unsigned decimal number leaves that counter as the device reported it;
      // the other chosen counters are still written.
      if (tool_rules::ParseUnsignedDecimal(GetItemText(f.edit).c_str(), &value)) block.SetDWord(f.offset, value);
    }
    scanner->WriteServiceData(block);
  } catch (CCmdError* error) {
    Drop(error);
  }
}

// ---- Serial number -----------------------------------------------------------------------------------

KT_BEGIN_MESSAGES(CSerialNumberDlg, CDialog)
  KT_ON_COMMAND(3, OnSet)
KT_END_MESSAGES()

BOOL CSerialNumberDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  try {
    m_serial = GetScanner()->GetSerialNumber();
  } catch (CCmdError* error) {
    // Here the user sees the error, unlike in the counter and power-off dialogs, which drop it.
    // The field then shows the serial number the object held before.
    ToolMessageBox(error->GetErrorMessage());
    delete error;
  }
  SetItemText(1280, m_serial.c_str());
  return TRUE;
}

void CSerialNumberDlg::OnSet() {
  char text[64] = {};
  // The limit of 16 includes the terminator, so at most 15 characters are taken.
  GetDlgItemTextA(m_hWnd, 1280, text, 16);
  try {
    // The string is built with the fixed size, not up to the terminator: a shorter number is
    // followed by zero bytes from the cleared buffer.
    GetScanner()->SetSerialNumber(std::string(text, ServiceData::kSerialNumberSize));
    // Reached only when the device has accepted the number, so a refused one does not replace the
    // remembered one.
    m_serial = text;
  } catch (CCmdError* error) {
    ToolMessageBox(error->GetErrorMessage());
    delete error;
  }
}

// ---- Auto power-off ----------------------------------------------------------------------------------

KT_BEGIN_MESSAGES(CAutoPowerOffDlg, CDialog)
  KT_ON_NOTIFICATION(BN_CLICKED, 1315, OnInvalid)
  KT_ON_NOTIFICATION(BN_CLICKED, 1316, OnValid)
KT_END_MESSAGES()

void CAutoPowerOffDlg::EnableChoices(bool enable) {
  ::EnableWindow(Item(1317), enable);
  ::EnableWindow(Item(1318), enable);
  // The 3-minute choice is left alone below administrator level, where OnInitDialog does not show
  // it either.
  if (GetUserLevel() == kLevelAdmin) ::EnableWindow(Item(1319), enable);
}

BOOL CAutoPowerOffDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  const bool admin = GetUserLevel() == kLevelAdmin;
  if (admin) ::ShowWindow(Item(1319), SW_SHOW);
  uint32_t time = 0;
  try {
    time = GetScanner()->GetAutoPowerOffTime();
  } catch (CCmdError* error) {
    Drop(error);
  }
  const bool valid = (time & tool_rules::kPowerOffValid) != 0;
  if (valid) EnableChoices(true);
  CheckDlgButton(m_hWnd, valid ? 1316 : 1315, BST_CHECKED);
  // Only 0, 3 and 240 minutes have a choice of their own; another time leaves all three unchecked.
  const uint32_t minutes = tool_rules::PowerOffMinutes(time);
  if (minutes == 0) {
    CheckDlgButton(m_hWnd, 1317, BST_CHECKED);
  } else if (minutes == 3) {
    // Below administrator level a stored 3-minute time has no visible choice. It is therefore
    // replaced in the device as soon as the dialog opens, without waiting for OK, and the 0-minute
    // choice is checked.
    if (admin) {
      CheckDlgButton(m_hWnd, 1319, BST_CHECKED);
    } else {
      try {
        GetScanner()->SetAutoPowerOffTime(tool_rules::kPowerOffValid);
      } catch (CCmdError* error) {
        Drop(error);
      }
      CheckDlgButton(m_hWnd, 1317, BST_CHECKED);
    }
  } else if (minutes == 240) {
    CheckDlgButton(m_hWnd, 1318, BST_CHECKED);
  }
  return TRUE;
}

// Disabling the choices does not clear their check marks, so OnOK still reads the chosen minutes
// and passes them on together with the valid flag.
void CAutoPowerOffDlg::OnInvalid() { EnableChoices(false); }
void CAutoPowerOffDlg::OnValid() { EnableChoices(true); }

void CAutoPowerOffDlg::OnOK() {
  const bool valid = IsDlgButtonChecked(m_hWnd, 1316) == BST_CHECKED;
  // 0 stands for choice 1317 and also for no choice checked.
  int minutes = 0;
  if (IsDlgButtonChecked(m_hWnd, 1318) == BST_CHECKED) minutes = 240;
  // The 3-minute choice counts only where it is offered (administrator level).
  else if (IsDlgButtonChecked(m_hWnd, 1319) == BST_CHECKED && GetUserLevel() == kLevelAdmin) minutes = 3;
  try {
    GetScanner()->SetAutoPowerOffTime(tool_rules::PowerOffValue(valid, minutes));
  } catch (CCmdError* error) {
    Drop(error);
  }
  // The dialog closes even when the command failed; the error is dropped without a message.
  EndDialog(IDOK);
}

// ---- Set Sleep Mode ----------------------------------------------------------------------------------

BOOL CSleepModeDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  uint32_t time = 0;
  try {
    time = GetScanner()->GetServiceValue12();
  } catch (CCmdError* error) {
    Drop(error);
  }
  char text[16];
  // The device keeps milliseconds and the field shows whole seconds, cut and not rounded: 90500 is
  // shown as 90.
  std::snprintf(text, sizeof text, "%d", int(time / 1000));
  SetItemText(1321, text);
  return TRUE;
}

void CSleepModeDlg::OnOK() {
  uint32_t milliseconds = 0;
  // An entry that is not accepted sends nothing, so the device keeps its time, and the dialog
  // closes all the same.
  if (tool_rules::SleepTimeFromEntry(GetItemText(1321).c_str(), &milliseconds)) {
    try {
      GetScanner()->SetServiceValue12(milliseconds);
    } catch (CCmdError* error) {
      Drop(error);
    }
  }
  EndDialog(IDOK);
}
