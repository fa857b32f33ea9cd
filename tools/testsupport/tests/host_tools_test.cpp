#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>

#include "host_tools.h"

using namespace kt_test;

TEST(HostTools, RunsHostProgramsWithOutputAndExitCode) {
  std::string out;
  EXPECT_EQ(RunHost("echo hello; exit 3", &out), 3);
  EXPECT_EQ(out, "hello\n");
  EXPECT_EQ(RunHost("true"), 0);
}

TEST(HostTools, HostSeesFilesTheTestWrites) {
  std::wstring dir = MakeTempDir(L"host");
  std::wstring file = dir + L"\\a.txt";
  FILE* f = _wfopen(file.c_str(), L"wb");
  ASSERT_NE(f, nullptr);
  fputs("abc", f);
  fclose(f);
  std::string unix = UnixPath(file);
  ASSERT_FALSE(unix.empty());
  std::string out;
  EXPECT_EQ(RunHost("cat '" + unix + "'", &out), 0);
  EXPECT_EQ(out, "abc");
  DeleteFileW(file.c_str());
  RemoveDirectoryW(dir.c_str());
}
