#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <set>
#include <sstream>

#include "log_seams.h"
#include "log_setup.h"
#include "shared_memory_logger.h"
#include "log_service_fixture.h"

using Zor::Logging::LogSeams;

namespace {

// Named objects, folders and environment of one test, shared with the programs it starts; the
// plug-ins' logging folder is there, and a lock is given up after 2 s.
struct Service : hc_test::LogServiceTest {
  Service() : LogServiceTest("svc") {}
  void SetUp() override {
    LogServiceTest::SetUp();
    CreateDirectoryA((logging + "\\Varrow").c_str(), nullptr);
    LogSeams s = Zor::Logging::GetLogSeams();
    s.lockWaitMs = 2000;
    Zor::Logging::SetLogSeams(s);
  }
  std::string Segment(const std::string& name, bool enciphered = false) {
    std::string out;
    EXPECT_EQ(0, kt_test::RunProgram("logservice.exe segment " + name + (enciphered ? " enciphered" : ""), &out));
    return out;
  }
  void SetHandshakeBound(uint32_t ms) {
    LogSeams s = Zor::Logging::GetLogSeams();
    s.handshakeWaitMs = ms;
    Zor::Logging::SetLogSeams(s);
  }
};

std::vector<std::string> SplitLines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

}  // namespace

TEST_F(Service, HandshakeWithoutService) {
  EXPECT_FALSE(NotifyLogService());
  SetHandshakeBound(kt_test::HangGuardMs());
  SharedMemoryLogger context;
  const ULONGLONG t0 = GetTickCount64();
  EXPECT_TRUE(SetupSharedMemoryLogger(&context, true));
  EXPECT_LT(GetTickCount64() - t0, kt_test::HangGuardMs() / 2);  // no wait for an answer
  Logger log(&context);
  EXPECT_TRUE(log.Log("logging as before"));
}

TEST_F(Service, HandshakeAnswered) {
  const std::string journal = dir + "journal.txt";
  ASSERT_TRUE(hc_test::WriteFileBytes(appData + "\\Zor Labs\\Logging\\Varrow\\Varrow.ini",
                                      "[Logging]\r\nName=Shake\r\nNumberOfRecords=2000\r\n"));
  StartService("now " + journal);
  // A signalling program creates the response event first, and resets it after the answer.
  HANDLE response = CreateEventA(nullptr, TRUE, FALSE, ("Global\\" + prefix + "ServiceResponseCall").c_str());
  EXPECT_TRUE(NotifyLogService());
  ASSERT_TRUE(kt_test::Awaited(response, "the service's answer"));
  ResetEvent(response);
  CloseHandle(response);
  EXPECT_EQ(1u, SplitLines(hc_test::ReadFileBytes(journal)).size());
  // Answered: the set-up returns after the answer, with the journal written before it.
  SetHandshakeBound(kt_test::HangGuardMs());
  SharedMemoryLogger context;
  EXPECT_TRUE(SetupSharedMemoryLogger(&context, true));
  const std::vector<std::string> lines = SplitLines(hc_test::ReadFileBytes(journal));
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("update Name=Shake NumberOfRecords=2000 LengthOfRecord=256", lines[1]);
  EXPECT_EQ(2000u, context.GetLogger().GetRecordCount());
}

TEST_F(Service, HandshakeLateAndSilent) {
  StartService("late 300");
  SetHandshakeBound(kt_test::HangGuardMs());
  SharedMemoryLogger a;
  const ULONGLONG t0 = GetTickCount64();
  EXPECT_TRUE(SetupSharedMemoryLogger(&a, true));
  EXPECT_GE(GetTickCount64() - t0, 250u);  // waited for the late answer
  EXPECT_LT(GetTickCount64() - t0, kt_test::HangGuardMs() / 2);
  TearDown();
  SetUp();
  StartService("never");
  SetHandshakeBound(400);
  SharedMemoryLogger b;
  const ULONGLONG t1 = GetTickCount64();
  EXPECT_TRUE(SetupSharedMemoryLogger(&b, true));
  EXPECT_GE(GetTickCount64() - t1, 390u);  // gave up at the bound
  EXPECT_TRUE(Logger(&b).Log("logging goes on"));
}

