// The log preference editor's main dialog: the segments found at start, one shown at a time,
// Apply (save and ask the log service to reload), Use Defaults, the dump folder picker.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "log_segments.h"
#include "appframe.h"

class ZorLogPreferenceEditorDlg : public CDialog {
 public:
  ZorLogPreferenceEditorDlg();

  BOOL OnInitDialog() override;
  void OnOK() override {}  // Enter does not close the editor

  void LoadSegment(const std::string& folderName);
  void ShowSegment(const LogSegmentSettings& record);
  void SaveSegment(const LogSegmentSettings& record);
  void ApplyCurrentSegment();
  void UseDefaults();
  void BrowseForDumpFolder();

  const std::vector<LogSegmentSettings>& Segments() const { return m_segments; }
  // The bound of the wait for the log service's answer, and the outcome of the last handshake
  // (0 no service, 1 answered, 2 no answer within the bound; -1 none yet).
  uint32_t m_serviceWaitMs;
  int m_lastHandshake = -1;

 protected:
  // "Exit": the process ends with 0 (a test's subclass ends only the dialog).
  virtual void EndProgram();

 private:
  void OnSelectionChanged();
  void OnRecordCountChanged();
  void OnSysCommand(UINT command);
  void OnExit();
  void OnPaint();
  // The record of the selected entry, or null.
  LogSegmentSettings* Selected();
  // A control's text in the ANSI code page, as the settings files hold it.
  std::string ItemTextAnsi(int id) const;
  void SetItemTextAnsi(int id, const std::string& text);
  bool IsChecked(int id) const;

  std::vector<LogSegmentSettings> m_segments;
  std::string m_segmentFolder;
  int m_nextIndex = 0;
  HICON m_icon = nullptr;

  KT_DECLARE_MESSAGES()
};

class CAboutDlg : public CDialog {
 public:
  CAboutDlg();
};
