// The Windows version as portcheck reports it: one number, major version in the high word.
#pragma once
#include <windows.h>

namespace kt_installer {

// Where the version comes from: GetVersionExW, or a replacement in tests.
using VersionSource = BOOL(WINAPI*)(LPOSVERSIONINFOW);

// (min(major, 0x7FFF) << 16) + min(minor, 0xFFFF).
DWORD VersionCode(DWORD major, DWORD minor);

// The version code of what `source` reports for an OSVERSIONINFOW record that is zero but for
// its size; 0xFFFFFFFF (-1) when the call fails.
DWORD WindowsVersionCode(VersionSource source);

}  // namespace kt_installer
