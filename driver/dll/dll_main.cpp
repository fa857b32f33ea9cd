// The driver library's entry point.
#include <windows.h>

#include "driver_process.h"
#include "driver_link_install.h"
#include "localizer.h"
#include "tag_rules.h"

namespace {

CStr LookupText(const char* key) { return CStr(LocalizeText(key).c_str()); }

}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      VdxSetLanguageQuery(&LocalizerGetLocale);
      VdxSetTextLookup(&LookupText);
      InstallDriverLink();
      DriverProcessAttach(instance);
      break;
    case DLL_PROCESS_DETACH:
      // reserved is non-null when the process is ending: the driver object is then abandoned.
      DriverProcessDetach(reserved != nullptr);
      break;
    default:
      break;
  }
  return TRUE;
}
