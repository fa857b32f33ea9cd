/*
 * Drives one firmware load from a modal dialog. Opening it picks the file, enters the scanner's
 * loader and starts the job, in that order, and a failure at any of the first steps closes the
 * dialog at once. From then on the timer does the work: each tick polls the loader and copies its
 * counts and texts to the controls, and the last one collects the result and ends the dialog. The
 * destroy handler reads that result to decide on the restart.
 */
#include "firm_load_dlg.h"

#include <commctrl.h>

#include <cstdio>

#include "scanner_device.h"
#include "service_text.h"

const char CFirmLoadDlg::kSection[] = "Firm Load";

namespace {
const UINT_PTR kTimer = 100;
}

KT_BEGIN_MESSAGES(CFirmLoadDlg, CDialog)
  KT_ON_TIMER(OnTimer)
  KT_ON_COMMAND(IDC_FIRM_AUTORESET, OnAutoReset)
  KT_ON_MESSAGE(WM_DESTROY, OnDestroy)
KT_END_MESSAGES()

CFirmLoadDlg::CFirmLoadDlg(CScannerDevice& scanner, CWnd* parent)
    : CDialog(IDD_FIRMLOAD, parent), m_scanner(scanner), m_loader(new CFirmLoader(scanner)) {
  m_loader->SetMessageBox([](const std::string& text) { FrameMessageBox(text.c_str()); });
}

CFirmLoadDlg::~CFirmLoadDlg() = default;  // the loader joins its threads

BOOL CFirmLoadDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // Read before anything can end the dialog, because the destroy handler writes the value back
  // even when no file was chosen.
  m_autoReset = GetProfileIntValue(kSection, "AutoReset", 0);
  const std::string lastFile = GetProfileStringValue(kSection, "LastFile", "");
  if (m_localize) m_localize(m_hWnd);

  const std::string filter = LocalizedText("MOT File(*.MOT)|*.mot|All Files(*.*)|*.*||");
  FileDialog open(true, "MOT", lastFile.c_str(), OFN_HIDEREADONLY, filter.c_str(), this);
  if (open.DoModal() != IDOK) {
    EndDialog(IDCANCEL);
    return TRUE;
  }
  const std::string path = open.GetPathName().c_str();
  if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    FrameMessageBox(LocalizedText("The object file is not exist.!!\nPlease confirm the object file.").c_str());
    EndDialog(IDCANCEL);
    return TRUE;
  }
  // Remembered only once the file is known to exist, so a cancelled or wrong choice keeps the
  // earlier one.
  WriteProfileStringValue(kSection, "LastFile", path.c_str());
  if (!m_loader->EnterLoader(m_waitBox)) {
    EndDialog(IDCANCEL);
    return TRUE;
  }
  m_loader->Start(path);
  // Records whether the timer really started, so that the destroy handler stops only a running
  // one.
  m_timer = StartTimer(kTimer, 100) != 0;
  SetItemText(IDC_FIRM_WRITE_STATUS, "");
  CheckDlgButton(m_hWnd, IDC_FIRM_AUTORESET, m_autoReset ? BST_CHECKED : BST_UNCHECKED);
  return TRUE;
}

void CFirmLoadDlg::ShowCounts() {
  const uint32_t total = m_loader->GetTotal();
  char text[64];
  // The shown values start at ~0u, so the first tick normally writes a text even for a count of 0.
  // Later ticks touch the text only when its count has changed.
  if (m_loader->GetWritten() != m_shownWritten) {
    m_shownWritten = m_loader->GetWritten();
    std::snprintf(text, sizeof text, "%d / %d", int(m_shownWritten), int(total));
    SetItemText(IDC_FIRM_WRITE_COUNT, text);
  }
  if (m_loader->GetCompared() != m_shownCompared) {
    m_shownCompared = m_loader->GetCompared();
    std::snprintf(text, sizeof text, "%d / %d", int(m_shownCompared), int(total));
    SetItemText(IDC_FIRM_COMPARE_COUNT, text);
  }
  for (const auto& bar : {std::make_pair(IDC_FIRM_WRITE_BAR, m_shownWritten),
                          std::make_pair(IDC_FIRM_COMPARE_BAR, m_shownCompared)}) {
    SendDlgItemMessageA(m_hWnd, bar.first, PBM_SETRANGE32, 0, LPARAM(total));
    SendDlgItemMessageA(m_hWnd, bar.first, PBM_SETPOS, WPARAM(bar.second), 0);
  }
  if (m_loader->GetLoadingText() != m_shownLoading) {
    m_shownLoading = m_loader->GetLoadingText();
    SetItemText(IDC_FIRM_WRITE_STATUS, m_shownLoading.c_str());
  }
  if (m_loader->GetCompareText() != m_shownCompare) {
    m_shownCompare = m_loader->GetCompareText();
    SetItemText(IDC_FIRM_COMPARE_STATUS, m_shownCompare.c_str());
  }
}

void CFirmLoadDlg::OnTimer(UINT_PTR id) {
  if (id != kTimer) return;
  // While Poll returns true the load goes on. When it returns false the producer may still be
  // running, and the following ticks wait for its end.
  if (m_loader->Poll()) {
    ShowCounts();
    return;
  }
  // Shows the final counts before the dialog closes or an error box appears.
  ShowCounts();
  if (!m_loader->ProducerEnded()) return;
  // Stopped before Finish and the message box: a box runs its own message loop, and further ticks
  // would enter this code again.
  StopTimer(kTimer);
  m_timer = false;
  m_result = m_loader->Finish();
  if (m_result == 1) {
    EndDialog(IDOK);
    return;
  }
  if (!m_loader->GetErrorText().empty()) FrameMessageBox(m_loader->GetErrorText().c_str());
  EndDialog(IDCANCEL);
}

void CFirmLoadDlg::OnOK() {
  // While a producer exists the key or button is ignored, so the dialog cannot close under a
  // running load.
  if (m_loader->HasProducer()) return;
  CDialog::OnOK();
}

void CFirmLoadDlg::OnCancel() {
  if (m_loader->HasProducer()) return;
  CDialog::OnCancel();
}

void CFirmLoadDlg::OnAutoReset() { m_autoReset = IsDlgButtonChecked(m_hWnd, IDC_FIRM_AUTORESET) == BST_CHECKED; }

LRESULT CFirmLoadDlg::OnDestroy(WPARAM, LPARAM) {
  if (m_timer) StopTimer(kTimer);
  // Only a result of 1 restarts the scanner; a cancelled or failed load leaves m_result at another
  // value. The loader still exists here, as it goes with the dialog object and not with the
  // window.
  if (m_result == 1 && m_autoReset) m_loader->RestartScanner(m_waitBox);
  WriteProfileIntValue(kSection, "AutoReset", m_autoReset);
  return Default();
}
