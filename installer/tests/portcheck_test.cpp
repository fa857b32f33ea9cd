// portcheck: the version code from a replaceable version source, the exit code of the program
// under Wine's Windows version settings, and its manifest as an outside tool reads it.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "windows_version.h"
#include "export_table.h"
#include "hang_guard.h"
#include "host_tools.h"
#include "registry_guard.h"
#include "process_start.h"

namespace {

using kt_installer::VersionCode;
using kt_installer::WindowsVersionCode;

struct FakeVersion {
  DWORD major = 0, minor = 0;
  bool fail = false;
  OSVERSIONINFOW asked{};
} g_fake;

BOOL WINAPI FakeSource(LPOSVERSIONINFOW info) {
  g_fake.asked = *info;
  if (g_fake.fail) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->dwMajorVersion = g_fake.major;
  info->dwMinorVersion = g_fake.minor;
  info->dwBuildNumber = 19045;
  return TRUE;
}

TEST(WindowsVersionCode, MajorInHighWordClamped) {
  struct Case {
    DWORD major, minor, code;
  } cases[] = {
      {6, 1, 0x00060001},          {10, 0, 0x000A0000},         {0, 0, 0},
      {0x7FFE, 0xFFFE, 0x7FFEFFFE}, {0x7FFF, 0xFFFF, 0x7FFFFFFF}, {0x8000, 0, 0x7FFF0000},
      {0xFFFFFFFF, 3, 0x7FFF0003}, {6, 0x10000, 0x0006FFFF},    {0xFFFFFFFF, 0xFFFFFFFF, 0x7FFFFFFF},
  };
  for (const auto& c : cases) {
    g_fake = FakeVersion{};
    g_fake.major = c.major;
    g_fake.minor = c.minor;
    EXPECT_EQ(WindowsVersionCode(&FakeSource), c.code) << std::hex << c.major << "." << c.minor;
    EXPECT_EQ(VersionCode(c.major, c.minor), c.code);
  }
}

TEST(WindowsVersionCode, AsksWithARecordEmptyButForItsSize) {
  g_fake = FakeVersion{};
  std::memset(&g_fake.asked, 0xCC, sizeof g_fake.asked);
  WindowsVersionCode(&FakeSource);
  EXPECT_EQ(g_fake.asked.dwOSVersionInfoSize, 276u);
  OSVERSIONINFOW zero{};
  zero.dwOSVersionInfoSize = 276;
  EXPECT_EQ(std::memcmp(&g_fake.asked, &zero, sizeof zero), 0);
}

TEST(WindowsVersionCode, FailingSourceGivesMinusOne) {
  g_fake = FakeVersion{};
  g_fake.fail = true;
  g_fake.major = 10;
  EXPECT_EQ(WindowsVersionCode(&FakeSource), 0xFFFFFFFFu);
}

// Wine's per-program Windows version (HKCU\Software\Wine\AppDefaults\<program>, value Version),
// removed again at the end of the scope.
class AppVersion {
 public:
  AppVersion(const std::wstring& program, const wchar_t* version)
      : m_name(L"Software\\Wine\\AppDefaults\\" + program), m_key(HKEY_CURRENT_USER, m_name) {
    if (!version) return;
    HKEY key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, m_name.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) ==
        ERROR_SUCCESS) {
      RegSetValueExW(key, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version),
                     DWORD((wcslen(version) + 1) * sizeof(wchar_t)));
      RegCloseKey(key);
    }
  }

 private:
  std::wstring m_name;
  kt_test::FreshRegistryKey m_key;
};

// The full exit code of a program, read on the Windows side.
DWORD ExitCodeOf(const std::wstring& program) {
  std::wstring line = L"\"" + program + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!kt_test::StartProcessW(program.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    ADD_FAILURE() << "cannot start, error " << GetLastError();
    return 0xDEADBEEF;
  }
  CloseHandle(pi.hThread);
  DWORD code = 0xDEADBEEF;
  // Hang guard only: the program ends at once.
  if (WaitForSingleObject(pi.hProcess, kt_test::HangGuardMs()) == WAIT_OBJECT_0) {
    GetExitCodeProcess(pi.hProcess, &code);
  } else {
    TerminateProcess(pi.hProcess, 1);
    ADD_FAILURE() << "did not end";
  }
  CloseHandle(pi.hProcess);
  return code;
}

TEST(portcheck, ExitCodeIsWinesWindowsVersion) {
  struct Case {
    const wchar_t* version;
    DWORD code;
  } cases[] = {
      {L"win10", 0x000A0000}, {L"win81", 0x00060003}, {L"win8", 0x00060002}, {L"win7", 0x00060001},
  };
  for (const auto& c : cases) {
    AppVersion setting(L"portcheck.exe", c.version);
    DWORD code = ExitCodeOf(kt_test::BinPath(L"portcheck.exe"));
    EXPECT_EQ(code, c.code) << c.version << ": 0x" << std::hex << code;
  }
}

// Without the compatibility entries the version call reports Windows 8 (6.2) on a later system:
// Wine keeps that rule as Windows does, so the entries are what makes portcheck exact.
TEST(portcheck, WithoutCompatibilityEntriesReportsWindows8) {
  AppVersion setting(L"portcheck_nocompat.exe", L"win10");
  DWORD code = ExitCodeOf(kt_test::BinPath(L"portcheck_nocompat.exe"));
  EXPECT_EQ(code, 0x00060002u) << std::hex << code;
}

// portcheck's manifest, as an outside resource reader and XML parser see it in the file: of this
// tree's build and of the 32-bit deliverable.
TEST(portcheck, ManifestReadFromTheFile) {
  if (kt_test::RunHost("command -v wrestool && command -v xmllint") != 0)
    GTEST_SKIP() << "wrestool or xmllint is not installed here (the 64-bit run reads the 32-bit file too)";
  std::vector<std::wstring> files = {kt_test::BinPath(L"portcheck.exe")};
  std::wstring x86 = kt_test::X86BinPath(L"portcheck.exe");
  if (kt_test::IsOtherFile(x86, files[0])) files.push_back(x86);
  for (const auto& file : files) {
    std::string unix = kt_test::UnixPath(file);
    ASSERT_FALSE(unix.empty());
    std::string out;
    const std::string xp = "xmllint --xpath ";
    std::string cmd = "set -e; m=$(mktemp); wrestool -x --raw --type=24 --name=1 '" + unix + "' >$m; " + xp +
                      "'string(//*[local-name()=\"requestedExecutionLevel\"]/@level)' $m; " + xp +
                      "'string(//*[local-name()=\"requestedExecutionLevel\"]/@uiAccess)' $m; " + xp +
                      "'//*[local-name()=\"compatibility\"]/*[local-name()=\"application\"]/"
                      "*[local-name()=\"supportedOS\"]/@Id' $m | tr -d ' '; rm -f $m";
    ASSERT_EQ(kt_test::RunHost(cmd, &out), 0) << out;
    EXPECT_EQ(out,
              "asInvoker\n"
              "false\n"
              "Id=\"{e2011457-1546-43c5-a5fe-008deee3d3f0}\"\n"   // Vista
              "Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"\n"   // 7
              "Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"\n"   // 8
              "Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"\n"   // 8.1
              "Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"\n")  // 10
        << unix;
  }
}

}  // namespace
