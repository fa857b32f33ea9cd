// Byte-text operations of the host side (C library case and white space rules). No Windows headers.
#pragma once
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

}  // namespace Util
}  // namespace Zor
