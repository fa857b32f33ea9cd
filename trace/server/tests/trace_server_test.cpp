// The trace server as its own process, fed by a raw pipe client written from the protocol.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "export_table.h"
#include "host_tools.h"
#include "registry_guard.h"
#include "test_wait.h"
#include "log_files.h"
#include "qel_queue.h"
#include "process_start.h"

namespace {

using trace_test::Exists;
using trace_test::Slurp;

// Runs QelTraceEXE.exe as a child process, writes protocol bytes into its pipe and judges it by
// its exit code and log file. A session test starts a Server, connects, sends the log path before
// any text, then ends the session by a message or by cutting the pipe. Ended must come before the
// log is read, because the server writes it in another process. The last test needs no process and
// drives the queue template directly.
class Server {
 public:
  Server() {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    // The quotes keep a path with spaces together as one program name.
    std::wstring command = L"\"" + kt_test::BinPath(L"QelTraceEXE.exe") + L"\"";
    started_ = kt_test::StartProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process_);
    // Saved at once, since later system calls may replace the thread's last error before Connect
    // reports it.
    if (!started_) startError_ = GetLastError();
  }
  // A server still running here, as after a failed assertion, is killed so that it does not
  // outlive its test.
  ~Server() {
    if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
    if (started_) {
      if (WaitForSingleObject(process_.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(process_.hProcess, 99);
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
    }
  }
  // Connects to the server's pipe once it exists.
  testing::AssertionResult Connect() {
    if (!started_) return testing::AssertionFailure() << "QelTraceEXE.exe did not start: error " << startError_;
    // The name ends in the child's process id in decimal, so the client reaches the server it
    // started and not another running copy.
    const std::wstring name = L"\\\\.\\pipe\\QelTraceComunicatePipe" + std::to_wstring(process_.dwProcessId);
    return kt_test::AwaitedState(
        [&] {
          pipe_ = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
          if (pipe_ != INVALID_HANDLE_VALUE) return true;
          if (WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0) return true;  // ended: fail below
          if (GetLastError() == ERROR_PIPE_BUSY) WaitNamedPipeW(name.c_str(), NMPWAIT_USE_DEFAULT_WAIT);
          return false;
        },
        "the server's pipe");
  }
  // Connect also stops waiting when the process has ended, and pipe_ is then still invalid; this
  // tells the two outcomes apart.
  bool Connected() const { return pipe_ != INVALID_HANDLE_VALUE; }
  // The write's result is not checked: some cases keep sending after a message that ends the
  // session, and the tests judge by the log and the exit code.
  void Raw(const void* data, size_t size) {
    DWORD written = 0;
    WriteFile(pipe_, data, DWORD(size), &written, nullptr);
  }
  void Id(uint32_t id) { Raw(&id, 4); }
  void Long(uint32_t id, int32_t value) {
    Id(id);
    Raw(&value, 4);
  }
  // One message in one write.
  void Text(const std::string& text, uint32_t id = 0x20000001) {
    std::string message = TextMessage(text, id);
    Raw(message.data(), message.size());
  }
  static std::string TextMessage(const std::string& text, uint32_t id = 0x20000001) {
    std::string message(reinterpret_cast<const char*>(&id), 4);
    // The length counts the closing zero. "A" gives length 2 and, with id, length and flag, a
    // message of 4 + 4 + 2 + 4 = 14 bytes.
    int32_t length = int32_t(text.size() + 1);
    message.append(reinterpret_cast<const char*>(&length), 4);
    message.append(text.c_str(), text.size() + 1);
    if (id == 0x20000001) message.append(4, '\0');  // the flag
    return message;
  }
  void Path(const std::wstring& path) {
    Id(0x10000000);
    // Counts 16-bit characters with the closing zero, not bytes: a path of 4 characters sends
    // length 5 and then 10 bytes.
    int32_t length = int32_t(path.size() + 1);
    Raw(&length, 4);
    Raw(path.c_str(), (path.size() + 1) * 2);
  }
  // Resetting the handle makes Ended skip its flush and keeps the destructor from closing it a
  // second time.
  void Cut() {
    CloseHandle(pipe_);
    pipe_ = INVALID_HANDLE_VALUE;
  }
  // Waits for the program's end; its exit code.
  testing::AssertionResult Ended(DWORD* code) {
    // The flush returns once the server has read all that was sent, or fails if its end is gone.
    // The exit code is stored only when the wait succeeds, so callers start it at 99 to make an
    // unset code fail.
    if (pipe_ != INVALID_HANDLE_VALUE) FlushFileBuffers(pipe_);
    testing::AssertionResult r = kt_test::Awaited(process_.hProcess, "the trace server's end");
    if (r) GetExitCodeProcess(process_.hProcess, code);
    return r;
  }

 private:
  PROCESS_INFORMATION process_ = {};
  bool started_ = false;
  DWORD startError_ = 0;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
};

class TraceServerTest : public testing::Test {
 protected:
  // Each test gets its own folder, and a fatal failure here keeps the test body from running.
  void SetUp() override {
    dir_ = kt_test::MakeTempDir(L"traceserver");
    ASSERT_FALSE(dir_.empty());
    log_ = dir_ + L"\\trace.log";
  }
  std::wstring dir_;
  std::wstring log_;
};

}  // namespace

TEST_F(TraceServerTest, OneTextThenCloseGivesExactlyThatText) {
  // With its debug log on: a valid HTML file.
  kt_test::RegistryValueGuard guard(HKEY_CURRENT_USER, L"Software\\Brenvik Electronics Inc.\\QelTrace\\", L"WriteLog");
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Brenvik Electronics Inc.\\QelTrace\\", 0,
                                           nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr));
  DWORD on = 1;
  RegSetValueExW(key, L"WriteLog", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
  RegCloseKey(key);
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring debugLog = std::wstring(temp) + L"QelTraceEXE.html";
  // Removes an earlier run's debug log, so the strings found below come from this session.
  DeleteFileW(debugLog.c_str());

  Server server;
  ASSERT_TRUE(server.Connect());
  ASSERT_TRUE(server.Connected());
  server.Path(log_);
  server.Text("00000000 \tone <line> & more\r\n");
  server.Id(0);
  DWORD code = 99;
  ASSERT_TRUE(server.Ended(&code));
  EXPECT_EQ(0u, code);
  EXPECT_EQ("00000000 \tone <line> & more\r\n", Slurp(log_));

  const std::string html = Slurp(debugLog);
  EXPECT_NE(std::string::npos, html.find("QelTraceEXE start"));
  EXPECT_NE(std::string::npos, html.find("Received Close Message"));
  EXPECT_NE(std::string::npos, html.find("QelTraceEXE end"));
  std::string out;
  // Exit code 0 means the page was parsed; the tool's output is shown if it was not.
  EXPECT_EQ(0, kt_test::RunHost("xmllint --html --noout '" + kt_test::UnixPath(debugLog) + "'", &out)) << out;
  DeleteFileW(debugLog.c_str());
}

