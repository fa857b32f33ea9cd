/*
 * Gives the plug-in tests a private log setup and lets them check what was logged during a stretch
 * of a test. The environment is set during static initialization, before the test's own logger is
 * built. A LogWindow writes a unique mark into the log, and its queries run the log program afresh
 * and keep the lines after that mark.
 */
#include "plugin_test_util.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <sstream>

#include "log_setup.h"
#include "export_table.h"
#include "host_tools.h"
#include "text_convert.h"

#include <gtest/gtest.h>

namespace plugin_test {

namespace {

// The log's surroundings, set before the first log line of the program (and inherited by the
// programs it starts).
const bool g_Environment = [] {
  // The process id keeps the logs of test programs running at the same time apart.
  const std::string prefix = "kt-plugin-" + std::to_string(GetCurrentProcessId()) + "-";
  SetEnvironmentVariableA("KT_LOG_PREFIX", prefix.c_str());
  SetEnvironmentVariableA("KT_LOG_APPDATA", TempFolder(L"pluginappdata").c_str());
  SetEnvironmentVariableA("KT_LOG_USER", "<none>");
  SetEnvironmentVariableA("KT_LOG_TEMP", TempFolder(L"plugintemp").c_str());
  SetEnvironmentVariableA("KT_LOG_HANDSHAKE_MS", "1");
  return true;
}();

// Must stay below g_Environment: statics of one source file are initialized in order of
// definition.
LogContext g_TestLog(LogSetupKind::Plain);

}  // namespace

std::wstring PluginPath() { return kt_test::BinPath(L"testseams\\Brenvik-KT40KT70KTS1.dll"); }

std::string TempFolder(const wchar_t* tag) {
  return kt_test::Narrow(kt_test::MakeTempDir(tag));
}

std::vector<LogLine> ReadPluginLog() {
  std::string out;
  EXPECT_EQ(0, kt_test::RunProgram("logservice.exe segment Global\\Varrow", &out));
  std::vector<LogLine> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    unsigned entry = 0;
    LogLine l;
    const size_t bar = line.find('|');
    // Takes "7 4312 1|a|b" as thread 4312, depth 1, text "a|b"; other lines are skipped.
    if (bar == std::string::npos || std::sscanf(line.c_str(), "%u %u %u", &entry, &l.thread, &l.depth) != 3) continue;
    l.text = line.substr(bar + 1);
    lines.push_back(l);
  }
  return lines;
}

LogWindow::LogWindow() {
  static std::atomic<int> n{0};
  m_Mark = "test window " + std::to_string(++n);
  g_TestLog.GetLogger().Log(m_Mark);
}

std::vector<LogLine> LogWindow::Lines() const {
  std::vector<LogLine> all = ReadPluginLog();
  size_t start = 0;
  bool found = false;
  for (size_t i = 0; i < all.size(); ++i) {
    // No break, so the last match wins.
    if (all[i].text == m_Mark) start = i + 1, found = true;
  }
  EXPECT_TRUE(found) << "the window's mark \"" << m_Mark << "\" is not in the log";
  // The missing mark has already failed the test; callers see an empty window.
  if (!found) return {};
  return std::vector<LogLine>(all.begin() + ptrdiff_t(start), all.end());
}

std::vector<std::string> LogWindow::Texts() const {
  std::vector<std::string> texts;
  for (const LogLine& l : Lines()) texts.push_back(l.text);
  return texts;
}

size_t LogWindow::Count(const std::string& text) const {
  size_t n = 0;
  for (const LogLine& l : Lines()) n += l.text == text;
  return n;
}

// Removes a line break and its indent before '<', a quote or the end: "<a>\n  <b>" becomes
// "<a><b>", but "a\n  b" stays.
std::string Compact(const std::string& line) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\n') {
      size_t j = i + 1;
      while (j < line.size() && line[j] == ' ') ++j;
      if (j == line.size() || line[j] == '<' || line[j] == '"') {
        i = j - 1;
        continue;
      }
    }
    out += line[i];
  }
  return out;
}

}  // namespace plugin_test
