// Services of the service tool's application that every dialog uses: the scanner object and the
// user level, the log, the profile and the tool INI, the file version, the time seam and the
// access-word check.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "service_text.h"
#include "tool_rules.h"

class CScanner;

// The application's one scanner object (set by the application, or by a test).
CScanner* GetScanner();
void SetToolScanner(CScanner* scanner);
int GetUserLevel();
void SetToolUserLevel(int level);

// Stores the log path and deletes any file there; an empty path turns logging off.
void SetLogFile(const char* path);

std::string GetModulePath();
std::string GetModuleFolder();
std::string GetFileVersionText(const std::string& path);

// The tool INI: the program's path with its last three characters replaced by "ini".
std::string GetToolIniPath();
void ReadToolIniString(const char* section, const char* key, const char* defaultValue, char* buffer, DWORD size);
std::string ReadToolIniText(const char* section, const char* key, const char* defaultValue, DWORD size);
void WriteToolIniString(const char* section, const char* key, const char* value);
// A value of the tool INI as the file holds it: the platform's reader removes a pair of quotes
// around a value, which the launcher's stored command line needs (empty when missing).
std::string ReadToolIniRaw(const std::string& section, const std::string& key);

// Every wait and timer period of the tool: the nominal time divided by the time scale's period
// divisor, at least 1 ms for a non-zero time.
DWORD ToolPeriod(DWORD milliseconds);
void ToolSleep(DWORD milliseconds);
// A time limit the tool waits out before it gives up (a sheet's feed, the scanner getting ready),
// divided by the time scale's limit divisor, at least 1 ms for a non-zero time. A limit only
// delays a failure, so a run that needs its waits short but its limits sure (a loaded machine)
// keeps the limits whole.
DWORD ToolLimit(DWORD milliseconds);
// The time scale: the divisors of the periods and of the limits (0 counts as 1), read at each
// call from any thread. The program keeps both at 1; code that runs the tool's dialogs faster
// than a technician (a test) sets them.
struct ToolTimeScale {
  DWORD periodDivisor = 1;
  DWORD limitDivisor = 1;
};
void SetToolTimeScale(const ToolTimeScale& scale);
ToolTimeScale GetToolTimeScale();

BOOL IsWindowsNT();

// A window's notifications of the still-image devices coming and going, where the system has them
// (Windows NT; user32's functions are looked up when registering).
class DeviceNotification {
 public:
  DeviceNotification() = default;
  ~DeviceNotification();
  DeviceNotification(const DeviceNotification&) = delete;
  DeviceNotification& operator=(const DeviceNotification&) = delete;
  void Register(HWND window);
  void Unregister();

 private:
  typedef HDEVNOTIFY(WINAPI* RegisterFn)(HANDLE, LPVOID, DWORD);
  typedef BOOL(WINAPI* UnregisterFn)(HDEVNOTIFY);
  HMODULE m_user32 = nullptr;
  UnregisterFn m_unregister = nullptr;
  HDEVNOTIFY m_notify = nullptr;
};
// The device interface name a WM_DEVICECHANGE record holds within its size; empty for a record of
// another kind or without a name.
std::string DeviceInterfaceName(DWORD_PTR eventData);

// The access-word verifiers in comparison order: the tool INI's [UserLevels] "Verifier1", ...
// when the section has any, else the defaults. Unreadable entries are skipped.
std::vector<tool_rules::Verifier> LoadVerifiers();
// The level an entered word opens (it is upper-cased first), 0 when none; the copy is wiped.
int MatchAccessWord(const std::string& entered, const std::vector<tool_rules::Verifier>& verifiers);
// PBKDF2-SHA256 of a word; false when the system's service fails.
bool DeriveVerifierHash(const std::string& word, const std::vector<uint8_t>& salt, uint32_t iterations,
                        std::vector<uint8_t>* hash);
// A message box of the tool (the application's name as caption).
int ToolMessageBox(const std::string& text, UINT type = MB_OK);
