/*
 * String helpers that return changed copies and leave their argument as it was.
 */
#include "log_text.h"

std::string SanitizeLogFileName(const std::string& name) {
  std::string text = name.substr(0, 259);
  for (char& c : text)
    if (c == '/' || c == '*' || c == '"' || c == '<' || c == '>' || c == '|') c = '_';
  return text;
}

std::string LogCallbackText(const std::string& message) {
  std::string text = message;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  while (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

// The look back is into the input, so existing pairs are not doubled: "a\nb\r\n" becomes
// "a\r\nb\r\n".
std::string ExpandLineFeeds(const std::string& line) {
  std::string out;
  out.reserve(line.size() + 8);
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\n' && (i == 0 || line[i - 1] != '\r')) out += '\r';
    out += line[i];
  }
  return out;
}
