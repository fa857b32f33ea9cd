// What the plug-in tests share: the log's surroundings and the plug-in's test build, reading the plug-in's log segment back
// through the log service stand-in, and running programs of the build folder.
#pragma once
#include <string>
#include <vector>

namespace plugin_test {

struct LogLine {
  unsigned thread = 0, depth = 0;
  std::string text;
};

// The plug-in's test build (bin\testseams): the module's own objects linked with the log's
// surroundings taken from the environment, which the tests set for themselves and what they start.
std::wstring PluginPath();

// Every record of the plug-in's log segment ("Varrow"), oldest first.
std::vector<LogLine> ReadPluginLog();

// A window on the log: the lines written after it was made.
class LogWindow {
 public:
  LogWindow();
  std::vector<LogLine> Lines() const;
  std::vector<std::string> Texts() const;
  size_t Count(const std::string& text) const;

 private:
  std::string m_Mark;
};

// A recorded host call with the documents' indentation taken out (a line end and the blanks after
// it before a tag, a quote or the text's end); line ends inside element texts are kept.
std::string Compact(const std::string& line);

// A folder of its own for one test (Windows path, no trailing backslash).
std::string TempFolder(const wchar_t* tag);

}  // namespace plugin_test
