#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>

#include "QelTraceClient.h"
#include "host_tools.h"
#include "file_text.h"

namespace {

std::string Slurp(const std::wstring& path) {
  return kt_test::FileText(path, "<missing>");
}

struct Client {
  HMODULE module = LoadLibraryW(L"QelTraceDLL.dll");
  IQelTraceClient* client = nullptr;
  Client() {
    auto create = module ? reinterpret_cast<PFN_CreateQelTraceInstance>(GetProcAddress(module, "CreateQelTraceInstance"))
                         : nullptr;
    if (create) client = create();
  }
  ~Client() {
    if (client) client->Release();
    if (module) FreeLibrary(module);
  }
};

}  // namespace

TEST(QelTraceClient, AppendsLinesAndRotatesAtTheSizeLimit) {
  Client c;
  ASSERT_NE(c.client, nullptr);
  EXPECT_EQ(c.client->Open(), 0);
  std::wstring dir = kt_test::MakeTempDir(L"qeltrace");
  std::wstring path = dir + L"\\driver.log";
  c.client->SetNumber(QEL_TRACE_ID_MAXFILESIZE, 20);
  c.client->SetNumber(QEL_TRACE_ID_MAXFILEINDEX, 3);
  c.client->SetWideText(QEL_TRACE_ID_FILEPATHW, path.c_str());
  c.client->SetNumber(QEL_TRACE_ID_FLAGS, 1);
  // Each line is 10 bytes: two fit a file.
  for (const char* line : {"line 0001\n", "line 0002\n", "line 0003\n", "line 0004\n", "line 0005\n", "line 0006\n",
                           "line 0007\n"})
    c.client->Write(0, line);
  EXPECT_EQ(Slurp(path), "line 0007\n");
  EXPECT_EQ(Slurp(path + L".1"), "line 0005\nline 0006\n");
  EXPECT_EQ(Slurp(path + L".2"), "line 0003\nline 0004\n");
  EXPECT_EQ(Slurp(path + L".3"), "<missing>");  // three files are kept
}

TEST(QelTraceClient, WritesNothingWithoutAFileOrWithLoggingOff) {
  Client c;
  ASSERT_NE(c.client, nullptr);
  std::wstring path = kt_test::MakeTempDir(L"qeltrace_off") + L"\\off.log";
  c.client->Write(0, "before any file\n");
  c.client->SetWideText(QEL_TRACE_ID_FILEPATHW, path.c_str());
  c.client->SetNumber(QEL_TRACE_ID_FLAGS, 0);
  c.client->Write(0, "logging off\n");
  EXPECT_EQ(Slurp(path), "<missing>");
  c.client->SetNumber(QEL_TRACE_ID_FLAGS, 2);  // the debug switch alone writes too
  c.client->Write(0, "debug\n");
  EXPECT_EQ(Slurp(path), "debug\n");
}

// Pipe mode: the client starts the trace server beside it, streams to it and, released, sends the
// close message and waits for the server's end, so the log is complete.
TEST(QelTraceClient, StreamsToTheTraceServerItStarts) {
  SetEnvironmentVariableW(L"QELTRACE_SERVER", L"start");
  std::wstring path = kt_test::MakeTempDir(L"qeltrace_pipe") + L"\\server.log";
  {
    Client c;
    ASSERT_NE(c.client, nullptr);
    EXPECT_EQ(c.client->Open(), 0);
    c.client->SetNumber(QEL_TRACE_ID_MAXFILESIZE, 1000);
    c.client->SetWideText(QEL_TRACE_ID_FILEPATHW, path.c_str());
    c.client->Write(0, "first ");
    c.client->Write(0, "second\r\n");
  }
  SetEnvironmentVariableW(L"QELTRACE_SERVER", nullptr);
  EXPECT_EQ(Slurp(path), "first second\r\n");
}

TEST(QelTraceClient, WithoutAServerThePipeModeIsSilent) {
  SetEnvironmentVariableW(L"QELTRACE_SERVER", L"not a number");
  Client c;
  ASSERT_NE(c.client, nullptr);
  EXPECT_NE(c.client->Open(), 0);
  c.client->Write(0, "lost\n");
  SetEnvironmentVariableW(L"QELTRACE_SERVER", nullptr);
}
