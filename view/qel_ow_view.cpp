// The library's exports and its attachment: the window class "VdxView" exists while the library
// is attached to the process.
#include <windows.h>

#include <new>

#include "qel_image_view.h"

extern "C" CQelView* __stdcall VdxCreateViewClassObject() { return new (std::nothrow) CQelImageView; }

extern "C" void __stdcall VdxReleaseViewClassObject(CQelView* view) {
  if (view) view->Delete();
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(instance);
    RegisterViewClass(instance);
  } else if (reason == DLL_PROCESS_DETACH) {
    UnregisterViewClass(instance);
  }
  return TRUE;
}
