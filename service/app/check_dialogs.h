// The Dcon Check (motors, LEDs, sensor lamps, double-feed target), the A/D converter monitor and
// the imprinter's Check Device and Check Imprinter dialogs.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "appframe.h"
#include "device_switch.h"
#include "message.h"
#include "profile_item.h"

class CDconCheckDlg : public CDialog {
 public:
  CDconCheckDlg();
  ~CDconCheckDlg() override;
  BOOL OnInitDialog() override;
  void OnTimer(UINT_PTR id);
  void OnCloseButton();
  void OnStart(UINT id);
  void OnToggle(UINT id);
  void OnCombo(UINT id);
  void OnLed(UINT id);
  void OnSetReceiveLight();
  void OnPaperAdjust();
  void OnDfdSetting();
  void OnDestroyWindow();
  KT_DECLARE_MESSAGES()

  uint32_t SensorState() const { return m_dwSensorState.load(); }

 private:
  // One motor: its switch and the settings the dialog sends with it.
  struct Motor {
    CMotorSwitch* motor;
    uint32_t speed;
    uint32_t mode;       // 1 the speed table Color, 0 Gray
    uint32_t direction;  // 1 Reverse
    void Apply();
  };
  static DWORD WINAPI SensorEntry(LPVOID self);
  void ReadSensors();
  Motor& MotorOf(UINT id);
  // Runs a change of a motor's setting: a running motor stops and starts again with it.
  template <class Change>
  void ChangeMotor(Motor& motor, Change change);

  CMotorSwitch* m_mainSwitch = nullptr;
  CPickMotorSwitch* m_pickSwitch = nullptr;
  Motor m_main = {};
  Motor m_pick = {};
  CLedControl* m_leds = nullptr;
  int m_ledFlags[5] = {0, 0, 0, 1, 0};  // red, green, blue, front, back
  std::atomic<uint32_t> m_dwSensorState{0};
  HANDLE m_stop = nullptr;
  HANDLE m_sensorThread = nullptr;
  HBITMAP m_lamps[10] = {};
};

class CAdMonitorDlg : public CDialog {
 public:
  BOOL OnInitDialog() override;
  void OnTimer(UINT_PTR id);
  void OnCountChange();
  void OnCountUpdate();
  void OnDfdAdjust();
  void OnCloseButton();
  void OnDestroyWindow();
  KT_DECLARE_MESSAGES()

  std::string m_strSection;
  CProfileInt m_nAverageCount;
  CMsgBuffer m_Samples;
  int m_bDfdAdjustMode = 0;
};

class CCheckDeviceDlg : public CDialog {
 public:
  BOOL OnInitDialog() override;
  void OnImprinterCheck();
  void OnCloseButton();
  KT_DECLARE_MESSAGES()

  std::vector<std::string> m_names;
  std::vector<std::string> m_versions;
};

class CCheckImprinterDlg : public CDialog {
 public:
  ~CCheckImprinterDlg() override;
  BOOL OnInitDialog() override;
  void OnTimer(UINT_PTR id);
  void OnDischarge();
  void OnCloseButton();
  KT_DECLARE_MESSAGES()

 private:
  void ShowState();
  int m_shown = -1;  // bit 0 head detected, bit 1 16 V present; -1 before the first
  int m_state = 0;
  HBITMAP m_lampOn = nullptr;
  HBITMAP m_lampOff = nullptr;
};

// The Dcon Check opens the Double Feed Detection dialog through the opener registered under this id.
const UINT kDconDfdSetting = 1900;

INT_PTR OpenDconCheck(CWnd* owner, void* context);
INT_PTR OpenAdMonitor(CWnd* owner, void* context);
INT_PTR OpenCheckDevice(CWnd* owner, void* context);
