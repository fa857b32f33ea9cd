// The adjustment progress dialog: every adjustment of the tool runs in its worker thread while it
// shows the progress texts, restarts the scanner after the sensor adjustment, waits for it to come
// back and for the shading sheet's removal, and carries the double-feed (DFD) adjustment.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "appframe.h"
#include "device_switch.h"
#include "scanner.h"
#include "tool_services.h"

// A picture drawn from a bitmap resource with white as the transparent colour.
class CPictureCtrl : public CWnd {
 public:
  ~CPictureCtrl() override;
  void SetBitmapId(UINT id) { m_bitmapId = id; }
  void OnPaint();
  KT_DECLARE_MESSAGES()

 private:
  HBITMAP m_bitmap = nullptr;
  UINT m_bitmapId = 203;
  int m_width = 0;
  int m_height = 0;
};

class CAdjustProgressDlg : public CDialog {
 public:
  typedef int32_t (*Proc)(void* param);
  static const UINT WM_TRY_CONNECT = WM_USER + 4;
  static const UINT WM_START_FEED_TIMER = WM_USER + 6;
  static const UINT WM_STOP_FEED_TIMER = WM_USER + 7;
  // Shows a text through the dialog's thread (worker threads).
  static const UINT WM_SHOW_TEXT = WM_APP + 40;

  explicit CAdjustProgressDlg(CWnd* parent = nullptr);
  ~CAdjustProgressDlg() override;

  // Run parameters.
  Proc m_pfnProc = nullptr;
  void* m_pProcParam = nullptr;
  int m_bSensorAdjust = 0;
  int m_bRegistAdjust = 0;
  int m_bDfdAdjust = 0;
  int m_bFilm = 0;
  int m_bClearCounter = 0;
  // Result: the built-in sequence ran to its end without an error or a failed DFD adjustment.
  int m_bDone = 0;

  BOOL OnInitDialog() override;
  void OnOK() override {}
  void OnCancel() override {}
  virtual BOOL OnDeviceChange(UINT eventType, DWORD_PTR eventData);
  void OnTimer(UINT_PTR id);
  LRESULT OnTryConnect(WPARAM, LPARAM);
  LRESULT OnStartFeedTimer(WPARAM timeout, LPARAM);
  LRESULT OnStopFeedTimer(WPARAM, LPARAM);
  LRESULT OnShowText(WPARAM, LPARAM text);
  LRESULT OnClose(WPARAM, LPARAM);
  void OnPaint();
  void OnDestroyWindow();
  KT_DECLARE_MESSAGES()

  // The worker's parts (worker thread).
  int AdjustProc();
  int CallbackProc();
  void ReTryConnectProcCore();
  // Has the timer restart the scanner and waits until the reconnect thread has taken it again
  // and the shading sheet is out; false when the dialog ended first or no thread could be made.
  bool RestartAndReconnect();
  // 1 when the DFD adjustment reached its end.
  int DfdAdjustment();
  int DFDPaperFeedIn(DWORD timeout, uint32_t mask);
  int DFDPaperFeedOut(DWORD timeout, uint32_t mask);
  // 1 ready, 0 cover open, -1 the scanner did not become ready in time (or the dialog ends).
  int WaitScannerReady();

  // The scanner's sensor word.
  virtual uint32_t SensorState();
  // The scanner has come to rest (C5's moving bit clear).
  virtual bool ScannerReady();

  // How many worker and reconnect threads of all progress dialogs run now (tests).
  static int RunningThreads();

 protected:
  // Starts the worker thread; false with the system's error code set when it cannot.
  virtual bool StartWorker();

 private:
  static UINT WorkerEntry(LPVOID self);
  static DWORD WINAPI ReconnectEntry(LPVOID self);
  void ShowStatus(const std::string& text);
  int Box(const std::string& text, const char* caption, UINT type);
  void Fail(const std::string& text);
  void LogDfdBlock(uint32_t coefficient, uint32_t thickness, uint32_t target);
  void StopThreads();
  void MotorsOff(bool pick);
  // The scanner has been away since its restart for longer than the tool waits for it.
  bool ComeBackLimitReached() const;
  // Ends the dialog (result 0) with a message when the scanner is not taken again.
  void GiveUpConnecting(const std::string& text);

  FrameThread* m_worker = nullptr;
  HANDLE m_workerHandle = nullptr;
  HANDLE m_reconnect = nullptr;
  HANDLE ResetEnableEvent = nullptr;
  HANDLE AnaproAdjustmentEvent = nullptr;
  volatile LONG m_lResetRequest = 0;
  bool m_bWaitDeviceChange = false;
  int m_nConnectErrors = 0;
  // When the restart command went out (0: not yet).
  ULONGLONG m_restartedAt = 0;
  std::atomic<bool> m_bFeedTimeout{false};
  // Set when the dialog ends: the threads end without further device commands.
  std::atomic<bool> m_stop{false};
  DeviceNotification m_notification;
  CMotorSwitch* m_motor = nullptr;
  CPickMotorSwitch* m_pickMotor = nullptr;
  CPictureCtrl m_picture;
};

// Opens the dialog for the main dialog and the factory menu (their AdjustRunParameters as the
// context); the Dcon Check runs it in film mode itself.
INT_PTR OpenAdjustProgress(CWnd* owner, void* context);
