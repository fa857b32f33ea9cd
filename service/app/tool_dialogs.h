// The service tool's dialogs: the localised opener, the main dialog, the wait dialog, the small
// dialogs (About, Password, Config, Change Counter, Serial Number, Auto Power Off, Set Sleep
// Mode), the Test dialog with its two small dialogs, the factory menu and its wait for the next
// unit.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "appframe.h"
#include "tool_resource.h"
#include "scanner.h"
#include "tool_services.h"

// Loads the template, gives it the font of the translation of "MS Sans Serif/8" and runs the
// dialog modally on it.
INT_PTR DoModalLocalized(CDialog& dialog, UINT templateId);

// Dialogs of other parts of the tool that the main dialog and the factory menu open: each is
// registered by its part under the command (or step) id that opens it. An id without an opener
// does nothing.
typedef INT_PTR (*ToolDialogOpener)(CWnd* owner, void* context);
// Enters every part's opener (tool_dialog_table.cpp); the application calls it at start-up.
void RegisterToolDialogs();
void RegisterToolDialog(UINT id, ToolDialogOpener opener);
ToolDialogOpener FindToolDialog(UINT id);
// Run parameters of the adjustment progress dialog, handed to its opener as the context.
struct AdjustRunParameters {
  int sensorAdjust = 0;
  int registAdjust = 0;
  int dfdAdjust = 0;
  int done = 0;  // set by the dialog when the adjustment ran to its end
};
// The id under which the adjustment progress dialog registers (its template id).
const UINT kAdjustProgressOpener = IDD_ADJUSTPROGRESS;
// The id under which the factory menu's motor run registers (the motor switches' part).
const UINT kFactoryMotorRun = 0x10000 + 1165;

class CWaitDlg : public CDialog {
 public:
  typedef int (*Function)(void* argument);
  CWaitDlg();
  ~CWaitDlg() override;
  void SetText(const std::string& text) { m_text = text; }
  // Runs function(argument) on a worker thread under the modal wait box; the function's result,
  // or -1 when the worker could not start (no box is shown then).
  int RunThread(Function function, void* argument);
  BOOL OnInitDialog() override;
  void OnOK() override {}
  void OnCancel() override {}
  void OnTimer(UINT_PTR id);
  KT_DECLARE_MESSAGES()

 private:
  static DWORD WINAPI Entry(LPVOID self);
  Function m_function = nullptr;
  void* m_argument = nullptr;
  std::atomic<int> m_result{0};
  HANDLE m_thread = nullptr;
  std::string m_text;
};

class CServiceToolDlg : public CDialog {
 public:
  explicit CServiceToolDlg(CWnd* parent = nullptr);
  ~CServiceToolDlg() override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  virtual BOOL OnDeviceChange(UINT eventType, DWORD_PTR eventData);
  void UpdateStatus();
  KT_DECLARE_MESSAGES()

  void OnAdjust(UINT id);
  void OnOpenDialog(UINT id);
  void OnCloseButton();
  void OnInitialize();
  void OnClear();
  void OnAbout();
  void OnTest();
  void OnSerial();
  void OnAutoPowerOff();
  void OnSleepMode();
  void OnChangeCounter();
  void OnSysCommand(UINT command);
  void OnPaint();

 private:
  bool Allowed(UINT id) const;
  HICON m_icon = nullptr;
  HACCEL m_accelerators = nullptr;
  std::string m_title;
};

class CAboutDlg : public CDialog {
 public:
  BOOL OnInitDialog() override;
};

class CPasswordDlg : public CDialog {
 public:
  ~CPasswordDlg() override;
  // OK copies the entered word to `text`.
  INT_PTR DoModalGetText(std::string& text);
  BOOL OnInitDialog() override;
  void OnOK() override;

 private:
  std::string m_word;
};

class CConfigDlg : public CDialog {
 public:
  std::vector<std::string> m_names;
  // 1 when a device was opened, 0 when the user gave up.
  int ConnectLoop();
  BOOL OnInitDialog() override;
  void OnRescan();
  KT_DECLARE_MESSAGES()
};

class CChangeCounterDlg : public CDialog {
 public:
  BOOL OnInitDialog() override;
  void SetCounters(UINT mask);
  void OnSetButton(UINT id);
  KT_DECLARE_MESSAGES()
};

