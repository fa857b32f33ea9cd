// portcheck: tells the setup which Windows version runs, through the exit code alone. It reads
// no arguments, writes nothing and has no window.
#include "windows_version.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

static_assert(sizeof(OSVERSIONINFOW) == 276, "version record layout");

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  return static_cast<int>(kt_installer::WindowsVersionCode(&GetVersionExW));
}
