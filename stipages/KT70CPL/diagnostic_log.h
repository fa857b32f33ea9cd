// KT70CPL's own diagnostic log: a UTF-16 text file in the temporary folder named after the
// library, written when the current user's "WriteLog" value has bit 1 set, rotated through ten
// numbered generations when it grows past 10 MiB.
#pragma once
#include <windows.h>

#include <string>

enum : DWORD { kLogRotateSize = 0xA00000, kLogSwitchBit = 2 };

// Reads the switch (DWORD "WriteLog" of HKEY_CURRENT_USER itself, 0 when absent) and names the
// log file after `module`. Called at process attach.
void InitDiagnosticLog(HMODULE module);
bool DiagnosticLogOn();
const std::wstring& DiagnosticLogPath();

// Formats the line (at most 1024 characters), heads it with the date, time, process and thread,
// appends "\r\n" and writes it to the log when the switch is on.
void WriteDiagnosticLog(const wchar_t* format, ...);
// The same into a given file, switch or not (the file is rotated like the log).
void WriteDiagnosticLogTo(const std::wstring& path, const wchar_t* format, ...);
