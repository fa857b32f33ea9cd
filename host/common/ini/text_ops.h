// Byte-text operations of the host side (C library case and white space rules). No Windows headers.
#pragma once
#include <cstdint>
#include <string>

namespace Zor {
namespace Util {

void ToLower(std::string& text);
bool EqualsIgnoreCase(const std::string& a, const std::string& b);
void TrimLeft(std::string& text);
void TrimRight(std::string& text);
inline void Trim(std::string& text) {
  TrimRight(text);
  TrimLeft(text);
}
// The decimal number at the start of a text: optional blanks, an optional sign, digits up to the
// first other character; 0 when there are none; held to the 32-bit range.
int32_t LeadingNumber(const std::string& text);

}  // namespace Util
}  // namespace Zor
