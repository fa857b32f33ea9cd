#include "folders.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Folders, SystemFoldersAsTheSystemGivesThem) {
  struct Case {
    const char* name;
    DWORD (*get)(CStr&);
    UINT (*expected)(char*, UINT);
  } cases[] = {
      {"temp", GetTempFolder, [](char* p, UINT n) { return UINT(GetTempPathA(n, p)); }},
      {"windows", GetWindowsFolder, [](char* p, UINT n) { return GetWindowsDirectoryA(p, n); }},
      {"system", GetSystemFolder, [](char* p, UINT n) { return GetSystemDirectoryA(p, n); }},
  };
  for (const Case& c : cases) {
    CStr folder("old");
    DWORD n = c.get(folder);
    char expected[MAX_PATH + 1];
    UINT m = c.expected(expected, sizeof expected);
    EXPECT_EQ(m, n) << c.name;
    EXPECT_STREQ(expected, folder) << c.name;
    EXPECT_EQ(int(n), folder.GetLength()) << c.name;
  }
  CStr temp;
  GetTempFolder(temp);
  EXPECT_EQ('\\', temp.GetAt(temp.GetLength() - 1));
}

TEST(Folders, ModuleTitleWithoutFolderOrExtension) {
  char title[MAX_PATH];
  EXPECT_STREQ("base_tests", GetModuleFileTitle(title));  // nothing recorded: the program
  HMODULE fixture = LoadLibraryA("kt_fixture_version.dll");
  ASSERT_NE(nullptr, fixture);
  SetModuleHandle(fixture);
  EXPECT_STREQ("kt_fixture_version", GetModuleFileTitle(title));
  SetModuleHandle(GetModuleHandleA("kernel32.dll"));  // recorded once: ignored
  EXPECT_STREQ("kt_fixture_version", GetModuleFileTitle(title));
}

}  // namespace