class CSerialNumberDlg : public CDialog {
 public:
  BOOL OnInitDialog() override;
  void OnSet();
  KT_DECLARE_MESSAGES()
  std::string m_serial;
};

class CAutoPowerOffDlg : public CDialog {
 public:
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnInvalid();
  void OnValid();
  KT_DECLARE_MESSAGES()

 private:
  void EnableChoices(bool enable);
};

class CSleepModeDlg : public CDialog {
 public:
  BOOL OnInitDialog() override;
  void OnOK() override;
};

class CTempDescriptorDlg : public CDialog {
 public:
  BOOL OnInitDialog() override;
  void ExchangeData(DataExchange& dx) override;
  AString m_id;
};

class CRegistDataDlg : public CDialog {
 public:
  BOOL OnInitDialog() override;
  int m_value1 = 0;
  int m_value2 = 0;
};

class CTestDlg : public CDialog {
 public:
  BOOL OnInitDialog() override;
  KT_DECLARE_MESSAGES()
  void OnReconnectTest();
  void OnReselect4();
  void OnBoot4();
  void OnReselect();
  void OnBoot();
  void OnTestUnitReady();
  void OnInquiry();
  void OnReadBuffer();
  void OnTempDescriptor();
  void OnRegistData();
  void OnBlink();
  void OnDfdWave();
  void OnCloseButton();

 private:
  void ShowError(CCmdError* error);
};

// The process-wide blink state of the power LED.
bool GetBlinkState();

class CFactoryWaitDeviceDlg : public CDialog {
 public:
  CFactoryWaitDeviceDlg(CWnd* parent, const std::vector<std::string>& names, const std::vector<uint16_t>& productIds);
  ~CFactoryWaitDeviceDlg() override;
  BOOL OnInitDialog() override;
  virtual BOOL OnDeviceChange(UINT eventType, DWORD_PTR eventData);
  LRESULT OnDeviceFound(WPARAM, LPARAM);
  void OnDestroyWindow();
  KT_DECLARE_MESSAGES()
  static const UINT WM_DEVICE_FOUND = WM_APP + 3;

 private:
  std::vector<std::string> m_names;
  std::vector<uint16_t> m_productIds;
  DeviceNotification m_notification;
};

// The vendor and product ids the wait for the next unit accepts (tool INI [FactoryWait]
// "VendorIds", "ProductIds"; defaults the ids the scanner emulator reports).
std::vector<uint16_t> FactoryVendorIds();
std::vector<uint16_t> FactoryProductIds();
// The lot's auto power-off rule after a unit.
void ApplyAutoPowerOffLot();

class CFactoryMenuDlg : public CDialog {
 public:
  explicit CFactoryMenuDlg(CWnd* parent = nullptr);
  ~CFactoryMenuDlg() override;
  BOOL OnInitDialog() override;
  // Enter in the serial field sets the serial number, in the DFD field the value; elsewhere the
  // default button ("&9    Disconnect") takes it.
  BOOL PreTranslateMessage(MSG* msg) override;
  void OnOK() override;
  void OnCancel() override;
  KT_DECLARE_MESSAGES()

  void UpdateStatus();
  void StartPolling();
  void StopPolling();
  void OnTimer(UINT_PTR id);
  void OnMotor();
  void OnSerialFocus();
  void OnSetSerial();
  void OnShadingDfd();
  void OnRegist();
  void OnImprintTest();
  void OnGoToApplication();
  void OnSelectApplication();
  void OnDetailTool();
  void OnSetDfdValue();
  void OnCloseButton();
  void OnDisconnect();
  void OnDestroyWindow();
  int LaunchApplication(int index);
  std::string ModelSection() const;
  uint32_t SensorWord() const { return m_sensorWord.load(); }

 private:
  static DWORD WINAPI PollEntry(LPVOID self);
  void PollSensors();
  uint32_t ReadSensorWord();
  void ShowDone(int id, bool show);
  void RunAdjustment(int sensor, int regist, int dfd, int doneId);
  void RefreshDfdControl();
  void PutSerialPrefix();

  HANDLE m_stop = nullptr;
  HANDLE m_pollThread = nullptr;
  std::atomic<uint32_t> m_sensorWord{0};
  HBITMAP m_bitmaps[6] = {};
  std::string m_applicationPath;
  std::string m_serialText;
};
