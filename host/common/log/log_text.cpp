/*
 * Appends thread ids, pointers and C strings to a log line, each in one fixed form.
 */
#include "log_text.h"

#include <cstdio>
#include <cstring>

void AppendThreadId(std::string& text, LogThreadId id) {
  char buf[12];
  snprintf(buf, sizeof buf, "0x%08x", unsigned(id.id));
  text += buf;
}

void AppendPointer(std::string& text, const void* p) {
  static const char digits[] = "0123456789ABCDEF";
  const size_t width = sizeof(void*) * 2;
  const size_t at = text.size();
  text.resize(at + 2 + width);
  char* out = &text[at];
  out[0] = '0';
  out[1] = 'x';
  uintptr_t v = reinterpret_cast<uintptr_t>(p);
  // Fills from the right, low digit first, so zeros pad the left: 0x1F ends in "1F".
  for (size_t i = 0; i < width; ++i, v >>= 4) out[2 + width - 1 - i] = digits[v & 15];
}

void AppendCString(std::string& text, const char* s) { text += s ? s : "(null)"; }
