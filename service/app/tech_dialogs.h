// The technician dialogs of the service tool: the feature word and the customer edition, double
// feed and imprinter registration, direct memory access, the test scan and the scanner's named
// parameters.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "appframe.h"
#include "graph_wnd.h"
#include "tool_dialogs.h"
#include "tool_resource.h"
#include "adjust_progress_dlg.h"
#include "scanner.h"

// Enters the openers of these dialogs (the main dialog's buttons, the customer level's window and
// the Dcon Check's "&DFD Setting", under IDD_DOUBLEFEED).
void RegisterTechDialogs();

class CFeatureSelectDlg : public CDialog {
 public:
  BOOL OnInitDialog() override;
  void OnOK() override;
};

class CCustomerSettingDlg : public CDialog {
 public:
  void OnOK() override;
};

class CImprinterRegistDlg : public CDialog {
 public:
  BOOL OnInitDialog() override;
  void OnSetDistances();
  void OnSetDots();
  void OnCloseButton() { EndDialog(IDCANCEL); }
  KT_DECLARE_MESSAGES()

 private:
  void Reload();
};

class CScanningDlg : public CDialog {
 public:
  CScanningDlg();
  ~CScanningDlg() override;
  // Sets the texts, runs the dialog modally on its template and empties the queue afterwards.
  INT_PTR Run();
  BOOL OnInitDialog() override;
  void OnOK() override {}
  void OnCancel() override {}
  void OnCloseButton() { EndDialog(1); }
  LRESULT OnWorkerDone(WPARAM, LPARAM);
  LRESULT OnWorkerFailed(WPARAM, LPARAM);
  KT_DECLARE_MESSAGES()

  int m_resolution = 100;
  int m_side = 0;       // 1 single-sided, 0 double-sided
  int m_colorMode = 0;  // 0 colour, 1 grey
  std::string m_outputPath;

 private:
  static DWORD WINAPI WorkerEntry(LPVOID self);
  void Work();
  // Checks the collected image against the setting and writes the BMP file; the error text.
  std::wstring WriteImage(CScanner& scanner);
  std::string m_colorText, m_sideText;
  CMsgQueue m_queue;
  HANDLE m_worker = nullptr;
  std::wstring m_error;
};

class CDoubleFeedDlg : public CDialog {
 public:
  CDoubleFeedDlg();
  ~CDoubleFeedDlg() override;
  BOOL OnInitDialog() override;
  void OnSet();
  void OnCal();
  void OnDec();
  void OnHex();
  void OnMotor();
  void OnScan();
  void OnTimer(UINT_PTR id);
  void OnDestroyWindow();
  void OnSpin(NMHDR* header, LRESULT* result);
  KT_DECLARE_MESSAGES()

 private:
  static DWORD WINAPI ReaderEntry(LPVOID self);
  void ReadAdBlocks();
  // The edits into the values; false after "Illegal Value".
  bool ReadEdits();
  void ShowValues();
  void ShowCalibration();
  void ShowError(CCmdError* error);
  void StopReader();

  uint8_t m_block[64] = {};
  bool m_blockRead = false;
  int m_radix = 1;
  bool m_lightChanged = false;
  int32_t m_daInit = 0, m_coefficient = 0, m_quotient = 0, m_thickness = 0;
  int32_t m_light = 0, m_newLight = 0;
  int32_t m_sensor[4] = {};
  int32_t m_ad[2] = {};
  CProfileInt m_refThickness, m_refAd, m_gauge;
  std::string m_section;
  std::mutex m_adLock, m_writeLock, m_motorLock;
  uint8_t m_adBlock[16] = {};
  HANDLE m_event = nullptr;
  HANDLE m_reader = nullptr;
  std::atomic<bool> m_stop{false};
  std::atomic<long> m_ready{0};
  bool m_motorOn = false;
  bool m_closed = false;
};

class CHardwareDlg : public CDialog {
 public:
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnRow(UINT id);
  void OnMemory();
  KT_DECLARE_MESSAGES()

 private:
  std::string m_section;
  CProfileString m_addresses[11];
};

class CMemoryDumpDlg : public CDialog {
 public:
  BOOL OnInitDialog() override;
  void OnOK() override { OnLoad(); }
  void OnLoad();
  void OnSave();
  void OnCloseButton() { EndDialog(IDCANCEL); }
  void OnSize(UINT type, int width, int height);
  void OnDestroyWindow();
  KT_DECLARE_MESSAGES()
  ~CMemoryDumpDlg() override;

 private:
  CProfileInt m_size;
  CProfileString m_start;
  HFONT m_font = nullptr;
  SIZE m_client = {0, 0};
};

class CMemoryRangeDlg : public CDialog {
 public:
  BOOL OnInitDialog() override;
  void OnOK() override { OnSave(); }
  void OnSave();
  KT_DECLARE_MESSAGES()

 private:
  std::string m_section;
  CProfileString m_startAddress, m_endAddress, m_initialDir;
};

// The views of a parameter's bytes: messages 0x8001 (set data: wParam length, lParam bytes) and
// 0x8002 (get data: wParam length, lParam the buffer to fill).
const UINT kViewSetData = 0x8001;
const UINT kViewGetData = 0x8002;

class CRegisterBytesView : public CDialog {
 public:
  BOOL OnInitDialog() override;
  void OnOK() override {}
  void OnCancel() override {}
  LRESULT OnSetData(WPARAM length, LPARAM bytes);
  LRESULT OnGetData(WPARAM length, LPARAM buffer);
  void OnRadix();
  void OnEdit();
  KT_DECLARE_MESSAGES()

