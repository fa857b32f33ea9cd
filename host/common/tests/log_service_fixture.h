// A test of its own log surroundings, shared with the programs it starts (the log service
// stand-in above all): a fresh folder, a prefix of named objects, and a common application data
// folder down to its logging folder, in this process's log seams and in the environment the
// started programs inherit. On every exit the test stops the stand-in, waits for what it started
// and puts the seams and the environment back.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "log_seams.h"
#include "process_util.h"

namespace hc_test {

struct LogServiceTest : testing::Test {
  // tag: names the folder and the prefix ("kt-<tag>-<process>-<count>-") apart from other programs'.
  explicit LogServiceTest(const char* tag) : tag_(tag) {}

  Zor::Logging::LogSeams saved = Zor::Logging::GetLogSeams();
  std::string dir, prefix, appData, logging;
  std::vector<HANDLE> started;

  void SetUp() override {
    static int n = 0;
    dir = TempDir(kt_test::Widen(tag_).c_str());
    prefix = "kt-" + tag_ + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++n) + "-";
    appData = dir + "appdata";
    logging = appData + "\\Zor Labs\\Logging";
    CreateDirectoryA(appData.c_str(), nullptr);
    CreateDirectoryA((appData + "\\Zor Labs").c_str(), nullptr);
    CreateDirectoryA(logging.c_str(), nullptr);
    SetEnvironmentVariableA("KT_LOG_PREFIX", prefix.c_str());
    SetEnvironmentVariableA("KT_LOG_APPDATA", appData.c_str());
    Zor::Logging::LogSeams s = saved;
    s.objectPrefix = prefix;
    s.appDataFolder = appData;
    Zor::Logging::SetLogSeams(s);
  }
  void TearDown() override {
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, ("Global\\" + prefix + "LogServiceStop").c_str());
    SetEvent(stop);
    for (HANDLE p : started) {
      if (WaitForSingleObject(p, kt_test::HangGuardMs()) != WAIT_OBJECT_0) TerminateProcess(p, 1);
      CloseHandle(p);
    }
    CloseHandle(stop);
    SetEnvironmentVariableA("KT_LOG_PREFIX", nullptr);
    SetEnvironmentVariableA("KT_LOG_APPDATA", nullptr);
    Zor::Logging::SetLogSeams(saved);
  }
  // Starts the log service stand-in ("logservice.exe serve <args>") and waits until it serves.
  void StartService(const std::string& args) {
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, ("Global\\" + prefix + "LogServiceReady").c_str());
    HANDLE p = Start("logservice.exe serve " + args);
    ASSERT_NE(nullptr, p);
    started.push_back(p);
    HANDLE both[2] = {ready, p};
    DWORD which = 0;
    ASSERT_TRUE(kt_test::AwaitedAny(both, 2, "the log service stand-in", &which));
    ASSERT_EQ(0u, which) << "the stand-in ended early";
    CloseHandle(ready);
  }

 private:
  std::string tag_;
};

}  // namespace hc_test
