// A program that ends in the middle of a batch, without VdxTerminate, while a thread of it is
// inside a command of the scanner: the process ends (nothing at its exit waits for a lock that a
// thread ended mid-command still holds).
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "qel_image_info.h"
#include "document.h"
#include "driver_dll.h"
#include "e13b.h"
#include "emulator_env.h"
#include "hang_guard.h"
#include "scsi.h"
#include "test_wait.h"
#include "process_start.h"

namespace {

typedef int(__stdcall* FnStartScan)(const char*, int32_t, int32_t);
typedef int(__stdcall* FnRecord)(QELIMAGEINFO*);

std::atomic<bool> g_commanding{false};

// Asks the device for its state again and again: most of its time is spent inside a command.
DWORD WINAPI Commanding(void* device) {
  const uint8_t testUnitReady[6] = {0, 0, 0, 0, 0, 0};
  for (;;) {
    static_cast<kt_emu::ScannerDevice*>(device)->Execute(testUnitReady, 6, kt_emu::Direction::None, nullptr, 0);
    g_commanding = true;
  }
}

// The child: a batch started and one page read, then the process ends as a program's main
// returns, with a thread in the middle of a command.
TEST(DriverProcessExit, ChildEndsInTheMiddleOfABatch) {
  if (GetEnvironmentVariableW(L"KT_EXIT_CHILD", nullptr, 0) == 0) GTEST_SKIP() << "runs in the child process";
  kt_emu::ScannerDevice* device = ServiceDevice(L"sti.dll");
  ASSERT_NE(device, nullptr);
  DriverDll dll;
  ASSERT_TRUE(dll.Loaded());
  ASSERT_EQ(dll.VdxProbe(), 0);
  std::vector<kt_emu::DocumentSpec> docs(20);
  for (int i = 0; i < 20; ++i) {
    docs[size_t(i)].number = i + 1;
    docs[size_t(i)].codeLine = kt_emu::DefaultCodeLine(i + 1);
  }
  device->LoadHopper(docs);
  ASSERT_EQ(FnStartScan(dll.Proc("VdxStartScan"))(nullptr, 0, 0), 0);
  QELIMAGEINFO record = {};
  record.cbSize = QELIMAGEINFO_SIZE;
  ASSERT_EQ(FnRecord(dll.Proc("VdxReadPage"))(&record), 0);
  HANDLE thread = CreateThread(nullptr, 0, &Commanding, device, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_TRUE(kt_test::AwaitedState([] { return g_commanding.load(); }, "the commanding thread"));
  ExitProcess(0);
}

TEST(DriverProcessExit, AProcessEndingInTheMiddleOfABatchEnds) {
  if (GetEnvironmentVariableW(L"KT_EXIT_CHILD", nullptr, 0) != 0) GTEST_SKIP();
  wchar_t self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  SetEnvironmentVariableW(L"KT_EXIT_CHILD", L"1");
  std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=DriverProcessExit.ChildEndsInTheMiddleOfABatch";
  STARTUPINFOW si = {sizeof si};
  PROCESS_INFORMATION pi = {};
  BOOL started = kt_test::StartProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  SetEnvironmentVariableW(L"KT_EXIT_CHILD", nullptr);
  ASSERT_TRUE(started);
  const bool ended = WaitForSingleObject(pi.hProcess, kt_test::HangGuardMs()) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(pi.hProcess, 99);  // the child is this test's own
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  EXPECT_TRUE(ended) << "the process did not end";
  EXPECT_EQ(code, 0u);
}

}  // namespace