 private:
  void Fill();
  void TakeEdits();
  std::vector<uint8_t> m_bytes;
  bool m_filling = false;
};

class CRegisterValueView : public CDialog {
 public:
  BOOL OnInitDialog() override;
  void OnOK() override {}
  void OnCancel() override {}
  LRESULT OnSetData(WPARAM length, LPARAM bytes);
  LRESULT OnGetData(WPARAM length, LPARAM buffer);
  void OnRadix();
  void OnEdit();
  KT_DECLARE_MESSAGES()

 private:
  void Fill();
  uint32_t m_value = 0;
  bool m_filling = false;
};

class CScannerConfigDlg : public CDialog {
 public:
  ~CScannerConfigDlg() override;
  BOOL OnInitDialog() override;
  // Esc closes without writing; the "&Set" button (the Cancel id) writes.
  BOOL PreTranslateMessage(MSG* msg) override;
  void OnCancel() override { OnSet(); }
  void OnSelect();
  void OnGet();
  void OnSet();
  void OnCloseButton() { EndDialog(IDOK); }
  LRESULT OnClose(WPARAM, LPARAM);
  KT_DECLARE_MESSAGES()

 private:
  CDeviceParameter* Selected();
  void Show(CDeviceParameter* parameter, bool read);
  std::vector<CDeviceParameter*> m_parameters;
  CRegisterBytesView m_bytesView;
  CRegisterValueView m_valueView;
};

// The engineering setting dialog: the scan mode of the sensor adjustments (colour or grey,
// resolution, sides), the adjustments one by one in the adjustment progress dialog, and the raw
// (TIFF) and 8-bit (BMP) test scans.
class CEngineeringSettingDlg : public CDialog {
 public:
  ~CEngineeringSettingDlg() override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnResolutionChosen();
  void OnAllAdjust();
  void OnLightAdjust();
  void OnAnaproAdjust();
  void OnShadingAdjust();
  void OnConnectCheck();
  void OnTestScan();
  void OnTestScan2();
  KT_DECLARE_MESSAGES()

  // The dialog's choices (exchanged from the controls): 0 colour, 1 grey; the selected items of
  // the resolution and side lists (-1 none).
  int m_color = 0;
  int m_resolutionIndex = -1;
  int m_sideIndex = -1;
  std::string m_testScanPath;
  CCmdError* m_pendingError = nullptr;

 private:
  void ExchangeFromControls();
  // The dialog's choices into the scanner's scan setting.
  void TakeSettings();
  void RunInProgress(CAdjustProgressDlg::Proc proc);
};

// A scroll bar of the sensor monitor bound to an 8-bit or 16-bit field of the scan setting.
class CByteScrollBar : public CWnd {
 public:
  void Bind(uint8_t* field);
  void Store(int position);

 private:
  uint8_t* m_field = nullptr;
};

class CWordScrollBar : public CWnd {
 public:
  void Bind(uint16_t* field);
  void Store(int position);

 private:
  uint16_t* m_field = nullptr;
};

// A static text showing the position of the scroll bar just before it in the window order.
class CScrollValueLabel : public CWnd {
 public:
  bool AttachLabel(UINT id, CWnd* parent);
  void OnTimer(UINT_PTR id);
  KT_DECLARE_MESSAGES()

 private:
  int m_last = 9999999;
};

// The sensor monitor: one monitor line after the other from a worker thread, drawn with its
// statistics, while the gains, offsets and LED values move with the scroll bars.
class CSensorMonitorDlg : public CDialog {
 public:
  CSensorMonitorDlg();
  ~CSensorMonitorDlg() override;
  BOOL OnInitDialog() override;
  void OnMonitor();
  void OnFeed();
  void OnPaperOut();
  void OnSaveToFlash();
  void OnSaveToFile();
  void OnSetLed();
  void OnGetLed();
  void OnResolution();
  void OnColor();
  void OnSaveLed();
  void OnReadLed();
  void OnShading();
  void OnTimer(UINT_PTR id);
  void OnScroll(UINT code, UINT position, HWND bar);
  void OnDestroyWindow();
  KT_DECLARE_MESSAGES()

  // The LED file in the user's temporary folder.
  static std::string LedFilePath();
  // Whether the scanner object holds shading data of the scan setting's size.
  bool ShadingAvailable() const;
  bool IsMonitoring() const { return m_worker != nullptr; }

 private:
  static DWORD WINAPI WorkerEntry(LPVOID self);
  void Work();
  void StartMonitor();
  void StopMonitor();
  void SetChannelCaptions();
  void BindScrollBars();
  void ShowLine(CLineProfile line);
  void ShowError(CCmdError* error);

  CRITICAL_SECTION m_lock;
  CLineProfile m_line;
  volatile LONG m_ready = 0;
  HANDLE m_wake = nullptr;
  HANDLE m_worker = nullptr;
  std::atomic<bool> m_stop{false};
  uint16_t m_wantResolution = 200;
  uint16_t m_wantSamples = 1;
  uint32_t m_wantSide = kSideLineCapture;
  // Set by the worker when it applied new wanted parameters (the captions follow on the UI
  // thread).
  std::atomic<bool> m_parametersApplied{false};
  std::atomic<bool> m_shadingAvailable{false};
  bool m_shadingOn = false;
  CGraphWnd m_graph;
  CByteScrollBar m_byteBars[6];
  CWordScrollBar m_wordBars[12];
  CScrollValueLabel m_labels[18];
};