TEST_F(TraceServerTest, RotatesAtTheSizeTheClientSets) {
  Server server;
  ASSERT_TRUE(server.Connect());
  server.Long(0x40000001, 100);
  server.Long(0x40000002, 3);
  server.Path(log_);
  // One text of 59 bytes stays under the limit of 100 and two make 118. The text that crosses the
  // limit still goes whole into the current file, which then becomes trace0.log, and c starts a
  // new trace.log.
  const std::string a(59, 'a'), b(59, 'b'), c(59, 'c');
  server.Text(a);
  server.Text(b);
  server.Text(c);
  server.Id(0);
  DWORD code = 99;
  ASSERT_TRUE(server.Ended(&code));
  EXPECT_EQ(0u, code);
  EXPECT_EQ(a + b, Slurp(dir_ + L"\\trace0.log"));
  EXPECT_EQ(c, Slurp(log_));
  EXPECT_FALSE(Exists(dir_ + L"\\trace1.log"));
}

TEST_F(TraceServerTest, MoreMessagesThanTheQueueHoldsAreAllWritten) {
  Server server;
  ASSERT_TRUE(server.Connect());
  // The largest signed 32-bit value keeps the log from rotating, so all lines stay in one file.
  server.Long(0x40000001, 0x7FFFFFFF);
  server.Path(log_);
  // Many messages per write: the server takes them faster than it writes them out.
  std::string expected, stream;
  for (int i = 0; i < 5000; ++i) {
    std::string line = "line " + std::to_string(i) + "\r\n";
    stream += Server::TextMessage(line);
    expected += line;
  }
  // The pieces ignore message borders: 118890 bytes go as 65536 and 53354, and the first piece
  // ends inside a message, so the server must join the parts.
  for (size_t at = 0; at < stream.size(); at += 65536)
    server.Raw(stream.data() + at, std::min<size_t>(65536, stream.size() - at));
  server.Id(0);
  DWORD code = 99;
  ASSERT_TRUE(server.Ended(&code));
  EXPECT_EQ(0u, code);
  // Compared as a plain truth value, so a mismatch does not print two texts of about 54 KB.
  EXPECT_TRUE(Slurp(log_) == expected);
}

