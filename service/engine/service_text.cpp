/*
 * Fetches a translation in two steps, length then text, and falls back to the English original.
 */
#include "service_text.h"

#include <vector>

std::string LocalizedText(const std::string& text) {
  const int length = GetLocalizedTextLength(text.c_str());
  if (length <= 0) return text;
  std::vector<char> buffer(size_t(length) + 1, 0);
  GetLocalizedText(buffer.data(), text.c_str());
  buffer.back() = 0;
  return std::string(buffer.data());
}