// Four helpers and this process write one segment at once; later openers take its geometry.
TEST_F(Service, ManyWritersOneSegment) {
  SharedMemoryLogger context;
  ASSERT_TRUE(context.Open("Shared", 5000, 64, false));
  std::string geometry;
  ASSERT_EQ(0, kt_test::RunProgram("kt_loghelper.exe geometry Shared 1000 16", &geometry));
  EXPECT_EQ("5000 64", geometry.substr(0, geometry.find_first_of("\r\n")));  // a later opener takes the creator's geometry, not its own
  Logger log(&context);
  // The entry-id counter lives while one of its users does: this process holds it from the
  // start, so it outlives helpers that might run to their end before this process writes.
  ASSERT_TRUE(log.Log("self", " ", 0));
  std::vector<HANDLE> helpers;
  for (int i = 0; i < 4; ++i) {
    HANDLE p = hc_test::Start("kt_loghelper.exe write Shared 1000 16 500 helper" + std::to_string(i));
    ASSERT_NE(nullptr, p);
    helpers.push_back(p);
  }
  for (int i = 1; i < 500; ++i) ASSERT_TRUE(log.Log("self", " ", i));
  ASSERT_TRUE(kt_test::AwaitedAll(helpers.data(), DWORD(helpers.size()), "the four writers"));
  for (HANDLE p : helpers) {
    DWORD code = 1;
    GetExitCodeProcess(p, &code);
    EXPECT_EQ(0u, code);
    CloseHandle(p);
  }
  const std::vector<std::string> lines = SplitLines(Segment("Shared"));
  ASSERT_EQ(2500u, lines.size());
  std::set<unsigned> ids;
  std::map<std::string, std::set<int>> seen;
  for (const std::string& l : lines) {
    unsigned id, thread, depth;
    char text[64] = {};
    ASSERT_EQ(4, sscanf(l.c_str(), "%u %u %u|%63[^\n]", &id, &thread, &depth, text)) << l;
    EXPECT_TRUE(ids.insert(id).second) << "id " << id << " twice";
    std::string who(text), n = who.substr(who.find(' ') + 1);
    who = who.substr(0, who.find(' '));
    EXPECT_TRUE(seen[who].insert(atoi(n.c_str())).second) << l;
  }
  ASSERT_EQ(5u, seen.size());
  for (auto& s : seen) EXPECT_EQ(500u, s.second.size()) << s.first;  // every record whole, once
}

TEST_F(Service, EightProcessesAttachTogether) {
  std::vector<HANDLE> helpers;
  for (int i = 0; i < 8; ++i) helpers.push_back(hc_test::Start("kt_loghelper.exe write Eight 1000 32 20 p" + std::to_string(i)));
  for (HANDLE p : helpers) ASSERT_NE(nullptr, p);
  ASSERT_TRUE(kt_test::AwaitedAll(helpers.data(), 8, "eight writers"));
  for (HANDLE p : helpers) {
    DWORD code = 1;
    GetExitCodeProcess(p, &code);
    EXPECT_EQ(0u, code);
    CloseHandle(p);
  }
  // The segment is gone with its last opener; a new one opens fresh.
  SharedMemoryLogger later;
  ASSERT_TRUE(later.Open("Eight", 1000, 32, false));
}

// The dump trigger lives in the segment: a process that switches dumps off stops them for all.
TEST_F(Service, DumpsOffInOneProcessAreOffInAll) {
  const std::string dumps = dir + "offdumps\\";
  CreateDirectoryA(dumps.c_str(), nullptr);
  auto files = [&] {
    size_t n = 0;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dumps + "*.log").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return n;
    do ++n;
    while (FindNextFileA(h, &fd));
    FindClose(h);
    return n;
  };
  SharedMemoryLogger context;
  ASSERT_TRUE(context.Open("OffAll", 1000, 64, false));
  Zor::Logging::MemoryLogger& m = context.GetLogger();
  m.SetAutoDump(dumps.c_str(), "OffAll");
  Logger log(&context);
  for (int i = 1; i <= 900; ++i) ASSERT_TRUE(log.Log("on ", i));
  ASSERT_TRUE(kt_test::AwaitedState([&] {
    m.PurgeFinishedDumps();
    return m.RunningDumpCount() == 0;
  }, "the first dump"));
  ASSERT_EQ(1u, files());
  ASSERT_EQ(0, kt_test::RunProgram("kt_loghelper.exe dumpsoff OffAll 1000 64"));
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(log.Log("off ", i));
  EXPECT_EQ(0u, m.RunningDumpCount());  // no dump started after the other process switched them off
  EXPECT_EQ(1u, files());
}

