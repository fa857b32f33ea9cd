// Time texts of the logging library, from local time. `time` is in 100-nanosecond units since
// 1970-01-01 UTC; the clock forms take a time point in nanoseconds.
#pragma once
#include <cstdint>
#include <string>

namespace Zor {
namespace Logging {

int64_t CurrentLogTime();  // the system time in 100-nanosecond units since 1970 UTC
std::string FormatDate(int64_t time);                  // YYYY/MM/DD
std::string FormatTimeOfDay(int64_t time);             // HH:MM:SS
std::string FormatTimeWithMilliseconds(int64_t time);  // HH:MM:SS.mmm
std::string FormatDateCompact(int64_t time);           // YYYYMMDD
std::string FormatTimeCompact(int64_t time);           // HHMMSS
std::string FormatClockTime(int64_t nanoseconds);                  // HH:MM:SS
std::string FormatClockTimeWithMilliseconds(int64_t nanoseconds);  // HH:MM:SS.mmm

}  // namespace Logging
}  // namespace Zor
