// Log text building: a log line is assembled from a list of values, each written in the form its
// static type selects (no format strings). No Windows headers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "log_enums.h"

// A thread as logged: the system's 32-bit thread id, written "0x" + 8 lower-case hex digits.
struct LogThreadId {
  uint32_t id;
};

void AppendThreadId(std::string& text, LogThreadId id);
void AppendPointer(std::string& text, const void* p);
void AppendCString(std::string& text, const char* s);  // a null pointer writes "(null)"

// The array rule: the array's bytes up to its last non-NUL byte.
template <size_t N>
void AppendLiteral(std::string& text, const char (&array)[N]) {
  size_t n = N;
  while (n > 0 && array[n - 1] == '\0') --n;
  text.append(array, n);
}

inline void AppendLogValue(std::string& text, LogThreadId id) { AppendThreadId(text, id); }

// Every kind of value without an overload of its own (enumerations and HexWord have theirs).
template <class T>
void AppendLogValue(std::string& text, const T& value) {
  using U = std::remove_cv_t<T>;
  if constexpr (std::is_array_v<U>) {
    static_assert(std::is_same_v<std::remove_cv_t<std::remove_extent_t<U>>, char>, "only character arrays are logged");
    AppendLiteral(text, reinterpret_cast<const char(&)[std::extent_v<U>]>(value));
  } else if constexpr (std::is_same_v<U, std::string>) {
    text += value;
  } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
    AppendCString(text, value);
  } else if constexpr (std::is_same_v<U, bool>) {
    text += value ? "true" : "false";
  } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
    text += "(nullptr)";
  } else if constexpr (std::is_pointer_v<U>) {
    AppendPointer(text, reinterpret_cast<const void*>(value));
  } else if constexpr (std::is_integral_v<U>) {
    static_assert(!std::is_same_v<U, char>, "single characters are not logged");
    if constexpr (sizeof(U) <= sizeof(int) && !std::is_same_v<U, unsigned> && !std::is_same_v<U, unsigned long>)
      text += std::to_string(int(value));
    else
      text += std::to_string(value);
  } else {
    static_assert(sizeof(U) == 0, "no log form for this type");
  }
}

inline void AppendLogValues(std::string&) {}
template <class First, class... Rest>
void AppendLogValues(std::string& text, const First& first, const Rest&... rest) {
  AppendLogValue(text, first);
  AppendLogValues(text, rest...);
}

template <class First, class... Rest>
void AppendJoinedLogValues(std::string& text, const char* separator, const First& first, const Rest&... rest) {
  AppendLogValue(text, first);
  ((text += separator, AppendLogValue(text, rest)), ...);
}

template <class... Values>
std::string MakeLogString(const Values&... values) {
  std::string text;
  text.reserve(512);
  AppendLogValues(text, values...);
  return text;
}

template <class... Values>
std::string JoinLogValues(const char* separator, const Values&... values) {
  std::string text;
  text.reserve(512);
  AppendJoinedLogValues(text, separator, values...);
  return text;
}
