// RuntimeSetup: writes the runtime installer it carries (resource "BINARY" 102) next to itself as
// "RuntimeSetup_org.exe", starts it with a working folder of its own and the caller's command
// line, waits for it and hands back its exit code.
#pragma once
#include <windows.h>

#include <functional>
#include <string>

namespace kt_installer {

constexpr int kInstallerResourceId = 102;
constexpr wchar_t kInstallerResourceType[] = L"BINARY";
constexpr wchar_t kInstallerFileName[] = L"RuntimeSetup_org.exe";
// The longest command line a process can be started with, without its terminating null.
constexpr size_t kMaxCommandLine = 32766;

// What the program takes from its surroundings; tests replace parts of it.
struct RuntimeSetupContext {
  HMODULE resources = nullptr;  // the module that holds the installer resource
  std::wstring programPath;     // full path of the running program
  std::wstring commandLine;     // what follows the program's name on its command line
  int show = SW_SHOWDEFAULT;    // the show state the program was started with
  // The common application data folder; returns 0, or the system error code when there is none.
  std::function<DWORD(std::wstring*)> commonAppData;
  // Shows the extraction error text (a message box in the program).
  std::function<void(const std::wstring&)> showMessage;
  // Test seams, called with the installer's path: after it was written and closed, and after it
  // was checked, just before it is started.
  std::function<void(const std::wstring&)> afterWrite;
  std::function<void(const std::wstring&)> beforeStart;
  unsigned firstUnique = 0;  // first number tried for the working folder's name; 0: from the clock
};

// Runs the whole wrapper; returns the exit code of the program.
DWORD RunRuntimeSetup(const RuntimeSetupContext& context);

// The common application data folder, through SHGetSpecialFolderPathW of "Shell32.dll".
DWORD CommonAppDataFolder(std::wstring* folder);

// The text of the extraction error message box.
std::wstring ExtractErrorText(DWORD code);

// Whether a folder's owner is one whose folders the program may work in: the current user, the
// administrators, the system or the installer service.
bool IsTrustedOwner(PSID owner, PSID currentUser);

// 0 when the folder is a folder of its own (no link or junction) with a trusted owner; else the
// system error code (ERROR_INVALID_OWNER for another owner or a link).
DWORD CheckCompanyFolder(const std::wstring& path);

// Creates a new working folder "<base>\Brenvik Electronics\IXP<n>.TMP" that only the current user
// and the administrators can reach; a name that exists in any form is skipped. The company folder,
// made or found, must pass CheckCompanyFolder. Returns 0 or the system error code.
DWORD MakeWorkingFolder(const std::wstring& base, unsigned firstUnique, std::wstring* folder);

// The installer's parameters: the working-folder option (when there is a folder), then the
// command line.
std::wstring InstallerParameters(const std::wstring& workingFolder, const std::wstring& commandLine);

}  // namespace kt_installer
