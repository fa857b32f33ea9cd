/*
 * Runs the dialog that collects the settings of a batch and the window that shows the data of the
 * current item. The batch dialog fills its controls in OnInitDialog, keeps dependent controls
 * enabled or disabled as boxes are ticked, and copies the choices into public fields in OnOK for
 * the caller to read. The last feed source is kept in a driver option between runs. The item
 * window is created once and then shown, hidden and refilled.
 */
#include "batch_dialogs.h"

#include <cstdlib>

#include "flex_resource.h"

KT_BEGIN_MESSAGES(CStartBatchDlg, CDialog)
  KT_ON_COMMAND(IDC_SAVE_IMAGES, OnSaveImages)
  KT_ON_COMMAND(IDC_SET_COUNTER, OnSetCounter)
  KT_ON_COMMAND(IDC_PATH_BROWSE, OnBrowse)
  KT_ON_COMMAND(IDC_BEGIN_SCAN, OnBeginScan)
  KT_ON_COMMAND(IDC_CANCEL_BATCH, OnCancelButton)
KT_END_MESSAGES()

CStartBatchDlg::CStartBatchDlg(CVarrow* varrow, CWnd* parent) : CDialog(IDD_STARTBATCH, parent), m_varrow(varrow) {}

BOOL CStartBatchDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  CheckRadioButton(m_hWnd, IDC_SCAN_CONTINUOUSLY, IDC_SCAN_ONE, IDC_SCAN_CONTINUOUSLY);
  // Nine digits are at most 999999999, which fits the 32-bit int that atoi produces in OnOK.
  SendMessageA(Item(IDC_COUNTER), EM_LIMITTEXT, 9, 0);
  SetItemText(IDC_COUNTER, "0");
  m_setCounter = 0;
  // -1 means that the counter is left alone; OnOK replaces it only when the box is ticked.
  m_itemCounter = -1;
  if (!m_pathPrefix.IsEmpty()) {
    CheckDlgButton(m_hWnd, IDC_SAVE_IMAGES, BST_CHECKED);
    SetItemText(IDC_PATH, m_pathPrefix);
  }
  // An empty or unknown stored value falls through to the main hopper.
  const AString last = m_varrow->GetDriverOption("VarrowZiveDod", "LastFeedSource");
  if (last.CompareNoCase("ManualDrop") == 0) {
    CheckDlgButton(m_hWnd, IDC_MANUAL_DROP, BST_CHECKED);
    m_feedSource = "ManualDrop";
  } else {
    m_feedSource = "MainHopper";
  }
  // Must follow the ticking of the save box above, because it derives the state of the path
  // controls from that box.
  EnablePath();
  return TRUE;
}

void CStartBatchDlg::EnablePath() {
  const bool on = IsDlgButtonChecked(m_hWnd, IDC_SAVE_IMAGES) == BST_CHECKED;
  EnableWindow(Item(IDC_PATH_LABEL), on);
  EnableWindow(Item(IDC_PATH), on);
  EnableWindow(Item(IDC_PATH_BROWSE), on);
}

void CStartBatchDlg::OnSaveImages() { EnablePath(); }

void CStartBatchDlg::OnSetCounter() {
  m_setCounter = IsDlgButtonChecked(m_hWnd, IDC_SET_COUNTER) == BST_CHECKED;
  EnableWindow(Item(IDC_COUNTER), m_setCounter);
}

// The save-style file dialog supplies a path that is later used as a prefix, to which the item and
// image numbers are added.
void CStartBatchDlg::OnBrowse() {
  FileDialog dialog(false, nullptr, GetItemText(IDC_PATH), OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, nullptr, this);
  if (dialog.DoModal() == IDOK) SetItemText(IDC_PATH, dialog.GetPathName());
}

// An unticked save box gives an empty prefix, which means no files are written. One item becomes 1
// and continuous scanning 0. The feed source is stored for the next OnInitDialog.
void CStartBatchDlg::OnOK() {
  m_pathPrefix = IsDlgButtonChecked(m_hWnd, IDC_SAVE_IMAGES) == BST_CHECKED ? GetItemText(IDC_PATH) : AString();
  m_oneItem = IsDlgButtonChecked(m_hWnd, IDC_SCAN_CONTINUOUSLY) == BST_CHECKED ? 0 : 1;
  m_feedSource = IsDlgButtonChecked(m_hWnd, IDC_MANUAL_DROP) == BST_CHECKED ? "ManualDrop" : "MainHopper";
  m_varrow->SetDriverOption("VarrowZiveDod", "LastFeedSource", m_feedSource);
  // An empty field gives 0, so a ticked box with no number sets the counter to 0.
  if (IsDlgButtonChecked(m_hWnd, IDC_SET_COUNTER) == BST_CHECKED) m_itemCounter = atoi(GetItemText(IDC_COUNTER));
  EndDialog(IDOK);
}

KT_BEGIN_MESSAGES(CItemDataDlg, CDialog)
  KT_ON_COMMAND(IDC_HIDE_WINDOW, HideItemWindow)
KT_END_MESSAGES()

bool CItemDataDlg::CreateHidden(CWnd* parent) { return Create(IDD_ITEMDATA, parent); }

// These are the fields the setters of this class fill; a new field needs its id added here, or the
// previous item's text stays visible.
void CItemDataDlg::ClearItemData() {
  for (int id : {1078, 1076, 1077, 1075, 1036, 1037}) SetItemText(id, "");
}

void CItemDataDlg::SetItemNumber(long number) {
  AString text;
  text.Format("%ld", number);
  SetItemText(1075, text);
}

void CItemDataDlg::EnableOcr(bool enable) {
  EnableWindow(Item(1079), enable);
  EnableWindow(Item(1077), enable);
}

void CItemDataDlg::ShowItemWindow() {
  Show(SW_SHOW);
  m_shown = true;
}

void CItemDataDlg::HideItemWindow() {
  Show(SW_HIDE);
  m_shown = false;
}

// Answers the state after the switch, so the caller can set a menu mark from it.
bool CItemDataDlg::ToggleItemWindow() {
  if (m_shown)
    HideItemWindow();
  else
    ShowItemWindow();
  return m_shown;
}
