/*
 * Changes and compares strings byte by byte with the C library's character functions. Every char
 * is passed to them as unsigned char, because a negative value other than EOF is undefined there.
 */
#include "TextOps.h"

#include <cctype>

namespace Zor {
namespace Util {

void ToLower(std::string& text) {
  for (char& c : text) c = char(tolower(static_cast<unsigned char>(c)));
}

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

void TrimLeft(std::string& text) {
  size_t i = 0;
  while (i < text.size() && isspace(static_cast<unsigned char>(text[i]))) ++i;
  text.erase(0, i);
}

void TrimRight(std::string& text) {
  size_t n = text.size();
  while (n > 0 && isspace(static_cast<unsigned char>(text[n - 1]))) --n;
  text.resize(n);
}

}  // namespace Util
}  // namespace Zor
