#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "qel_trace_client.h"
#include "export_table.h"
#include "host_tools.h"
#include "file_text.h"
#include "test_wait.h"
#include "process_start.h"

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

// A trace server started as a user starts it, named to the clients by its process id.
struct Server {
  PROCESS_INFORMATION process = {};
  bool started = false;
  Server() {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    std::wstring command = L"\"" + kt_test::BinPath(L"QelTraceEXE.exe") + L"\"";
    started = kt_test::StartProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
    if (started) SetEnvironmentVariableW(L"QELTRACE_SERVER", std::to_wstring(process.dwProcessId).c_str());
  }
  // Until the server's pipe is there: free to be joined, or already joined by a client that
  // was trying to reach a server (the server makes one instance: busy then, not missing).
  testing::AssertionResult PipeMade() {
    const std::wstring name = L"\\\\.\\pipe\\QelTraceComunicatePipe" + std::to_wstring(process.dwProcessId);
    return kt_test::AwaitedState(
        [&] { return WaitNamedPipeW(name.c_str(), 1) != FALSE || GetLastError() == ERROR_SEM_TIMEOUT; },
        "the server's pipe");
  }
  ~Server() {
    SetEnvironmentVariableW(L"QELTRACE_SERVER", nullptr);
    if (!started) return;
    if (WaitForSingleObject(process.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 99);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
};

std::string NumberedLines(int first, int count) {
  std::string text;
  char line[32];
  for (int i = first; i < first + count; ++i) {
    std::snprintf(line, sizeof line, "line %06d\r\n", i);
    text += line;
  }
  return text;
}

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

// Lines far beyond what the client gathers before it waits for the server: each is in the log,
// once, in order, written before the release returns; a flush in between changes nothing.
TEST(QelTraceClient, EveryLineOfALongStreamReachesTheLogInOrder) {
  SetEnvironmentVariableW(L"QELTRACE_SERVER", L"start");
  std::wstring path = kt_test::MakeTempDir(L"qeltrace_long") + L"\\long.log";
  const int lines = 60000;  // about 2 MB of messages
  {
    Client c;
    ASSERT_NE(c.client, nullptr);
    ASSERT_EQ(c.client->Open(), 0);
    c.client->SetNumber(QEL_TRACE_ID_MAXFILESIZE, 0x7FFFFFFF);
    c.client->SetWideText(QEL_TRACE_ID_FILEPATHW, path.c_str());
    char text[32];
    for (int i = 0; i < lines; ++i) {
      std::snprintf(text, sizeof text, "line %06d", i);
      c.client->Write(0, text);
      c.client->Write(0, "\r\n");
      if (i == lines / 2) c.client->Flush();
    }
  }
  SetEnvironmentVariableW(L"QELTRACE_SERVER", nullptr);
  const std::string log = Slurp(path);
  ASSERT_EQ(log.size(), NumberedLines(0, lines).size());
  EXPECT_TRUE(log == NumberedLines(0, lines));
}

// A program ending without releasing its client (no clean-up of the application): what was
// flushed is in the log, what followed only as far as it was written (a prefix of it, nothing
// garbled), and the server ends on the broken pipe.
TEST(QelTraceClient, AProcessEndingWithoutAReleaseKeepsWhatWasFlushed) {
  Server server;
  ASSERT_TRUE(server.started);
  std::wstring path = kt_test::MakeTempDir(L"qeltrace_unreleased") + L"\\unreleased.log";
  const int lines = 20000;
  std::wstring command = L"\"" + kt_test::BinPath(L"qeltrace_unreleased.exe") + L"\" \"" + path + L"\" " +
                         std::to_wstring(lines);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION program = {};
  ASSERT_TRUE(kt_test::StartProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &program));
  ASSERT_TRUE(kt_test::Awaited(program.hProcess, "the program's end"));
  DWORD code = 99;
  GetExitCodeProcess(program.hProcess, &code);
  CloseHandle(program.hProcess);
  CloseHandle(program.hThread);
  EXPECT_EQ(code, 0u);
  ASSERT_TRUE(kt_test::Awaited(server.process.hProcess, "the server's end"));
  const std::string log = Slurp(path);
  const std::string all = NumberedLines(0, lines);
  EXPECT_GE(log.size(), NumberedLines(0, lines / 2).size());
  EXPECT_TRUE(all.compare(0, log.size(), log) == 0) << log.size() << " bytes";
}

// No server when the client is made (the variable names a process without the pipe): opening
// does not wait for one, the lines given meanwhile are kept, and a server started later is
// joined by the next try and gets them, its settings first.
TEST(QelTraceClient, AServerStartedAfterTheClientGetsTheLinesGivenBefore) {
  SetEnvironmentVariableW(L"QELTRACE_SERVER", std::to_wstring(GetCurrentProcessId()).c_str());
  std::wstring path = kt_test::MakeTempDir(L"qeltrace_late") + L"\\late.log";
  {
    Client c;
    ASSERT_NE(c.client, nullptr);
    EXPECT_EQ(c.client->Open(), 0);
    c.client->SetWideText(QEL_TRACE_ID_FILEPATHW, path.c_str());
    c.client->Write(0, NumberedLines(0, 10).c_str());
    Server server;
    ASSERT_TRUE(server.started);
    ASSERT_TRUE(server.PipeMade());
    c.client->Write(0, NumberedLines(10, 10).c_str());
    c.client->Release();  // everything written, then the close message: the server ends
    c.client = nullptr;
    ASSERT_TRUE(kt_test::Awaited(server.process.hProcess, "the server's end"));
  }
  EXPECT_EQ(Slurp(path), NumberedLines(0, 20));
}

// A server killed in the middle of a session and another started: the lines given after the
// second one came reach it, with the settings the client gave the first (the log's path).
TEST(QelTraceClient, AServerKilledAndStartedAgainIsJoinedAgain) {
  std::wstring path = kt_test::MakeTempDir(L"qeltrace_restart") + L"\\restart.log";
  Client c;
  ASSERT_NE(c.client, nullptr);
  {
    Server first;
    ASSERT_TRUE(first.started);
    ASSERT_EQ(c.client->Open(), 0);
    c.client->SetWideText(QEL_TRACE_ID_FILEPATHW, path.c_str());
    c.client->Write(0, NumberedLines(0, 10).c_str());
    c.client->Flush();
    ASSERT_TRUE(TerminateProcess(first.process.hProcess, 9));
    ASSERT_TRUE(kt_test::Awaited(first.process.hProcess, "the first server's end"));
  }
  c.client->Write(0, "into the broken pipe\r\n");
  c.client->Flush();  // finds the server gone
  Server second;
  ASSERT_TRUE(second.started);
  ASSERT_TRUE(second.PipeMade());
  c.client->Write(0, NumberedLines(10, 10).c_str());
  c.client->Release();
  c.client = nullptr;
  ASSERT_TRUE(kt_test::Awaited(second.process.hProcess, "the second server's end"));
  const std::string log = Slurp(path);
  const std::string after = NumberedLines(10, 10);
  ASSERT_GE(log.size(), after.size()) << log;
  EXPECT_EQ(log.substr(log.size() - after.size()), after) << log;
}

// A server that takes the connection and then reads nothing: the lines fill what the client
// gathers, and the calls after that drop their lines instead of waiting for it; once that server
// is gone the client is released.
TEST(QelTraceClient, AServerThatReadsNothingDoesNotHoldTheCallers) {
  const std::wstring pid = std::to_wstring(GetCurrentProcessId());
  HANDLE pipe = CreateNamedPipeW((L"\\\\.\\pipe\\QelTraceComunicatePipe" + pid).c_str(), PIPE_ACCESS_INBOUND,
                                 PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 4096, 3000, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  SetEnvironmentVariableW(L"QELTRACE_SERVER", pid.c_str());
  Client c;
  ASSERT_NE(c.client, nullptr);
  ASSERT_EQ(c.client->Open(), 0);
  const std::string line(1000, 'x');
  for (int i = 0; i < 4096; ++i) c.client->Write(0, line.c_str());  // four times what the client holds
  CloseHandle(pipe);
  SetEnvironmentVariableW(L"QELTRACE_SERVER", nullptr);
}
