// The services of the service tool's application (service_text.h) for the programs of the engine
// without the application (the harness ktsvc and the tests): log entries go to "TarnTool.log" in
// the temporary folder, texts stay English, the profile is the tool's key in the registry.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "service_text.h"
#include "tool_profile.h"

namespace {
std::mutex g_logLock;
}

int WriteLog(const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  char folder[MAX_PATH] = {};
  if (!GetTempPathA(MAX_PATH, folder)) return n;
  const std::string path = std::string(folder) + "TarnTool.log";
  SYSTEMTIME t;
  GetLocalTime(&t);
  std::lock_guard<std::mutex> hold(g_logLock);
  if (std::FILE* f = std::fopen(path.c_str(), "a")) {
    std::fprintf(f, "%04d/%02d/%02d %02d:%02d:%02d.%03d [%lu] %s", t.wYear, t.wMonth, t.wDay,
                 t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, GetCurrentThreadId(), text);
    std::fclose(f);
  }
  return n;
}

int GetLocalizedTextLength(const char* text) { return text ? int(std::strlen(text)) : 0; }

char* GetLocalizedText(char* buffer, const char* text) {
  std::strcpy(buffer, text);
  return buffer;
}

// The profile: the tool's key in the registry, as the application has it without a profile of its
// framework.
int GetProfileIntValue(const char* section, const char* key, int defaultValue) {
  return ReadToolProfileInt(section, key, defaultValue);
}

std::string GetProfileStringValue(const char* section, const char* key, const char* defaultValue) {
  return ReadToolProfileString(section, key, defaultValue);
}

void WriteProfileIntValue(const char* section, const char* key, int value) { WriteToolProfileInt(section, key, value); }

void WriteProfileStringValue(const char* section, const char* key, const char* value) {
  WriteToolProfileString(section, key, value);
}
