// The service tool application's services as the engine's parsers see them natively: no log, no
// translations (texts stay English), an empty profile.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "service_text.h"

int WriteLog(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return n;
}
int GetLocalizedTextLength(const char*) { return 0; }
char* GetLocalizedText(char* buffer, const char*) {
  if (buffer) buffer[0] = 0;
  return buffer;
}
int GetProfileIntValue(const char*, const char*, int defaultValue) { return defaultValue; }
std::string GetProfileStringValue(const char*, const char*, const char* defaultValue) {
  return defaultValue ? defaultValue : "";
}
void WriteProfileIntValue(const char*, const char*, int) {}
void WriteProfileStringValue(const char*, const char*, const char*) {}
