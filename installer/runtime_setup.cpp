// RuntimeSetup: installs the platform's runtime libraries from the installer it carries. No window
// of its own; only an extraction failure is shown.
#include "runtime_setup_core.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int show) {
  using namespace kt_installer;
  RuntimeSetupContext c;
  c.resources = instance;
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (n > 0 && n < MAX_PATH) c.programPath.assign(path, n);
  c.commandLine = commandLine ? commandLine : L"";
  c.show = show;
  c.commonAppData = &CommonAppDataFolder;
  c.showMessage = [](const std::wstring& text) { MessageBoxW(nullptr, text.c_str(), L"RuntimeSetup", MB_OK); };
  return static_cast<int>(RunRuntimeSetup(c));
}
