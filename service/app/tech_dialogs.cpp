// The feature word, the customer edition and the imprinter registration dialogs, and the openers
// of the technician dialogs.
#include "tech_dialogs.h"

#include <cstdlib>
#include <string>

#include "loc_table.h"
#include "tool_services.h"
#include "tool_value_rules.h"

namespace {

template <class Dialog>
INT_PTR OpenModal(UINT templateId) {
  // The dialogs use GetScanner() without testing it, so they must not be opened when there is
  // none.
  if (!GetScanner()) return IDCANCEL;
  Dialog dialog;
  return DoModalLocalized(dialog, templateId);
}

INT_PTR OpenFeatureSelect(CWnd*, void*) { return OpenModal<CFeatureSelectDlg>(IDD_FEATURESELECT); }
INT_PTR OpenCustomerSetting(CWnd*, void*) { return OpenModal<CCustomerSettingDlg>(IDD_CUSTOMERSETTING); }
INT_PTR OpenImprinterRegist(CWnd*, void*) { return OpenModal<CImprinterRegistDlg>(IDD_IMPRINTERREGIST); }
INT_PTR OpenHardware(CWnd*, void*) { return OpenModal<CHardwareDlg>(IDD_HARDWARE); }
INT_PTR OpenScannerConfig(CWnd*, void*) { return OpenModal<CScannerConfigDlg>(IDD_SCANNERCONFIG); }
INT_PTR OpenDoubleFeed(CWnd*, void*) { return OpenModal<CDoubleFeedDlg>(IDD_DOUBLEFEED); }
INT_PTR OpenEngineering(CWnd*, void*) { return OpenModal<CEngineeringSettingDlg>(IDD_ENGINEERING); }
INT_PTR OpenSensorMonitor(CWnd*, void*) { return OpenModal<CSensorMonitorDlg>(IDD_SENSORMONITOR); }

}  // namespace

void RegisterTechDialogs() {
  RegisterToolDialog(1323, &OpenFeatureSelect);
  // The numbers are lookup keys, while the openers supply the template ids. InitInstance finds the
  // customer dialog under this key, so the two must stay the same.
  RegisterToolDialog(IDD_CUSTOMERSETTING, &OpenCustomerSetting);
  RegisterToolDialog(1032, &OpenImprinterRegist);
  RegisterToolDialog(1024, &OpenHardware);
  RegisterToolDialog(1249, &OpenScannerConfig);
  RegisterToolDialog(IDD_DOUBLEFEED, &OpenDoubleFeed);
  RegisterToolDialog(1127, &OpenEngineering);
  RegisterToolDialog(1002, &OpenSensorMonitor);
}

// ---- FeatureSelectInfo -----------------------------------------------------------------------------

BOOL CFeatureSelectDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // When the read fails the word stays 0, and the dialog opens with 1326 selected.
  uint32_t word = 0;
  try {
    word = GetScanner()->GetFeatureSelect();
  } catch (CCmdError* error) {
    delete error;
  }
  CheckRadioButton(m_hWnd, 1325, 1326, (word & 1) ? 1325 : 1326);
  return TRUE;
}

void CFeatureSelectDlg::OnOK() {
  try {
    GetScanner()->SetFeatureSelect(IsDlgButtonChecked(m_hWnd, 1325) == BST_CHECKED ? 1 : 0);
  } catch (CCmdError* error) {
    delete error;
  }
  EndDialog(IDOK);
}

// ---- Customer edition --------------------------------------------------------------------------------

void CCustomerSettingDlg::OnOK() {
  try {
    CScanner* scanner = GetScanner();
    const uint32_t word = scanner->GetFeatureSelect();
    // Only bit 0 is added and the other bits are sent back as read: a word of 6 becomes 7. If the
    // read throws, nothing is written.
    scanner->SetFeatureSelect(word | 1);
  } catch (CCmdError* error) {
    delete error;
  }
  EndDialog(IDOK);
}

// ---- Imprinter Regist ----------------------------------------------------------------------------------

KT_BEGIN_MESSAGES(CImprinterRegistDlg, CDialog)
  KT_ON_COMMAND(1132, OnSetDistances)
  KT_ON_COMMAND(1133, OnSetDots)
  KT_ON_COMMAND(8, OnCloseButton)
KT_END_MESSAGES()

BOOL CImprinterRegistDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  LocalizeWindow(m_hWnd);
  Reload();
  return TRUE;
}

// Fills the fields from the scanner. The two reads have separate handlers, so a failure of one
// still lets the other be shown.
void CImprinterRegistDlg::Reload() {
  CScanner* scanner = GetScanner();
  try {
    int16_t trailing = 0, leading = 0;
    scanner->GetImprinterResistData(trailing, leading);
    SetItemText(1126, tool_rules::CountsToMillimetreText(leading).c_str());
    SetItemText(1127, tool_rules::CountsToMillimetreText(trailing).c_str());
  } catch (CCmdError* error) {
    delete error;
  }
  try {
    SetItemText(1128, std::to_string(scanner->GetImprinterRegist()).c_str());
  } catch (CCmdError* error) {
    delete error;
  }
  // Marks the fields as unedited. OnSetDistances and OnSetDots test this flag and send nothing
  // unless the user has typed since.
  for (int id : {1126, 1127, 1128}) ::SendMessageA(Item(id), EM_SETMODIFY, FALSE, 0);
}

namespace {
// Carries the values to the worker thread of OnSetDistances and the error text back.
struct DistanceWrite {
  int16_t trailing, leading;
  std::string error;
};
}  // namespace

void CImprinterRegistDlg::OnSetDistances() {
  if (!::SendMessageA(Item(1126), EM_GETMODIFY, 0, 0) && !::SendMessageA(Item(1127), EM_GETMODIFY, 0, 0)) return;
  DistanceWrite write;
  // Both distances go out in one call, so both fields are read even if only one was edited. Text
  // that is not a number counts as 0, as atof returns.
  write.leading = int16_t(tool_rules::MillimetresToCounts(std::atof(GetItemText(1126).c_str())));
  write.trailing = int16_t(tool_rules::MillimetresToCounts(std::atof(GetItemText(1127).c_str())));
  CWaitDlg wait;
  wait.SetText(LocalizedText("Wait..."));
  // The write runs on another thread while the wait dialog is up. The thread uses a local of this
  // method, so RunThread must not return before the function has ended. The error is caught inside
  // and passed back as text, because an exception cannot cross from one thread to another.
  wait.RunThread(
      [](void* argument) -> int {
        DistanceWrite* w = static_cast<DistanceWrite*>(argument);
        try {
          GetScanner()->SetImprinterResistData(w->trailing, w->leading);
        } catch (CCmdError* error) {
          w->error = error->GetErrorMessage();
          delete error;
        }
        return 0;
      },
      &write);
  if (!write.error.empty()) ToolMessageBox(write.error);
  // Reading back shows what the scanner holds now, also after a failed write, and clears the
  // edited flags.
  Reload();
}

void CImprinterRegistDlg::OnSetDots() {
  // An untouched field is not sent, which spares the scanner a needless write.
  if (!::SendMessageA(Item(1128), EM_GETMODIFY, 0, 0)) return;
  try {
    GetScanner()->SetImprinterRegist(tool_rules::UnsignedValue(GetItemText(1128).c_str()));
  } catch (CCmdError* error) {
    delete error;
  }
  Reload();
}
