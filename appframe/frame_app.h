// The application object, the module switch and the base object of the framework layer.
#pragma once
#include <windows.h>

#include "frame_api.h"
#include "frame_string.h"

class CWnd;

// Base of the layer's objects: its one virtual operation is the destructor.
class KTAPPFRAME_API FrameObject {
 public:
  virtual ~FrameObject();
};

// One application object per module (program or DLL), defined as a global of that module. A
// program starts through KT_PROGRAM_ENTRY: Start runs (usually the main dialog, modally) and answers
// false, which ends the program with Exit's result. A DLL starts through KT_DLL_ENTRY: Start at
// load, Exit at unload.
class KTAPPFRAME_API FrameApp : public FrameObject {
 public:
  FrameApp();
  ~FrameApp() override;

  // True runs the program's message loop until WM_QUIT; false ends the program.
  virtual bool Start();
  // The program's exit code.
  virtual int Exit();

  HINSTANCE Module() const { return m_module; }
  // The module's file name without folder and extension.
  const AString& Name() const { return m_name; }
  CWnd* m_mainWnd = nullptr;

  // Registry profile under HKCU\Software\<key>\<application name>\<section> (an empty section is
  // the application key itself). Until a key is set, reads give the defaults and writes fail.
  void SetProfileKey(const char* key);
  const AString& ProfileKey() const { return m_profileKey; }
  int ReadProfileInt(const char* section, const char* entry, int defaultValue) const;
  AString ReadProfileString(const char* section, const char* entry, const char* defaultValue = "") const;
  bool WriteProfileInt(const char* section, const char* entry, int value);
  bool WriteProfileString(const char* section, const char* entry, const char* value);

  // COM for control hosting, in the calling thread.
  bool EnableControlHosting();
  // Common controls (the standard and the extended classes).
  static void InitCommonControls();
  // 3-D controls and the visual manager: the system's default look is kept, so both do nothing.
  static void EnableThreeDControls() {}
  static void UseDefaultVisualManager() {}

  // The application object of the module the current module switch names (else of the program).
  static FrameApp* Current();
  // The application object of a module, or null.
  static FrameApp* ForModule(HINSTANCE module);

  // Entry points used by the two entry macros.
  static int RunProgram(HINSTANCE module);
  static BOOL DllEntry(HINSTANCE module, DWORD reason);

 private:
  AString SectionPath(const char* section) const;
  HINSTANCE m_module;
  AString m_name;
  AString m_profileKey;
  bool m_comStarted = false;
};

// A scoped switch: while it lives, resources and the layer's window class of this thread resolve to
// the given module (a DLL showing its own dialogs from inside another program).
class KTAPPFRAME_API ModuleSwitch {
 public:
  explicit ModuleSwitch(HINSTANCE module);
  ~ModuleSwitch();
  ModuleSwitch(const ModuleSwitch&) = delete;
  ModuleSwitch& operator=(const ModuleSwitch&) = delete;

 private:
  HINSTANCE m_previous;
};

// The module resources resolve to in this thread: the innermost switch's, else the program's.
KTAPPFRAME_API HINSTANCE FrameResourceModule();
// The module that contains the given address (a function or a global of that module).
KTAPPFRAME_API HINSTANCE FrameModuleOf(const void* address);

// The program's entry: defines WinMain.
#define KT_PROGRAM_ENTRY()                                                        \
  int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {                 \
    return FrameApp::RunProgram(instance);                                        \
  }

// A DLL's entry: defines DllMain.
#define KT_DLL_ENTRY()                                                            \
  extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {      \
    return FrameApp::DllEntry(instance, reason);                                  \
  }

// The module switch for an exported function of a DLL: resources of the function's own module.
#define KT_MODULE_SWITCH()              \
  static const char ktModuleAnchor_ = 0; \
  ModuleSwitch ktModuleSwitch_(FrameModuleOf(&ktModuleAnchor_))
