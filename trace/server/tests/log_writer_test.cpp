#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "host_tools.h"
#include "qel_exception.h"
#include "log_writer.h"
#include "log_files.h"

namespace {

using trace_test::Exists;
using trace_test::Slurp;

void Write(CLogWriter& writer, const std::string& text) {
  CLogMessage message;
  message.SetMessage(text.c_str());
  writer.WriteLog(&message);
}

}  // namespace

TEST(LogWriter, RotatesWhenTheLiveFileIsLargerThanTheLimit) {
  std::wstring dir = kt_test::MakeTempDir(L"logwriter");
  CLogWriter writer;
  ASSERT_TRUE(writer.SetFilePath((dir + L"\\trace.log").c_str()));
  writer.SetMaxFileSize(100);
  writer.SetMaxFileIndex(3);
  const std::string a(60, 'a'), b(60, 'b'), c(60, 'c');
  Write(writer, a);
  Write(writer, b);  // 60 is not larger than 100: same file, now 120
  EXPECT_FALSE(Exists(dir + L"\\trace0.log"));
  Write(writer, c);  // 120 > 100: the live file becomes generation 0
  writer.Close();
  EXPECT_EQ(a + b, Slurp(dir + L"\\trace0.log"));
  EXPECT_EQ(c, Slurp(dir + L"\\trace.log"));
  EXPECT_FALSE(Exists(dir + L"\\trace1.log"));  // a missing generation is skipped

  // With every generation present, the oldest is dropped and each moves up by one.
  Write(writer, a + b);  // live: c + a + b = 180
  Write(writer, "d");    // rotation: 0 -> 1, live -> 0
  Write(writer, std::string(120, 'e'));
  Write(writer, "f");    // rotation: 1 -> 2, 0 -> 1, live -> 0
  Write(writer, std::string(120, 'g'));
  Write(writer, "h");    // rotation: 2 dropped, 1 -> 2, 0 -> 1, live -> 0
  writer.Close();
  EXPECT_EQ(c + a + b, Slurp(dir + L"\\trace2.log"));
  EXPECT_EQ("d" + std::string(120, 'e'), Slurp(dir + L"\\trace1.log"));
  EXPECT_EQ("f" + std::string(120, 'g'), Slurp(dir + L"\\trace0.log"));
  EXPECT_EQ("h", Slurp(dir + L"\\trace.log"));
  EXPECT_FALSE(Exists(dir + L"\\trace3.log"));
}

// A live file exactly at the limit is not larger than it: the next text still joins it.
TEST(LogWriter, AFileExactlyAtTheLimitIsNotRotated) {
  std::wstring dir = kt_test::MakeTempDir(L"logwriter");
  CLogWriter writer;
  ASSERT_TRUE(writer.SetFilePath((dir + L"\\trace.log").c_str()));
  writer.SetMaxFileSize(10);
  writer.SetMaxFileIndex(2);
  Write(writer, std::string(10, 'a'));
  Write(writer, "b");  // 10 is not larger than 10: same file, now 11
  EXPECT_FALSE(Exists(dir + L"\\trace0.log"));
  Write(writer, "c");  // 11 > 10: rotation
  writer.Close();
  EXPECT_EQ(std::string(10, 'a') + "b", Slurp(dir + L"\\trace0.log"));
  EXPECT_EQ("c", Slurp(dir + L"\\trace.log"));
}

