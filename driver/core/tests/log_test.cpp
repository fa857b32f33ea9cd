// The driver log: the logging callback, the line limits, the batch-only switch, the file name and
// the hand-over to the trace client.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "driver_module.h"
#include "registry_key.h"
#include "vdx_log.h"
#include "vdx_parameter_cache.h"
#include "file_test_util.h"
#include "host_tools.h"
#include "log_capture.h"

namespace {

using driver_test::Narrow;
using driver_test::Slurp;

// Exercises the driver log from its settings to its output: the text a callback gets, the file
// name, the file's content and the returned lengths. The fixture holds the registry switch lock,
// resets the log and saves the parameter cache; a test then changes the cache or the registry and
// calls VdxLogOpen afterwards. Collect gathers callback lines in g_lines, and Batch answers the
// log's batch question from g_batch.
std::vector<std::string> g_lines;
// Joins the three arguments with bars, so one string comparison checks tag, level and text
// together.
void __stdcall Collect(const char* tag, int level, const char* text) {
  g_lines.push_back(std::string(tag) + "|" + std::to_string(level) + "|" + text);
}

bool g_batch = false;
bool Batch() { return g_batch; }

class DriverLog : public testing::Test {
 protected:
  void SetUp() override {
    writeLog.Acquire();
    VdxLogReset();
    cache = GetParameterCache();
    g_lines.clear();
    g_batch = false;
  }
  void TearDown() override {
    GetParameterCache() = cache;
    VdxLogSetBatchQuery(nullptr);
    CRegistryKey key;
    if (key.CreateCurrentUser(GetDriverRegistryKey().c_str()) == ERROR_SUCCESS) key.DeleteValue("WriteLog");
    VdxLogReset();
    // Released last: a test program waiting for the lock must find the registry value already
    // deleted.
    writeLog.Release();
  }
  // Other cache fields a test needs, such as silentOnIdle, are set before this call, because it
  // opens the log.
  void UseCallback() {
    GetParameterCache().loggingCallbackOn = true;
    GetParameterCache().loggingCallback = &Collect;
    VdxLogOpen();
  }
  VdxParameterCache cache;
  WriteLogSwitchLock writeLog;
};

}  // namespace

TEST_F(DriverLog, OffWithoutCallbackSwitchOrFile) {
  VdxLogOpen();
  EXPECT_FALSE(VdxLogEnabled());
  GetParameterCache().loggingCallback = &Collect;  // a callback without its switch is not used
  VdxLogOpen();
  EXPECT_FALSE(VdxLogEnabled());
}

TEST_F(DriverLog, CallbackGetsTheMessageWithoutHeaderOrLineEnd) {
  UseCallback();
  ASSERT_TRUE(VdxLogEnabled());
  // n measures the whole written line, not the callback's text: "Loc File = x.loc" with CR LF is
  // 18 characters, so n must exceed 58.
  int n = VdxLogPrintf("Loc File = %s\n", "x.loc");
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0], "BrenvikDriver|0|Loc File = x.loc");
  // The whole line: header (tab-separated fields, thread id) and CR LF.
  EXPECT_GT(n, int(std::string("Loc File = x.loc\r\n").size()) + 40);
  // Only the line feed at the end is dropped for the callback; the inner one stays.
  VdxLogPrintfEx(0x100, "two\nlines\n");
  EXPECT_EQ(g_lines[1], "BrenvikDriver|0|two\nlines");
}

TEST_F(DriverLog, MessagesOverTheLimitBecomeLogError) {
  UseCallback();
  std::string fits(10240, 'a');
  EXPECT_GT(VdxLogPrintf("%s", fits.c_str()), 10240);
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0].size(), std::string("BrenvikDriver|0|").size() + 10240);
  std::string over(10241, 'b');
  int n = VdxLogPrintf("%s", over.c_str());
  EXPECT_EQ(g_lines.size(), 1u);  // the callback is not called for it
  EXPECT_GT(n, 0);
  EXPECT_LT(n, 200);  // header and "<LOG ERROR>\r\n"
}

TEST_F(DriverLog, SilentOnIdleWritesOnlyDuringABatch) {
  GetParameterCache().silentOnIdle = true;
  UseCallback();
  // The query is asked again for each message: flipping g_batch takes effect without reopening the
  // log.
  VdxLogSetBatchQuery(&Batch);
  EXPECT_EQ(VdxLogPrintf("idle\n"), 0);
  g_batch = true;
  EXPECT_GT(VdxLogPrintf("scanning\n"), 0);
  g_batch = false;
  EXPECT_EQ(VdxLogPrintf("after\n"), 0);
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0], "BrenvikDriver|0|scanning");
}

TEST_F(DriverLog, FileNameFromWriteLogOrTheDebugFolder) {
  CRegistryKey key;
  ASSERT_EQ(key.CreateCurrentUser(GetDriverRegistryKey().c_str()), ERROR_SUCCESS);
  ASSERT_EQ(key.SetDwordValue(1, "WriteLog"), ERROR_SUCCESS);
  VdxLogOpen();
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  EXPECT_EQ(VdxLogGetFileName(), std::string(temp) + GetDriverNameText() + ".log");
  EXPECT_TRUE(VdxLogEnabled());
  EXPECT_TRUE(VdxWriteLogEnabled());

  // The folder must end in a backslash, since the file name is appended directly. Its last part
  // becomes "a_b_" in the expected name.
  std::string folder = Narrow(kt_test::MakeTempDir(L"logdir")) + "\\a|b*\\";
  VdxLogReset();
  // With the switch gone, the name has to come from the debug folder.
  key.DeleteValue("WriteLog");
  GetParameterCache().debugLogging = 2;
  std::snprintf(GetParameterCache().debugLogFolder, 260, "%s", folder.c_str());
  VdxLogOpen();
  std::string expected = folder + GetDriverNameText() + ".log";
  for (char& c : expected)
    if (c == '|' || c == '*') c = '_';
  EXPECT_EQ(VdxLogGetFileName(), expected);
  VdxLogSetFileName("0off.log");
  EXPECT_FALSE(VdxLogEnabled());  // a name beginning with "0" writes no file
}

TEST_F(DriverLog, TraceClientWritesWholeLinesToTheFile) {
  // The debug folder of a test of its own; the trace client lies beside the test program.
  std::wstring dir = kt_test::MakeTempDir(L"logfile");
  std::string folder = Narrow(dir) + "\\";
  GetParameterCache().debugLogging = 2;
  std::snprintf(GetParameterCache().debugLogFolder, 260, "%s", folder.c_str());
  VdxLogOpen();
  VdxLogPrintf("first %d\n", 1);
  VdxLogPrintf("second\n");
  // The file is read only after the release, when both lines must have arrived in it.
  VdxLogRelease();
  std::string text = Slurp(folder + GetDriverNameText() + ".log");
  // The leading tab is the header's last separator, so the message must follow the header directly
  // and end in CR LF.
  EXPECT_NE(text.find("\tfirst 1\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\tsecond\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("\n\n"), std::string::npos);
}
