/*
 * Reads the system clock and turns stored times into text. The date and time forms go through
 * ToLocal, which splits off the milliseconds and converts to local time, and then through Print.
 * The clock forms only divide, with no time zone applied.
 */
#include "log_time.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>

namespace Zor {
namespace Logging {
namespace {

const int64_t kEpochDifference = 116444736000000000LL;  // 1601 to 1970 in 100 ns

struct Local {
  SYSTEMTIME st;
  int ms;
};

// Seconds and milliseconds as the dump lines take them: ms = time / 10000.
Local ToLocal(int64_t time) {
  Local l = {};
  const int64_t ms = time / 10000;
  const int64_t seconds = ms / 1000;
  l.ms = int(ms % 1000);
  // A record's time comes from whichever process wrote it: one that no file time can hold gives
  // the same date as one the system cannot convert.
  if (seconds < -kEpochDifference / 10000000LL || seconds > (INT64_MAX - kEpochDifference) / 10000000LL) {
    // The fields run year, month, weekday, day: this is Thursday, 1 January 1970, at midnight. The
    // test above keeps the sum below between 0 and INT64_MAX.
    l.st = SYSTEMTIME{1970, 1, 4, 1};
    return l;
  }
  ULARGE_INTEGER u;
  u.QuadPart = uint64_t(seconds * 10000000LL + kEpochDifference);
  // This conversion applies the daylight-saving offset in force now, not the one at the record's
  // date.
  FILETIME utc = {u.LowPart, u.HighPart}, local;
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &l.st)) l.st = SYSTEMTIME{1970, 1, 4, 1};
  return l;
}

// Formats with three conversions ignore d.
std::string Print(const char* format, int a, int b, int c, int d = 0) {
  char buf[32];
  snprintf(buf, sizeof buf, format, a, b, c, d);
  return buf;
}

}  // namespace

int64_t CurrentLogTime() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return int64_t((uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime) - kEpochDifference);
}

std::string FormatDate(int64_t time) {
  Local l = ToLocal(time);
  return Print("%04d/%02d/%02d", l.st.wYear, l.st.wMonth, l.st.wDay);
}
std::string FormatTimeOfDay(int64_t time) {
  Local l = ToLocal(time);
  return Print("%02d:%02d:%02d", l.st.wHour, l.st.wMinute, l.st.wSecond);
}
std::string FormatTimeWithMilliseconds(int64_t time) {
  Local l = ToLocal(time);
  return Print("%02d:%02d:%02d.%03d", l.st.wHour, l.st.wMinute, l.st.wSecond, l.ms);
}
std::string FormatDateCompact(int64_t time) {
  Local l = ToLocal(time);
  return Print("%04d%02d%02d", l.st.wYear, l.st.wMonth, l.st.wDay);
}
std::string FormatTimeCompact(int64_t time) {
  Local l = ToLocal(time);
  return Print("%02d%02d%02d", l.st.wHour, l.st.wMinute, l.st.wSecond);
}

// 3661 seconds' worth of nanoseconds gives 01:01:01. Hours wrap at 24, so 25 hours print as
// 01:00:00.
std::string FormatClockTime(int64_t ns) {
  const int64_t s = ns / 1000000 / 1000;
  return Print("%02d:%02d:%02d", int(s / 3600 % 24), int(s / 60 % 60), int(s % 60));
}
std::string FormatClockTimeWithMilliseconds(int64_t ns) {
  const int64_t s = ns / 1000000 / 1000;
  return Print("%02d:%02d:%02d.%03d", int(s / 3600 % 24), int(s / 60 % 60), int(s % 60), int(ns / 1000000 % 1000));
}

}  // namespace Logging
}  // namespace Zor
