// The engineering setting dialog: the scan mode that the sensor adjustments use, the adjustments
// one by one, and the two test scans.
#include <string>

#include "loc_table.h"
#include "tech_dialogs.h"
#include "tool_services.h"

namespace {

// This order is also the order of the combo box entries, so a selected index can be used directly
// as an index here: entry 1 is 200. OnInitDialog, TakeSettings and OnTestScan2 all depend on it.
const int kResolutions[3] = {100, 200, 300};

// The operations run in the adjustment progress dialog's worker (the dialog is their argument).
int32_t RunAllAdjust(void*) {
  GetScanner()->RunSensorAdjustment();
  return 1;
}
int32_t RunLedAdjust(void*) {
  GetScanner()->AdjustLed();
  return 1;
}
int32_t RunAnaproAdjust(void*) {
  GetScanner()->AdjustGainOffset();
  return 1;
}
int32_t RunShadingAdjust(void*) {
  GetScanner()->AdjustShading();
  return 1;
}
int32_t RunConnectCheck(void*) {
  GetScanner()->CheckSensorConnection();
  return 1;
}
// A CCmdError thrown by the scan is caught here and its pointer is parked in the dialog.
// OnTestScan shows and deletes it once the progress dialog has closed, so the message box comes up
// on the dialog's side and not from within the operation.
int32_t RunRawTestScan(void* param) {
  CEngineeringSettingDlg* dialog = static_cast<CEngineeringSettingDlg*>(param);
  try {
    GetScanner()->ScanRawImage(dialog->m_testScanPath.c_str());
  } catch (CCmdError* error) {
    dialog->m_pendingError = error;
  }
  return 0;
}

// The save-as dialog of a test scan on the profile value "DavrikFile"; the chosen path, or
// empty when it was not confirmed (the value then stays as it was).
std::string ChooseTestScanFile(CWnd* owner, const char* extension, const char* filter) {
  CProfileString file;
  ReadProfileStringItem(file, "", "DavrikFile", "");
  const std::string translated = LocalizedText(filter);
  FileDialog dialog(false, extension, file.Get().c_str(), OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, translated.c_str(),
                    owner);
  if (dialog.DoModal() != IDOK) return std::string();
  // The profile value changes only after IDOK, so the next save dialog proposes the last confirmed
  // file. The same value serves both test scans, whichever extension was used.
  file.Set(dialog.GetPathName().c_str());
  WriteProfileStringItem(file);
  return file.Get();
}

}  // namespace

KT_BEGIN_MESSAGES(CEngineeringSettingDlg, CDialog)
  KT_ON_NOTIFICATION(CBN_SELENDOK, 1172, OnResolutionChosen)
  KT_ON_COMMAND(1019, OnAllAdjust)
  KT_ON_COMMAND(1030, OnLightAdjust)
  KT_ON_COMMAND(1029, OnAnaproAdjust)
  KT_ON_COMMAND(1023, OnShadingAdjust)
  KT_ON_COMMAND(1024, OnConnectCheck)
  KT_ON_COMMAND(1020, OnTestScan)
  KT_ON_COMMAND(1262, OnTestScan2)
KT_END_MESSAGES()

CEngineeringSettingDlg::~CEngineeringSettingDlg() { delete m_pendingError; }

