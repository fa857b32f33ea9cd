// What every test program of the tool holds once: the application object the tool's dialogs
// ask for, and an emulated device of the program's own.
#include <windows.h>

#include <string>

#include "frame_app.h"

FrameApp g_toolTestApp;

// The emulated device's state of this program alone (set before the still-image service loads).
static const bool g_privateState = [] {
  char folder[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, folder);
  const std::string path = std::string(folder) + "kt_svc_tool_state_" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(path.c_str(), nullptr);
  SetEnvironmentVariableA("KT_EMULATOR_STATE", path.c_str());
  return true;
}();
