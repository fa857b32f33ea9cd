/*
 * Passes texts through a localiser and diagnostic lines to an info log, both held here for the
 * whole library. Lookups work without a localiser by falling back to the given text or the system
 * locale, and log lines are dropped while the log is off.
 */
#include "page_services.h"

#include <cstdarg>
#include <cwchar>
#include <mutex>
#include <vector>

#include "library_holders.h"

#include <memory>

namespace {
CInfoLogDll g_infoLog;
std::unique_ptr<CLocDll> g_localizer;
// The line goes in as an argument, so percent signs in it are not taken as format codes.
void LogLine(const wchar_t* line) { WriteLogLine(L"%ls", line); }
std::mutex g_logLock;
const DWORD kLevelQuestion = 0x40000001;
}  // namespace

void StartInfoLog(HMODULE self) { g_infoLog.Start(self); }
void StopInfoLog() { g_infoLog.Stop(); }
bool InfoLogOn() { return g_infoLog.On(); }

void CreateLocalizer(HMODULE self) {
  g_localizer.reset(new CLocDll);
  g_localizer->Create(self, LogLine);
}

void DestroyLocalizer() { g_localizer.reset(); }

std::wstring LocalizeText(const wchar_t* text) {
  if (!text) return L"";
  const wchar_t* translated = g_localizer ? g_localizer->Lookup(text) : nullptr;
  return translated ? translated : text;
}

LCID GetLocale() {
  LCID locale = 0;
  if (g_localizer && g_localizer->Locale(&locale)) return locale;
  return GetSystemDefaultLCID();
}

void WriteLogLine(const wchar_t* format, ...) {
  if (!g_infoLog.On() || !format) return;
  // Restored at the end, so logging between a failed call and its GetLastError does no harm.
  const DWORD error = GetLastError();
  if (g_infoLog.LevelOn(kLevelQuestion)) {
    std::lock_guard<std::mutex> guard(g_logLock);
    std::vector<wchar_t> text(1024);
    for (;;) {
      va_list args;
      // Formatting uses up the argument list, so each try with a larger buffer starts it anew.
      va_start(args, format);
      int n = _vsnwprintf(text.data(), text.size(), format, args);
      va_end(args);
      // A negative count means the text was cut, and a count equal to the size means no terminator
      // was written; both grow the buffer, up to 65536 characters.
      if (n >= 0 && size_t(n) < text.size()) break;
      if (text.size() >= 1024 * 64) {
        text.back() = L'\0';
        break;
      }
      text.resize(text.size() + 1024);
    }
    g_infoLog.Write(text.data());
  }
  SetLastError(error);
}
