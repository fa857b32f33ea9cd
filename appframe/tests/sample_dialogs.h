// The sample program's dialogs: every kind of routed message, data exchange of each kind, a nested
// modal dialog with an accelerator, a modeless and a child dialog, and a three-page sheet.
#pragma once
#include <atomic>
#include <string>

#include "appframe.h"

// Where the dialogs report what reached their handlers (one line per event).
extern void (*g_sampleLog)(const std::string& line);

class CanvasWnd : public CWnd {
 public:
  int m_paints = 0;
  void OnPaint();
  void OnSize(UINT type, int width, int height);
  void OnMouse(UINT flags, POINT point);
  KT_DECLARE_MESSAGES()
};

class BoundStatic : public CWnd {
 public:
  void OnMouse(UINT flags, POINT point);
  KT_DECLARE_MESSAGES()
};

class NestedDlg : public CDialog {
 public:
  explicit NestedDlg(CWnd* parent);
  ~NestedDlg() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  void OnHotkey();
  KT_DECLARE_MESSAGES()

 private:
  HACCEL m_keys;
};

class ModelessDlg : public CDialog {
 public:
  void OnPing();
  KT_DECLARE_MESSAGES()
};

class ChildDlg : public CDialog {
 public:
  void OnChildCheck();
  KT_DECLARE_MESSAGES()
};

// A base dialog class whose table the sample dialog's table chains to.
class LoggingDlg : public CDialog {
 public:
  explicit LoggingDlg(UINT templateId) : CDialog(templateId) {}
  LRESULT OnBaseMessage(WPARAM wParam, LPARAM lParam);
  LRESULT OnOverridden(WPARAM wParam, LPARAM lParam);
  KT_DECLARE_MESSAGES()
};

class SampleDlg : public LoggingDlg {
 public:
  SampleDlg();
  LRESULT OnOverridden(WPARAM wParam, LPARAM lParam);
  AString m_name = "Alice";
  int m_count = 42;
  int m_flag = 1;
  int m_radio = 2;
  std::atomic<bool> m_refuseCancel{false};
  bool m_quitOnEnd = false;  // the program ends with the dialog  // Esc and close then leave the dialog open
  int m_okCalls = 0;
  int m_cancelCalls = 0;
  BoundStatic m_bound;
  CanvasWnd m_canvas;
  ModelessDlg m_modeless;
  ChildDlg m_child;
  INT_PTR m_nestedResult = 0;
  AString m_savedPath;

  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void ExchangeData(DataExchange& dx) override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  void PostNcDestroy() override;

  void OnGo();
  void OnRange(UINT id);
  void OnChoice();
  void OnSpin(NMHDR* header, LRESULT* result);
  void OnTimer(UINT_PTR id);
  void OnHScroll(UINT code, UINT position, HWND bar);
  LRESULT OnUserMessage(WPARAM wParam, LPARAM lParam);
  LRESULT OnAppMessage(WPARAM wParam, LPARAM lParam);
  BOOL OnDeviceChange(UINT eventType, DWORD_PTR data);
  void OnAbout(UINT command);
  void OnNested();
  void OnModeless();
  void OnSaveAs();
  KT_DECLARE_MESSAGES()
};

class SamplePage : public SheetPage {
 public:
  SamplePage(UINT templateId, int number);
  int m_number;
  AString m_text;
  void OnOK() override;
  void ExchangeData(DataExchange& dx) override;
};

#define WM_SAMPLE_USER (WM_USER + 5)
#define WM_SAMPLE_APP (WM_APP + 3)
#define WM_SAMPLE_BASE (WM_USER + 20)
#define WM_SAMPLE_OVERRIDDEN (WM_USER + 21)
#define WM_SAMPLE_PRIVATE (WM_USER + 30)
#define SAMPLE_TIMER 7
