// The start-batch dialog and the item data window of the test program.
#pragma once
#include "varrow.h"
#include "appframe.h"

// Used modally: the caller may set m_pathPrefix before DoModal and reads the public fields after
// IDOK. On cancel OnOK does not run, so the fields hold no confirmed choice.
class CStartBatchDlg : public CDialog {
 public:
  CStartBatchDlg(CVarrow* varrow, CWnd* parent);
  BOOL OnInitDialog() override;
  void OnOK() override;

  AString m_pathPrefix;
  // 0 scans continuously, 1 scans a single item.
  int m_oneItem = 0;
  int m_itemCounter = -1;
  AString m_feedSource = "MainHopper";
  int m_setCounter = 0;

 private:
  void OnSaveImages();
  void OnSetCounter();
  void OnBrowse();
  void OnBeginScan() { OnOK(); }
  void OnCancelButton() { OnCancel(); }
  void EnablePath();
  // Borrowed; OnInitDialog and OnOK use it without a null test.
  CVarrow* m_varrow;
  KT_DECLARE_MESSAGES()
};

// A modeless window: OnOK does nothing, so Enter does not close it, and OnCancel hides it, so it
// stays available for the next item.
class CItemDataDlg : public CDialog {
 public:
  CItemDataDlg() : CDialog(0) {}
  bool CreateHidden(CWnd* parent);
  void ClearItemData();
  void SetItemNumber(long number);
  void SetStatusText(const char* text) { SetItemText(1078, text); }
  void SetMicrText(const char* text) { SetItemText(1076, text); }
  void SetOcrText(const char* text) { SetItemText(1077, text); }
  void EnableOcr(bool enable);
  void SetLastEndorseText(const char* text) { SetItemText(1036, text); }
  void SetThickness(const char* text) { SetItemText(1037, text); }
  void ShowItemWindow();
  void HideItemWindow();
  bool ToggleItemWindow();
  bool IsShown() const { return m_shown; }
  void OnOK() override {}
  void OnCancel() override { HideItemWindow(); }

 private:
  bool m_shown = false;
  KT_DECLARE_MESSAGES()
};
