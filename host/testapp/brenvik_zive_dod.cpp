// The test program's application object: control hosting, then the main dialog, modally.
#include "brenvik_flex_dlg.h"

class CBrenvikZiveDod : public FrameApp {
 public:
  bool Start() override {
    InitCommonControls();
    EnableControlHosting();
    CBrenvikFlexDlg dialog;
    m_mainWnd = &dialog;
    dialog.DoModal();
    m_mainWnd = nullptr;
    return false;
  }
};

CBrenvikZiveDod theApp;
KT_PROGRAM_ENTRY()
