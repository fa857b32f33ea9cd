// The log preference editor's application object: common controls, then the main dialog, modally.
#include "zor_log_preference_editor_dlg.h"

class ZorLogPreferenceEditorApp : public FrameApp {
 public:
  bool Start() override {
    InitCommonControls();
    UseDefaultVisualManager();
    ZorLogPreferenceEditorDlg dialog;
    m_mainWnd = &dialog;
    dialog.DoModal();
    m_mainWnd = nullptr;
    return false;
  }
};

ZorLogPreferenceEditorApp theApp;
KT_PROGRAM_ENTRY()
