/*
 * Folds case, compares and trims byte strings, and reads a leading decimal number that saturates
 * instead of overflowing. Bytes go through unsigned char before tolower or isspace, since a
 * negative char other than EOF is undefined there.
 */
#include "text_ops.h"

#include <algorithm>
#include <cctype>
#include <climits>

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

int32_t LeadingNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Capping on each digit keeps value * 10 well inside long long however many digits follow.
    // "5000000000" is cut to 4294967296 here, and the final clamp returns 2147483647, or
    // -2147483648 after a minus sign.
    if (value > 1LL << 32) value = 1LL << 32;  // far beyond the range already; stop growing
  }
  if (negative) value = -value;
  return int32_t(std::max<long long>(INT32_MIN, std::min<long long>(INT32_MAX, value)));
}

}  // namespace Util
}  // namespace Zor
