#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "export_table.h"
#include "hang_guard.h"
#include "host_tools.h"
#include "process_start.h"

using namespace kt_test;

TEST(HostTools, RunsHostProgramsWithOutputAndExitCode) {
  std::string out;
  EXPECT_EQ(RunHost("echo hello; exit 3", &out), 3);
  EXPECT_EQ(out, "hello\n");
  EXPECT_EQ(RunHost("true"), 0);
}

// This program again as a program that RunProgram runs (KT_RUN_CHILD names its part): "write"
// writes to its standard output and error and ends with 3; "spawn" starts a "linger", which
// inherits its handles, and ends once the linger is ready. The linger holds the mutex
// KT_RUN_STOP-alive and waits for the event KT_RUN_STOP.
TEST(HostToolsChild, Run) {
  char mode[16] = {}, stop[64] = {};
  if (!GetEnvironmentVariableA("KT_RUN_CHILD", mode, sizeof mode)) GTEST_SKIP();
  GetEnvironmentVariableA("KT_RUN_STOP", stop, sizeof stop);
  const std::string stopName = stop;
  if (std::string(mode) == "write") {
    std::printf("to standard output\n");
    std::fprintf(stderr, "to standard error\n");
    std::fflush(nullptr);
    ExitProcess(3);
  } else if (std::string(mode) == "spawn") {
    HANDLE ready = OpenEventA(SYNCHRONIZE, FALSE, (stopName + "-ready").c_str());
    ASSERT_NE(nullptr, ready);
    SetEnvironmentVariableA("KT_RUN_CHILD", "linger");
    std::wstring command = L"\"" + BinPath(L"testsupport_tests.exe") + L"\" --gtest_filter=HostToolsChild.Run";
    STARTUPINFOW si = {sizeof si};
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(StartProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, HangGuardMs()));
    CloseHandle(ready);
    std::printf("spawned\n");
  } else {
    HANDLE alive = CreateMutexA(nullptr, TRUE, (stopName + "-alive").c_str());
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, (stopName + "-ready").c_str());
    HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, stop);
    ASSERT_TRUE(alive && ready && event);
    SetEvent(ready);
    WaitForSingleObject(event, HangGuardMs());
    ReleaseMutex(alive);
    for (HANDLE h : {alive, ready, event}) CloseHandle(h);
  }
}

TEST(HostTools, RunsProgramsWithOutputAndExitCode) {
  const std::wstring self = L"\"" + BinPath(L"testsupport_tests.exe") + L"\" --gtest_filter=HostToolsChild.Run";
  EXPECT_EQ(RunProgram(L"no-such-program.exe"), -1);

  std::string out;
  SetEnvironmentVariableA("KT_RUN_CHILD", "write");
  EXPECT_EQ(RunProgram(self, &out), 3);
  EXPECT_NE(out.find("to standard output"), std::string::npos) << out;
  EXPECT_NE(out.find("to standard error"), std::string::npos) << out;

  // The run ends with the program, though a process it left running holds its output still.
  const std::string stopName = "kt-run-stop-" + std::to_string(GetCurrentProcessId());
  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, stopName.c_str());
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, (stopName + "-ready").c_str());
  ASSERT_TRUE(stop && ready);
  SetEnvironmentVariableA("KT_RUN_STOP", stopName.c_str());
  SetEnvironmentVariableA("KT_RUN_CHILD", "spawn");
  EXPECT_EQ(RunProgram(self, &out), 0);
  EXPECT_NE(out.find("spawned"), std::string::npos) << out;
  HANDLE alive = OpenMutexA(SYNCHRONIZE, FALSE, (stopName + "-alive").c_str());
  EXPECT_NE(nullptr, alive) << "the run waited for the process its program left running";
  SetEvent(stop);
  if (alive) {
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(alive, HangGuardMs()));  // the linger's end
    CloseHandle(alive);
  }
  CloseHandle(ready);
  CloseHandle(stop);
  SetEnvironmentVariableA("KT_RUN_CHILD", nullptr);
  SetEnvironmentVariableA("KT_RUN_STOP", nullptr);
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
