// Two processes reading code lines at once: the engine never runs in both at the same time (our
// engine counts the decodes running through a shared block the test names), and a process that
// ends holding the lock does not block the next one.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "scratch.h"
#include "hang_guard.h"
#include "process_start.h"

namespace {

HANDLE Start(const std::string& arguments) {
  std::string command = "\"" + BinFolder() + "mocr_probe.exe\" " + arguments;
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!kt_test::StartProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, BinFolder().c_str(), &si, &pi))
    return nullptr;
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

DWORD Finish(HANDLE process) {
  DWORD code = 0xFFFF;
  if (WaitForSingleObject(process, kt_test::HangGuardMs()) == WAIT_OBJECT_0) GetExitCodeProcess(process, &code);
  else TerminateProcess(process, 0xFFFE);
  CloseHandle(process);
  return code;
}

TEST(MocrLock, TwoProcessesDecodeOneAtATime) {
  const std::string name = "KtMocrWatch" + std::to_string(GetCurrentProcessId());
  HANDLE map = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 2 * sizeof(LONG), name.c_str());
  ASSERT_NE(nullptr, map);
  volatile LONG* counts = static_cast<volatile LONG*>(MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, 2 * sizeof(LONG)));
  ASSERT_NE(nullptr, counts);
  ASSERT_TRUE(SetEnvironmentVariableA("QELMOCR_WATCH", name.c_str()));
  HANDLE a = Start("decode 6"), b = Start("decode 6");
  SetEnvironmentVariableA("QELMOCR_WATCH", nullptr);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(0u, Finish(a));
  EXPECT_EQ(0u, Finish(b));
  EXPECT_EQ(0, counts[0]);  // every decode ended
  EXPECT_EQ(1, counts[1]);  // and never two at once
  UnmapViewOfFile(const_cast<LONG*>(counts));
  CloseHandle(map);
}

TEST(MocrLock, AnAbandonedLockPassesOn) {
  HANDLE dead = Start("die-holding");
  ASSERT_NE(nullptr, dead);
  ASSERT_EQ(0u, Finish(dead));
  HANDLE next = Start("decode 1");
  ASSERT_NE(nullptr, next);
  EXPECT_EQ(0u, Finish(next));
}

}  // namespace