// A helper killed while holding each kind of hold: the others return within the bound.
TEST_F(Service, KilledHolder) {
  SharedMemoryLogger context;
  ASSERT_TRUE(context.Open("Held", 1000, 64, false));
  for (const char* kind : {"write", "read", "exclusive"}) {
    const std::string evName = prefix + "held-" + kind;
    HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, evName.c_str());
    HANDLE p = hc_test::Start("kt_loghelper.exe hold Held " + std::string(kind) + " " + evName);
    ASSERT_NE(nullptr, p);
    HANDLE both[2] = {ev, p};
    DWORD which = 1;
    ASSERT_TRUE(kt_test::AwaitedAny(both, 2, std::string("the helper's ") + kind + " hold", &which));
    ASSERT_EQ(0u, which);
    TerminateProcess(p, 9);
    ASSERT_TRUE(kt_test::Awaited(p, "the killed helper"));
    CloseHandle(p);
    CloseHandle(ev);
    const bool writerHeld = std::string(kind) == "write";
    EXPECT_EQ(writerHeld, context.GetLogger().WriteRecord(1, 1, 1, 0, "after")) << kind;
    EXPECT_EQ(std::string(kind) == "read", context.GetLogger().Clear()) << kind;  // readers share
    // Clean the word the dead helper left behind for the next round.
    SharedMemoryHandle lock(Zor::Logging::LogObjectName("Global\\HeldLk"), 4);
    *static_cast<volatile LONG*>(lock.GetData()) = 0;
  }
}

// Automatic dumps read back by the stand-in; the enciphered dump deciphered by it.
TEST_F(Service, DumpsReadByTheStandIn) {
  const std::string dumps = dir + "dumps";
  CreateDirectoryA(dumps.c_str(), nullptr);
  SharedMemoryLogger context;
  ASSERT_TRUE(context.Open("AutoDump", 1000, 64, false));
  context.GetLogger().SetAutoDump(dumps.c_str(), "AutoDump");
  Logger log(&context);
  for (int i = 1; i <= 900; ++i) ASSERT_TRUE(log.Log("seq ", i));
  ASSERT_TRUE(kt_test::AwaitedState([&] {
    context.GetLogger().PurgeFinishedDumps();
    return context.GetLogger().RunningDumpCount() == 0;
  }, "the dump"));
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dumps + "\\AutoDump-*.log").c_str(), &fd);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  FindClose(h);
  const std::string file = dumps + "\\" + fd.cFileName;
  std::string printed;
  ASSERT_EQ(0, kt_test::RunProgram("logservice.exe dump \"" + file + "\"", &printed));
  EXPECT_TRUE(hc_test::ReadFileBytes(file) == printed) << "the stand-in prints the dump as it is";
  const std::vector<std::string> segment = SplitLines(Segment("AutoDump"));
  ASSERT_EQ(900u, segment.size());
  const std::vector<std::string> dumped = SplitLines(printed);
  ASSERT_EQ(900u, dumped.size());
  for (size_t i = 0; i < 900; ++i) {  // library and stand-in agree line by line
    EXPECT_EQ(segment[i].substr(segment[i].find('|') + 1), dumped[i].substr(dumped[i].find("seq ")));
  }

  SharedMemoryLogger enc(true);
  ASSERT_TRUE(enc.Open("EncDump", 1000, 1024, false));
  for (int i = 0; i < 3; ++i) enc.GetLogger().WriteRecord(Zor::Logging::CurrentLogTime(), i, 5, 1, ("secret " + std::to_string(i)).c_str());
  ASSERT_TRUE(enc.GetLogger().WriteAllRecordsToFile(dir + "enc.log"));
  std::string plain;
  SetEnvironmentVariableA("KT_LOG_CONSTRUCTION_KEY", "1");
  ASSERT_EQ(0, kt_test::RunProgram("logservice.exe dump \"" + dir + "enc.log\" enciphered", &plain));
  EXPECT_EQ(3u, SplitLines(plain).size());
  EXPECT_NE(std::string::npos, plain.find("   secret 2\n"));
  std::string live;
  ASSERT_EQ(0, kt_test::RunProgram("logservice.exe segment EncDump enciphered", &live));
  SetEnvironmentVariableA("KT_LOG_CONSTRUCTION_KEY", nullptr);
  EXPECT_EQ("0 5 1|secret 0\n1 5 1|secret 1\n2 5 1|secret 2\n", live);

  // Malformed input: an error, no crash.
  ASSERT_TRUE(hc_test::WriteFileBytes(dir + "bad.log", std::string("\x05\x00xyz", 5)));
  EXPECT_EQ(3, kt_test::RunProgram("logservice.exe dump \"" + dir + "bad.log\" enciphered"));
  EXPECT_EQ(3, kt_test::RunProgram("logservice.exe segment NoSuchSegment"));
}
