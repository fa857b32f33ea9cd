#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <vector>

#include "host_tools.h"

using namespace kt_test;

TEST(HostTools, RunsHostProgramsWithOutputAndExitCode) {
  std::string out;
  EXPECT_EQ(RunHost("echo hello; exit 3", &out), 3);
  EXPECT_EQ(out, "hello\n");
  EXPECT_EQ(RunHost("true"), 0);
}

namespace {
// Leaves the handle's value all over the stack below the caller, where a later call's locals lie.
__attribute__((noinline)) void LeaveOnStack(HANDLE handle) {
  volatile HANDLE slots[2048];
  for (auto& slot : slots) slot = handle;
}
}  // namespace

// Wine hands back no real handles for a host program, only stale stack words: running one must
// leave every handle of the caller open.
TEST(HostTools, HostProgramsLeaveTheCallersHandlesOpen) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(nullptr, event);
  for (int i = 0; i < 3; ++i) {
    LeaveOnStack(event);
    EXPECT_EQ(RunHost("true"), 0);
  }
  DWORD flags = 0;
  EXPECT_TRUE(GetHandleInformation(event, &flags)) << "the event's handle was closed";
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0));
  CloseHandle(event);
}

TEST(HostTools, OpenHandlesAreCounted) {
  const unsigned long before = OpenHandleCount();
  ASSERT_GT(before, 0u);
  std::vector<HANDLE> events;
  for (int i = 0; i < 40; ++i) events.push_back(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  EXPECT_EQ(before + 40, OpenHandleCount());
  for (size_t i = 0; i + 1 < events.size(); ++i) CloseHandle(events[i]);
  EXPECT_EQ(before + 1, OpenHandleCount());  // the last one, above the closed ones
  CloseHandle(events.back());
  EXPECT_EQ(before, OpenHandleCount());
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
