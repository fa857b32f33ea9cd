// The Firm Load dialog (template 146): asks for a ".mot" file, brings the scanner into its flash
// loader, runs a CFirmLoader and shows its progress from a 100 ms timer; after a successful load
// with "Auto Reset" ticked, its destruction restarts the scanner. OK and Cancel do nothing while
// the load runs; every thread of the load is joined before the dialog ends.
#pragma once
#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "firm_load_resource.h"
#include "firm_loader.h"
#include "appframe.h"

class CScannerDevice;

class CFirmLoadDlg : public CDialog {
 public:
  // Runs a job under the application's wait box ("Wait..."); the job itself when not set.
  typedef std::function<void(std::function<void()>)> WaitBox;

  explicit CFirmLoadDlg(CScannerDevice& scanner, CWnd* parent = nullptr);
  ~CFirmLoadDlg() override;
  void SetWaitBox(WaitBox box) { m_waitBox = std::move(box); }
  // Translates the dialog's texts (the application's localiser), called when it opens.
  void SetLocalizer(std::function<void(HWND)> localize) { m_localize = std::move(localize); }

  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void OnTimer(UINT_PTR id);
  void OnAutoReset();
  LRESULT OnDestroy(WPARAM, LPARAM);
  KT_DECLARE_MESSAGES()

  static const char kSection[];  // the profile section: the dialog's caption

 private:
  void ShowCounts();
  CScannerDevice& m_scanner;
  std::unique_ptr<CFirmLoader> m_loader;
  WaitBox m_waitBox;
  std::function<void(HWND)> m_localize;
  int m_autoReset = 0;
  int m_result = 0;
  bool m_timer = false;
  uint32_t m_shownWritten = ~0u, m_shownCompared = ~0u;
  std::string m_shownLoading, m_shownCompare;
};
