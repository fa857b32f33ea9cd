// The sample program: the framework layer's application object showing the sample dialog.
#include "sample_dialogs.h"

#include <cstring>

class SampleApp : public FrameApp {
 public:
  bool Start() override {
    InitCommonControls();
    SetProfileKey("KtAppFrame Samples");
    if (std::strstr(GetCommandLineA(), "/modeless")) {
      // The dialog without a modal loop of its own: the program's loop runs until it ends.
      m_modeless.m_quitOnEnd = true;
      m_mainWnd = &m_modeless;
      return m_modeless.Create(100);
    }
    SampleDlg dialog;
    m_mainWnd = &dialog;
    m_result = int(dialog.DoModal());
    m_mainWnd = nullptr;
    WriteProfileInt("", "LastResult", m_result);
    return false;
  }
  int Exit() override { return m_modeless.m_quitOnEnd ? 10 + m_modeless.m_okCalls : m_result; }

 private:
  int m_result = 0;
  SampleDlg m_modeless;
};

SampleApp g_app;
KT_PROGRAM_ENTRY()