TEST(LogWriter, NamesOfGenerations) {
  CLogWriter writer;
  struct Case {
    const wchar_t* path;
    int generation;
    const wchar_t* name;
  } cases[] = {
      {L"C:\\logs\\Ormiscan.log", 0, L"C:\\logs\\Ormiscan0.log"},
      {L"C:\\logs\\Ormiscan.log", 9, L"C:\\logs\\Ormiscan9.log"},
      {L"C:\\logs\\Ormiscan.log", -1, L"C:\\logs\\Ormiscan.log"},
      {L"C:\\logs\\a.b.txt", 1, L"C:\\logs\\a.b1.txt"},
      // Without a dot in the file name the number follows the whole path.
      {L"C:\\logs\\trace", 2, L"C:\\logs\\trace2"},
      {L"C:\\log.d\\trace", 0, L"C:\\log.d\\trace0"},
      // A file name that is all extension: the number stands before it.
      {L"C:\\logs\\.log", 3, L"C:\\logs\\3.log"},
      {L".log", 0, L"0.log"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(writer.SetFilePath(c.path));
    EXPECT_EQ(std::wstring(c.name), writer.GenerationName(c.generation)) << c.path;
  }
}

TEST(LogWriter, APathWithoutADotStillRotates) {
  std::wstring dir = kt_test::MakeTempDir(L"logwriter");
  CLogWriter writer;
  ASSERT_TRUE(writer.SetFilePath((dir + L"\\trace").c_str()));
  writer.SetMaxFileSize(10);
  writer.SetMaxFileIndex(2);
  Write(writer, std::string(20, 'x'));
  Write(writer, "y");
  writer.Close();
  EXPECT_EQ(std::string(20, 'x'), Slurp(dir + L"\\trace0"));
  EXPECT_EQ("y", Slurp(dir + L"\\trace"));
}

TEST(LogWriter, SettingsAndRefusals) {
  std::wstring dir = kt_test::MakeTempDir(L"logwriter");
  CLogWriter writer;
  EXPECT_NE(std::wstring::npos, writer.GetFilePath().find(L"Ormiscan.log"));
  const std::wstring path = dir + L"\\t.log";
  ASSERT_TRUE(writer.SetFilePath(path.c_str()));
  EXPECT_FALSE(writer.SetFilePath((L"C:\\" + std::wstring(257, L'a')).c_str()));  // 260 characters
  EXPECT_EQ(path, writer.GetFilePath());
  EXPECT_TRUE(writer.SetFilePath((L"C:\\" + std::wstring(256, L'a')).c_str()));    // 259 characters
  ASSERT_TRUE(writer.SetFilePath(path.c_str()));
  bool raised = false;
  try {
    writer.SetFilePath(nullptr);
  } catch (CQelException* error) {
    raised = error->GetErrorNumber() == 16;
    delete error;
  }
  EXPECT_TRUE(raised);
  writer.SetMode(2);  // the debugger output only
  Write(writer, "unseen");
  writer.WriteLog(nullptr);
  writer.Close();
  EXPECT_FALSE(Exists(path));
  writer.SetMode(1);
  Write(writer, "seen");
  writer.Close();
  EXPECT_EQ("seen", Slurp(path));
  // With no generations the live file keeps growing.
  writer.SetMaxFileSize(1);
  writer.SetMaxFileIndex(0);
  Write(writer, "more");
  writer.Close();
  EXPECT_EQ("seenmore", Slurp(path));
}

// Another program appending to the same log holds the file for a moment: the server's write
// waits for it instead of losing the message. The other writer lets go during the first pause.
TEST(LogWriter, AMessageWaitsOutAnotherWritersMomentaryHold) {
  std::wstring dir = kt_test::MakeTempDir(L"logwriter");
  const std::wstring path = dir + L"\\shared.log";
  struct HeldWriter : CLogWriter {
    HANDLE other = INVALID_HANDLE_VALUE;
    int pauses = 0;
    void WaitForSharedFile() override {
      ++pauses;
      if (other == INVALID_HANDLE_VALUE) return;
      DWORD written = 0;
      WriteFile(other, "other\r\n", 7, &written, nullptr);
      CloseHandle(other);
      other = INVALID_HANDLE_VALUE;
    }
  } writer;
  ASSERT_TRUE(writer.SetFilePath(path.c_str()));
  Write(writer, "first\r\n");
  writer.Close();  // the server closes its file whenever its queue is empty
  writer.other = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, writer.other);
  Write(writer, "second\r\n");
  writer.Close();
  EXPECT_GE(writer.pauses, 1);  // the write met the hold
  EXPECT_EQ("first\r\nother\r\nsecond\r\n", Slurp(path));
}
