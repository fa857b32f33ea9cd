// The shared-files search in the fuzzing tree: no library is ever found.
#include <windows.h>

DWORD SearchSharedFilesPath(const char*, HMODULE, char* path, DWORD size) {
  if (path && size) path[0] = 0;
  return 0;
}
