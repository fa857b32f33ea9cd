// Text rules of the driver log lines.
#pragma once
#include <string>

// At most 259 characters; "/", "*", '"', "<", ">" and "|" become "_".
std::string SanitizeLogFileName(const std::string& name);
// The message as the logging callback receives it: trailing line feeds, then trailing carriage
// returns removed.
std::string LogCallbackText(const std::string& message);
// Every line feed not preceded by a carriage return becomes carriage return and line feed.
std::string ExpandLineFeeds(const std::string& line);
