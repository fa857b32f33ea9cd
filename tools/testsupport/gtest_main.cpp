// Test entry point: keeps Wine and Windows from showing error boxes on a crash, so a failing
// test ends with a code instead of waiting for a click. It also keeps what the processes of a
// session share to this program and the programs it starts, so that test programs running side
// by side never meet there: the temporary folder (with the emulated scanner's default state
// folder in it) becomes a folder of this program's own, removed at its end unless KT_KEEP_TEMP is
// set, and the cross-process locks get this program's own names.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "host_tools.h"

int main(int argc, char** argv) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  const std::wstring temp = kt_test::MakeTempDir(L"program");
  if (!temp.empty()) {
    SetEnvironmentVariableW(L"TMP", temp.c_str());
    SetEnvironmentVariableW(L"TEMP", temp.c_str());
  }
  if (GetEnvironmentVariableW(L"QELLOCK_NAMESPACE", nullptr, 0) == 0)
    SetEnvironmentVariableW(L"QELLOCK_NAMESPACE", (L"kt" + std::to_wstring(GetCurrentProcessId())).c_str());
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
