// Helpers of the emulator's Win32 front-end tests.
#pragma once
#include <windows.h>

#include <string>
#include "hang_guard.h"
#include "host_tools.h"

namespace emu_test {

// Runs a program of the build folder and returns its exit code and what it printed.
inline int RunChild(const std::wstring& commandLine, std::string* output) { return kt_test::RunProgram(commandLine, output); }

}  // namespace emu_test
