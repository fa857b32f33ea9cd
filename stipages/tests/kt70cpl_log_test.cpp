// KT70CPL's diagnostic log: line layout and the rotation just past 10 MiB.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "diagnostic_log.h"
#include "host_tools.h"
#include "registry_guard.h"

namespace {

// Size in bytes, or -1 when the attributes cannot be read; the tests use -1 to show that a file is
// absent.
LONGLONG FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  return LONGLONG(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

// Creates a file of the given size by moving its end, without writing megabytes of data. A nonzero
// fill puts one two-byte character at the start as a mark, which leaves the size alone if that is
// at least 2.
bool MakeFile(const std::wstring& path, LONGLONG size, wchar_t fill = 0) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER at;
  at.QuadPart = size;
  bool ok = SetFilePointerEx(f, at, nullptr, FILE_BEGIN) && SetEndOfFile(f);
  if (fill) {
    SetFilePointer(f, 0, nullptr, FILE_BEGIN);
    DWORD n;
    ok = ok && WriteFile(f, &fill, sizeof fill, &n, nullptr);
  }
  CloseHandle(f);
  return ok;
}

// Reads the bytes as UTF-16 without conversion. An odd last byte is dropped: 0xA00001 bytes give
// 0x500000 characters. A file that cannot be opened gives an empty string.
std::wstring ReadText(const std::wstring& path) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return L"";
  std::wstring text(size_t(FileSize(path)) / 2, L'\0');
  DWORD n = 0;
  ReadFile(f, &text[0], DWORD(text.size() * 2), &n, nullptr);
  CloseHandle(f);
  return text;
}

TEST(DiagnosticLog, LineHasTheHeaderAndEndsTheLine) {
  const std::wstring dir = kt_test::MakeTempDir(L"kt70log");
  const std::wstring log = dir + L"\\KT70CPL.log";
  WriteDiagnosticLogTo(log, L"CreateDevice Error Code : 0x%08X szDeviceInternalName %s", 0x80070005u, L"Dev\\0000");
  const std::wstring text = ReadText(log);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text[0], 0xFEFF);  // no byte-order mark
  EXPECT_EQ(text.substr(0, 10), L"00000000\t ");
  wchar_t ids[32];
  // Process and thread id, each as eight hexadecimal digits.
  swprintf(ids, 32, L"[%08X.%08X]\t  ", unsigned(GetCurrentProcessId()), unsigned(GetCurrentThreadId()));
  EXPECT_NE(text.find(ids), std::wstring::npos);
  const std::wstring tail = L"CreateDevice Error Code : 0x80070005 szDeviceInternalName Dev\\0000\r\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  // A second line is appended.
  WriteDiagnosticLogTo(log, L"OnInitDialog out TRUE");
  // The old text must be an unchanged prefix of the new one.
  EXPECT_EQ(ReadText(log).substr(0, text.size()), text);
  EXPECT_TRUE(kt_test::RemoveTree(dir));
}

TEST(DiagnosticLog, RotatesOnlyPastTenMebibytes) {
  const std::wstring dir = kt_test::MakeTempDir(L"kt70rotate");
  const std::wstring log = dir + L"\\KT70CPL.log";
  // The length of one line, from an empty file.
  WriteDiagnosticLogTo(log, L"x");
  // Measured, not calculated. The sizes below rely on each later "x" line being as long as this
  // one.
  const LONGLONG line = FileSize(log);
  ASSERT_GT(line, 0);

  // Exactly 0xA00000 bytes after the line: kept.
  ASSERT_TRUE(MakeFile(log, 0xA00000 - line));
  WriteDiagnosticLogTo(log, L"x");
  EXPECT_EQ(FileSize(log), 0xA00000);
  EXPECT_EQ(FileSize(dir + L"\\KT70CPL0.log"), -1);

  // One byte more: the log becomes generation 0, older generations move up, the tenth goes.
  for (int n = 0; n <= 9; ++n) ASSERT_TRUE(MakeFile(dir + L"\\KT70CPL" + std::to_wstring(n) + L".log", 10 + n));
  ASSERT_TRUE(MakeFile(log, 0xA00000 - line + 1, L'L'));
  WriteDiagnosticLogTo(log, L"x");
  // The line is written before the size is checked, so it goes into the old file, bringing it to
  // 0xA00001 bytes, and that file is then moved away. No current log is left until the next line.
  EXPECT_EQ(FileSize(log), -1);
  EXPECT_EQ(FileSize(dir + L"\\KT70CPL0.log"), 0xA00001);
  EXPECT_EQ(ReadText(dir + L"\\KT70CPL0.log")[0], L'L');
  for (int n = 1; n <= 9; ++n) EXPECT_EQ(FileSize(dir + L"\\KT70CPL" + std::to_wstring(n) + L".log"), 10 + n - 1) << n;

  // The next line starts a new file.
  WriteDiagnosticLogTo(log, L"x");
  EXPECT_EQ(FileSize(log), line);
  EXPECT_TRUE(kt_test::RemoveTree(dir));
}

TEST(DiagnosticLog, SwitchIsBitOneOfWriteLog) {
  HKEY user = HKEY_CURRENT_USER;
  const HMODULE self = GetModuleHandleW(nullptr);
  {
    kt_test::RegistryValueGuard writeLog(user, L"", L"WriteLog");  // put back on every way out
    struct Case {
      bool present;
      DWORD value;
      bool on;
    } cases[] = {{false, 0, false}, {true, 1, false}, {true, 2, true}, {true, 3, true}, {true, 0xFFFFFFFD, false}};
    for (const Case& c : cases) {
      if (c.present)
        RegSetValueExW(user, L"WriteLog", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&c.value), sizeof c.value);
      else
        RegDeleteValueW(user, L"WriteLog");
      InitDiagnosticLog(self);
      EXPECT_EQ(DiagnosticLogOn(), c.on) << c.value;
    }
  }
  // The guard has put the original value back by now, so this call brings the switch in line with
  // it again.
  InitDiagnosticLog(self);
  // Named after the module, in the temporary folder.
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH, temp);
  // GetTempPathW ends its path with a backslash, so the name follows directly.
  EXPECT_EQ(DiagnosticLogPath(), std::wstring(temp) + L"kt70cpl_tests.log");
}

}  // namespace
