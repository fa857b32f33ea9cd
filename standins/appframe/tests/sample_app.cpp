// The sample program: the framework layer's application object showing the sample dialog.
#include "sample_dialogs.h"

class SampleApp : public FrameApp {
 public:
  bool Start() override {
    InitCommonControls();
    SetProfileKey("KtAppFrame Samples");
    SampleDlg dialog;
    m_mainWnd = &dialog;
    m_result = int(dialog.DoModal());
    m_mainWnd = nullptr;
    WriteProfileInt("", "LastResult", m_result);
    return false;
  }
  int Exit() override { return m_result; }

 private:
  int m_result = 0;
};

SampleApp g_app;
KT_PROGRAM_ENTRY()
