// The emulated scanner behind our sti.dll and wnaspi32.dll, as the tests reach it.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "device.h"

// The device of one of our service modules ("sti.dll", "wnaspi32.dll"), loaded from the build
// folder; null when the module is not ours.
kt_emu::ScannerDevice* ServiceDevice(const wchar_t* module);

// The state folder of this test program's emulated devices (set before any device is made).
const std::wstring& EmulatorStateFolder();

// The recorder's commands as text, one line each: CDB hex, direction and length, data out.
std::vector<std::string> CommandLines(kt_emu::ScannerDevice& device);
