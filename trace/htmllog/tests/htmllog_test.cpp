// The HTML debug log as its programs use it: entries in a file that a browser (and xmllint) read
// after every entry, stamped with the current local time, caller text escaped.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>

#include "qel_exception.h"
#include "qel_html_trace.h"
#include "host_tools.h"

namespace {

std::string ReadAll(const std::wstring& path) {
  std::ifstream in(kt_test::UnixPath(path).c_str(), std::ios::binary);
  if (!in) {
    // The file through the Windows side when the host path is not reachable.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    // A file that is missing on both routes reads as empty text.
    if (h == INVALID_HANDLE_VALUE) return std::string();
    std::string out;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got) out.append(buffer, got);
    CloseHandle(h);
    return out;
  }
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t CountOf(const std::string& text, const std::string& piece) {
  size_t n = 0;
  // The search moves on by one character, so overlapping matches count too: "aa" is found twice in
  // "aaa".
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  // The size test comes first because the subtraction would wrap round for a text shorter than the
  // tail.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The time source is a plain function pointer without a context argument, so a test hands its time
// to SetClock through this global.
SYSTEMTIME g_now;
void WINAPI SetClock(SYSTEMTIME* time) { *time = g_now; }

// Gives each test its own path and a newly made, disabled log. Deleting the process-wide instance
// afterwards keeps one test's path, clock and enabled state from reaching the next.
class HtmlLog : public testing::Test {
 protected:
  void SetUp() override {
    dir = kt_test::MakeTempDir(L"htmllog");
    ASSERT_FALSE(dir.empty());
    path = dir + L"\\log.html";
    log = CQelHtmlTrace::GetInstance();
    ASSERT_NE(log, nullptr);
  }
  void TearDown() override { CQelHtmlTrace::DestroyInstance(); }

  std::wstring dir, path;
  CQelHtmlTrace* log = nullptr;
};

// Separate from the log's own constant, so a change to the closing tags there fails these tests.
const char kTail[] = "</body>\r\n</html>\r\n";

TEST_F(HtmlLog, DisabledWritesNothingAndPrintfAnswers1) {
  EXPECT_FALSE(log->IsEnabled());
  EXPECT_EQ(log->Write(L"x"), 0);
  // Printf answers 1 before it formats anything, so it does not pass on the 0 that Write gives
  // while disabled.
  EXPECT_EQ(log->Printf(L"%d", 1), 1);
  EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(HtmlLog, EntriesFollowTheHeaderAndTheFileStaysValidHtml) {
  log->Enable(path.c_str());
  ASSERT_EQ(log->Write(L"first"), 1);
  std::string one = ReadAll(path);
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(one.rfind("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\r\n<html>\r\n", 0), 0u);
  EXPECT_TRUE(EndsWith(one, kTail));
  EXPECT_EQ(CountOf(one, "<div>"), 1u);

  ASSERT_EQ(log->PrintfColor(L"#ff0000", L"ErrorCode is %d", 5), 1);
  ASSERT_EQ(log->Write(L"<script>alert(\"x\")</script> & more"), 1);
  std::string all = ReadAll(path);
  EXPECT_TRUE(EndsWith(all, kTail));
  // One tail after three entries shows that each entry replaced the tail before it instead of
  // following it.
  EXPECT_EQ(CountOf(all, kTail), 1u);
  EXPECT_EQ(CountOf(all, "<div>"), 3u);
  EXPECT_EQ(CountOf(all, "<input type=\"hidden\" id=\"MsgCnt\" value=\"0\"></input>\r\n"), 3u);
  EXPECT_NE(all.find("<font color=\"#ff0000\">ErrorCode is 5</font><br></div>\r\n"), std::string::npos);
  EXPECT_NE(all.find("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; more<br>"), std::string::npos);
  EXPECT_EQ(all.find("<script>alert"), std::string::npos);

  std::string out;
  // An independent HTML parser reads the finished file; its output is shown when the result is not
  // 0.
  EXPECT_EQ(kt_test::RunHost("xmllint --html --noout '" + kt_test::UnixPath(path) + "'", &out), 0) << out;
}

TEST_F(HtmlLog, StampsTheCurrentLocalTimeAcrossMidnight) {
  log->Enable(path.c_str());
  log->SetTimeSource(&SetClock);
  // The third member of SYSTEMTIME is the day of the week, which the stamp leaves out; the day of
  // the month is the fourth, here 31.
  g_now = SYSTEMTIME{2026, 12, 1, 31, 23, 59, 59, 900};
  ASSERT_EQ(log->Write(L"before"), 1);
  g_now = SYSTEMTIME{2027, 1, 5, 1, 0, 0, 0, 100};
  ASSERT_EQ(log->Write(L"after"), 1);
  std::string all = ReadAll(path);
  // The entries are written on this same thread, so its id is the one expected in both stamps.
  const std::string thread = [] {
    char t[16];
    snprintf(t, sizeof t, "[%08x]", unsigned(GetCurrentThreadId()));
    return std::string(t);
  }();
  EXPECT_NE(all.find("<div>2026/12/31 23:59:59.900  " + thread + "  before<br>"), std::string::npos);
  EXPECT_NE(all.find("<div>2027/01/01 00:00:00.100  " + thread + "  after<br>"), std::string::npos);
}

TEST_F(HtmlLog, AFileNotEndingInTheTailKeepsItsBytesAndGetsANewTail) {
  {
    // The block closes the stream before the log opens the file for writing.
    std::ofstream out(kt_test::UnixPath(path).c_str(), std::ios::binary);
    // At 33 bytes the file is long enough for the 18-byte tail comparison, which then fails, so
    // the entry starts right behind the last old byte.
    out << "<html><body>kept to the last byte";
  }
  log->Enable(path.c_str());
  ASSERT_EQ(log->Write(L"entry"), 1);
  std::string all = ReadAll(path);
  EXPECT_EQ(all.rfind("<html><body>kept to the last byte<div>", 0), 0u);
  EXPECT_TRUE(EndsWith(all, kTail));
}

TEST_F(HtmlLog, AFileThatCannotBeOpenedLosesTheEntryOnly) {
  // Opening creates a file but no folders, so each entry fails with 0; Printf passes on Write's
  // result once the log is enabled.
  log->Enable((dir + L"\\missing\\folder\\log.html").c_str());
  EXPECT_EQ(log->Write(L"lost"), 0);
  EXPECT_EQ(log->Printf(L"lost %d", 2), 0);
}

TEST_F(HtmlLog, LongEntriesAreCutAt1024Characters) {
  log->Enable(path.c_str());
  std::wstring text(3000, L'a');
  ASSERT_EQ(log->Printf(L"%ls", text.c_str()), 1);
  std::string all = ReadAll(path);
  // The 1024 places include the terminator, so 1023 letters remain. This line wants them directly
  // before the line break, the next rules out one letter more.
  EXPECT_NE(all.find(std::string(1023, 'a') + "<br>"), std::string::npos);
  EXPECT_EQ(all.find(std::string(1024, 'a')), std::string::npos);
}

TEST(QelException, KeepsItsFieldsAndCutsLongTexts) {
  CQelException e(L"message", 5, 42, nullptr);
  EXPECT_STREQ(e.GetMessage(), L"message");
  EXPECT_EQ(e.GetErrorNumber(), 5);
  EXPECT_EQ(e.GetLine(), 42);
  EXPECT_STREQ(e.GetSourceName(), L"");
  // 2000 characters go into 1024 places, one of them for the terminator, which leaves 1023 in each
  // field.
  std::wstring longText(2000, L'x');
  CQelException cut(longText.c_str(), 1, 0, longText.c_str());
  EXPECT_EQ(std::wstring(cut.GetMessage()).size(), 1023u);
  EXPECT_EQ(std::wstring(cut.GetSourceName()).size(), 1023u);
}

}  // namespace