// Each session: a text, then what ends it; what was queued before is written, the program ends
// with the code 0.
TEST_F(TraceServerTest, EndsOfTheSession) {
  // The loop sends "A" before each case, so `written` is the whole log. Only the unknown id lets
  // the session go on to "B"; texts sent after the other endings must not appear. The wide length
  // 0x40000001 doubles to 0x80000002 bytes, which no longer fits a signed 32-bit number.
  struct Case {
    const char* what;
    void (*send)(Server&);
    const char* written;
  } cases[] = {
      {"an unknown id is skipped", [](Server& s) { s.Id(7); s.Text("B"); s.Id(0); }, "AB"},
      {"the invalid id", [](Server& s) { s.Id(0xFFFFFFFFu); s.Text("B"); }, "A"},
      {"the simple message", [](Server& s) { s.Text("B", 0x20000002); s.Text("C"); }, "A"},
      {"an unknown long setting", [](Server& s) { s.Long(0x40000003, 1); s.Text("C"); }, "A"},
      {"an unknown wide text", [](Server& s) { s.Id(0x10000001); int32_t n = 1; s.Raw(&n, 4); s.Raw(L"x", 2); }, "A"},
      {"a huge text length", [](Server& s) { s.Id(0x20000001); int32_t n = 0x7FFFFFFF; s.Raw(&n, 4); }, "A"},
      {"a negative text length", [](Server& s) { s.Id(0x20000001); int32_t n = -5; s.Raw(&n, 4); }, "A"},
      {"a wide length whose bytes overflow", [](Server& s) { s.Id(0x10000000); int32_t n = 0x40000001; s.Raw(&n, 4); },
       "A"},
      {"a pipe cut in the middle of a text", [](Server& s) { s.Id(0x20000001); int32_t n = 10; s.Raw(&n, 4); s.Raw("abc", 3); s.Cut(); },
       "A"},
      {"a pipe cut between messages", [](Server& s) { s.Cut(); }, "A"},
      {"a pipe cut in the middle of an id", [](Server& s) { s.Raw("\x01\x00", 2); s.Cut(); }, "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one path, so the old log goes first and cannot pass for the new result.
    DeleteFileW(log_.c_str());
    Server server;
    ASSERT_TRUE(server.Connect());
    server.Path(log_);
    server.Text("A");
    c.send(server);
    DWORD code = 99;
    ASSERT_TRUE(server.Ended(&code));
    EXPECT_EQ(0u, code);  // errors are told by the debug log alone
    EXPECT_EQ(std::string(c.written), Slurp(log_));
  }
}

TEST_F(TraceServerTest, AnOverlongPathIsRefusedAndTheLastOneKept) {
  Server server;
  ASSERT_TRUE(server.Connect());
  server.Path(log_);
  // 303 characters, beyond MAX_PATH (260). The session goes on, and the text lands in the file
  // named before.
  server.Path(L"C:\\" + std::wstring(300, L'p'));
  server.Text("kept");
  server.Id(0);
  DWORD code = 99;
  ASSERT_TRUE(server.Ended(&code));
  EXPECT_EQ(0u, code);
  EXPECT_EQ("kept", Slurp(log_));
}

// The queue between the server's threads holds a bounded number of texts and of bytes: a long
// text waits for room, and one longer than the whole budget still passes through an empty queue.
TEST(TraceServerQueue, IsBoundedByItemsAndByBytes) {
  CQelQueue<int> queue;
  ASSERT_TRUE(queue.init(3, 100));
  EXPECT_TRUE(queue.put(1, 0, 60));
  EXPECT_FALSE(queue.put(2, 0, 60));  // over the bytes with a slot free
  // 60 + 40 reaches the budget of 100 exactly, which is allowed.
  EXPECT_TRUE(queue.put(2, 0, 40));
  // An item of no bytes fits a full budget but still takes the third slot.
  EXPECT_TRUE(queue.put(3, 0, 0));
  EXPECT_FALSE(queue.put(4, 0, 0));  // no slot
  int item = 0;
  ASSERT_TRUE(queue.get(&item, 0));
  EXPECT_EQ(1, item);
  // Taking item 1 freed its slot and its 60 bytes, so 40 + 0 + 60 fits again.
  EXPECT_TRUE(queue.put(4, 0, 60));
  for (int expected : {2, 3, 4}) {
    ASSERT_TRUE(queue.get(&item, 0));
    EXPECT_EQ(expected, item);
  }
  EXPECT_FALSE(queue.get(&item, 0));
  EXPECT_TRUE(queue.put(5, 0, 1000));  // alone it may exceed the budget
  // Even one byte is refused while the oversized item is queued; taking that item makes room.
  EXPECT_FALSE(queue.put(6, 0, 1));
  ASSERT_TRUE(queue.get(&item, 0));
  EXPECT_TRUE(queue.put(6, 0, 1));
}
