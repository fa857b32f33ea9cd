// A DLL on the framework layer whose dialog template has the same id as the sample program's: under
// the module switch its own dialog shows. It also makes strings that others free.
#include "appframe.h"

class ModuleApp : public FrameApp {
 public:
  bool Start() override {
    m_started = true;
    return true;
  }
  bool m_started = false;
};
ModuleApp g_moduleApp;
KT_DLL_ENTRY()

extern "C" {

__declspec(dllexport) INT_PTR ShowModuleDialog(bool switchModule) {
  if (switchModule) {
    KT_MODULE_SWITCH();
    CDialog dialog(100);
    return dialog.DoModal();
  }
  CDialog dialog(100);
  return dialog.DoModal();
}

// The name of the application object resources resolve to, with and without the switch.
__declspec(dllexport) void CurrentAppName(bool switchModule, char* name, int size) {
  if (switchModule) {
    KT_MODULE_SWITCH();
    lstrcpynA(name, FrameApp::Current() ? FrameApp::Current()->Name().c_str() : "", size);
    return;
  }
  lstrcpynA(name, FrameApp::Current() ? FrameApp::Current()->Name().c_str() : "", size);
}

__declspec(dllexport) BOOL ModuleAppStarted() { return g_moduleApp.m_started; }

// The module that owns the class of a window made by the layer under the switch.
__declspec(dllexport) HINSTANCE WindowClassModule() {
  KT_MODULE_SWITCH();
  CWnd wnd;
  RECT r = {0, 0, 10, 10};
  if (!wnd.Create("probe", WS_POPUP, r, nullptr, 0)) return nullptr;
  return reinterpret_cast<HINSTANCE>(GetClassLongPtrA(wnd.m_hWnd, GCLP_HMODULE));
}

// Strings made here and freed by the caller.
__declspec(dllexport) AString* NewModuleString(int n) {
  AString* s = new AString;
  s->Format("made in the module DLL #%d", n);
  return s;
}
__declspec(dllexport) void FillModuleString(AString* out) {
  AString local("appended ");
  local += "in the DLL";
  *out = local;
}
}
