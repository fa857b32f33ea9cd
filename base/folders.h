// The system's folders and the title of the library's module.
#pragma once
#include <windows.h>

#include "str.h"

// Each fills `folder` and returns the length the system reported, or 0 on failure (`folder`
// then empty). The temporary folder keeps its trailing backslash.
DWORD GetTempFolder(CStr& folder);
DWORD GetWindowsFolder(CStr& folder);
DWORD GetSystemFolder(CStr& folder);

// Records, once, the module whose title GetModuleFileTitle gives (later calls change nothing).
void SetModuleHandle(HMODULE module);
// The recorded module's file name without its folder and without the part from the last '.' on;
// `title` must hold MAX_PATH characters. Returns `title`.
char* GetModuleFileTitle(char* title);