// Fills the controls from the scanner's setting record and then reads them back, so the index
// members match the screen before any button is pressed.
BOOL CEngineeringSettingDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  LocalizeWindow(m_hWnd);
  SettingRecord& s = GetScanner()->Record();
  CheckRadioButton(m_hWnd, 1167, 1168, s.composition == 5 ? 1167 : 1168);
  const HWND resolutions = Item(1172);
  // A resolution in the record that is not in the list, such as 150, leaves index 0 selected,
  // which is 100.
  int selected = 0;
  for (int i = 0; i < 3; ++i) {
    ::SendMessageA(resolutions, CB_INSERTSTRING, WPARAM(i), reinterpret_cast<LPARAM>(std::to_string(kResolutions[i]).c_str()));
    if (s.xResolution == kResolutions[i]) selected = i;
  }
  ::SendMessageA(resolutions, CB_SETCURSEL, WPARAM(selected), 0);
  // CB_ADDSTRING sorts the entries if the combo box has the sort style, unlike CB_INSERTSTRING
  // above. The side is therefore selected here, and later read, by its text and not by a fixed
  // index.
  const HWND sides = Item(1173);
  ::SendMessageA(sides, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Simplex"));
  ::SendMessageA(sides, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Duplex"));
  if (s.dataFormat == 16) {
    ::EnableWindow(sides, TRUE);
    ::SendMessageA(sides, CB_SELECTSTRING, WPARAM(-1), reinterpret_cast<LPARAM>(s.bothSidesInLine ? "Duplex" : "Simplex"));
  } else {
    // With a data format other than 16 the record itself is set to one side, so it agrees with the
    // disabled combo box.
    s.bothSidesInLine = 0;
    ::SendMessageA(sides, CB_SELECTSTRING, WPARAM(-1), reinterpret_cast<LPARAM>("Simplex"));
    ::EnableWindow(sides, FALSE);
  }
  ExchangeFromControls();
  return TRUE;
}

// Copies the control states into the members only; the scanner's record is untouched. Either combo
// box gives -1 when nothing is selected, which OnTestScan2 checks for.
void CEngineeringSettingDlg::ExchangeFromControls() {
  m_color = IsDlgButtonChecked(m_hWnd, 1167) == BST_CHECKED ? 0 : 1;
  m_resolutionIndex = int(::SendMessageA(Item(1172), CB_GETCURSEL, 0, 0));
  m_sideIndex = int(::SendMessageA(Item(1173), CB_GETCURSEL, 0, 0));
}

void CEngineeringSettingDlg::OnResolutionChosen() { ExchangeFromControls(); }

// Writes the dialog's choices into the scanner's shared setting record. The adjustments, the raw
// test scan and OK call it first, because the operations they start get no parameters of their
// own.
void CEngineeringSettingDlg::TakeSettings() {
  ExchangeFromControls();
  SettingRecord& s = GetScanner()->Record();
  s.dataFormat = 16;
  // Clears the first byte of each option pair; the second byte keeps its value.
  for (auto& pair : s.optionBytes) pair[0] = 0;
  if (m_color == 0) {
    s.composition = 5;
    s.samplesPerPixel = 3;
  } else {
    s.composition = 2;
    s.samplesPerPixel = 1;
  }
  char text[16] = {};
  ::GetWindowTextA(Item(1172), text, sizeof text);
  // The text is compared with the known resolutions, so a text that matches none leaves
  // xResolution as it was.
  for (int r : kResolutions)
    if (std::to_string(r) == text) s.xResolution = uint16_t(r);
  ::GetWindowTextA(Item(1173), text, sizeof text);
  s.bothSidesInLine = std::string(text) == "Duplex" ? 1 : 0;
}

void CEngineeringSettingDlg::OnOK() {
  TakeSettings();
  EndDialog(IDOK);
}

// Hands the operation and this dialog to the progress dialog and returns when that modal dialog
// has closed. The dialog therefore outlives the operation's use of the pointer, and callers can
// read results such as m_pendingError right afterwards.
void CEngineeringSettingDlg::RunInProgress(CAdjustProgressDlg::Proc proc) {
  CAdjustProgressDlg progress(this);
  progress.m_pfnProc = proc;
  progress.m_pProcParam = this;
  DoModalLocalized(progress, IDD_ADJUSTPROGRESS);
}

void CEngineeringSettingDlg::OnAllAdjust() {
  TakeSettings();
  RunInProgress(&RunAllAdjust);
}

void CEngineeringSettingDlg::OnLightAdjust() {
  TakeSettings();
  RunInProgress(&RunLedAdjust);
}

void CEngineeringSettingDlg::OnAnaproAdjust() {
  TakeSettings();
  RunInProgress(&RunAnaproAdjust);
}

void CEngineeringSettingDlg::OnShadingAdjust() {
  TakeSettings();
  RunInProgress(&RunShadingAdjust);
}

// Unlike the adjustments, this runs on the setting record as it stands, without taking over the
// controls first.
void CEngineeringSettingDlg::OnConnectCheck() { RunInProgress(&RunConnectCheck); }

// The raw scan works from the setting record, so the controls are stored first and Duplex is
// turned down before a file is asked for.
void CEngineeringSettingDlg::OnTestScan() {
  TakeSettings();
  SettingRecord& s = GetScanner()->Record();
  if (s.bothSidesInLine) {
    ToolMessageBox("Duplex is not support");
    return;
  }
  s.bothSidesInLine = 0;
  const std::string path =
      ChooseTestScanFile(this, "tif", "Tiff File(*.TIF)|*.tif|All Files(*.*)|*.*||");
  if (path.empty()) return;
  m_testScanPath = path;
  // Removes an error left from an earlier scan, so that a non-null pointer after the run belongs
  // to this scan.
  delete m_pendingError;
  m_pendingError = nullptr;
  RunInProgress(&RunRawTestScan);
  if (m_pendingError) {
    const std::string text = m_pendingError->GetErrorMessage();
    delete m_pendingError;
    m_pendingError = nullptr;
    ToolMessageBox(text);
  }
}

// This scan carries its settings in the scanning dialog's members instead of the shared record, so
// only the control states are read and TakeSettings is not called.
void CEngineeringSettingDlg::OnTestScan2() {
  ExchangeFromControls();
  const std::string path = ChooseTestScanFile(this, "bmp", "Bmp File(*.bmp)|*.bmp|All Files(*.*)|*.*||");
  if (path.empty()) return;
  CScanningDlg scanning;
  scanning.m_outputPath = path;
  scanning.m_colorMode = m_color;
  const char* refusal = nullptr;
  char side[16] = {};
  // Index -1 means no selection and gets its own message. The upper bound is the last of the two
  // entries, and the text is fetched only for an index within that range.
  if (m_sideIndex < 0) {
    refusal = "select side";
  } else if (m_sideIndex > 1) {
    refusal = "invalid side";
  } else {
    ::SendMessageA(Item(1173), CB_GETLBTEXT, WPARAM(m_sideIndex), reinterpret_cast<LPARAM>(side));
    scanning.m_side = std::string(side) == "Duplex" ? 0 : 1;
  }
  if (!refusal) {
    if (m_resolutionIndex < 0) refusal = "select resolution";
    else if (m_resolutionIndex > 2) refusal = "invalid resolution";
    else scanning.m_resolution = kResolutions[m_resolutionIndex];
  }
  // A refusal comes after the file was chosen, so the path is already stored in the profile
  // although no scan runs.
  if (refusal) {
    ToolMessageBox(refusal);
    return;
  }
  scanning.Run();
}
