// Loading the maker's libraries: by path, or by bare name through the shared-files folder named
// in the registry and its fall-backs.
#pragma once
#include <windows.h>

// Receives "Failed to load \"<path>\". Error <code>" when a load fails; none by default.
typedef void (*LOADLIBRARYERRORREPORT)(const char* text);
void SetLoadLibraryErrorReport(LOADLIBRARYERRORREPORT report);

// LoadLibraryExA; on failure passes the text above to the report (when one is set) and leaves the
// system error code as the failed load set it.
HMODULE LoadLibraryExWithReport(LPCSTR path, HANDLE file, DWORD flags);

// A name with a backslash is loaded as it is. A bare name is tried, first success winning:
//  1. the path in the value named like the file under HKLM\SOFTWARE\Brenvik Electronics Inc.\Shared Files;
//  2. the folder in that key's default value;
//  3. <program files>\Brenvik Electronics\Shared Files, the folder from the shell (when the shell
//     library is loaded) and from HKLM\...\CurrentVersion "ProgramFilesDir";
//  4. <common files>\Brenvik Electronics, likewise with "CommonFilesDir";
//  5. the bare name, searched in the program's folder and the system folders only (never the
//     current folder or PATH).
HMODULE LoadSharedFilesLibraryEx(LPCSTR name, HANDLE file, DWORD flags);
// The same search for a wide-character name, with LoadLibraryExW (failures reported likewise, the
// path in the ANSI code page).
HMODULE LoadSharedFilesLibraryEx(LPCWSTR name, HANDLE file, DWORD flags);

// The full path of a companion file of the maker, copied into `path` (its length; 0 when none is
// found or it does not fit). A name with a backslash is taken as it is; otherwise, in order: the
// folder of `module` (when given), the shared-files places of LoadSharedFilesLibraryEx, then the
// program's folder and the system folders (never the current folder or PATH).
DWORD SearchSharedFilesPath(LPCSTR name, HMODULE module, LPSTR path, DWORD size);
