// File names made from a caller's pattern and a page number.
#pragma once
#include <cstddef>
#include <cstdint>

// Writes `pattern` into `out` with its first integer conversion (printf style: '%', flags
// "-+ #0", width, precision, an optional 'h' or 'l', then one of "diuxXo") replaced by `number`.
// Every other '%' is copied as it is, so no pattern can make the formatting read anything but
// the number. False, with `out` holding "", when the name would not fit in `size` characters
// including its terminator.
bool FormatFileNamePattern(const char* pattern, int32_t number, char* out, size_t size);
