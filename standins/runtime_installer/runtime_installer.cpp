// Stand-in for the runtime installer: no window. Each run appends one line to the file named by
// KT_RUNTIME_INSTALLER_LOG (when set), in UTF-8, fields separated by tabs, the command line last:
//   exe=<own path>  cwd=<current folder>  target=<yes|no|none>  show=<n|default>  cmd=<command line>
// `target` tells whether the folder of a "/T:" option exists (none: no such option); `show` is
// the show state the program was started with. The exit code is KT_RUNTIME_INSTALLER_EXIT
// (decimal or 0x hex), 0 when it is not set.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <cstdlib>
#include <string>

namespace {

std::wstring Env(const wchar_t* name) {
  wchar_t buf[1024];
  DWORD n = GetEnvironmentVariableW(name, buf, 1024);
  return n && n < 1024 ? std::wstring(buf, n) : std::wstring();
}

// Whether the folder named by the first "/T:" argument exists.
const wchar_t* TargetState(const wchar_t* commandLine) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(commandLine, &argc);
  const wchar_t* state = L"none";
  for (int i = 1; argv && i < argc; ++i) {
    if (_wcsnicmp(argv[i], L"/T:", 3) != 0) continue;
    DWORD attr = GetFileAttributesW(argv[i] + 3);
    state = attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) ? L"yes" : L"no";
    break;
  }
  LocalFree(argv);
  return state;
}

void AppendLine(const std::wstring& file, const std::wstring& line) {
  int n = WideCharToMultiByte(CP_UTF8, 0, line.data(), int(line.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.data(), int(line.size()), &bytes[0], n, nullptr, nullptr);
  HANDLE h = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr);
  CloseHandle(h);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  std::wstring log = Env(L"KT_RUNTIME_INSTALLER_LOG");
  if (!log.empty()) {
    wchar_t self[MAX_PATH] = L"";
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    wchar_t cwd[MAX_PATH] = L"";
    GetCurrentDirectoryW(MAX_PATH, cwd);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    GetStartupInfoW(&si);
    std::wstring show = si.dwFlags & STARTF_USESHOWWINDOW ? std::to_wstring(si.wShowWindow) : L"default";
    const wchar_t* cmd = GetCommandLineW();
    AppendLine(log, std::wstring(L"exe=") + self + L"\tcwd=" + cwd + L"\ttarget=" + TargetState(cmd) +
                        L"\tshow=" + show + L"\tcmd=" + cmd + L"\n");
  }
  std::wstring code = Env(L"KT_RUNTIME_INSTALLER_EXIT");
  return code.empty() ? 0 : int(wcstoul(code.c_str(), nullptr, 0));
}
